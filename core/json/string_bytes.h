#pragma once
// The bytes that cannot stand for themselves inside a JSON string: '"', '\\'
// and the control characters below U+0020. The reader ends a plain run at
// them and the writer escapes them, so the two agree on what a string holds.

#include <array>

namespace pv::json::detail {

inline constexpr std::array<bool, 256> k_string_special = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}();

}  // namespace pv::json::detail
