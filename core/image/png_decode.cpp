#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/image/detail.h"
#include "core/util/try.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The PNG reader for the layouts large images come in (8 or 16 bits of grey,
// grey and alpha, RGB or RGBA, not interlaced, no transparency chunk): libpng
// inflates through zlib and unfilters 16-bit rows slowly, which made it the
// longest step of every export and preview. The checks libpng makes on what
// it reads are made here too: the signature, the header first, every chunk's
// CRC, the image data in one run of IDAT chunks, the data's length from the
// header (so a small file cannot claim to inflate to more), and the row
// filters; the stream's own checksum, which follows the image's last byte, is
// let pass as libpng lets it. Other layouts are left to libpng.

namespace pv::image_detail {

namespace {

constexpr std::uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t k_max_chunk = 0x7fffffffu;
// Room past a row's end, for the unfiltering's eight-byte reads.
constexpr std::size_t k_row_slack = 8;
// Image data read from the file at once while it is streamed.
constexpr std::size_t k_stream_read = 1 << 20;

auto png_error(std::string text) -> PrintError { return decode_error("PNG: " + std::move(text)); }

auto be32(const std::uint8_t* p) -> std::uint32_t {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

auto chunk_name(std::uint32_t type) -> std::string {
    return {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
}

constexpr auto tag(const char (&s)[5]) -> std::uint32_t {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

// The type's first letter in upper case marks a chunk a reader must understand.
constexpr auto critical(std::uint32_t type) -> bool { return (type >> 29 & 1) == 0; }

struct Header {
    std::uint32_t width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    std::size_t channels = 0;
    std::size_t row_bytes = 0;  // without the filter byte
    auto pixel_bytes() const -> std::size_t { return channels * std::size_t(depth / 8); }
};

// The chunks one after another from an input, each one's CRC checked.
class ChunkWalk {
public:
    explicit ChunkWalk(ImageInput& input) : input_(input) {}

    struct Chunk {
        std::uint32_t type = 0;
        std::uint32_t length = 0;
        std::uint64_t data_at = 0;
    };

    // The next chunk's length and type; its data is read next.
    auto next() -> std::expected<Chunk, PrintError> {
        std::uint8_t head[8];
        auto n = PV_TRY(input_.read(at_, head, sizeof head));
        if (n < sizeof head) return std::unexpected(png_error("Datei endet vor dem Ende der Bilddaten"));
        Chunk c{be32(head + 4), be32(head), at_ + 8};
        if (c.length > k_max_chunk) return std::unexpected(png_error("Blocklänge ungültig"));
        for (int i = 0; i < 4; ++i) {
            const auto ch = std::uint8_t(c.type >> (24 - 8 * i));
            if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')))
                return std::unexpected(png_error("ungültiger Blocktyp"));
        }
        crc_ = libdeflate_crc32(0, head + 4, 4);
        at_ = c.data_at;
        left_ = c.length;
        return c;
    }

    // Up to `length` bytes of the current chunk's data, into `out`.
    auto read(std::uint8_t* out, std::size_t length) -> std::expected<std::size_t, PrintError> {
        const std::size_t want = std::min<std::uint64_t>(length, left_);
        auto n = PV_TRY(input_.read(at_, out, want));
        if (n < want) return std::unexpected(png_error("Datei endet vor dem Ende der Bilddaten"));
        crc_ = libdeflate_crc32(crc_, out, want);
        at_ += want;
        left_ -= want;
        return want;
    }

    // The rest of the current chunk's data, then its CRC checked.
    auto finish(std::uint32_t type) -> std::expected<void, PrintError> {
        std::array<std::uint8_t, 4096> skip;
        while (left_ > 0)
            PV_TRY_VOID(read(skip.data(), skip.size()));
        std::uint8_t stored[4];
        auto n = PV_TRY(input_.read(at_, stored, sizeof stored));
        if (n < sizeof stored) return std::unexpected(png_error("Datei endet vor dem Ende der Bilddaten"));
        at_ += 4;
        // A damaged ancillary chunk is dropped, as libpng does by default:
        // the pixels do not depend on it, and tools that edit metadata leave
        // such chunks behind.
        if (be32(stored) != crc_ && critical(type))
            return std::unexpected(png_error(fmt::format("Prüfsumme des Blocks {} falsch", chunk_name(type))));
        return {};
    }

    auto left() const -> std::uint64_t { return left_; }

private:
    ImageInput& input_;
    std::uint64_t at_ = 8;
    std::uint64_t left_ = 0;
    std::uint32_t crc_ = 0;
};

auto parse_header(const std::uint8_t* d, const ImageMeta& meta) -> std::expected<Header, PrintError> {
    Header h;
    h.width = be32(d);
    h.height = be32(d + 4);
    h.depth = d[8];
    h.colour = d[9];
    h.interlace = d[12];
    if (h.width == 0 || h.height == 0 || h.width > k_max_chunk || h.height > k_max_chunk)
        return std::unexpected(png_error("Bildgröße ungültig"));
    if (h.width != meta.width_px || h.height != meta.height_px)
        return std::unexpected(png_error("Pixelzahl passt nicht zur Kopfzeile"));
    if (d[10] != 0 || d[11] != 0 || h.interlace > 1) return std::unexpected(png_error("unbekannte Kodierung"));
    switch (h.colour) {
        case 0: h.channels = 1; break;
        case 2: h.channels = 3; break;
        case 4: h.channels = 2; break;
        case 6: h.channels = 4; break;
        default: h.channels = 0;
    }
    h.row_bytes = std::size_t(h.width) * h.channels * std::size_t(h.depth / 8);
    return h;
}

auto handled(const Header& h) -> bool { return h.channels > 0 && (h.depth == 8 || h.depth == 16) && h.interlace == 0; }

// The filters that take the pixel to the left, one pixel at a time with
// that pixel held in a register, each byte in a 16-bit lane (a pixel is at
// most eight bytes): the bytes of a pixel are independent, the pixels of a row
// are not.
#ifdef __SSE2__
template <std::size_t Bpp>
void unfilter_left(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    static_assert(Bpp >= 1 && Bpp <= 8);
    // Eight bytes are read whatever the pixel's size (the rows have room
    // past their end); the lanes past the pixel are never stored.
    auto load = [](const std::uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    };
    auto store = [](std::uint8_t* p, __m128i v) {
        const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
        std::memcpy(p, &bytes, Bpp);
    };
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i zero = _mm_setzero_si128();
    auto absolute = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    __m128i a = zero, c = zero;
    for (std::size_t i = 0; i + Bpp <= n; i += Bpp) {
        const __m128i x = load(row + i);
        __m128i predicted;
        if (type == 1) {
            predicted = a;
        } else if (type == 3) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, load(prev + i)), 1);
        } else {
            const __m128i b = load(prev + i);
            const __m128i pa = absolute(_mm_sub_epi16(b, c));
            const __m128i pb = absolute(_mm_sub_epi16(a, c));
            const __m128i pc = absolute(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
            // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
            const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
            const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
            const __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, c));
            predicted = _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
            c = b;
        }
        a = _mm_and_si128(_mm_add_epi16(x, predicted), low);
        store(row + i, a);
    }
}
#else
template <std::size_t Bpp>
void unfilter_left(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const int a = i >= Bpp ? row[i - Bpp] : 0, b = prev[i], c = i >= Bpp ? prev[i - Bpp] : 0;
        int predicted = a;
        if (type == 3) predicted = (a + b) >> 1;
        else if (type == 4) {
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        row[i] = std::uint8_t(row[i] + predicted);
    }
}
#endif

// Undoes the row's filter in place; `prev` is the row above, unfiltered (or
// zeros for the first row). `n` is a whole number of pixels.
auto unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp) -> bool {
    if (type == 0) return true;
    if (type == 2) {
        for (std::size_t i = 0; i < n; ++i) row[i] = std::uint8_t(row[i] + prev[i]);
        return true;
    }
    if (type > 4) return false;
    switch (bpp) {
        case 1: unfilter_left<1>(type, row, prev, n); break;
        case 2: unfilter_left<2>(type, row, prev, n); break;
        case 3: unfilter_left<3>(type, row, prev, n); break;
        case 4: unfilter_left<4>(type, row, prev, n); break;
        case 6: unfilter_left<6>(type, row, prev, n); break;
        default: unfilter_left<8>(type, row, prev, n);
    }
    return true;
}

