/*
 * Exercises the steps of a print export in memory, without files: encoding the PNG, converting
 * colours, resizing, planning the size and placing the motif on a canvas. Planning turns pixel
 * bounds and lengths in millimetres into pixel sizes and offsets, and the canvas step then relies
 * on that plan alone. Images are passed as tightly packed rows of four bytes per pixel, which the
 * index arithmetic in the tests assumes. A step that cannot go on returns a PrintError, and the
 * planning cases turn either outcome into one line of text.
 */
#include "core/printcheck/export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "tests/core/image/image_fixtures.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// The size is widened to size_t before multiplying, so a large image does not wrap around in 32
// bits.
auto solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) -> DecodedImage {
    DecodedImage d{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) std::copy(rgba.begin(), rgba.end(), d.pixels.begin() + i * 4);
    return d;
}

// PNG stores its integers with the highest byte first. The bytes 00 00 2E 23 read as 0x2E23 =
// 11811.
auto be32(const std::vector<std::uint8_t>& b, std::size_t at) -> std::uint32_t {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(PrintExportSteps, ThePrintPngCarriesResolutionAndProfileAndNothingElse) {
    for (auto target : {PrintColorProfile::Srgb, PrintColorProfile::AdobeRgb}) {
        auto icc = export_icc_profile(target);
        ASSERT_THAT(icc, IsOk());
        auto png = encode_print_png(solid(30, 20, {10, 20, 30, 255}), *icc);
        ASSERT_THAT(png, IsOk());
        const auto facts = test::png_facts(*png);
        std::vector<std::string> kinds;
        // An encoder may split the image data over several IDAT chunks, so a run of them counts as
        // one. Any other chunk is listed each time it appears, and a repeated one would fail the
        // comparison.
        for (const auto& c : facts.chunks)
            if (kinds.empty() || kinds.back() != c || c != "IDAT") kinds.push_back(c);
        // libpng places iCCP before pHYs; both precede the image data.
        EXPECT_EQ(kinds, (std::vector<std::string>{"IHDR", "iCCP", "pHYs", "IDAT", "IEND"}));
        // Walks the chunks from behind the 8-byte signature. Each step skips the data length plus
        // 12 bytes: 4 for the length field, 4 for the type and 4 for the checksum.
        std::size_t at = 8;
        while (at + 8 <= png->size() && std::string(png->begin() + at + 4, png->begin() + at + 8) != "pHYs")
            at += be32(*png, at) + 12;
        // The data of pHYs is 9 bytes long, from at + 8 to at + 16, so this covers every read
        // below.
        ASSERT_LT(at + 17, png->size());
        // Resolution is stored in pixels per metre: 300 / 0.0254 = 11811.02, rounded to 11811. The
        // unit byte 1 stands for the metre.
        EXPECT_EQ(be32(*png, at + 8), 11811u);
        EXPECT_EQ(be32(*png, at + 12), 11811u);
        EXPECT_EQ((*png)[at + 16], 1);
        // The same export gives the same bytes on every run: the profile's
        // creation date is fixed, not the moment it was made.
        EXPECT_EQ(std::vector<std::uint8_t>(icc->bytes.begin() + 24, icc->bytes.begin() + 36),
                  (std::vector<std::uint8_t>{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
        // The profile is made anew instead of being reused, so a byte in it that changed from call
        // to call would show up here.
        auto again = encode_print_png(solid(30, 20, {10, 20, 30, 255}), *export_icc_profile(target));
        EXPECT_EQ(*png, *again);
    }
}

TEST(PrintExportSteps, OnlyMatchingProfilesSkipTheConversion) {
    ImageMeta plain;
    ImageMeta srgb_chunk;
    srgb_chunk.srgb_chunk = true;
    EXPECT_EQ(source_color_space(plain), ColorClass::None);
    EXPECT_EQ(source_color_space(srgb_chunk), ColorClass::Srgb);
    const auto original = solid(4, 4, {200, 40, 90, 128}).pixels;
    auto kept = original;
    // With equal source and target the bytes must come back untouched; even a neutral colour
    // transform could shift values by rounding.
    ASSERT_THAT(convert_to_export_profile(kept, srgb_chunk, ColorClass::Srgb, PrintColorProfile::Srgb), IsOk());
    EXPECT_EQ(kept, original);
    auto adobe = original;
    ASSERT_THAT(convert_to_export_profile(adobe, srgb_chunk, ColorClass::Srgb, PrintColorProfile::AdobeRgb), IsOk());
    EXPECT_NE(adobe, original);
    for (std::size_t i = 3; i < adobe.size(); i += 4) EXPECT_EQ(adobe[i], 128);  // alpha carried through
}

TEST(PrintExportSteps, ResizeCutsTheBoundsAndLendsNoColourFromTransparentPixels) {
    // A transparent red column beside opaque blue.
    DecodedImage image = solid(8, 8, {0, 0, 255, 255});
    for (std::uint32_t y = 0; y < 8; ++y) {
        auto* p = &image.pixels[(std::size_t(y) * 8 + 3) * 4];
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 0;
    }
    const PixelBox all{0, 0, 8, 8};
    const CancellationToken token;
    // The right and bottom edges of the box are exclusive: 6 - 2 and 5 - 1 give 4 x 4, the
    // requested size. Nothing is resampled then, and even the red hidden under alpha 0 is copied.
    auto same = resize_image(image, PixelBox{2, 1, 6, 5}, 4, 4, token);
    ASSERT_THAT(same, IsOk());
    EXPECT_EQ(same->width, 4u);
    EXPECT_EQ(same->pixels[(0 * 4 + 1) * 4 + 0], 255);  // (3, 1) of the source, copied as it is
    // Shrinking and enlarging both have to weight colour by alpha. A plain average of the
    // transparent red and the blue beside it would give a red of about 127; the 2 allowed below
    // leaves room for rounding only.
    for (auto [w, h] : {std::pair{4u, 4u}, std::pair{16u, 16u}}) {
        auto resized = resize_image(image, all, w, h, token);
        ASSERT_THAT(resized, IsOk());
        for (std::size_t i = 0; i < resized->pixels.size(); i += 4) {
            if (resized->pixels[i + 3] > 0) {
                EXPECT_LE(resized->pixels[i], 2) << w << ": pixel " << i / 4;
            }
        }
    }
    CancellationToken stop;
    stop.cancel();
    // The token is cancelled before the call and the size really changes, so the resize has to
    // look at the token itself instead of returning an image.
    auto refused = resize_image(image, all, 16, 16, stop);
    ASSERT_THAT(refused, IsError());
    EXPECT_NE(refused.error().get_if<PrintError::Cancelled>(), nullptr);
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

auto front() -> PrintProfile {
    PrintProfile p;
    p.id = "tee-front";
    p.print_area_mm = {330, 450};
    return p;
}

auto options(double width, double top = 0, double center = 0, bool upscale = false,
             PrintExportMode mode = PrintExportMode::Trimmed) -> PrintExportOptions {
    PrintExportOptions o;
    o.mode = mode;
    o.planned_width_mm = width;
    o.offset_top_mm = top;
    o.offset_center_mm = center;
    o.allow_upscale = upscale;
    return o;
}

// Puts a plan or its refusal into one line, so a case can state every relevant number at once. The
// refused field comes first, because it tells which input is to blame.
auto outcome(const std::expected<PrintExportPlan, PrintError>& plan) -> std::string {
    if (!plan) {
        const auto* e = plan.error().get_if<PrintError::InvalidInput>();
        return e ? e->field + ": " + e->reason : "other error";
    }
    return fmt::format("{}x{} on {}x{} at {},{} width {:.4f}{}{}", plan->motif_width_px, plan->motif_height_px,
                       plan->canvas_width_px, plan->canvas_height_px, plan->offset_x_px, plan->offset_y_px,
                       plan->width_mm, plan->upscaled ? " up" : "", plan->upscale_refused ? " refused" : "");
}

TEST(PrintExportPlanning, ScaleChecksAndCanvas) {
    // Pixels are mm / 25.4 * 300. A width of 254 mm needs 3000 px, more than the 2000 there are;
    // without permission to upscale the motif keeps its pixels and the width drops to 2000 / 300 *
    // 25.4 = 169.3333 mm.
    const PixelBox wide{0, 0, 2000, 1000};
    const PixelBox odd{0, 0, 2001, 1000};
    using M = PrintExportMode;
    struct Case {
        std::string what;
        PixelBox bounds;
        PrintExportOptions options;
        std::string expected;
    };
    // One pixel is 25.4 / 300 = 0.085 mm, so 330.05 mm still fits an area of 330 mm and 331 does
    // not. At 280 mm the motif is 140 mm high: 140 + 30 = 170 passes the half width of 165, and
    // 340 + 140 = 480 passes the height of 450. A centre offset of -40 is fine at 100 mm, as 50 +
    // 40 = 90.
    const Case cases[] = {
        {"upscale refused", wide, options(254), "2000x1000 on 2000x1000 at 0,0 width 169.3333 up refused"},
        {"upscale allowed", wide, options(254, 0, 0, true), "3000x1500 on 3000x1500 at 0,0 width 254.0000 up"},
        {"downscale", wide, options(84.6667), "1000x500 on 1000x500 at 0,0 width 84.6667"},
        {"width 0", wide, options(0), "plannedWidthMm: muss größer als 0 sein"},
        {"width -5", wide, options(-5), "plannedWidthMm: muss größer als 0 sein"},
        {"width NaN", wide, options(std::nan("")), "plannedWidthMm: muss größer als 0 sein"},
        {"top -0.1", wide, options(100, -0.1), "offsetTopMm: darf nicht negativ sein"},
        {"top -0 passes", wide, options(100, -0.0), "1181x591 on 1181x591 at 0,0 width 100.0000"},
        {"center infinite", wide, options(100, 0, INFINITY), "offsetCenterMm: ungültiger Wert"},
        {"center -40 passes", wide, options(100, 0, -40), "1181x591 on 1181x591 at 0,0 width 100.0000"},
        {"330.05 within a pixel", wide, options(330.05, 0, 0, true), "3898x1949 on 3898x1949 at 0,0 width 330.0500 up"},
        {"331 too wide", wide, options(331, 0, 0, true),
         "plannedWidthMm: Motiv (331 x 166 mm) ist größer als die Druckfläche (330 x 450 mm)"},
        {"beyond the side", wide, options(280, 0, 30, true), "offsetCenterMm: Motiv ragt seitlich aus der Druckfläche"},
        {"beyond the bottom", wide, options(280, 340, 0, true), "offsetTopMm: Motiv ragt unten aus der Druckfläche"},
        {"full area, centred", wide, options(254, 50, 0, true, M::FullArea),
         "3000x1500 on 3898x5315 at 449,591 width 254.0000 up"},
        {"full area, odd leftover", odd, options(169.418, 0, 0, false, M::FullArea),
         "2001x1000 on 3898x5315 at 948,0 width 169.4180"},
        // Within the millimetre tolerance, but a pixel beyond the canvas once rounded.
        {"full area, pushed left", wide, options(329.95, 0, -0.06, true, M::FullArea),
         "offsetCenterMm: Motiv ragt seitlich aus der Druckfläche"},
        {"full area, pushed right", wide, options(330.08, 0, 0, true, M::FullArea),
         "offsetCenterMm: Motiv ragt seitlich aus der Druckfläche"},
        {"full area, pushed down", wide, options(300, 301, 0, true, M::FullArea),
         "offsetTopMm: Motiv ragt unten aus der Druckfläche"},
    };
    // In full-area mode the canvas is the print area, 3898 x 5315 px. Centring 3000 px leaves
    // (3898 - 3000) / 2 = 449 on the left, and 50 mm from the top are 591 px. An odd remainder
    // rounds down: (3898 - 2001) / 2 = 948.5 becomes 948. A width of 330.08 mm rounds to 3899 px,
    // one more than the canvas has.
    for (const auto& c : cases) EXPECT_EQ(outcome(plan_print_export(c.bounds, c.options, front())), c.expected) << c.what;

    PrintProfile odd_area = front();
    odd_area.print_area_mm = {355.6, 450};
    EXPECT_EQ(outcome(plan_print_export(wide, options(400, 0, 0, true), odd_area)),
              "plannedWidthMm: Motiv (400 x 200 mm) ist größer als die Druckfläche (355.6 x 450 mm)");
}

TEST(PrintExportPlanning, TheMotifLandsAtItsPlaceOnATransparentCanvas) {
    PrintExportPlan plan;
    plan.motif_width_px = 2;
    plan.motif_height_px = 1;
    plan.canvas_width_px = 4;
    plan.canvas_height_px = 3;
    plan.offset_x_px = 1;
    plan.offset_y_px = 2;
    auto canvas = place_on_canvas(solid(2, 1, {1, 2, 3, 4}), plan);
    ASSERT_THAT(canvas, IsOk());
    std::vector<std::uint8_t> expected(4 * 3 * 4, 0);
    for (std::size_t x = 1; x < 3; ++x)
        for (std::size_t c = 0; c < 4; ++c) expected[((2 * 4) + x) * 4 + c] = std::uint8_t(c + 1);
    EXPECT_EQ(canvas->pixels, expected);
    // The offsets are still 1 and 2, which would push the motif off this canvas. When motif and
    // canvas have the same size, the image therefore has to come back as it is, without regard to
    // them.
    plan.canvas_width_px = 2;
    plan.canvas_height_px = 1;
    EXPECT_EQ(place_on_canvas(solid(2, 1, {1, 2, 3, 4}), plan)->pixels, solid(2, 1, {1, 2, 3, 4}).pixels);
}

}  // namespace
}  // namespace pv
