/*
 * Recognises an image by its first bytes and gathers its header facts. read_meta opens the source
 * once as an ImageInput, picks the format from the first bytes and hands that same input to the
 * format's header reader; zero sides and the pixel limit are tested last, on what the reader
 * found. ImageInput serves positional reads from memory or, through one movable window, from a
 * descriptor, and libpng, libtiff and the hand-written chunk walks draw on it. Sources can also be
 * opened as streams or read whole. libtiff's last message is kept per thread and cleared at each
 * open, so it must be fetched before the next.
 */
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <span>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/error/display.h"
#include "core/image/image.h"
#include "core/image/detail.h"
#include "core/image/ifd.h"
#include "core/platform/file_io.h"
#include "core/platform/read_file.h"
#include "core/util/try.h"

namespace pv {

namespace image_detail {

// The extension serves the message alone. "A.TIF" gives "tif"; "scan", "scan." and ".png" (its dot
// at position 0) all give "unbekannt".
auto unsupported_format(const std::filesystem::path& path) -> PrintError {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    std::string ext;
    if (dot != std::string::npos && dot != 0) ext = name.substr(dot + 1);
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // beyond ASCII are wherever char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return PrintError(PrintError::UnsupportedFormat{ext.empty() ? std::string("unbekannt") : ext});
}

auto decode_error(std::string text) -> PrintError { return PrintError(PrintError::Decode{std::move(text)}); }

// The one place an image file is opened; the decoders read whatever stream
// comes from here.
auto ImageSource::open() const -> std::expected<ImageStream, PrintError> {
    // The descriptor is tested first, so a path given beside it only names the file in errors;
    // after that an empty path means the bytes in memory.
    if (file_.fd >= 0) {
        auto stream = positional_stream(file_.fd, file_.size);
        if (!stream) return std::unexpected(PrintError(io_error_read(path_, std::move(stream).error().cause)));
        // The size is the caller's figure, not one measured here.
        return ImageStream{std::move(*stream), file_.size};
    }
    if (path_.empty()) {
        // fmemopen refuses an empty buffer; an empty input has no image either.
        if (bytes_.empty()) return std::unexpected(decode_error("Datei ist leer"));
        // The mode "rb" never writes through the pointer, which makes the const_cast harmless. The
        // stream reads the caller's buffer in place, so the bytes must outlive it.
        std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(bytes_.data()), bytes_.size(), "rb");
        if (!f) return std::unexpected(decode_error("kein Speicher für das Bild"));
        return ImageStream{FilePtr(f, &std::fclose), bytes_.size()};
    }
    // The platform's opener: no wait on a pipe, a regular file only, the
    // type checked on what was opened.
    auto opened = open_regular_stream(path_);
    if (!opened) return std::unexpected(PrintError(io_error_read(path_, std::move(opened).error().cause)));
    FilePtr guard = std::move(*opened);
    // The size is asked of the open stream, not of the path, so it belongs to the file that will
    // be read even if the name has meanwhile come to mean another.
    struct stat st {};
    if (::fstat(fileno(guard.get()), &st) != 0)
        return std::unexpected(PrintError(io_error_read(path_, SystemError::last_os_error())));
    return ImageStream{std::move(guard), static_cast<std::uint64_t>(st.st_size)};
}

namespace {

// One page holds the header of most images; a reader that asks for more
// doubles the held bytes from the start up to k_held_prefix, past it the
// window moves to where the reader is.
constexpr std::size_t k_first_read = 4 * 1024;
// Also the most that read_meta asks of head() for a JPEG, so that header is held by the growing
// prefix and the window need not move.
constexpr std::size_t k_held_prefix = 4 * 1024 * 1024;
// The least that is asked for once the window has left the start; read() sends pieces of this size
// or more past the window altogether.
constexpr std::size_t k_window = 64 * 1024;

}  // namespace

// Bytes in memory go in with descriptor -1, which is how the other methods tell them from a file.
// A borrowed descriptor goes in without an owner; a file opened here is moved into the input,
// which then holds it.
auto ImageInput::of(const ImageSource& source) -> std::expected<ImageInput, PrintError> {
    if (auto bytes = source.bytes()) return ImageInput(source.path(), std::nullopt, -1, *bytes, bytes->size());
    if (const ImageFile& file = source.open_file(); file.fd >= 0)
        return ImageInput(source.path(), std::nullopt, file.fd, {}, file.size);
    auto opened = open_regular_file(source.path());
    if (!opened) return std::unexpected(PrintError(io_error_read(source.path(), std::move(opened).error().cause)));
    // An opener that succeeds but hands back no file is reported as a missing file.
    if (!*opened) return std::unexpected(PrintError(io_error_read(source.path(), SystemError::from_errno(ENOENT))));
    // Both values are taken before the call below, since the order in which arguments are
    // evaluated is open and the move could empty the file object first.
    const int fd = (*opened)->fd();
    const std::uint64_t size = (*opened)->size();
    return ImageInput(source.path(), std::move(*opened), fd, {}, size);
}

// Brings the window over `want` bytes at `offset`, as far as the file has them. Success does not
// promise that all are there, so callers compare with the window afterwards. A refill may move the
// storage and ends the life of spans that head() gave out.
auto ImageInput::fill(std::uint64_t offset, std::size_t want) -> std::expected<void, PrintError> {
    const std::uint64_t end = offset + want;
    if (offset >= window_at_ && end <= window_at_ + window_.size()) return {};
    std::uint64_t at = offset;
    std::uint64_t count = std::max<std::uint64_t>(want, k_window);
    std::size_t kept = 0;
    // While the window starts at 0 and the piece ends within the limit, the prefix grows and the
    // bytes already held are kept. From empty, 16 wanted bytes fetch 4096; then 100 bytes at 5000
    // end at 5100, so the window doubles to 8192 and only bytes 4096 to 8191 are read. Anything
    // further out replaces the window with one beginning at `offset`.
    if (window_at_ == 0 && end <= k_held_prefix) {
        at = 0;
        count = std::max<std::uint64_t>(end, std::min<std::uint64_t>(k_held_prefix, std::max(k_first_read, 2 * window_.size())));
        kept = window_.size();
    }
    // A file's size is known from the open; one of size 0 may still hold
    // bytes (a file the kernel makes up), so it is read as far as it goes.
    if (size_ > 0) count = at >= size_ ? 0 : std::min(count, size_ - at);
    // Either the held prefix already reaches the end of the file or the offset lies beyond it; the
    // window stays as it was.
    if (count <= kept) return {};
    // The resize preserves the first `kept` bytes, which is why the read below starts behind them
    // both in the buffer and in the file.
    window_.resize(static_cast<std::size_t>(count));
    window_at_ = at;
    auto n = pread_full(fd_, window_.data() + kept, window_.size() - kept, at + kept);
    if (!n) {
        // After a failed read the new tail holds zeros from the resize, not file content; emptying
        // the window keeps later reads from taking them for data.
        window_.clear();
        window_at_ = 0;
        return std::unexpected(PrintError(io_error_read(*path_, std::move(n).error())));
    }
    // A file shorter than expected gives fewer bytes, and the window shrinks to those that
    // arrived.
    window_.resize(kept + *n);
    return {};
}

// Copies up to `length` bytes and returns how many there were. Fewer than asked, or 0 behind the
// end, is a normal result; only a failing read of the file is an error.
auto ImageInput::read(std::uint64_t offset, std::uint8_t* out, std::size_t length) -> std::expected<std::size_t, PrintError> {
    if (fd_ < 0) {
        if (offset >= bytes_.size()) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes_.size() - offset));
        if (n > 0) std::memcpy(out, bytes_.data() + offset, n);
        return n;
    }
    const bool held = offset >= window_at_ && offset + length <= window_at_ + window_.size();
    if (!held && length >= k_window) {
        // A large piece goes straight where it is wanted.
        auto n = pread_full(fd_, out, length, offset);
        if (!n) return std::unexpected(PrintError(io_error_read(*path_, std::move(n).error())));
        return *n;
    }
    PV_TRY_VOID(fill(offset, length));
    const std::uint64_t window_end = window_at_ + window_.size();
    // Behind the end of the file fill() leaves the window where it was, so the offset may still
    // lie outside it.
    if (offset < window_at_ || offset >= window_end) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, window_end - offset));
    if (n > 0) std::memcpy(out, window_.data() + (offset - window_at_), n);
    return n;
}