// An unfiltered row as 8-bit RGBA: 16-bit samples keep their high byte, grey
// goes to all three colours, a missing alpha is opaque (libpng's strip,
// grey-to-RGB and filler transforms).
template <int Colour, std::size_t Step>
void to_rgba(std::uint32_t width, const std::uint8_t* row, std::uint8_t* out) {
    constexpr std::size_t channels = Colour == 0 ? 1 : Colour == 4 ? 2 : Colour == 2 ? 3 : 4;
    if constexpr (Colour == 6 && Step == 1) {
        std::memcpy(out, row, std::size_t(width) * 4);
    } else {
        for (std::uint32_t x = 0; x < width; ++x, out += 4) {
            const std::uint8_t* p = row + std::size_t(x) * channels * Step;
            if constexpr (channels <= 2) out[0] = out[1] = out[2] = p[0];
            else out[0] = p[0], out[1] = p[Step], out[2] = p[2 * Step];
            out[3] = channels == 2 ? p[Step] : channels == 4 ? p[3 * Step] : 255;
        }
    }
}

void to_rgba(const Header& h, const std::uint8_t* row, std::uint8_t* out) {
    const bool deep = h.depth == 16;
    switch (h.colour) {
        case 0: return deep ? to_rgba<0, 2>(h.width, row, out) : to_rgba<0, 1>(h.width, row, out);
        case 4: return deep ? to_rgba<4, 2>(h.width, row, out) : to_rgba<4, 1>(h.width, row, out);
        case 2: return deep ? to_rgba<2, 2>(h.width, row, out) : to_rgba<2, 1>(h.width, row, out);
        default: return deep ? to_rgba<6, 2>(h.width, row, out) : to_rgba<6, 1>(h.width, row, out);
    }
}

