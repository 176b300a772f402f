#include "core/util/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace pv {
namespace {

// Calls `f(start, end, c)` for each code point; c < 0 for one maximal
// ill-formed subsequence.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = pos;
        const UChar32 c = next_code_point(text, pos);
        f(start, pos, c);
    }
}

auto to_unicode(std::string_view text) -> icu::UnicodeString {
    // fromUTF8 substitutes U+FFFD for ill-formed input, the same as lossy_utf8.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

auto to_utf8(const icu::UnicodeString& text) -> std::string {
    std::string out;
    text.toUTF8String(out);
    return out;
}

auto normalize(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) -> std::string {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status) || normalizer == nullptr) return lossy_utf8(text);
    const icu::UnicodeString normal = normalizer->normalize(to_unicode(text), status);
    if (U_FAILURE(status)) return lossy_utf8(text);
    return to_utf8(normal);
}

}  // namespace

// ICU's rule for how far one ill-formed step reaches is also the usual rule for
// how many replacement characters a lossy conversion emits.
auto next_code_point(std::string_view text, size_t& pos) -> int32_t {
    // ICU counts in int32_t; a sequence is at most four bytes long, so a window
    // from `pos` decodes the same at any offset.
    const auto* s = reinterpret_cast<const uint8_t*>(text.data() + pos);
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size() - pos, 4));
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    pos += static_cast<size_t>(i);
    return c;
}

auto is_valid_utf8(std::string_view text) -> bool {
    bool valid = true;
    for_each_code_point(text, [&](size_t, size_t, UChar32 c) {
        if (c < 0) valid = false;
    });
    return valid;
}

auto lossy_utf8(std::string_view bytes) -> std::string {
    std::string out;
    out.reserve(bytes.size());
    append_lossy_utf8(out, bytes);
    return out;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
    for_each_code_point(bytes, [&](size_t start, size_t end, UChar32 c) {
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(start, end - start));
        }
    });
}

auto utf8_code_points(std::string_view text) -> std::optional<std::u32string> {
    std::u32string out;
    bool valid = true;
    for_each_code_point(text, [&](size_t, size_t, UChar32 c) {
        if (c < 0) {
            valid = false;
        } else {
            out += static_cast<char32_t>(c);
        }
    });
    if (!valid) return std::nullopt;
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

auto to_nfc(std::string_view text) -> std::string { return normalize(text, &icu::Normalizer2::getNFCInstance); }

auto to_nfkc(std::string_view text) -> std::string { return normalize(text, &icu::Normalizer2::getNFKCInstance); }

// The root locale, never the process's: a Turkish or Lithuanian locale would
// otherwise change what "i" becomes and so which names count as equal.
auto to_upper_full(std::string_view text) -> std::string {
    return to_utf8(to_unicode(text).toUpper(icu::Locale::getRoot()));
}

auto to_lower_full(std::string_view text) -> std::string {
    // Plain ASCII lower-cases byte by byte, without the round trip through
    // UTF-16 (library search texts and file names are mostly ASCII).
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return to_utf8(to_unicode(text).toLower(icu::Locale::getRoot()));
}

auto normalize_rel_path(std::string_view text) -> std::string {
    std::string slashed(text);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return to_lower_full(to_nfc(slashed));
}

auto is_white_space(char32_t c) -> bool { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

auto trim_white_space_end(std::string_view text) -> std::string_view {
    size_t keep = 0;
    for_each_code_point(text, [&](size_t, size_t end, UChar32 c) {
        if (c < 0 || !u_isUWhiteSpace(c)) keep = end;
    });
    return text.substr(0, keep);
}

auto trim_white_space(std::string_view text) -> std::string_view {
    size_t first = text.size();
    bool found = false;
    for_each_code_point(text, [&](size_t start, size_t, UChar32 c) {
        if (!found && (c < 0 || !u_isUWhiteSpace(c))) {
            first = start;
            found = true;
        }
    });
    return trim_white_space_end(text.substr(first));
}

}  // namespace pv
