/*
 * Counts what the print rules need to know about an image's pixels, working in parallel on bands
 * of rows. A first pass sorts pixels by alpha and finds the box of visible ones; the merged box
 * then feeds a second pass, which looks for ghost pixels outside it, semi-transparent areas,
 * near-black and low contrast against the garment. A semi-transparent pixel with both a solid and
 * a clear pixel nearby is taken for a smoothed edge and not counted as area. Band results are
 * merged by sums and box unions, so the way rows are split does not change them. The mask
 * functions apply the same area test to raw RGBA data.
 */
#include "core/printcheck/scan.h"

#include "core/image/bands.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace pv {

namespace {

// Alpha below semi_min is clear, above semi_max solid, and from one to the other, both included,
// semi-transparent.
struct Thresholds {
    std::uint8_t semi_min = 0;
    std::uint8_t semi_max = 0;
    // Clamped: a radius past the image's larger side sees no more pixels.
    std::uint64_t radius = 0;
};

// A radius is a u32 that no validation bounds; 2r + 1 must never be formed in
// 32 bits nor sized into a buffer, so it is clamped once, here.
auto clamp_radius(std::uint32_t radius, std::uint32_t width, std::uint32_t height) -> std::uint64_t {
    const std::uint64_t side = std::max(width, height);
    // In a 10 x 4 image any radius above 9 becomes 9, which already spans the image from every
    // pixel. The zero test keeps side - 1 from wrapping around.
    return side == 0 ? 0 : std::min<std::uint64_t>(radius, side - 1);
}

// x1 and y1 are exclusive, so a single pixel is passed as x, y, x + 1, y + 1. The first call
// creates the box.
void grow(std::optional<PixelBox>& box, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    if (!box) {
        box = PixelBox{x0, y0, x1, y1};
        return;
    }
    box->min_x = std::min(box->min_x, x0);
    box->min_y = std::min(box->min_y, y0);
    box->max_x = std::max(box->max_x, x1);
    box->max_y = std::max(box->max_y, y1);
}

// A band that found nothing has no box and leaves the target untouched, instead of dragging it to
// the origin.
void unite(std::optional<PixelBox>& into, const std::optional<PixelBox>& other) {
    if (other) grow(into, other->min_x, other->min_y, other->max_x, other->max_y);
}

// Whether the square neighbourhood of a pixel holds a solid and a clear pixel.
// Per column it counts the rows of the vertical window [y - r, y + r] that are
// solid or clear there (the row entering at y + r is added, the one leaving at
// y - r - 1 dropped), and a row's flags are a running sum of those counts over
// columns [x - r, x + r]; so the cost per pixel does not depend on r.
class EdgeWindow {
public:
    // Keeps a pointer to the pixels without owning them, so they must outlive the window. It holds
    // one counter per column and kind, which makes a window private to its band.
    EdgeWindow(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, const Thresholds& t)
        : rgba_(rgba), width_(width), height_(height), t_(t), solid_(width, 0), clear_(width, 0), flags_(width, 0) {}

    // Centres the window on row y; rows are visited in ascending order, and the
    // first call warms up on the rows above the band's start.
    void move_to(std::uint32_t y) {
        // Signed, because y - r goes below zero near the top edge before it is clamped.
        const std::int64_t r = static_cast<std::int64_t>(t_.radius);
        const std::int64_t last = static_cast<std::int64_t>(height_) - 1;
        const std::int64_t lo = std::max<std::int64_t>(0, y - r);
        const std::int64_t hi = std::min<std::int64_t>(last, y + r);
        // Starts afresh on first use or when old and new windows share no row; otherwise only the
        // difference is applied. With r = 2, going from row 2 to row 3 drops row 0 and adds row 5.
        if (!started_ || lo > hi_ || hi < lo_) {
            std::fill(solid_.begin(), solid_.end(), 0);
            std::fill(clear_.begin(), clear_.end(), 0);
            for (std::int64_t j = lo; j <= hi; ++j) add_row(static_cast<std::uint32_t>(j), +1);
        } else {
            // Only rows leaving at the top and entering at the bottom are handled, which is why
            // rows must ascend: a step back up would leave rows uncounted.
            for (std::int64_t j = lo_; j < lo; ++j) add_row(static_cast<std::uint32_t>(j), -1);
            for (std::int64_t j = hi_ + 1; j <= hi; ++j) add_row(static_cast<std::uint32_t>(j), +1);
        }
        started_ = true;
        lo_ = lo;
        hi_ = hi;
        // The column counts have changed, so flags kept from the previous row no longer hold.
        row_flags_ready_ = false;
    }

