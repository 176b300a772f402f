#pragma once
// The pixel scan: counts, boxes and shares of a decoded motif that the print
// evaluation judges, and the mask of semi-transparent area pixels that the
// export's transparency fixes work on. Pure computation; bands of rows run on
// scoped threads of their own and are merged in band order, so every result is
// the same for any number of bands.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/brand/brand.h"
#include "core/catalog/print_profile.h"
#include "core/image/image.h"

namespace pv {

// Whole pixels; the maxima are exclusive and a box holds at least one pixel.
struct PixelBox {
    std::uint32_t min_x = 0;
    std::uint32_t min_y = 0;
    std::uint32_t max_x = 0;
    std::uint32_t max_y = 0;
    friend auto operator==(const PixelBox&, const PixelBox&) -> bool = default;
};

struct PixelStats {
    std::uint64_t non_transparent_count = 0;
    std::uint64_t transparent_count = 0;
    std::uint64_t opaque_count = 0;
    std::uint64_t semi_count = 0;
    std::uint64_t semi_area_count = 0;
    std::uint64_t ghost_count = 0;
    std::uint64_t near_black_count = 0;
    std::uint64_t visible_count = 0;
    std::uint64_t low_contrast_count = 0;
    double border_opaque_share = 0;
    std::optional<PixelBox> visible_box;
    std::optional<PixelBox> ghost_box;
    std::optional<PixelBox> semi_area_box;
    friend auto operator==(const PixelStats&, const PixelStats&) -> bool = default;
};

// Rows [start, end) of one image.
struct Band {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend auto operator==(const Band&, const Band&) -> bool = default;
};

// Linear light per byte value and the open interval of luminances too close to
// the garment's; all in 32-bit floating point, as the report's figures expect.
struct GarmentLuminance {
    std::array<float, 256> linear{};
    float low = 0;
    float high = 0;
};

// None when the colour's `textileHex` cannot be read.
auto garment_luminance(const GarmentColor& garment) -> std::optional<GarmentLuminance>;

// The band rule for `rows` on this machine; `hardware_threads` 0 counts as 1.
auto split_rows_into_bands(std::uint32_t rows) -> std::vector<Band>;
auto split_rows_into_bands(std::uint32_t rows, unsigned hardware_threads) -> std::vector<Band>;

// Expects pixels.size() == 4 * width * height.
auto scan_pixels(const DecodedImage& image, const AlphaRules& rules, const GarmentColor* garment) -> PixelStats;

// One byte per pixel, 1 for a semi-transparent area pixel (alpha 0 included when
// `semi_min` is 0), else 0.
auto semi_transparency_mask(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            std::uint32_t edge_radius_px, std::uint8_t semi_min, std::uint8_t semi_max)
    -> std::vector<std::uint8_t>;

// The same two with a band split of the caller's choosing (tests, benchmarks);
// the bands must cover the rows in order without gaps.
auto scan_pixels_in_bands(const DecodedImage& image, const AlphaRules& rules, const GarmentColor* garment,
                          std::span<const Band> bands) -> PixelStats;
auto semi_transparency_mask_in_bands(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t edge_radius_px, std::uint8_t semi_min, std::uint8_t semi_max,
                                     std::span<const Band> bands) -> std::vector<std::uint8_t>;

}  // namespace pv
