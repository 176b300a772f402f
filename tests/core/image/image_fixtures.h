/*
 * Builds small images whose pixels can be computed again by the test that reads them: pattern
 * gives the sample at any position and palette_colour the colour of an index. The PNG, JPEG, TIFF
 * and GIF writers push those samples through the format libraries, while bmp_bytes and
 * jpeg_header_only assemble bytes by hand for write_bytes to store. png_facts goes the other way
 * and takes a finished PNG apart. Library failures that are checked end in an exception, so they
 * stop the calling test.
 */
#pragma once
// Writers of real image files for tests, through the same libraries the
// program reads them with.

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <array>
#include <functional>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace pv::test {

// Pixel (x, y) of channel c, as a repeatable pattern.
inline auto pattern(std::uint32_t x, std::uint32_t y, int c) -> std::uint8_t {
    // The factors differ by axis and channel, so swapped axes or channels change the values. At
    // (4, 2) channel 0 gives 4*3 + 2*5 = 22 and channel 1 gives 4*4 + 2*7 = 30; larger sums wrap
    // at 256.
    return static_cast<std::uint8_t>((x * (3 + c) + y * (5 + 2 * c)) & 0xFF);
}

// color_type: PNG_COLOR_TYPE_RGB / RGB_ALPHA / GRAY; bit depth 8 or 16.
inline void write_png(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, int bit_depth = 8,
                      int color_type = PNG_COLOR_TYPE_RGB) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("open");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error callbacks were given, so libpng reports a fatal error by jumping back to this
    // setjmp, which then returns non-zero. It has to be armed before the calls that write.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png");
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, w, h, bit_depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int channels = color_type == PNG_COLOR_TYPE_RGB ? 3 : color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    const int bytes = bit_depth / 8;
    // Widening w first keeps the product out of 32-bit arithmetic.
    std::vector<std::uint8_t> row(std::size_t(w) * channels * bytes);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const std::uint8_t v = pattern(x, y, c);
                // A 16-bit sample repeats its byte: 22 becomes 0x1616, which is 22 * 257. Byte
                // order therefore does not matter, and scaling down to 8 bits gives back exactly
                // 22.
                for (int b = 0; b < bytes; ++b) row[(std::size_t(x) * channels + c) * bytes + b] = v;
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// components 3 (RGB) or 4 (CMYK).
inline void write_jpeg(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, int components = 3) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("open");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = components;
    // The input colour space must be set before jpeg_set_defaults, which derives the file's colour
    // space and the component settings from it.
    cinfo.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Quality 80 is lossy, so pixels read back from these files are near the pattern but not equal
    // to it.
    jpeg_set_quality(&cinfo, 80, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t(w) * components);
    // jpeg_write_scanlines advances next_scanline, which serves as both the loop counter and the y
    // of the row being filled.
    while (cinfo.next_scanline < h) {
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c) row[std::size_t(x) * components + c] = pattern(x, cinfo.next_scanline, c);
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

// 8- or 16-bit RGB, or 8-bit CMYK (photometric separated), in strips.
inline void write_tiff(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, int bits = 8,
                       bool cmyk = false) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("tiff");
    const int spp = cmyk ? 4 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // Strips of 64 rows decide how many pieces a reader sees: 130 rows make three strips, 900 rows
    // make fifteen.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    const int bytes = bits / 8;
    std::vector<std::uint8_t> row(std::size_t(w) * spp * bytes);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < spp; ++c)
                for (int b = 0; b < bytes; ++b) row[(std::size_t(x) * spp + c) * bytes + b] = pattern(x, y, c);
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) throw std::runtime_error("tiff row");
    }
    // Closing also writes the directory with the tags set above; without it the file would hold
    // rows that no reader can find.
    TIFFClose(tif);
}

// The colour of index i in the palettes below.
inline auto palette_colour(int i) -> std::array<std::uint8_t, 3> {
    // Red equals the index, so no two entries share a colour. Blue wraps: index 40 gives {40, 215,
    // 24}, since 280 - 256 = 24.
    return {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)};
}

// A GIF of a w x h screen with 256 colours; each frame is fw x fh at (left,
// top) with index pattern(x, y, 0) and, from 0 up, a transparent index.
struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    int transparent = -1;
};
inline void write_gif(const std::filesystem::path& path, int w, int h, const std::vector<GifFrame>& frames) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) throw std::runtime_error("gif");
    std::vector<GifColorType> colours(256);
    for (int i = 0; i < 256; ++i) {
        const auto c = palette_colour(i);
        colours[std::size_t(i)] = {c[0], c[1], c[2]};
    }
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // Must come before the screen descriptor, because the version is part of the header written
    // there. The transparency extension below belongs to GIF89.
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_ERROR) throw std::runtime_error("gif screen");
    for (const auto& f : frames) {
        // A graphics control block applies to the picture that follows it, so it is written before
        // the image descriptor.
        if (f.transparent >= 0) {
            GraphicsControlBlock gcb{};
            gcb.TransparentColor = f.transparent;
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        }
        if (EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, nullptr) == GIF_ERROR)
            throw std::runtime_error("gif frame");
        std::vector<int> order;
        if (f.interlace) {
            // The library stores lines in the order it is handed them, so an interlaced frame has
            // to be sorted here. For 9 rows the four passes give 0, 8, then 4, then 2, 6, then 1,
            // 3, 5, 7.
            for (int pass = 0; pass < 4; ++pass)
                for (int y = std::array{0, 4, 2, 1}[pass]; y < f.height; y += std::array{8, 8, 4, 2}[pass]) order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y) order.push_back(y);
        }
        std::vector<GifPixelType> line(std::size_t(f.width));
        for (int y : order) {
            // y is the row's place in the frame, not its turn in the file, so a reader that
            // ignores interlacing gets wrong pixels.
            for (int x = 0; x < f.width; ++x) line[std::size_t(x)] = pattern(std::uint32_t(x), std::uint32_t(y), 0);
            if (EGifPutLine(gif, line.data(), f.width) == GIF_ERROR) throw std::runtime_error("gif line");
        }
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
}

