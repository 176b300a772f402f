/*
 * Decodes image input to 8-bit RGBA, whole or reduced to a target size. The entry points wrap a
 * path, an open file or bytes as a source; decode_image then checks the limits against metadata
 * read earlier and picks the decoder by format. For a reduced result, box-filtered JPEG and plain
 * RGB TIFF strips write into the Reduction while decoding and leave the whole image empty, which
 * decode_reduced takes as the sign that the target is filled. Other inputs are decoded whole and
 * reduced afterwards. The metadata must belong to the same input, since limits and reducers rest
 * on it.
 */
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
// jpeglib needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/image/bands.h"
#include "core/image/detail.h"
#include "core/image/image.h"
#include "core/util/try.h"

namespace pv {

namespace {

using namespace image_detail;


// Reads a PNG through libpng into `out`. The transforms bring palette, grey and 16-bit input to
// one layout of four bytes a pixel, so a single read call can fill the buffer directly.
auto decode_png(std::FILE* f, const ImageMeta& meta, DecodedImage& out) -> std::expected<void, PrintError> {
    const std::uint64_t pixels = std::uint64_t(meta.width_px) * meta.height_px;
    // Two 32-bit sides can multiply to almost 2^64; below 2^62 the four bytes a pixel of the next
    // step still fit 64 bits.
    if (pixels >= (std::uint64_t(1) << 62)) return std::unexpected(decode_error("Bild zu groß für den Speicher"));
    const std::uint64_t expected = 4 * pixels;
    PngMessage err;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, png_error_to_jump, png_warning_ignored);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::unexpected(decode_error("PNG: kein Speicher"));
    }
    // Declared ahead of setjmp so that a jump out of libpng cannot skip its destructor. `png` and
    // `info` are likewise left unchanged until the last read is done, so the error branch finds
    // them intact.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::unexpected(decode_error(fmt::format("PNG: {}", err.message)));
    }
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    // One chunk may allocate twice the decoded size, but at least 1 MiB is allowed: 100 × 100
    // pixels are 40,000 bytes, so 1,048,576 applies rather than 80,000.
    png_set_chunk_malloc_max(png, std::max<std::uint64_t>(2 * expected, 1048576));
    // Each name takes five bytes with its closing zero, and the 4 in the call counts names, not
    // bytes. The profile and text chunks are dropped because the pixels do not depend on them
    // here.
    static const png_byte skipped[] = {'i', 'C', 'C', 'P', 0, 't', 'E', 'X', 't', 0,
                                       'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped, 4);
    png_init_io(png, f);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // Only the product is held against the metadata, so the sizes used from here on, for the
    // buffer and for `out`, are the stream's own.
    if (std::uint64_t(w) * h * 4 != expected)
        return png_destroy_read_struct(&png, &info, nullptr),
               std::unexpected(decode_error("PNG: Pixelzahl passt nicht zur Kopfzeile"));
    png_set_expand(png);  // palette, low-bit grey and tRNS
    // Keeps the high byte of a 16-bit sample and does not round, unlike to_8bit for TIFF.
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Opaque alpha behind the three colour bytes where the image brings none; an alpha channel or
    // tRNS keeps its own values.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Makes the transforms count in the row size. Before this call an 8-bit RGB image would still
    // report 3 bytes a pixel, and the check below would refuse it.
    png_read_update_info(png, info);
    const auto rowbytes = png_get_rowbytes(png, info);
    if (rowbytes != std::size_t(w) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::unexpected(decode_error("PNG: Puffergröße nicht darstellbar"));
    }
    out.width = w;
    out.height = h;
    out.pixels.resize(expected);
    rows.resize(h);
    // The row pointers lead straight into the output, so an interlaced image is put together there
    // over its passes without a second buffer.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.pixels.data() + std::size_t(y) * rowbytes;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
}

// libjpeg's error manager with the jump target and the message behind it. `mgr` must stay the
// first member: libjpeg knows only its address, and jpeg_error_jump casts that back to the whole
// struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = "";
};
// Stands in for libjpeg's own fatal error handler, which must not return. The text is formatted
// before the jump, into the struct in decode_jpeg's frame, so it can still be read after landing
// there.
void jpeg_error_jump(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}
// Swallows warnings and trace messages: nothing is printed, and a warning alone does not fail the
// decode.
void jpeg_quiet(j_common_ptr, int) {}

