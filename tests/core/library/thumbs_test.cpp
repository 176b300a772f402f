/*
 * Checks the making of previews from a file on disk to the finished PNG, for raster images, zip
 * containers, scene files and vector drawings. The inputs are built on the spot, down to single
 * header bytes, so that each limit can be met exactly and then passed by one. Results go through
 * size_of, which reads the PNG back and inspects its chunks, and errors go through reason_of,
 * which makes them comparable as text. Some tests call a lower stage directly, such as the box
 * filter or the scene block reader, to pin a pixel order or limit that the whole path would hide.
 */
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/error/display.h"
#include "core/library/blend_thumb.h"
#include "core/library/thumbs.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Other kinds of error come back in angle brackets, so they can never equal an expected reason or
// start with a prefix such as "Bild: ". A failure then shows the actual text.
auto reason_of(const LibraryError& e) -> std::string {
    if (const auto* v = std::get_if<LibraryError::InvalidInput>(&e.value)) return v->reason;
    return "<" + display_text(CoreError(e)) + ">";
}

auto thumb(const fs::path& path, std::span<const fs::path> fonts = {}) -> std::expected<Bytes, LibraryError> {
    return make_thumbnail_png(path, fonts);
}

// The PNG's size, read back with libpng; its chunks must be IHDR, IDAT and IEND only.
auto size_of(const Bytes& png) -> std::pair<std::uint32_t, std::uint32_t> {
    const auto facts = test::png_facts(png);
    EXPECT_EQ(facts.bit_depth, 8);
    EXPECT_EQ(facts.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
    // Rules out additional chunks such as text or time stamps, which would make the stored preview
    // larger and dependent on more than its pixels.
    for (const auto& chunk : facts.chunks) EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND") << chunk;
    EXPECT_EQ(facts.chunks.front(), "IHDR");
    EXPECT_EQ(facts.chunks.back(), "IEND");
    return {facts.width, facts.height};
}

// Writes the head and then stretches the file to the wanted size. The rest is a hole that reads as
// zeros, so files at the size limit cost almost no disk space.
void sparse(const fs::path& p, std::uint64_t size, const Bytes& head = {}) {
    test::write_bytes(p, head);
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

auto file_bytes(const fs::path& p) -> Bytes {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_webp(const fs::path& path, int w, int h) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0x80);
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    ASSERT_GT(size, 0u);
    // The bytes are copied out before WebPFree takes back the buffer that the encoder allocated.
    test::write_bytes(path, Bytes(out, out + size));
    WebPFree(out);
}

TEST(RasterThumbnails, ReduceToAtMost512OnTheLongerSide) {
    test::TempDir dir;
    // The longer side is brought down to 512 and the other follows in proportion: 4000 x 3000
    // gives 3000 * 512 / 4000 = 384, and 10 * 512 / 513 = 9.98 is rounded to 10. For 1 x 2000 the
    // short side would come to 0.256 and is held at 1.
    struct Case { std::uint32_t w, h, tw, th; } cases[] = {
        {512, 300, 512, 300}, {513, 10, 512, 10}, {4000, 3000, 512, 384}, {1, 2000, 1, 512}};
    for (const auto& c : cases) {
        const auto p = dir.path() / fmt::format("{}x{}.PNG", c.w, c.h);
        test::write_png(p, c.w, c.h);
        auto png = thumb(p);
        ASSERT_THAT(png, IsOk());
        EXPECT_EQ(size_of(*png), std::pair(c.tw, c.th)) << c.w << "x" << c.h;
    }
}

TEST(RasterThumbnails, ReadsEveryStoredFormatAndDepth) {
    test::TempDir dir;
    test::write_png(dir.path() / "deep.png", 20, 10, 16, PNG_COLOR_TYPE_RGB_ALPHA);
    test::write_png(dir.path() / "grey.png", 20, 10, 8, PNG_COLOR_TYPE_GRAY);
    test::write_tiff(dir.path() / "a.tif", 700, 70);
    test::write_tiff(dir.path() / "deep.tiff", 30, 20, 16);
    test::write_tiff(dir.path() / "print.tif", 30, 20, 8, true);
    test::write_jpeg(dir.path() / "a.jpeg", 40, 30);
    test::write_jpeg(dir.path() / "print.jpg", 40, 30, 4);
    write_webp(dir.path() / "a.webp", 6, 3);
    // Just a.tif is larger than 512 and shrinks, with 70 * 512 / 700 = 51.2 becoming 51; small
    // pictures are not enlarged. size_of also demands 8-bit RGBA, so the 16-bit, grey and
    // four-channel sources must all have been converted.
    for (auto [name, w, h] : {std::tuple{"deep.png", 20u, 10u}, {"grey.png", 20u, 10u}, {"a.tif", 512u, 51u},
                              {"deep.tiff", 30u, 20u}, {"print.tif", 30u, 20u}, {"a.jpeg", 40u, 30u},
                              {"print.jpg", 40u, 30u}, {"a.webp", 6u, 3u}}) {
        auto png = thumb(dir.path() / name);
        ASSERT_THAT(png, IsOk());
        EXPECT_EQ(size_of(*png), std::pair(w, h)) << name;
    }
}

TEST(RasterThumbnails, RefusalsCarryTheirContext) {
    test::TempDir dir;
    // PNG content under a JPEG name must fail, because the decoder is chosen by the extension and
    // not by the content.
    test::write_png(dir.path() / "png.jpg", 8, 8);
    test::write_png(dir.path() / "ok.png", 8, 8);
    auto whole = file_bytes(dir.path() / "ok.png");
    // The signature and the header chunk take 33 bytes, so 60 bytes keep the picture's size
    // readable while the end of the file is gone.
    test::write_bytes(dir.path() / "cut.png", Bytes(whole.begin(), whole.begin() + 60));
    // 12000 x 10000 is 120,000,000 pixels and still passes the pixel limit; it fails later because
    // no picture data follows the header. One more row makes 120,012,000 and is refused for its
    // size.
    test::write_bytes(dir.path() / "at-limit.jpg", test::jpeg_header_only(12000, 10000));
    test::write_bytes(dir.path() / "over.jpg", test::jpeg_header_only(12000, 10001));
    test::write_bytes(dir.path() / "a.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0});
    test::write_bytes(dir.path() / "noise.webp", Bytes(100, 7));
    // A name made of a dot and letters has no extension, and for x.tar.gz the last extension alone
    // counts. Both hold a sound PNG, yet neither is a kind that gets a preview.
    test::write_bytes(dir.path() / ".png", whole);
    test::write_bytes(dir.path() / "x.tar.gz", whole);
    // Exactly at the byte limit the file is still read, and the zeros behind the end of the PNG do
    // no harm.
    sparse(dir.path() / "exact.png", k_max_thumbnail_source_bytes, whole);
    sparse(dir.path() / "over.png", k_max_thumbnail_source_bytes + 1, whole);
    // The extension is unknown and the size is too large. The expected reason names the size,
    // which shows that it is checked before the kind.
    sparse(dir.path() / "over.xyz", k_max_thumbnail_source_bytes + 1);

    auto exact = thumb(dir.path() / "exact.png");
    EXPECT_THAT(exact, IsOk());
    for (auto [name, prefix] : {std::pair{"png.jpg", "Bild: "}, {"cut.png", "Bild: "}, {"at-limit.jpg", "Bild: "},
                                {"a.gif", "Bild: "}, {"noise.webp", "Bild: "}}) {
        auto r = thumb(dir.path() / name);
        ASSERT_THAT(r, IsError()) << name;
        EXPECT_TRUE(reason_of(r.error()).starts_with(prefix)) << name << ": " << reason_of(r.error());
        // Makes sure that the picture at the pixel limit fails for its missing data and not for
        // its size.
        EXPECT_NE(reason_of(r.error()), "Bild: zu groß für eine Vorschau") << name;
    }
    for (auto [name, reason] : {std::pair{"over.jpg", "Bild: zu groß für eine Vorschau"},
                                {"over.png", "Datei: zu groß für eine Vorschau"},
                                {"over.xyz", "Datei: zu groß für eine Vorschau"},
                                {".png", "Datei: keine Vorschau für diese Art"},
                                {"x.tar.gz", "Datei: keine Vorschau für diese Art"}}) {
        auto r = thumb(dir.path() / name);
        ASSERT_THAT(r, IsError()) << name;
        EXPECT_EQ(reason_of(r.error()), reason) << name;
    }
    auto missing = thumb(dir.path() / "missing.xyz");
    ASSERT_THAT(missing, IsError());
    // The kind would not be supported either, but looking at the file comes first, so the caller
    // learns that it could not be read.
    EXPECT_TRUE(std::holds_alternative<LibraryError::Io>(missing.error().value));
}

TEST(ThumbnailPixels, BoxFilterAveragesEveryChannelOnItsOwn) {
    DecodedImage image{4, 2, {}};
    // Red counts up in tens, and alpha is 0 in the upper row and 200 in the lower one. Equal alpha
    // would not show whether the filter weights the colours by it.
    for (int i = 0; i < 8; ++i) image.pixels.insert(image.pixels.end(), {std::uint8_t(i * 10), 255, 0, std::uint8_t(i < 4 ? 0 : 200)});
    const auto out = reduce_box(image, 2, 1);
    ASSERT_EQ(out.pixels.size(), 8u);
    // Left block: pixels 0, 1, 4, 5.
    EXPECT_EQ(out.pixels[0], (0 + 10 + 40 + 50 + 2) / 4);
    // The red of the left block is 102 / 4 = 25, where the 2 is half the divisor and rounds to
    // nearest. Weighting by alpha would leave just the lower pixels and give 45, so transparent
    // pixels do count. Alpha itself averages to (0 + 0 + 200 + 200) / 4 = 100.
    EXPECT_EQ(out.pixels[1], 255);
    EXPECT_EQ(out.pixels[3], 100);
}

TEST(ThumbnailPixels, ReducingWhileDecodingGivesTheSamePixels) {
    test::TempDir dir;
    test::write_jpeg(dir.path() / "a.jpg", 1500, 700);
    test::write_jpeg(dir.path() / "cmyk.jpg", 900, 1300, 4);
    test::write_tiff(dir.path() / "a.tif", 1300, 900);
    // 513 columns onto 512 is the tightest reduction: the boxes are scarcely wider than one pixel,
    // so a different split of the columns in the two ways would show.
    test::write_tiff(dir.path() / "small.tif", 513, 10);
    for (auto name : {"a.jpg", "cmyk.jpg", "a.tif", "small.tif"}) {
        const auto path = dir.path() / name;
        // UINT64_MAX lifts the limits, since the subject here is the pixels and not the refusals.
        auto meta = read_image_meta(path, UINT64_MAX);
        ASSERT_THAT(meta, IsOk()) << name;
        auto whole = decode_print_image(path, *meta, UINT64_MAX, UINT64_MAX, CmykHandling::Convert);
        ASSERT_THAT(whole, IsOk()) << name;
        const auto [w, h] = thumbnail_size(whole->width, whole->height);
        // Two ways to the same result: this one reduces while it decodes, the other decodes the
        // whole picture and then calls reduce_box. They must agree in each byte, so a change to
        // the rounding in one has to be made in the other.
        auto streamed = decode_reduced_image(path, *meta, w, h, UINT64_MAX, CmykHandling::Convert);
        ASSERT_THAT(streamed, IsOk()) << name;
        const auto reduced = reduce_box(*whole, w, h);
        EXPECT_EQ(streamed->width, w) << name;
        EXPECT_EQ(streamed->height, h) << name;
        EXPECT_TRUE(streamed->pixels == reduced.pixels) << name;
    }
}

// --- zip containers ---------------------------------------------------------

void write_zip(const fs::path& path, const std::vector<std::pair<std::string, Bytes>>& members) {
    // Members are stored in the order given, which lets a test put the less wanted picture first
    // and see that the archive's order does not decide.
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, bytes] : members) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be set before the header is written, because the library accepts no more
        // data for a member than its header announced.
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(a, bytes.data(), bytes.size()), static_cast<la_ssize_t>(bytes.size()));
        archive_entry_free(e);
    }
    // Closing writes the zip directory at the end of the file; without it the archive would be
    // incomplete.
    archive_write_close(a);
    archive_write_free(a);
}

