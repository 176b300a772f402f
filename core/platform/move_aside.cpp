#include "core/platform/move_aside.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

namespace pv {
namespace {

// Enough for any burst of damaged starts within one second; a bound keeps a
// folder full of look-alike names from turning this into an endless loop.
constexpr int max_names_per_second = 1000;

enum class Outcome { Moved, Taken, Unsupported, Failed };

auto rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, int& err)
    -> Outcome {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return Outcome::Moved;
    err = errno;
    if (err == EEXIST)
        return Outcome::Taken;
    // File systems without the flag answer EINVAL; old kernels ENOSYS.
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)
        return Outcome::Unsupported;
    return Outcome::Failed;
}

// link() refuses to replace an existing name, which gives the same guarantee as
// RENAME_NOREPLACE on file systems that lack it (for everything but folders).
auto link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to, int& err)
    -> Outcome {
    if (::link(from.c_str(), to.c_str()) != 0) {
        err = errno;
        return err == EEXIST ? Outcome::Taken : Outcome::Failed;
    }
    if (::unlink(from.c_str()) != 0) {
        err = errno;
        // Leave exactly one name behind, the original one.
        ::unlink(to.c_str());
        return Outcome::Failed;
    }
    return Outcome::Moved;
}

}  // namespace

auto move_aside_corrupt_at(const std::filesystem::path& path, std::int64_t unix_seconds)
    -> std::expected<std::filesystem::path, IoError> {
    std::filesystem::path source = path;
    // "dir/settings.json/" names the same entry as "dir/settings.json".
    if (!source.has_filename() && source.has_relative_path())
        source = source.parent_path();
    const std::string base =
        fmt::format("{}.corrupt-{}", source.filename().native(), unix_seconds < 0 ? 0 : unix_seconds);

    bool use_link = false;
    int err = 0;
    for (int n = 1; n <= max_names_per_second; ++n) {
        std::filesystem::path target = source;
        target.replace_filename(n == 1 ? base : fmt::format("{}-{}", base, n));
        Outcome outcome = use_link ? link_then_unlink(source, target, err)
                                   : rename_no_replace(source, target, err);
        if (outcome == Outcome::Unsupported) {
            use_link = true;
            outcome = link_then_unlink(source, target, err);
        }
        switch (outcome) {
        case Outcome::Moved:
            return target;
        case Outcome::Taken:
            continue;
        case Outcome::Unsupported:
        case Outcome::Failed:
            return std::unexpected(io_error_with_op(IoOp::Rename, path, SystemError::from_errno(err)));
        }
    }
    return std::unexpected(io_error_with_op(IoOp::Rename, path, SystemError::from_errno(EEXIST)));
}

auto move_aside_corrupt(const std::filesystem::path& path)
    -> std::expected<std::filesystem::path, IoError> {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return move_aside_corrupt_at(path, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace pv
