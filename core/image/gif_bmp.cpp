// GIF through giflib and BMP by hand: both are read to their first picture
// only, as 8-bit RGBA, through the same sources as the other formats.
#include <gif_lib.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "core/image/detail.h"
#include "core/util/try.h"

namespace pv::image_detail {

namespace {

// --- GIF ----------------------------------------------------------------------

struct GifCursor {
    ImageInput* input;
    std::uint64_t at = 0;
};

// A failed read is reported to giflib as 0 bytes, which it takes for a short read and turns into
// an error of its own. The PrintError from the input is lost here, and callers get giflib's text
// through gif_failure.
int gif_read(GifFileType* gif, GifByteType* out, int length) {
    if (length <= 0) return 0;
    auto* cursor = static_cast<GifCursor*>(gif->UserData);
    auto n = cursor->input->read(cursor->at, out, static_cast<std::size_t>(length));
    if (!n) return 0;
    cursor->at += *n;
    return static_cast<int>(*n);
}

struct GifClose {
    void operator()(GifFileType* g) const {
        int error = 0;
        DGifCloseFile(g, &error);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifClose>;

auto gif_failure(int code) -> PrintError {
    const char* text = GifErrorString(code);
    return decode_error(fmt::format("gif: {}", text ? text : "unbekannter Fehler"));
}

// An open GIF reading `input`, which must outlive it; its position is kept
// beside it.
struct OpenGif {
    // Declared before `gif` so that it is destroyed after it: the handle keeps a raw pointer to
    // the cursor in UserData.
    std::unique_ptr<GifCursor> cursor;
    GifPtr gif;
};

auto open_gif(ImageInput& input) -> std::expected<OpenGif, PrintError> {
    // On the heap because giflib keeps the cursor's address, which must stay the same while
    // OpenGif is moved. DGifOpen already reads the signature and screen descriptor through
    // gif_read, so SWidth and SHeight are set once it succeeds.
    auto cursor = std::make_unique<GifCursor>(GifCursor{&input});
    int error = 0;
    GifFileType* gif = DGifOpen(cursor.get(), gif_read, &error);
    if (!gif) return std::unexpected(gif_failure(error));
    return OpenGif{std::move(cursor), GifPtr(gif)};
}

// What precedes and makes up the first picture: its graphics control (for
// the transparent index) and whether a second picture follows.
struct GifWalk {
    int transparent = NO_TRANSPARENT_COLOR;
    bool has_image = false;
    bool animated = false;
};

// Reads records up to the first picture's descriptor; `rest` goes on to see
// whether another picture follows (its data is skipped, not inflated).
auto walk_gif(GifFileType* gif, GifWalk& walk, bool rest) -> std::expected<void, PrintError> {
    // Reaching the trailer is success even when no picture came by, so a caller that needs one
    // checks has_image. With `rest` false the handle is left right behind the first descriptor,
    // which is where DGifGetLine has to start.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(gif_failure(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) return {};
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return std::unexpected(gif_failure(gif->Error));
            // block[0] is the length and the data follows it. The has_image test keeps a later
            // picture's control from replacing the index that belongs to the first; of several
            // controls ahead of the first picture, the last readable one counts.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && !walk.has_image) {
                GraphicsControlBlock gcb{};
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) walk.transparent = gcb.TransparentColor;
            }
            // The remaining sub-blocks must be consumed up to the closing null, or the next record
            // type would be read from the middle of the extension.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(gif_failure(gif->Error));
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_failure(gif->Error));
        if (walk.has_image) {
            walk.animated = true;
            return {};
        }
        walk.has_image = true;
        if (!rest) return {};
        int code_size = 0;
        GifByteType* block = nullptr;
        // The null block marks the end of the picture's data; only then does the stream stand at
        // the next record type.
        if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return std::unexpected(gif_failure(gif->Error));
        while (block) {
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return std::unexpected(gif_failure(gif->Error));
        }
    }
}

// --- BMP ----------------------------------------------------------------------

auto le16(const std::uint8_t* p) -> std::uint32_t { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
auto le32(const std::uint8_t* p) -> std::uint32_t { return le16(p) | le16(p + 2) << 16; }

struct BmpLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool top_down = false;
    std::uint16_t bits = 0;
    std::uint32_t data_offset = 0;
    std::uint32_t palette_offset = 0;
    std::uint32_t palette_entry = 4;  // bytes per palette entry
    std::uint32_t palette_count = 0;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
};