// Goes through a temporary file because the fixture writes to a path. The bytes are read before
// dir is destroyed and takes the file with it.
auto png_of(std::uint32_t w, std::uint32_t h) -> Bytes {
    test::TempDir dir;
    test::write_png(dir.path() / "p.png", w, h);
    return file_bytes(dir.path() / "p.png");
}

TEST(ContainerThumbnails, MembersByExactNameInTheKindsOrder) {
    test::TempDir dir;
    const auto d = dir.path();
    // The side length serves as a label: 5 means that mergedimage.png was used, 3 that it was the
    // preview. Here the preview comes first in the archive and the merged image must still win.
    write_zip(d / "both.kra", {{"preview.png", png_of(3, 3)}, {"mergedimage.png", png_of(5, 5)}});
    write_zip(d / "preview.kra", {{"preview.png", png_of(3, 3)}});
    // The preferred member is one byte over the limit for a member, so the next name in the order
    // is tried instead of giving up.
    write_zip(d / "big.kra", {{"mergedimage.png", Bytes(k_max_zip_member_bytes + 1, 0)}, {"preview.png", png_of(3, 3)}});
    // The small "t" keeps the first member from matching, so the merged image with side 7 is used.
    // In thumb.ora the name is exact and wins although it is stored second.
    write_zip(d / "lower.ora", {{"thumbnails/thumbnail.png", png_of(3, 3)}, {"mergedimage.png", png_of(7, 7)}});
    write_zip(d / "thumb.ora", {{"mergedimage.png", png_of(7, 7)}, {"Thumbnails/thumbnail.png", png_of(2, 2)}});
    for (auto [name, side] : {std::pair{"both.kra", 5u}, {"preview.kra", 3u}, {"big.kra", 3u}, {"lower.ora", 7u},
                              {"thumb.ora", 2u}}) {
        auto png = thumb(d / name);
        ASSERT_THAT(png, IsOk());
        EXPECT_EQ(size_of(*png), std::pair(side, side)) << name;
    }
    write_zip(d / "none.kra", {{"Preview.png", png_of(3, 3)}});
    // A member of the right name that is no picture gives an image error, while an archive without
    // a matching name gives a zip error.
    write_zip(d / "junk.kra", {{"mergedimage.png", Bytes(50, 1)}});
    test::write_bytes(d / "nozip.ora", Bytes(100, 1));
    for (auto [name, prefix] : {std::pair{"none.kra", "ZIP: kein eingebettetes Vorschaubild"}, {"junk.kra", "Bild: "},
                                {"nozip.ora", "ZIP: "}}) {
        auto r = thumb(d / name);
        ASSERT_THAT(r, IsError()) << name;
        EXPECT_TRUE(reason_of(r.error()).starts_with(prefix)) << name << ": " << reason_of(r.error());
    }
}

