#pragma once
// The few raw file calls the rest of core needs, each with its errno turned
// into a value and an interrupted call repeated, so that no module outside
// this one talks to the system directly.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/error/io_error.h"
#include "core/util/unique_fd.h"

namespace pv {

// Opens `path` with `flags`; the descriptor is always closed on exec. `mode`
// is the creation bits where `flags` may create the file.
auto open_fd(const std::filesystem::path& path, int flags, unsigned mode = 0) -> std::expected<UniqueFd, SystemError>;

// The same relative to the open folder `folder`.
auto open_fd_at(int folder, const std::filesystem::path& name, int flags, unsigned mode = 0)
    -> std::expected<UniqueFd, SystemError>;

// The folder `name` directly below the open folder `parent`, for reading; a
// link or a file under the name is refused, so a walk stays where it began.
auto open_folder_at(int parent, const std::string& name) -> std::expected<UniqueFd, SystemError>;

// One read of up to `size` bytes: how many came, 0 at the end.
auto read_some(int fd, void* data, std::size_t size) -> std::expected<std::size_t, SystemError>;

// Reads at `offset` until `size` bytes are there or the file ends: how many came.
auto pread_full(int fd, void* data, std::size_t size, std::uint64_t offset) -> std::expected<std::size_t, SystemError>;

// Renames `from` to `to`, replacing a file there as the system does.
auto rename_entry(const std::filesystem::path& from, const std::filesystem::path& to)
    -> std::expected<void, SystemError>;

}  // namespace pv