// The first `limit` bytes, or fewer when the file is shorter. For a file the span points into the
// window and holds only until a later read refills it; for memory it points at the caller's bytes.
auto ImageInput::head(std::size_t limit) -> std::expected<std::span<const std::uint8_t>, PrintError> {
    if (fd_ < 0) return bytes_.first(std::min(limit, bytes_.size()));
    const std::size_t want = size_ > 0 && size_ < limit ? static_cast<std::size_t>(size_) : limit;
    // A window that has moved away cannot be extended to the front. Dropping it puts fill() back
    // on the branch that grows from offset 0.
    if (window_at_ != 0) {
        window_.clear();
        window_at_ = 0;
    }
    PV_TRY_VOID(fill(0, want));
    return std::span<const std::uint8_t>(window_).first(std::min(want, window_.size()));
}

// Turns a short read into false, as ByteReader demands. The function captures `this`, so the input
// must neither move nor end while the reader is in use.
auto ImageInput::reader() -> ByteReader {
    return [this](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        auto n = read(offset, out, length);
        return n && *n == length;
    };
}

// Bytes already in memory are returned as they are and `keep` is left untouched; otherwise the
// span points into `keep`, which must stay alive and unchanged for as long as the span is used.
auto whole_input(const ImageSource& source, std::vector<std::uint8_t>& keep)
    -> std::expected<std::span<const std::uint8_t>, PrintError> {
    if (auto bytes = source.bytes()) return *bytes;
    auto stream = PV_TRY(source.open());
    keep.clear();
    // No image the program takes is larger; a file that grows past it while
    // read must not take the memory with it.
    if (stream.size > k_max_image_bytes) return std::unexpected(decode_error("Datei ist zu groß"));
    // The reported size only spares reallocations; the loop reads until the stream ends, whatever
    // that size said.
    keep.reserve(static_cast<std::size_t>(stream.size));
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const auto n = std::fread(buffer, 1, sizeof buffer, stream.file.get());
        keep.insert(keep.end(), buffer, buffer + n);
        if (keep.size() > k_max_image_bytes) return std::unexpected(decode_error("Datei ist zu groß"));
        // A short read means the end or an error, told apart below. A file of 150000 bytes comes
        // as 65536, 65536 and 18928; one of exactly 65536 needs a second read that gives 0.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(stream.file.get()))
        return std::unexpected(PrintError(io_error_read(source.path(), SystemError::last_os_error())));
    return std::span<const std::uint8_t>(keep);
}