// Rows handed over one by one, each with its filter byte first, unfiltered
// against the row before and put into the image.
class Rows {
public:
    Rows(const Header& h, std::uint8_t* pixels)
        : h_(h), pixels_(pixels), prev_(h.row_bytes + k_row_slack, 0), cur_(h.row_bytes + k_row_slack, 0) {}

    auto add(const std::uint8_t* filtered) -> std::expected<void, PrintError> {
        std::memcpy(cur_.data(), filtered + 1, h_.row_bytes);
        if (!unfilter(filtered[0], cur_.data(), prev_.data(), h_.row_bytes, h_.pixel_bytes()))
            return std::unexpected(png_error("ungültiger Zeilenfilter"));
        to_rgba(h_, cur_.data(), pixels_ + std::size_t(y_) * h_.width * 4);
        cur_.swap(prev_);
        ++y_;
        return {};
    }

private:
    const Header& h_;
    std::uint8_t* pixels_;
    std::vector<std::uint8_t> prev_, cur_;
    std::uint32_t y_ = 0;
};

// Filtered rows in blocks from the inflating thread to the unfiltering one:
// at most two blocks wait, the buffers go round.
class Handover {
public:
    using Block = std::pair<std::vector<std::uint8_t>, std::size_t>;

    // Hands `block` (`rows` rows) over and leaves an empty buffer of the same
    // size in its place; false once the taker has stopped.
    auto give(std::vector<std::uint8_t>& block, std::size_t rows) -> bool {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.size() < 2 || stopped_; });
        if (stopped_) return false;
        const std::size_t size = block.size();
        waiting_.emplace_back(std::move(block), rows);
        if (spare_.empty()) {
            block.assign(size, 0);
        } else {
            block = std::move(spare_.back());
            spare_.pop_back();
        }
        changed_.notify_all();
        return true;
    }
    void finish() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    // The next block; none once the giver has finished and all are taken.
    auto take() -> std::optional<Block> {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !waiting_.empty() || finished_; });
        if (waiting_.empty()) return std::nullopt;
        Block b = std::move(waiting_.front());
        waiting_.pop_front();
        changed_.notify_all();
        return b;
    }
    void give_back(std::vector<std::uint8_t> buffer) {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(buffer));
        changed_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> waiting_;
    std::vector<std::vector<std::uint8_t>> spare_;
    bool finished_ = false, stopped_ = false;
};

