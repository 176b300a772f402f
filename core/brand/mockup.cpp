/*
 * Decodes one mockup template from a key-sorted copy of its value.
 */
#include "core/brand/mockup.h"

#include "core/brand/reading.h"

namespace pv {

auto read_mockup_template(const json::Value& value) -> std::expected<MockupTemplate, json::Error> {
    return read_kit_record<MockupTemplate>(value);
}

}  // namespace pv