namespace {

// libtiff's procedures over an input, held here or borrowed from the caller.
struct TiffStream {
    // Filled when the TIFF was opened from a source, empty when the input belongs to the caller.
    std::optional<ImageInput> owned;
    // Points at `owned` or at the caller's input; the procedures below go through this pointer in
    // both cases.
    ImageInput* input = nullptr;
    // libtiff's own file position. ImageInput keeps none, so other readers can use the same input
    // in between without disturbing libtiff.
    std::uint64_t at = 0;
};

auto tiff_stream(thandle_t h) -> TiffStream& { return *static_cast<TiffStream*>(h); }

// libtiff has no PrintError to receive, so a failed read looks like the end of the data; the
// position advances by what was really delivered.
tmsize_t tiff_read(thandle_t h, void* data, tmsize_t size) {
    auto& s = tiff_stream(h);
    if (size <= 0) return 0;
    auto n = s.input->read(s.at, static_cast<std::uint8_t*>(data), static_cast<std::size_t>(size));
    if (!n) return 0;
    s.at += *n;
    return static_cast<tmsize_t>(*n);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }
// Positions behind the end are accepted, and a read there yields 0 bytes. The offset is unsigned,
// so a negative distance arrives as a huge number and is refused by the bound.
toff_t tiff_seek(thandle_t h, toff_t offset, int whence) {
    auto& s = tiff_stream(h);
    const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.at : s.input->size();
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return toff_t(-1);
    // The same bound a stream's offset has.
    constexpr std::uint64_t k_most = std::uint64_t(std::numeric_limits<off_t>::max());
    // Written as a subtraction because base + offset could wrap; the first test guarantees that
    // k_most - offset does not.
    if (offset > k_most || base > k_most - offset) return toff_t(-1);
    s.at = base + offset;
    return static_cast<toff_t>(s.at);
}
// Runs from within TIFFClose and frees the handle, along with an owned input. A borrowed input is
// left to its owner.
int tiff_close(thandle_t h) {
    delete &tiff_stream(h);
    return 0;
}
toff_t tiff_size(thandle_t h) { return tiff_stream(h).input->size(); }
// 0 tells libtiff that nothing was mapped, so it keeps to the read procedure.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

auto client_open(TiffStream* handle) -> TiffPtr {
    // "m": no mapping; every read goes through the input. A failed open does
    // not call the close procedure, so the handle is freed here.
    TIFF* tif = TIFFClientOpen("tiff", "rm", handle, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                               tiff_map, tiff_unmap);
    if (!tif) delete handle;
    return TiffPtr(tif);
}

}  // namespace