TEST(ContainerThumbnails, AMemberWhosePixelsNeedMoreThan512MiBIsRefused) {
    // 16384 × 8193 RGBA needs 512 MiB and a little more.
    Bytes ihdr = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                  0, 0, 0x40, 0, 0, 0, 0x20, 0x01, 8, 6, 0, 0, 0};
    // The checksum of a PNG chunk covers type and data but not the length. With 8 bytes of
    // signature and 4 of length in front it starts at offset 12 and runs over 4 + 13 = 17 bytes.
    // It must be right, or the header would be rejected before its size is looked at.
    const auto crc = crc32(0, ihdr.data() + 12, 17);
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(std::uint8_t(crc >> s));
    // An empty IDAT ends the header read.
    const Bytes idat = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    ihdr.insert(ihdr.end(), idat.begin(), idat.end());
    // This chunk has no data, so just the four letters of its type, which follow the length, enter
    // the checksum.
    const auto idat_crc = crc32(0, idat.data() + 4, 4);
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(std::uint8_t(idat_crc >> s));
    auto r = decode_thumbnail_image(ihdr);
    ASSERT_THAT(r, IsError());
    // 16384 x 8193 x 4 is 536,936,448 bytes, one row of 65,536 bytes above 512 MiB. The refusal
    // must come from the header, before such a buffer is requested.
    EXPECT_EQ(reason_of(r.error()), "Bild: zu groß für eine Vorschau");
}

