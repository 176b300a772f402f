#pragma once
// The small JSON files of a library (sidecars, the library file, project
// files) are written by sync peers and other programs. They are opened only as
// regular files, never through a link, and read only up to a bound, so that a
// link to a device or a FIFO in their place cannot stall or exhaust a scan.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error/io_error.h"

namespace pv {

inline constexpr std::size_t k_small_file_limit = 1024 * 1024;

// The whole content; nullopt when nothing exists at `path`. A link (ELOOP), a
// FIFO, a device or a folder, and a file above `limit` bytes, are errors.
auto read_small_regular_file(const std::filesystem::path& path, std::size_t limit = k_small_file_limit)
    -> std::expected<std::optional<std::string>, SystemError>;

}  // namespace pv
