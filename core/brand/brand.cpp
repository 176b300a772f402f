/*
 * Leaves the JSON work to shared helpers and searches garment colours from the front; the pointer
 * found points into the caller's brand and lasts only as long as that list.
 */
#include "core/brand/brand.h"

#include "core/brand/reading.h"

namespace pv {

auto read_brand(const json::Value& value) -> std::expected<Brand, json::Error> {
    return read_kit_record<Brand>(value);
}

void json_field_logo_variant(json::Writer& writer, LogoVariant variant) {
    writer.key("variant");
    json::write(writer, variant);
}

auto find_garment_color(const Brand& brand, std::string_view id) -> const GarmentColor* {
    for (const GarmentColor& color : brand.garment_colors)
        if (color.id == id) return &color;
    return nullptr;
}

}  // namespace pv
