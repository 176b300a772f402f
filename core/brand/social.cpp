/*
 * Decodes a social template from a key-sorted copy, and writes single members into a JSON object
 * the caller has open.
 */
#include "core/brand/social.h"

#include "core/brand/reading.h"

namespace pv {

auto read_social_template(const json::Value& value) -> std::expected<SocialTemplate, json::Error> {
    return read_kit_record<SocialTemplate>(value);
}

void json_field_social_format(json::Writer& writer, SocialFormat format) {
    writer.key("format");
    json::write(writer, format);
}

// The caller names the member: a template holds its fill under "background", a shape under "fill".
void json_field_fill(json::Writer& writer, std::string_view key, const Fill& fill) {
    writer.key(key);
    json::write(writer, fill);
}

void json_field_fit(json::Writer& writer, ImageFit fit) {
    writer.key("fit");
    json::write(writer, fit);
}

}  // namespace pv
