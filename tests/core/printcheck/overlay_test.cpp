/*
 * Draws problem overlays for small synthetic images and compares them pixel by pixel with a
 * predicate. An image starts with one alpha value throughout, set_alpha paints the motif and the
 * faint pixels into it, and render_overlay turns it into a picture of the same size. The helper
 * only() then names the first wrong pixel, or gives an empty string. The last tests cover an image
 * that has no pixels and the PNG written by render_overlay_task.
 */
#include "core/printcheck/overlay.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "tests/core/image/image_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba k_clear{0, 0, 0, 0};
// The colours are compared with their alpha, so a change of opacity in the renderer fails these
// tests as well.
constexpr Rgba k_magenta{255, 0, 200, 235};
constexpr Rgba k_blue{0, 200, 255, 255};
constexpr Rgba k_orange{255, 138, 0, 210};

auto profile() -> PrintProfile {
    PrintProfile p;
    p.id = "tee-front";
    // The values are positional and match those of base_profile() in rules_test.cpp. The tests
    // count on alpha 5 being faint, 128 semi-transparent and 255 opaque under these limits.
    p.alpha = AlphaRules{13, 242, 12, 1, 0.001, 0.01, Severity::Info, Severity::Error};
    return p;
}

// A w x h image of one alpha, grey colour.
auto image(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) -> AnalyzedImage {
    AnalyzedImage a;
    a.file_name = "motiv.png";
    a.meta.width_px = w;
    a.meta.height_px = h;
    // All four bytes of a pixel start at 128; the loop then overwrites the fourth, the alpha.
    // Widening w before the multiplication keeps the size out of 32-bit arithmetic.
    DecodedImage d{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 128)};
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) d.pixels[i * 4 + 3] = alpha;
    a.pixels = std::move(d);
    return a;
}

// Sets the alpha of a rectangle whose x1 and y1 are exclusive, and leaves the colour alone. The
// rectangle must lie inside the image, since the index is not checked.
void set_alpha(AnalyzedImage& a, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
               std::uint8_t alpha) {
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) a.pixels->pixels[(std::size_t(y) * a.pixels->width + x) * 4 + 3] = alpha;
}

