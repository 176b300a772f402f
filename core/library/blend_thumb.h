#pragma once
// The thumbnail block that the 3D program writes into its scene files.

#include <cstdint>
#include <optional>
#include <span>

#include "core/image/image.h"

namespace pv {

inline constexpr std::uint64_t k_blend_prefix_bytes = 25'165'824;
inline constexpr std::uint64_t k_blend_unpacked_bytes = 268'435'456;

// The leading bytes of a scene file, or the whole file when gzip-compressed.
// Nothing when the bytes hold no usable thumbnail; it has no other outcome.
auto read_blend_thumbnail(std::span<const std::uint8_t> bytes) -> std::optional<DecodedImage>;

}  // namespace pv
