/*
 * Wraps the system's open, read and rename calls so that a failure comes back as a SystemError
 * made from errno. Each open ends in opened, which hands the descriptor to a UniqueFd, and the
 * reads retry after a signal.
 */
#include "core/platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pv {
namespace {

auto opened(int fd) -> std::expected<UniqueFd, SystemError> {
    // errno is read at once, before another call can overwrite it.
    if (fd < 0) return std::unexpected(SystemError::last_os_error());
    return UniqueFd(fd);
}

}  // namespace

auto open_fd(const std::filesystem::path& path, int flags, unsigned mode) -> std::expected<UniqueFd, SystemError> {
    return opened(::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)));
}

auto open_fd_at(int folder, const std::filesystem::path& name, int flags, unsigned mode)
    -> std::expected<UniqueFd, SystemError> {
    return opened(::openat(folder, name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)));
}

auto open_folder_at(int parent, const std::string& name) -> std::expected<UniqueFd, SystemError> {
    // O_NOFOLLOW guards only the last component, so `name` has to be a single name: in "a/b" a
    // link at "a" would be followed.
    return open_fd_at(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

auto read_some(int fd, void* data, std::size_t size) -> std::expected<std::size_t, SystemError> {
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(SystemError::last_os_error());
    }
}

auto pread_full(int fd, void* data, std::size_t size, std::uint64_t offset) -> std::expected<std::size_t, SystemError> {
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // A short read continues where it stopped: for 100 bytes at offset 10, a first read of 60
        // leaves 40 to read at offset 70.
        const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SystemError::last_os_error());
        }
        // The file ended early; this is no error, so the caller has to compare the count with
        // `size`.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

auto rename_entry(const std::filesystem::path& from, const std::filesystem::path& to)
    -> std::expected<void, SystemError> {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(SystemError::last_os_error());
    return {};
}

}  // namespace pv
