#include "core/platform/atomic_write.h"

#include "core/error/text.h"
#include "core/platform/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pv {
namespace {

auto write_all(int fd, const std::uint8_t* data, size_t size) -> bool {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

auto write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
    -> std::expected<void, IoError> {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error_with_op(IoOp::CreateDir, folder, SystemError::from_error_code(ec)));

    auto temp = create_temp_file(folder);
    if (!temp) return std::unexpected(io_error_write(folder, std::move(temp.error())));

    if (!write_all(temp->fd(), bytes.data(), bytes.size())) {
        const SystemError cause = SystemError::last_os_error();
        return std::unexpected(io_error_write(
            path, SystemError::custom(cause.code(), cause.description() + " at path " + debug_path(temp->path()))));
    }
    int rc = 0;
    do {
        rc = ::fsync(temp->fd());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(io_error_write(path, SystemError::last_os_error()));

    // On the open file, so the creation mask cannot narrow it. Where the file
    // system refuses, the file goes in place with 600, which is safe.
    do {
        rc = ::fchmod(temp->fd(), 0644);
    } while (rc != 0 && errno == EINTR);

    auto placed = detail::persist_temp_file_steps(std::move(*temp), path);
    if (!placed) {
        switch (placed.error().step) {
        case detail::PersistStep::Rename:
            return std::unexpected(io_error_with_op(IoOp::Rename, path, std::move(placed.error().cause)));
        case detail::PersistStep::SyncFolder:
            return std::unexpected(io_error_write(folder, std::move(placed.error().cause)));
        }
    }
    return {};
}

auto write_atomic(const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, IoError> {
    return write_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace pv
