#pragma once
// The HTTP clients of a run: one that may follow a mirror redirect and one that
// keeps every redirect inside the allowed hosts. Both record every request in
// the run's network log.

#include <expected>
#include <memory>
#include <string>

#include "core/download/host_policy.h"
#include "core/error/core_error.h"
#include "core/state/network_log.h"

namespace pv {

enum class RedirectRule { FollowMirrors, AllowListOnly };

// The settings one client sends its requests with; the request code joins here.
struct HttpClient {
    std::string user_agent;
    RedirectRule redirects = RedirectRule::AllowListOnly;
    unsigned max_redirects = 10;
};

struct HttpClients {
    HttpClient mirror;
    HttpClient strict;
    std::shared_ptr<const HostPolicy> host_policy;
    std::shared_ptr<NetworkLog> network_log;
};

auto build_http_clients(const std::string& app_version, std::shared_ptr<const HostPolicy> host_policy,
                        std::shared_ptr<NetworkLog> network_log)
    -> std::expected<std::shared_ptr<HttpClients>, DownloadError>;

}  // namespace pv
