/*
 * Works on paths and names as text: it tells whether a folder belongs to the system or to the
 * hidden product folder, and turns arbitrary text into usable file names. protected_folders
 * gathers the user's folders from the environment, and its program_files list has the type that
 * is_system_folder takes as program_folders. Sanitizing and the reserved-folder test share the
 * trimming helpers, so both treat trailing dots and blanks as absent. String views returned here
 * point into the caller's text and must not outlive it.
 */
#include "core/platform/guards.h"

#include "core/platform/rel_path.h"
#include "core/util/home.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"

#include <algorithm>
#include <cstdlib>

namespace pv {
namespace {

constexpr size_t k_max_sanitized_bytes = 120;

// A variable that is set but empty counts as unset, so no empty path gets into the folder lists.
auto env_path(const char* name) -> std::optional<std::filesystem::path> {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

auto trim_trailing_dots_and_blanks(std::string_view text) -> std::string_view {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
    return text;
}

auto trim_leading_dots(std::string_view text) -> std::string_view {
    while (!text.empty() && text.front() == '.') text.remove_prefix(1);
    return text;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
auto cut_to_bytes(std::string_view text, size_t limit) -> std::string_view {
    if (text.size() <= limit) return text;
    // text[end] is the first byte left out. If it is a continuation byte (10xxxxxx), the cut would
    // split a character, so end moves back to that character's lead byte. With limit 120 and a
    // two-byte character at bytes 119 and 120, end becomes 119 and the whole character goes.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

auto protected_folders() -> ProtectedFolders {
    ProtectedFolders out;
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
        auto folder = env_path(name);
        if (!folder) continue;
        // Several of these variables can name the same folder, so each is compared by path
        // components before it is added; the first spelling found is kept.
        const bool known = std::ranges::any_of(
            out.program_files, [&](const auto& other) { return same_path_components(other, *folder); });
        if (!known) out.program_files.push_back(std::move(*folder));
    }
    out.home = home_folder();
    out.app_data = env_path("APPDATA");
    out.local_app_data = env_path("LOCALAPPDATA");
    out.xdg_config_home = env_path("XDG_CONFIG_HOME");
    out.xdg_data_home = env_path("XDG_DATA_HOME");
    return out;
}

auto is_system_folder(Os os, const std::vector<std::filesystem::path>& program_folders,
                      const std::filesystem::path& path) -> bool {
    switch (os) {
    case Os::Windows: return detail::is_windows_system_folder(path.native(), program_folders);
    case Os::Macos:
    case Os::Linux: {
        // The POSIX table is matched against text with forward slashes, so a path written with
        // backslashes is judged as the same folder.
        std::string text = lossy_utf8(path.native());
        std::ranges::replace(text, '\\', '/');
        return detail::is_posix_system_folder(text);
    }
    }
    // A value outside the enumerators is answered with "system folder", which errs towards
    // refusal.
    return true;
}

auto source_file_name(const std::filesystem::path& source) -> std::optional<std::string> {
    std::optional<std::filesystem::path> last;
    for (const auto& part : source) {
        // A trailing separator yields an empty last element, so "photos/Logo.png/" still ends in
        // Logo.png.
        if (part.empty() || part == ".") continue;
        last = part;
    }
    if (!last || *last == ".." || last->has_root_directory()) return std::nullopt;
    return last->native();
}

auto split_file_name(std::string_view name) -> std::pair<std::string_view, std::string_view> {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

auto numbered_file_name(std::string_view name, int n) -> std::string {
    if (n == 1) return std::string(name);
    const auto [stem, extension] = split_file_name(name);
    // The number goes before the extension so that the file type survives: Logo.png with n = 2
    // gives Logo-2.png, and .profile gives .profile-2.
    return std::string(stem) + "-" + std::to_string(n) + std::string(extension);
}

auto sanitize_file_name(std::string_view text) -> std::string {
    std::string cleaned;
    cleaned.reserve(text.size());
    // Ill-formed bytes become U+FFFD first, so the result is always text.
    const std::u32string code_points = *utf8_code_points(lossy_utf8(text));
    for (char32_t c : code_points) {
        if (is_forbidden_name_char(c)) {
            cleaned += '-';
        } else {
            append_utf8(cleaned, c);
        }
    }
    std::string_view name = trim_white_space(cleaned);
    name = trim_trailing_dots_and_blanks(name);
    name = trim_leading_dots(name);
    // The cut comes before the final trimming because it can itself expose a dot or blank at the
    // new end.
    name = cut_to_bytes(name, k_max_sanitized_bytes);
    // Trimming can uncover new dots or white space at either end (". .x"
    // would otherwise come out as ".x", a hidden file), so trim until stable.
    for (;;) {
        const std::string_view before = name;
        name = trim_trailing_dots_and_blanks(trim_white_space(name));
        name = trim_leading_dots(name);
        // Each pass can only shorten the view, so an equal size means nothing changed and the loop
        // must end.
        if (name.size() == before.size()) break;
    }
    if (name.empty()) return "Unbenannt";
    // The prefix is added after the cut, so a name refused by the component check can come out one
    // byte longer than k_max_sanitized_bytes.
    if (!check_path_component(name)) return "_" + std::string(name);
    return std::string(name);
}

auto is_reserved_folder_path(std::string_view text) -> bool {
    const std::string normal = to_nfc(text);
    std::string_view rest = normal;
    std::string_view first;
    // Finds the first non-empty component with either separator, so leading or doubled slashes do
    // not hide it: "//.plovan/x" gives ".plovan".
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("/\\");
        first = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!first.empty()) break;
    }
    // Windows drops trailing dots and blanks from names, so ".plovan. " would open the same folder
    // there.
    first = trim_trailing_dots_and_blanks(first);
    if (first.empty()) return false;
    std::string name(first);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (name == ".plovan") return true;
    constexpr std::string_view short_prefix = "plovan~";
    // At least one digit must follow the prefix: "plovan~1" matches, while "plovan~" and
    // "plovan~1a" do not.
    return name.size() > short_prefix.size() && name.starts_with(short_prefix) &&
           std::all_of(name.begin() + short_prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace pv
