#pragma once
// Content made ready beside the name it is to get: the projects' own helper
// behind new files and copied assets.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.h"
#include "core/platform/read_file.h"
#include "core/platform/temp_file.h"
#include "core/platform/under_root.h"

namespace pv {

// An opened source: a regular file, opened without waiting on a pipe.
struct OpenedSource {
    std::filesystem::path path;
    RegularFile file;
};

// Io read on `path` for a folder, a FIFO, an unreadable or a missing file.
auto open_source(const std::filesystem::path& path, Links links) -> std::expected<OpenedSource, ProjectError>;

// The folder `folder_text` below `root`, made where missing and held open,
// with no link on the way. What is staged and claimed in it stays there,
// whatever is swapped onto its way afterwards. What stands under a target's
// own name, a dangling link included, is left to the rename that never
// replaces: it counts as taken.
auto hold_target_folder(const std::filesystem::path& root, std::string_view folder_text)
    -> std::expected<HeldFolder, ProjectError>;

// A locked hidden file in the held folder holding the source's bytes (read in
// 1 MiB pieces) or `bytes`, flushed, with the bits 0666 less the creation
// mask. Failures name `target`; the file goes again with them.
auto stage_file(const HeldFolder& folder, const std::filesystem::path& target, OpenedSource* source,
                std::string_view bytes) -> std::expected<TempFile, ProjectError>;

// Puts the staged file under `name` in its held folder; a taken name leaves
// it to the caller. Failures name `target`.
auto claim_staged(TempFile& temp, const std::string& name, const std::filesystem::path& target)
    -> std::expected<Placement, ProjectError>;

}  // namespace pv
