#pragma once
// The two HTTPS clients of a run: `mirror_client` may follow a download from a
// mirror-marked host to any public host, `strict_client` keeps every redirect
// inside the allow-list. Both share one network thread that drives all
// transfers, so no task and no blocking worker waits on a socket.
//
//   auto response = co_await clients->strict_client.send({url, {}, token});
//   while (auto chunk = co_await response->next_chunk()) { ... }

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/download/errors.h"
#include "core/download/host_policy.h"
#include "core/error/core_error.h"
#include "core/jobs/registry.h"
#include "core/runtime/task.h"
#include "core/state/network_log.h"
#include "core/util/url.h"

namespace pv {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using NameResolver = std::function<std::expected<std::vector<asio::ip::address>, std::string>(const std::string&)>;

// Seams for tests and test programs only; the program always runs with the
// defaults and never reads these from a file, a setting or the environment.
struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds read_timeout{60'000};  // no data for this long fails the request
    std::filesystem::path trust_anchors{};            // empty: the system's
    // "name:443" -> "127.0.0.1:port": where a connection to that name goes.
    std::vector<std::pair<std::string, std::string>> connect_to{};
    NameResolver resolver{};  // empty: the system's lookup
};

struct HttpRequest {
    Url url;
    HttpHeaders headers;  // sent on every hop, so a Range survives a redirect
    CancellationToken cancel;
};

namespace detail {
struct Transfer;
class NetworkThread;
}  // namespace detail

// A response whose headers have arrived; the body is read chunk by chunk.
// Dropping it drops the transfer at once.
class HttpResponse {
public:
    HttpResponse(std::shared_ptr<detail::NetworkThread> net, std::shared_ptr<detail::Transfer> transfer);
    HttpResponse(HttpResponse&&) noexcept;
    HttpResponse& operator=(HttpResponse&&) noexcept;
    ~HttpResponse();

    auto status() const -> std::uint16_t;
    // The first header of that name (compared without case), as sent.
    auto header(std::string_view name) const -> std::optional<std::string>;
    auto headers() const -> const HttpHeaders&;
    auto url() const -> const Url&;  // the address that answered, after redirects
    // The next piece of the body; nullopt at its end. The token fails it with
    // HttpFailurePhase::Request and the text "abgebrochen".
    auto next_chunk() -> Task<std::expected<std::optional<std::string>, HttpFailure>>;
    // Takes the body bytes that have arrived and not been taken yet, without
    // waiting: empty when there are none (the end of the body and a failure
    // are next_chunk's to tell). For another thread while no next_chunk is
    // waiting; safe to call after the response is dropped.
    auto arrived_taker() const -> std::function<std::string()>;

private:
    std::shared_ptr<detail::NetworkThread> net_;
    std::shared_ptr<detail::Transfer> transfer_;
};

// The redirect rule's state: the shared policy and whether mirrors are refused.
struct RedirectRule {
    std::shared_ptr<const HostPolicy> policy;
    bool strict = true;
};

struct RedirectAttempt {
    const Url& next;
    const std::vector<Url>& previous;  // the start address and every hop followed so far
};

// Follow (nothing) or the refusal.
auto redirect_policy(const RedirectRule& rule, const RedirectAttempt& attempt) -> std::expected<void, DownloadError>;

auto is_public_ip(const asio::ip::address& address) -> bool;

// The addresses a name may be connected through: all of them for an allow-list
// name, only the public ones otherwise; none left is a permission refusal.
auto filter_resolved(const std::string& name, bool allowed, std::vector<asio::ip::address> found)
    -> std::expected<std::vector<asio::ip::address>, std::string>;

class HttpClient {
public:
    HttpClient() = default;
    // Follows redirects by hand under `redirect_policy`; a refusal fails the
    // request with a BlockedRedirect in its chain.
    auto send(HttpRequest request) const -> Task<std::expected<HttpResponse, HttpFailure>>;

private:
    friend auto build_http_client(const std::string&, std::shared_ptr<const HostPolicy>, bool,
                                  std::shared_ptr<detail::NetworkThread>)
        -> std::expected<HttpClient, DownloadError>;
    std::string user_agent_;
    RedirectRule rule_;
    std::vector<std::string> resolver_hosts_;  // every allow-list host, whatever its mirror flag
    std::shared_ptr<detail::NetworkThread> net_;
};

struct HttpClients {
    HttpClient mirror_client;
    HttpClient strict_client;
    std::shared_ptr<const HostPolicy> policy;
    std::shared_ptr<NetworkLog> network_log;
};

auto make_network_thread(HttpClientOptions options) -> std::shared_ptr<detail::NetworkThread>;

auto build_http_client(const std::string& user_agent, std::shared_ptr<const HostPolicy> policy, bool strict,
                       std::shared_ptr<detail::NetworkThread> net) -> std::expected<HttpClient, DownloadError>;

// `options` null: the program's own limits, the system's trust anchors and resolver.
auto build_http_clients(const std::string& app_version, std::shared_ptr<const HostPolicy> host_policy,
                        std::shared_ptr<NetworkLog> network_log,
                        std::shared_ptr<const HttpClientOptions> options = nullptr)
    -> std::expected<std::shared_ptr<HttpClients>, DownloadError>;

}  // namespace pv
