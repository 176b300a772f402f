/*
 * Draws one kind of print problem into a new RGBA picture of the source's size and can save it as
 * a PNG. Rendering scans the source for the box of visible pixels, starts from a fully transparent
 * buffer and paints according to the requested kind. The ghost marks and the frame depend on that
 * box, while the semi-transparency overlay uses a mask built from the profile's alpha rules. The
 * source is only read, and problems come back as PrintError values.
 */
#include "core/printcheck/overlay.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include "core/image/bands.h"
#include "core/platform/atomic_write.h"
#include "core/printcheck/scan.h"
#include "core/util/try.h"

namespace pv {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba k_semi_colour{255, 138, 0, 210};
constexpr Rgba k_ghost_colour{255, 0, 200, 235};
constexpr Rgba k_bounds_colour{0, 200, 255, 255};
// Three positions to either side make a 7 x 7 square around a single ghost pixel.
constexpr std::uint32_t k_ghost_reach = 3;
constexpr std::uint32_t k_frame_width = 3;
// The largest pixel count whose four bytes per pixel still fit in 64 bits: 4 * (2^62 - 1) = 2^64 -
// 4.
constexpr std::uint64_t k_max_overlay_pixels = (std::uint64_t{1} << 62) - 1;

auto too_large() -> PrintError { return PrintError(PrintError::Decode{"Bild zu groß für den Speicher"}); }

// Overwrites all four bytes without blending, so painting a pixel twice leaves the last colour.
// The index counts pixels, not bytes.
void paint(std::vector<std::uint8_t>& rgba, std::size_t pixel, const Rgba& colour) {
    std::copy(colour.begin(), colour.end(), rgba.begin() + static_cast<std::ptrdiff_t>(pixel * 4));
}

// Faint pixels outside the motif's box are marked, and each mark spreads
// k_ghost_reach positions along rows, then along columns: a square around
// every mark. Running counts keep the cost per pixel fixed, however wide the
// reach; both passes work on bands of rows, the second once the first is
// through, since a row's square takes rows of its neighbours' bands.
void draw_ghosts(std::vector<std::uint8_t>& out, const DecodedImage& src, const AlphaRules& rules,
                 const std::optional<PixelBox>& box) {
    const std::uint32_t w = src.width, h = src.height;
    const auto bands = split_rows(h, band_count(std::uint64_t(w) * h, std::uint64_t(1) << 20));
    // One byte per pixel, 1 where a mark lies within reach in the same row. The first pass fills
    // it, the second sums it by column.
    std::vector<std::uint8_t> rows(std::size_t(w) * h, 0);
    run_bands(bands.size(), [&](std::size_t band) {
        // The scratch row belongs to its band, and a band writes only its own rows of the shared
        // buffer, so bands do not disturb one another.
        std::vector<std::uint8_t> marks(w);
        for (std::uint32_t y = bands[band].first; y < bands[band].last; ++y) {
            const std::uint8_t* px = src.pixels.data() + std::size_t(y) * w * 4;
            // Without a box nothing counts as inside, and every faint pixel is marked.
            const bool row_inside = box && y >= box->min_y && y < box->max_y;
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t a = px[std::size_t(x) * 4 + 3];
                const bool inside = row_inside && x >= box->min_x && x < box->max_x;
                marks[x] = a >= 1 && a <= rules.ghost_max && !inside;
            }
            std::uint8_t* spread = rows.data() + std::size_t(y) * w;
            std::uint32_t count = 0;
            // Fills the window for x = 0, which is positions 0 to 3, cut short in a narrower
            // image.
            for (std::uint32_t x = 0; x < std::min(w, k_ghost_reach + 1); ++x) count += marks[x];
            for (std::uint32_t x = 0; x < w; ++x) {
                // The count covers x - 3 to x + 3. After writing, it moves on for the next x:
                // position x + 4 enters and x - 3 leaves. A lone mark at 5 in a row of 10
                // therefore sets 2 to 8.
                spread[x] = count > 0;
                if (x + k_ghost_reach + 1 < w) count += marks[x + k_ghost_reach + 1];
                if (x >= k_ghost_reach) count -= marks[x - k_ghost_reach];
            }
        }
    });
    run_bands(bands.size(), [&](std::size_t band) {
        const auto [first, last] = bands[band];
        std::vector<std::uint32_t> counts(w, 0);
        // Preloads the window of the band's first row, including rows of the band above: a band
        // starting at row 10 sums rows 7 to 13. The test avoids unsigned wrap near the top edge.
        const std::uint32_t from = first >= k_ghost_reach ? first - k_ghost_reach : 0;
        for (std::uint32_t y = from; y < std::min(h, first + k_ghost_reach + 1); ++y)
            for (std::uint32_t x = 0; x < w; ++x) counts[x] += rows[std::size_t(y) * w + x];
        for (std::uint32_t y = first; y < last; ++y) {
            // Only rows of this band are painted, although the counts draw on neighbouring ones,
            // so no pixel is written by two bands.
            for (std::uint32_t x = 0; x < w; ++x)
                if (counts[x] > 0) paint(out, std::size_t(y) * w + x, k_ghost_colour);
            // Shifts the window down for the next row. Entering and leaving rows must mirror the
            // preloading exactly, or the unsigned counts would drift or wrap.
            if (y + k_ghost_reach + 1 < h) {
                const std::uint8_t* enter = rows.data() + std::size_t(y + k_ghost_reach + 1) * w;
                for (std::uint32_t x = 0; x < w; ++x) counts[x] += enter[x];
            }
            if (y >= k_ghost_reach) {
                const std::uint8_t* leave = rows.data() + std::size_t(y - k_ghost_reach) * w;
                for (std::uint32_t x = 0; x < w; ++x) counts[x] -= leave[x];
            }
        }
    });
}

