#pragma once
// The small JSON files of a library (sidecars, the library file, project
// files) are written by sync peers and other programs. They are opened only as
// regular files, never through a link, and read only up to their persisted
// file's limit, so that a link to a device or a FIFO in their place cannot
// stall or exhaust a scan.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error/io_error.h"
#include "core/platform/read_persisted.h"

namespace pv {

// The whole content; nullopt when nothing exists at `path`. A link (ELOOP), a
// FIFO, a device or a folder, and a file above the limit of `file`, are errors.
auto read_small_regular_file(PersistedFile file, const std::filesystem::path& path)
    -> std::expected<std::optional<std::string>, SystemError>;

}  // namespace pv
