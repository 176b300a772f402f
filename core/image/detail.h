#pragma once
// Shared between the image readers; not part of the module's interface.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/error/core_error.h"
#include "core/image/ifd.h"
#include "core/image/image.h"
#include "core/platform/read_file.h"

namespace pv::image_detail {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A stream positioned at the start of the image and the size of all it reads.
struct ImageStream {
    FilePtr file;
    std::uint64_t size = 0;
};

// Where the readers take an image's bytes from: a file by its path, bytes
// held in memory, or a file already open. Every reader opens a stream of its
// own (libtiff handles are not shared between threads), so the decoders see
// one kind of input whatever the source; only `open` knows the difference.
class ImageSource {
public:
    static auto file(const std::filesystem::path& path) -> ImageSource { return ImageSource(path, {}, {}); }
    // The bytes must outlive every stream opened on them.
    static auto memory(std::span<const std::uint8_t> bytes) -> ImageSource { return ImageSource({}, bytes, {}); }
    // Read at positions of each stream's own; the file must stay open.
    static auto descriptor(const ImageFile& file) -> ImageSource { return ImageSource({}, {}, file); }

    // The file's path, for messages; empty for bytes in memory and an open file.
    auto path() const -> const std::filesystem::path& { return path_; }
    auto bytes() const -> std::optional<std::span<const std::uint8_t>> {
        if (!path_.empty() || file_.fd >= 0) return std::nullopt;
        return bytes_;
    }
    auto open() const -> std::expected<ImageStream, PrintError>;
    // The open file given; its descriptor is -1 for the other sources.
    auto open_file() const -> const ImageFile& { return file_; }

private:
    ImageSource(std::filesystem::path path, std::span<const std::uint8_t> bytes, ImageFile file)
        : path_(std::move(path)), bytes_(bytes), file_(file) {}
    std::filesystem::path path_;
    std::span<const std::uint8_t> bytes_;
    ImageFile file_;
};

// An image's bytes read at positions without a C stream (whose open and
// close take the C library's one lock on its list of streams, so that
// threads reading headers side by side would queue there). The file is
// opened once by the platform's opener; what the readers ask for is read
// into one held window, so the header parsers work from memory and a whole
// small file takes one read.
class ImageInput {
public:
    static auto of(const ImageSource& source) -> std::expected<ImageInput, PrintError>;

    auto size() const -> std::uint64_t { return size_; }
    // Up to `length` bytes at `offset` into `out`; fewer only at the end.
    auto read(std::uint64_t offset, std::uint8_t* out, std::size_t length) -> std::expected<std::size_t, PrintError>;
    // The first `limit` bytes, or all of a shorter input.
    auto head(std::size_t limit) -> std::expected<std::span<const std::uint8_t>, PrintError>;
    // All-or-nothing reads, for the directory walks.
    auto reader() -> ByteReader;

private:
    ImageInput(const std::filesystem::path& path, std::optional<RegularFile> owned, int fd,
               std::span<const std::uint8_t> bytes, std::uint64_t size)
        : path_(&path), owned_(std::move(owned)), fd_(fd), bytes_(bytes), size_(size) {}
    auto fill(std::uint64_t offset, std::size_t want) -> std::expected<void, PrintError>;

