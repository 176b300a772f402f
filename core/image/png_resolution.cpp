/*
 * Rewrites the resolution of a PNG at chunk level, with the pixel data left compressed. A pHYs
 * chunk is built first; the input is then walked chunk by chunk into a new buffer, where old pHYs
 * chunks are left out and the new one follows IHDR. Input whose signature or chunk lengths do not
 * fit gives no result.
 */
#include "core/image/png_resolution.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

namespace pv {
namespace {

constexpr std::uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

auto be32(const std::uint8_t* p) -> std::uint32_t {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

auto pixels_per_metre(std::uint32_t dpi) -> std::uint32_t {
    // An inch is 0.0254 m, so 300 dpi gives 11811.02 and is stored as 11811.
    const double ppm = std::round(double(dpi) / 0.0254);
    if (ppm <= 0) return 0;
    if (ppm >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(ppm);
}

}  // namespace

auto png_with_dpi(std::span<const std::uint8_t> png, std::uint32_t dpi) -> std::optional<std::vector<std::uint8_t>> {
    // 33 bytes are the signature (8) plus a whole IHDR chunk (4 + 4 + 13 + 4).
    if (png.size() < 33 || std::memcmp(png.data(), k_png_signature, 8) != 0) return std::nullopt;
    const std::uint32_t ppm = pixels_per_metre(dpi);
    std::vector<std::uint8_t> chunk;
    put_be32(chunk, 9);
    const std::size_t type_at = chunk.size();
    chunk.insert(chunk.end(), {'p', 'H', 'Y', 's'});
    put_be32(chunk, ppm);
    put_be32(chunk, ppm);
    chunk.push_back(1);
    // The checksum covers type and data, 4 + 9 = 13 bytes, but not the length field.
    put_be32(chunk, static_cast<std::uint32_t>(::crc32(::crc32(0, nullptr, 0), chunk.data() + type_at, 13)));

    std::vector<std::uint8_t> out;
    out.reserve(png.size() + chunk.size());
    out.insert(out.end(), png.begin(), png.begin() + 8);
    bool ihdr_seen = false;
    std::size_t pos = 8;
    // total never exceeds what is left, so pos stays within png.size() and this subtraction cannot
    // wrap.
    while (png.size() - pos >= 8) {
        // In 64 bits: a length near 2^32 must not wrap around the bounds check.
        const std::uint64_t total = std::uint64_t(be32(&png[pos])) + 12;
        if (total > png.size() - pos) return std::nullopt;
        const std::uint8_t* type = &png[pos + 4];
        if (std::memcmp(type, "pHYs", 4) != 0)
            out.insert(out.end(), png.begin() + pos, png.begin() + pos + static_cast<std::size_t>(total));
        if (!ihdr_seen && std::memcmp(type, "IHDR", 4) == 0) {
            ihdr_seen = true;
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        pos += static_cast<std::size_t>(total);
    }
    if (!ihdr_seen) return std::nullopt;
    return out;
}

}  // namespace pv
