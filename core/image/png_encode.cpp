#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/image/bands.h"
#include "core/image/image.h"
#include "core/util/try.h"

// The PNG writer. Filtering and deflate dominate every export, so the rows are
// cut into bands that are filtered and deflated on threads of their own and
// joined into one zlib stream. Each band deflates its rows in pieces of a few
// MiB with a whole-buffer compressor (much faster than zlib at the same
// level); every piece but the stream's last is reopened at its end and closed
// on a byte boundary, as a sync flush would, and the checksums of the bands are
// combined. The result is an ordinary PNG.

namespace pv {

namespace {

constexpr std::size_t k_bytes_per_pixel = 4;
constexpr std::size_t k_idat_bytes = 1 << 20;
// Filtered bytes deflated in one call: the memory a band holds besides its
// output, and the stretch over which a new piece's empty window costs little.
constexpr std::size_t k_piece_bytes = 1 << 20;
// Above the fastest level deflate is most of an export's time, and the bands
// take up to every core of a large machine; at the fastest level eight bands
// keep up, and each further band would hold its buffers for little gain.
constexpr unsigned k_max_encode_bands = 16;
// Below this much filtered data a band is not worth a thread.
constexpr std::size_t k_min_band_bytes = 1 << 20;

auto encode_error(std::string text) -> PrintError { return PrintError(PrintError::Encode{"PNG: " + std::move(text)}); }

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
    put32(out, static_cast<std::uint32_t>(size));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    auto crc = crc32_z(0, out.data() + type_at, 4 + size);
    put32(out, static_cast<std::uint32_t>(crc));
}

auto paeth(int a, int b, int c) -> int {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A filtered byte's distance from zero, taken as signed: the usual heuristic
// for choosing a row's filter sums it over the row.
auto byte_cost(std::uint8_t v) -> std::uint32_t { return v < 128 ? v : 256u - v; }

// One filtered row (its filter byte first) into `out`; `prev` is null for the
// first row. The adaptive choice sums every filter's cost in one pass and
// filters the row once more by the cheapest (the lowest type on a tie).
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, PngFilters filters,
                std::uint8_t* out) {
    const std::size_t bpp = k_bytes_per_pixel;
    auto left = [&](std::size_t i) -> int { return i >= bpp ? row[i - bpp] : 0; };
    auto up = [&](std::size_t i) -> int { return prev ? prev[i] : 0; };
    auto up_left = [&](std::size_t i) -> int { return prev && i >= bpp ? prev[i - bpp] : 0; };
    std::size_t best = 1;
    if (filters == PngFilters::Adaptive) {
        std::uint64_t cost[5] = {0, 0, 0, 0, 0};
        for (std::size_t i = 0; i < n; ++i) {
            const int x = row[i], a = left(i), b = up(i), c = up_left(i);
            cost[0] += byte_cost(std::uint8_t(x));
            cost[1] += byte_cost(std::uint8_t(x - a));
            cost[2] += byte_cost(std::uint8_t(x - b));
            cost[3] += byte_cost(std::uint8_t(x - ((a + b) >> 1)));
            cost[4] += byte_cost(std::uint8_t(x - paeth(a, b, c)));
        }
        best = 0;
        for (std::size_t f = 1; f < 5; ++f)
            if (cost[f] < cost[best]) best = f;
    }
    out[0] = std::uint8_t(best);
    std::uint8_t* d = out + 1;
    switch (best) {
        case 0: std::memcpy(d, row, n); break;
        case 1: for (std::size_t i = 0; i < n; ++i) d[i] = std::uint8_t(row[i] - left(i)); break;
        case 2: for (std::size_t i = 0; i < n; ++i) d[i] = std::uint8_t(row[i] - up(i)); break;
        case 3: for (std::size_t i = 0; i < n; ++i) d[i] = std::uint8_t(row[i] - ((left(i) + up(i)) >> 1)); break;
        default:
            for (std::size_t i = 0; i < n; ++i) d[i] = std::uint8_t(row[i] - paeth(left(i), up(i), up_left(i)));
    }
}

// A piece deflated on its own ends in a block marked final. Before another
// piece may follow, that mark is cleared and an empty stored block brings the
// stream to a byte boundary (what a sync flush writes). Blocks carry no
// lengths, so the final block is found by walking the piece with inflate,
// which stops at each block boundary and tells where it stands to the bit.
auto open_final_block(std::uint8_t* piece, std::size_t size, std::vector<std::uint8_t>& out) -> bool {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::array<std::uint8_t, 1 << 16> sink;
    z.next_in = piece;
    z.avail_in = static_cast<uInt>(size);
    std::uint64_t final_header = 0, end = 0;
    bool ended = false;
    while (!ended) {
        z.next_out = sink.data();
        z.avail_out = static_cast<uInt>(sink.size());
        const int status = inflate(&z, Z_BLOCK);
        if (status != Z_OK && status != Z_BUF_ERROR) break;
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;
        if (z.data_type & 128) {
            const std::uint64_t at = std::uint64_t(size - z.avail_in) * 8 - std::uint64_t(z.data_type & 7);
            if (z.data_type & 64) end = at, ended = true;
            else final_header = at;
        }
    }
    inflateEnd(&z);
    if (!ended || z.avail_in != 0 || ((piece[final_header / 8] >> (final_header % 8)) & 1) == 0) return false;
    piece[final_header / 8] &= std::uint8_t(~(1u << (final_header % 8)));
    // The stored block's three header bits (all zero) follow the last code,
    // then the padding to the byte, then LEN 0 and its complement.
    const unsigned used = unsigned(end % 8);
    if (used) piece[size - 1] &= std::uint8_t((1u << used) - 1);
    if (used == 0 || used > 5) out.push_back(0);
    out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
    return true;
}

struct Band {
    std::uint32_t first = 0, last = 0;
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    std::size_t filtered_bytes = 0;
    std::optional<std::string> error;
};

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Filters rows [first, last) and deflates them as pieces of the one stream,
// each piece of about k_piece_bytes on its own.
void encode_band(const DecodedImage& image, const PngOptions& options, Band& band, bool final_band) {
    const std::size_t n = std::size_t(image.width) * k_bytes_per_pixel;
    const std::size_t stride = n + 1;
    auto row_at = [&](std::uint32_t y) { return image.pixels.data() + std::size_t(y) * n; };
    const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        // zlib's -1, its default, is level 6 there too.
        libdeflate_alloc_compressor(options.deflate_level < 0 ? 6 : std::min(options.deflate_level, 12)));
    if (!compressor) {
        band.error = "deflate nicht bereit";
        return;
    }
    const std::uint32_t rows_per_piece = std::max<std::uint32_t>(1, std::uint32_t(k_piece_bytes / stride));
    std::vector<std::uint8_t> piece, packed;
    band.deflated.reserve(std::size_t(band.last - band.first) * stride / 3 + 1024);
    for (std::uint32_t y = band.first; y < band.last;) {
        const std::uint32_t end = std::min(band.last, y + rows_per_piece);
        piece.resize(std::size_t(end - y) * stride);
        for (std::uint32_t r = y; r < end; ++r)
            filter_row(row_at(r), r ? row_at(r - 1) : nullptr, n, options.filters, piece.data() + (r - y) * stride);
        band.adler = adler32_z(band.adler, piece.data(), piece.size());
        band.filtered_bytes += piece.size();
        // Through a buffer of the piece's worst case, so that the band's
        // output grows by what the piece packs to only.
        packed.resize(libdeflate_deflate_compress_bound(compressor.get(), piece.size()) + 8);
        const std::size_t size =
            libdeflate_deflate_compress(compressor.get(), piece.data(), piece.size(), packed.data(), packed.size());
        if (size == 0) {
            band.error = "deflate fehlgeschlagen";
            return;
        }
        const std::size_t at = band.deflated.size();
        band.deflated.insert(band.deflated.end(), packed.begin(), packed.begin() + std::ptrdiff_t(size));
        const bool stream_end = final_band && end == band.last;
        if (!stream_end && !open_final_block(band.deflated.data() + at, size, band.deflated)) {
            band.error = "deflate-Blöcke nicht verknüpfbar";
            return;
        }
        y = end;
    }
}

