/*
 * Feeds the image reader files built byte by byte or through the format libraries, and compares
 * metadata, pixels and error texts with values computed here. Small builders such as segment,
 * png_chunk and tiff_with nest into whole files, which makes it possible to place one odd field
 * and leave the rest valid. Most tests follow the same route: write the file, call
 * read_image_meta, then hand its result to decode_print_image. Together they cover resolution and
 * colour profiles, pixel layouts, refusals, and reading from memory.
 */
#include <gtest/gtest.h>
#include <lcms2.h>
#include <webp/encode.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include "core/image/colorants.h"
#include "core/image/image.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test::TempDir;

// A braced list picks this overload over the Bytes one below. Braces also forbid narrowing, which
// is why callers cast every computed byte.
void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

auto segment(std::uint8_t marker, const Bytes& payload) -> Bytes {
    // The length field counts itself but not the marker: a JFIF payload of 14 bytes is stored as
    // 16. A payload may hold at most 65533 bytes.
    const std::size_t len = payload.size() + 2;
    Bytes out{0xFF, marker, std::uint8_t(len >> 8), std::uint8_t(len)};
    append(out, payload);
    return out;
}

// units is 0 for a bare aspect ratio, 1 for dots per inch and 2 for dots per centimetre. The
// densities are big-endian, and the last two bytes declare an empty thumbnail.
auto jfif(std::uint8_t units, std::uint16_t x, std::uint16_t y) -> Bytes {
    return {'J', 'F', 'I', 'F', 0, 1, 2, units, std::uint8_t(x >> 8), std::uint8_t(x), std::uint8_t(y >> 8),
            std::uint8_t(y), 0, 0};
}

// A little-endian Exif block: XResolution and YResolution as RATIONAL, then ResolutionUnit.
auto exif(std::uint32_t num, std::uint32_t den, std::uint16_t unit, std::uint16_t claimed_entries = 3) -> Bytes {
    // claimed_entries goes into the count field, while three entries are written regardless. A
    // larger number therefore makes a directory that promises more than the block holds.
    Bytes t{'I', 'I', 42, 0, 8, 0, 0, 0, std::uint8_t(claimed_entries), std::uint8_t(claimed_entries >> 8)};
    // Header, count, three entries of 12 bytes and the next-directory offset end at 50. The offset
    // counts from the "II" and not from the "Exif" prefix, which is put in front only at the end.
    // Both resolutions point to the one fraction stored there.
    const std::uint32_t data = 8 + 2 + 3 * 12 + 4;
    // The count is fixed at 1. A value is written as four little-endian bytes, so a SHORT lands in
    // the first two bytes of its field, where it belongs.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        append(t, {std::uint8_t(tag), std::uint8_t(tag >> 8), std::uint8_t(type), 0, 1, 0, 0, 0, std::uint8_t(value),
                   std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)});
    };
    entry(282, 5, data);
    entry(283, 5, data);
    entry(296, 3, unit);
    append(t, {0, 0, 0, 0});
    for (std::uint32_t v : {num, den}) append(t, {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    Bytes payload{'E', 'x', 'i', 'f', 0, 0};
    append(payload, t);
    return payload;
}

// seq numbers the piece from 1, and the byte after it always announces two pieces in total.
auto icc_chunk(std::uint8_t seq, const Bytes& data) -> Bytes {
    Bytes p{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, seq, 2};
    append(p, data);
    return p;
}

auto jpeg_with(const std::vector<Bytes>& segments) -> Bytes {
    Bytes out{0xFF, 0xD8};
    for (const auto& s : segments) append(out, s);
    // The frame header declares 8-bit samples, height 10, width 20 and three components. It comes
    // after the given segments, and no scan follows, so these files serve for metadata only.
    append(out, segment(0xC0, {8, 0, 10, 0, 20, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0}));
    append(out, {0xFF, 0xD9});
    return out;
}

TEST(ImageIntake, JpegResolutionAndProfileFromTheirSegments) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes file;
        DpiSource source;
        double dpi;
    };
    // Units 0 say nothing about size, so the first file falls back to Exif, while a JFIF density
    // with a real unit wins over Exif. 100 per centimetre is 254 per inch, and 600/2 is 300 with
    // Exif unit 1 read as inches. A zero denominator gives no resolution, and neither do 40
    // claimed entries, which would need 480 bytes in a block of 58.
    const Case cases[] = {
        {"exif.jpg", jpeg_with({segment(0xE0, jfif(0, 1, 1)), segment(0xE1, exif(300, 1, 2))}), DpiSource::Exif, 300},
        {"jfif.jpg", jpeg_with({segment(0xE0, jfif(1, 72, 72)), segment(0xE1, exif(300, 1, 2))}), DpiSource::Jfif, 72},
        {"cm.jpg", jpeg_with({segment(0xE0, jfif(2, 100, 100))}), DpiSource::Jfif, 254},
        {"unit1.jpg", jpeg_with({segment(0xE1, exif(600, 2, 1))}), DpiSource::Exif, 300},
        {"exifcm.jpg", jpeg_with({segment(0xE1, exif(100, 1, 3))}), DpiSource::Exif, 254},
        {"zero.jpg", jpeg_with({segment(0xE1, exif(300, 0, 2))}), DpiSource::None, 0},
        {"claims.jpg", jpeg_with({segment(0xE1, exif(300, 1, 2, 40))}), DpiSource::None, 0},
        {"none.jpg", jpeg_with({}), DpiSource::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_bytes(dir / c.name, c.file);
        auto meta = read_image_meta(dir / c.name, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk());
        EXPECT_EQ(meta->dpi_source, c.source);
        // Without a source there is no meaningful number, so dpi_x is left unchecked.
        if (c.source != DpiSource::None) {
            EXPECT_DOUBLE_EQ(meta->dpi_x, c.dpi);
        }
    }
    // Pieces arrive as 2, 1, 2. They are joined by number, and those with the same number keep
    // their file order: "ab", then "cd", then "e".
    test::write_bytes(dir / "icc.jpg", jpeg_with({segment(0xE2, icc_chunk(2, {'c', 'd'})),
                                                       segment(0xE2, icc_chunk(1, {'a', 'b'})),
                                                       segment(0xE2, icc_chunk(2, {'e'}))}));
    auto meta = read_image_meta(dir / "icc.jpg", k_max_image_pixels);
    ASSERT_THAT(meta, IsOk());
    EXPECT_EQ(meta->icc_profile, (Bytes{'a', 'b', 'c', 'd', 'e'}));
}