// libjpeg hands CMYK over as the inverted inks that print files store, so the
// plain conversion is a product with black; no profile is applied.
void cmyk_row_to_rgba(std::uint8_t* row, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* p = row + std::size_t(x) * 4;
        const std::uint32_t k = p[3];
        // Product with black, divided by 255 with rounding: a stored 200 with black 128 gives
        // (25600 + 127) / 255 = 100. Black 0, full ink in the inverted form, gives 0 whatever the
        // colour.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * k + 127) / 255);
        p[3] = 255;
    }
}

// With a reducer the rows go into it as they are decoded and `out` is left
// alone; the image is never held whole.
auto decode_jpeg(std::FILE* f, const ImageMeta& meta, std::uint64_t max_pixels, CmykHandling cmyk, DecodedImage& out,
                 RowSink* reducer = nullptr) -> std::expected<void, PrintError> {
    // Before the jump point: a longjmp must not skip a destructor.
    std::vector<std::uint8_t> row_buffer(reducer ? std::size_t(meta.width_px) * 4 : 0);
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_jump;
    err.mgr.emit_message = jpeg_quiet;
    // Fatal libjpeg errors from here on land in this branch. In whole mode the partly filled
    // pixels are dropped; rows already given to a reducer stay there, and only the error result
    // tells the caller that the target is incomplete.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        if (!reducer) out.pixels.clear();
        return std::unexpected(decode_error(fmt::format("jpeg: {}", err.message)));
    }
    jpeg_create_decompress(&cinfo);
    // Eight bytes for each allowed pixel, capped at 0x7fffffff so that the value also fits where
    // long has 32 bits.
    cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(max_pixels * 8, 0x7fffffff));
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // A picture smaller than announced passes and later sets its own size in `out`. A larger one
    // is refused, because the pixel limit was checked against the announced size only.
    if (cinfo.image_width > std::max<std::uint32_t>(meta.width_px, 1) ||
        cinfo.image_height > std::max<std::uint32_t>(meta.height_px, 1)) {
        jpeg_destroy_decompress(&cinfo);
        return std::unexpected(decode_error("jpeg: Bildgröße weicht von der Kopfzeile ab"));
    }
    const bool four_channel = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (four_channel && cmyk == CmykHandling::Refuse) {
        jpeg_destroy_decompress(&cinfo);
        return std::unexpected(decode_error("CMYK-Bilder werden nicht dekodiert"));
    }
    // libjpeg converts YCCK to CMYK but not to RGB, so four-channel input is read as CMYK and
    // turned into RGBA row by row. The other colour spaces come out as RGBA at once, with alpha
    // 255.
    cinfo.out_color_space = four_channel ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    if (reducer) {
        // Stricter than the check above: the reducer was built for the announced size, and rows of
        // another width or number would not match its source positions.
        if (cinfo.output_width != meta.width_px || cinfo.output_height != meta.height_px) {
            jpeg_destroy_decompress(&cinfo);
            return std::unexpected(decode_error("jpeg: Bildgröße weicht von der Kopfzeile ab"));
        }
        while (cinfo.output_scanline < cinfo.output_height) {
            // One row buffer serves the whole image, so the reducer has to take what it needs from
            // the row within add_row.
            JSAMPROW row = row_buffer.data();
            jpeg_read_scanlines(&cinfo, &row, 1);
            if (four_channel) cmyk_row_to_rgba(row, cinfo.output_width);
            reducer->add_row(row);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.pixels.resize(std::size_t(out.width) * out.height * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg advances output_scanline with each row read, so it both ends the loop and gives
        // the place of the next row.
        JSAMPROW row = out.pixels.data() + std::size_t(cinfo.output_scanline) * out.width * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (four_channel) cmyk_row_to_rgba(row, out.width);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return {};
}

constexpr std::uint16_t k_max_tiff_samples = 8;

// What a band needs to find its strips, copied out of the header so that the handle it came from
// can be closed first. decode_tiff keeps rows_per_strip between 1 and the height, which the
// divisions and subtractions in walk_strip_rows rely on.
struct StripLayout {
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t samples;
    std::uint32_t rows_per_strip;
    std::uint32_t strips;
};

// 8-bit RGB or RGBA samples as RGBA.
void rgb_to_rgba(const std::uint8_t* src, std::uint16_t samples, std::uint32_t width, std::uint8_t* dst) {
    if (samples == 4) {
        std::memcpy(dst, src, std::size_t(width) * 4);
        return;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
        dst[4 * x] = src[3 * x];
        dst[4 * x + 1] = src[3 * x + 1];
        dst[4 * x + 2] = src[3 * x + 2];
        dst[4 * x + 3] = 255;
    }
}

// Rows [y_begin, y_end) of a striped TIFF, read on a handle of its own and
// handed to `row(y, samples)` as stored.
template <class Row>
auto walk_strip_rows(const ImageSource& source, const StripLayout& l, std::uint32_t y_begin, std::uint32_t y_end,
                     Row&& row) -> std::optional<std::string> {
    // A returned string is the error; no value means success. The pointer given to `row` leads
    // into the one strip buffer, which the next strip overwrites, so it holds only during that
    // call.
    const TiffPtr guard = open_tiff(source);
    if (!guard) return tiff_message();
    TIFF* tif = guard.get();
    const std::size_t scanline = std::size_t(l.width) * l.samples;
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(tif)));
    // Starts at the strip that holds y_begin. With 16 rows a strip, rows 40 to 69 need strips 2 to
    // 4: strip 2 begins at row 32 and is entered at its row 8, and strip 4 is left after row 69.
    for (std::uint32_t s = y_begin / l.rows_per_strip; s < l.strips && s * l.rows_per_strip < y_end; ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size()));
        if (got < 0) return tiff_message();
        const std::uint32_t y0 = s * l.rows_per_strip;
        // The last strip may be shorter: of 100 rows in strips of 16, strip 6 starts at row 96 and
        // must bring 4. With less data the buffer would still hold bytes of the strip before.
        const std::uint32_t n = std::min<std::uint32_t>(l.rows_per_strip, l.height - y0);
        if (std::uint64_t(got) < std::uint64_t(n) * scanline) return std::string("Streifen zu kurz");
        for (std::uint32_t r = std::max(y0, y_begin) - y0; r < n && y0 + r < y_end; ++r)
            row(y0 + r, strip.data() + std::size_t(r) * scanline);
    }
    return std::nullopt;
}

