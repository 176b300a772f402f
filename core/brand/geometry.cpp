/*
 * Thin wrappers around the generic JSON writer, which takes the keys of sizes and rectangles from
 * their field tables.
 */
#include "core/brand/geometry.h"

namespace pv {

void serialize_size(json::Writer& writer, const Size& size) { json::write(writer, size); }

void serialize_rect(json::Writer& writer, const Rect& rect) { json::write(writer, rect); }

void json_field_opt_rect(json::Writer& writer, std::string_view key, const std::optional<Rect>& rect) {
    writer.key(key);
    json::write(writer, rect);
}

}  // namespace pv