auto png_chunk(const char* type, const Bytes& data) -> Bytes {
    // The length covers the data alone, whereas the checksum below covers the type and the data.
    // That is why body is built separately.
    Bytes out{std::uint8_t(data.size() >> 24), std::uint8_t(data.size() >> 16), std::uint8_t(data.size() >> 8),
              std::uint8_t(data.size())};
    Bytes body(type, type + 4);
    append(body, data);
    append(out, body);
    const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
    append(out, {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
    return out;
}

// Declares 8-bit RGBA of any size with an empty IDAT. Metadata can be read from it, but there are
// no pixels to decode, so huge sizes cost nothing.
auto png_header_only(std::uint32_t w, std::uint32_t h) -> Bytes {
    Bytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    append(out, png_chunk("IHDR", {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w),
                                   std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h),
                                   8, 6, 0, 0, 0}));
    append(out, png_chunk("IDAT", {}));
    append(out, png_chunk("IEND", {}));
    return out;
}

TEST(ImageIntake, PixelLimitIsAppliedFromTheHeader) {
    TempDir dir;
    test::write_bytes(dir / "genau.png", png_header_only(12000, 10000));
    // One row more makes 120,012,000 pixels instead of 120,000,000, so the limit must lie between
    // the two and include the smaller.
    test::write_bytes(dir / "mehr.png", png_header_only(12000, 10001));
    auto at = read_image_meta(dir / "genau.png", k_max_image_pixels);
    ASSERT_THAT(at, IsOk());
    EXPECT_EQ(at->width_px, 12000u);
    auto past = read_image_meta(dir / "mehr.png", k_max_image_pixels);
    ASSERT_THAT(past, IsError());
    EXPECT_TRUE(past.error().is<PrintError::TooLarge>());
}

// A TIFF of w x h with the given samples, written by libtiff as the test asks.
struct TiffLayout {
    const char* name;
    int bits;
    int colours;   // 1 or 3
    int extra;     // EXTRASAMPLE_* or -1 for none
    bool tiled;
    bool separate;
    bool min_is_white;
};

// The straight colour and alpha the test means; written premultiplied for associated alpha.
auto straight(std::uint32_t x, std::uint32_t y, int c) -> std::uint8_t {
    // The | 1 keeps alpha odd and thus never 0, so the colour can be recovered after
    // premultiplying. (0, 0) is fully opaque, (1, 0) gives 37 and (2, 0) gives 74 | 1 = 75.
    if (c == 3) return static_cast<std::uint8_t>(x * 37 + y * 11 == 0 ? 255 : (x * 37 + y * 11) % 256 | 1);
    return static_cast<std::uint8_t>((x * (7 + c) + y * (3 + c)) % 256);
}

