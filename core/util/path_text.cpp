/*
 * Splits paths into components, and the prefix tests and equality both compare those lists. The
 * comparison is purely textual, without asking the file system. A ".." stays a component, so
 * "a/../b" and "b" differ.
 */
#include "core/util/path_text.h"

#include "core/util/unicode.h"

#include <algorithm>

namespace pv {

auto path_components(const std::filesystem::path& path) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& element : path) {
        const std::string& text = element.native();
        // Iterating "a/b/" ends with an empty element for the trailing separator.
        if (text.empty() || text == ".") continue;
        // POSIX gives the root as "/" (also for "//"), names never hold "/".
        if (text.find('/') != std::string::npos) {
            out.emplace_back("/");
        } else {
            out.push_back(text);
        }
    }
    return out;
}

auto strip_path_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix)
    -> std::optional<std::vector<std::string>> {
    auto parts = path_components(path);
    const auto head = path_components(prefix);
    // The size test must come first, since std::equal reads head.size() elements from parts. An
    // empty prefix matches every path and leaves all its components.
    if (head.size() > parts.size() || !std::equal(head.begin(), head.end(), parts.begin())) return std::nullopt;
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return parts;
}

auto path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) -> bool {
    return strip_path_prefix(path, prefix).has_value();
}

auto same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) -> bool {
    return path_components(a) == path_components(b);
}

auto path_display_text(const std::filesystem::path& path) -> std::string { return lossy_utf8(path.native()); }

}  // namespace pv
