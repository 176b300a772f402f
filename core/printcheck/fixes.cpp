/*
 * Rewrites the bytes of an RGBA buffer in place so that soft, stray or almost black pixels suit
 * printing. The three public functions share no state and hand results on through the buffer
 * alone, so their order matters: alpha is tidied after resampling, then the chosen fix changes
 * semi-transparent pixels, and ghosts are judged last on the alpha that is left. Thresholds come
 * from the caller's rules, apart from a few fixed ones such as 240, 128 and the near-black limit.
 */
#include "core/printcheck/fixes.h"

#include <algorithm>
#include <string>

#include "core/image/image.h"
#include "core/printcheck/scan.h"

namespace pv {
namespace {

// Ties both blend refusals to the same input field, garmentColorId, so that they differ just in
// the reason.
auto blend_refusal(std::string reason) -> PrintError {
    return PrintError(PrintError::InvalidInput{"garmentColorId", std::move(reason)});
}

// The weights are scaled by 10000 to stay in integers. Grey 12 gives 120000 and counts as near
// black, grey 13 gives 130000 and does not.
auto near_black(const std::uint8_t* p) -> bool {
    return 2126u * p[0] + 7152u * p[1] + 722u * p[2] <= k_near_black_limit;
}

}  // namespace

void clean_resampled_alpha(std::span<std::uint8_t> rgba, std::uint8_t semi_min) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        std::uint8_t* p = rgba.data() + i;
        // The colour is zeroed along with alpha, so no hidden colour stays behind in a cleared
        // pixel.
        if (p[3] < semi_min) p[0] = p[1] = p[2] = p[3] = 0;
        else if (p[3] >= 240) p[3] = 255;
    }
}

auto apply_export_fixes(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        bool near_black_to_pure_black, SemiTransparencyFix fix,
                        const std::optional<GarmentColor>& garment, const AlphaRules& rules)
    -> std::expected<void, PrintError> {
    std::optional<std::array<std::uint8_t, 3>> textile;
    if (garment) textile = parse_hex_color(garment->textile_hex);
    // Both refusals return before the first write, which is what leaves the buffer unchanged on
    // failure. An invalid hex value matters to the blend alone; the other fixes ignore the
    // garment.
    if (fix == SemiTransparencyFix::BlendWithGarment) {
        if (!garment) return std::unexpected(blend_refusal("Für „mit Textilfarbe verrechnen“ wird eine Textilfarbe benötigt"));
        if (!textile) return std::unexpected(blend_refusal("Textilfarbe ist kein gültiger Hex-Wert"));
    }
    if (fix != SemiTransparencyFix::Keep) {
        // From the buffer as it stands: the fix must not feed on its own changes.
        const auto mask = semi_transparency_mask(rgba, width, height, rules.edge_radius_px, rules.semi_min, rules.semi_max);
        for (std::size_t i = 0; i < mask.size(); ++i) {
            if (!mask[i]) continue;
            std::uint8_t* p = rgba.data() + i * 4;
            switch (fix) {
                case SemiTransparencyFix::Keep: break;
                case SemiTransparencyFix::Threshold: p[3] = p[3] >= 128 ? 255 : 0; break;
                case SemiTransparencyFix::BlendWithGarment: {
                    const std::uint32_t a = p[3];
                    // Adding 127 rounds to the nearest value. Colour 200 at alpha 128 over textile
                    // 0 gives (25600 + 127) / 255 = 100.
                    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + (255 - a) * (*textile)[c] + 127) / 255);
                    p[3] = 255;
                    break;
                }
                case SemiTransparencyFix::Halftone: {
                    const std::size_t x = i % width, y = i / width;
                    // Thresholds run from 2 to 254, so alpha 255 stays opaque in every cell. Alpha
                    // 128 passes for matrix values 0 to 31, which makes 32 of 64 cells opaque.
                    p[3] = p[3] > 4u * BAYER_8[y % 8][x % 8] + 2 ? 255 : 0;
                    break;
                }
            }
        }
    }
    if (near_black_to_pure_black) {
        for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
            std::uint8_t* p = rgba.data() + i;
            if (p[3] < rules.semi_min || (p[0] == 0 && p[1] == 0 && p[2] == 0)) continue;
            if (near_black(p)) p[0] = p[1] = p[2] = 0;
        }
    }
    return {};
}

void clean_ghost_pixels(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        const AlphaRules& rules) {
    // An inverted box stands for "nothing visible": no x satisfies both bounds, so faint pixels
    // are then cleared everywhere. The maxima are exclusive, and the box must be complete before
    // the second pass clears anything.
    std::uint32_t min_x = width, min_y = height, max_x = 0, max_y = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rgba.data() + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (row[x * 4 + 3] < rules.semi_min) continue;
            min_x = std::min(min_x, x), max_x = std::max(max_x, x + 1);
            min_y = std::min(min_y, y), max_y = std::max(max_y, y + 1);
        }
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = rgba.data() + std::size_t(y) * width * 4;
        const bool row_inside = y >= min_y && y < max_y;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = row + std::size_t(x) * 4;
            if (p[3] == 0 || p[3] > rules.ghost_max || (row_inside && x >= min_x && x < max_x)) continue;
            p[0] = p[1] = p[2] = p[3] = 0;
        }
    }
}

}  // namespace pv