// --- scene files ---------------------------------------------------------

struct Block { std::string code; Bytes data; };

// The number 3 becomes 03 00 00 00 in little-endian order and 00 00 00 03 otherwise.
auto put32(Bytes& b, std::uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(little ? v >> (8 * i) : v >> (8 * (3 - i))));
}

// The data begins with width and height in the file's byte order, followed by four bytes per
// pixel. Red holds the number of the stored row, so a test can see whether the rows were turned
// over.
auto test_block(std::uint32_t w, std::uint32_t h, bool little, std::uint8_t fill = 0) -> Block {
    Bytes data;
    put32(data, w, little);
    put32(data, h, little);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) data.insert(data.end(), {std::uint8_t(y), fill, 0, 255});
    return {"TEST", data};
}

// header: "BLENDER-v300" (classic) or a newer one such as "BLENDER17-01v0500".
auto blend(const std::string& header, const std::vector<Block>& blocks) -> Bytes {
    Bytes b(header.begin(), header.end());
    // Two digits after "BLENDER" mark the newer header. Its byte order letter is then at index 12,
    // in place of index 8 in the classic form.
    const bool newer = std::isdigit(static_cast<unsigned char>(header[7])) && std::isdigit(static_cast<unsigned char>(header[8]));
    const bool little = newer ? header[12] == 'v' : header[8] == 'v';
    // The head of a block is 32 bytes long in the newer form. In the classic one it is 24 bytes
    // after '-' and 20 otherwise, because it contains a pointer of 8 or 4 bytes.
    const std::size_t size = newer ? 32 : header[7] == '-' ? 24 : 20;
    for (const auto& block : blocks) {
        const std::size_t at = b.size();
        b.insert(b.end(), block.code.begin(), block.code.end());
        // The rest of the head is filled with zeros and the length is patched in afterwards, at a
        // place that depends on the form.
        b.resize(at + size, 0);
        if (newer) {
            // The newer form stores the length in eight bytes at offset 16, lowest byte first. The
            // classic one uses four bytes at offset 4, in the byte order the header announces.
            for (int i = 0; i < 8; ++i) b[at + 16 + i] = std::uint8_t(std::uint64_t(block.data.size()) >> (8 * i));
        } else {
            Bytes len;
            put32(len, std::uint32_t(block.data.size()), little);
            std::copy(len.begin(), len.end(), b.begin() + std::ptrdiff_t(at + 4));
        }
        b.insert(b.end(), block.data.begin(), block.data.end());
    }
    return b;
}

