/*
 * Decides from the text alone, case-sensitively, whether a path is the root, a listed system
 * folder or something below one.
 */
#include "core/platform/guards.h"

#include <array>

namespace pv::detail {
namespace {

constexpr std::array<std::string_view, 12> k_posix_system_folders{
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/proc", "/sbin", "/sys", "/usr", "/System", "/Library",
};

}  // namespace

auto is_posix_system_folder(std::string_view path) -> bool {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return true;  // "/" itself
    for (std::string_view entry : k_posix_system_folders) {
        // The slash test keeps "/etcetera" from matching "/etc"; the index is valid because path
        // is longer than entry here.
        if (path == entry || (path.starts_with(entry) && path[entry.size()] == '/')) return true;
    }
    return false;
}

}  // namespace pv::detail
