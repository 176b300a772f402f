/*
 * Collects a whole file in memory through one POSIX descriptor, 64 KiB at most per call.
 */
#include "core/state/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pv {

auto read_file_bytes(const std::filesystem::path& path) -> std::expected<std::optional<std::string>, IoError> {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(io_error_read(path, SystemError::last_os_error()));
    }
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the call before it read anything, so asking again loses no
            // bytes.
            if (errno == EINTR) continue;
            // Taken before close, which may overwrite errno.
            auto cause = SystemError::last_os_error();
            ::close(fd);
            return std::unexpected(io_error_read(path, cause));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>{std::move(out)};
}

}  // namespace pv
