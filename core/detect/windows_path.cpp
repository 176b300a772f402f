/*
 * Handles Windows paths purely as text, without touching the disk or relying on the host's path
 * rules. windows_path_components splits a path into drive, root and names, and
 * join_windows_components puts such a list together again with forward slashes. File name, parent
 * and prefix test are built on that split, so they treat both slash styles and doubled separators
 * alike.
 */
#include "core/detect/windows_path.h"

#include <algorithm>

namespace pv {
namespace {

auto is_separator(char c) -> bool { return c == '/' || c == '\\'; }

auto has_drive(std::string_view path) -> bool {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Tells real names from a root, a drive, "." and "..", for which neither a file name nor a parent
// can be read off the text.
auto is_plain_name(const std::string& component) -> bool {
    return !component.empty() && component != "/" && component != "." && component != ".." &&
           !(component.size() == 2 && has_drive(component));
}

}  // namespace

auto windows_path_components(std::string_view path) -> std::vector<std::string> {
    std::vector<std::string> out;
    if (has_drive(path)) {
        out.emplace_back(path.substr(0, 2));
        path.remove_prefix(2);
    }
    // The root is a component of its own, which keeps "C:/x" (three components) distinct from the
    // drive-relative "C:x" (two).
    if (!path.empty() && is_separator(path.front())) out.emplace_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const auto piece = path.substr(start, end - start);
        // Doubled and trailing separators yield empty pieces, which are dropped. A "." survives
        // only as the first component; ".." is kept, not resolved.
        if (!piece.empty() && (piece != "." || out.empty())) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

auto join_windows_components(const std::vector<std::string>& components) -> std::string {
    std::string out;
    for (const auto& component : components) {
        if (component == "/") out += '/';
        else {
            // A separator goes between two names, never after a bare drive or the root.
            if (!out.empty() && out.back() != '/' && !(out.size() == 2 && has_drive(out))) out += '/';
            out += component;
        }
    }
    return out;
}

auto windows_slashes(std::string_view path) -> std::string {
    std::string out(path);
    std::ranges::replace(out, '\\', '/');
    return out;
}

auto windows_join(std::string_view folder, std::string_view name) -> std::string {
    std::string out(folder);
    // An empty folder gets no separator, since that would turn a relative name into a rooted one.
    if (!out.empty() && !is_separator(out.back())) out += '/';
    out += name;
    return out;
}

auto windows_file_name(std::string_view path) -> std::string {
    const auto components = windows_path_components(path);
    if (components.empty() || !is_plain_name(components.back())) return {};
    return components.back();
}

// Empty means no parent could be named, which includes a bare "a.exe". "C:/a.exe" gives "C:/",
// with the root kept.
auto windows_parent(std::string_view path) -> std::string {
    auto components = windows_path_components(path);
    if (components.empty() || !is_plain_name(components.back())) return {};
    components.pop_back();
    return join_windows_components(components);
}

// Accepts a double separator at the start or a drive followed by a separator; "C:x" and "\x" still
// depend on a current folder or drive.
auto windows_is_absolute(std::string_view path) -> bool {
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
    return has_drive(path) && path.size() >= 3 && is_separator(path[2]);
}

// Whole components are compared, so "C:/App2" does not start with "C:/App". The size test keeps
// std::equal from reading past `parts`.
auto windows_path_starts_with(std::string_view path, std::string_view prefix) -> bool {
    const auto parts = windows_path_components(path);
    const auto head = windows_path_components(prefix);
    return head.size() <= parts.size() && std::equal(head.begin(), head.end(), parts.begin());
}

}  // namespace pv