// TIFFClose calls tiff_close in turn, so this one call releases both libtiff's state and the
// TiffStream behind it.
void TiffClose::operator()(TIFF* t) const { TIFFClose(t); }

// An input that cannot be opened never reaches libtiff, so its error text is put where
// tiff_message() looks; callers then treat both kinds of failure alike.
auto open_tiff(const ImageSource& source) -> TiffPtr {
    install_tiff_handlers();
    t_tiff_message.clear();
    auto input = ImageInput::of(source);
    if (!input) {
        t_tiff_message = display_text(input.error());
        return TiffPtr();
    }
    auto* handle = new TiffStream{std::move(*input)};
    // Set only now, because the pointer must refer to the input at its final place inside the heap
    // object.
    handle->input = &*handle->owned;
    return client_open(handle);
}

// Borrows the input, which must outlive the returned TIFF.
auto open_tiff(ImageInput& input) -> TiffPtr {
    install_tiff_handlers();
    t_tiff_message.clear();
    return client_open(new TiffStream{std::nullopt, &input});
}

// One per thread, since the handler is set for the whole process and files may be read on several
// threads at once. Each new error replaces the last.
thread_local std::string t_tiff_message;

// Messages longer than 511 characters are cut; libtiff may pass no module name.
void tiff_error_handler(const char* module, const char* fmt_text, va_list args) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, fmt_text, args);
    t_tiff_message = module ? fmt::format("{}: {}", module, buffer) : std::string(buffer);
}

// The initialiser of a local static runs once even if several threads arrive together, so the
// process-wide handlers are set a single time. Warnings are dropped.
void install_tiff_handlers() {
    static const bool installed = [] {
        TIFFSetErrorHandler(&tiff_error_handler);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)installed;
}

// Meant for failures: VP8_STATUS_OK has no case of its own and would come out as unknown status 0.
auto webp_status_text(int status) -> std::string {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "zu wenig Speicher";
        case VP8_STATUS_INVALID_PARAM: return "ungültiger Parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "Bitstrom beschädigt";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "nicht unterstützte Funktion";
        case VP8_STATUS_SUSPENDED: return "unterbrochen";
        case VP8_STATUS_USER_ABORT: return "abgebrochen";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "Daten unvollständig";
        default: return fmt::format("unbekannter Status {}", status);
    }
}

// The fallback covers a failure that libtiff reported without any message. Ask on the thread that
// made the failing call, before it opens another TIFF.
auto tiff_message() -> std::string {
    return t_tiff_message.empty() ? std::string("unbekannter Fehler") : t_tiff_message;
}

// libpng requires that an error handler never return. The text is copied first, cut to fit, into
// the caller's PngMessage, which survives the jump and the destruction of the read struct.
void png_error_to_jump(png_structp png, png_const_charp message) {
    auto* err = static_cast<PngMessage*>(png_get_error_ptr(png));
    std::snprintf(err->message, sizeof err->message, "%s", message);
    png_longjmp(png, 1);
}
void png_warning_ignored(png_structp, png_const_charp) {}

}  // namespace image_detail

