/*
 * Decodes percent escapes in a single pass, so decoded bytes are not read again: "%2541" becomes
 * "%41", not "A".
 */
#include "core/util/percent.h"

namespace pv {
namespace {

auto hex_value(char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

auto percent_decode(std::string_view text, BadEscape bad) -> std::optional<std::string> {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text; in "%4" the second is missing, so the escape
        // counts as broken.
        const int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            if (bad == BadEscape::Refuse) return std::nullopt;
            // Only the "%" is used up here, so "%%41" yields "%A".
            out.push_back('%');
            continue;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

auto percent_decode(std::string_view text) -> std::string { return *percent_decode(text, BadEscape::Keep); }

}  // namespace pv
