/*
 * Checks the banded pixel scanner against a slow, direct reference and against hand-worked cases.
 * Small random images go through naive_scan and naive_area once per rule set, and the scanner must
 * give the same PixelStats and mask however forced_bands cuts the rows. The helpers build images
 * of four bytes per pixel with alpha last, and boxes whose max sides are exclusive. The other
 * tests pin the row split, borderline alphas and colours, a radius far larger than the image, and
 * the luminance table behind the contrast count.
 */
#include "core/printcheck/scan.h"

#include <gtest/gtest.h>

#include <random>

namespace pv {
namespace {

// With the values 13, 254 and 12 used below, alpha 13 to 254 is semi-transparent, 255 is opaque
// and 1 to 12 can be a ghost. The first three arguments share one type, so a swapped pair still
// compiles.
AlphaRules rules(std::uint8_t semi_min, std::uint8_t semi_max, std::uint8_t ghost_max, std::uint32_t radius) {
    AlphaRules r;
    r.semi_min = semi_min;
    r.semi_max = semi_max;
    r.ghost_max = ghost_max;
    r.edge_radius_px = radius;
    return r;
}

// Zero filling gives transparent black, so a test only has to put the pixels it cares about.
// Widening w first keeps the byte count from wrapping in 32 bits.
DecodedImage blank(std::uint32_t w, std::uint32_t h) {
    return DecodedImage{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
}

// The caller must keep x and y inside the image: an x past the width would land in the next row.
void put(DecodedImage& im, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b,
         std::uint8_t a) {
    std::uint8_t* p = im.pixels.data() + (std::size_t(y) * im.width + x) * 4;
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
}

auto alpha(const DecodedImage& im, std::int64_t x, std::int64_t y) -> int {
    return im.pixels[(std::size_t(y) * im.width + x) * 4 + 3];
}

// The first pixel creates a box of one pixel, later ones stretch it. Pixels (3,2) and (7,5) give
// {3, 2, 8, 6}, since the max sides lie one past the last pixel.
void grow(std::optional<PixelBox>& b, std::uint32_t x, std::uint32_t y) {
    if (!b) b = PixelBox{x, y, x + 1, y + 1};
    b->min_x = std::min(b->min_x, x), b->min_y = std::min(b->min_y, y);
    b->max_x = std::max(b->max_x, x + 1), b->max_y = std::max(b->max_y, y + 1);
}

// The plain reading of the rules: every neighbourhood looked at pixel by pixel.
auto naive_area(const DecodedImage& im, const AlphaRules& r, std::uint32_t x, std::uint32_t y) -> bool {
    const int a = alpha(im, x, y);
    if (a < r.semi_min || a > r.semi_max) return false;
    // Signed 64 bits let y - rad drop below zero before the clamp. In unsigned 32 bits, y = 1 with
    // radius 2 would wrap to a huge start row and the window would be empty.
    const std::int64_t rad = r.edge_radius_px;
    bool solid = false, clear = false;
    for (std::int64_t j = std::max<std::int64_t>(0, y - rad); j <= std::min<std::int64_t>(im.height - 1, y + rad); ++j)
        for (std::int64_t i = std::max<std::int64_t>(0, x - rad); i <= std::min<std::int64_t>(im.width - 1, x + rad);
             ++i) {
            const int b = alpha(im, i, j);
            solid |= b > r.semi_max;
            clear |= b < r.semi_min;
        }
    // Only a window holding both a solid and a clear pixel makes this an edge. Semi-transparent
    // pixels beside just one of the two kinds still count as area.
    return !(solid && clear);
}

auto naive_scan(const DecodedImage& im, const AlphaRules& r, const GarmentColor* garment) -> PixelStats {
    // Two passes are needed because ghosts are judged against the finished visible_box, which a
    // later row can still widen.
    PixelStats s;
    for (std::uint32_t y = 0; y < im.height; ++y)
        for (std::uint32_t x = 0; x < im.width; ++x) {
            const int a = alpha(im, x, y);
            if (a == 0) {
                ++s.transparent_count;
                continue;
            }
            ++s.non_transparent_count;
            if (a == 255) ++s.opaque_count;
            // Alpha 0 has already left the loop, so even with semi_min 0 a fully transparent pixel
            // never widens the box.
            if (a >= r.semi_min) {
                grow(s.visible_box, x, y);
                if (a <= r.semi_max) ++s.semi_count;
            }
        }
    // Empty both without a garment and when garment_luminance yields nothing; low_contrast_count
    // then stays 0.
    auto lum = garment ? garment_luminance(*garment) : std::nullopt;
    for (std::uint32_t y = 0; y < im.height; ++y)
        for (std::uint32_t x = 0; x < im.width; ++x) {
            const std::uint8_t* p = im.pixels.data() + (std::size_t(y) * im.width + x) * 4;
            const int a = p[3];
            if (a == 0) continue;
            const auto& vb = s.visible_box;
            // With no visible pixel at all there is no box, and every non-transparent pixel up to
            // ghost_max is a ghost.
            if (a <= r.ghost_max && (!vb || x < vb->min_x || x >= vb->max_x || y < vb->min_y || y >= vb->max_y)) {
                ++s.ghost_count;
                grow(s.ghost_box, x, y);
            }
            if (naive_area(im, r, x, y)) {
                ++s.semi_area_count;
                grow(s.semi_area_box, x, y);
            }
            if (a >= r.semi_min) {
                ++s.visible_count;
                // The weights add up to 10000, so the limit is a weighted mean of 12.75, tested in
                // integers without rounding. Pure black is left out by the second condition.
                if (p[0] * 2126 + p[1] * 7152 + p[2] * 722 < 127500 && (p[0] | p[1] | p[2]) != 0) ++s.near_black_count;
                if (lum) {
                    // Single-precision sums depend on their order. Red, green, then blue must
                    // stay, or a pixel close to low or high could change sides and the exact
                    // comparison with the scanner would fail.
                    float l = lum->linear[p[0]] * 0.2126f + lum->linear[p[1]] * 0.7152f;
                    l = l + lum->linear[p[2]] * 0.0722f;
                    if (lum->low < l && l < lum->high) ++s.low_contrast_count;
                }
            }
        }
    // A corner meets two of the conditions but is counted once: a 7x5 image has 20 border pixels,
    // a 10x1 image has 10.
    std::uint64_t edge = 0, solid = 0;
    for (std::uint32_t y = 0; y < im.height; ++y)
        for (std::uint32_t x = 0; x < im.width; ++x)
            if (y == 0 || x == 0 || y + 1 == im.height || x + 1 == im.width) {
                ++edge;
                solid += alpha(im, x, y) > r.semi_max;
            }
    // An image without pixels has no border; the check avoids 0/0, whose NaN would not even equal
    // itself.
    s.border_opaque_share = edge ? double(solid) / double(edge) : 0;
    return s;
}

auto forced_bands(std::uint32_t rows, std::uint32_t count) -> std::vector<Band> {
    std::vector<Band> out;
    // Rounds up so that count bands always cover the rows. Five rows in 3 bands give size 2 and
    // {0,2}, {2,4}, {4,5}; three rows in 8 bands give three single rows, and the empty rest is
    // dropped.
    const std::uint32_t size = (rows + count - 1) / count;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t start = std::min(rows, size * i), end = std::min(rows, size * (i + 1));
        if (start < end) out.push_back({start, end});
    }
    return out;
}

// The two greys differ on purpose of telling them apart: the luminance test below expects 0x7f,
// not 0x88, as the source of the table's limits.
const GarmentColor k_grey{"grey", "Grau", "#888", "#7f7f7f", std::nullopt, false, true, "#000"};

TEST(PixelScan, AgreesWithThePlainReadingForAnyRadiusAndBandCount) {
    // The fixed seed yields the same images on each run, so a failure can be repeated.
    std::mt19937 rng(42);
    // Alphas from a few classes, in blobs, so edges and areas both occur.
    const std::uint8_t alphas[] = {0, 0, 5, 12, 13, 60, 128, 200, 254, 255, 255};
    int images = 0;
    for (int round = 0; round < 8; ++round) {
        const std::uint32_t w = 1 + rng() % 23, h = 1 + rng() % 21;
        DecodedImage im = blank(w, h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // About one pixel in three repeats its left neighbour's alpha, which forms runs.
                // The first column has no left neighbour and draws from the table.
                const std::uint8_t a = (rng() % 3 == 0 && x > 0) ? im.pixels[(std::size_t(y) * w + x - 1) * 4 + 3]
                                                                  : alphas[rng() % std::size(alphas)];
                // Dark values up to 15 straddle the near-black limit; the others, 100 to 159,
                // surround the garment's 127.
                const std::uint8_t c = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 16 : 100 + rng() % 60);
                put(im, x, y, c, static_cast<std::uint8_t>(c + rng() % 3), c, a);
            }
        for (std::uint32_t radius = 0; radius <= 5; ++radius)
            for (std::uint8_t semi_min : {std::uint8_t(0), std::uint8_t(13)})
                for (const GarmentColor* garment : {static_cast<const GarmentColor*>(nullptr), &k_grey}) {
                    const AlphaRules r = rules(semi_min, 254, 12, radius);
                    const PixelStats expected = naive_scan(im, r, garment);
                    std::vector<std::uint8_t> expected_mask(std::size_t(w) * h);
                    // The mask has no exception for alpha 0, unlike the scan. With semi_min 0 such
                    // a pixel is marked here, yet naive_scan never counts it as area.
                    for (std::uint32_t y = 0; y < h; ++y)
                        for (std::uint32_t x = 0; x < w; ++x) expected_mask[std::size_t(y) * w + x] = naive_area(im, r, x, y);
                    // Images can have fewer rows than bands, so splits into single rows are
                    // covered too, where a window reaches across several bands.
                    for (std::uint32_t bands = 1; bands <= 8; ++bands) {
                        const auto split = forced_bands(h, bands);
                        SCOPED_TRACE(testing::Message() << w << "x" << h << " r=" << radius << " semiMin="
                                                        << int(semi_min) << " bands=" << bands);
                        EXPECT_EQ(scan_pixels_in_bands(im, r, garment, split), expected);
                        EXPECT_EQ(semi_transparency_mask_in_bands(im.pixels, w, h, radius, semi_min, 254, split),
                                  expected_mask);
                    }
                }
        ++images;
    }
    EXPECT_EQ(images, 8);
}

TEST(PixelScan, SplitsRowsIntoBandsByTheRule) {
    struct Case {
        std::uint32_t rows;
        unsigned threads;
        std::vector<Band> bands;
    };
    // The cases fix the limits of the split: 100 rows stay whole despite 8 threads, 128 make two
    // bands of 64, and 16 threads still give 8 bands. Zero threads count as one band, and 129 rows
    // leave the shorter band last.
    const Case cases[] = {
        {0, 8, {}},
        {100, 8, {{0, 100}}},
        {128, 8, {{0, 64}, {64, 128}}},
        {10000, 16, {{0, 1250}, {1250, 2500}, {2500, 3750}, {3750, 5000}, {5000, 6250}, {6250, 7500}, {7500, 8750},
                     {8750, 10000}}},
        {200, 0, {{0, 200}}},
        {130, 2, {{0, 65}, {65, 130}}},
        {129, 3, {{0, 65}, {65, 129}}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_rows_into_bands(c.rows, c.threads), c.bands) << c.rows;
}

TEST(PixelScan, EdgeCasesOfTheRules) {
    {
        DecodedImage im = blank(7, 5);
        const PixelStats s = scan_pixels(im, rules(13, 254, 12, 2), nullptr);
        EXPECT_EQ(s.transparent_count, 35u);
        // Compares the whole struct by position, so a new or moved field in PixelStats must be
        // followed here. All three boxes stay empty.
        EXPECT_EQ(s, (PixelStats{0, 35, 0, 0, 0, 0, 0, 0, 0, 0.0, std::nullopt, std::nullopt, std::nullopt}));
    }
    {
        DecodedImage im = blank(10, 10);
        for (std::uint32_t y = 2; y < 6; ++y)
            for (std::uint32_t x = 3; x < 8; ++x) put(im, x, y, 200, 200, 200, 255);
        put(im, 0, 9, 0, 0, 0, 5);  // a ghost far from the motif
        put(im, 4, 3, 9, 9, 9, 5);  // none inside the box, though it is no longer visible
        const PixelStats s = scan_pixels(im, rules(13, 254, 12, 2), nullptr);
        // Row 3 still has visible pixels on both sides of the hole, so the box keeps its full
        // extent.
        EXPECT_EQ(s.visible_box, (PixelBox{3, 2, 8, 6}));
        EXPECT_EQ(s.semi_count, 0u);
        EXPECT_EQ(s.ghost_count, 1u);
        EXPECT_EQ(s.ghost_box, (PixelBox{0, 9, 1, 10}));
    }
    {
        // Edge with r = 2: alpha 128 between an opaque and a transparent pixel two columns away.
        DecodedImage im = blank(5, 1);
        put(im, 0, 0, 1, 1, 1, 255);
        put(im, 2, 0, 1, 1, 1, 128);
        // The window spans columns 0 to 4 and sees alpha 255 as well as 0, which makes the pixel
        // an edge.
        EXPECT_EQ(scan_pixels(im, rules(13, 254, 12, 2), nullptr).semi_area_count, 0u);
        // Radius 0 leaves only the pixel itself in the window, neither solid nor clear, so it is
        // area.
        EXPECT_EQ(scan_pixels(im, rules(13, 254, 12, 0), nullptr).semi_area_count, 1u);
        DecodedImage patch = blank(30, 30);
        for (std::uint32_t y = 5; y < 25; ++y)
            for (std::uint32_t x = 5; x < 25; ++x) put(patch, x, y, 50, 50, 50, 128);
        // All 20 x 20 pixels count, even the rim: it touches clear pixels but no solid one.
        EXPECT_EQ(scan_pixels(patch, rules(13, 254, 12, 2), nullptr).semi_area_count, 400u);
    }
    {
        // Near-black: (0,0,0) no, (12,12,12) yes, (13,13,13) no, (12,13,13) no.
        DecodedImage im = blank(4, 1);
        put(im, 0, 0, 0, 0, 0, 255);
        put(im, 1, 0, 12, 12, 12, 255);
        put(im, 2, 0, 13, 13, 13, 255);
        put(im, 3, 0, 12, 13, 13, 255);
        // The weighted sums are 120000 for (12,12,12), 130000 for (13,13,13) and 127874 for
        // (12,13,13), against a limit of 127500.
        EXPECT_EQ(scan_pixels(im, rules(13, 254, 12, 2), nullptr).near_black_count, 1u);
        GarmentColor unreadable = k_grey;
        unreadable.textile_hex = "grau";
        EXPECT_EQ(scan_pixels(im, rules(13, 254, 12, 2), &unreadable).low_contrast_count, 0u);
    }
    {
        DecodedImage column = blank(1, 10);
        for (std::uint32_t y = 0; y < 10; ++y) put(column, 0, y, 0, 0, 0, y < 4 ? 255 : 0);
        // In a one-pixel-wide image each pixel is border, once: 4 of 10 are opaque.
        EXPECT_DOUBLE_EQ(scan_pixels(column, rules(13, 254, 12, 2), nullptr).border_opaque_share, 0.4);
        DecodedImage row = blank(10, 1);
        put(row, 3, 0, 0, 0, 0, 255);
        EXPECT_DOUBLE_EQ(scan_pixels(row, rules(13, 254, 12, 2), nullptr).border_opaque_share, 0.1);
    }
}

TEST(PixelScan, AHugeRadiusActsAsTheWholeImageWithoutAHugeBuffer) {
    std::mt19937 rng(7);
    DecodedImage im = blank(64, 64);
    for (auto& b : im.pixels) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 128 : rng() % 2 ? 255 : 0);
    const PixelStats wide = scan_pixels(im, rules(13, 254, 12, 4294967295u), &k_grey);
    // In a 64x64 image any radius from 63 up reaches every pixel from every other, so 64 and the
    // largest 32-bit value must agree.
    EXPECT_EQ(wide, scan_pixels(im, rules(13, 254, 12, 64), &k_grey));
    EXPECT_EQ(semi_transparency_mask(im.pixels, 64, 64, 4294967295u, 13, 254),
              semi_transparency_mask(im.pixels, 64, 64, 64, 13, 254));
}

TEST(PixelScan, GarmentLuminanceTableIsTheSrgbCurveInSinglePrecision) {
    const auto lum = garment_luminance(k_grey);
    ASSERT_TRUE(lum.has_value());
    EXPECT_EQ(lum->linear[0], 0.0f);
    EXPECT_EQ(lum->linear[255], 1.0f);
    // 10/255 is about 0.039, below the sRGB curve's switch at 0.04045, so the linear part applies.
    EXPECT_EQ(lum->linear[10], (10.0f / 255.0f) / 12.92f);
    // This entry lies on the power part of the curve, so a few units of rounding are allowed,
    // unlike the exact checks above.
    EXPECT_FLOAT_EQ(lum->linear[128], 0.21586050f);
    const float y = lum->linear[0x7f] * 0.2126f + lum->linear[0x7f] * 0.7152f + lum->linear[0x7f] * 0.0722f;
    // The limits are the luminances at a contrast ratio of 1.3 on either side of the garment: y is
    // about 0.212, which gives roughly 0.152 and 0.291.
    EXPECT_EQ(lum->low, static_cast<float>((double(y) + 0.05) / 1.3 - 0.05));
    EXPECT_EQ(lum->high, static_cast<float>((double(y) + 0.05) * 1.3 - 0.05));
}

}  // namespace
}  // namespace pv