// The zlib header for a 32 KiB window at `level`, with its check bits.
auto zlib_header(int level) -> std::array<std::uint8_t, 2> {
    const std::uint8_t cmf = 0x78;
    const int flevel = level < 0 ? 2 : level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    std::uint8_t flg = std::uint8_t(flevel << 6);
    flg = std::uint8_t(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    return {cmf, flg};
}

auto compressed_profile(std::span<const std::uint8_t> bytes) -> std::expected<std::vector<std::uint8_t>, PrintError> {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK)
        return std::unexpected(encode_error("Farbprofil nicht komprimierbar"));
    out.resize(size);
    return out;
}

}  // namespace

auto encode_png(const DecodedImage& image, const PngOptions& options)
    -> std::expected<std::vector<std::uint8_t>, PrintError> {
    if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu ||
        image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return std::unexpected(encode_error("Bildgröße passt nicht zum Puffer"));
    if (options.icc_profile && (options.icc_profile->first.empty() || options.icc_profile->first.size() > 79))
        return std::unexpected(encode_error("ungültiger Name des Farbprofils"));

    const std::size_t filtered = std::size_t(image.height) * (std::size_t(image.width) * k_bytes_per_pixel + 1);
    const unsigned max_bands = options.deflate_level > 1 ? k_max_encode_bands : k_max_bands;
    const auto rows = split_rows(image.height, band_count(filtered, k_min_band_bytes, max_bands));
    std::vector<Band> bands(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) bands[i].first = rows[i].first, bands[i].last = rows[i].last;
    run_bands(bands.size(), [&](std::size_t i) { encode_band(image, options, bands[i], i + 1 == bands.size()); });
    for (const auto& b : bands)
        if (b.error) return std::unexpected(encode_error(*b.error));

    std::size_t deflated = 0;
    for (const auto& b : bands) deflated += b.deflated.size();
    std::vector<std::uint8_t> stream;
    stream.reserve(deflated + 6);
    const auto header = zlib_header(options.deflate_level);
    stream.insert(stream.end(), header.begin(), header.end());
    uLong adler = 1;
    for (auto& b : bands) {
        stream.insert(stream.end(), b.deflated.begin(), b.deflated.end());
        adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.filtered_bytes));
        std::vector<std::uint8_t>().swap(b.deflated);
    }
    put32(stream, static_cast<std::uint32_t>(adler));

    std::vector<std::uint8_t> out;
    out.reserve(std::max(options.reserve_bytes, stream.size() + stream.size() / k_idat_bytes * 12 + 4096));
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.insert(out.end(), std::begin(signature), std::end(signature));
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, image.width);
    put32(ihdr, image.height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filtering, not interlaced
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    if (options.icc_profile) {
        const auto& [name, bytes] = *options.icc_profile;
        auto packed = PV_TRY(compressed_profile(bytes));
        std::vector<std::uint8_t> iccp(name.begin(), name.end());
        iccp.push_back(0);
        iccp.push_back(0);  // compression method: deflate
        iccp.insert(iccp.end(), packed.begin(), packed.end());
        put_chunk(out, "iCCP", iccp.data(), iccp.size());
    }
    if (options.pixels_per_metre) {
        std::vector<std::uint8_t> phys;
        put32(phys, *options.pixels_per_metre);
        put32(phys, *options.pixels_per_metre);
        phys.push_back(1);  // the unit is the metre
        put_chunk(out, "pHYs", phys.data(), phys.size());
    }
    for (std::size_t at = 0; at < stream.size(); at += k_idat_bytes)
        put_chunk(out, "IDAT", stream.data() + at, std::min(k_idat_bytes, stream.size() - at));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

// Previews favour speed: a light deflate level with the SUB filter packs
// photographs nearly as well as the adaptive default at a fraction of the time.
auto encode_png(const DecodedImage& image) -> std::expected<std::vector<std::uint8_t>, PrintError> {
    return encode_png(image, k_preview_png);
}

}  // namespace pv
