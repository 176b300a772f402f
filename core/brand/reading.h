#pragma once
// How the brand kit's files are read: from the generic value the loader parsed,
// with its keys in byte order and a repeated key holding its last value.

#include <expected>

#include "core/json/record.h"

namespace pv {

// The kit's readers name null "unit value" in their messages.
inline constexpr json::DecodeOptions k_kit_reading{json::Duplicates::KeepLast, json::UnknownMembers::Skip,
                                                   json::Positions::Omit, json::NullWord::UnitValue};

// For a value whose objects hold each name once, as read_json_value_file
// gives them: the order of the members does not change what is read, so the
// loader skips a second sorted copy.
template <class T> auto read_sorted_kit_record(const json::Value& value) -> std::expected<T, json::Error> {
    return json::decode<T>(value, k_kit_reading);
}

template <class T> auto read_kit_record(const json::Value& value) -> std::expected<T, json::Error> {
    return read_sorted_kit_record<T>(json::sorted(value));
}

}  // namespace pv