// The image data from `chunk` (the first IDAT) on, inflated through small
// buffers and handed to `deliver` in blocks of whole filtered rows; `deliver`
// may swap the block for another of the same size and returns false to stop.
template <class Deliver>
auto inflate_stream(ChunkWalk& walk, ChunkWalk::Chunk chunk, const Header& h, Deliver&& deliver)
    -> std::expected<void, PrintError> {
    const std::size_t stride = h.row_bytes + 1;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::unexpected(png_error("kein Speicher"));
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, &inflateEnd);
    // The stream's checksum would fail nothing: it follows the image's last
    // byte, where damage is let pass (below). Not computing it takes an
    // eighth off the inflating, which the decode waits for.
    inflateValidate(&z, 0);
    std::vector<std::uint8_t> packed(k_stream_read);
    // Whole rows at a time, as many as fit into about the read's size.
    const std::size_t rows_at_once = std::max<std::size_t>(1, k_stream_read / stride);
    std::vector<std::uint8_t> filtered(rows_at_once * stride);
    std::uint32_t y = 0;
    bool ended = false;
    // Each chunk's CRC is checked as soon as its last byte is read, before
    // that data is inflated (at once for chunks up to the read's size).
    bool chunk_done = false;
    auto room = [&] {
        return static_cast<uInt>(std::min<std::uint64_t>(filtered.size(), (h.height - y) * std::uint64_t(stride)));
    };
    z.next_out = filtered.data();
    z.avail_out = room();
    while (y < h.height) {
        if (z.avail_in == 0) {
            if (chunk_done) {
                auto next = PV_TRY(walk.next());
                chunk = next;
                chunk_done = false;
            }
            if (chunk.type != tag("IDAT") || ended) return std::unexpected(png_error("Bilddaten unvollständig"));
            auto n = PV_TRY(walk.read(packed.data(), packed.size()));
            if (walk.left() == 0) {
                PV_TRY_VOID(walk.finish(chunk.type));
                chunk_done = true;
            }
            z.next_in = packed.data();
            z.avail_in = static_cast<uInt>(n);
            if (n == 0) continue;
        }
        const int status = inflate(&z, Z_NO_FLUSH);
        // Damage found past the image's last byte (read in the same call) is
        // let pass, as libpng does.
        const bool image_complete = z.avail_out == 0 && std::uint64_t(h.height - y) * stride <= filtered.size();
        if (status == Z_STREAM_END) ended = true;
        else if (status != Z_OK && status != Z_BUF_ERROR && !image_complete)
            return std::unexpected(png_error(fmt::format("Bilddaten beschädigt ({})", z.msg ? z.msg : "zlib")));
        if (z.avail_out == 0) {
            const std::size_t made = (static_cast<std::size_t>(z.next_out - filtered.data())) / stride;
            if (!deliver(filtered, made)) return {};
            y += static_cast<std::uint32_t>(made);
            z.next_out = filtered.data();
            z.avail_out = room();
        } else if (ended) {
            return std::unexpected(png_error("Bilddaten unvollständig"));
        }
    }
    // The chunk the image ended in is read to its end for its CRC, as libpng does.
    if (!chunk_done)
        PV_TRY_VOID(walk.finish(chunk.type));
    return {};
}

}  // namespace

