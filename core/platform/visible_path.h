#pragma once
// A file below a project or library folder that the page may open or reveal.

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/error/core_error.h"

namespace pv {

// The canonical path of the existing regular file `text` below `base`. Hidden
// first-level folders (".plovan", ".git") are out of reach; links are followed
// only as long as they stay below `base`. A missing file, a folder or anything
// else is NotFound with `text` as given.
auto resolve_visible_path(const std::filesystem::path& base, std::string_view text)
    -> std::expected<std::filesystem::path, ProjectError>;

}  // namespace pv
