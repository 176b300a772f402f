/*
 * Replaces the user's home folder and login names in a text with fixed placeholders. The context
 * supplies the home path and the names; from these come two pattern lists, each tried longest
 * first, and every pattern makes one pass over the result of the pass before. Home paths go first,
 * because a path usually ends in the login name and would no longer match once that name was
 * replaced. Login names count only as whole words, home paths anywhere.
 */
#include "core/app/scrub.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>

#include "core/error/text.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

auto ascii_lower(unsigned char c) -> unsigned char { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Case is ignored for ASCII letters only: folding other letters could change
// byte lengths and match what the user never wrote.
auto matches_at(std::string_view text, std::size_t pos, std::string_view pattern) -> bool {
    // `pos` must not lie past the end of the text, or this unsigned subtraction wraps round and
    // the loop reads out of bounds.
    if (text.size() - pos < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(text[pos + i])) !=
            ascii_lower(static_cast<unsigned char>(pattern[i])))
            return false;
    }
    return true;
}

// Swaps one character for another and keeps the length. Only the first character of `from` is
// used, and it must not be empty.
auto replace_all(std::string_view text, std::string_view from, char to) -> std::string {
    std::string out(text);
    std::replace(out.begin(), out.end(), from.front(), to);
    return out;
}

auto replace_each(std::string_view text, char from, std::string_view to) -> std::string {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == from) out.append(to);
        else out.push_back(c);
    }
    return out;
}

auto is_separator(char c) -> bool { return c == '/' || c == '\\'; }

auto trim_separators_end(std::string_view text) -> std::string_view {
    while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
    return text;
}