// `work(band)` over the bands of [0, count), each band at least eight
// items (strips or target rows) and on a thread of its own; the first error
// found is the result.
template <class Work>
auto in_parallel_bands(std::uint32_t count, Work work) -> std::expected<void, PrintError> {
    // Fewer than 16 items stay in one band, which runs on the caller's thread.
    const auto bands = split_rows(count, band_count(count, 8));
    // One slot for each band, made before the threads start, so that each writes to an element of
    // its own and no lock is needed. The slots are read after run_bands has returned, and the
    // lowest band with an error wins, not the earliest in time.
    std::vector<std::optional<std::string>> errors(bands.size());
    run_bands(bands.size(), [&](std::size_t i) { errors[i] = work(bands[i]); });
    for (const auto& e : errors)
        if (e) return std::unexpected(decode_error(fmt::format("tiff: {}", *e)));
    return {};
}

// Strips are independent, so large files are inflated by up to eight
// threads, each on a handle of its own (a libtiff handle is not shared
// between threads).
auto read_strips_parallel(const ImageSource& source, const StripLayout& l, std::uint8_t* rgba)
    -> std::expected<void, PrintError> {
    return in_parallel_bands(l.strips, [&](RowBand strips) {
        // Strips can add up to more rows than the image has: 7 strips of 16 end at 112, but an
        // image of 100 rows ends at 100. The bands write separate rows of `rgba`, so they can
        // share it without a lock.
        const std::uint32_t y_end = std::uint32_t(std::min<std::uint64_t>(l.height, std::uint64_t(strips.last) * l.rows_per_strip));
        return walk_strip_rows(source, l, strips.first * l.rows_per_strip, y_end, [&](std::uint32_t y, const std::uint8_t* src) {
            rgb_to_rgba(src, l.samples, l.width, rgba + std::size_t(y) * l.width * 4);
        });
    });
}

// The same into the reduction: bands of target rows, each from the strips
// that hold its source rows, so the image is never held whole.
auto reduce_strips_parallel(const ImageSource& source, const StripLayout& l, const Reduction& reduction)
    -> std::expected<void, PrintError> {
    // Called once on the caller's thread, before any band runs, because the bands share the
    // target.
    reduction.begin();
    return in_parallel_bands(reduction.out.height, [&](RowBand rows) {
        // Each band has a reducer of its own, which tells the source rows it needs. Where the
        // needs of two bands meet within a strip, both inflate that strip, as they share neither
        // handle nor buffer.
        const auto reducer = reduction.band(l.width, l.height, rows.first, rows.last);
        std::vector<std::uint8_t> row(std::size_t(l.width) * 4);
        return walk_strip_rows(source, l, reducer->source_begin(), reducer->source_end(),
                               [&](std::uint32_t, const std::uint8_t* src) {
                                   if (l.samples == 4) return reducer->add_row(src);
                                   rgb_to_rgba(src, l.samples, l.width, row.data());
                                   reducer->add_row(row.data());
                               });
    });
}

