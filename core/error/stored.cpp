/*
 * Reads a stored AppError, treating null as no error, from parsed JSON or from a position in a
 * text.
 */
#include "core/error/stored.h"
#include "core/util/try.h"

namespace pv {

auto app_error_from_json(const json::Value& v, const json::DecodeOptions& o)
    -> std::expected<std::optional<AppError>, json::Error> {
    if (v.is_null()) return std::optional<AppError>();
    auto read = PV_TRY(json::decode<AppError::Value>(v, o));
    return std::optional<AppError>(AppError(std::move(read)));
}

auto deserialize_app_error(std::string_view text, std::size_t& offset)
    -> std::expected<std::optional<AppError>, json::Error> {
    // Works on a copy, so a failed parse or decode leaves the caller's offset unchanged.
    std::size_t at = offset;
    auto value = PV_TRY(json::parse_prefix(text, at));
    auto read = app_error_from_json(value);
    if (read) offset = at;
    return read;
}

}  // namespace pv
