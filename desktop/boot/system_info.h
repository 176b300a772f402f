#pragma once
// Facts about the running system that the start-up configuration records once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::boot {

// "Linux (Debian GNU/Linux 12)" from the texts of "/etc/os-release" and, when that
// names nothing, "/etc/lsb-release"; "Linux" alone when neither names the system.
auto linux_version_text(std::optional<std::string_view> os_release, std::optional<std::string_view> lsb_release)
    -> std::string;

// Reads the release files of this machine.
auto read_linux_version() -> std::string;

// The folders of PATH in order. Empty and relative entries are left out: they
// would make a program lookup depend on the current folder.
auto split_search_path(std::optional<std::string_view> path_variable) -> std::vector<std::filesystem::path>;

// The first executable regular file of that name in the folders.
auto find_program(std::string_view name, const std::vector<std::filesystem::path>& folders)
    -> std::optional<std::filesystem::path>;

}  // namespace pv::boot