// The frame lies inside the bounds; its far edges are measured from the
// unclipped ends, so a frame clipped by the image edge loses that side.
void draw_bounds(std::vector<std::uint8_t>& out, std::uint32_t w, std::uint32_t h, const PixelBox& box) {
    const std::uint32_t y_end = std::min(h, box.max_y), x_end = std::min(w, box.max_x);
    for (std::uint32_t y = box.min_y; y < y_end; ++y) {
        // The box maxima are exclusive. With rows 10 to 20, rows 10 to 12 and 17 to 19 are drawn
        // in full; a box at most 6 rows high is filled completely.
        const bool full_row = y < box.min_y + k_frame_width || y + k_frame_width >= box.max_y;
        for (std::uint32_t x = box.min_x; x < x_end; ++x)
            if (full_row || x < box.min_x + k_frame_width || x + k_frame_width >= box.max_x)
                paint(out, std::size_t(y) * w + x, k_bounds_colour);
    }
}

}  // namespace

auto render_overlay(const PrintProfile& profile, const AnalyzedImage& image, OverlayKind kind)
    -> std::expected<DecodedImage, PrintError> {
    // Must come before the dereference below, as an image may carry no pixels.
    if (!image.pixels || image.meta.channels == ChannelLayout::Cmyk) return std::unexpected(PrintError(PrintError::Decode{"Für dieses Bild ist keine Überlagerung möglich"}));
    const DecodedImage& src = *image.pixels;
    const std::uint32_t w = src.width, h = src.height;
    // Checked before the multiplication by 4 that sizes the buffer, which could otherwise wrap to
    // a small allocation.
    if (std::uint64_t(w) * h > k_max_overlay_pixels) return std::unexpected(too_large());
    const PixelStats stats = scan_pixels(src, profile.alpha, nullptr);
    DecodedImage overlay{w, h, {}};
    // Running out of memory for the overlay or the mask becomes the same error as an oversized
    // image instead of an exception.
    try {
        overlay.pixels.assign(std::size_t(w) * h * 4, 0);
        switch (kind) {
            case OverlayKind::SemiTransparent: {
                const auto mask = semi_transparency_mask(src.pixels, w, h, profile.alpha.edge_radius_px,
                                                         profile.alpha.semi_min, profile.alpha.semi_max);
                for (std::size_t i = 0; i < mask.size(); ++i)
                    if (mask[i]) paint(overlay.pixels, i, k_semi_colour);
                break;
            }
            case OverlayKind::GhostPixels: draw_ghosts(overlay.pixels, src, profile.alpha, stats.visible_box); break;
            case OverlayKind::Bounds:
                // With no visible pixel there is no box, and the overlay stays transparent.
                if (stats.visible_box) draw_bounds(overlay.pixels, w, h, *stats.visible_box);
                break;
            case OverlayKind::ThinLines: break;
            case OverlayKind::AlphaOnly:
                // Shows alpha as opaque grey, so clear pixels appear black and solid ones white.
                // Unlike the other kinds it covers the whole source.
                for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
                    const std::uint8_t a = src.pixels[i * 4 + 3];
                    paint(overlay.pixels, i, Rgba{a, a, a, 255});
                }
                break;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(too_large());
    }
    return overlay;
}

// Rendering and encoding finish in memory before the path is touched, so a failure in either
// writes nothing. A write error is wrapped into PrintError.
auto render_overlay_task(const PrintProfile& profile, const std::filesystem::path& path, const AnalyzedImage& image,
                         OverlayKind kind) -> std::expected<void, PrintError> {
    auto overlay = PV_TRY(render_overlay(profile, image, kind));
    auto bytes = PV_TRY(encode_png(overlay, k_overlay_png));
    auto written = write_atomic(path, bytes);
    if (!written) return std::unexpected(PrintError(std::move(written).error()));
    return {};
}

}  // namespace pv