auto pixel(const DecodedImage& d, std::uint32_t x, std::uint32_t y) -> Rgba {
    const auto* p = d.pixels.data() + (std::size_t(y) * d.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Every pixel is `inside` where the predicate holds and clear elsewhere; the
// first deviation is reported.
auto only(const DecodedImage& d, const Rgba& inside, const std::function<bool(std::uint32_t, std::uint32_t)>& where)
    -> std::string {
    for (std::uint32_t y = 0; y < d.height; ++y)
        for (std::uint32_t x = 0; x < d.width; ++x) {
            // Clear means 0, 0, 0, 0: a pixel with alpha 0 but some colour left in it counts as a
            // deviation.
            const Rgba want = where(x, y) ? inside : k_clear;
            if (pixel(d, x, y) != want) return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    return "";
}

// A predicate for a rectangle with inclusive ends, unlike set_alpha: the block painted with 5, 5,
// 15, 15 is in(5, 5, 14, 14). The bounds are captured by value, so the predicate can be stored in
// a case table.
auto in(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    return [=](std::uint32_t x, std::uint32_t y) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
}

TEST(ProblemOverlay, GhostPixelsOutsideTheMotifBecomeClippedSevenBySevenSquares) {
    struct Case {
        std::string what;
        std::uint32_t x, y;
        std::function<bool(std::uint32_t, std::uint32_t)> marked;
    };
    // A mark reaches three pixels to each side of its ghost, so (10, 10) gives 7 to 13. In the 40
    // x 30 image the square around (39, 29) starts at 39 - 3 = 36 and 29 - 3 = 26 and is cut off
    // at the border.
    const Case cases[] = {
        {"at (10, 10)", 10, 10, in(7, 7, 13, 13)},
        {"at the corner", 0, 0, in(0, 0, 3, 3)},
        {"at the far corner", 39, 29, in(36, 26, 39, 29)},
    };
    for (const auto& c : cases) {
        auto a = image(40, 30, 0);
        set_alpha(a, 20, 18, 30, 24, 255);  // the motif
        set_alpha(a, c.x, c.y, c.x + 1, c.y + 1, 5);
        set_alpha(a, 22, 20, 23, 21, 5);  // a ghost inside the motif's bounds is not marked
        auto overlay = render_overlay(profile(), a, OverlayKind::GhostPixels);
        ASSERT_THAT(overlay, IsOk()) << c.what;
        EXPECT_EQ(overlay->width, 40u);
        EXPECT_EQ(overlay->height, 30u);
        EXPECT_EQ(only(*overlay, k_magenta, c.marked), "") << c.what;
    }
}

TEST(ProblemOverlay, GhostSquaresReachAcrossTheRowBandsOfALargeImage) {
    // Four megapixels are worked on in bands of rows (one per megapixel on a
    // machine with the threads for it); a square around a ghost on either side
    // of a band's edge takes rows of both bands.
    const std::uint32_t w = 1024, h = 4096;
    auto a = image(w, h, 0);
    set_alpha(a, 500, 1000, 600, 1010, 255);  // the motif
    // Four equal bands would meet at rows 1024, 2048 and 3072. Rows 1023 and 1024 lie on either
    // side of the first edge, the square around 2046 covers rows 2043 to 2049 and crosses the
    // second, and the last ghost sits in the image's corner.
    const std::uint32_t ghosts[][2] = {{100, 1023}, {300, 1024}, {700, 2046}, {1023, 4095}};
    for (const auto& g : ghosts) set_alpha(a, g[0], g[1], g[0] + 1, g[1] + 1, 5);
    auto overlay = render_overlay(profile(), a, OverlayKind::GhostPixels);
    ASSERT_THAT(overlay, IsOk());
    EXPECT_EQ(only(*overlay, k_magenta,
                   [&](std::uint32_t x, std::uint32_t y) {
                       // The ghosts start at row 1023, so g[1] - 3 cannot wrap below zero. Ends
                       // beyond the image do no harm, because only() asks about existing pixels.
                       for (const auto& g : ghosts)
                           if (in(g[0] < 3 ? 0 : g[0] - 3, g[1] - 3, g[0] + 3, g[1] + 3)(x, y)) return true;
                       return false;
                   }),
              "");
}

TEST(ProblemOverlay, BoundsFrameIsThreePixelsInsideTheMotif) {
    struct Case {
        std::string what;
        std::uint32_t x0, y0, x1, y1;  // the motif, exclusive ends
        std::function<bool(std::uint32_t, std::uint32_t)> framed;
    };
    // The frame is three pixels wide and grows inwards. A 10 x 10 motif covers 5 to 14 and keeps a
    // clear 4 x 4 hole from 8 to 11; a height of 5 is less than 3 + 3, so there the frame leaves
    // no hole.
    const Case cases[] = {
        {"10 x 10 motif", 5, 5, 15, 15,
         [](std::uint32_t x, std::uint32_t y) {
             return in(5, 5, 14, 14)(x, y) && !in(8, 8, 11, 11)(x, y);
         }},
        {"5 pixels high: the frame fills it", 5, 5, 15, 10, in(5, 5, 14, 9)},
        {"opaque image: along the border", 0, 0, 20, 20,
         [](std::uint32_t x, std::uint32_t y) { return !in(3, 3, 16, 16)(x, y); }},
    };
    for (const auto& c : cases) {
        auto a = image(20, 20, 0);
        set_alpha(a, c.x0, c.y0, c.x1, c.y1, 255);
        auto overlay = render_overlay(profile(), a, OverlayKind::Bounds);
        ASSERT_THAT(overlay, IsOk());
        EXPECT_EQ(only(*overlay, k_blue, c.framed), "") << c.what;
    }
}

TEST(ProblemOverlay, OpaqueEmptyAndThinLineImagesGiveTheirPlainForms) {
    const auto none = [](std::uint32_t, std::uint32_t) { return false; };
    const auto all = [](std::uint32_t, std::uint32_t) { return true; };
    auto opaque = image(12, 9, 255);
    // Nothing to mark is still a success: the overlay comes back in full size and wholly clear.
    for (OverlayKind kind : {OverlayKind::SemiTransparent, OverlayKind::GhostPixels, OverlayKind::ThinLines}) {
        auto overlay = render_overlay(profile(), opaque, kind);
        ASSERT_THAT(overlay, IsOk());
        EXPECT_EQ(only(*overlay, k_clear, none), "") << json::to_name(kind);
    }
    // This kind shows the alpha as an opaque grey: 255 becomes white here, and 5 becomes 5, 5, 5
    // with alpha 255 below.
    auto white = render_overlay(profile(), opaque, OverlayKind::AlphaOnly);
    ASSERT_THAT(white, IsOk());
    EXPECT_EQ(only(*white, Rgba{255, 255, 255, 255}, all), "");

    // No visible motif: no bounds, and every faint pixel is a ghost.
    auto faint = image(12, 9, 5);
    auto bounds = render_overlay(profile(), faint, OverlayKind::Bounds);
    ASSERT_THAT(bounds, IsOk());
    EXPECT_EQ(only(*bounds, k_clear, none), "");
    auto ghosts = render_overlay(profile(), faint, OverlayKind::GhostPixels);
    ASSERT_THAT(ghosts, IsOk());
    EXPECT_EQ(only(*ghosts, k_magenta, all), "");
    auto grey = render_overlay(profile(), faint, OverlayKind::AlphaOnly);
    ASSERT_THAT(grey, IsOk());
    EXPECT_EQ(only(*grey, Rgba{5, 5, 5, 255}, all), "");
}

TEST(ProblemOverlay, SemiTransparentPixelsAreOrange) {
    auto a = image(20, 20, 0);
    set_alpha(a, 5, 5, 15, 15, 128);
    auto overlay = render_overlay(profile(), a, OverlayKind::SemiTransparent);
    ASSERT_THAT(overlay, IsOk());
    // Nothing in the image is opaque, so no edge pixel is spared.
    EXPECT_EQ(only(*overlay, k_orange, in(5, 5, 14, 14)), "");
}

TEST(ProblemOverlay, AnImageWithoutPixelsHasNoOverlay) {
    // The pixels are left unset, so there is nothing to draw on; the result must be an error
    // rather than an empty picture.
    AnalyzedImage cmyk;
    cmyk.meta.channels = ChannelLayout::Cmyk;
    auto overlay = render_overlay(profile(), cmyk, OverlayKind::Bounds);
    ASSERT_THAT(overlay, IsError());
    const auto* decode = overlay.error().get_if<PrintError::Decode>();
    ASSERT_NE(decode, nullptr);
    // The whole message is compared, so a new wording has to be entered here too.
    EXPECT_EQ(decode->reason, "Für dieses Bild ist keine Überlagerung möglich");
}

TEST(ProblemOverlay, TheFileIsAPlainRgbaPngOfTheSourceSize) {
    test::TempDir dir("pv-overlay");
    // Nothing in this test creates the overlays folder, so the task has to do it before it writes.
    const auto path = dir / "overlays" / "x.png";
    auto a = image(33, 17, 0);
    set_alpha(a, 4, 4, 20, 12, 255);
    ASSERT_THAT(render_overlay_task(profile(), path, a, OverlayKind::Bounds), IsOk());
    const std::string text = test::read_file(path);
    const auto facts = test::png_facts(std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(facts.width, 33u);
    EXPECT_EQ(facts.height, 17u);
    EXPECT_EQ(facts.bit_depth, 8);
    // In PNG, colour type 6 is truecolour with alpha, here with 8 bits per channel.
    EXPECT_EQ(facts.color_type, 6);
    // The complete list is compared, so an added chunk such as pHYs or iCCP fails the test.
    EXPECT_EQ(facts.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

}  // namespace
}  // namespace pv
