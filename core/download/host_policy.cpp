/*
 * Judges an address by its scheme, credentials, port and host alone, without looking anything up.
 * One check ends in a search of the policy's list; the other has no list and accepts a host by the
 * form of its name. Both work on the text from host_text, so the label rules meet lower-case
 * letters only. An address passes through redact_url before it enters an InsecureUrl error.
 */
#include "core/download/host_policy.h"

#include <array>
#include <string_view>

namespace pv {
namespace {

// Touches A to Z only, so the result does not depend on the locale and other bytes stay as they
// are.
auto ascii_lower(std::string s) -> std::string {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

auto has_credentials(const Url& url) -> bool { return !url.username.empty() || !url.password.empty(); }

// The port must be present, which both callers test first. A refused port gives a text such as
// "example.org:8443".
auto port_refusal(const Url& url, const std::string& host) -> DownloadError {
    return DownloadError::HostNotAllowed{host + ":" + std::to_string(*url.port)};
}

// The parser turns a host that ends in a number into dotted IPv4 and keeps IPv6
// in brackets, so a normalised domain name never has an all-digit last label.
auto is_ip_host(std::string_view host) -> bool {
    if (host.starts_with('[')) return true;
    const auto dot = host.rfind('.');
    const auto last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    // "1.2.3.4." ends in an empty label and is no IP host here; public_domain then refuses it for
    // that empty label.
    if (last.empty()) return false;
    for (char c : last)
        if (c < '0' || c > '9') return false;
    return true;
}

// Names that never denote a public host, by length as they are compared.
constexpr std::array<std::string_view, 14> k_special_last_labels = {
    "lan",     "corp",    "home",    "test",     "arpa",     "local",     "onion",
    "private", "invalid", "example", "internal", "intranet", "localhost", "localdomain",
};

// Expects lower-case input: an upper-case letter fails the character test. 63 is the DNS limit for
// one label.
auto valid_label(std::string_view label) -> bool {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

auto public_domain(const std::string& host) -> bool {
    std::vector<std::string_view> labels;
    std::string_view rest = host;
    for (;;) {
        const auto dot = rest.find('.');
        // Without a further dot the count is npos, which takes the whole remainder:
        // "a.example.org" gives "a", "example", "org". The views point into host, which outlives
        // them.
        labels.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (labels.size() < 2) return false;
    for (auto label : labels)
        if (!valid_label(label)) return false;
    const auto last = labels.back();
    bool letter = false;
    for (char c : last) letter = letter || (c >= 'a' && c <= 'z');
    // A last label such as "1-2" is valid and not all digits, so is_ip_host lets it through; it is
    // refused here.
    if (!letter) return false;
    for (auto special : k_special_last_labels)
        if (last == special) return false;
    return true;
}

}  // namespace

auto host_text(const Url& url) -> std::string { return url.host ? ascii_lower(*url.host) : std::string(); }

auto is_loopback_http(bool allow_loopback_http, const Url& url) -> bool {
    return allow_loopback_http && url.scheme == "http" && url.host && host_text(url) == "127.0.0.1";
}

auto redact_url(const Url& url) -> std::string {
    Url copy = url;
    copy.username.clear();
    copy.password.clear();
    copy.query.reset();
    return copy.to_string();
}

auto check_download_url(const HostPolicy& policy, const Url& url)
    -> std::expected<std::reference_wrapper<const AllowedHost>, DownloadError> {
    const auto host = host_text(url);
    const bool loopback = is_loopback_http(policy.allow_loopback_http, url);
    if (url.scheme != "https" && !loopback) return std::unexpected(DownloadError::InsecureUrl{redact_url(url)});
    if (has_credentials(url)) return std::unexpected(DownloadError::InsecureUrl{redact_url(url)});
    if (!loopback && url.port && *url.port != 443) return std::unexpected(port_refusal(url, host));
    for (const auto& entry : policy.allowed)
        if (entry.host == host) return std::cref(entry);
    return std::unexpected(DownloadError::HostNotAllowed{host});
}

auto check_public_host(const Url& url) -> std::expected<void, DownloadError> {
    const auto host = host_text(url);
    if (url.scheme != "https" || has_credentials(url))
        return std::unexpected(DownloadError::InsecureUrl{redact_url(url)});
    if (url.port && *url.port != 443) return std::unexpected(port_refusal(url, host));
    if (!url.host || is_ip_host(host) || !public_domain(host))
        return std::unexpected(DownloadError::HostNotAllowed{host});
    return {};
}

}  // namespace pv