    // Bit 2: a solid pixel in the neighbourhood; bit 1: a clear one.
    auto flags(std::uint32_t x) -> std::uint8_t {
        // Worked out on demand: callers ask only for semi-transparent pixels, so rows without any
        // skip this step.
        if (!row_flags_ready_) compute_row_flags();
        return flags_[x];
    }

private:
    void add_row(std::uint32_t j, int sign) {
        const std::uint8_t* row = rgba_ + std::size_t(j) * width_ * 4;
        for (std::uint32_t x = 0; x < width_; ++x) {
            const std::uint8_t a = row[4 * x + 3];
            // Semi-transparent pixels count as neither. A row must be removed with the same
            // thresholds it was added with, or the counts would not return to zero.
            if (a > t_.semi_max) solid_[x] += sign;
            else if (a < t_.semi_min) clear_[x] += sign;
        }
    }

    void compute_row_flags() {
        const std::int64_t r = static_cast<std::int64_t>(t_.radius);
        const std::int64_t w = width_;
        std::uint64_t solid = 0, clear = 0;
        // Sums the window of column 0, which is cut off at the left edge and, for narrow images,
        // at the right one.
        for (std::int64_t c = 0; c <= std::min(w - 1, r); ++c) {
            solid += solid_[c];
            clear += clear_[c];
        }
        for (std::int64_t x = 0; x < w; ++x) {
            flags_[x] = static_cast<std::uint8_t>((solid > 0 ? 2 : 0) | (clear > 0 ? 1 : 0));
            // The flag for x is stored first, then the window moves to x + 1. With r = 1 and x =
            // 1, column 3 enters and column 0 leaves.
            const std::int64_t entering = x + r + 1, leaving = x - r;
            if (entering < w) {
                solid += solid_[entering];
                clear += clear_[entering];
            }
            if (leaving >= 0) {
                solid -= solid_[leaving];
                clear -= clear_[leaving];
            }
        }
        row_flags_ready_ = true;
    }

    const std::uint8_t* rgba_;
    std::uint32_t width_;
    std::uint32_t height_;
    Thresholds t_;
    std::vector<std::int32_t> solid_;
    std::vector<std::int32_t> clear_;
    std::vector<std::uint8_t> flags_;
    bool started_ = false;
    bool row_flags_ready_ = false;
    std::int64_t lo_ = 0;
    std::int64_t hi_ = -1;
};

// Runs `work` once per band and returns the results in band order; an
// exception in a band reaches the caller after every band has ended.
template <class R, class F>
auto run_bands(std::span<const Band> bands, F work) -> std::vector<R> {
    // Sized up front, so each band writes its own element and no lock is needed.
    std::vector<R> results(bands.size());
    // The qualified name finds the function declared directly in pv, not this template, so this is
    // no recursion.
    pv::run_bands(bands.size(), [&](std::size_t i) { results[i] = work(bands[i]); });
    return results;
}

// Per-band subtotals. Opaque means alpha 255 exactly, so a pixel above semi_max but below 255 is
// neither opaque nor semi, yet still non-transparent.
struct FirstPass {
    std::uint64_t non_transparent = 0, transparent = 0, opaque = 0, semi = 0;
    std::optional<PixelBox> visible_box;
};

auto first_pass(const DecodedImage& image, const AlphaRules& rules, Band band) -> FirstPass {
    FirstPass out;
    const std::uint8_t* px = image.pixels.data();
    for (std::uint32_t y = band.start; y < band.end; ++y) {
        const std::uint8_t* row = px + std::size_t(y) * image.width * 4;
        // Remembers only the row's first and last visible column, so the box grows at most once
        // per row.
        std::int64_t first = -1, last = -1;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t a = row[4 * x + 3];
            if (a == 0) {
                ++out.transparent;
                continue;
            }
            ++out.non_transparent;
            if (a == 255) ++out.opaque;
            // Fainter pixels count as non-transparent but do not stretch the visible box, which is
            // what lets the second pass find them outside it.
            if (a >= rules.semi_min) {
                if (first < 0) first = x;
                last = x;
                if (a <= rules.semi_max) ++out.semi;
            }
        }
        if (first >= 0)
            grow(out.visible_box, static_cast<std::uint32_t>(first), y, static_cast<std::uint32_t>(last) + 1, y + 1);
    }
    return out;
}

// Here visible counts every pixel from semi_min upward; the rules use it as the base for
// near-black and contrast shares.
struct SecondPass {
    std::uint64_t semi_area = 0, ghost = 0, near_black = 0, visible = 0, low_contrast = 0;
    std::optional<PixelBox> ghost_box;
    std::optional<PixelBox> semi_area_box;
};

// Without a visible box every pixel is outside, so in an image of faint pixels alone each one up
// to ghost_max is a ghost.
auto outside(const std::optional<PixelBox>& box, std::uint32_t x, std::uint32_t y) -> bool {
    return !box || y >= box->max_y || y < box->min_y || x >= box->max_x || x < box->min_x;
}

