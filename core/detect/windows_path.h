#pragma once
// Windows paths as text, for detection and launch logic that must run on any
// build: std::filesystem on Linux reads "C:" as an ordinary name and "\" as a
// letter. Both "\" and "/" separate components here.

#include <string>
#include <string_view>
#include <vector>

namespace pv {

// The drive prefix ("C:"), then "/" for the root, then the names; "." pieces
// after the first component, empty pieces and trailing separators are dropped,
// ".." stays. "C:\a\\.\b\" gives "C:", "/", "a", "b".
auto windows_path_components(std::string_view path) -> std::vector<std::string>;

// The components put together again with "/": "C:", "/", "a" gives "C:/a".
auto join_windows_components(const std::vector<std::string>& components) -> std::string;

// `path` with every backslash turned into a slash.
auto windows_slashes(std::string_view path) -> std::string;

// `folder` joined with one more name, with "/" between them.
auto windows_join(std::string_view folder, std::string_view name) -> std::string;

// The last component when it is a plain name (not a prefix, the root, "." or "..").
auto windows_file_name(std::string_view path) -> std::string;

// The path without its last name; empty when there is none.
auto windows_parent(std::string_view path) -> std::string;

// A drive prefix followed by the root, or a path that begins with two separators.
auto windows_is_absolute(std::string_view path) -> bool;

// Whether `path` begins with all components of `prefix`.
auto windows_path_starts_with(std::string_view path, std::string_view prefix) -> bool;

}  // namespace pv
