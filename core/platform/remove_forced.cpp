#include "core/platform/remove_forced.h"

#include <sys/stat.h>

#include <system_error>

namespace pv {
namespace {

namespace fs = std::filesystem;

// Only the owner's write bit: adding group and world bits would leave program
// files writable by everyone when the second attempt fails too.
void add_owner_write(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    if ((st.st_mode & S_IWUSR) == 0) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
    if (!S_ISDIR(st.st_mode)) return;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) add_owner_write(it->path());
}

}  // namespace

auto remove_dir_forced(const fs::path& path) -> std::expected<void, IoError> {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec) return {};
    add_owner_write(path);
    ec.clear();
    fs::remove_all(path, ec);
    if (ec) return std::unexpected(io_error_with_op(IoOp::Remove, path, SystemError::from_error_code(ec)));
    return {};
}

}  // namespace pv