// Needs the visible box of the whole image, not that of its band, or faint pixels inside the motif
// would pass for ghosts.
auto second_pass(const DecodedImage& image, const AlphaRules& rules, const Thresholds& t,
                 const std::optional<PixelBox>& visible_box, const GarmentLuminance* lum, Band band) -> SecondPass {
    SecondPass out;
    EdgeWindow window(image.pixels.data(), image.width, image.height, t);
    const std::uint8_t* px = image.pixels.data();
    for (std::uint32_t y = band.start; y < band.end; ++y) {
        window.move_to(y);
        const std::uint8_t* row = px + std::size_t(y) * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = row + 4 * x;
            const std::uint8_t a = p[3];
            // A flag value of 3 means solid and clear pixels are both near, as on a smoothed
            // outline. The alpha tests come first and spare the window most of its work.
            const bool area = a >= rules.semi_min && a <= rules.semi_max && window.flags(x) != 3;
            if (a == 0) continue;
            if (a <= rules.ghost_max && outside(visible_box, x, y)) {
                ++out.ghost;
                grow(out.ghost_box, x, y, x + 1, y + 1);
            }
            if (area) {
                ++out.semi_area;
                grow(out.semi_area_box, x, y, x + 1, y + 1);
            }
            if (a >= rules.semi_min) {
                ++out.visible;
                const std::uint32_t r = p[0], g = p[1], b = p[2];
                // The weights add up to 10000, so the limit equals a gray of 12.75, or 5 percent
                // of 255: gray 12 gives 120000 and counts, gray 13 gives 130000 and does not. Pure
                // black is left out, and the largest sum, 2550000, fits 32 bits.
                if (r * 2126 + g * 7152 + b * 722 < 127500 && (r | g | b) != 0) ++out.near_black;
                if (lum) {
                    // Summed in the same steps as in garment_luminance, so equal colours are
                    // treated alike on both sides of the comparison.
                    float l = lum->linear[r] * 0.2126f + lum->linear[g] * 0.7152f;
                    l = l + lum->linear[b] * 0.0722f;
                    if (lum->low < l && l < lum->high) ++out.low_contrast;
                }
            }
        }
    }
    return out;
}

auto border_opaque_share(const DecodedImage& image, std::uint8_t semi_max) -> double {
    const std::uint32_t w = image.width, h = image.height;
    // An image without pixels has no border, and this keeps the division at the end from being 0 /
    // 0.
    if (w == 0 || h == 0) return 0;
    std::uint64_t solid = 0, edge = 0;
    auto visit = [&](std::uint32_t x, std::uint32_t y) {
        ++edge;
        if (image.pixels[(std::size_t(y) * w + x) * 4 + 3] > semi_max) ++solid;
    };
    for (std::uint32_t x = 0; x < w; ++x) visit(x, 0);
    // Each border pixel is visited once. The corners belong to the top and bottom rows, and the
    // tests for h and w stop a single row or column from counting twice. A 4 x 3 image has 4 + 4 +
    // 2 = 10.
    if (h > 1)
        for (std::uint32_t x = 0; x < w; ++x) visit(x, h - 1);
    for (std::uint32_t y = 1; y + 1 < h; ++y) {
        visit(0, y);
        if (w > 1) visit(w - 1, y);
    }
    return static_cast<double>(solid) / static_cast<double>(edge);
}

