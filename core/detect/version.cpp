/*
 * Parses versions and version ranges, orders versions, and picks a version out of free text.
 * parse_version_range cuts its input into comparators and gives each one's text to parse_version;
 * version_matches then tests a version against them through holds, which rests on
 * compare_versions. find_version_in_text stands apart: it returns raw text that the caller may
 * parse. There is no shared state.
 */
#include "core/detect/version.h"

#include <charconv>

#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv {
namespace {

auto is_digit(char c) -> bool { return c >= '0' && c <= '9'; }

// Leading zeros are accepted, so "07" is 7. A number too large for 64 bits fails instead of
// wrapping.
auto parse_part(std::string_view piece) -> std::optional<std::uint64_t> {
    if (piece.empty()) return std::nullopt;
    for (char c : piece)
        if (!is_digit(c)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

auto holds(CompareOp op, const Version& v, const Version& c) -> bool {
    const auto order = compare_versions(v, c);
    switch (op) {
    case CompareOp::GreaterOrEqual: return order >= 0;
    case CompareOp::Greater: return order > 0;
    case CompareOp::LessOrEqual: return order <= 0;
    case CompareOp::Less: return order < 0;
    case CompareOp::Exact: return order == 0;
    }
    // Reached only if `op` holds a value outside the enumerators.
    return false;
}

}  // namespace

auto compare_versions(const Version& a, const Version& b) -> std::strong_ordering {
    const auto n = std::max(a.parts.size(), b.parts.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Padding with zero makes "5.2" and "5.2.0" equal in this order, although operator== tells
        // them apart by their parts and text.
        const std::uint64_t x = i < a.parts.size() ? a.parts[i] : 0;
        const std::uint64_t y = i < b.parts.size() ? b.parts[i] : 0;
        if (x != y) return x <=> y;
    }
    // With equal parts, the one side that has `pre` is the lower: "4.2.0-rc1" comes before
    // "4.2.0".
    if (a.pre.has_value() != b.pre.has_value()) return a.pre.has_value() ? std::strong_ordering::less
                                                                          : std::strong_ordering::greater;
    if (!a.pre) return std::strong_ordering::equal;
    // Byte order: a prefix ranks lower, "beta.10" below "beta.2".
    const int c = a.pre->compare(*b.pre);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

auto parse_version(std::string_view input) -> std::expected<Version, std::string> {
    const auto fail = [&] { return std::unexpected(std::string(input)); };
    const std::string_view t = trim_white_space(input);
    Version v;
    v.text = std::string(t);
    std::string_view core = t;
    // The first '-' or '+' ends the numbers: "4.2.0-rc1" splits at index 5 into "4.2.0" and "rc1".
    // Later signs stay in `pre`, so "1.0-rc1+b7" gives "rc1+b7".
    if (const auto sep = t.find_first_of("-+"); sep != std::string_view::npos) {
        // A sign at the very end would leave `pre` present but empty, which the Version invariant
        // forbids.
        if (sep + 1 == t.size()) return fail();
        core = t.substr(0, sep);
        v.pre = std::string(t.substr(sep + 1));
    }
    for (std::size_t start = 0;;) {
        const auto dot = core.find('.', start);
        const auto part = parse_part(core.substr(start, dot == std::string_view::npos ? dot : dot - start));
        // The count is tested before the push, so a fifth part fails. Empty parts fail in
        // parse_part, which rejects "", "1." and "1..2".
        if (!part || v.parts.size() == 4) return fail();
        v.parts.push_back(*part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return v;
}

auto parse_version_range(std::string_view input) -> std::expected<VersionRange, std::string> {
    VersionRange range;
    for (std::size_t start = 0; start <= input.size();) {
        const auto comma = input.find(',', start);
        const auto piece =
            trim_white_space(input.substr(start, comma == std::string_view::npos ? comma : comma - start));
        // One past the end stops the loop after the last piece.
        start = comma == std::string_view::npos ? input.size() + 1 : comma + 1;
        // Empty pieces are skipped, so ">=4.0,,<5," is valid; input of commas alone ends in the
        // error below.
        if (piece.empty()) continue;
        CompareOp op = CompareOp::Exact;
        std::string_view rest = piece;
        // Two-character operators must be tried first: taken as '>', ">=4" would leave "=4", which
        // does not parse.
        if (piece.size() > 1 && piece.starts_with(">=")) {
            op = CompareOp::GreaterOrEqual;
            rest = piece.substr(2);
        } else if (piece.size() > 1 && piece.starts_with("<=")) {
            op = CompareOp::LessOrEqual;
            rest = piece.substr(2);
        } else if (piece.front() == '<' || piece.front() == '=' || piece.front() == '>') {
            op = piece.front() == '<' ? CompareOp::Less : piece.front() == '>' ? CompareOp::Greater : CompareOp::Exact;
            rest = piece.substr(1);
        }
        rest = trim_white_space(rest);
        auto version = PV_TRY(parse_version(rest));
        range.push_back({op, std::move(version)});
    }
    if (range.empty()) return std::unexpected(std::string(input));
    return range;
}

// The comparators are joined by "and". Since a version with `pre` ranks below its release,
// "5.0-beta" satisfies ">=4.0, <5".
auto version_matches(const VersionRange& range, const Version& v) -> bool {
    for (const auto& c : range)
        if (!holds(c.op, v, c.version)) return false;
    return true;
}

auto find_version_in_text(std::string_view s) -> std::optional<std::string> {
    const auto digits_from = [&](std::size_t i) {
        while (i < s.size() && is_digit(s[i])) ++i;
        return i;
    };
    const auto dot_digit_at = [&](std::size_t i) { return i + 1 < s.size() && s[i] == '.' && is_digit(s[i + 1]); };
    for (std::size_t i = 0; i < s.size();) {
        if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        auto end = digits_from(i);
        if (!dot_digit_at(end)) {
            // Skips the whole run of digits, as a lone number is no version: in "build 12 v4.1"
            // the 12 is passed over and "4.1" is found.
            i = end;
            continue;
        }
        for (int groups = 1; groups < 4 && dot_digit_at(end); ++groups) end = digits_from(end + 1);
        return std::string(s.substr(i, end - i));
    }
    return std::nullopt;
}

}  // namespace pv
