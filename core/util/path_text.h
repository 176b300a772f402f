#pragma once
// Paths compared and shown by their components, the way a user reads them:
// "a//b/", "a/./b" and "a/b" are the same path, and "/home/anna2" does not lie
// inside "/home/anna".

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pv {

// The components of `path` without "." pieces, repeated or trailing
// separators: "/" for the root, ".." for a parent step, otherwise a name.
auto path_components(const std::filesystem::path& path) -> std::vector<std::string>;

// Whether `path` begins with all components of `prefix`.
auto path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) -> bool;

// The components of `path` after those of `prefix`; nullopt when `path` does
// not begin with `prefix`.
auto strip_path_prefix(const std::filesystem::path& path, const std::filesystem::path& prefix)
    -> std::optional<std::vector<std::string>>;

auto same_path_components(const std::filesystem::path& a, const std::filesystem::path& b) -> bool;

// The path's bytes as UTF-8 text, ill-formed bytes shown as U+FFFD.
auto path_display_text(const std::filesystem::path& path) -> std::string;

}  // namespace pv
