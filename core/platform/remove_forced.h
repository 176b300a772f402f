#pragma once
// Removing a whole folder that may hold read-only entries, never following a
// link below it.

#include <expected>
#include <filesystem>

#include "core/error/io_error.h"

namespace pv {

// Removes `path` and everything below it; a missing folder counts as removed.
// When the first attempt fails, every entry below (links not followed) that
// lacks the owner's write bit gets just that bit, and the removal is tried
// once more; its failure is an IoError remove on `path`.
auto remove_dir_forced(const std::filesystem::path& path) -> std::expected<void, IoError>;

}  // namespace pv