auto gzip(const Bytes& in) -> Bytes {
    z_stream z{};
    // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The output has room for the worst case, so a single call with Z_FINISH can complete the
    // stream. The buffer is cut to the bytes really written afterwards.
    Bytes out(deflateBound(&z, in.size()) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(SceneThumbnails, EveryHeaderFormAndByteOrder) {
    // A block with other content comes first, so the reader has to use the stored length to reach
    // the preview. A wrong head size or byte order would make it miss.
    const Block other{"REND", Bytes(40, 9)};
    const Block end{"ENDB", {}};
    for (const auto& header : {std::string("BLENDER-v300"), std::string("BLENDER_V300"), std::string("BLENDER-V300"),
                               std::string("BLENDER17-01v0500")}) {
        // This has to agree with the rule in blend, where 'v' stands for little-endian. Otherwise
        // the block's data and the block's length would be written in different orders.
        const bool little = header == "BLENDER-v300" || header == "BLENDER17-01v0500";
        auto image = read_blend_thumbnail(blend(header, {other, test_block(3, 2, little), end}));
        ASSERT_TRUE(image) << header;
        EXPECT_EQ(image->width, 3u);
        EXPECT_EQ(image->height, 2u);
        // Stored bottom-up: the last stored row (red 1) is the top.
        EXPECT_EQ(image->pixels[0], 1) << header;
        // The second row of the picture starts 3 pixels of 4 bytes in, and it is the first stored
        // row with red 0.
        EXPECT_EQ(image->pixels[3 * 4], 0) << header;
    }
}

TEST(SceneThumbnails, NothingWithoutAUsableBlock) {
    const Block end{"ENDB", {}};
    const Block dna{"DNA1", Bytes(8, 0)};
    // The block cases are a file without a preview, a good preview that stands behind DNA1 and is
    // no longer looked for, a width of 4097 and a width of 0. The answer is simply no picture.
    std::vector<Bytes> cases = {
        blend("BLENDER-v300", {{"REND", Bytes(8, 0)}, end}),
        blend("BLENDER-v300", {dna, test_block(2, 2, true)}),
        blend("BLENDER-v300", {test_block(4097, 1, true)}),
        blend("BLENDER-v300", {test_block(0, 1, true)}),
        Bytes{0x28, 0xB5, 0x2F, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        Bytes{0x1F, 0x8B, 1, 2, 3},
    };
    // A good block stands behind 4000 empty ones and must not be found, so the number of blocks
    // the reader visits is bounded even when the file goes on.
    std::vector<Block> many(4000, Block{"DATA", {}});
    many.push_back(test_block(2, 2, true));
    cases.push_back(blend("BLENDER-v300", many));
    auto cut = blend("BLENDER-v300", {test_block(2, 2, true)});
    // With a single byte missing from the last pixel the block is refused as a whole, not returned
    // in part.
    cut.resize(cut.size() - 1);
    cases.push_back(cut);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(read_blend_thumbnail(cases[i])) << i;
}

TEST(SceneThumbnails, FilesGzipAndThe24MiBPrefix) {
    test::TempDir dir;
    const auto plain = blend("BLENDER-v300", {test_block(2, 2, true), {"ENDB", {}}});
    test::write_bytes(dir.path() / "plain.blend", plain);
    test::write_bytes(dir.path() / "packed.blend", gzip(plain));
    // The filler is as large as the prefix that is read from a file, so the preview lies wholly
    // behind it.
    const auto far = blend("BLENDER-v300", {{"FILL", Bytes(k_blend_prefix_bytes, 0)}, test_block(2, 2, true)});
    test::write_bytes(dir.path() / "far.blend", far);
    for (auto name : {"plain.blend", "packed.blend"}) {
        auto png = thumb(dir.path() / name);
        ASSERT_THAT(png, IsOk());
        EXPECT_EQ(size_of(*png), std::pair(2u, 2u));
    }
    // The same bytes work when handed over in memory. The limit therefore belongs to the reading
    // of the file and not to the block reader.
    EXPECT_TRUE(read_blend_thumbnail(far));
    auto r = thumb(dir.path() / "far.blend");
    ASSERT_THAT(r, IsError());
    EXPECT_EQ(reason_of(r.error()), "Blender: keine eingebettete Vorschau");
}

// --- vector drawings ------------------------------------------------------------

auto svg(std::string_view w, std::string_view h, std::string_view body = "") -> std::string {
    // The sizes are passed as text, so fractions such as "0.1" reach the parser unchanged. The
    // result ends in "</svg>", and the size test further down counts on those six characters.
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="{}" height="{}">{}</svg>)",
                       w, h, body);
}

auto decode(const Bytes& png) -> DecodedImage {
    // A failure is reported here and an empty image returned, so the callers must check for pixels
    // before they index into them.
    auto image = decode_image_bytes(png, 1 << 30);
    EXPECT_THAT(image, IsOk());
    return image ? *image : DecodedImage{};
}

TEST(VectorThumbnails, CanvasSizesFollowTheScaleRule) {
    test::TempDir dir;
    // A drawing is enlarged at most four times and until its longer side is 512: 100 x 50 gives
    // 400 x 200, and 128 x 64 just reaches 512 x 256. 1000 x 10 shrinks to 512 x 5.12, cut to 5. A
    // side of 0.1 comes out as 4, as if it were 1.
    for (auto [w, h, tw, th] : {std::tuple{"100", "50", 400u, 200u}, {"1000", "10", 512u, 5u}, {"0.1", "0.1", 4u, 4u},
                                {"128", "64", 512u, 256u}}) {
        test::write_file(dir.path() / "a.svg", svg(w, h, R"(<rect width="100%" height="100%" fill="red"/>)"));
        auto png = thumb(dir.path() / "a.svg");
        ASSERT_THAT(png, IsOk());
        EXPECT_EQ(size_of(*png), std::pair(tw, th)) << w << "x" << h;
    }
}

TEST(VectorThumbnails, OnlyEmbeddedImagesAreDrawn) {
    test::TempDir dir;
    test::write_png(dir.path() / "pic.png", 4, 4);
    const std::string base64 = [&] {
        static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const auto b = file_bytes(dir.path() / "pic.png");
        std::string out;
        for (std::size_t i = 0; i < b.size(); i += 3) {
            // Three bytes are packed into 24 bits and given out as four groups of six. Where the
            // input ends early the missing bytes count as 0 and '=' takes the place of their
            // characters, so one left-over byte gives two characters and "==".
            const std::uint32_t v = b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) | (i + 2 < b.size() ? b[i + 2] : 0);
            out += k[v >> 18 & 63];
            out += k[v >> 12 & 63];
            out += i + 1 < b.size() ? k[v >> 6 & 63] : '=';
            out += i + 2 < b.size() ? k[v & 63] : '=';
        }
        return out;
    }();
    const auto image_of = [&](const std::string& href) {
        // The drawing lies in the same folder as pic.png, so the bare file name would lead to the
        // picture if links to files were followed.
        test::write_file(dir.path() / "i.svg",
                         svg("128", "128", fmt::format(R"(<image width="128" height="128" xlink:href="{}"/>)", href)));
        auto png = thumb(dir.path() / "i.svg");
        EXPECT_THAT(png, IsOk());
        return png ? decode(*png) : DecodedImage{};
    };
    // 128 units at four times the size make a canvas of 512 x 512, and row 256, column 256 is its
    // centre. The last of the four bytes is alpha, which stays 0 when no picture was drawn.
    const auto opaque = [](const DecodedImage& i) { return !i.pixels.empty() && i.pixels[4 * (256 * 512 + 256) + 3] == 255; };
    EXPECT_TRUE(opaque(image_of("data:image/png;base64," + base64)));
    // A link to a file is no error: image_of still expects a preview, in which the picture is left
    // out. The relative name, the file URL and the absolute path are treated alike.
    EXPECT_FALSE(opaque(image_of("pic.png")));
    EXPECT_FALSE(opaque(image_of("file://" + (dir.path() / "pic.png").string())));
    EXPECT_FALSE(opaque(image_of((dir.path() / "pic.png").string())));
}