void write_layout(const fs::path& path, const TiffLayout& l, std::uint32_t w, std::uint32_t h) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // A fatal assertion returns from this function alone, and the calling test goes on to read the
    // file.
    ASSERT_TRUE(tif);
    const int spp = l.colours + (l.extra >= 0 ? 1 : 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 l.colours == 3 ? PHOTOMETRIC_RGB : l.min_is_white ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (l.extra >= 0) {
        // libtiff takes this tag as a count and a pointer to 16-bit values, so the int is
        // converted into a variable of that type first.
        const std::uint16_t extra = static_cast<std::uint16_t>(l.extra);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (l.tiled) {
        // Tile sides must be multiples of 16. A 37 x 21 picture then needs 3 x 2 tiles, with those
        // on the right and bottom reaching past its edge.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    } else {
        // Seven rows to a strip split the 21 rows of the tests into exactly three strips.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7);
    }
    const int bytes = l.bits / 8;
    auto value = [&](std::uint32_t x, std::uint32_t y, int c) -> std::uint16_t {
        // Samples past the colours are alpha, which straight knows as channel 3. A gray picture
        // uses the pattern of channel 0.
        std::uint32_t v = straight(x, y, c < l.colours ? (l.colours == 1 ? 0 : c) : 3);
        // Premultiplies with rounding: at (1, 0) colour 7 and alpha 37 store (259 + 127) / 255 =
        // 1. Alpha itself is stored as it is.
        if (c < l.colours && l.extra == EXTRASAMPLE_ASSOCALPHA) v = (v * straight(x, y, 3) + 127) / 255;
        if (c < l.colours && l.min_is_white) v = 255 - v;
        // Multiplying by 257 repeats the byte, so 255 becomes 65535 and the 16-bit sample reduces
        // to the same 8-bit value. Inverting comes before this step because it works on the 8-bit
        // scale.
        return static_cast<std::uint16_t>(bytes == 2 ? v * 257 : v);
    };
    auto fill = [&](std::vector<std::uint8_t>& buf, std::uint32_t x0, std::uint32_t y0, std::uint32_t bw,
                    std::uint32_t bh, int plane) {
        const int per = l.separate ? 1 : spp;
        for (std::uint32_t r = 0; r < bh; ++r)
            for (std::uint32_t c = 0; c < bw; ++c)
                for (int s = 0; s < per; ++s) {
                    // Positions past the edge repeat the last column or row, which fills the
                    // unused part of an edge tile with defined values.
                    const std::uint32_t x = std::min(w - 1, x0 + c), y = std::min(h - 1, y0 + r);
                    const std::uint16_t v = value(x, y, l.separate ? plane : s);
                    // With one byte per sample, memcpy takes the first byte of v in memory, which
                    // is the low one on a little-endian host. With two, both bytes are equal.
                    std::memcpy(buf.data() + ((std::size_t(r) * bw + c) * per + s) * bytes, &v, bytes);
                }
    };
    const int planes = l.separate ? spp : 1;
    // Separate layouts are written one whole plane after another; interleaved ones make a single
    // pass that carries all samples.
    for (int plane = 0; plane < planes; ++plane) {
        if (l.tiled) {
            // TIFFTileSize depends on the tags set above: with separate planes it is the size of
            // one plane's tile, matching the single sample per pixel that fill writes.
            std::vector<std::uint8_t> buf(static_cast<std::size_t>(TIFFTileSize(tif)));
            for (std::uint32_t y = 0; y < h; y += 16)
                for (std::uint32_t x = 0; x < w; x += 16) {
                    fill(buf, x, y, 16, 16, plane);
                    TIFFWriteTile(tif, buf.data(), x, y, 0, static_cast<tsample_t>(plane));
                }
        } else {
            std::vector<std::uint8_t> buf(std::size_t(w) * (l.separate ? 1 : spp) * bytes);
            for (std::uint32_t y = 0; y < h; ++y) {
                fill(buf, 0, y, w, 1, plane);
                TIFFWriteScanline(tif, buf.data(), y, static_cast<tsample_t>(plane));
            }
        }
    }
    TIFFClose(tif);
}

TEST(ImageIntake, TiffAlphaLayoutsDecodeToTheStraightPixels) {
    TempDir dir;
    const TiffLayout layouts[] = {
        {"grau-alpha.tif", 8, 1, EXTRASAMPLE_UNASSALPHA, false, false, false},
        {"grau-16.tif", 16, 1, EXTRASAMPLE_UNASSALPHA, false, false, false},
        {"weiss.tif", 8, 1, -1, false, false, true},
        {"rgba-16.tif", 16, 3, EXTRASAMPLE_UNASSALPHA, false, false, false},
        {"kacheln.tif", 8, 3, EXTRASAMPLE_UNASSALPHA, true, false, false},
        {"kacheln-ebenen.tif", 8, 3, EXTRASAMPLE_UNASSALPHA, true, true, false},
        {"ebenen.tif", 16, 3, EXTRASAMPLE_UNASSALPHA, false, true, false},
        {"streifen.tif", 8, 3, EXTRASAMPLE_UNASSALPHA, false, false, false},
        {"rgb-16.tif", 16, 3, -1, false, false, false},
    };
    // 37 and 21 are not multiples of 16, so tiled files have partly used tiles on both edges.
    const std::uint32_t w = 37, h = 21;
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        write_layout(dir / l.name, l, w, h);
        auto meta = read_image_meta(dir / l.name, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk());
        auto image = decode_print_image(dir / l.name, *meta, k_max_image_pixels, k_max_image_bytes);
        ASSERT_THAT(image, IsOk());
        // Mismatches are counted, so a broken layout gives one failure with a total instead of up
        // to 3108 messages.
        int wrong = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    // Layouts without an extra sample must come out opaque. Gray repeats channel 0
                    // in all three colours, and the min-is-white file, stored inverted, must
                    // decode to the same straight values.
                    const int expected = c == 3 ? (l.extra >= 0 ? straight(x, y, 3) : 255)
                                                : straight(x, y, l.colours == 1 ? 0 : c);
                    wrong += image->pixels[(std::size_t(y) * w + x) * 4 + c] != expected;
                }
        EXPECT_EQ(wrong, 0);
    }
    // Associated alpha is un-premultiplied: within rounding of the straight values.
    const TiffLayout assoc{"assoziiert.tif", 8, 3, EXTRASAMPLE_ASSOCALPHA, false, false, false};
    write_layout(dir / assoc.name, assoc, w, h);
    auto meta = read_image_meta(dir / assoc.name, k_max_image_pixels);
    ASSERT_THAT(meta, IsOk());
    auto image = decode_print_image(dir / assoc.name, *meta, k_max_image_pixels, k_max_image_bytes);
    ASSERT_THAT(image, IsOk());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* p = image->pixels.data() + (std::size_t(y) * w + x) * 4;
            // Alpha is stored unscaled and must match exactly. It also divides in the tolerance
            // below, which works because straight never returns an alpha of 0.
            ASSERT_EQ(p[3], straight(x, y, 3));
            // One step of a premultiplied sample is worth 255 / alpha in the straight colour, so
            // the tolerance grows as alpha shrinks: about 7.9 at alpha 37, but 2 at alpha 255.
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], straight(x, y, c), 255.0 / p[3] + 1) << x << "," << y;
        }
}

