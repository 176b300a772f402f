/*
 * Checks the path from an image file to print pixels and back: read_image_meta recognises and
 * measures a file, decode_print_image needs that result to produce 8-bit RGBA, resize_rgba scales
 * it, and encode_png writes it out. Fixture files carry a computable pattern, so decoded samples
 * can be compared with exact numbers. The size limits are passed in with the calls, and tests
 * cover files at and beyond them. The band helpers are tested alone and then through
 * decode_resized_image, whose result must equal a full decode followed by a resize.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>
#include <string>

#include "core/image/bands.h"
#include "core/image/image.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// Flattens the error variants into one string, so a table can name the expected outcome in a
// single column. A Decode error gives its own wording, which makes those texts part of what the
// tests fix.
auto decode_text(const PrintError& e) -> std::string {
    if (auto* d = e.get_if<PrintError::Decode>()) return d->reason;
    if (auto* u = e.get_if<PrintError::UnsupportedFormat>()) return "unsupported:" + u->format;
    if (e.is<PrintError::TooLarge>()) return "tooLarge";
    if (e.is<PrintError::Io>()) return "io";
    return "other";
}

TEST(ImageMeta, ReadsEachFormatFromItsSignatureNotItsName) {
    TempDir dir;
    // Extensions are wrong or absent on purpose: a PNG is called .jpg, a JPEG .png, and the TIFF
    // has none. Only druck.jpg is named for what it holds.
    test::write_png(dir / "bild.jpg", 30, 20, 16, PNG_COLOR_TYPE_RGB_ALPHA);
    test::write_jpeg(dir / "foto.png", 40, 10);
    test::write_tiff(dir / "scan", 12, 34);
    test::write_jpeg(dir / "druck.jpg", 8, 8, 4);
    struct Case {
        const char* name;
        ImageFormat format;
        std::uint32_t w, h;
        int depth;
        ChannelLayout channels;
    };
    const Case cases[] = {
        {"bild.jpg", ImageFormat::Png, 30, 20, 16, ChannelLayout::Rgba},
        {"foto.png", ImageFormat::Jpeg, 40, 10, 8, ChannelLayout::Rgb},
        {"scan", ImageFormat::Tiff, 12, 34, 8, ChannelLayout::Rgb},
        {"druck.jpg", ImageFormat::Jpeg, 8, 8, 8, ChannelLayout::Cmyk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto meta = read_image_meta(dir / c.name, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk());
        EXPECT_EQ(meta->format, c.format);
        EXPECT_EQ(meta->width_px, c.w);
        EXPECT_EQ(meta->height_px, c.h);
        // The depth is that of the file, so the 16-bit PNG reports 16 although decoding later
        // yields 8 bits.
        EXPECT_EQ(meta->bit_depth, c.depth);
        EXPECT_EQ(meta->channels, c.channels);
    }
}

TEST(ImageMeta, RefusesWhatItCannotReadWithTheRightError) {
    TempDir dir;
    test::write_bytes(dir / "bild.PNG", {'h', 'a', 'l', 'l', 'o'});
    test::write_bytes(dir / "daten", {'h', 'a', 'l', 'l', 'o'});
    test::write_bytes(dir / ".png", {'h', 'a', 'l', 'l', 'o'});
    test::write_bytes(dir / "kurz.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    // 20000 x 20000 is 400 million pixels, while 12000 x 10000 below is 120 million. The files
    // have no scan, so size errors must come from the header.
    test::write_bytes(dir / "riesig.jpg", test::jpeg_header_only(20000, 20000));
    test::write_bytes(dir / "genau.jpg", test::jpeg_header_only(12000, 10000));
    test::write_bytes(dir / "null.jpg", test::jpeg_header_only(0, 10));
    // With unknown content the error names the lower-cased extension; a leading dot alone counts
    // as none. kurz.jpg starts like a JPEG, so it fails as a broken one and not as unsupported.
    // fehlt.png is never written, and failing to open it comes before any judgement of the name.
    const std::pair<const char*, const char*> cases[] = {
        {"bild.PNG", "unsupported:png"},    {"daten", "unsupported:unbekannt"},
        {".png", "unsupported:unbekannt"},  {"kurz.jpg", "JPEG-Kopf beschädigt"},
        {"riesig.jpg", "tooLarge"},         {"fehlt.png", "io"},
        {"null.jpg", "JPEG-Kopf beschädigt"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        auto meta = read_image_meta(dir / name, k_max_image_pixels);
        ASSERT_THAT(meta, IsError());
        EXPECT_EQ(decode_text(meta.error()), expected);
    }
    // Exactly the limit passes.
    EXPECT_THAT(read_image_meta(dir / "genau.jpg", k_max_image_pixels), IsOk());
}

TEST(DecodePrintImage, GivesEightBitRgbaForEveryFormatAndRefusesCmyk) {
    TempDir dir;
    test::write_png(dir / "a.png", 5, 3, 16, PNG_COLOR_TYPE_RGB);
    test::write_png(dir / "g.png", 5, 3, 8, PNG_COLOR_TYPE_GRAY);
    test::write_tiff(dir / "a.tif", 5, 3, 8);
    test::write_tiff(dir / "b.tif", 5, 3, 16);
    for (const char* name : {"a.png", "g.png", "a.tif", "b.tif"}) {
        SCOPED_TRACE(name);
        auto meta = read_image_meta(dir / name, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk());
        // The decoder takes the metadata as an argument, so it has to be read, and checked for
        // success, first.
        auto image = decode_print_image(dir / name, *meta, k_max_image_pixels, k_max_image_bytes);
        ASSERT_THAT(image, IsOk());
        ASSERT_EQ(image->pixels.size(), 5u * 3 * 4);
        // Pixel (4, 2): the writer's pattern, full alpha.
        const std::size_t at = (2 * 5 + 4) * 4;
        const bool gray = std::string(name) == "g.png";
        // pattern(4, 2, 0) is 22 and channel 1 is 30. 16-bit samples repeat their byte, so they
        // reduce to the same numbers. The gray file holds one channel, which must appear in green
        // as well as red.
        EXPECT_EQ(image->pixels[at], test::pattern(4, 2, 0));
        EXPECT_EQ(image->pixels[at + 1], test::pattern(4, 2, gray ? 0 : 1));
        EXPECT_EQ(image->pixels[at + 3], 255);
    }
    test::write_jpeg(dir / "c.jpg", 8, 8, 4);
    test::write_tiff(dir / "c.tif", 8, 8, 8, true);
    for (const char* name : {"c.jpg", "c.tif"}) {
        auto meta = read_image_meta(dir / name, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk());
        // Reading the metadata of CMYK files succeeds; the refusal belongs to decoding, when no
        // CmykHandling is passed.
        EXPECT_EQ(meta->channels, ChannelLayout::Cmyk);
        auto image = decode_print_image(dir / name, *meta, k_max_image_pixels, k_max_image_bytes);
        ASSERT_THAT(image, IsError());
        EXPECT_EQ(decode_text(image.error()), "CMYK-Bilder werden nicht dekodiert");
    }
    auto meta = read_image_meta(dir / "a.png", k_max_image_pixels);
    // 536870913 is 512 * 1024 * 1024 + 1, one byte past the limit. The file itself is tiny, so the
    // refusal comes from the size in the metadata. The message shows whole megabytes, hence 512 on
    // both sides.
    meta->file_bytes = 536870913;
    auto big = decode_print_image(dir / "a.png", *meta, k_max_image_pixels, k_max_image_bytes);
    ASSERT_THAT(big, IsError());
    EXPECT_EQ(decode_text(big.error()), "Datei ist mit 512 MB größer als die erlaubten 512 MB");
}

TEST(ResizeRgba, KeepsFlatColourAndLetsTransparentPixelsLendNoColour) {
    // Left half opaque red, right half fully transparent green: after an
    // alpha-aware filter no green may bleed into the visible pixels.
    DecodedImage src{40, 10, std::vector<std::uint8_t>(40 * 10 * 4)};
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 40; ++x) {
            std::uint8_t* p = &src.pixels[(y * 40 + x) * 4];
            if (x < 20) {
                p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
            } else {
                p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 0;
            }
        }
    // Each output column spans 40 / 13, about 3.08 source columns. Column 6 covers 18.5 to 21.5
    // and so mixes both halves, which is where green could leak in.
    auto out = resize_rgba(src, 13, 3);
    ASSERT_THAT(out, IsOk());
    ASSERT_EQ(out->pixels.size(), 13u * 3 * 4);
    for (std::uint32_t x = 0; x < 13; ++x) {
        const std::uint8_t* p = &out->pixels[(1 * 13 + x) * 4];
        // The colour of a fully transparent pixel is invisible, so it is left unchecked. The bound
        // of 250 below leaves a little room for rounding of red.
        if (p[3] == 0) continue;
        EXPECT_EQ(p[1], 0) << "x=" << x;
        EXPECT_GE(p[0], 250) << "x=" << x;
    }
    EXPECT_EQ(out->pixels[3], 255);                 // far left stays opaque
    EXPECT_EQ(out->pixels[(12) * 4 + 3], 0);        // far right stays clear
    // A target of zero width is an error, not an empty image.
    EXPECT_THAT(resize_rgba(src, 0, 3), IsError());
}

TEST(Bands, SplitRowsEvenlyAndRunEveryBandOnceEvenWhenOneThrows) {
    struct Case {
        std::uint32_t rows;
        unsigned bands;
        std::vector<RowBand> split;
    };
    // Bands are half-open and as tall as the quotient rounded up. 10 rows in 4 bands give 3, 3, 3
    // and 1; 9 rows in 4 give three bands of 3, fewer than asked. Zero bands count as one, and
    // zero rows give no band.
    const Case cases[] = {{0, 4, {}}, {5, 0, {{0, 5}}}, {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
                          {9, 4, {{0, 3}, {3, 6}, {6, 9}}}, {2, 8, {{0, 1}, {1, 2}}}};
    for (const auto& c : cases) EXPECT_EQ(split_rows(c.rows, c.bands), c.split) << c.rows << "/" << c.bands;
    // hardware_concurrency may return 0, so the expected value is lifted to at least 1 before the
    // cap is applied.
    EXPECT_EQ(band_count(100, 0), std::min<unsigned>(k_max_bands, std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_EQ(band_count(15, 16), 1u);

    // Counters are atomic because bands may run on different threads. Band 3 counts itself before
    // it throws, so six ones show that the others still ran and that none was repeated.
    std::vector<std::atomic<int>> runs(6);
    EXPECT_THROW(run_bands(runs.size(),
                           [&](std::size_t i) {
                               runs[i]++;
                               if (i == 3) throw std::runtime_error("band");
                           }),
                 std::runtime_error);
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
}

TEST(DecodeResizedImage, ResizingWhileDecodingGivesThePixelsOfADecodeAndAResize) {
    // 8-bit RGB strips are resized band by band as they are read; the other
    // layouts are decoded whole first. Either way the pixels must be those of
    // resize_rgba over the whole image, read through a descriptor whose
    // offset nobody relies on.
    TempDir dir;
    test::write_tiff(dir.path() / "a.tif", 1300, 900);
    test::write_tiff(dir.path() / "wide.tif", 513, 10);
    test::write_tiff(dir.path() / "deep.tif", 300, 200, 16);
    test::write_jpeg(dir.path() / "a.jpg", 640, 480);
    struct Case {
        const char* name;
        std::uint32_t width, height;
    };
    // a.tif is shrunk, kept at its size and enlarged. Its 900 rows lie in fifteen strips, so there
    // are many seams; wide.tif has 10 rows and a single strip.
    const Case cases[] = {{"a.tif", 411, 285}, {"a.tif", 1300, 900}, {"a.tif", 1500, 1000}, {"wide.tif", 200, 4},
                          {"deep.tif", 120, 80}, {"a.jpg", 320, 240}};
    for (const auto& c : cases) {
        const auto path = dir.path() / c.name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // A reader that started at the descriptor's current position would begin at byte 7 and
        // miss the signature.
        ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
        const ImageFile file{fd, fs::file_size(path)};
        auto meta = read_image_meta(file, k_max_image_pixels);
        ASSERT_THAT(meta, IsOk()) << c.name;
        auto banded = decode_resized_image(file, *meta, c.width, c.height, k_max_image_pixels, k_max_image_bytes,
                                           CmykHandling::Convert);
        ::close(fd);
        // Asserted after the close, because a failed assertion leaves the test at once and would
        // otherwise keep the descriptor open.
        ASSERT_THAT(banded, IsOk()) << c.name;
        auto whole = decode_print_image(path, *meta, k_max_image_pixels, k_max_image_bytes);
        ASSERT_THAT(whole, IsOk()) << c.name;
        auto resized = resize_rgba(*whole, c.width, c.height);
        ASSERT_THAT(resized, IsOk()) << c.name;
        EXPECT_EQ(banded->width, c.width) << c.name;
        EXPECT_EQ(banded->height, c.height) << c.name;
        // Equality is exact, so even a rounding difference at a band's edge fails. It holds for
        // the lossy JPEG too, since both sides decode the same file.
        EXPECT_TRUE(banded->pixels == resized->pixels) << c.name << " " << c.width << "x" << c.height;
    }
}

TEST(EncodePng, WritesPlainRgbaWithoutAncillaryChunksAndReadsBack) {
    TempDir dir;
    DecodedImage image{7, 5, std::vector<std::uint8_t>(7 * 5 * 4)};
    // Gives varied bytes, alpha included: the first pixel is 0, 7, 14 with alpha 21. Reading it
    // back unchanged shows that colour is stored straight, not multiplied by alpha.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = std::uint8_t(i * 7);
    auto png = encode_png(image);
    ASSERT_THAT(png, IsOk());
    auto facts = test::png_facts(*png);
    EXPECT_EQ(facts.width, 7u);
    EXPECT_EQ(facts.height, 5u);
    EXPECT_EQ(facts.bit_depth, 8);
    // 6 is the PNG colour type for RGB with alpha.
    EXPECT_EQ(facts.color_type, 6);
    for (const auto& chunk : facts.chunks) EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND") << chunk;
    test::write_bytes(dir / "x.png", *png);
    auto meta = read_image_meta(dir / "x.png", k_max_image_pixels);
    ASSERT_THAT(meta, IsOk());
    auto back = decode_print_image(dir / "x.png", *meta, k_max_image_pixels, k_max_image_bytes);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(back->pixels, image.pixels);
}

}  // namespace
}  // namespace pv
