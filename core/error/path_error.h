#pragma once
// The rule that a relative path or a file name broke.

#include <string>
#include <string_view>

#include "core/json/record.h"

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

template <>
inline constexpr auto pv::json::enum_names<pv::PathError> = pv::json::names(
    pv::json::name(pv::PathError::Empty, "empty"), pv::json::name(pv::PathError::Absolute, "absolute"),
    pv::json::name(pv::PathError::DriveOrUnc, "driveOrUnc"),
    pv::json::name(pv::PathError::ParentTraversal, "parentTraversal"),
    pv::json::name(pv::PathError::CurrentDirOrEmpty, "currentDirOrEmpty"),
    pv::json::name(pv::PathError::InvalidChars, "invalidChars"),
    pv::json::name(pv::PathError::ReservedName, "reservedName"),
    pv::json::name(pv::PathError::TrailingDotOrSpace, "trailingDotOrSpace"),
    pv::json::name(pv::PathError::TooLong, "tooLong"), pv::json::name(pv::PathError::Escapes, "escapes"),
    pv::json::name(pv::PathError::LinkInPath, "linkInPath"));
