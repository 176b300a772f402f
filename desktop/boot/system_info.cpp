/*
 * Turns the text of the Linux release files into one display string, and looks up programs by name
 * in the folders of a search path. The two halves share no state: the version side reads a file,
 * picks values by key and formats them, while the lookup takes the folder list that the path
 * splitting yields. Missing or unreadable input becomes an empty result or a plainer text, not an
 * error.
 */
#include "desktop/boot/system_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/read_file.h"

namespace pv::boot {
namespace {

// KEY=value and KEY="value" lines as the release files write them.
auto release_value(std::string_view text, std::string_view key) -> std::optional<std::string> {
    // A repeated key overwrites the earlier value, so the last line wins, even when it is empty
    // and the result is then nothing.
    std::optional<std::string> found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without the npos case, npos + 1 would wrap to 0 and the last line would be read forever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The "=" must follow the key directly, so VERSION_ID="12" does not answer a search for
        // VERSION.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string_view value = line.substr(key.size() + 1);
        // The carriage return goes first, or it would hide the closing quote.
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        // The size check keeps a lone quote from counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        found = std::string(value);
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

// A few lines of KEY=value; anything this large is not a release file.
constexpr std::uint64_t k_max_release_file_bytes = 64 * 1024;

auto read_file(const char* path) -> std::optional<std::string> {
    auto text = read_regular_file(path, k_max_release_file_bytes);
    // A failed read and a read without text both end as nullopt.
    if (!text || !*text) return std::nullopt;
    return std::move(**text);
}

}  // namespace

auto linux_version_text(std::optional<std::string_view> os_release, std::optional<std::string_view> lsb_release)
    -> std::string {
    std::optional<std::string> name, version;
    if (os_release) {
        name = release_value(*os_release, "NAME");
        version = release_value(*os_release, "VERSION_ID");
    }
    // Falls back only when both values are missing, so name and version never come from different
    // files.
    if (!name && !version && lsb_release) {
        name = release_value(*lsb_release, "DISTRIB_ID");
        version = release_value(*lsb_release, "DISTRIB_RELEASE");
    }
    if (!name && !version) return "Linux";
    // A version without a name still shows, as in "Linux (unknown 12)".
    const std::string shown_name = name.value_or("unknown");
    if (!version) return "Linux (" + shown_name + ")";
    return "Linux (" + shown_name + " " + *version + ")";
}

auto read_linux_version() -> std::string {
    const auto os_release = read_file("/etc/os-release");
    const auto lsb_release = os_release ? std::nullopt : read_file("/etc/lsb-release");
    return linux_version_text(os_release, lsb_release);
}

auto split_search_path(std::optional<std::string_view> path_variable) -> std::vector<std::filesystem::path> {
    std::vector<std::filesystem::path> folders;
    if (!path_variable) return folders;
    std::string_view rest = *path_variable;
    for (;;) {
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        // "/usr/bin::bin:/bin" yields /usr/bin and /bin.
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

auto find_program(std::string_view name, const std::vector<std::filesystem::path>& folders)
    -> std::optional<std::filesystem::path> {
    // A slash could lead out of the folder, and an absolute name would replace it when joined.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (const auto& folder : folders) {
        auto candidate = folder / name;
        struct stat st {};
        // Folders can pass X_OK too, hence the file type test; stat follows symbolic links, so a
        // link to a program counts.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace pv::boot