// Grey, RGB or CMYK samples of 8 or 16 bits, grey and RGB with or without
// alpha, in strips or tiles of either planar layout, converted here rather
// than by libtiff's RGBA reader, which premultiplies unassociated alpha and so
// darkens soft edges, and reads inks of 8 bits in one plane only.
struct SampleLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 8;
    std::uint16_t samples = 1;  // per pixel, extra samples included
    std::uint16_t colours = 1;  // 1 grey, 3 RGB, 4 CMYK
    bool has_alpha = false;
    // The colours are stored multiplied by alpha and are divided back once everything is read.
    bool associated = false;
    // 0 stands for white, so grey values are inverted as they are placed.
    bool min_is_white = false;
    // Each sample has a plane of its own instead of lying beside the others of its pixel.
    bool separate = false;
};

// One sample as 8 bits. 16-bit values are divided by 257 with rounding, so 65535 gives 255; 128
// still gives 513 / 514 = 0, while 129 gives 515 / 514 = 1.
auto to_8bit(const std::uint8_t* p, std::uint16_t bits) -> std::uint8_t {
    if (bits == 8) return *p;
    std::uint16_t v;
    // Copied because the source is a plain byte buffer; libtiff has already brought 16-bit samples
    // into the machine's byte order.
    std::memcpy(&v, p, 2);
    return static_cast<std::uint8_t>((std::uint32_t(v) * 2 + 257) / 514);
}

// One block of samples (a strip or a tile) at (x0, y0) of bw × bh pixels, laid
// out with `stride` bytes per block row, for `plane` (separate) or all samples.
void place_block(const SampleLayout& l, const std::uint8_t* block, std::uint32_t x0, std::uint32_t y0,
                 std::uint32_t bw, std::uint32_t bh, std::size_t stride, int plane, std::uint8_t* rgba) {
    const std::size_t bytes = l.bits / 8;
    const std::uint16_t per_pixel = l.separate ? 1 : l.samples;
    // Edge tiles are stored at full size, and the two loop conditions cut off what lies past the
    // image: a tile 256 wide at x0 = 768 in an image 1000 wide fills 232 columns.
    for (std::uint32_t r = 0; r < bh && y0 + r < l.height; ++r) {
        const std::uint8_t* src = block + std::size_t(r) * stride;
        std::uint8_t* dst = rgba + (std::size_t(y0 + r) * l.width + x0) * 4;
        for (std::uint32_t c = 0; c < bw && x0 + c < l.width; ++c) {
            const std::uint8_t* px = src + std::size_t(c) * per_pixel * bytes;
            std::uint8_t* o = dst + std::size_t(c) * 4;
            for (std::uint16_t s = 0; s < per_pixel; ++s) {
                const int sample = l.separate ? plane : s;
                std::uint8_t v = to_8bit(px + s * bytes, l.bits);
                // Colours go to the byte of their index, grey to all three, and the sample right
                // after the colours to alpha. Of five samples with RGB and alpha, 0 to 2 are
                // colours, 3 is alpha and 4 is dropped.
                if (sample < l.colours) {
                    if (l.min_is_white) v = static_cast<std::uint8_t>(255 - v);
                    if (l.colours == 1) o[0] = o[1] = o[2] = v;
                    else o[sample] = v;
                } else if (sample == l.colours && l.has_alpha) {
                    o[3] = v;
                }
            }
        }
    }
}

