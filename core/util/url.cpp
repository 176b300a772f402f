/*
 * Splits an absolute URL into its parts, brings them into a normal form and joins them again as
 * text. parse_url works from the outside in: the scheme, then fragment and query off the end, then
 * the authority, with the path as the remainder. parse_host chooses between IPv6, an opaque host
 * and a domain; a domain whose ASCII form ends in a number is read again as IPv4. User info, path,
 * query and fragment are stored already percent-encoded, so to_string only adds the separators.
 * Failures come back as std::expected errors that carry one of the messages below.
 */
#include "core/util/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/util/percent.h"
#include "core/util/try.h"

namespace pv {
namespace {

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadIdna = "invalid international domain name";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kNoBase = "relative URL without a base";

// The result converts to a std::expected of whatever value type the caller returns, so every
// parser here can share it.
auto fail(std::string_view message) -> std::unexpected<std::string> { return std::unexpected(std::string(message)); }

// Serves two purposes: having a default port makes a scheme special, and parse_url leaves out a
// port equal to it. The match is exact, so the scheme must already be in lower case.
auto default_port(std::string_view scheme) -> std::optional<std::uint16_t> {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// "file" is named separately because it is special without having a default port.
auto special(std::string_view scheme) -> bool { return default_port(scheme) || scheme == "file"; }

auto is_alpha(char c) -> bool { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
auto is_digit(char c) -> bool { return c >= '0' && c <= '9'; }
auto is_hex(char c) -> bool { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Requires is_hex(c); any other character would fall through to the last line and give a
// meaningless number.
auto hex_value(char c) -> int {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
auto lower(char c) -> char { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Whether `c` must be percent-encoded in a component of the given kind. The query, path and user
// info sets build on each other, while the fragment set stands apart: it has the backquote, which
// a query keeps as it is, but not '#'. '%' is in no set, so escapes already in the text are not
// chosen for a second encoding.
auto in_set(unsigned char c, EncodeSet set) -> bool {
    if (c < 0x20 || c > 0x7E) return true;
    if (set == EncodeSet::C0) return false;
    if (set == EncodeSet::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == EncodeSet::Query) return query;
    if (set == EncodeSet::SpecialQuery) return query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (set == EncodeSet::Path) return path;
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
           c == '|';
}

void percent_encode(std::string& out, std::string_view in, EncodeSet set) {
    percent_encode_into(out, in, [set](unsigned char c) { return in_set(c, set); });
}

// One IPv4 part: decimal, 0x-hex or leading-zero octal.
auto ipv4_number(std::string_view s) -> std::optional<std::uint64_t> {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // Only a radix prefix was there, as in "0x": that counts as zero. A lone "0" never gets here,
    // since the octal branch needs two characters.
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
        if (v > 0xFFFFFFFFFFULL) v = 0xFFFFFFFFFFULL;  // saturate: anything this big is out of range anyway
    }
    return v;
}

// Always returns at least one part, so callers may use back() at once; empty input gives one empty
// part, and "a." gives "a" and an empty one.
auto split_dots(std::string_view s) -> std::vector<std::string_view> {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return parts;
}

// Decides whether a domain must be an IPv4 address. Only the last label counts, after one trailing
// dot is dropped, and it is tested loosely: "a.09" says yes, and parse_ipv4 then rejects it
// instead of letting it pass as a name.
auto ends_in_number(std::string_view host) -> bool {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), is_hex);
    return false;
}

auto parse_ipv4(std::string_view host) -> std::expected<std::string, std::string> {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail(kBadIpv4);
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return fail(kBadIpv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail(kBadIpv4);
    // The last number fills all bytes the earlier ones leave over. With "1.2.3" there are three
    // numbers, so the limit is 1 << 16 and the 3 covers two bytes: the address is 1.2.0.3. "127.1"
    // likewise gives 127.0.0.1. At most four parts get here, so the shift stays between 8 and 32.
    const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail(kBadIpv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Takes the text between the brackets and returns the canonical form with brackets. `piece` is the
// next slot to fill, and `compress` is the slot just after the "::", or -1 while none was seen.
// Pieces are first stored from the left, then those behind the "::" are moved to the end.
auto parse_ipv6(std::string_view in) -> std::expected<std::string, std::string> {
    std::array<std::uint16_t, 8> pieces{};
    int piece = 0;
    int compress = -1;
    std::size_t i = 0;
    if (i < in.size() && in[i] == ':') {
        if (in.size() < 2 || in[1] != ':') return fail(kBadIpv6);
        i += 2;
        compress = ++piece;
    }
    while (i < in.size()) {
        // Guards every write to `pieces` further down: past this point `piece` is at most 7.
        if (piece == 8) return fail(kBadIpv6);
        if (in[i] == ':') {
            // A second "::" would leave the number of zeros on each side undecided. The first
            // colon of the pair was consumed with the piece before it, so a colon found here is
            // the second one.
            if (compress != -1) return fail(kBadIpv6);
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && i < in.size() && is_hex(in[i])) {
            value = value * 16 + static_cast<unsigned>(hex_value(in[i]));
            ++i;
            ++length;
        }
        if (i < in.size() && in[i] == '.') {
            if (length == 0) return fail(kBadIpv6);
            // The digits just read as hexadecimal belong to a dotted IPv4 tail, so step back and
            // read them again as decimal.
            i -= static_cast<std::size_t>(length);
            // The tail takes two pieces, so it can start at slot 6 at the latest.
            if (piece > 6) return fail(kBadIpv6);
            int seen = 0;
            while (i < in.size()) {
                int ipv4_piece = -1;
                if (seen > 0) {
                    if (in[i] == '.' && seen < 4) ++i;
                    else return fail(kBadIpv6);
                }
                if (i >= in.size() || !is_digit(in[i])) return fail(kBadIpv6);
                while (i < in.size() && is_digit(in[i])) {
                    const int n = in[i] - '0';
                    // -1 means no digit yet. A 0 followed by another digit is refused, so unlike
                    // parse_ipv4 this form has no leading zeros and no octal.
                    if (ipv4_piece == -1) ipv4_piece = n;
                    else if (ipv4_piece == 0) return fail(kBadIpv6);
                    else ipv4_piece = ipv4_piece * 10 + n;
                    if (ipv4_piece > 255) return fail(kBadIpv6);
                    ++i;
                }
                pieces[static_cast<std::size_t>(piece)] =
                    static_cast<std::uint16_t>(pieces[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return fail(kBadIpv6);
            break;
        }
        if (i < in.size() && in[i] == ':') {
            ++i;
            // A single colon at the end promises a piece that never comes.
            if (i >= in.size()) return fail(kBadIpv6);
        } else if (i < in.size()) {
            return fail(kBadIpv6);
        }
        pieces[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        // Moves the pieces behind the "::" to the right end, last one first. For "1::2",
        // `compress` is 2 and `piece` is 3, so one swap exchanges slots 2 and 7; the slots between
        // remain zero.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(pieces[static_cast<std::size_t>(piece)], pieces[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail(kBadIpv6);
    }
    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int s = 0; s < 8;) {
        if (pieces[static_cast<std::size_t>(s)] != 0) {
            ++s;
            continue;
        }
        int e = s;
        while (e < 8 && pieces[static_cast<std::size_t>(e)] == 0) ++e;
        // Starting from length 1 leaves a single zero piece written as "0", and the strict
        // comparison keeps the earlier of two equally long runs.
        if (e - s > best_len) {
            best = s;
            best_len = e - s;
        }
        s = e;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int p = 0; p < 8; ++p) {
        if (ignore0 && pieces[static_cast<std::size_t>(p)] == 0) continue;
        ignore0 = false;
        if (p == best) {
            // The piece before the run has already written its own colon, so one more completes
            // the "::"; only a run at the very start has to write both.
            out += p == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%x", pieces[static_cast<std::size_t>(p)]);
        out += buf;
        if (p != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

auto forbidden_host(unsigned char c) -> bool {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
           c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// Stricter than forbidden_host: it is applied after percent-decoding, when a '%' still in the name
// can no longer be the start of an escape.
auto forbidden_domain(unsigned char c) -> bool {
    return forbidden_host(c) || (c <= 0x1F) || c == '%' || c == 0x7F;
}

// Maps a domain to its ASCII form by UTS #46, non-transitional, so "ß" is kept and encoded in
// Punycode instead of becoming "ss". ICU reports problems in two places: `status` for the call
// itself and info.errors for the name, and both are checked.
auto domain_to_ascii(const std::string& domain) -> std::expected<std::string, std::string> {
    UErrorCode status = U_ZERO_ERROR;
    const uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
    UIDNA* idna = uidna_openUTS46(options, &status);
    if (U_FAILURE(status)) return fail(kBadIdna);
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                         static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the second call has room. The status must be
    // reset first, because ICU functions do nothing when handed a failure code.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(static_cast<std::size_t>(len));
        len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
    }
    // Closed before the status is examined, so that the failure return releases it as well.
    uidna_close(idna);
    if (U_FAILURE(status)) return fail(kBadIdna);
    // The URL rules do not check hyphens nor DNS lengths; every other error counts.
    const uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                             UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if (info.errors & ~ignored) return fail(kBadIdna);
    out.resize(static_cast<std::size_t>(len));
    // A name made only of characters that the mapping removes ends up empty, and that is not a
    // host.
    if (out.empty()) return fail(kBadIdna);
    return out;
}

auto parse_host(std::string_view input, bool is_special) -> std::expected<std::string, std::string> {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" fails here too, since its last character is not ']'; the substr below can
        // therefore count on two characters.
        if (input.back() != ']') return fail(kBadIpv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    // Other schemes get an opaque host: no decoding, no IDNA mapping, no change of case and no
    // IPv4 reading, only encoding of control and non-ASCII bytes.
    if (!is_special) {
        for (unsigned char c : input)
            if (forbidden_host(c)) return fail(kBadDomainChar);
        std::string out;
        percent_encode(out, input, EncodeSet::C0);
        return out;
    }
    // Decoding comes before the mapping and the character check after it, so "ex%61mple.com"
    // equals "example.com" while an encoded slash such as "%2F" is still refused.
    const auto domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii;
    for (unsigned char c : *ascii)
        if (forbidden_domain(c)) return fail(kBadDomainChar);
    // Tested on the mapped name, so digits in other scripts that map to ASCII, such as full-width
    // ones, are recognised as an address too.
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

auto single_dot(std::string_view s) -> bool { return s == "." || s == "%2e" || s == "%2E"; }
auto double_dot(std::string_view s) -> bool {
    // A two-character segment can only be the plain form; the longer spellings are compared in
    // lower case because "%2E" and "%2e" mean the same.
    if (s.size() == 2) return s == "..";
    std::string l;
    for (char c : s) l.push_back(lower(c));
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Builds the path from its raw text (after the authority), resolving dot segments.
auto build_path(std::string_view raw, bool is_special) -> std::string {
    // Holds the encoded segments kept so far. Dot segments are recognised in the raw text, before
    // encoding, and never stored.
    std::vector<std::string> segments;
    if (!raw.empty() && (raw.front() == '/' || (is_special && raw.front() == '\\'))) raw.remove_prefix(1);
    else if (raw.empty()) return is_special ? "/" : "";
    for (;;) {
        std::size_t end = 0;
        while (end < raw.size() && raw[end] != '/' && !(is_special && raw[end] == '\\')) ++end;
        const auto segment = raw.substr(0, end);
        const bool last = end >= raw.size();
        if (double_dot(segment)) {
            // At the root there is nothing to remove, so surplus ".." segments vanish: "/../a"
            // becomes "/a".
            if (!segments.empty()) segments.pop_back();
            // A dot segment at the end names a directory, and the empty segment keeps its trailing
            // slash: "/a/b/.." becomes "/a/", not "/a".
            if (last) segments.emplace_back();
        } else if (single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            std::string enc;
            percent_encode(enc, segment, EncodeSet::Path);
            segments.push_back(std::move(enc));
        }
        if (last) break;
        raw.remove_prefix(end + 1);
    }
    std::string path;
    for (const auto& s : segments) path += "/" + s;
    if (path.empty()) path = "/";
    return path;
}

}  // namespace

auto Url::is_special() const -> bool { return special(scheme); }

auto Url::to_string() const -> std::string {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (path.starts_with("//")) {
        // Without a host, a path that begins with "//" would be read back as an authority. The
        // "/." in front prevents that and disappears again when parsed: "x:/.//a" has the path
        // "//a" and is written the same way.
        out += "/.";
    }
    out += path;
    // Present but empty is different from absent: "x:p?" keeps its '?'. The same holds for the
    // fragment.
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

auto parse_url(std::string_view text) -> std::expected<Url, std::string> {
    // Leading and trailing C0 controls and spaces go, tabs and line breaks anywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    // The views below all point into `input`, so it must stay unchanged until the end; `url`
    // receives only copies.
    std::string_view in(input);

    Url url;
    std::size_t i = 0;
    // A text without a scheme is taken for a relative reference, and there is no base to resolve
    // it against.
    if (in.empty() || !is_alpha(in[0])) return fail(kNoBase);
    while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
    if (i >= in.size() || in[i] != ':') return fail(kNoBase);
    // Lower-cased before special() and default_port() are asked, since these compare exactly.
    for (char c : in.substr(0, i)) url.scheme.push_back(lower(c));
    in.remove_prefix(i + 1);
    const bool is_special = special(url.scheme);

    // Fragment and query come off the end first; neither can hold the other's mark.
    if (const auto hash = in.find('#'); hash != std::string_view::npos) {
        std::string f;
        percent_encode(f, in.substr(hash + 1), EncodeSet::Fragment);
        url.fragment = std::move(f);
        in = in.substr(0, hash);
    }
    // With the fragment already cut off, a '?' found here really opens the query. In "x:p#a?b" the
    // "?b" stays part of the fragment.
    if (const auto q = in.find('?'); q != std::string_view::npos) {
        std::string qs;
        percent_encode(qs, in.substr(q + 1), is_special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        url.query = std::move(qs);
        in = in.substr(0, q);
    }

    // For special schemes a backslash separates just as a slash does; for others it is an ordinary
    // character.
    auto slash = [&](char c) { return c == '/' || (is_special && c == '\\'); };
    const bool has_authority = is_special ? url.scheme != "file" || (in.size() >= 2 && slash(in[0]) && slash(in[1]))
                                          : (in.size() >= 2 && in[0] == '/' && in[1] == '/');
    if (!has_authority) {
        if (url.scheme == "file") {
            url.host = "";
            url.path = build_path(in, true);
            return url;
        }
        if (!in.empty() && in[0] == '/') {
            url.path = build_path(in, false);
        } else {
            percent_encode(url.path, in, EncodeSet::C0);  // an opaque path, as in "mailto:"
        }
        return url;
    }
    while (!in.empty() && slash(in.front())) in.remove_prefix(1);
    std::size_t end = 0;
    while (end < in.size() && !slash(in[end])) ++end;
    auto authority = in.substr(0, end);
    const auto rest = in.substr(end);

    // The last '@' ends the user info and any earlier one belongs to it: in "a@b@host" the
    // username is "a%40b".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto userinfo = authority.substr(0, at);
        // The first colon divides name from password; later ones are part of the password and get
        // encoded, so "u:p:q" has the password "p%3Aq".
        const auto colon = userinfo.find(':');
        percent_encode(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) percent_encode(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
        authority.remove_prefix(at + 1);
    }
    // The port is after the last ':' that is not inside an IPv6 bracket.
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool in_brackets = false;
    // The scan stops at the first colon outside brackets. In "h:1:2" the port text is therefore
    // "1:2", which the digit check below refuses; colons within "[::1]" are passed over.
    for (std::size_t k = 0; k < authority.size(); ++k) {
        if (authority[k] == '[') in_brackets = true;
        if (authority[k] == ']') in_brackets = false;
        if (authority[k] == ':' && !in_brackets) {
            host_text = authority.substr(0, k);
            port_text = authority.substr(k + 1);
            break;
        }
    }
    if (host_text.empty()) {
        if (url.scheme == "file") {
            url.host = "";
            url.path = build_path(rest, true);
            return url;
        }
        // An empty host is accepted only for a non-special scheme, and then not together with a
        // port mark or a username.
        if (is_special || port_text || !url.username.empty()) return fail(kEmptyHost);
    }
    auto host = host_text.empty() ? std::expected<std::string, std::string>(std::string())
                                  : parse_host(host_text, is_special);
    // The macro binds `host` by reference and moves from it only on failure, so the value can
    // still be used afterwards.
    PV_TRY_VOID(host);
    // "localhost" and no host mean the same in a file URL, so both are stored as the empty host.
    if (url.scheme == "file" && *host == "localhost") host->clear();
    url.host = std::move(*host);
    if (port_text && !port_text->empty()) {
        std::uint32_t port = 0;
        for (char c : *port_text) {
            if (!is_digit(c)) return fail(kBadPort);
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            // Checking after each digit also keeps the 32-bit number from overflowing, however
            // many digits follow.
            if (port > 65535) return fail(kBadPort);
        }
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
    url.path = build_path(rest, is_special);
    if (!is_special && rest.empty()) url.path.clear();
    return url;
}

}  // namespace pv
