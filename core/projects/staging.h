#pragma once
// Content made ready beside the name it is to get: the projects' own helper
// behind new files and copied assets.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error/core_error.h"
#include "core/platform/read_file.h"
#include "core/platform/temp_file.h"

namespace pv {

// An opened source: a regular file, opened without waiting on a pipe.
struct OpenedSource {
    std::filesystem::path path;
    RegularFile file;
};

// Io read on `path` for a folder, a FIFO, an unreadable or a missing file.
auto open_source(const std::filesystem::path& path, Links links) -> std::expected<OpenedSource, ProjectError>;

// No link from the root down to the target's folder, which still resolves
// inside the root. What stands under the target's own name, a dangling link
// included, is left to the rename that never replaces: it counts as taken.
auto check_target_folder(const std::filesystem::path& root, const std::filesystem::path& target)
    -> std::expected<void, ProjectError>;

// A locked hidden file in `folder` holding the source's bytes (read in 1 MiB
// pieces) or `bytes`, flushed, with the bits 0666 less the creation mask.
// Failures name `target`; the file goes again with them.
auto stage_file(const std::filesystem::path& folder, const std::filesystem::path& target, OpenedSource* source,
                std::string_view bytes) -> std::expected<TempFile, ProjectError>;

}  // namespace pv
