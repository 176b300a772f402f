#pragma once
// Guards for folders the user chooses and for names the application gives to
// files: no system folder, no way into the library's hidden product folder, and
// names every platform accepts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/platform.h"

namespace pv {

// The user's well-known folders as the environment names them. Invariant:
// `program_files` holds no two equal paths.
struct ProtectedFolders {
    std::vector<std::filesystem::path> program_files;  // ProgramFiles, ProgramFiles(x86), ProgramW6432
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> app_data;        // APPDATA
    std::optional<std::filesystem::path> local_app_data;  // LOCALAPPDATA
    std::optional<std::filesystem::path> xdg_config_home;
    std::optional<std::filesystem::path> xdg_data_home;
};

auto protected_folders() -> ProtectedFolders;

// Whether `path` is a folder of the operating system or lies below one: the
// Windows rules (drive roots, the Windows and program folders, and the
// caller's `program_folders`) for Os::Windows, the POSIX table otherwise.
auto is_system_folder(Os os, const std::vector<std::filesystem::path>& program_folders,
                      const std::filesystem::path& path) -> bool;

// A file name that check_path_component accepts and that does not begin with a
// dot, made from any text; "Unbenannt" when nothing usable is left.
auto sanitize_file_name(std::string_view text) -> std::string;

// The last name of a source path; none for an empty path, a root or "..".
// Trailing separators and "." names say nothing about which file is meant.
auto source_file_name(const std::filesystem::path& source) -> std::optional<std::string>;

// The stem and the extension with its "." at the last dot that is not the
// first character: Logo.png gives Logo and .png, archive.tar.gz archive.tar
// and .gz, README and .profile themselves with no extension.
auto split_file_name(std::string_view name) -> std::pair<std::string_view, std::string_view>;

// Candidate n of numbered copies: the name for n = 1, else stem-n with the extension.
auto numbered_file_name(std::string_view name, int n) -> std::string;

// Whether the relative path leads into the hidden ".plovan" folder at the
// library root, also by its 8.3 short name ("PLOVAN~1").
auto is_reserved_folder_path(std::string_view text) -> bool;

namespace detail {
auto is_posix_system_folder(std::string_view path) -> bool;
auto is_windows_system_folder(std::string_view path, const std::vector<std::filesystem::path>& program_folders)
    -> bool;
}  // namespace detail

}  // namespace pv
