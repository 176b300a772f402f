/*
 * Works out a run's folders from the environment and the user's folder list, without creating any
 * of them. resolve_user_folders needs the home folder first, because each default lies below it.
 * The configuration base is kept apart from the program's own subfolder, since documents_folder
 * looks for user-dirs.dirs directly in the base. A missing home is the one error returned; other
 * gaps fall back to a default.
 */
#include "desktop/boot/folders.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/platform/read_file.h"
#include "core/util/home.h"

namespace pv::boot {
namespace {

namespace fs = std::filesystem;

// Unset, empty and relative values all give nullopt; an empty one fails the '/' test because its
// first character is the terminator.
auto absolute_env(const char* name) -> std::optional<fs::path> {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

auto base_folder(const char* variable, const fs::path& home, const char* fallback) -> fs::path {
    if (auto set = absolute_env(variable)) return *set;
    return home / fallback;
}

// A dozen assignments; anything this large is not the folder list.
constexpr std::uint64_t k_max_user_dirs_bytes = 64 * 1024;

// The value of one key in the shell-like "user-dirs.dirs" syntax: KEY="value".
auto user_dirs_value(const fs::path& file, std::string_view key) -> std::optional<std::string> {
    auto text = read_regular_file(file, k_max_user_dirs_bytes);
    // A failed read and a read that yields no text both count as a key that is not set.
    if (!text || !*text) return std::nullopt;
    std::optional<std::string> found;
    std::string_view remaining(**text);
    while (!remaining.empty()) {
        const auto end = remaining.find('\n');
        std::string_view rest = remaining.substr(0, end);
        // Advanced before the line is examined, so each continue below goes on to the next line. A
        // last line without a newline leaves remaining empty, which ends the loop.
        remaining = end == std::string_view::npos ? std::string_view{} : remaining.substr(end + 1);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (rest.empty() || rest.front() == '#' || !rest.starts_with(key)) continue;
        rest.remove_prefix(key.size());
        // The '=' must follow the key at once; otherwise a longer name such as
        // XDG_DOCUMENTS_DIR_OLD would match by its prefix.
        if (rest.empty() || rest.front() != '=') continue;
        rest.remove_prefix(1);
        if (rest.size() < 2 || rest.front() != '"') continue;
        // The search starts behind the opening quote. For "$HOME/Docs" in quotes, close is 11 and
        // the value is the 10 characters from index 1; text after the closing quote is ignored.
        const auto close = rest.find('"', 1);
        if (close == std::string_view::npos) continue;
        found = std::string(rest.substr(1, close - 1));  // the last assignment wins, as in the shell
    }
    return found;
}

}  // namespace

auto documents_folder(const fs::path& home, const fs::path& config_base) -> fs::path {
    auto value = user_dirs_value(config_base / "user-dirs.dirs", "XDG_DOCUMENTS_DIR");
    if (!value || value->empty()) return home;
    if (*value == "$HOME") return home;
    // Drops the six characters of "$HOME/", slash included: joining a path that starts with '/'
    // would replace home instead of extending it.
    if (value->starts_with("$HOME/")) return home / value->substr(6);
    if ((*value)[0] == '/') return fs::path(*value);
    // Relative paths and values that start with another variable end up here.
    return home;
}

auto resolve_user_folders(std::string_view app_id) -> std::expected<RunFolders, IoError> {
    auto home = home_folder();
    if (!home)
        return std::unexpected(IoError{IoOp::Metadata, std::nullopt,
                                       SystemError::custom(ENOENT, "kein Heimatverzeichnis gefunden")});
    RunFolders f;
    f.home_dir = *home;
    const auto config_base = base_folder("XDG_CONFIG_HOME", f.home_dir, ".config");
    f.config_dir = config_base / app_id;
    f.data_dir = base_folder("XDG_DATA_HOME", f.home_dir, ".local/share") / app_id;
    f.cache_dir = base_folder("XDG_CACHE_HOME", f.home_dir, ".cache") / app_id;
    f.logs_dir = f.data_dir / "logs";
    f.documents_dir = documents_folder(f.home_dir, config_base);
    return f;
}

}  // namespace pv::boot