// Reads the blocks one after another, lets place_block spread them over `rgba`, then converts inks
// or associated alpha in a pass over the finished image. That pass has to wait: in separate planes
// black and alpha arrive after the colours they apply to. `rgba` must hold four bytes for each
// pixel of the layout; a returned string is the error.
auto read_tiff_samples(TIFF* tif, const SampleLayout& l, std::uint8_t* rgba) -> std::optional<std::string> {
    const int planes = l.separate ? l.samples : 1;
    // place_block writes the fourth byte only for alpha or black, so it is preset to opaque. With
    // inks, black replaces it until the conversion below sets it back to 255.
    if (!l.has_alpha)
        for (std::size_t i = 0, n = std::size_t(l.width) * l.height; i < n; ++i) rgba[4 * i + 3] = 255;
    // Bytes a pixel takes within one block: 16-bit RGBA needs 8 with the samples side by side, but
    // 2 in a separate plane.
    const std::size_t pixel_bytes = std::size_t(l.bits / 8) * (l.separate ? 1 : l.samples);
    // A block may reach past the image, but a header that claims blocks far
    // larger than all its pixels would have a few bytes cost gigabytes.
    const std::uint64_t block_limit = std::max<std::uint64_t>(16 * std::uint64_t(l.width) * l.height, std::uint64_t(1) << 22);
    if (TIFFIsTiled(tif)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) return std::string("Kachelgröße fehlt");
        const tmsize_t size = TIFFTileSize(tif);
        // The lower bound is what place_block may read from a full tile at a stride of `tw`
        // pixels, so the buffer made from this size is large enough for it.
        if (size <= 0 || std::uint64_t(size) < std::uint64_t(tw) * th * pixel_bytes || std::uint64_t(size) > block_limit)
            return std::string("Kachelgröße ungültig");
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(size));
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < l.height; y += th)
                for (std::uint32_t x = 0; x < l.width; x += tw) {
                    // The plane matters for separate planes only; otherwise the outer loop runs
                    // once with 0.
                    const ttile_t t = TIFFComputeTile(tif, x, y, 0, static_cast<tsample_t>(plane));
                    if (TIFFReadEncodedTile(tif, t, tile.data(), size) < 0) return tiff_message();
                    place_block(l, tile.data(), x, y, tw, th, std::size_t(tw) * pixel_bytes, plane, rgba);
                }
    } else {
        std::uint32_t rows_per_strip = l.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        // An absent tag defaults to the largest 32-bit number, and 0 would keep the row loop from
        // advancing; both become one strip as high as the image.
        if (rows_per_strip == 0 || rows_per_strip > l.height) rows_per_strip = l.height;
        const tmsize_t size = TIFFStripSize(tif);
        const std::size_t stride = std::size_t(l.width) * pixel_bytes;
        if (size <= 0 || std::uint64_t(size) > block_limit) return std::string("Streifengröße ungültig");
        std::vector<std::uint8_t> strip(static_cast<std::size_t>(size));
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < l.height; y += rows_per_strip) {
                const tstrip_t s = TIFFComputeStrip(tif, y, static_cast<tsample_t>(plane));
                const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), size);
                if (got < 0) return tiff_message();
                const std::uint32_t rows = std::min(rows_per_strip, l.height - y);
                // The rows wanted from this strip must all be there, since the buffer still holds
                // the strip read before. The last strip is measured by the rows that remain, not
                // by a full strip.
                if (std::uint64_t(got) < std::uint64_t(rows) * stride) return std::string("Streifen zu kurz");
                place_block(l, strip.data(), 0, y, l.width, rows, stride, plane, rgba);
            }
    }
    if (l.colours == 4)
        // The inks sit in the four bytes as stored (0 is no ink); the plain
        // conversion, as for the preview of any print file.
        for (std::size_t i = 0, n = std::size_t(l.width) * l.height; i < n; ++i) {
            std::uint8_t* p = rgba + 4 * i;
            const std::uint32_t paper = 255 - p[3];
            // What ink and black leave of the paper is multiplied: ink 55 with black 127 gives 200
            // * 128, and (25600 + 127) / 255 = 100.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(((255 - p[c]) * paper + 127) / 255);
            p[3] = 255;
        }
    // Divides alpha out again with rounding: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
    // colour larger than its alpha would pass 255 and is capped; alpha 0 leaves nothing to divide
    // by, so the colour becomes 0.
    if (l.has_alpha && l.associated)
        for (std::size_t i = 0, n = std::size_t(l.width) * l.height; i < n; ++i) {
            std::uint8_t* p = rgba + 4 * i;
            const std::uint32_t a = p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (p[c] * 255u + a / 2) / a));
        }
    return std::nullopt;
}

