/*
 * Decides whether a path is a drive root, a Windows system folder, one of the caller's program
 * folders, or lies below such a folder, by comparing normalized text without file-system access.
 */
#include "core/platform/guards.h"

#include "core/util/unicode.h"

#include <array>

namespace pv::detail {
namespace {

// Entries must already be in the form comparable() returns, since they are compared as they stand.
constexpr std::array<std::string_view, 4> k_windows_system_folders{
    "c:/windows",
    "c:/program files",
    "c:/program files (x86)",
    "c:/programdata",
};

// Lossy text, "\" as "/", no trailing "/", lower case: the form both sides of
// the comparison are brought into.
auto comparable(std::string_view raw) -> std::string {
    std::string text = lossy_utf8(raw);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    while (!text.empty() && text.back() == '/') text.pop_back();
    return to_lower_full(text);
}

auto is_at_or_below(std::string_view path, std::string_view entry) -> bool {
    return path == entry || (path.starts_with(entry) && path.size() > entry.size() && path[entry.size()] == '/');
}

}  // namespace

auto is_windows_system_folder(std::string_view raw, const std::vector<std::filesystem::path>& program_folders)
    -> bool {
    std::string text = lossy_utf8(raw);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    // Slashes are unified first, so one test strips the prefix in both spellings: "\\?\C:\Windows"
    // becomes "C:/Windows", then "c:/windows".
    std::string_view rest = text;
    while (rest.starts_with("//?/")) rest.remove_prefix(4);
    const std::string path = comparable(rest);
    // "C:\" has lost its slash by now and arrives as "c:".
    if (path.empty() || (path.size() == 2 && path[1] == ':')) return true;  // a drive root
    for (std::string_view entry : k_windows_system_folders) {
        if (is_at_or_below(path, entry)) return true;
    }
    for (const auto& folder : program_folders) {
        if (is_at_or_below(path, comparable(folder.native()))) return true;
    }
    return false;
}

}  // namespace pv::detail