// A BMP of w x h: 1 or 8 bits with palette_colour (index pattern(x, y, 0)
// modulo the palette), 24 bits, or 32 bits in bit fields with alpha
// pattern(x, y, 3); rows stored bottom-up unless `top_down`.
inline auto bmp_bytes(std::uint32_t w, std::uint32_t h, int bits, bool top_down = false) -> std::vector<std::uint8_t> {
    const bool fields = bits == 32;
    // The longer header has room for the four channel masks and starts at byte 14 like the short
    // one.
    const std::uint32_t header = fields ? 108 : 40;
    const std::uint32_t colours = bits <= 8 ? 1u << bits : 0;
    const std::uint32_t offset = 14 + header + colours * 4;
    // Rows are padded to a multiple of 4 bytes. At 13 pixels of 24 bits, 39 bytes become (312 +
    // 31) / 32 * 4 = 40.
    const std::uint32_t stride = (w * std::uint32_t(bits) + 31) / 32 * 4;
    std::vector<std::uint8_t> b(offset + std::size_t(stride) * h, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, std::uint32_t(b.size()));
    put32(10, offset);
    put32(14, header);
    put32(18, w);
    // A negative height marks rows stored from the top down.
    put32(22, top_down ? std::uint32_t(-std::int32_t(h)) : h);
    b[26] = 1;
    b[28] = std::uint8_t(bits);
    put32(30, fields ? 3 : 0);
    if (fields) {
        put32(54, 0x00FF0000), put32(58, 0x0000FF00), put32(62, 0x000000FF), put32(66, 0xFF000000);
    }
    for (std::uint32_t i = 0; i < colours; ++i) {
        const auto c = palette_colour(int(i));
        // Palette entries are stored blue, green, red; the fourth byte stays 0 from the buffer's
        // fill.
        b[14 + header + 4 * i] = c[2], b[15 + header + 4 * i] = c[1], b[16 + header + 4 * i] = c[0];
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = b.data() + offset + std::size_t(stride) * (top_down ? y : h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            if (bits <= 8) {
                const std::uint32_t index = pattern(x, y, 0) % colours;
                const std::uint32_t bit = x * std::uint32_t(bits);
                // Pixels fill a byte from its high bit down. With 1 bit and x = 9 the pixel lands
                // in byte 1, shifted by 8 - 1 - 1 = 6. The |= relies on the buffer starting at
                // zero. With 8 bits the shift is 0.
                row[bit / 8] |= std::uint8_t(index << (8 - bits - bit % 8));
            } else {
                std::uint8_t* p = row + std::size_t(x) * std::size_t(bits / 8);
                p[0] = pattern(x, y, 2), p[1] = pattern(x, y, 1), p[2] = pattern(x, y, 0);
                if (bits == 32) p[3] = pattern(x, y, 3);
            }
        }
    }
    return b;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("open");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A JPEG header alone (SOI, SOF0, EOI) that declares w x h.
inline auto jpeg_header_only(std::uint16_t w, std::uint16_t h) -> std::vector<std::uint8_t> {
    // Sizes are big-endian and the height comes before the width. The segment length 0x11 is 17:
    // eight bytes up to the component count and three for each of three components. With no scan
    // there is nothing to decode, only a size to read.
    return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, std::uint8_t(h >> 8), std::uint8_t(h), std::uint8_t(w >> 8),
            std::uint8_t(w), 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xFF, 0xD9};
}

// The PNG's IHDR size and bit depth, read back with libpng.
struct PngFacts {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    std::vector<std::string> chunks;  // chunk types in file order
};
inline auto png_facts(const std::vector<std::uint8_t>& bytes) -> PngFacts {
    PngFacts facts;
    // 33 bytes are the 8 of the signature plus a whole IHDR chunk of 25. Anything shorter returns
    // zeros and an empty chunk list.
    if (bytes.size() < 33) return facts;
    auto be32 = [&](std::size_t p) {
        return (std::uint32_t(bytes[p]) << 24) | (std::uint32_t(bytes[p + 1]) << 16) | (std::uint32_t(bytes[p + 2]) << 8) |
               bytes[p + 3];
    };
    facts.width = be32(16);
    facts.height = be32(20);
    facts.bit_depth = bytes[24];
    facts.color_type = bytes[25];
    for (std::size_t pos = 8; pos + 8 <= bytes.size();) {
        facts.chunks.emplace_back(reinterpret_cast<const char*>(&bytes[pos + 4]), 4);
        // The stored length counts the data alone; 12 adds the length field, the type and the
        // checksum. From 8, an IHDR of 13 bytes leads to 33. Checksums are not verified.
        pos += std::size_t(be32(pos)) + 12;
    }
    return facts;
}

}  // namespace pv::test
