#pragma once
// Texts that may travel as an HTTP header value.

#include <algorithm>
#include <string_view>

namespace pv {

// No control byte other than a tab, and no DEL.
inline auto is_header_value(std::string_view text) -> bool {
    return std::ranges::none_of(text, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 32 && b != '\t') || b == 127;
    });
}

}  // namespace pv
