#pragma once
// Text helpers shared by the error messages and debug texts.

#include "core/util/unicode.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace pv {

// The path's bytes as UTF-8, each ill-formed sequence replaced by U+FFFD (the
// same as path_display_text; append_lossy_utf8 does it for any bytes).
auto lossy_path_text(const std::filesystem::path& path) -> std::string;

// Debug form of a text: in double quotes; `"` and `\` escaped, \t \r \n \0,
// other control and unprintable characters as \u{hex}. Input that is not valid
// UTF-8 has its stray bytes written as \xHH (that is how paths show them).
void append_debug_quoted(std::string& out, std::string_view text);
auto debug_quoted(std::string_view text) -> std::string;
auto debug_path(const std::filesystem::path& path) -> std::string;

}  // namespace pv