    const std::filesystem::path* path_;  // the source's, for messages
    std::optional<RegularFile> owned_;
    int fd_;
    std::span<const std::uint8_t> bytes_;  // the input itself when held in memory
    std::uint64_t size_;
    std::vector<std::uint8_t> window_;
    std::uint64_t window_at_ = 0;
};

auto unsupported_format(const std::filesystem::path& path) -> PrintError;
auto decode_error(std::string text) -> PrintError;
// The whole input, in place for bytes in memory; `keep` holds a file's bytes.
auto whole_input(const ImageSource& source, std::vector<std::uint8_t>& keep)
    -> std::expected<std::span<const std::uint8_t>, PrintError>;
// A libtiff handle reading through a stream of its own; none with libtiff's
// message in t_tiff_message.
struct TiffClose {
    void operator()(struct tiff* t) const;
};
using TiffPtr = std::unique_ptr<struct tiff, TiffClose>;
auto open_tiff(const ImageSource& source) -> TiffPtr;
// Reading through `input`, which must outlive the handle.
auto open_tiff(ImageInput& input) -> TiffPtr;

// The first picture of a GIF and of a BMP (gif_bmp.cpp).
auto gif_header(ImageInput& input, ImageMeta& meta) -> std::expected<void, PrintError>;
auto decode_gif(const ImageSource& source, const ImageMeta& meta, DecodedImage& out) -> std::expected<void, PrintError>;
// `prefix`: the file's first 256 bytes or all of a shorter one.
auto bmp_header(std::span<const std::uint8_t> prefix, ImageMeta& meta) -> std::expected<void, PrintError>;
auto decode_bmp(const ImageSource& source, const ImageMeta& meta, DecodedImage& out) -> std::expected<void, PrintError>;

// The PNG layouts large images come in (8 or 16 bits of grey, grey and alpha,
// RGB or RGBA, not interlaced, no palette or transparency chunk) as 8-bit RGBA
// into `out`, the pixels libpng gives; false, with `out` untouched, for the
// layouts left to libpng (png_decode.cpp). The image data is streamed through
// small buffers, so only the decoded image is held whole.
auto decode_png_direct(const ImageSource& source, const ImageMeta& meta, DecodedImage& out)
    -> std::expected<bool, PrintError>;

// libpng's error callbacks for every reader: the error pointer is a
// PngMessage, which keeps the text, and the reader's setjmp is jumped back to;
// warnings are dropped.
struct PngMessage {
    char message[256] = "unbekannter Fehler";
};
void png_error_to_jump(struct png_struct_def* png, const char* message);
void png_warning_ignored(struct png_struct_def* png, const char* message);

// read_image_meta over either source.
auto read_meta(const ImageSource& source, std::uint64_t max_pixels) -> std::expected<ImageMeta, PrintError>;
// libtiff reports through one process-wide handler; the text of the last
// error on this thread is kept for the message.
void install_tiff_handlers();
// Our words for the WebP decoder's status codes.
auto webp_status_text(int status) -> std::string;
auto tiff_message() -> std::string;
extern thread_local std::string t_tiff_message;

// Where a decoder hands its rows when the image is not to be held whole: one
// source row at a time, top down, from source_begin() to source_end().
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual auto source_begin() const -> std::uint32_t = 0;
    virtual auto source_end() const -> std::uint32_t = 0;
    virtual void add_row(const std::uint8_t* rgba) = 0;
};

// The box filter fed row by row, so a decoder can reduce rows as they come.
// Writes the target rows [first_row, last_row) of `out` (already sized), which
// take exactly the source rows [source_begin(), source_end()). Target row i
// covers source rows [i*H/h, (i+1)*H/h), column j source columns
// [j*W/w, (j+1)*W/w); only reduces.
class BoxReducer final : public RowSink {
public:
    BoxReducer(std::uint32_t src_width, std::uint32_t src_height, DecodedImage& out, std::uint32_t first_row,
               std::uint32_t last_row);
    auto source_begin() const -> std::uint32_t override;
    auto source_end() const -> std::uint32_t override;
    void add_row(const std::uint8_t* rgba) override;

private:
    std::uint32_t src_height_;
    DecodedImage& out_;
    std::uint32_t row_, last_row_;
    std::uint32_t rows_in_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cols_;
    std::vector<std::uint64_t> sums_;
};

// The source taps of every output position along one axis, weights summing
// to one.
struct LanczosTaps {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `width` per output position
    std::uint32_t width = 0;
};

// Both axes of one resize, made once and shared by its bands.
struct LanczosPlan {
    std::uint32_t src_width = 0, src_height = 0;
    LanczosTaps h, v;
};
auto make_lanczos_plan(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width, std::uint32_t height)
    -> LanczosPlan;

// resize_rgba's filter fed row by row: writes the target rows [first_row,
// last_row) of `out` (sized by the plan) from the source rows
// [source_begin(), source_end()), holding only the horizontally filtered rows
// its vertical window needs. The pixels are those of resize_rgba.
class LanczosRows final : public RowSink {
public:
    LanczosRows(const LanczosPlan& plan, DecodedImage& out, std::uint32_t first_row, std::uint32_t last_row);
    auto source_begin() const -> std::uint32_t override;
    auto source_end() const -> std::uint32_t override;
    void add_row(const std::uint8_t* rgba) override;

private:
    void emit(std::uint32_t oy);
    const LanczosPlan& plan_;
    DecodedImage& out_;
    std::uint32_t row_, last_row_;
    std::uint32_t next_source_;
    std::vector<float> ring_;
    std::vector<float> premul_;
    std::vector<float> acc_;
};

// How a decoder that can work in bands reduces the image as it reads it: the
// sink for each band of target rows of `out`, whose width and height are set
// and whose pixels `begin` makes once the decoder knows it streams (a format
// that cannot leaves them empty). `lanczos` set: resize_rgba's filter, else
// the box filter.
struct Reduction {
    DecodedImage& out;
    const LanczosPlan* lanczos = nullptr;
    void begin() const { out.pixels.resize(std::size_t(out.width) * out.height * 4); }
    auto band(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t first_row, std::uint32_t last_row) const
        -> std::unique_ptr<RowSink>;
};

}  // namespace pv::image_detail