namespace {

using namespace image_detail;

// The read position for libpng, which asks for bytes strictly in sequence while the input wants an
// offset each time.
struct PngCursor {
    ImageInput* input;
    std::uint64_t at = 0;
};

// libpng's own reader words a short or failed read so.
void png_read_input(png_structp png, png_bytep data, png_size_t length) {
    auto* cursor = static_cast<PngCursor*>(png_get_io_ptr(png));
    bool whole = false;
    {
        // Gone before png_error jumps past this frame.
        auto n = cursor->input->read(cursor->at, data, length);
        whole = n && *n == length;
    }
    if (!whole) png_error(png, "Read Error");
    cursor->at += length;
}

// Returns the error text, or nothing on success, so a result that tests true means failure. With
// `ignore_iccp` the profile chunk is skipped unread, which lets an image with a damaged profile
// still give its header.
auto png_header(ImageInput& input, ImageMeta& meta, bool ignore_iccp) -> std::optional<std::string> {
    PngCursor cursor{&input};
    PngMessage err;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, png_error_to_jump, png_warning_ignored);
    if (!png) return std::string("kein Speicher");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::string("kein Speicher");
    }
    // Every libpng error from here on lands in this branch. `png` and `info` are set before the
    // jump point and not changed until the end, so their values are still defined after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::string(err.message);
    }
    // Lifts libpng's own limits on the sides; the caller's pixel limit, tested in read_meta,
    // decides instead.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    // Bounds the memory a single chunk may claim at 64 MiB, whatever length it declares.
    png_set_chunk_malloc_max(png, 64u * 1024u * 1024u);
    if (ignore_iccp) {
        // libpng takes a list of names of five bytes each: four letters and a closing zero.
        static const png_byte iccp[5] = {'i', 'C', 'C', 'P', 0};
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, iccp, 1);
    }
    // The animation chunk is kept as an unknown one so that its mere presence can be looked up
    // after png_read_info.
    static const png_byte actl[5] = {'a', 'c', 'T', 'L', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, actl, 1);
    png_set_read_fn(png, &cursor, png_read_input);
    png_read_info(png, info);
    meta.width_px = png_get_image_width(png, info);
    meta.height_px = png_get_image_height(png, info);
    meta.bit_depth = png_get_bit_depth(png, info);
    meta.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const int type = png_get_color_type(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    switch (type) {
        case PNG_COLOR_TYPE_GRAY: meta.channels = ChannelLayout::Gray; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: meta.channels = ChannelLayout::GrayAlpha; break;
        case PNG_COLOR_TYPE_RGB: meta.channels = ChannelLayout::Rgb; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: meta.channels = ChannelLayout::Rgba; break;
        default: meta.channels = ChannelLayout::Indexed; break;
    }
    // A tRNS chunk gives transparency to an image whose colour type has no alpha channel;
    // `channels` still names the stored layout.
    meta.has_alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    // Without the metre as unit pHYs states only a ratio of the sides, which gives no resolution.
    // An inch is 0.0254 m, so 11811 pixels per metre become 299.9994 dpi; the exact integers are
    // kept beside it in png_density.
    if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx != 0 && ry != 0) {
        meta.dpi_x = rx * 0.0254;
        meta.dpi_y = ry * 0.0254;
        meta.dpi_source = DpiSource::Phys;
        meta.png_density = std::pair{static_cast<std::uint32_t>(rx), static_cast<std::uint32_t>(ry)};
    }
    meta.srgb_chunk = png_get_valid(png, info, PNG_INFO_sRGB) != 0;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (!ignore_iccp && png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile)
        meta.icc_profile = std::vector<std::uint8_t>(profile, profile + length);
    png_unknown_chunkp unknowns = nullptr;
    const int count = png_get_unknown_chunks(png, info, &unknowns);
    for (int i = 0; i < count; ++i)
        if (std::memcmp(unknowns[i].name, "acTL", 4) == 0) meta.animated = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
}

auto be16(const std::uint8_t* p) -> std::uint32_t { return (std::uint32_t(p[0]) << 8) | p[1]; }