TEST(ImageIntake, TiffResolutionTakesOnlyRealTypes) {
    TempDir dir;
    struct Case {
        const char* name;
        int unit;  // -1: none written
        DpiSource source;
        double dpi;
    };
    // 300 per centimetre is 300 * 2.54 = 762 per inch. RESUNIT_NONE leaves the numbers without a
    // scale, so no resolution is reported although both tags are present.
    const Case cases[] = {
        {"inch.tif", RESUNIT_INCH, DpiSource::TiffTags, 300},
        {"cm.tif", RESUNIT_CENTIMETER, DpiSource::TiffTags, 762},
        {"ohne.tif", RESUNIT_NONE, DpiSource::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_tiff(dir / c.name, 4, 4);
        // The fixture writer sets no resolution, so the finished file is opened for update and its
        // directory is written anew with the extra tags.
        TIFF* tif = TIFFOpen((dir / c.name).c_str(), "r+");
        ASSERT_TRUE(tif);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, c.unit);
        TIFFRewriteDirectory(tif);
        TIFFClose(tif);
        auto meta = read_image_meta(dir / c.name, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk());
        EXPECT_EQ(meta->dpi_source, c.source);
        if (c.source != DpiSource::None) {
            EXPECT_NEAR(meta->dpi_x, c.dpi, 1e-9);
        }
    }
    // A hand-made little-endian TIFF whose XResolution and YResolution are SHORT.
    Bytes t{'I', 'I', 42, 0, 8, 0, 0, 0};
    // Must equal the number of entry calls below, because both the count field and the pixel
    // offset depend on it: 8 + 2 + 120 + 4 = 134.
    const std::uint16_t n = 10;
    append(t, {std::uint8_t(n), 0});
    const std::uint32_t pixel = 8 + 2 + n * 12 + 4;
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        append(t, {std::uint8_t(tag), std::uint8_t(tag >> 8), std::uint8_t(type), 0, 1, 0, 0, 0, std::uint8_t(value),
                   std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)});
    };
    entry(256, 3, 1);      // width
    entry(257, 3, 1);      // height
    entry(258, 3, 8);      // bits
    entry(259, 3, 1);      // no compression
    entry(262, 3, 1);      // min-is-black
    entry(273, 4, pixel);  // strip offset
    entry(278, 3, 1);      // rows per strip
    entry(279, 4, 1);      // strip bytes
    entry(282, 3, 300);    // XResolution as SHORT
    entry(283, 3, 300);
    // Four zero bytes end the directory list, and 0x80 is the one pixel, landing exactly at offset
    // 134.
    append(t, {0, 0, 0, 0, 0x80});
    test::write_bytes(dir / "short.tif", t);
    auto meta = read_image_meta(dir / "short.tif", k_max_image_pixels);
    // The odd type must not spoil the file: it still reads as a valid image and merely has no
    // resolution.
    ASSERT_THAT(meta, IsOk());
    EXPECT_EQ(meta->dpi_source, DpiSource::None);
}

