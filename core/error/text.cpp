#include "core/error/text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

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

void append_lossy_utf8(std::string& out, std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            // ICU consumes one maximal ill-formed subpart per step, which is the
            // usual rule for how many replacement characters to emit.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
}

auto lossy_path_text(const std::filesystem::path& path) -> std::string {
    std::string out;
    append_lossy_utf8(out, path.native());
    return out;
}

void append_debug_quoted(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    out += '"';
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            for (int32_t b = start; b < i; ++b) fmt::format_to(std::back_inserter(out), "\\x{:02X}", s[b]);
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
                out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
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
