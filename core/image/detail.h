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

namespace pv::image_detail {

auto unsupported_format(const std::filesystem::path& path) -> PrintError;
auto decode_error(std::string text) -> PrintError;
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

}  // namespace pv::image_detail