auto bmp_broken(std::string_view why) -> PrintError { return decode_error(fmt::format("BMP: {}", why)); }

// Runs on a short prefix for bmp_header and on the whole input for decode_bmp, so it tests only
// that the header fields lie inside `b`; palette and pixel data are checked by decode_bmp. The
// minimum of 26 bytes is the 14-byte file header plus the shortest info header, 12 bytes.
auto bmp_layout(std::span<const std::uint8_t> b) -> std::expected<BmpLayout, PrintError> {
    if (b.size() < 26) return std::unexpected(bmp_broken("Kopf unvollständig"));
    BmpLayout l;
    l.data_offset = le32(&b[10]);
    const std::uint32_t header = le32(&b[14]);
    std::uint32_t compression = 0;
    if (header == 12) {
        l.width = le16(&b[18]);
        l.height = le16(&b[20]);
        l.bits = static_cast<std::uint16_t>(le16(&b[24]));
        l.palette_entry = 3;
    } else if (header >= 40 && header <= 124) {
        if (b.size() < 14 + std::size_t(header)) return std::unexpected(bmp_broken("Kopf unvollständig"));
        const auto w = static_cast<std::int32_t>(le32(&b[18]));
        const auto h = static_cast<std::int32_t>(le32(&b[22]));
        // INT32_MIN has no positive counterpart in 32 bits, so negating it below would overflow.
        if (w <= 0 || h == 0 || h == INT32_MIN) return std::unexpected(bmp_broken("Bildgröße ungültig"));
        l.width = std::uint32_t(w);
        l.top_down = h < 0;
        l.height = std::uint32_t(h < 0 ? -h : h);
        l.bits = static_cast<std::uint16_t>(le16(&b[28]));
        compression = le32(&b[30]);
        l.palette_count = le32(&b[46]);
        if (header >= 52) {
            // These headers contain the masks themselves: three end at byte 66 = 14 + 52, four at
            // 70 = 14 + 56, both within the length checked above.
            for (int i = 0; i < (header >= 56 ? 4 : 3); ++i) l.masks[i] = le32(&b[54 + 4 * i]);
        } else if (compression == 3 || compression == 6) {
            // The masks follow the short header.
            const int count = compression == 6 ? 4 : 3;
            if (b.size() < 54 + 4 * std::size_t(count)) return std::unexpected(bmp_broken("Kopf unvollständig"));
            for (int i = 0; i < count; ++i) l.masks[i] = le32(&b[54 + 4 * i]);
        }
    } else {
        return std::unexpected(bmp_broken(fmt::format("Kopf der Länge {} wird nicht gelesen", header)));
    }
    l.palette_offset = 14 + header + ((header == 40 && (compression == 3 || compression == 6)) ? (compression == 6 ? 16 : 12) : 0);
    const bool palette = l.bits == 1 || l.bits == 4 || l.bits == 8;
    if (!palette && l.bits != 16 && l.bits != 24 && l.bits != 32)
        return std::unexpected(bmp_broken(fmt::format("{} Bit je Pixel werden nicht gelesen", l.bits)));
    if (compression != 0 && !((compression == 3 || compression == 6) && (l.bits == 16 || l.bits == 32)))
        return std::unexpected(bmp_broken("komprimierte Bilder werden nicht gelesen"));
    if (palette) {
        // A count of 0 stands for the full table, and pixels could not address more than that:
        // with 4 bits, both 0 and 300 become 16.
        const std::uint32_t full = 1u << l.bits;
        if (l.palette_count == 0 || l.palette_count > full) l.palette_count = full;
    }
    if (compression == 0) {
        // Without bit fields the masks are the fixed ones; 32-bit pixels then
        // carry an unused fourth byte, not alpha.
        if (l.bits == 16) l.masks = {0x7C00, 0x03E0, 0x001F, 0};
        if (l.bits == 32 || l.bits == 24) l.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    }
    return l;
}

// Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// units, so 16 bytes for 15 used. Width times bits can exceed 32 bits, hence the widening first.
auto row_stride(const BmpLayout& l) -> std::uint64_t { return (std::uint64_t(l.width) * l.bits + 31) / 32 * 4; }

// A masked field scaled to 0..255.
auto field(std::uint32_t pixel, std::uint32_t mask) -> std::uint8_t {
    // Also keeps the shift below from reaching 32 and the division from a zero divisor.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t max = mask >> shift;
    const std::uint32_t v = (pixel & mask) >> shift;
    if (max == 255) return static_cast<std::uint8_t>(v);
    // Scales with rounding: mask 0x7C00 gives shift 10 and max 31, so a field value of 16 becomes
    // (16 * 255 + 15) / 31 = 132 and 31 becomes 255. The 64-bit product holds even for a mask of
    // all 32 bits.
    return static_cast<std::uint8_t>((std::uint64_t(v) * 255 + max / 2) / max);
}

}  // namespace

