#pragma once
// Shared between the image readers; not part of the module's interface.

#include <cstdarg>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/error/core_error.h"
#include "core/image/image.h"
#include "core/platform/read_file.h"

typedef struct tiff TIFF;

namespace pv::image_detail {

auto unsupported_format(const std::filesystem::path& path) -> PrintError;
auto decode_error(std::string text) -> PrintError;
// The file by the platform's opener (no wait on a pipe, a regular file only)
// as the stream libpng, libjpeg and the header readers take.
auto open_image_stream(const std::filesystem::path& path) -> std::expected<FileStream, PrintError>;
// The same for libtiff, which closes it with the TIFF; null with the reason
// in t_tiff_message.
auto open_tiff(const std::filesystem::path& path) -> TIFF*;
// Up to `limit` bytes from the start and the size of the open file.
auto read_prefix(const std::filesystem::path& path, std::size_t limit)
    -> std::expected<std::pair<std::vector<std::uint8_t>, std::uint64_t>, PrintError>;
// libtiff reports through one process-wide handler; the text of the last
// error on this thread is kept for the message.
void install_tiff_handlers();
// Our words for the WebP decoder's status codes.
auto webp_status_text(int status) -> std::string;
auto tiff_message() -> std::string;
extern thread_local std::string t_tiff_message;

// The box filter fed one source row at a time, top down, so a decoder can
// reduce rows as they come and never hold the whole image. Writes the target
// rows [first_row, last_row) of `out` (already sized), which take exactly the
// source rows [source_begin(), source_end()). Target row i covers source rows
// [i*H/h, (i+1)*H/h), column j source columns [j*W/w, (j+1)*W/w); only reduces.
class BoxReducer {
public:
    BoxReducer(std::uint32_t src_width, std::uint32_t src_height, DecodedImage& out, std::uint32_t first_row,
               std::uint32_t last_row);
    auto source_begin() const -> std::uint32_t;
    auto source_end() const -> std::uint32_t;
    void add_row(const std::uint8_t* rgba);

private:
    std::uint32_t src_width_, src_height_;
    DecodedImage& out_;
    std::uint32_t row_, last_row_;
    std::uint32_t rows_in_ = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cols_;
    std::vector<std::uint64_t> sums_;
};

}  // namespace pv::image_detail
