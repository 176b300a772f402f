#pragma once
// Recognises a file's type from the signature in its first bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace pv {

// At most this many leading bytes are looked at; no signature needs more.
inline constexpr std::size_t k_sniff_bytes = 8192;

// The MIME type of the first signature, in a fixed order, that matches the
// bytes; none when no signature matches. The order decides between signatures
// that overlap (a raw camera TIFF before plain TIFF, zip-based documents
// before plain zip).
auto sniff_mime(std::span<const std::uint8_t> head) -> std::optional<std::string_view>;

}  // namespace pv