auto decode_png_direct(const ImageSource& source, const ImageMeta& meta, DecodedImage& out)
    -> std::expected<bool, PrintError> {
    auto opened = PV_TRY(ImageInput::of(source));
    ImageInput& input = opened;
    std::uint8_t signature[8];
    auto got = PV_TRY(input.read(0, signature, 8));
    if (got < 8 || std::memcmp(signature, k_signature, 8) != 0) return std::unexpected(png_error("keine PNG-Signatur"));
    ChunkWalk walk(input);
    auto first = PV_TRY(walk.next());
    if (first.type != tag("IHDR") || first.length != 13) return std::unexpected(png_error("IHDR fehlt am Anfang"));
    std::uint8_t ihdr[13];
    PV_TRY_VOID(walk.read(ihdr, 13));
    PV_TRY_VOID(walk.finish(first.type));
    auto header = PV_TRY(parse_header(ihdr, meta));
    const Header& h = header;
    if (!handled(h)) return false;

    // Up to the image data: a palette or a transparency chunk changes what the
    // pixels are, and an unknown critical chunk must be refused; libpng judges
    // those files.
    auto chunk = walk.next();
    for (; chunk && chunk->type != tag("IDAT"); chunk = walk.next()) {
        if (chunk->type == tag("IEND")) return std::unexpected(png_error("keine Bilddaten"));
        if (critical(chunk->type) || chunk->type == tag("tRNS")) return false;
        PV_TRY_VOID(walk.finish(chunk->type));
    }
    PV_TRY_VOID(chunk);

    const std::size_t stride = h.row_bytes + 1;
    if (std::uint64_t(stride) * h.height > SIZE_MAX / 2) return std::unexpected(png_error("Bild zu groß für den Speicher"));
    const std::size_t pixel_bytes = std::size_t(h.width) * h.height * 4;

    // Inflated as it is read, straight into the rows: nothing but the decoded
    // image is held whole, where gathering the image data first held the
    // compressed bytes and the filtered rows beside it.
    try {
        out.pixels.resize(pixel_bytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(png_error("kein Speicher"));
    }
    Rows rows(h, out.pixels.data());
    auto add_rows = [&](const std::vector<std::uint8_t>& block, std::size_t count) -> std::expected<void, PrintError> {
        for (std::size_t r = 0; r < count; ++r)
            if (auto a = rows.add(block.data() + r * stride); !a) return a;
        return {};
    };
    // Inflating and unfiltering take about as long each, so they run on two
    // threads, the rows handed over in blocks; on one where no thread is free.
    Handover handover;
    std::optional<std::expected<void, PrintError>> inflated;
    std::thread inflating;
    try {
        inflating = std::thread([&] {
            auto r = inflate_stream(walk, *chunk, h, [&](std::vector<std::uint8_t>& block, std::size_t count) {
                return handover.give(block, count);
            });
            handover.finish();
            inflated = std::move(r);
        });
    } catch (const std::system_error&) {
        std::optional<PrintError> failed;
        auto r = inflate_stream(walk, *chunk, h, [&](std::vector<std::uint8_t>& block, std::size_t count) {
            auto a = add_rows(block, count);
            if (!a) failed = a.error();
            return a.has_value();
        });
        if (failed) return std::unexpected(*failed);
        PV_TRY_VOID(r);
        out.width = h.width;
        out.height = h.height;
        return true;
    }
    std::optional<PrintError> failed;
    while (auto block = handover.take()) {
        if (!failed)
            if (auto a = add_rows(block->first, block->second); !a) {
                failed = a.error();
                handover.stop();
            }
        handover.give_back(std::move(block->first));
    }
    inflating.join();
    if (failed) return std::unexpected(*failed);
    if (!*inflated) return std::unexpected(inflated->error());
    out.width = h.width;
    out.height = h.height;
    return true;
}

}  // namespace pv::image_detail
