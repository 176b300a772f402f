#include "core/download/client.h"

namespace pv {

auto build_http_clients(const std::string& app_version, std::shared_ptr<const HostPolicy> host_policy,
                        std::shared_ptr<NetworkLog> network_log)
    -> std::expected<std::shared_ptr<HttpClients>, DownloadError> {
    auto clients = std::make_shared<HttpClients>();
    const std::string agent = "PlovanStudio/" + app_version;
    clients->mirror = HttpClient{agent, RedirectRule::FollowMirrors, 10};
    clients->strict = HttpClient{agent, RedirectRule::AllowListOnly, 10};
    clients->host_policy = std::move(host_policy);
    clients->network_log = std::move(network_log);
    return clients;
}

}  // namespace pv