TEST(ImageIntake, WebpProfileComesFromTheExtendedChunkList) {
    TempDir dir;
    std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
    std::uint8_t* out = nullptr;
    // The fourth number is the row stride, 4 pixels of 4 bytes. The encoder allocates the output,
    // so it is copied into simple before WebPFree releases it.
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), 4, 4, 16, &out);
    ASSERT_GT(size, 12u);
    const Bytes simple(out, out + size);
    WebPFree(out);
    // Seven bytes, an odd length, so the padding rule for chunks comes into play. The last byte is
    // above 127, which catches a reader that treats the profile as text.
    const Bytes icc{'p', 'r', 'o', 'f', 'i', 'l', 0xE9};
    // The VP8X chunk has 10 bytes: flags for a profile (0x20) and alpha (0x10), three reserved
    // bytes, then width and height less one, so 3 means 4 pixels.
    Bytes body{'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x20 | 0x10, 0, 0, 0, 3, 0, 0, 3, 0, 0};
    // The chunk size is 7 and leaves the padding byte out. A reader must skip that byte by itself
    // to find the picture behind it.
    append(body, {'I', 'C', 'C', 'P', std::uint8_t(icc.size()), 0, 0, 0});
    append(body, icc);
    body.push_back(0);  // padding of an odd chunk
    // The first 12 bytes of the simple file are its own RIFF header; what follows is the picture
    // chunk, reused unchanged.
    append(body, Bytes(simple.begin() + 12, simple.end()));
    // The RIFF size counts what follows the size field, and body already begins with "WEBP", so
    // its length fits as it is.
    Bytes file{'R', 'I', 'F', 'F', std::uint8_t(body.size()), std::uint8_t(body.size() >> 8),
               std::uint8_t(body.size() >> 16), std::uint8_t(body.size() >> 24)};
    append(file, body);
    test::write_bytes(dir / "farbe.webp", file);
    test::write_bytes(dir / "schlicht.webp", simple);
    auto meta = read_image_meta(dir / "farbe.webp", k_max_image_pixels);
    ASSERT_THAT(meta, IsOk());
    EXPECT_EQ(meta->icc_profile, icc);
    auto plain = read_image_meta(dir / "schlicht.webp", k_max_image_pixels);
    ASSERT_THAT(plain, IsOk());
    EXPECT_FALSE(plain->icc_profile.has_value());
}

TEST(ImageIntake, HexColoursAndColorants) {
    using Rgb = std::array<std::uint8_t, 3>;
    // Blanks around the text and repeated # signs are dropped. Three digits are doubled one by
    // one, so f80 means ff 88 00, or 255, 136, 0. Four digits, a letter past f and an empty rest
    // are refused.
    const std::pair<const char*, std::optional<Rgb>> cases[] = {
        {" #FFF \t", Rgb{255, 255, 255}}, {"##ffffff", Rgb{255, 255, 255}}, {"#f80", Rgb{255, 136, 0}},
        {"102030", Rgb{16, 32, 48}},      {"#ffff", std::nullopt},         {"fff0", std::nullopt},
        {"#12345g", std::nullopt},        {"", std::nullopt},              {"#", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_hex_color(text), expected) << text;

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE other = cmsCreate_sRGBProfile();
    // Two profiles built separately must match, so the comparison goes by colorant values and not
    // by handle.
    EXPECT_TRUE(icc_colorants_match(srgb, other));
    auto* red = static_cast<cmsCIEXYZ*>(cmsReadTag(other, cmsSigRedColorantTag));
    ASSERT_TRUE(red);
    // The tag's memory belongs to the profile, so a copy is changed and then written back. The
    // shift of 0.0061 in X alone must be enough to tell the profiles apart.
    cmsCIEXYZ moved = *red;
    moved.X += 0.0061;
    cmsWriteTag(other, cmsSigRedColorantTag, &moved);
    EXPECT_FALSE(icc_colorants_match(srgb, other));
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), nullptr);
    // A gray profile carries no red, green and blue colorants, and that counts as no match.
    EXPECT_FALSE(icc_colorants_match(srgb, gray));
    cmsCloseProfile(gray);
    cmsCloseProfile(other);
    cmsCloseProfile(srgb);
}

// Covers just the Decode variant, whose wording these tests check; the remaining kinds collapse
// into "other" and so fail a comparison with a real text.
auto decode_text(const PrintError& e) -> std::string {
    if (auto* d = e.get_if<PrintError::Decode>()) return d->reason;
    return "other";
}