auto gif_header(ImageInput& input, ImageMeta& meta) -> std::expected<void, PrintError> {
    auto opened = PV_TRY(open_gif(input));
    GifFileType* gif = opened.gif.get();
    GifWalk walk;
    PV_TRY_VOID(walk_gif(gif, walk, true));
    // The size is that of the logical screen, not of the first picture, which may cover only part
    // of it; decode_gif paints onto the same area.
    meta.width_px = static_cast<std::uint32_t>(std::max(gif->SWidth, 0));
    meta.height_px = static_cast<std::uint32_t>(std::max(gif->SHeight, 0));
    meta.bit_depth = 8;
    meta.channels = ChannelLayout::Indexed;
    meta.has_alpha = walk.transparent != NO_TRANSPARENT_COLOR;
    meta.animated = walk.animated;
    return {};
}

auto decode_gif(const ImageSource& source, const ImageMeta& meta, DecodedImage& out) -> std::expected<void, PrintError> {
    auto input = PV_TRY(ImageInput::of(source));
    auto opened = PV_TRY(open_gif(input));
    GifFileType* gif = opened.gif.get();
    // `meta` comes from an earlier reading of the header. A screen larger than it says is refused
    // before memory is taken for it; a smaller one is accepted and sets the output size.
    if (gif->SWidth <= 0 || gif->SHeight <= 0 || std::uint32_t(gif->SWidth) > meta.width_px ||
        std::uint32_t(gif->SHeight) > meta.height_px)
        return std::unexpected(decode_error("gif: Bildgröße weicht von der Kopfzeile ab"));
    GifWalk walk;
    PV_TRY_VOID(walk_gif(gif, walk, false));
    if (!walk.has_image) return std::unexpected(decode_error("gif: kein Bild in der Datei"));
    const GifImageDesc& d = gif->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || d.Width <= 0 || d.Height <= 0) return std::unexpected(decode_error("gif: Farbtabelle fehlt"));
    const auto w = std::uint32_t(gif->SWidth), h = std::uint32_t(gif->SHeight);
    // Its rows are inflated even where they fall off the screen; a picture far
    // larger than the screen would cost time out of all proportion.
    if (std::uint64_t(d.Width) * std::uint64_t(d.Height) > 4 * std::uint64_t(w) * h + 65536)
        return std::unexpected(decode_error("gif: Bild größer als seine Fläche"));
    out.width = w;
    out.height = h;
    // What the first picture leaves uncovered stays transparent.
    out.pixels.assign(std::size_t(w) * h * 4, 0);
    // As wide as the picture, not the screen: DGifGetLine fills a whole picture row before `put`
    // clips it.
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    // `y` is a screen row. Pixels off the screen, of the transparent index or beyond the colour
    // table are skipped and keep the zeros assigned above, alpha included.
    const auto put = [&](int y) {
        if (y < 0 || std::uint32_t(y) >= h) return;
        for (int x = 0; x < d.Width; ++x) {
            const int cx = d.Left + x;
            if (cx < 0 || std::uint32_t(cx) >= w) continue;
            const int index = line[std::size_t(x)];
            if (index == walk.transparent || index >= map->ColorCount) continue;
            std::uint8_t* p = out.pixels.data() + (std::size_t(y) * w + std::size_t(cx)) * 4;
            p[0] = map->Colors[index].Red;
            p[1] = map->Colors[index].Green;
            p[2] = map->Colors[index].Blue;
            p[3] = 255;
        }
    };
    const auto read_line = [&]() -> bool { return DGifGetLine(gif, line.data(), d.Width) != GIF_ERROR; };
    if (d.Interlace) {
        // Interlaced rows are stored in four passes. For a height of 10 they arrive as 0, 8, then
        // 4, then 2, 6, then 1, 3, 5, 7, 9, and `put` places each at its real row.
        static constexpr int k_start[] = {0, 4, 2, 1}, k_step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = k_start[pass]; y < d.Height; y += k_step[pass]) {
                if (!read_line()) return std::unexpected(gif_failure(gif->Error));
                put(d.Top + y);
            }
    } else {
        for (int y = 0; y < d.Height; ++y) {
            if (!read_line()) return std::unexpected(gif_failure(gif->Error));
            put(d.Top + y);
        }
    }
    return {};
}