// Walks the marker segments up to the image data. `b` is the front part of the file, and every
// segment passed has to lie within it entirely. Size and layout come from the frame header,
// resolution from JFIF before Exif, and the profile from its APP2 pieces.
auto jpeg_header(std::span<const std::uint8_t> b, ImageMeta& meta) -> std::expected<void, PrintError> {
    const auto broken = [] { return std::unexpected(decode_error("JPEG-Kopf beschädigt")); };
    if (b.size() < 6 || b[0] != 0xFF || b[1] != 0xD8) return broken();
    std::size_t pos = 2;
    std::uint32_t width = 0, height = 0, components = 0, precision = 0;
    bool progressive = false;
    int jfif_units = -1;
    std::uint32_t jfif_x = 0, jfif_y = 0;
    std::optional<std::pair<double, double>> exif;
    std::vector<std::pair<std::uint8_t, std::span<const std::uint8_t>>> icc_chunks;
    while (pos < b.size()) {
        if (b[pos] != 0xFF) return broken();
        if (pos + 1 >= b.size()) break;
        const std::uint8_t marker = b[pos + 1];
        // Any number of 0xFF bytes may pad the space before a marker; stepping by one makes the
        // last of them the marker's start.
        if (marker == 0xFF) {
            pos += 1;
            if (b.size() - pos < 4) break;
            continue;
        }
        // These markers stand alone without a length, so the two bytes after them already belong
        // to the next marker.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            if (b.size() - pos < 4) break;
            continue;
        }
        // End of image or start of scan: entropy-coded data follows the latter, which cannot be
        // walked as segments.
        if (marker == 0xD9 || marker == 0xDA) break;
        if (pos + 4 > b.size()) return broken();
        // The length counts its own two bytes but not the marker. With 16, the payload has 14
        // bytes and the next marker lies 18 bytes on; below 2 it would contradict itself.
        const std::uint32_t len = be16(&b[pos + 2]);
        if (len < 2 || pos + 2 + len > b.size()) return broken();
        const std::uint8_t* payload = &b[pos + 4];
        const std::size_t plen = len - 2;
        if (marker == 0xE0 && plen >= 12 && std::memcmp(payload, "JFIF\0", 5) == 0) {
            // Behind the five bytes of the name come two of version, then the unit and the two
            // densities.
            jfif_units = payload[7];
            jfif_x = be16(payload + 8);
            jfif_y = be16(payload + 10);
        } else if (marker == 0xE1 && plen >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0) {
            // An Exif block without a usable resolution leaves an earlier result standing.
            if (auto r = parse_exif_resolution(std::span(payload + 6, plen - 6))) exif = r;
        } else if (marker == 0xE2 && plen > 14 && std::memcmp(payload, "ICC_PROFILE\0", 12) == 0) {
            // Byte 12 is the piece's number and byte 13 the count of pieces; the profile data
            // starts at 14. The spans point into `b` and are joined only after the walk.
            icc_chunks.emplace_back(payload[12], std::span(payload + 14, plen - 14));
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC &&
                   plen >= 6) {
            // The marker range C0 to CF holds the frame headers except for C4, C8 and CC, which
            // are tables or reserved. The height comes before the width here.
            precision = payload[0];
            height = be16(payload + 1);
            width = be16(payload + 3);
            components = payload[5];
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        }
        pos += 2 + len;
        // Fewer than four bytes cannot hold a marker and a length. The walk ends without an error,
        // and the test below decides whether a frame header was seen.
        if (b.size() - pos < 4) break;
    }
    if (width == 0 || height == 0 || components == 0) return broken();
    meta.width_px = width;
    meta.height_px = height;
    meta.bit_depth = static_cast<std::uint8_t>(precision);
    meta.interlaced = progressive;
    meta.has_alpha = false;
    switch (components) {
        case 1: meta.channels = ChannelLayout::Gray; break;
        case 3: meta.channels = ChannelLayout::Rgb; break;
        case 4: meta.channels = ChannelLayout::Cmyk; break;
        default:
            return std::unexpected(decode_error(fmt::format("JPEG mit {} Komponenten wird nicht unterstützt", components)));
    }
    // Unit 1 is dots per inch and unit 2 dots per centimetre: 118 becomes 299.72 dpi. Unit 0 gives
    // only a ratio, so it falls through to Exif, as does a density of 0.
    if (jfif_units == 1 && jfif_x && jfif_y) {
        meta.dpi_x = jfif_x;
        meta.dpi_y = jfif_y;
        meta.dpi_source = DpiSource::Jfif;
    } else if (jfif_units == 2 && jfif_x && jfif_y) {
        meta.dpi_x = jfif_x * 2.54;
        meta.dpi_y = jfif_y * 2.54;
        meta.dpi_source = DpiSource::Jfif;
    } else if (exif) {
        meta.dpi_x = exif->first;
        meta.dpi_y = exif->second;
        meta.dpi_source = DpiSource::Exif;
    }
    if (!icc_chunks.empty()) {
        // Pieces may stand in any order in the file and are joined by number; the stable sort
        // leaves equal numbers in file order.
        std::stable_sort(icc_chunks.begin(), icc_chunks.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::uint8_t> icc;
        for (const auto& [seq, data] : icc_chunks) icc.insert(icc.end(), data.begin(), data.end());
        meta.icc_profile = std::move(icc);
    }
    return {};
}

