#pragma once
// The hosts the program may contact. Built once at start, never changed, and
// read by every HTTP request, redirect decision and catalog check without a lock.
// The checks are pure: they log nothing, and a refusal is a DownloadError value.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/error/core_error.h"
#include "core/util/url.h"

namespace pv {

struct AllowedHost {
    std::string host;      // lower case, compared byte for byte
    bool mirrors = false;  // a download starting here may be redirected to any public host
};

struct HostPolicy {
    std::vector<AllowedHost> allowed;
    bool allow_loopback_http = false;
};

// The allow-list entry of `url`, or InsecureUrl (scheme, credentials) or
// HostNotAllowed (port, host). The scheme and credential checks come first.
auto check_download_url(const HostPolicy& policy, const Url& url)
    -> std::expected<std::reference_wrapper<const AllowedHost>, DownloadError>;

// "http" on exactly 127.0.0.1, any port, and only with the switch on.
auto is_loopback_http(bool allow_loopback_http, const Url& url) -> bool;

// The target of a mirror redirect: a public domain name over https on port 443.
auto check_public_host(const Url& url) -> std::expected<void, DownloadError>;

// The address without user name, password and query; what InsecureUrl carries.
auto redact_url(const Url& url) -> std::string;

// The host as written in the address, ASCII lower-cased; empty without a host.
auto host_text(const Url& url) -> std::string;

}  // namespace pv
