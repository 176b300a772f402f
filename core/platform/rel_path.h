#pragma once
// The one rule set for relative paths that come from outside (the page,
// documents, packs, the catalog, archives, URI requests), strict enough for
// Windows file systems on every platform.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/path_error.h"
#include "core/util/unicode.h"

namespace pv {

inline constexpr size_t k_max_name_bytes = 240;

// The characters no name may hold: " * / : < > ? \ | and control characters.
// sanitize_file_name replaces exactly these, so its names pass the check below.
constexpr auto is_forbidden_name_char(char32_t c) -> bool {
    switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
        return true;
    default:
        return is_control_char(c);
    }
}

// One name: not empty, "." or ".."; no control character, no " * / : < > ? \ |;
// at most 240 bytes; no blank or "." at the end; no Windows device name as its
// base (after trimming White_Space, NFKC and upper-casing). Text that is not
// well-formed UTF-8 is refused as InvalidChars.
auto check_path_component(std::string_view name) -> std::expected<void, PathError>;

// The names of a relative path ("/" and "\" both separate), at least one, each
// accepted by check_path_component.
auto parse_relative_path(std::string_view text) -> std::expected<std::vector<std::string>, PathError>;

// `root` followed by the names of `text`; no file-system access.
auto join_relative(const std::filesystem::path& root, std::string_view text)
    -> std::expected<std::filesystem::path, PathError>;

}  // namespace pv
