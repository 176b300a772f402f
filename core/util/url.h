#pragma once
// Absolute URLs parsed and serialised after the WHATWG URL rules, as far as the
// program needs them: links opened in the browser and addresses checked against
// the host policy. Domain names go to ASCII with IDNA (UTS #46, non-transitional).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace pv {

// Invariant: every member is in its serialised, normalised form; `to_string()`
// is the WHATWG serialisation.
struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;  // domain, dotted IPv4, or "[v6]"; absent for "mailto:x"
    std::optional<std::uint16_t> port;  // absent when it is the scheme's default
    std::string path;                   // "/" at least for special schemes
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    auto to_string() const -> std::string;
    auto is_special() const -> bool;
};

// The error texts are the parser's own English messages: "empty host",
// "invalid international domain name", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base".
auto parse_url(std::string_view text) -> std::expected<Url, std::string>;

}  // namespace pv
