#pragma once
// The resolution a PNG announces, set on its bytes without decoding the image.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pv {

// The PNG with every pHYs chunk dropped and one for `dpi` put right after the
// first IHDR; none when the chunk structure does not hold.
auto png_with_dpi(std::span<const std::uint8_t> png, std::uint32_t dpi) -> std::optional<std::vector<std::uint8_t>>;

}  // namespace pv
