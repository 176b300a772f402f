#pragma once
// The start file of a fresh installation, found in its staging folder and
// returned relative to it, so the record stays valid once the folder moves to
// its final place.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/catalog/release.h"
#include "core/detect/glob.h"
#include "core/error/core_error.h"
#include "core/platform/walk.h"
#include "core/state/stored_installation.h"

namespace pv {

// Blocking. Every failure is VerificationFailed; the folder is left as it was
// except for the mode of the start file (fix_start_file_mode).
auto locate_launcher_task(const std::filesystem::path& folder, const ArtifactSpec& artifact)
    -> std::expected<StoredLauncher, InstallError>;

// The walk next_glob_match expects: no depth limit, no link followed, at most
// 10 folders open.
auto launcher_walk_options() -> WalkOptions;

// The next regular file of the walk whose path relative to the walk's start,
// as lossy UTF-8 with every "\" read as "/", the pattern matches. None once the
// walk is done. Links, folders and special files are never returned.
auto next_glob_match(TreeWalk& walk, const GlobMatcher& glob) -> std::optional<std::string>;

auto make_executable(const std::filesystem::path& path) -> std::expected<void, IoError>;

// Gives the start file mode 0o755 when it has no execute bit at all, and only
// when it lies inside the folder once both are resolved: a start file that is
// a link to a file elsewhere must not make that file executable. Failures are
// ignored.
void fix_start_file_mode(const std::filesystem::path& folder, const std::string& rel_start);

auto path_error_to_install_error(PathError e) -> InstallError;

}  // namespace pv
