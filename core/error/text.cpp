#include "core/error/text.h"

#include "core/util/path_text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cstdint>

namespace pv {
namespace {

// Whether a code point is shown as itself in a debug text. Separators other
// than the plain blank, control, format, private-use, surrogate and unassigned
// code points would be invisible or ambiguous in a log line.
auto is_printable(UChar32 c) -> bool {
    if (c == 0x20) return true;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
        return false;
    default:
        return true;
    }
}

}  // namespace

auto lossy_path_text(const std::filesystem::path& path) -> std::string { return path_display_text(path); }

void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        const UChar32 c = next_code_point(text, i);
        if (c < 0) {
            for (size_t b = start; b < i; ++b) {
                fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<uint8_t>(text[b]));
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
            if (is_printable(c)) {
                out.append(text.substr(start, i - start));
            } else {
                fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<uint32_t>(c));
            }
        }
    }
    out += '"';
}

auto debug_quoted(std::string_view text) -> std::string {
    std::string out;
    append_debug_quoted(out, text);
    return out;
}

auto debug_path(const std::filesystem::path& path) -> std::string { return debug_quoted(path.native()); }

}  // namespace pv
