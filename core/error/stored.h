#pragma once
// Reading an AppError back from a stored document (the job history). Accepts
// everything the writers produce and a little more: "kind" anywhere in the
// object, members of other kinds skipped, the optional members left out, a
// value-set member as {"name": null} or {"name": {}}, and the array form
// ["kind", member values in order...]. Strict otherwise: exact kind and value
// texts, no repeated member, every required member present, integers of their
// class and width.

#include "core/error/app_error.h"
#include "core/json/reader.h"
#include "core/json/record.h"

#include <expected>
#include <optional>
#include <string_view>

namespace pv {

// Reads the value at `offset` (white space may precede it): nullopt for null,
// else the error. On success `offset` stands right after the value.
auto deserialize_app_error(std::string_view text, std::size_t& offset)
    -> std::expected<std::optional<AppError>, json::Error>;

// The same over a value that is already parsed; positions come from the value.
auto app_error_from_json(const json::Value& v, const json::DecodeOptions& options = {})
    -> std::expected<std::optional<AppError>, json::Error>;

}  // namespace pv
