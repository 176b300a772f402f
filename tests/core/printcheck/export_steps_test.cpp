#include "core/printcheck/export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/image/image_fixtures.h"

namespace pv {
namespace {

auto solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) -> DecodedImage {
    DecodedImage d{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) std::copy(rgba.begin(), rgba.end(), d.pixels.begin() + i * 4);
    return d;
}

auto be32(const std::vector<std::uint8_t>& b, std::size_t at) -> std::uint32_t {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(PrintExportSteps, ThePrintPngCarriesResolutionAndProfileAndNothingElse) {
    for (auto target : {PrintColorProfile::Srgb, PrintColorProfile::AdobeRgb}) {
        auto icc = export_icc_profile(target);
        ASSERT_TRUE(icc);
        auto png = encode_print_png(solid(30, 20, {10, 20, 30, 255}), *icc);
        ASSERT_TRUE(png);
        const auto facts = test::png_facts(*png);
        std::vector<std::string> kinds;
        for (const auto& c : facts.chunks)
            if (kinds.empty() || kinds.back() != c || c != "IDAT") kinds.push_back(c);
        // libpng places iCCP before pHYs; both precede the image data.
        EXPECT_EQ(kinds, (std::vector<std::string>{"IHDR", "iCCP", "pHYs", "IDAT", "IEND"}));
        std::size_t at = 8;
        while (at + 8 <= png->size() && std::string(png->begin() + at + 4, png->begin() + at + 8) != "pHYs")
            at += be32(*png, at) + 12;
        ASSERT_LT(at + 17, png->size());
        EXPECT_EQ(be32(*png, at + 8), 11811u);
        EXPECT_EQ(be32(*png, at + 12), 11811u);
        EXPECT_EQ((*png)[at + 16], 1);
        // The same export gives the same bytes on every run: the profile's
        // creation date is fixed, not the moment it was made.
        EXPECT_EQ(std::vector<std::uint8_t>(icc->bytes.begin() + 24, icc->bytes.begin() + 36),
                  (std::vector<std::uint8_t>{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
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
    ASSERT_TRUE(convert_to_export_profile(kept, srgb_chunk, ColorClass::Srgb, PrintColorProfile::Srgb));
    EXPECT_EQ(kept, original);
    auto adobe = original;
    ASSERT_TRUE(convert_to_export_profile(adobe, srgb_chunk, ColorClass::Srgb, PrintColorProfile::AdobeRgb));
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
    auto same = resize_image(image, PixelBox{2, 1, 6, 5}, 4, 4, token);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 4u);
    EXPECT_EQ(same->pixels[(0 * 4 + 1) * 4 + 0], 255);  // (3, 1) of the source, copied as it is
    for (auto [w, h] : {std::pair{4u, 4u}, std::pair{16u, 16u}}) {
        auto resized = resize_image(image, all, w, h, token);
        ASSERT_TRUE(resized);
        for (std::size_t i = 0; i < resized->pixels.size(); i += 4)
            if (resized->pixels[i + 3] > 0) EXPECT_LE(resized->pixels[i], 2) << w << ": pixel " << i / 4;
    }
    CancellationToken stop;
    stop.cancel();
    auto refused = resize_image(image, all, 16, 16, stop);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().get_if<PrintError::Cancelled>(), nullptr);
}

}  // namespace
}  // namespace pv