// Needs `input` for longer than the TIFF handle, which borrows it; the guard closes the handle on
// every return.
auto tiff_header(ImageInput& input, ImageMeta& meta) -> std::expected<void, PrintError> {
    const TiffPtr guard = open_tiff(input);
    if (!guard) return std::unexpected(decode_error(fmt::format("TIFF: {}", tiff_message())));
    TIFF* tif = guard.get();
    std::uint32_t w = 0, h = 0;
    std::uint16_t bps = 1, spp = 1, photometric = 0, extra_count = 0;
    std::uint16_t* extra = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        return std::unexpected(decode_error(fmt::format("TIFF: {}", tiff_message())));
    // The defaulted getter supplies the standard's value for an absent tag, such as 1 bit per
    // sample.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    // The colour kind has no default to fall back on, so a file that leaves it out is refused.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return std::unexpected(decode_error("TIFF: Farbart nicht bestimmbar"));
    // Only the number of extra samples is looked at, not the kind each declares, so any extra
    // sample counts as alpha.
    const bool alpha = extra_count > 0;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            meta.channels = alpha ? ChannelLayout::GrayAlpha : ChannelLayout::Gray;
            meta.has_alpha = alpha;
            break;
        case PHOTOMETRIC_RGB:
            meta.channels = alpha ? ChannelLayout::Rgba : ChannelLayout::Rgb;
            meta.has_alpha = alpha;
            break;
        case PHOTOMETRIC_PALETTE: meta.channels = ChannelLayout::Indexed; break;
        case PHOTOMETRIC_SEPARATED:
            meta.channels = ChannelLayout::Cmyk;
            meta.has_alpha = false;
            break;
        default:
            return std::unexpected(decode_error(fmt::format("TIFF-Farbart {} wird nicht unterstützt", photometric)));
    }
    meta.width_px = w;
    meta.height_px = h;
    meta.bit_depth = static_cast<std::uint8_t>(bps);
    // libtiff hands every resolution over as a float, whatever type the file
    // stored, so the entry types are read from the directory itself.
    if (auto r = tiff_resolution(input.reader())) {
        meta.dpi_x = r->first;
        meta.dpi_y = r->second;
        meta.dpi_source = DpiSource::TiffTags;
    }
    std::uint32_t icc_len = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len > 0) {
        // The profile's memory belongs to libtiff and goes when the guard closes the file, hence
        // the copy.
        auto* p = static_cast<const std::uint8_t*>(icc);
        meta.icc_profile = std::vector<std::uint8_t>(p, p + icc_len);
    }
    return {};
}