TEST(VectorThumbnails, RefusesGzipOtherTextAndOversizedFiles) {
    test::TempDir dir;
    const std::string small = svg("10", "10");
    std::string exact = small;
    // The blanks go in front of the closing "</svg>", so the drawing stays well-formed while it
    // grows to exactly k_max_svg_bytes. One more blank then crosses the limit.
    exact.insert(exact.size() - 6, std::string(k_max_svg_bytes - small.size(), ' '));
    test::write_file(dir.path() / "exact.svg", exact);
    exact.insert(exact.size() - 6, " ");
    test::write_file(dir.path() / "over.svg", exact);
    const Bytes plain(small.begin(), small.end());
    // The content is a good drawing once unpacked. It has to be refused all the same, whereas a
    // packed scene file is accepted.
    test::write_bytes(dir.path() / "packed.svg", gzip(plain));
    // The byte 0xE4 followed by '<' is no valid UTF-8, so the text cannot be read as such.
    test::write_file(dir.path() / "latin1.svg", svg("10", "10", "<text>\xE4</text>"));
    test::write_file(dir.path() / "broken.svg", "<svg");
    auto ok = thumb(dir.path() / "exact.svg");
    EXPECT_THAT(ok, IsOk());
    auto over = thumb(dir.path() / "over.svg");
    ASSERT_THAT(over, IsError());
    EXPECT_EQ(reason_of(over.error()), "SVG: Datei zu groß");
    for (auto name : {"packed.svg", "latin1.svg", "broken.svg"}) {
        auto r = thumb(dir.path() / name);
        ASSERT_THAT(r, IsError()) << name;
        EXPECT_TRUE(reason_of(r.error()).starts_with("SVG: ")) << name << ": " << reason_of(r.error());
    }
}