auto file_bytes(const fs::path& p) -> Bytes {
    // A file that cannot be opened gives empty bytes, so a later comparison fails instead of this
    // helper.
    std::FILE* f = std::fopen(p.c_str(), "rb");
    Bytes out;
    if (!f) return out;
    std::uint8_t buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// Copies the four samples out, so they can be compared as one value. x and y must lie inside the
// image, since nothing is checked here.
auto rgba_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
    const auto* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

auto opaque(std::array<std::uint8_t, 3> c) -> std::array<std::uint8_t, 4> { return {c[0], c[1], c[2], 255}; }

TEST(ImageIntake, GifFirstPictureOnItsScreenWithTransparency) {
    TempDir dir;
    using test::GifFrame;
    test::write_gif(dir / "flat.gif", 9, 7, {GifFrame{0, 0, 9, 7}});
    // 19 rows are enough for each of the four interlace passes to hold several lines: 3, 2, 5 and
    // 9.
    test::write_gif(dir / "zeilen.gif", 9, 19, {GifFrame{0, 0, 9, 19, true}});
    // A smaller first picture off the corner, with index 0 transparent, and a second one.
    test::write_gif(dir / "film.gif", 12, 10, {GifFrame{2, 3, 6, 5, false, 0}, GifFrame{0, 0, 12, 10}});
    struct Case {
        const char* name;
        std::uint32_t w, h;
        bool alpha, animated;
    };
    for (const Case& c : {Case{"flat.gif", 9, 7, false, false}, Case{"zeilen.gif", 9, 19, false, false},
                          Case{"film.gif", 12, 10, true, true}}) {
        SCOPED_TRACE(c.name);
        auto meta = read_image_meta(dir / c.name, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk());
        EXPECT_EQ(meta->format, ImageFormat::Gif);
        EXPECT_EQ(std::pair(meta->width_px, meta->height_px), std::pair(c.w, c.h));
        EXPECT_EQ(meta->channels, ChannelLayout::Indexed);
        EXPECT_EQ(meta->has_alpha, c.alpha);
        EXPECT_EQ(meta->animated, c.animated);
        auto image = decode_print_image(dir / c.name, *meta, k_max_image_pixels, k_max_image_bytes);
        ASSERT_THAT(image, IsOk());
        ASSERT_EQ(std::pair(image->width, image->height), std::pair(c.w, c.h));
        if (!c.animated) {
            for (std::uint32_t y = 0; y < c.h; ++y)
                for (std::uint32_t x = 0; x < c.w; ++x)
                    ASSERT_EQ(rgba_at(*image, x, y), opaque(test::palette_colour(test::pattern(x, y, 0)))) << x << "," << y;
            continue;
        }
        // The second frame would cover this corner with an opaque colour, so a clear pixel here
        // also shows that only the first frame was drawn.
        EXPECT_EQ(rgba_at(*image, 0, 0)[3], 0);  // outside the first picture
        EXPECT_EQ(rgba_at(*image, 2, 3)[3], 0);  // its index 0 is transparent
        // Screen position (3, 4) is (1, 1) inside a frame placed at (2, 3). Its index is 3 + 5 =
        // 8, which gives the colour {8, 247, 56}.
        EXPECT_EQ(rgba_at(*image, 3, 4), opaque(test::palette_colour(test::pattern(1, 1, 0))));
    }
    // Ends two bytes into the screen descriptor. Only the start of the error text is fixed by the
    // check.
    test::write_bytes(dir / "kurz.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0});
    auto broken = read_image_meta(dir / "kurz.gif", k_max_image_pixels);
    ASSERT_THAT(broken, IsError());
    EXPECT_TRUE(decode_text(broken.error()).starts_with("gif: ")) << decode_text(broken.error());
}

// The library reads GIF and BMP; the print check takes PNG, JPEG, TIFF and
// WebP only, and names a refused file by its extension.
TEST(ImageIntake, PrintAnalysisRefusesGifAndBmpThatTheLibraryReads) {
    TempDir dir;
    test::write_gif(dir / "flat.gif", 9, 7, {test::GifFrame{0, 0, 9, 7}});
    test::write_bytes(dir / "bild.bmp", test::bmp_bytes(9, 7, 24));
    test::write_bytes(dir / "ohne", test::bmp_bytes(9, 7, 24));
    for (const auto& [name, format] : {std::pair{"flat.gif", "gif"}, {"bild.bmp", "bmp"}, {"ohne", "unbekannt"}}) {
        SCOPED_TRACE(name);
        // Reading has to succeed first, so the refusal below is known to come from the print
        // analysis and not from a broken file. "ohne" is a good BMP, but it has no extension to be
        // named by.
        ASSERT_TRUE(read_image_meta(dir / name, k_max_image_pixels));
        auto analysed = analyze_print_image(dir / name, name, k_max_image_pixels, k_max_image_bytes, CancellationToken());
        ASSERT_FALSE(analysed);
        const auto* refused = analysed.error().get_if<PrintError::UnsupportedFormat>();
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->format, format);
    }
}

TEST(ImageIntake, BmpLayoutsDecodeToTheirPixels) {
    TempDir dir;
    struct Case {
        const char* name;
        int bits;
        bool top_down;
        ChannelLayout channels;
    };
    const Case cases[] = {{"eins.bmp", 1, false, ChannelLayout::Indexed},
                          {"acht.bmp", 8, true, ChannelLayout::Indexed},
                          {"rgb.bmp", 24, false, ChannelLayout::Rgb},
                          {"alpha.bmp", 32, true, ChannelLayout::Rgba}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 13 wide: every row carries padding.
        test::write_bytes(dir / c.name, test::bmp_bytes(13, 5, c.bits, c.top_down));
        auto meta = read_image_meta(dir / c.name, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk());
        EXPECT_EQ(meta->format, ImageFormat::Bmp);
        EXPECT_EQ(std::pair(meta->width_px, meta->height_px), std::pair(13u, 5u));
        EXPECT_EQ(meta->channels, c.channels);
        // Alpha is expected for the 32-bit file alone, whose header carries an alpha mask.
        EXPECT_EQ(meta->has_alpha, c.bits == 32);
        auto image = decode_print_image(dir / c.name, *meta, k_max_image_pixels, k_max_image_bytes);
        ASSERT_THAT(image, IsOk());
        for (std::uint32_t y = 0; y < 5; ++y)
            for (std::uint32_t x = 0; x < 13; ++x) {
                std::array<std::uint8_t, 4> want{test::pattern(x, y, 0), test::pattern(x, y, 1), test::pattern(x, y, 2),
                                                 c.bits == 32 ? test::pattern(x, y, 3) : std::uint8_t(255)};
                // The palette has 1 << bits entries, so the 1-bit file takes the pattern modulo 2:
                // 22 at (4, 2) becomes index 0. At 8 bits the modulo changes nothing.
                if (c.bits <= 8) want = opaque(test::palette_colour(test::pattern(x, y, 0) % (1 << c.bits)));
                ASSERT_EQ(rgba_at(*image, x, y), want) << x << "," << y;
            }
    }
    // Cut short, and run-length packed: refused with words, never read past the end.
    Bytes cut = test::bmp_bytes(13, 5, 24);
    // The file has 54 header bytes and five rows of 40, so 10 bytes fewer leave the last stored
    // row incomplete. Rows run bottom-up here, so that is the top row of the picture.
    cut.resize(cut.size() - 10);
    test::write_bytes(dir / "kurz.bmp", cut);
    Bytes packed = test::bmp_bytes(13, 5, 8);
    // Byte 30 is the start of the compression field, which bmp_bytes leaves at 0 for 8 bits.
    // Setting it to 1 claims run-length coding while the data stays plain.
    packed[30] = 1;
    test::write_bytes(dir / "rle.bmp", packed);
    for (auto [name, text] : {std::pair{"kurz.bmp", "bmp: Daten unvollständig"},
                              std::pair{"rle.bmp", "BMP: komprimierte Bilder werden nicht gelesen"}}) {
        SCOPED_TRACE(name);
        auto meta = read_image_meta(dir / name, k_max_image_pixels);
        // The refusal may come from reading the metadata or, if that succeeds, from decoding.
        // Either is accepted so long as the text is right.
        std::string got = meta ? "" : decode_text(meta.error());
        if (meta) {
            auto image = decode_print_image(dir / name, *meta, k_max_image_pixels, k_max_image_bytes);
            ASSERT_THAT(image, IsError());
            got = decode_text(image.error());
        }
        EXPECT_EQ(got, text);
    }
}

TEST(ImageIntake, TiffInksTakeThePlainConversionAtEitherDepth) {
    TempDir dir;
    test::write_tiff(dir / "acht.tif", 7, 5, 8, true);
    // The 16-bit samples repeat the 8-bit ones, so the same expected colours serve both files.
    test::write_tiff(dir / "sechzehn.tif", 7, 5, 16, true);
    for (const char* name : {"acht.tif", "sechzehn.tif"}) {
        SCOPED_TRACE(name);
        auto meta = read_image_meta(dir / name, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk());
        EXPECT_EQ(meta->channels, ChannelLayout::Cmyk);
        auto image = decode_print_image(dir / name, *meta, k_max_image_pixels, k_max_image_bytes, CmykHandling::Convert);
        ASSERT_THAT(image, IsOk());
        for (std::uint32_t y = 0; y < 5; ++y)
            for (std::uint32_t x = 0; x < 7; ++x) {
                const std::uint32_t paper = 255 - test::pattern(x, y, 3);
                std::array<std::uint8_t, 4> want{};
                // Each colour is what its ink leaves of the paper, dimmed by black, rounded. At
                // (4, 2) cyan is 22 and black 46, so red is (233 * 209 + 127) / 255 = 191.
                for (int c = 0; c < 3; ++c) want[c] = std::uint8_t(((255 - test::pattern(x, y, c)) * paper + 127) / 255);
                want[3] = 255;
                ASSERT_EQ(rgba_at(*image, x, y), want) << x << "," << y;
            }
    }
}

// A little-endian TIFF of one directory whose entries are all SHORT or LONG
// values, followed by `data` bytes of strip data.
auto tiff_with(const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>>& entries, std::size_t data)
    -> Bytes {
    Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put16 = [&](std::uint32_t v) { append(out, {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    // Builds on put16, low half first, so the bytes are little-endian on any host.
    const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    put16(std::uint32_t(entries.size()));
    for (const auto& [tag, type, value] : entries) {
        // The count of 1 means the value fits inside the entry, so no offsets need working out.
        // Entries are written in the order given, and TIFF wants them in ascending order of tag.
        put16(tag), put16(type), put32(1);
        // A SHORT fills the first half of the four-byte field and zeros fill the rest, so each
        // entry stays 12 bytes long.
        if (type == 3) put16(value), put16(0);
        else put32(value);
    }
    put32(0);
    out.resize(out.size() + data, 0x55);
    return out;
}

TEST(ImageIntake, TiffHeadersClaimingHugeRowsAreRefusedBeforeAnyBuffer) {
    TempDir dir;
    // Header, count, nine entries and the closing offset end at 122, where the strip data begins.
    // The 9 has to follow the list of entries passed to tiff_with.
    const std::uint32_t strip_at = 8 + 2 + 9 * 12 + 4;
    struct Case {
        const char* name;
        std::uint16_t photometric, samples;
        std::uint32_t width;
        const char* error;
    };
    // 60000 samples to the pixel would make the one row 3.6 GB long.
    for (const Case& c : {Case{"tinte.tif", 5, 60000, 60000, "tiff: 60000 Kanäle je Pixel werden nicht gelesen"},
                          Case{"rgb.tif", 2, 60000, 60000, "tiff: 60000 Kanäle je Pixel werden nicht gelesen"}}) {
        SCOPED_TRACE(c.name);
        // The claimed width is 60000 but the height is 1, so the pixel limit does not catch these
        // files. Their strip holds just 64 bytes, far less than the row they declare.
        test::write_bytes(dir / c.name, tiff_with({{256, 3, c.width}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1},
                                                   {262, 3, c.photometric}, {273, 4, strip_at}, {277, 3, c.samples},
                                                   {278, 3, 1}, {279, 4, 64}},
                                                  64));
        auto meta = read_image_meta(dir / c.name, k_max_image_pixels);
        // The header still reads well, so the refusal is due from the decoder. Convert is passed
        // to keep the ordinary CMYK refusal from hiding it in the separated file.
        ASSERT_THAT(meta, IsOk());
        auto image = decode_print_image(dir / c.name, *meta, k_max_image_pixels, k_max_image_bytes, CmykHandling::Convert);
        ASSERT_THAT(image, IsError());
        EXPECT_EQ(decode_text(image.error()), c.error);
    }
}

TEST(ImageIntake, BytesInMemoryReadExactlyAsTheFile) {
    TempDir dir;
    test::write_png(dir / "a.png", 7, 5, 16, PNG_COLOR_TYPE_RGB_ALPHA);
    test::write_jpeg(dir / "a.jpg", 9, 4);
    test::write_tiff(dir / "a.tif", 300, 130);  // three strips: read by parallel handles
    test::write_tiff(dir / "c.tif", 6, 6, 8, true);
    // Interlaced, so reading from memory has to reorder the lines as well.
    test::write_gif(dir / "a.gif", 5, 5, {test::GifFrame{0, 0, 5, 5, true}});
    test::write_bytes(dir / "a.bmp", test::bmp_bytes(6, 3, 32));
    std::vector<std::uint8_t> webp_pixels(4 * 4 * 4, 200);
    std::uint8_t* webp = nullptr;
    const std::size_t webp_size = WebPEncodeLosslessRGBA(webp_pixels.data(), 4, 4, 16, &webp);
    // The encoder's buffer is copied and stored before WebPFree gives it back.
    test::write_bytes(dir / "a.webp", Bytes(webp, webp + webp_size));
    WebPFree(webp);
    for (const char* name : {"a.png", "a.jpg", "a.tif", "c.tif", "a.gif", "a.bmp", "a.webp"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = file_bytes(dir / name);
        auto from_file = read_image_meta(dir / name, k_max_image_pixels);
        // The same names are called with bytes instead of a path. There is no file to ask for a
        // size, so file_bytes must equal the length of the buffer.
        auto from_memory = read_image_meta(bytes, k_max_image_pixels);
        ASSERT_TRUE(from_file && from_memory);
        EXPECT_EQ(from_memory->format, from_file->format);
        EXPECT_EQ(std::pair(from_memory->width_px, from_memory->height_px),
                  std::pair(from_file->width_px, from_file->height_px));
        EXPECT_EQ(from_memory->channels, from_file->channels);
        EXPECT_EQ(from_memory->file_bytes, bytes.size());
        // Convert is needed for c.tif, which would otherwise be refused. Each decode gets the
        // metadata from its own source, so the two routes stay apart until the pixels are
        // compared.
        auto a = decode_print_image(dir / name, *from_file, k_max_image_pixels, k_max_image_bytes, CmykHandling::Convert);
        auto b = decode_print_image(bytes, *from_memory, k_max_image_pixels, k_max_image_bytes, CmykHandling::Convert);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->pixels, b->pixels);
    }
    // An empty buffer is reported as an error, like content that no format recognises.
    EXPECT_THAT(read_image_meta(Bytes{}, k_max_image_pixels), IsError());
}

}  // namespace
}  // namespace pv
