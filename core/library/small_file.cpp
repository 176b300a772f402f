#include "core/library/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace pv {

auto read_small_regular_file(const std::filesystem::path& path, std::size_t limit)
    -> std::expected<std::optional<std::string>, SystemError> {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return std::unexpected(SystemError::last_os_error());
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(SystemError::last_os_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(SystemError::custom(EINVAL, "keine gewöhnliche Datei"));
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(SystemError::custom(EFBIG, "Datei ist größer als 1 MiB"));
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // The file may grow while it is read; one byte more than the bound proves it.
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() > limit) return std::unexpected(SystemError::custom(EFBIG, "Datei ist größer als 1 MiB"));
            bytes.resize(std::min(limit + 1, bytes.size() + 4096));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SystemError::last_os_error());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace pv