// The 256-byte prefix is enough because the longest accepted header ends at 14 + 124 = 138. The
// bit depth is 8 whatever the file stores, since decode_bmp delivers 8 bits per channel.
auto bmp_header(std::span<const std::uint8_t> prefix, ImageMeta& meta) -> std::expected<void, PrintError> {
    auto l = PV_TRY(bmp_layout(prefix));
    meta.width_px = l.width;
    meta.height_px = l.height;
    meta.bit_depth = 8;
    const bool alpha = l.masks[3] != 0;
    meta.has_alpha = alpha;
    meta.channels = l.bits <= 8 ? ChannelLayout::Indexed : alpha ? ChannelLayout::Rgba : ChannelLayout::Rgb;
    return {};
}

auto decode_bmp(const ImageSource& source, const ImageMeta& meta, DecodedImage& out) -> std::expected<void, PrintError> {
    std::vector<std::uint8_t> kept;
    auto input = PV_TRY(whole_input(source, kept));
    const std::span<const std::uint8_t> b = input;
    auto layout = PV_TRY(bmp_layout(b));
    const BmpLayout& l = layout;
    if (l.width > meta.width_px || l.height > meta.height_px)
        return std::unexpected(decode_error("bmp: Bildgröße weicht von der Kopfzeile ab"));
    const std::uint64_t stride = row_stride(l);
    // The offset is tested first so that the subtraction cannot wrap. The product fits 64 bits, as
    // width and height are below 2^31 and a pixel takes at most 4 bytes. The row loop relies on
    // this test and checks no bounds itself.
    if (l.data_offset > b.size() || stride * l.height > b.size() - l.data_offset)
        return std::unexpected(decode_error("bmp: Daten unvollständig"));
    std::vector<std::array<std::uint8_t, 3>> palette;
    if (l.bits <= 8) {
        for (std::uint32_t i = 0; i < l.palette_count; ++i) {
            const std::uint64_t at = std::uint64_t(l.palette_offset) + std::uint64_t(i) * l.palette_entry;
            // A palette cut off by the end of the input is kept as far as it goes, and indexes
            // past it come out black below. Entries are stored blue, green, red, hence the
            // reversed order.
            if (at + 3 > b.size()) break;
            palette.push_back({b[at + 2], b[at + 1], b[at]});
        }
    }
    out.width = l.width;
    out.height = l.height;
    out.pixels.resize(std::size_t(l.width) * l.height * 4);
    const bool alpha = l.masks[3] != 0;
    for (std::uint32_t y = 0; y < l.height; ++y) {
        // Rows are stored bottom up unless the height was negative: with 3 rows, output row 0
        // comes from stored row 2.
        const std::uint32_t stored = l.top_down ? y : l.height - 1 - y;
        const std::uint8_t* row = b.data() + l.data_offset + stride * stored;
        std::uint8_t* dst = out.pixels.data() + std::size_t(y) * l.width * 4;
        for (std::uint32_t x = 0; x < l.width; ++x, dst += 4) {
            if (l.bits <= 8) {
                const std::uint64_t bit = std::uint64_t(x) * l.bits;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 begins at bit 12,
                // which is byte 1 with shift 8 - 4 - 4 = 0, its low half.
                const std::uint32_t shift = 8 - l.bits - std::uint32_t(bit % 8);
                const std::uint32_t index = (row[bit / 8] >> shift) & ((1u << l.bits) - 1);
                const auto colour = index < palette.size() ? palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
                dst[0] = colour[0];
                dst[1] = colour[1];
                dst[2] = colour[2];
                dst[3] = 255;
                continue;
            }
            std::uint32_t pixel = 0;
            const std::uint8_t* p = row + std::size_t(x) * (l.bits / 8);
            // Gathered low byte first whatever the machine's order, so a stored blue, green, red
            // triple becomes 0x00RRGGBB and fits the fixed masks.
            for (int i = 0; i < l.bits / 8; ++i) pixel |= std::uint32_t(p[i]) << (8 * i);
            dst[0] = field(pixel, l.masks[0]);
            dst[1] = field(pixel, l.masks[1]);
            dst[2] = field(pixel, l.masks[2]);
            // Without an alpha mask `field` would give 0 and make the image fully transparent.
            dst[3] = alpha ? field(pixel, l.masks[3]) : 255;
        }
    }
    return {};
}

}  // namespace pv::image_detail