// With `reduced` an 8-bit RGB image in strips goes straight into it, band by
// band, and `out` stays empty; other layouts fill `out`.
auto decode_tiff(const ImageSource& source, const ImageMeta& meta, CmykHandling cmyk, DecodedImage& out,
                 const Reduction* reduced = nullptr) -> std::expected<void, PrintError> {
    TiffPtr guard = open_tiff(source);
    if (!guard) return std::unexpected(decode_error(fmt::format("tiff: {}", tiff_message())));
    TIFF* tif = guard.get();
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // As for JPEG, a smaller image is taken at its own size and a larger one refused, because the
    // limits were checked against the announced size.
    if (w == 0 || h == 0 || w > meta.width_px || h > meta.height_px)
        return std::unexpected(decode_error("tiff: Bildgröße weicht von der Kopfzeile ab"));
    std::uint16_t bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Four colours and a few extra samples at most; a header claiming
    // thousands would make every row a buffer of gigabytes.
    if (spp > k_max_tiff_samples)
        return std::unexpected(decode_error(fmt::format("tiff: {} Kanäle je Pixel werden nicht gelesen", spp)));
    // libtiff's RGBA reader below converts separated inks plainly.
    if (photometric == PHOTOMETRIC_SEPARATED && cmyk == CmykHandling::Refuse)
        return std::unexpected(decode_error("CMYK-Bilder werden nicht dekodiert"));
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    // `extra` points into memory of the handle, so it is read before `guard` is reset further
    // down.
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool inks = photometric == PHOTOMETRIC_SEPARATED;
    // Whatever is neither grey nor inks counts as three colours. Grey with two samples, one of
    // them extra, thus has alpha, while three samples in RGB leave no room for it.
    const std::uint16_t colours = grey ? 1 : inks ? 4 : 3;
    // An extra sample beside inks is not read as transparency.
    const bool has_alpha = !inks && extra_count > 0 && spp > colours;
    const bool associated = has_alpha && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    // The layout whose rows can be passed on as stored: interleaved bytes, top row first, with no
    // padding. Associated alpha is kept out because rgb_to_rgba copies samples and never divides.
    const bool straight_strips = !associated && bps == 8 && (spp == 3 || spp == 4) && photometric == PHOTOMETRIC_RGB &&
                                 planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT &&
                                 !TIFFIsTiled(tif) && TIFFScanlineSize(tif) == tmsize_t(w) * spp;
    // The reduction was planned for the announced size, so only an exact match may stream into it.
    // Otherwise the image is decoded whole below and decode_reduced resizes that.
    if (reduced && straight_strips && w == meta.width_px && h == meta.height_px) {
        std::uint32_t rows_per_strip = h;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        if (rows_per_strip == 0 || rows_per_strip > h) rows_per_strip = h;
        const StripLayout layout{w, h, spp, rows_per_strip, TIFFNumberOfStrips(tif)};
        // The layout holds plain copies, so this handle can go before the bands open their own.
        guard.reset();
        return reduce_strips_parallel(source, layout, *reduced);
    }
    out.width = w;
    out.height = h;
    out.pixels.resize(std::size_t(w) * h * 4);
    // Takes grey, inks, 16-bit samples and RGB with alpha. 8-bit RGB without alpha in tiles or
    // separate planes goes on to libtiff's reader at the end, as do palette and YCbCr images.
    if (!straight_strips && (grey || inks || photometric == PHOTOMETRIC_RGB) && (bps == 8 || bps == 16) &&
        spp >= colours && (has_alpha || bps == 16 || grey || inks)) {
        const SampleLayout layout{w,         h,         bps, spp, colours, has_alpha, associated,
                                  photometric == PHOTOMETRIC_MINISWHITE, planar == PLANARCONFIG_SEPARATE};
        if (auto e = read_tiff_samples(tif, layout, out.pixels.data())) {
            out.pixels.clear();
            return std::unexpected(decode_error(fmt::format("tiff: {}", *e)));
        }
        return {};
    }
    // The common case, 8-bit RGB(A) stored in strips, read straight into the
    // buffer; layouts without alpha go through libtiff's general RGBA reader.
    if (straight_strips) {
        std::uint32_t rows_per_strip = h;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
        // Needed for the same reason as in the reducing branch: walk_strip_rows divides by this
        // number.
        if (rows_per_strip == 0 || rows_per_strip > h) rows_per_strip = h;
        const StripLayout layout{w, h, spp, rows_per_strip, TIFFNumberOfStrips(tif)};
        guard.reset();
        PV_TRY_VOID(read_strips_parallel(source, layout, out.pixels.data()));
        (void)compression;
        return {};
    }
    // libtiff writes its packed words into the pixel buffer itself. The loop below unpacks them in
    // place, which works because each word is read before its four bytes are overwritten.
    auto* raster = reinterpret_cast<std::uint32_t*>(out.pixels.data());
    // Asks for the top row first, whatever orientation the file has; the last argument lets
    // libtiff go on past a damaged block where it can.
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster, ORIENTATION_TOPLEFT, 0))
        return std::unexpected(decode_error(fmt::format("tiff: {}", tiff_message())));
    // The packed words hold R in their lowest byte; spell the bytes out so the
    // buffer is R, G, B, A on any byte order.
    for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i) {
        const std::uint32_t v = raster[i];
        std::uint8_t* p = out.pixels.data() + 4 * i;
        p[0] = TIFFGetR(v);
        p[1] = TIFFGetG(v);
        p[2] = TIFFGetB(v);
        p[3] = TIFFGetA(v);
    }
    return {};
}

