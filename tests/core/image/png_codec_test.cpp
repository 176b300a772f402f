/*
 * Checks the program's PNG reading and writing against libpng, which serves as the reference for
 * pixels. The tests write PNGs through libpng or put them together chunk by chunk with zlib, save
 * them in a temporary directory, and read them back through decode_png_direct and, for many of
 * them, through the public decoders. A direct decode has three outcomes the tests keep apart:
 * pixels, an error with a reason, or a layout left to another reader. The encoder is tested the
 * other way round, by having libpng read what encode_png produced and comparing it with the source
 * pixels.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/image/detail.h"
#include "core/image/image.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using image_detail::ImageSource;
using Bytes = std::vector<std::uint8_t>;

// libpng's reading of a PNG as 8-bit RGBA, the pixels the program's own
// reader must give.
auto libpng_rgba(const Bytes& file) -> std::optional<DecodedImage> {
    // libpng's simplified reader linearises 16-bit input; the transforms the
    // program asks of libpng are asked here.
    struct Reader {
        const Bytes* bytes;
        // Moved on by the read callback below, since libpng asks for the file in consecutive
        // pieces and keeps no position of its own.
        std::size_t at = 0;
    } reader{&file};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The image and the row table are declared ahead of setjmp, so a longjmp out of libpng does
    // not skip the construction or destruction of either.
    DecodedImage out;
    std::vector<png_bytep> rows;
    // png_error anywhere below returns here with a nonzero value. The partly filled image is
    // dropped, and the caller sees an empty optional.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    // The lambda captures nothing, because libpng takes a plain function pointer. Its state comes
    // back through png_get_io_ptr.
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t length) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        // A file that ends too soon becomes a libpng error, which jumps back to the setjmp above
        // and never returns to the memcpy.
        if (r->at + length > r->bytes->size()) png_error(p, "short");
        std::memcpy(data, r->bytes->data() + r->at, length);
        r->at += length;
    });
    png_read_info(png, info);
    // Expanding turns palette entries into RGB, widens grey below 8 bits and makes a tRNS key an
    // alpha channel. Together with the next three calls this brings each layout to four 8-bit
    // samples. They must come before png_read_update_info, which fixes the output row format.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Adds an opaque alpha byte after the colour where the image has no alpha, and leaves existing
    // alpha as it is.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Lets png_read_image merge the Adam7 passes, so interlaced files also end up as whole rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.pixels.resize(std::size_t(out.width) * out.height * 4);
    rows.resize(out.height);
    // The row pointers point into out.pixels, so that buffer must not be resized between here and
    // the end of png_read_image.
    for (std::uint32_t y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + std::size_t(y) * out.width * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

auto read_all(const fs::path& path) -> Bytes {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    Bytes out;
    std::uint8_t buffer[65536];
    // fread may return fewer bytes than the buffer holds, so only the n bytes read are appended. A
    // count of zero ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

// A PNG written by libpng with every row filter in play, samples that make the
// filters matter, and optional palette, transparency or interlacing.
auto write_varied(const fs::path& path, std::uint32_t w, std::uint32_t h, int depth, int colour, bool trns = false,
                  bool interlaced = false) -> void {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, w, h, depth, colour, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[16];
        // Sixteen distinct colours, for example entry 2 is (32, 223, 14), so a mixed-up index
        // shows in the pixels.
        for (int i = 0; i < 16; ++i) palette[i] = {png_byte(i * 16), png_byte(255 - i * 16), png_byte(i * 7)};
        png_set_PLTE(png, info, palette, 16);
    }
    if (trns) {
        // For RGB the key is the colour (10, 20, 30), for grey the sample 10. The leading 0 is the
        // palette index, which plays no part here.
        png_color_16 key{0, 10, 20, 30, 10};
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // Writes the header chunks, so the palette and the key must be set by now. PLTE and tRNS have
    // to stand before the image data.
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<std::vector<png_byte>> rows(h, std::vector<png_byte>(row_bytes));
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::size_t i = 0; i < row_bytes; ++i) {
            // Unsigned arithmetic wraps by definition, and the seed is fixed, so a given size and
            // layout gets the same samples on each run.
            seed = seed * 1103515245u + 12345u;
            // Smooth fields with grain: every filter wins on some rows.
            const auto smooth = std::uint8_t((i / std::max(1, channels)) * 3 + y * 5 + (i % 7) * 40);
            // Palette samples are masked to 0..15, matching the sixteen entries. Others get 0..7
            // of grain on top of the smooth value: in 8-bit RGB, byte 10 of row 2 is 9 + 10 + 120
            // = 139 before the grain. Sums above 255 wrap.
            rows[y][i] = colour == PNG_COLOR_TYPE_PALETTE ? png_byte((seed >> 20) & 0x0F) : png_byte(smooth + ((seed >> 28) & 7));
        }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Runs the program's own reader alone, without the public entry that could hand the file to
// libpng. An unexpected value carries the reason, an empty optional means the reader left the
// file, and a filled one holds the pixels.
auto direct(const fs::path& path) -> std::expected<std::optional<DecodedImage>, std::string> {
    auto meta = read_image_meta(path, k_max_image_pixels);
    // A header that cannot be read gets its own text, so it is not mistaken for an error from the
    // reader under test.
    if (!meta) return std::unexpected("meta");
    DecodedImage out;
    auto r = image_detail::decode_png_direct(ImageSource::file(path), *meta, out);
    if (!r) {
        const auto* d = r.error().get_if<PrintError::Decode>();
        return std::unexpected(d ? d->reason : std::string("other"));
    }
    // Success with false is not a failure: the layout is one this reader does not take.
    if (!*r) return std::optional<DecodedImage>{};
    return std::optional<DecodedImage>{std::move(out)};
}

TEST(PngDecode, GivesLibpngsPixelsForEveryLayoutItTakesAndLeavesTheRest) {
    test::TempDir dir;
    struct Case {
        const char* name;
        int depth, colour;
        bool trns = false, interlaced = false;
        // Whether decode_png_direct takes the layout itself. Palette, 4-bit grey, keyed and
        // interlaced files are expected to be left.
        bool taken = true;
    };
    const Case cases[] = {
        {"grey8", 8, PNG_COLOR_TYPE_GRAY},         {"grey16", 16, PNG_COLOR_TYPE_GRAY},
        {"ga8", 8, PNG_COLOR_TYPE_GRAY_ALPHA},     {"ga16", 16, PNG_COLOR_TYPE_GRAY_ALPHA},
        {"rgb8", 8, PNG_COLOR_TYPE_RGB},           {"rgb16", 16, PNG_COLOR_TYPE_RGB},
        {"rgba8", 8, PNG_COLOR_TYPE_RGB_ALPHA},    {"rgba16", 16, PNG_COLOR_TYPE_RGB_ALPHA},
        {"palette", 8, PNG_COLOR_TYPE_PALETTE, false, false, false},
        {"grey4", 4, PNG_COLOR_TYPE_GRAY, false, false, false},
        {"keyed", 8, PNG_COLOR_TYPE_RGB, true, false, false},
        {"interlaced", 8, PNG_COLOR_TYPE_RGB_ALPHA, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".png");
        // Odd sizes leave incomplete groups at the edges: a 4-bit grey row of 37 pixels needs 18.5
        // bytes and so takes 19, and the Adam7 passes come out uneven.
        write_varied(path, 37, 23, c.depth, c.colour, c.trns, c.interlaced);
        const auto reference = libpng_rgba(read_all(path));
        ASSERT_TRUE(reference);
        auto got = direct(path);
        ASSERT_THAT(got, IsOk());
        // Checked both ways, so a layout that starts or stops being taken fails here even if its
        // pixels would be right.
        ASSERT_EQ(got->has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ((*got)->width, 37u);
            EXPECT_EQ((*got)->height, 23u);
            EXPECT_TRUE((*got)->pixels == reference->pixels);
        }
        // And through the public entry, whichever reader takes the file.
        auto meta = read_image_meta(path, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk());
        auto whole = decode_print_image(path, *meta, k_max_image_pixels, k_max_image_bytes);
        ASSERT_THAT(whole, IsOk());
        EXPECT_TRUE(whole->pixels == reference->pixels);
    }
}

// A file of the given chunks, each with its CRC.
struct Chunk {
    std::string type;
    Bytes data;
    // Makes file_of store a CRC with its lowest bit flipped, while length, type and data stay
    // intact.
    bool wrong_crc = false;
};
// Appends the value with its most significant byte first, as PNG stores integers: 20 becomes 0, 0,
// 0, 20.
void put32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}
auto file_of(const std::vector<Chunk>& chunks) -> Bytes {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const auto& c : chunks) {
        put32(out, std::uint32_t(c.data.size()));
        // The CRC covers type and data but not the length, so these two are joined before it is
        // computed.
        Bytes body(c.type.begin(), c.type.end());
        body.insert(body.end(), c.data.begin(), c.data.end());
        out.insert(out.end(), body.begin(), body.end());
        put32(out, std::uint32_t(crc32(0, body.data(), uInt(body.size()))) ^ (c.wrong_crc ? 1u : 0u));
    }
    return out;
}
// The chunks of a well-formed file, for rebuilding it changed.
auto chunks_of(const Bytes& file) -> std::vector<Chunk> {
    std::vector<Chunk> out;
    // Starts past the 8-byte signature. A chunk takes 12 bytes besides its data: length, type and
    // CRC. The stored CRC is dropped, because file_of computes it afresh.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = std::uint32_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16 |
                                     std::uint32_t(file[at + 2]) << 8 | file[at + 3];
        out.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                       Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return out;
}
// The image data of `rows` rows of width w, RGB 8-bit, as one zlib stream;
// row `odd_row` (if any) with filter type `odd_filter`.
auto image_data(std::uint32_t w, std::uint32_t rows, std::uint8_t filter = 0, std::uint32_t odd_row = UINT32_MAX,
                std::uint8_t odd_filter = 0) -> Bytes {
    Bytes raw;
    for (std::uint32_t y = 0; y < rows; ++y) {
        raw.push_back(y == odd_row ? odd_filter : filter);
        // Here x counts bytes, not pixels. The samples are stored as they are, so they equal the
        // decoded values only under filter type 0.
        for (std::uint32_t x = 0; x < w * 3; ++x) raw.push_back(std::uint8_t(x * 5 + y));
    }
    // compress2 needs the room available in size and replaces it with the length used, to which
    // the buffer is then cut.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 6);
    out.resize(size);
    return out;
}
auto ihdr(std::uint32_t w, std::uint32_t h) -> Chunk {
    Chunk c{"IHDR", {}};
    put32(c.data, w);
    put32(c.data, h);
    // Bit depth 8 and colour type 2 (RGB), then zeros for compression, filter method and no
    // interlacing. With width and height that makes 13 data bytes, so the whole chunk takes 25.
    c.data.insert(c.data.end(), {8, 2, 0, 0, 0});
    return c;
}

TEST(PngDecode, RefusesDamagedAndLyingFilesAndReadsNoMoreThanTheHeaderSays) {
    test::TempDir dir;
    const std::uint32_t w = 20, h = 10;
    const auto good = file_of({ihdr(w, h), {"IDAT", image_data(w, h)}, {"IEND", {}}});
    struct Case {
        const char* name;
        Bytes file;
        const char* error;  // null: decodes, the first h rows
    };
    auto flipped = good;
    // 8 bytes of signature, 25 of IHDR and 8 of IDAT length and type come first, so this hits the
    // fourth data byte.
    flipped[8 + 25 + 8 + 3] ^= 0x40;  // a byte of the image data: its CRC no longer holds
    auto packed = image_data(w, h);
    // file_of computes the chunk's CRC after this change, so the CRC holds and just the checksum
    // inside the zlib stream is wrong.
    packed[packed.size() - 1] ^= 1;  // the stream's own checksum
    auto split = image_data(w, h);
    // Cut in the middle of the zlib stream, so neither part can be inflated on its own.
    const Bytes first(split.begin(), split.begin() + 20), rest(split.begin() + 20, split.end());
    auto huge = file_of({ihdr(w, h), {"IDAT", image_data(w, h)}, {"IEND", {}}});
    huge[8 + 25 + 0] = 0x7f;  // the IDAT's length: 2 GiB past the end of a small file
    // PNG defines filter types 0 to 4, so both 9 and 5 are invalid. In the large case a row takes
    // 12001 bytes with its filter byte, which puts the bad one about 8.4 million bytes into the
    // inflated data.
    const Case cases[] = {
        {"intact", good, nullptr},
        {"in two chunks", file_of({ihdr(w, h), {"IDAT", first}, {"IDAT", rest}, {"IEND", {}}}), nullptr},
        {"crc", flipped, "PNG: Prüfsumme des Blocks IDAT falsch"},
        {"truncated", Bytes(good.begin(), good.begin() + 8 + 25 + 8 + 30), "PNG: Datei endet vor dem Ende der Bilddaten"},
        // libpng reads the stream only as far as the image goes.
        {"wrong stream checksum", file_of({ihdr(w, h), {"IDAT", packed}, {"IEND", {}}}), nullptr},
        {"fewer rows than the header", file_of({ihdr(w, h + 1), {"IDAT", image_data(w, h)}, {"IEND", {}}}),
         "PNG: Bilddaten unvollständig"},
        {"more rows than the header", file_of({ihdr(w, h - 1), {"IDAT", image_data(w, h)}, {"IEND", {}}}), nullptr},
        {"a second run of image data",
         file_of({ihdr(w, h + 1), {"IDAT", first}, {"tEXt", {'a', 0, 'b'}}, {"IDAT", rest}, {"IEND", {}}}),
         "PNG: Bilddaten unvollständig"},
        {"bad filter", file_of({ihdr(w, h), {"IDAT", image_data(w, h, 9)}, {"IEND", {}}}), "PNG: ungültiger Zeilenfilter"},
        // Found by the unfiltering thread while the inflating one is blocks ahead.
        {"bad filter far in", file_of({ihdr(4000, 900), {"IDAT", image_data(4000, 900, 0, 700, 5)}, {"IEND", {}}}),
         "PNG: ungültiger Zeilenfilter"},
        {"huge length", huge, "PNG: Datei endet vor dem Ende der Bilddaten"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "x.png";
        test::write_bytes(path, c.file);
        auto got = direct(path);
        if (c.error) {
            ASSERT_THAT(got, IsError());
            // The message is compared whole, so a change to the reader's wording has to be made
            // here as well.
            EXPECT_EQ(got.error(), c.error);
            continue;
        }
        ASSERT_THAT(got, IsOk());
        ASSERT_TRUE(got->has_value());
        // Here the header promises 9 rows while the data holds 10, and the header decides.
        const auto rows = std::string(c.name) == "more rows than the header" ? h - 1 : h;
        ASSERT_EQ((*got)->height, rows);
        // Pixel (3, 2) of the pattern.
        const std::size_t at = (std::size_t(2) * w + 3) * 4;
        // The red sample of pixel 3 is byte 9 of its row, hence 9 * 5 + 2 = 47, found at (2 * 20 +
        // 3) * 4 = 172. Alpha follows at 175 and must be opaque, as the file has none.
        EXPECT_EQ((*got)->pixels[at], std::uint8_t(9 * 5 + 2));
        EXPECT_EQ((*got)->pixels[at + 3], 255);
    }
}

// What libpng passes by default the reader passes too, for every layout it
// takes, and what libpng refuses it refuses.
TEST(PngDecode, SkipsDamagedAncillaryChunksAndAMissingEndButNotDamagedImageData) {
    test::TempDir dir;
    const std::pair<int, int> layouts[] = {
        {8, PNG_COLOR_TYPE_GRAY},       {16, PNG_COLOR_TYPE_GRAY},      {8, PNG_COLOR_TYPE_GRAY_ALPHA},
        {16, PNG_COLOR_TYPE_GRAY_ALPHA}, {8, PNG_COLOR_TYPE_RGB},        {16, PNG_COLOR_TYPE_RGB},
        {8, PNG_COLOR_TYPE_RGB_ALPHA},  {16, PNG_COLOR_TYPE_RGB_ALPHA},
    };
    const std::uint32_t w = 37, h = 23;
    for (const auto& [depth, colour] : layouts) {
        SCOPED_TRACE(::testing::Message() << "depth " << depth << " colour " << colour);
        const auto source = dir / "source.png";
        write_varied(source, w, h, depth, colour);
        const Bytes original = read_all(source);
        const auto reference = libpng_rgba(original);
        ASSERT_TRUE(reference);
        const auto source_meta = read_image_meta(source, k_max_image_pixels);
        ASSERT_TRUE(source_meta);
        const auto chunks = chunks_of(original);
        // The changes below count on this order: they insert after the first chunk, damage it as
        // the header, and drop the last one as IEND.
        ASSERT_EQ(chunks.front().type, "IHDR");
        ASSERT_EQ(chunks.back().type, "IEND");
        // Works on a copy of the intact chunks, so the cases do not build on one another. file_of
        // gives fresh CRCs, except where a change asks for a wrong one.
        auto changed = [&](auto&& change) {
            auto c = chunks;
            change(c);
            return file_of(c);
        };
        // Finds the first IDAT. Its callers use the result unchecked, so the file must have one.
        auto idat = [](std::vector<Chunk>& c) {
            return std::find_if(c.begin(), c.end(), [](const Chunk& k) { return k.type == "IDAT"; });
        };
        const Bytes text{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'};
        Bytes truncated = changed([](auto&) {});
        // Ends halfway through the first IDAT's data. This relies on chunks[1] being that chunk,
        // which holds because write_varied sets no palette or key for these layouts.
        truncated.resize(8 + 25 + 8 + chunks[1].data.size() / 2);
        struct Case {
            const char* name;
            Bytes file;
            const char* error;  // null: libpng's pixels
        };
        const Case cases[] = {
            {"damaged text and private chunks", changed([&](auto& c) {
                 // Placed between IHDR and the image data, so the reader has to get past them
                 // first. The small first letter marks a chunk as ancillary, which is what allows
                 // skipping it, even for the unknown type prVt.
                 c.insert(c.begin() + 1, {{"tEXt", text, true}, {"zTXt", text, true}, {"iTXt", text, true},
                                          {"prVt", {1, 2, 3}, true}});
             }),
             nullptr},
            {"no IEND", changed([](auto& c) { c.pop_back(); }), nullptr},
            {"image data split, no IEND", changed([&](auto& c) {
                 auto at = idat(c);
                 // A copy, because the next line overwrites the chunk's data while the second half
                 // is still needed.
                 const Bytes all = at->data;
                 at->data.assign(all.begin(), all.begin() + all.size() / 2);
                 // Directly after the first half: the IDATs form one stream and must follow each
                 // other in order.
                 c.insert(at + 1, Chunk{"IDAT", Bytes(all.begin() + all.size() / 2, all.end())});
                 c.pop_back();
             }),
             nullptr},
            {"damaged IHDR", changed([](auto& c) { c.front().wrong_crc = true; }), "PNG: Prüfsumme des Blocks IHDR falsch"},
            {"damaged IDAT", changed([&](auto& c) { idat(c)->wrong_crc = true; }), "PNG: Prüfsumme des Blocks IDAT falsch"},
            {"ends in the image data", truncated, "PNG: Datei endet vor dem Ende der Bilddaten"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto path = dir / "x.png";
            test::write_bytes(path, c.file);
            // The header's facts from the intact file, so that the reader
            // itself meets a damaged header too.
            DecodedImage got;
            auto r = image_detail::decode_png_direct(ImageSource::file(path), *source_meta, got);
            if (c.error) {
                ASSERT_FALSE(r);
                const auto* d = r.error().get_if<PrintError::Decode>();
                ASSERT_TRUE(d);
                EXPECT_EQ(d->reason, c.error);
            } else {
                // Both are needed: no error, and the reader took the file. Without the second
                // check, a file left to libpng would be compared as an empty image.
                ASSERT_TRUE(r && *r);
                EXPECT_TRUE(got.pixels == reference->pixels);
            }
            // The public readers: the whole decode and the preview's reduction.
            auto meta = read_image_meta(path, k_max_image_pixels);
            if (!meta) {
                // A refusal already at the header is fine for a damaged file, but not for one
                // libpng reads. There is no meta to go on with, so the case ends here.
                EXPECT_TRUE(c.error);
                continue;
            }
            auto whole = decode_print_image(path, *meta, k_max_image_pixels, k_max_image_bytes);
            auto reduced = decode_reduced_image(path, *meta, w / 2, h / 2, k_max_image_pixels, CmykHandling::Refuse);
            // Both public paths must agree with the direct reader on whether the file is readable.
            ASSERT_EQ(whole.has_value(), c.error == nullptr);
            ASSERT_EQ(reduced.has_value(), c.error == nullptr);
            if (c.error) continue;
            EXPECT_TRUE(whole->pixels == reference->pixels);
            // The reduction must give the same pixels as a full decode followed by reduce_box,
            // here from 37x23 down to 18x11.
            EXPECT_TRUE(reduced->pixels == reduce_box(*reference, w / 2, h / 2).pixels);
        }
    }
    // A palette file goes to libpng, which refuses a damaged PLTE already
    // in the header.
    const auto path = dir / "palette.png";
    write_varied(path, w, h, 8, PNG_COLOR_TYPE_PALETTE);
    auto c = chunks_of(read_all(path));
    for (auto& k : c)
        if (k.type == "PLTE") k.wrong_crc = true;
    test::write_bytes(path, file_of(c));
    EXPECT_FALSE(read_image_meta(path, k_max_image_pixels));
}

// A round trip: encode_png writes, libpng_rgba reads, and the pixels must match exactly. A wrong
// join between bands or pieces shows as a libpng error or as differing pixels.
TEST(PngEncode, BandsAndPiecesJoinIntoOneStreamThatLibpngReads) {
    // Large enough for several bands of several pieces each on any machine,
    // and a small one at the print export's level.
    // Noise packs into stored blocks, whose pieces end on a byte boundary.
    struct Case {
        std::uint32_t w, h;
        PngOptions options;
        bool noise = false;
    };
    PngOptions print;
    print.deflate_level = 6;
    print.filters = PngFilters::Adaptive;
    // The two large images hold 72 million bytes each. 641x479 gives uneven divisions, and 1x1 is
    // the smallest image there is.
    const Case cases[] = {{4500, 4000, k_overlay_png}, {4500, 4000, k_preview_png}, {641, 479, print},
                          {1, 1, print},               {1000, 700, print, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        DecodedImage image{c.w, c.h, Bytes(std::size_t(c.w) * c.h * 4)};
        std::uint32_t seed = 3;
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Noise takes the top byte of the seed. The other pattern rises slowly with x and y,
            // sets the channels 60 apart and adds 0..7 of grain: green at (32, 16) is 2 + 2 + 60,
            // so 64 to 71. Sums above 255 wrap.
            image.pixels[i] = c.noise ? std::uint8_t(seed >> 24)
                                      : std::uint8_t((i / 4 % c.w) / 16 + (i / 4 / c.w) / 8 + (i % 4) * 60 + (seed >> 29));
        }
        auto png = encode_png(image, c.options);
        ASSERT_THAT(png, IsOk());
        const auto back = libpng_rgba(*png);
        ASSERT_TRUE(back);
        // Alpha varies in the source too, so an encoder that dropped it would fail here:
        // libpng_rgba would fill in 255.
        EXPECT_TRUE(back->pixels == image.pixels);
    }
}

}  // namespace
}  // namespace pv
