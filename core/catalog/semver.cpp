/*
 * Turns version text into a SemVer, renders it back and orders two of them. Parsing cuts from the
 * tail inwards: the build part after the first `+`, then the pre-release after the first `-`, and
 * what is left must be three numbers. Comparison leans on what parsing has checked, because it
 * ranks numeric pre-release identifiers by length first, which is numeric order just as long as
 * they have no leading zeros.
 */
#include "core/catalog/semver.h"
#include "core/util/try.h"

#include <charconv>

#include <fmt/format.h>

namespace pv {

namespace {

// Empty text does not count as digits, so "1..2" fails in parse_number at its empty middle part.
auto is_digits(std::string_view s) -> bool {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

auto is_ident(std::string_view s) -> bool {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Keeps empty pieces: "a..b" gives "a", "", "b", and empty text gives one empty piece, so callers
// notice a stray or trailing separator. The views point into the caller's text and must not
// outlive it.
auto split(std::string_view s, char sep) -> std::vector<std::string_view> {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return parts;
}

auto parse_number(std::string_view s, std::string_view what) -> std::expected<std::uint64_t, std::string> {
    if (!is_digits(s)) return std::unexpected(fmt::format("ungültige {}-Nummer `{}`", what, s));
    if (s.size() > 1 && s[0] == '0') return std::unexpected(fmt::format("führende Null in der {}-Nummer", what));
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Signs and letters are ruled out above, so a failure here means overflow, as with
    // 18446744073709551616, one more than 64 bits hold.
    if (ec != std::errc() || ptr != s.data() + s.size())
        return std::unexpected(fmt::format("{}-Nummer `{}` zu groß", what, s));
    return v;
}

}  // namespace

auto SemVer::text() const -> std::string {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (std::size_t i = 0; i < pre.size(); ++i) {
        out += i == 0 ? '-' : '.';
        out += pre[i];
    }
    if (!build.empty()) out += "+" + build;
    return out;
}

auto compare_semver(const SemVer& a, const SemVer& b) -> std::strong_ordering {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release ranks above every pre-release of it.
    if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
    if (a.pre.empty()) return std::strong_ordering::greater;
    if (b.pre.empty()) return std::strong_ordering::less;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const bool an = is_digits(a.pre[i]);
        const bool bn = is_digits(b.pre[i]);
        if (an && bn) {
            // Without leading zeros the longer number is the larger: "9" < "10" by length, "10" <
            // "11" as text. No conversion means no overflow on long identifiers.
            if (auto c = a.pre[i].size() <=> b.pre[i].size(); c != 0) return c;
            if (auto c = a.pre[i] <=> b.pre[i]; c != 0) return c;
        } else if (an != bn) {
            // A numeric identifier ranks below an alphanumeric one: 1.0.0-1 < 1.0.0-rc.
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a.pre[i] <=> b.pre[i]; c != 0) {
            return c;
        }
    }
    // Equal up to the shorter list, so the longer one wins: 1.0.0-rc < 1.0.0-rc.1.
    return a.pre.size() <=> b.pre.size();
}

auto parse_semver(std::string_view text) -> std::expected<SemVer, std::string> {
    if (text.empty()) return std::unexpected(std::string("leere Versionsangabe"));
    SemVer v;
    std::string_view rest = text;
    // The build part has to go first because it may contain a dash: in "1.0.0+a-b" a search for
    // `-` would otherwise find a pre-release "b".
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = rest.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!is_ident(id)) return std::unexpected(fmt::format("ungültiger Build-Teil `{}`", build));
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = rest.substr(dash + 1);
        for (auto id : split(pre, '.')) {
            if (!is_ident(id)) return std::unexpected(fmt::format("ungültiger Vorabversions-Teil `{}`", pre));
            // "rc.01" is refused, while "rc.01a" passes because that identifier is not numeric.
            if (is_digits(id) && id.size() > 1 && id[0] == '0')
                return std::unexpected(std::string("führende Null in der Vorabversion"));
            v.pre.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto parts = split(rest, '.');
    if (parts.size() != 3)
        return std::unexpected(fmt::format("`{}` hat nicht die Form Haupt.Neben.Patch", text));
    auto major = PV_TRY(parse_number(parts[0], "Haupt"));
    auto minor = PV_TRY(parse_number(parts[1], "Neben"));
    auto patch = PV_TRY(parse_number(parts[2], "Patch"));
    v.major = major;
    v.minor = minor;
    v.patch = patch;
    return v;
}

}  // namespace pv