// Decodes a WebP in one call over the whole input. The header is read first, because the output
// buffer has to have its final size before libwebp gets it.
auto decode_webp(const ImageSource& source, const ImageMeta& meta, DecodedImage& out)
    -> std::expected<void, PrintError> {
    std::vector<std::uint8_t> kept;
    auto input = PV_TRY(whole_input(source, kept));
    const std::span<const std::uint8_t> bytes = input;
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h))
        return std::unexpected(decode_error("webp: Kopf nicht lesbar"));
    if (w <= 0 || h <= 0 || std::uint32_t(w) > meta.width_px || std::uint32_t(h) > meta.height_px)
        return std::unexpected(decode_error("webp: Bildgröße weicht von der Kopfzeile ab"));
    out.width = std::uint32_t(w);
    out.height = std::uint32_t(h);
    out.pixels.resize(std::size_t(w) * h * 4);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::unexpected(decode_error("webp: Bibliothek passt nicht"));
    config.output.colorspace = MODE_RGBA;
    // libwebp writes into `out.pixels` without owning it, so WebPFreeDecBuffer leaves the pixels
    // alone. The vector must not be resized until the decode is over.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.pixels.data();
    config.output.u.RGBA.stride = w * 4;
    config.output.u.RGBA.size = out.pixels.size();
    const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        out.pixels.clear();
        return std::unexpected(decode_error(fmt::format("webp: {}", webp_status_text(status))));
    }
    return {};
}

}  // namespace

namespace {

// The whole image, or with `reduced` the reduced one where the format streams
// its rows into the reduction: then the result is empty. JPEG rows come one at
// a time on one thread, which suits the box filter only.
auto decode_image(const ImageSource& source, const ImageMeta& meta, std::uint64_t max_pixels,
                  std::uint64_t max_bytes, CmykHandling cmyk, const Reduction* reduced)
    -> std::expected<DecodedImage, PrintError> {
    // The limits come before the source is opened or a buffer made, so an oversized image costs
    // nothing but its metadata. Both limits are inclusive: an image exactly at one passes.
    if (meta.file_bytes > max_bytes)
        return std::unexpected(decode_error(fmt::format("Datei ist mit {} MB größer als die erlaubten {} MB",
                                                        meta.file_bytes / 1048576, max_bytes / 1048576)));
    if (std::uint64_t(meta.width_px) * meta.height_px > max_pixels)
        return std::unexpected(PrintError(PrintError::TooLarge{meta.width_px, meta.height_px, max_pixels}));
    if (meta.channels == ChannelLayout::Cmyk && cmyk == CmykHandling::Refuse)
        return std::unexpected(decode_error("CMYK-Bilder werden nicht dekodiert"));
    DecodedImage out;
    switch (meta.format) {
        case ImageFormat::Png:
        case ImageFormat::Jpeg: {
            if (meta.format == ImageFormat::Png) {
                // An error here ends the decode, while a false result without one goes on to
                // libpng, on a stream opened afterwards.
                auto direct = PV_TRY(decode_png_direct(source, meta, out));
                if (direct) break;
            }
            auto stream = PV_TRY(source.open());
            std::FILE* f = stream.file.get();
            std::optional<BoxReducer> reducer;
            // One reducer covers all target rows, since JPEG rows arrive in order on this thread.
            // It is declared outside this branch because decode_jpeg works through a pointer to
            // it.
            if (reduced && !reduced->lanczos && meta.format == ImageFormat::Jpeg) {
                reduced->begin();
                reducer.emplace(meta.width_px, meta.height_px, reduced->out, 0, reduced->out.height);
            }
            auto r = meta.format == ImageFormat::Png
                         ? decode_png(f, meta, out)
                         : decode_jpeg(f, meta, max_pixels, cmyk, out, reducer ? &*reducer : nullptr);
            PV_TRY_VOID(r);
            break;
        }
        case ImageFormat::Tiff:
            PV_TRY_VOID(decode_tiff(source, meta, cmyk, out, reduced));
            break;
        case ImageFormat::Webp:
            PV_TRY_VOID(decode_webp(source, meta, out));
            break;
        case ImageFormat::Gif:
            PV_TRY_VOID(decode_gif(source, meta, out));
            break;
        case ImageFormat::Bmp:
            PV_TRY_VOID(decode_bmp(source, meta, out));
            break;
    }
    // Still empty when the rows went into the reduction.
    return out;
}

}  // namespace

