#pragma once
// The user's home folder, and paths shown and read with "~" in its place.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

// HOME when it is an absolute path, else the user database's entry for the
// real user id when that is absolute; nullopt when neither is. Looked up anew
// on every call: nothing is cached.
auto home_folder() -> std::optional<std::filesystem::path>;

// "~" for the home folder itself, "~/rest" for a path inside it (compared by
// components), otherwise the path as text.
auto abbreviate_home(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home)
    -> std::string;

auto to_display_path(const std::filesystem::path& path) -> std::string;
auto display_paths(const std::vector<std::filesystem::path>& paths) -> std::vector<std::string>;

// A text from settings or the page: a leading "~" (and the separators right
// after it) becomes the home folder; "~Bilder" reads like "~/Bilder". Without
// a home folder the text is kept as it is.
auto expand_home(std::string_view text) -> std::filesystem::path;

}  // namespace pv
