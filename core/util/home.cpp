/*
 * Finds the user's home folder and converts paths between their full form and the short one with a
 * leading "~". The environment is asked first and the user database second, and both answers must
 * pass the same check for an absolute path. Shortening compares components and yields display
 * text, while expansion works on raw text.
 */
#include "core/util/home.h"

#include "core/util/path_text.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace pv {
namespace {

auto usable_home(const char* text) -> std::optional<std::filesystem::path> {
    // An empty or relative HOME would make "~" mean a folder that depends on the
    // current directory; such a value is treated as not set.
    if (text == nullptr || *text != '/') return std::nullopt;
    return std::filesystem::path(text);
}

auto home_from_user_database() -> std::optional<std::filesystem::path> {
    // sysconf gives -1 when it knows no limit, so this size is only a first guess.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 4096, '\0');
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit: the buffer doubles, 4096 to 8192 and so on, and the
        // lookup gives up once 1 MiB is too small.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr) return std::nullopt;
        // pw_dir points into buffer, so the path has to be built before this function returns.
        return usable_home(found->pw_dir);
    }
}

}  // namespace

auto home_folder() -> std::optional<std::filesystem::path> {
    if (auto home = usable_home(std::getenv("HOME"))) return home;
    return home_from_user_database();
}

auto abbreviate_home(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home)
    -> std::string {
    if (home) {
        if (auto rest = strip_path_prefix(path, *home)) {
            if (rest->empty()) return "~";
            std::filesystem::path tail;
            for (const auto& part : *rest) tail /= part;
            return "~/" + path_display_text(tail);
        }
    }
    return path_display_text(path);
}

auto to_display_path(const std::filesystem::path& path) -> std::string {
    return abbreviate_home(path, home_folder());
}

auto display_paths(const std::vector<std::filesystem::path>& paths) -> std::vector<std::string> {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& path : paths) out.push_back(to_display_path(path));
    return out;
}

auto expand_home(std::string_view text) -> std::filesystem::path {
    if (text.empty() || text.front() != '~') return std::filesystem::path(text);
    auto home = home_folder();
    if (!home) return std::filesystem::path(text);
    // Separators after the "~" must go, because operator/ with an absolute right side drops the
    // left one: "/home/anna" / "/Bilder" is "/Bilder".
    std::string_view rest = text.substr(1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    if (rest.empty()) return *home;
    return *home / rest;
}

}  // namespace pv