TEST(VectorThumbnails, TextTakesTheLibrarysFontsAndFallsBackToGlyphs) {
    const fs::path mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    const fs::path serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
    // The system fonts are not part of the source tree, so a machine without them skips the test
    // instead of failing it.
    if (!fs::exists(mono) || !fs::exists(serif)) GTEST_SKIP() << "test fonts missing";
    const fs::path brand = fs::path(PV_SOURCE_DIR) / "resources/packs/shared/fonts/league-spartan/LeagueSpartan-Bold.woff2";
    test::TempDir dir;
    // 200 x 60 drawn at 2.56: the text spans about the left half of the canvas.
    const auto render = [&](std::string_view family, std::vector<fs::path> fonts) {
        test::write_file(dir.path() / "t.svg",
                         svg("200", "60", fmt::format(R"(<text x="4" y="44" font-family="{}" font-size="40">Wg&amp;1</text>)",
                                                      family)));
        auto png = thumb(dir.path() / "t.svg", fonts);
        EXPECT_THAT(png, IsOk()) << family;
        return png ? decode(*png) : DecodedImage{};
    };
    // Counts the pixels with any coverage in the columns from x0 up to but not including x1. The
    // bound on the image width keeps the index inside the row.
    const auto ink = [](const DecodedImage& image, std::uint32_t x0, std::uint32_t x1) {
        std::size_t n = 0;
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = x0; x < std::min(x1, image.width); ++x) n += image.pixels[4 * (y * image.width + x) + 3] > 0;
        return n;
    };
    const auto as_mono = render("DejaVu Sans Mono", {mono});
    // Different families must give different pixels; otherwise the fonts that were passed in would
    // have had no effect.
    EXPECT_NE(render("DejaVu Serif", {serif}).pixels, as_mono.pixels);
    // The library's face wins over the fallback when it is the one asked for.
    EXPECT_NE(render("DejaVu Sans Mono", {}).pixels, as_mono.pixels);
    // The brand font comes as WOFF2, so a difference from the fallback also shows that this packed
    // format was read.
    EXPECT_NE(render("League Spartan", {brand}).pixels, render("League Spartan", {}).pixels);
    // A family nobody shipped still draws glyphs where the text stands, and
    // nothing beyond it.
    for (const auto& image : {render("Nobody Sans", {}), render("Nobody Sans", {brand}), as_mono}) {
        // A narrower canvas would leave the columns from 400 on without pixels to count, and the
        // check for emptiness would pass without having tested anything.
        ASSERT_EQ(image.width, 512u);
        // The text starts at x = 4, which is column 10.24 on the canvas. Requiring more than 2000
        // covered pixels rules out a blank result or a few stray dots.
        EXPECT_GT(ink(image, 10, 200), 2000u);
        EXPECT_EQ(ink(image, 400, 512), 0u);
    }
}

}  // namespace
}  // namespace pv