auto decode_print_image(const std::filesystem::path& path, const ImageMeta& meta, std::uint64_t max_pixels,
                        std::uint64_t max_bytes, CmykHandling cmyk) -> std::expected<DecodedImage, PrintError> {
    return decode_image(ImageSource::file(path), meta, max_pixels, max_bytes, cmyk, nullptr);
}

auto decode_print_image(std::span<const std::uint8_t> bytes, const ImageMeta& meta, std::uint64_t max_pixels,
                        std::uint64_t max_bytes, CmykHandling cmyk) -> std::expected<DecodedImage, PrintError> {
    return decode_image(ImageSource::memory(bytes), meta, max_pixels, max_bytes, cmyk, nullptr);
}

namespace {

// decode_image reduced to width × height by `lanczos` (resize_rgba) or the box
// filter, band by band where the format allows.
auto decode_reduced(const ImageSource& source, const ImageMeta& meta, std::uint32_t width, std::uint32_t height,
                    std::uint64_t max_pixels, std::uint64_t max_bytes, CmykHandling cmyk, bool lanczos)
    -> std::expected<DecodedImage, PrintError> {
    // The box filter never enlarges here: a 100 × 80 image asked for at 200 × 160 comes back as it
    // is. Lanczos takes this way only when the target equals the source, as it may enlarge.
    if (width >= meta.width_px && height >= meta.height_px && (!lanczos || (width == meta.width_px && height == meta.height_px)))
        return decode_image(source, meta, max_pixels, max_bytes, cmyk, nullptr);
    DecodedImage reduced{width, height, {}};
    // Kept in this frame because the reduction holds only a pointer to it, and that must stay
    // valid until the bands have ended.
    std::optional<LanczosPlan> plan;
    if (lanczos) plan = make_lanczos_plan(meta.width_px, meta.height_px, width, height);
    const Reduction reduction{reduced, plan ? &*plan : nullptr};
    auto whole = PV_TRY(decode_image(source, meta, max_pixels, max_bytes, cmyk, &reduction));
    // No pixels and no error mean that the decoder has filled `reduced` already.
    if (whole.pixels.empty()) return reduced;
    if (lanczos) return resize_rgba(whole, width, height);
    // The file held fewer pixels than announced, so the target is cut to what is there: 400 wide
    // with only 300 decoded becomes 300.
    if (whole.width != meta.width_px || whole.height != meta.height_px) {
        const auto w = std::min(width, whole.width), h = std::min(height, whole.height);
        return reduce_box(whole, w, h);
    }
    return reduce_box(whole, width, height);
}

}  // namespace

// Uses the box filter. The largest 64-bit number switches the file size limit off; the pixel limit
// still applies.
auto decode_reduced_image(const std::filesystem::path& path, const ImageMeta& meta, std::uint32_t width,
                          std::uint32_t height, std::uint64_t max_pixels, CmykHandling cmyk)
    -> std::expected<DecodedImage, PrintError> {
    return decode_reduced(ImageSource::file(path), meta, width, height, max_pixels, UINT64_MAX, cmyk, false);
}

// Uses Lanczos, so a target larger than the image enlarges it, unlike in decode_reduced_image, and
// the caller's file size limit applies.
auto decode_resized_image(const ImageFile& file, const ImageMeta& meta, std::uint32_t width, std::uint32_t height,
                          std::uint64_t max_pixels, std::uint64_t max_bytes, CmykHandling cmyk)
    -> std::expected<DecodedImage, PrintError> {
    return decode_reduced(ImageSource::descriptor(file), meta, width, height, max_pixels, max_bytes, cmyk, true);
}

// The limit is in decoded bytes at four a pixel, so 64,000,000 allows 16,000,000 pixels. It holds
// both for reading the header and for the decode; the file size limit is simply the length of the
// input.
auto decode_image_bytes(std::span<const std::uint8_t> bytes, std::uint64_t max_pixel_bytes)
    -> std::expected<DecodedImage, PrintError> {
    auto meta = PV_TRY(read_image_meta(bytes, max_pixel_bytes / 4));
    return decode_print_image(bytes, meta, max_pixel_bytes / 4, bytes.size(), CmykHandling::Convert);
}

}  // namespace pv
