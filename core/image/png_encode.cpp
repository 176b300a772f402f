#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/image/bands.h"
#include "core/image/image.h"

// The PNG writer. Filtering and deflate dominate every export, so the rows are
// cut into bands that are filtered and deflated on threads of their own and
// joined into one zlib stream: each band but the last ends on a byte boundary
// (a sync flush), each band after the first is primed with the 32 KiB of
// filtered bytes before it (so it packs nearly as one stream would), and the
// checksums of the bands are combined. The result is an ordinary PNG.

namespace pv {

namespace {

constexpr std::size_t k_bytes_per_pixel = 4;
constexpr std::size_t k_window = 32768;
constexpr std::size_t k_idat_bytes = 1 << 20;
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

auto paeth(int a, int b, int c) -> std::uint8_t {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return std::uint8_t(a);
    if (pb <= pc) return std::uint8_t(b);
    return std::uint8_t(c);
}

// How far a filtered row is from all zeros, bytes taken as signed: the usual
// heuristic for choosing a row's filter.
auto row_cost(const std::uint8_t* row, std::size_t n) -> std::uint64_t {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += row[i] < 128 ? row[i] : 256 - row[i];
    return sum;
}

// One filtered row (its filter byte first) into `out`; `prev` is null for the first row.
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, PngFilters filters,
                std::array<std::vector<std::uint8_t>, 5>& scratch, std::uint8_t* out) {
    const std::size_t bpp = k_bytes_per_pixel;
    auto up_of = [&](std::size_t i) -> int { return prev ? prev[i] : 0; };
    auto sub = [&](std::uint8_t* d) {
        for (std::size_t i = 0; i < n; ++i) d[i] = std::uint8_t(row[i] - (i >= bpp ? row[i - bpp] : 0));
    };
    if (filters == PngFilters::Sub) {
        out[0] = 1;
        sub(out + 1);
        return;
    }
    for (auto& s : scratch) s.resize(n);
    std::memcpy(scratch[0].data(), row, n);
    sub(scratch[1].data());
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = up_of(i);
        const int c = i >= bpp ? up_of(i - bpp) : 0;
        scratch[2][i] = std::uint8_t(row[i] - b);
        scratch[3][i] = std::uint8_t(row[i] - ((a + b) >> 1));
        scratch[4][i] = std::uint8_t(row[i] - paeth(a, b, c));
    }
    std::size_t best = 0;
    std::uint64_t best_cost = row_cost(scratch[0].data(), n);
    for (std::size_t f = 1; f < 5; ++f) {
        const auto cost = row_cost(scratch[f].data(), n);
        if (cost < best_cost) best = f, best_cost = cost;
    }
    out[0] = std::uint8_t(best);
    std::memcpy(out + 1, scratch[best].data(), n);
}

struct Band {
    std::uint32_t first = 0, last = 0;
    std::vector<std::uint8_t> deflated;
    uLong adler = 1;
    std::size_t filtered_bytes = 0;
    std::optional<std::string> error;
};

// Filters rows [first, last) and deflates them as one piece of the stream.
void encode_band(const DecodedImage& image, const PngOptions& options, Band& band, bool final_band) {
    const std::size_t n = std::size_t(image.width) * k_bytes_per_pixel;
    const std::size_t stride = n + 1;
    auto row_at = [&](std::uint32_t y) { return image.pixels.data() + std::size_t(y) * n; };
    std::array<std::vector<std::uint8_t>, 5> scratch;

    // The filtered bytes just before the band prime the dictionary; filtering
    // depends only on a row and the one above it, so they are made here again.
    std::vector<std::uint8_t> dictionary;
    if (band.first > 0) {
        const std::uint32_t rows = std::min<std::uint32_t>(band.first, std::uint32_t((k_window + stride - 1) / stride));
        dictionary.resize(std::size_t(rows) * stride);
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t y = band.first - rows + r;
            filter_row(row_at(y), y ? row_at(y - 1) : nullptr, n, options.filters, scratch, dictionary.data() + r * stride);
        }
        if (dictionary.size() > k_window) dictionary.erase(dictionary.begin(), dictionary.end() - std::ptrdiff_t(k_window));
    }

    z_stream z{};
    if (deflateInit2(&z, options.deflate_level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
        band.error = "deflate nicht bereit";
        return;
    }
    if (!dictionary.empty() &&
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK) {
        deflateEnd(&z);
        band.error = "deflate-Wörterbuch abgelehnt";
        return;
    }
    const std::uint32_t rows_per_piece = std::max<std::uint32_t>(1, std::uint32_t((256 * 1024) / stride));
    std::vector<std::uint8_t> piece;
    band.deflated.reserve(std::size_t(band.last - band.first) * stride / 3 + 1024);
    for (std::uint32_t y = band.first; y < band.last;) {
        const std::uint32_t end = std::min(band.last, y + rows_per_piece);
        piece.resize(std::size_t(end - y) * stride);
        for (std::uint32_t r = y; r < end; ++r)
            filter_row(row_at(r), r ? row_at(r - 1) : nullptr, n, options.filters, scratch, piece.data() + (r - y) * stride);
        band.adler = adler32_z(band.adler, piece.data(), piece.size());
        band.filtered_bytes += piece.size();
        const bool last_piece = end == band.last;
        const int flush = last_piece ? (final_band ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH;
        z.next_in = piece.data();
        z.avail_in = static_cast<uInt>(piece.size());
        int status = Z_OK;
        do {
            const std::size_t at = band.deflated.size();
            const std::size_t room = deflateBound(&z, z.avail_in) + 64;
            band.deflated.resize(at + room);
            z.next_out = band.deflated.data() + at;
            z.avail_out = static_cast<uInt>(room);
            status = deflate(&z, flush);
            band.deflated.resize(at + (room - z.avail_out));
            if (status == Z_STREAM_ERROR) {
                deflateEnd(&z);
                band.error = "deflate fehlgeschlagen";
                return;
            }
        } while (z.avail_in > 0 || z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        y = end;
    }
    deflateEnd(&z);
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
    const auto rows = split_rows(image.height, band_count(filtered, k_min_band_bytes));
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
        auto packed = compressed_profile(bytes);
        if (!packed) return std::unexpected(std::move(packed).error());
        std::vector<std::uint8_t> iccp(name.begin(), name.end());
        iccp.push_back(0);
        iccp.push_back(0);  // compression method: deflate
        iccp.insert(iccp.end(), packed->begin(), packed->end());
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
