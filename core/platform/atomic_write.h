#pragma once
// Writing a whole file so that readers, and the disk after a crash, see either
// the old content or the new one, never a mix.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error/io_error.h"

namespace pv {

// Writes `bytes` to a hidden temporary file beside `path`, flushes it, gives it
// the bits 644 and renames it over `path` (a link there is replaced, not
// followed); missing folders are created first. On failure the target keeps its
// old content and no temporary file remains. Errors: CreateDir (folder), Write
// (folder when the temporary file cannot be made, else the target), Rename
// (target), Write (folder) when the folder cannot be flushed after the rename.
auto write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
    -> std::expected<void, IoError>;
auto write_atomic(const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, IoError>;

// The same with the permission bits `bits` (set on the open file, so the
// creation mask cannot widen or narrow them): a copy or a restore of a file
// keeps the bits of the original, so a 600 file never becomes readable by all.
auto write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::uint32_t bits)
    -> std::expected<void, IoError>;
auto write_atomic(const std::filesystem::path& path, std::string_view bytes, std::uint32_t bits)
    -> std::expected<void, IoError>;

// The same as write_atomic with the bits 644 for the file `name` in the open
// folder `folder` (whose path is `shown`): the file is made and renamed in
// that very folder, wherever a link or rename on its way may lead meanwhile.
auto write_atomic_in(int folder, const std::filesystem::path& shown, const std::string& name,
                     std::span<const std::uint8_t> bytes) -> std::expected<void, IoError>;

}  // namespace pv