// The sRGB transfer curve: linear near black, a power of 2.4 above, taking 0 to 255 to linear
// light from 0 to 1.
auto linear_light(std::uint32_t c) -> float {
    const float v = static_cast<float>(c) / 255.0f;
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

auto garment_luminance(const GarmentColor& garment) -> std::optional<GarmentLuminance> {
    // An unreadable colour gives no luminance, and the scan then skips the contrast count.
    const auto rgb = parse_hex_color(garment.textile_hex);
    if (!rgb) return std::nullopt;
    GarmentLuminance out;
    // Tabulated once for all 256 values, so the scan looks up linear light instead of calling pow
    // for each pixel.
    for (std::uint32_t c = 0; c < 256; ++c) out.linear[c] = linear_light(c);
    float y = out.linear[(*rgb)[0]] * 0.2126f + out.linear[(*rgb)[1]] * 0.7152f;
    y = y + out.linear[(*rgb)[2]] * 0.0722f;
    // The limits come from the contrast ratio (a + 0.05) / (b + 0.05), solved for a ratio of 1.3
    // in both directions. A black garment has luminance 0, so low is about -0.012 and high 0.015:
    // only very dark colours count as low contrast on it.
    const double yg = static_cast<double>(y) + 0.05;
    out.low = static_cast<float>(yg / 1.3 - 0.05);
    out.high = static_cast<float>(yg * 1.3 - 0.05);
    return out;
}

auto split_rows_into_bands(std::uint32_t rows, unsigned hardware_threads) -> std::vector<Band> {
    // A thread count of 0, which the standard library may report when it does not know, is taken
    // as 1.
    const std::uint32_t p = std::max(1u, hardware_threads);
    // One band for every 64 full rows, at least one, capped by threads and k_max_bands: 200 rows
    // allow no more than 3.
    const std::uint32_t bands = std::min(std::max(rows / 64, 1u), std::min(p, k_max_bands));
    std::vector<Band> out;
    for (const RowBand& b : split_rows(rows, bands)) out.push_back({b.first, b.last});
    return out;
}

auto split_rows_into_bands(std::uint32_t rows) -> std::vector<Band> {
    return split_rows_into_bands(rows, std::thread::hardware_concurrency());
}

// The bands must cover every row exactly once: an overlap would count pixels twice, a gap would
// miss them.
auto scan_pixels_in_bands(const DecodedImage& image, const AlphaRules& rules, const GarmentColor* garment,
                          std::span<const Band> bands) -> PixelStats {
    PixelStats stats;
    // Every first-pass result is merged before the second pass starts, since that pass reads the
    // finished visible box.
    for (const FirstPass& part : run_bands<FirstPass>(bands, [&](Band b) { return first_pass(image, rules, b); })) {
        stats.non_transparent_count += part.non_transparent;
        stats.transparent_count += part.transparent;
        stats.opaque_count += part.opaque;
        stats.semi_count += part.semi;
        unite(stats.visible_box, part.visible_box);
    }
    std::optional<GarmentLuminance> lum;
    if (garment) lum = garment_luminance(*garment);
    const Thresholds t{rules.semi_min, rules.semi_max, clamp_radius(rules.edge_radius_px, image.width, image.height)};
    // The bands share the box and the luminance table but only read them, so no locking is needed.
    const auto parts = run_bands<SecondPass>(bands, [&](Band b) {
        return second_pass(image, rules, t, stats.visible_box, lum ? &*lum : nullptr, b);
    });
    for (const SecondPass& part : parts) {
        stats.semi_area_count += part.semi_area;
        stats.ghost_count += part.ghost;
        stats.near_black_count += part.near_black;
        stats.visible_count += part.visible;
        stats.low_contrast_count += part.low_contrast;
        unite(stats.ghost_box, part.ghost_box);
        unite(stats.semi_area_box, part.semi_area_box);
    }
    // Done once for the whole image, because the border does not divide by bands.
    stats.border_opaque_share = border_opaque_share(image, rules.semi_max);
    return stats;
}

auto scan_pixels(const DecodedImage& image, const AlphaRules& rules, const GarmentColor* garment) -> PixelStats {
    const auto bands = split_rows_into_bands(image.height);
    return scan_pixels_in_bands(image, rules, garment, bands);
}

auto semi_transparency_mask_in_bands(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t edge_radius_px, std::uint8_t semi_min, std::uint8_t semi_max,
                                     std::span<const Band> bands) -> std::vector<std::uint8_t> {
    // One byte per pixel, 1 for a semi-transparent area and 0 otherwise. The input must hold width
    // x height x 4 bytes.
    std::vector<std::uint8_t> mask(std::size_t(width) * height, 0);
    const Thresholds t{semi_min, semi_max, clamp_radius(edge_radius_px, width, height)};
    // The result is a dummy. It is a char because std::vector<bool> packs neighbours into shared
    // words, and bands writing to those at the same time would race.
    run_bands<char>(bands, [&](Band band) -> char {
        EdgeWindow window(rgba.data(), width, height, t);
        for (std::uint32_t y = band.start; y < band.end; ++y) {
            window.move_to(y);
            const std::uint8_t* row = rgba.data() + std::size_t(y) * width * 4;
            // Bands write to separate rows of the mask, so they never touch the same byte.
            std::uint8_t* out = mask.data() + std::size_t(y) * width;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t a = row[4 * x + 3];
                // The same test as in second_pass; the two have to change together, or the mask
                // would no longer mark the pixels the scan counts.
                if (a >= semi_min && a <= semi_max && window.flags(x) != 3) out[x] = 1;
            }
        }
        return 1;
    });
    return mask;
}

auto semi_transparency_mask(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            std::uint32_t edge_radius_px, std::uint8_t semi_min, std::uint8_t semi_max)
    -> std::vector<std::uint8_t> {
    const auto bands = split_rows_into_bands(height);
    return semi_transparency_mask_in_bands(rgba, width, height, edge_radius_px, semi_min, semi_max, bands);
}

}  // namespace pv
