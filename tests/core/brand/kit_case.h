#pragma once
// One row of a reader table: a JSON text and what reading it gives, either the
// compact written form of the record or the reader's exact message.

#include <string>
#include <string_view>

#include "core/brand/reading.h"
#include "core/json/reader.h"
#include "core/json/record.h"

namespace pv::test {

struct KitCase {
    std::string input;
    std::string expected;
};

template <class T> std::string read_outcome(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return "not JSON: " + value.error().to_string();
    auto record = read_kit_record<T>(*value);
    return record ? json::to_text(*record) : record.error().message;
}

}  // namespace pv::test
