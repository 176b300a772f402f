#include "core/platform/move_aside.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "core/platform/temp_file.h"

namespace pv {
namespace {

// Enough for any burst of damaged starts within one second; a bound keeps a
// folder full of look-alike names from turning this into an endless loop.
constexpr int max_names_per_second = 1000;

}  // namespace

auto move_aside_corrupt_at(const std::filesystem::path& path, std::int64_t unix_seconds)
    -> std::expected<std::filesystem::path, IoError> {
    std::filesystem::path source = path;
    // "dir/settings.json/" names the same entry as "dir/settings.json".
    if (!source.has_filename() && source.has_relative_path())
        source = source.parent_path();
    const std::string base =
        fmt::format("{}.corrupt-{}", source.filename().native(), unix_seconds < 0 ? 0 : unix_seconds);

    for (int n = 1; n <= max_names_per_second; ++n) {
        std::filesystem::path target = source;
        target.replace_filename(n == 1 ? base : fmt::format("{}-{}", base, n));
        auto moved = rename_no_replace(source, target);
        if (!moved)
            return std::unexpected(io_error_with_op(IoOp::Rename, path, std::move(moved).error()));
        switch (*moved) {
        case Placement::Placed:
            return target;
        case Placement::Taken:
            continue;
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
