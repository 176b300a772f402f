/*
 * Pulls the embedded preview out of a scene file's bytes, as four bytes a pixel with the top row
 * first. Input that starts with the gzip mark is unpacked into memory first, up to a fixed limit;
 * other input is used as it is. Both ways end in the same walk over the file's blocks, which steps
 * from header to header until it meets the preview block. Input that doesn't fit ends in an empty
 * result, so callers need no error handling.
 */
#include "core/library/blend_thumb.h"

#include <cstring>
#include <vector>

#include <zlib.h>

namespace pv {

namespace {

constexpr int k_max_block_headers = 4000;
constexpr std::uint32_t k_max_side = 4096;

// Builds the number byte by byte, so p needs no alignment and the host's byte order doesn't
// matter. Bytes 01 00 00 00 give 1 when little is set and 16777216 when not.
auto read_u32(const std::uint8_t* p, bool little) -> std::uint32_t {
    if (little) return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}

auto read_i64_le(const std::uint8_t* p) -> std::int64_t {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return static_cast<std::int64_t>(v);
}

// A damaged stream gives nothing; data beyond the limit is not seen.
auto gunzip(std::span<const std::uint8_t> bytes) -> std::optional<std::vector<std::uint8_t>> {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // wrapper.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> chunk(32 * 1024);
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 0xFFFFFFFFu));
    int rc = Z_OK;
    while (out.size() < k_blend_unpacked_bytes) {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const std::size_t made = chunk.size() - z.avail_out;
        // The last chunk is cut so that out never grows past the limit.
        const std::size_t keep = std::min<std::size_t>(made, k_blend_unpacked_bytes - out.size());
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(keep));
        if (rc == Z_STREAM_END || made == 0) break;
    }
    inflateEnd(&z);
    // Stopping at the limit leaves rc at Z_OK, so a long stream still yields its leading bytes.
    if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;
    return out;
}

auto thumbnail_from_blocks(std::span<const std::uint8_t> b) -> std::optional<DecodedImage> {
    // 17 bytes cover each fixed index read below, up to b[12].
    if (b.size() < 17 || std::memcmp(b.data(), "BLENDER", 7) != 0) return std::nullopt;
    const bool newer = b[7] >= '0' && b[7] <= '9' && b[8] >= '0' && b[8] <= '9';
    bool little = false;
    std::uint64_t offset = 0;
    std::uint64_t header_size = 0;
    if (newer) {
        // Two digits after the magic give the size of the file header, where the first block
        // begins: '1' and '7' give 17.
        offset = std::uint64_t(b[7] - '0') * 10 + (b[8] - '0');
        little = b[12] == 'v';
        header_size = 32;
    } else {
        little = b[8] == 'v';
        offset = 12;
        header_size = b[7] == '-' ? 24 : 20;
    }
    for (int n = 0; n < k_max_block_headers; ++n) {
        // Comparing by subtraction, after offset is known to be inside the buffer, can't wrap
        // around.
        if (offset > b.size() || b.size() - offset < header_size) return std::nullopt;
        const std::uint8_t* h = b.data() + offset;
        std::uint64_t length = 0;
        if (newer) {
            const std::int64_t signed_length = read_i64_le(h + 16);
            if (signed_length < 0) return std::nullopt;
            length = static_cast<std::uint64_t>(signed_length);
        } else {
            length = read_u32(h + 4, little);
        }
        const std::uint64_t data = offset + header_size;
        if (std::memcmp(h, "DNA1", 4) == 0 || std::memcmp(h, "ENDB", 4) == 0) return std::nullopt;
        if (std::memcmp(h, "TEST", 4) != 0) {
            // Keeps data + length from wrapping to an earlier offset.
            if (length > UINT64_MAX - data) return std::nullopt;
            offset = data + length;
            continue;
        }
        if (data > b.size() || length > b.size() - data || length < 8) return std::nullopt;
        const std::uint32_t width = read_u32(b.data() + data, little);
        const std::uint32_t height = read_u32(b.data() + data + 4, little);
        if (width < 1 || width > k_max_side || height < 1 || height > k_max_side) return std::nullopt;
        const std::uint64_t row_bytes = std::uint64_t(width) * 4;
        // A 128 by 128 image needs 8 + 512 * 128 = 65544 bytes.
        if (length < 8 + row_bytes * height) return std::nullopt;
        DecodedImage image{width, height, std::vector<std::uint8_t>(row_bytes * height)};
        // Rows are stored bottom-up.
        const std::uint8_t* pixels = b.data() + data + 8;
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(image.pixels.data() + y * row_bytes, pixels + (height - 1 - y) * row_bytes, row_bytes);
        return image;
    }
    return std::nullopt;
}

}  // namespace

auto read_blend_thumbnail(std::span<const std::uint8_t> bytes) -> std::optional<DecodedImage> {
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        auto unpacked = gunzip(bytes);
        if (!unpacked) return std::nullopt;
        return thumbnail_from_blocks(*unpacked);
    }
    return thumbnail_from_blocks(bytes);
}

}  // namespace pv
