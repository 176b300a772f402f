/*
 * Decodes an optional print technique with the JSON reader and returns its error unchanged.
 */
#include "core/printcheck/export_req.h"

namespace pv {

auto read_optional_technique(const json::Value& value) -> std::expected<std::optional<PrintTechnique>, json::Error> {
    return json::decode<std::optional<PrintTechnique>>(value, json::k_from_value);
}

}  // namespace pv
