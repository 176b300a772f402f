#pragma once
// Setting a damaged file aside so that a fresh one can take its place while the
// old bytes stay on disk for the user to inspect.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "core/error/io_error.h"

namespace pv {

// Renames the entry at `path` (a file, a link, a folder: whatever is there) to
// "<name>.corrupt-<unix seconds>" in the same folder and returns the new path.
// An existing entry is never replaced: when the name is taken (an earlier copy
// of the same second), "<name>.corrupt-<seconds>-2", "-3", ... are tried in turn.
// Failure: IoError{Rename, path, cause}; the entry then stays where it was.
auto move_aside_corrupt(const std::filesystem::path& path)
    -> std::expected<std::filesystem::path, IoError>;

// The same with the seconds given by the caller (negative reads as 0), so that
// tests can make two moves fall into the same second.
auto move_aside_corrupt_at(const std::filesystem::path& path, std::int64_t unix_seconds)
    -> std::expected<std::filesystem::path, IoError>;

}  // namespace pv
