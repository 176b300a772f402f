/*
 * Checks a glob pattern once, then matches it against texts by recursive backtracking over the
 * pattern text itself. The matcher relies on that check: it uses the ends of brackets and braces
 * without testing for npos, which is why a GlobMatcher is constructed only after a successful
 * parse. Text and pattern advance by whole UTF-8 sequences, so "?" takes one character and not one
 * byte.
 */
#include "core/detect/glob.h"

namespace pv {
namespace {

// Length of the UTF-8 sequence that starts with `lead`; 1 for stray bytes, so a
// broken name still advances.
auto utf8_len(unsigned char lead) -> std::size_t {
    // 0xC3 gives 2 and 0xE2 gives 3, while a continuation byte such as 0x80 or a lead from 0xF8 up
    // gives 1.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Needs i < s.size(). The minimum keeps a sequence that is cut off at the end of the text from
// running past it.
auto next_char(std::string_view s, std::size_t i) -> std::size_t {
    return std::min(s.size(), i + utf8_len(static_cast<unsigned char>(s[i])));
}

// Position just past the ']' of a bracket that opens at `i`, or npos.
auto bracket_end(std::string_view p, std::size_t i) -> std::size_t {
    // In "[]a]" the first "]" is a member, so the bracket ends at index 3 and the result is 4.
    std::size_t j = i + 1;
    if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
    if (j < p.size() && p[j] == ']') ++j;  // a leading ']' is a member
    while (j < p.size() && p[j] != ']') {
        // A backslash takes the next character with it, which may move j past the end; the final
        // test then gives npos.
        if (p[j] == '\\') ++j;
        ++j;
    }
    return j < p.size() ? j + 1 : std::string_view::npos;
}

// Position just past the '}' matching the '{' at `i`, or npos; `alts` gets the
// top-level alternatives.
auto brace_end(std::string_view p, std::size_t i, std::vector<std::string_view>* alts) -> std::size_t {
    // "{a,{b,c}}" yields "a" and "{b,c}": the inner comma stands at depth 2 and does not split.
    // "{}" yields one empty alternative.
    int depth = 0;
    std::size_t start = i + 1;
    for (std::size_t j = i; j < p.size(); ++j) {
        const char c = p[j];
        if (c == '\\') {
            ++j;
            continue;
        }
        // Brackets are skipped as a whole, so a comma or brace inside them is an ordinary member.
        // The loop's own step then moves past the "]".
        if (c == '[') {
            const auto e = bracket_end(p, j);
            if (e == std::string_view::npos) return e;
            j = e - 1;
            continue;
        }
        if (c == '{') ++depth;
        if (c == ',' && depth == 1 && alts) {
            alts->push_back(p.substr(start, j - start));
            start = j + 1;
        }
        if (c == '}' && --depth == 0) {
            if (alts) alts->push_back(p.substr(start, j - start));
            return j + 1;
        }
    }
    return std::string_view::npos;
}

auto parse_error(std::string_view p) -> std::optional<std::string> {
    for (std::size_t i = 0; i < p.size(); ++i) {
        switch (p[i]) {
        case '\\':
            if (i + 1 >= p.size()) return "Backslash am Ende des Musters";
            ++i;
            break;
        case '[': {
            const auto e = bracket_end(p, i);
            if (e == std::string_view::npos) return "eckige Klammer ohne schließende ]";
            i = e - 1;
            break;
        }
        case '{': {
            std::vector<std::string_view> alts;
            // An unclosed bracket inside the braces also makes this npos, so "{[a}" is reported as
            // a brace error.
            const auto e = brace_end(p, i, &alts);
            if (e == std::string_view::npos) return "geschweifte Klammer ohne schließende }";
            for (auto alt : alts)
                if (auto err = parse_error(alt)) return err;
            i = e - 1;
            break;
        }
        case '}':
            return "schließende } ohne öffnende {";
        default:
            break;
        }
    }
    return std::nullopt;
}

// Walks the set one member at a time, each a single character or a range. An empty set holds
// nothing.
auto in_bracket(std::string_view set, std::string_view ch) -> bool {
    // `set` is the text between '[' and ']', without the negation mark.
    std::size_t j = 0;
    while (j < set.size()) {
        std::size_t len = 1;
        std::string_view lo;
        if (set[j] == '\\' && j + 1 < set.size()) {
            len = utf8_len(static_cast<unsigned char>(set[j + 1]));
            lo = set.substr(j + 1, len);
            j += 1 + len;
        } else {
            len = utf8_len(static_cast<unsigned char>(set[j]));
            lo = set.substr(j, len);
            j += len;
        }
        // A "-" makes a range only with something after it: in "a-z0" the range is a to z and "0"
        // stands alone, while in "a-" the "-" is a plain member.
        if (j + 1 < set.size() && set[j] == '-') {
            std::size_t k = j + 1;
            if (set[k] == '\\' && k + 1 < set.size()) ++k;
            const auto hlen = utf8_len(static_cast<unsigned char>(set[k]));
            const auto hi = set.substr(k, hlen);
            j = k + hlen;
            // A reversed range such as "z-a" therefore matches nothing.
            if (lo <= ch && ch <= hi) return true;  // byte order equals code-point order in UTF-8
            continue;
        }
        if (ch == lo) return true;
    }
    return false;
}

// `boundary`: the pattern's first character stands at the start of a name, so a
// leading "**/" there is a whole name.
auto match(std::string_view p, std::string_view s, GlobMode mode, bool boundary) -> bool {
    std::size_t pi = 0, si = 0;
    while (pi < p.size()) {
        const char c = p[pi];
        if (c == '*') {
            // "**/" as a whole name may stand for no folder at all.
            const bool whole_name = mode == GlobMode::Path && (pi == 0 ? boundary : p[pi - 1] == '/') &&
                                    p.substr(pi).starts_with("**/");
            if (whole_name && match(p.substr(pi + 3), s.substr(si), mode, true)) return true;
            while (pi < p.size() && p[pi] == '*') ++pi;
            if (pi == p.size()) return true;
            // Tries each character start and also the end of the text, so the star may take
            // nothing or everything. The k + 1 step ends the loop after the end was tried.
            for (std::size_t k = si; k <= s.size(); k = k < s.size() ? next_char(s, k) : k + 1)
                if (match(p.substr(pi), s.substr(k), mode, false)) return true;
            return false;
        }
        if (c == '{') {
            std::vector<std::string_view> alts;
            const auto e = brace_end(p, pi, &alts);
            const auto rest = p.substr(e);
            // The joined pattern starts at index 0 and no longer shows what stood before the
            // brace, so that knowledge is passed along.
            const bool at_boundary = pi == 0 ? boundary : p[pi - 1] == '/';
            // Each alternative is matched together with the rest of the pattern, so a later one
            // gets its turn when the rest fails: "{a,ab}c" on "abc" fails as "ac" and matches as
            // "abc".
            for (auto alt : alts) {
                std::string joined(alt);
                joined.append(rest);
                if (match(joined, s.substr(si), mode, at_boundary)) return true;
            }
            return false;
        }
        // From here on each pattern item takes exactly one character. Stars and braces may match
        // nothing, so they are handled before this test.
        if (si >= s.size()) return false;
        const auto clen = next_char(s, si) - si;
        const auto ch = s.substr(si, clen);
        if (c == '?') {
            ++pi;
        } else if (c == '[') {
            const auto e = bracket_end(p, pi);
            std::size_t start = pi + 1;
            const bool negate = p[start] == '!' || p[start] == '^';
            if (negate) ++start;
            // Equal values mean refusal: "[!a]" on "a" is found and negated, "[a]" on "b" is
            // neither.
            if (in_bracket(p.substr(start, e - 1 - start), ch) == negate) return false;
            pi = e;
        } else {
            std::size_t plen = 1;
            std::size_t at = pi;
            if (c == '\\') at = pi + 1;
            plen = utf8_len(static_cast<unsigned char>(p[at]));
            if (p.substr(at, plen) != ch) return false;
            pi = at + plen;
        }
        si += clen;
    }
    // The whole text must be used up; a match of only its beginning does not count.
    return si == s.size();
}

}  // namespace

auto GlobMatcher::compile(std::string_view pattern, GlobMode mode) -> std::expected<GlobMatcher, std::string> {
    if (auto err = parse_error(pattern)) return std::unexpected(std::move(*err));
    return GlobMatcher(std::string(pattern), mode);
}

auto GlobMatcher::matches(std::string_view text) const -> bool { return match(pattern_, text, mode_, true); }

// Compiles in Name mode. Patterns that fail are dropped without a report, so positions in the
// result need not line up with those in the input.
auto compile_globs(const std::vector<std::string>& patterns) -> std::vector<GlobMatcher> {
    std::vector<GlobMatcher> out;
    for (const auto& p : patterns)
        if (auto m = GlobMatcher::compile(p)) out.push_back(std::move(*m));
    return out;
}

}  // namespace pv
