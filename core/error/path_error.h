#pragma once
// The rule that a relative path or a file name broke.

#include <string>
#include <string_view>

namespace pv {

enum class PathError {
    Empty,
    Absolute,
    DriveOrUnc,
    ParentTraversal,
    CurrentDirOrEmpty,
    InvalidChars,
    ReservedName,
    TrailingDotOrSpace,
    TooLong,
    Escapes,
    LinkInPath,
};

// The value's declared name ("ParentTraversal"); also its debug text.
auto path_error_name(PathError e) -> std::string_view;

// The German message of the rule ("`..` im Pfad").
auto path_error_text(PathError e) -> std::string_view;
void fmt_path_error(std::string& out, PathError e);

}  // namespace pv