// A bounded walk over the RIFF chunks: the extended header's ICC flag, then
// the "ICCP" chunk; a damaged chunk list only costs the profile.
auto webp_icc_profile(const ByteReader& read, std::uint64_t file_bytes) -> std::optional<std::vector<std::uint8_t>> {
    constexpr int k_max_chunks = 64;
    const auto le32 = [](const std::uint8_t* p) {
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    };
    std::uint8_t riff[12];
    if (!read(0, 12, riff)) return std::nullopt;
    // The RIFF size leaves out the first 8 bytes. The walk stops at the smaller of that end and
    // the file's own, so an exaggerated size leads nowhere beyond the file.
    const std::uint64_t end = std::min<std::uint64_t>(file_bytes, std::uint64_t(le32(riff + 4)) + 8);
    std::uint64_t pos = 12;
    bool flagged = false;
    for (int i = 0; i < k_max_chunks && pos + 8 <= end; ++i) {
        std::uint8_t head[8];
        if (!read(pos, 8, head)) return std::nullopt;
        const std::uint64_t size = le32(head + 4);
        // The loop condition guarantees pos + 8 <= end, so the subtraction cannot wrap. The test
        // also keeps the profile buffer below from being larger than the file.
        if (size > end - pos - 8) return std::nullopt;
        if (i == 0) {
            // Only a file in the extended form can carry a profile, and its VP8X chunk must come
            // first; bit 0x20 of its flags announces the profile.
            if (std::memcmp(head, "VP8X", 4) != 0 || size < 1) return std::nullopt;
            std::uint8_t flags = 0;
            if (!read(pos + 8, 1, &flags)) return std::nullopt;
            flagged = (flags & 0x20) != 0;
            if (!flagged) return std::nullopt;
        } else if (std::memcmp(head, "ICCP", 4) == 0) {
            if (size == 0) return std::nullopt;
            std::vector<std::uint8_t> icc(size);
            if (!read(pos + 8, icc.size(), icc.data())) return std::nullopt;
            return icc;
        }
        // Chunks are padded to an even length that the size does not count: a size of 5 advances
        // by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Expects meta.file_bytes to be set already, as it bounds the search for the profile. The prefix
// is used up before that search starts, because its reads may refill the window the span points
// into.
auto webp_header(ImageInput& input, ImageMeta& meta) -> std::expected<void, PrintError> {
    auto prefix = PV_TRY(input.head(64 * 1024));
    WebPBitstreamFeatures features;
    const auto status = WebPGetFeatures(prefix.data(), prefix.size(), &features);
    if (status != VP8_STATUS_OK) return std::unexpected(decode_error(fmt::format("WebP: {}", webp_status_text(status))));
    meta.icc_profile = webp_icc_profile(input.reader(), meta.file_bytes);
    meta.width_px = static_cast<std::uint32_t>(features.width);
    meta.height_px = static_cast<std::uint32_t>(features.height);
    meta.has_alpha = features.has_alpha != 0;
    meta.channels = meta.has_alpha ? ChannelLayout::Rgba : ChannelLayout::Rgb;
    meta.bit_depth = 8;
    return {};
}

}  // namespace

namespace image_detail {

auto read_meta(const ImageSource& source, std::uint64_t max_pixels) -> std::expected<ImageMeta, PrintError> {
    // Opened once; every header reader below reads from it.
    auto input = PV_TRY(ImageInput::of(source));
    auto prefix = PV_TRY(input.head(16));
    // Copied because the header readers below read on from the same input, which may replace the
    // window `prefix` points into.
    const std::vector<std::uint8_t> head(prefix.begin(), prefix.end());
    ImageMeta meta;
    meta.file_bytes = input.size();
    static const std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (head.size() >= 8 && std::memcmp(head.data(), png_sig, 8) == 0) {
        meta.format = ImageFormat::Png;
        // A returned text means failure. The second try starts from fresh facts, since the first
        // may have filled in some, and skips the profile; the format survives the reset because
        // Png is the default. If the second try fails as well, its message is the one reported.
        if (png_header(input, meta, false)) {
            meta = ImageMeta{};
            meta.file_bytes = input.size();
            if (auto second = png_header(input, meta, true))
                return std::unexpected(decode_error(fmt::format("PNG: {}", *second)));
        }
    } else if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        meta.format = ImageFormat::Jpeg;
        // The markers that matter have to lie within the first 4 MiB. The span stays valid
        // throughout, as jpeg_header reads nothing further from the input.
        auto bytes = PV_TRY(input.head(4 * 1024 * 1024));
        PV_TRY_VOID(jpeg_header(bytes, meta));
    } else if (head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                                    (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42))) {
        meta.format = ImageFormat::Tiff;
        PV_TRY_VOID(tiff_header(input, meta));
    } else if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
               std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        meta.format = ImageFormat::Webp;
        PV_TRY_VOID(webp_header(input, meta));
    } else if (head.size() >= 6 && (std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0)) {
        meta.format = ImageFormat::Gif;
        PV_TRY_VOID(gif_header(input, meta));
    } else if (head.size() >= 10 && head[0] == 'B' && head[1] == 'M' && head[6] == 0 && head[7] == 0 && head[8] == 0 &&
               head[9] == 0) {
        // The reserved words are zero in every real bitmap; "BM" alone starts
        // too many other files.
        meta.format = ImageFormat::Bmp;
        auto bytes = PV_TRY(input.head(256));
        PV_TRY_VOID(bmp_header(bytes, meta));
    } else {
        return std::unexpected(unsupported_format(source.path()));
    }
    if (meta.width_px == 0 || meta.height_px == 0) return std::unexpected(decode_error("Bild hat die Größe 0"));
    // Multiplied in 64 bits, because 65536 × 65536 would wrap to 0 in 32. An image of exactly the
    // limit passes: 12000 × 10000 is allowed with 120000000.
    if (std::uint64_t(meta.width_px) * meta.height_px > max_pixels)
        return std::unexpected(PrintError(PrintError::TooLarge{meta.width_px, meta.height_px, max_pixels}));
    return meta;
}

}  // namespace image_detail

auto read_image_meta(const std::filesystem::path& path, std::uint64_t max_pixels)
    -> std::expected<ImageMeta, PrintError> {
    return read_meta(ImageSource::file(path), max_pixels);
}

auto read_image_meta(std::span<const std::uint8_t> bytes, std::uint64_t max_pixels)
    -> std::expected<ImageMeta, PrintError> {
    return read_meta(ImageSource::memory(bytes), max_pixels);
}

// A size of 0 in `file` is taken as unknown, and the header is then read as far as the descriptor
// gives bytes.
auto read_image_meta(const ImageFile& file, std::uint64_t max_pixels) -> std::expected<ImageMeta, PrintError> {
    return read_meta(ImageSource::descriptor(file), max_pixels);
}

}  // namespace pv