// Decides where a login name ends. A negative value, meaning the edge of the text or malformed
// UTF-8, is no word character, and neither is an underscore, so "anna" is still found in
// "anna_old".
auto is_word_char(UChar32 c) -> bool {
    if (c < 0) return false;
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (u_isUAlphabetic(c)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

auto char_before(std::string_view text, std::size_t pos) -> UChar32 {
    if (pos == 0) return -1;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c = 0;
    // Steps back over a whole code point; the single byte before `pos` could be the tail of a
    // multi-byte letter and would not be recognised as one.
    U8_PREV(s, 0, i, c);
    return c;
}

auto char_at(std::string_view text, std::size_t pos) -> UChar32 {
    if (pos >= text.size()) return -1;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
    return c;
}

// Longest first, so that a longer spelling is not cut up by a shorter one that
// it contains; equally long ones keep their order.
void sort_longest_first(std::vector<std::string>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

auto code_point_count(std::string_view text) -> std::size_t {
    // Counts every byte that is not a UTF-8 continuation byte, so "Zoë" is 3 although it takes 4
    // bytes.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

auto scrub_context_from_environment(const std::optional<std::filesystem::path>& home) -> ScrubContext {
    ScrubContext context;
    if (home) context.home = lossy_path_text(*home);
    for (const char* name : {"USERNAME", "USER", "LOGNAME"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) continue;
        context.login_names.emplace_back(value);
    }
    return context;
}

// Lists the spellings under which the home folder may turn up in a text. A path that is empty, or
// has at most two bytes left after trimming, such as "C:\" or "/", gives no patterns, since those
// would match all over ordinary text.
auto home_scrub_patterns(std::string_view home) -> std::vector<std::string> {
    constexpr std::string_view verbatim = "\\\\?\\";
    if (home.empty() || home == verbatim) return {};
    std::string_view trimmed = home.starts_with(verbatim) ? home.substr(verbatim.size()) : home;
    trimmed = trim_separators_end(trimmed);
    if (trimmed.size() <= 2) return {};

    const std::string back = replace_all(trimmed, "/", '\\');
    const std::string slash = replace_all(trimmed, "\\", '/');
    // The path as given keeps its verbatim prefix and trailing separators, so these vanish along
    // with it. The others cover both separators, backslashes doubled by escaping, and spaces
    // written as in URLs.
    std::vector<std::string> patterns{
        std::string(home), back, slash, replace_each(back, '\\', "\\\\"), replace_each(slash, ' ', "%20"),
        replace_each(back, ' ', "%20"),
    };

    // The short 8.3 name that Windows may hand out for a long last folder
    // name; which of ~1..~4 it got cannot be known from here.
    if (const auto cut = back.rfind('\\'); cut != std::string::npos) {
        const std::string_view parent = std::string_view(back).substr(0, cut);
        const std::string_view name = std::string_view(back).substr(cut + 1);
        std::string prefix;
        // Takes the first six ASCII letters, digits or underscores in upper case and skips the
        // rest: "Anna Maria" gives "ANNAMA", hence "ANNAMA~1" to "ANNAMA~4" below.
        for (char c : name) {
            if (prefix.size() == 6) break;
            const auto u = static_cast<unsigned char>(c);
            if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_') {
                prefix.push_back((u >= 'a' && u <= 'z') ? static_cast<char>(u - ('a' - 'A')) : c);
            }
        }
        // Names of at most eight bytes without a space get no short form here.
        if (!prefix.empty() && (name.size() > 8 || name.find(' ') != std::string_view::npos)) {
            for (int k = 1; k <= 4; ++k) {
                std::string q = std::string(parent) + "\\" + prefix + "~" + std::to_string(k);
                patterns.push_back(replace_all(q, "\\", '/'));
                patterns.push_back(replace_each(q, '\\', "\\\\"));
                patterns.push_back(std::move(q));
            }
        }
    }

    std::erase_if(patterns, [](const std::string& p) { return p.size() < 3; });
    sort_longest_first(patterns);
    return patterns;
}

auto login_scrub_candidates(const ScrubContext& context) -> std::vector<std::string> {
    std::vector<std::string> candidates = context.login_names;
    const std::string_view home = trim_separators_end(context.home);
    const auto cut = home.find_last_of("/\\");
    // The last folder of the home path is usually the login name, so it serves even when the
    // environment gives none.
    candidates.emplace_back(cut == std::string_view::npos ? home : home.substr(cut + 1));

    // Names under four characters would hit too many ordinary words. This also drops the empty
    // name that an empty home leaves; in scrub_text it would match without advancing and loop
    // forever.
    std::erase_if(candidates, [](const std::string& name) {
        return code_point_count(name) < 4 || name.find_first_of("/\\") != std::string::npos;
    });
    sort_longest_first(candidates);
    return candidates;
}

auto scrub_text(std::string_view text, const ScrubContext& context) -> std::string {
    std::string current(text);
    std::string next;
    for (const auto& pattern : home_scrub_patterns(context.home)) {
        next.clear();
        next.reserve(current.size());
        std::size_t pos = 0;
        while (pos < current.size()) {
            if (matches_at(current, pos, pattern)) {
                next.append(k_scrubbed_home);
                // Continues behind the match, so the inserted placeholder is not searched again in
                // this pass.
                pos += pattern.size();
            } else {
                next.push_back(current[pos++]);
            }
        }
        current.swap(next);
    }
    for (const auto& name : login_scrub_candidates(context)) {
        next.clear();
        next.reserve(current.size());
        std::size_t pos = 0;
        while (pos < current.size()) {
            // Both neighbours must be non-word characters: "anna" is replaced in "/anna/" but
            // stays in "Joanna". They are read from `current`, so replacements already made in
            // this pass don't affect the test.
            if (matches_at(current, pos, name) && !is_word_char(char_before(current, pos)) &&
                !is_word_char(char_at(current, pos + name.size()))) {
                next.append(k_scrubbed_login);
                pos += name.size();
            } else {
                next.push_back(current[pos++]);
            }
        }
        current.swap(next);
    }
    return current;
}

}  // namespace pv
