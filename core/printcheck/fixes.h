#pragma once
// The pixel fixes of a print export, in place on the resampled 8-bit RGBA
// motif (not premultiplied) before its colour conversion.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "core/brand/brand.h"
#include "core/catalog/print_profile.h"
#include "core/error/core_error.h"
#include "core/printcheck/export_req.h"

namespace pv {

// The standard 8 x 8 ordered-dither matrix, by row (y mod 8) and column (x mod 8).
inline constexpr std::array<std::array<std::uint8_t, 8>, 8> BAYER_8{{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// Luma with the weights 0.2126, 0.7152, 0.0722 below 12.75 of 255.
inline constexpr std::uint32_t k_near_black_limit = 127'499;

// After a resample only: alpha below `semi_min` clears the pixel, alpha from
// 240 becomes 255.
void clean_resampled_alpha(std::span<std::uint8_t> rgba, std::uint8_t semi_min);

// The semi-transparency fix on the mask of the unchanged buffer, then
// near-black to black. Fails, leaving the buffer as it was, only when the
// blend has no usable garment colour.
auto apply_export_fixes(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        bool near_black_to_pure_black, SemiTransparencyFix fix,
                        const std::optional<GarmentColor>& garment, const AlphaRules& rules)
    -> std::expected<void, PrintError>;

// Clears every pixel of alpha 1 to `ghost_max` that lies outside the box of
// the pixels from `semi_min` on, the ghosts the pixel scan counts. Judged on
// the buffer as it stands, so that it runs after the fixes that change alpha.
void clean_ghost_pixels(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        const AlphaRules& rules);

}  // namespace pv
