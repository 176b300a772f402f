#pragma once
// The log of every HTTP request the download services send, mirrored to
// "network-log.json", and the list of endpoints the application may contact.
//
//   auto log = load_network_log(data_dir / "network-log.json");   // never fails
//   append_network_log(*log, "example.org", RequestPurpose::Catalog, 200, 0);
//
// Every append rewrites the whole file under the log's mutex, so the file
// writes happen one at a time and in the order of the entries.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/settings/settings.h"

namespace pv {

enum class RequestPurpose { Catalog, AppUpdate, ProgramDownload, ModelDownload };

struct NetworkRequestLog {
    std::string at;  // when the entry was recorded, RFC 3339 UTC
    std::string host;
    RequestPurpose purpose = RequestPurpose::Catalog;
    std::optional<std::uint16_t> status;  // none: the request failed without a response
    std::uint64_t bytes = 0;
    friend auto operator==(const NetworkRequestLog&, const NetworkRequestLog&) -> bool = default;
};

inline constexpr std::size_t k_network_log_max_entries = 200;

// The log of one run. After every append it holds at most 200 entries, oldest
// first; a file loaded with more keeps them all until the first append.
class NetworkLog {
public:
    NetworkLog(std::filesystem::path path, std::vector<NetworkRequestLog> entries);
    NetworkLog(const NetworkLog&) = delete;
    auto operator=(const NetworkLog&) -> NetworkLog& = delete;

    auto path() const -> const std::filesystem::path& { return path_; }
    // A copy of the entries, oldest first.
    auto entries() const -> std::vector<NetworkRequestLog>;

private:
    friend void append_network_log(NetworkLog&, std::string_view, RequestPurpose, std::optional<std::uint16_t>,
                                   std::uint64_t);
    const std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::vector<NetworkRequestLog> entries_;
};

// An unreadable or unparsable file gives an empty log, silently; the file is
// left where it is and replaced by the next append.
auto load_network_log(const std::filesystem::path& path) -> std::shared_ptr<NetworkLog>;

// Records one entry stamped with the current time and rewrites the file. A
// failed write is logged at debug level only; the entry stays in memory and
// reaches the file with the next successful append.
void append_network_log(NetworkLog& log, std::string_view host, RequestPurpose purpose,
                        std::optional<std::uint16_t> status, std::uint64_t bytes);

// The file's text: an indented array, oldest first, with the final line feed.
auto network_log_file_text(const std::vector<NetworkRequestLog>& entries) -> std::string;

enum class EndpointWhen { OnStart, OnDemand, AfterConsent };

struct NetworkEndpoint {
    RequestPurpose purpose = RequestPurpose::Catalog;
    std::string host;
    std::string url_pattern;  // a full address, or one ending in "/…"
    EndpointWhen when = EndpointWhen::OnDemand;
    bool enabled = false;
    friend auto operator==(const NetworkEndpoint&, const NetworkEndpoint&) -> bool = default;
};

struct NetworkInfo {
    std::vector<NetworkEndpoint> endpoints;
    std::vector<NetworkRequestLog> recent;
    bool telemetry = false;
    friend auto operator==(const NetworkInfo&, const NetworkInfo&) -> bool = default;
};

// The built-in addresses the endpoint list is made from. They belong to the
// catalog, the updater and the host policy; the caller hands them in.
struct NetworkEndpointSources {
    std::string default_catalog_url;   // "https://<maker>/catalog/v1/catalog.json"
    std::string fallback_catalog_url;  // on the code-hosting service's raw-file host
    std::string release_manifest_url;  // "https://<maker>/releases/latest.json"
    std::vector<std::string> download_hosts;  // the host policy's built-in list, in its order
};

// The host of an address ("https://a.example:443/x" -> "a.example"); empty when
// the address names none.
auto url_host(std::string_view url) -> std::string;

// Endpoints from the current settings, and a copy of the whole log. Never fails.
auto build_network_info(const Settings& settings, const NetworkLog& log, const NetworkEndpointSources& sources)
    -> NetworkInfo;

// Indented, without the final line feed (the diagnostics' "network.json").
auto json_network_info_pretty(const NetworkInfo& info) -> std::string;
// Compact, as the command answers.
auto json_network_info_compact(const NetworkInfo& info) -> std::string;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::RequestPurpose> = pv::json::names(
    pv::json::name(pv::RequestPurpose::Catalog, "catalog"),
    pv::json::name(pv::RequestPurpose::AppUpdate, "appUpdate"),
    pv::json::name(pv::RequestPurpose::ProgramDownload, "programDownload"),
    pv::json::name(pv::RequestPurpose::ModelDownload, "modelDownload"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::RequestPurpose> = "RequestPurpose";

template <>
inline constexpr auto pv::json::members<pv::NetworkRequestLog> = pv::json::fields(
    pv::json::field("at", &pv::NetworkRequestLog::at),
    pv::json::field("host", &pv::NetworkRequestLog::host),
    pv::json::field("purpose", &pv::NetworkRequestLog::purpose),
    pv::json::field("status", &pv::NetworkRequestLog::status),
    pv::json::field("bytes", &pv::NetworkRequestLog::bytes));
template <> inline constexpr std::string_view pv::json::ts_name<pv::NetworkRequestLog> = "NetworkRequestLog";

template <>
inline constexpr auto pv::json::enum_names<pv::EndpointWhen> = pv::json::names(
    pv::json::name(pv::EndpointWhen::OnStart, "onStart"),
    pv::json::name(pv::EndpointWhen::OnDemand, "onDemand"),
    pv::json::name(pv::EndpointWhen::AfterConsent, "afterConsent"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::EndpointWhen> = "EndpointWhen";

template <>
inline constexpr auto pv::json::members<pv::NetworkEndpoint> = pv::json::fields(
    pv::json::field("purpose", &pv::NetworkEndpoint::purpose),
    pv::json::field("host", &pv::NetworkEndpoint::host),
    pv::json::field("urlPattern", &pv::NetworkEndpoint::url_pattern),
    pv::json::field("when", &pv::NetworkEndpoint::when),
    pv::json::field("enabled", &pv::NetworkEndpoint::enabled));
template <> inline constexpr std::string_view pv::json::ts_name<pv::NetworkEndpoint> = "NetworkEndpoint";

template <>
inline constexpr auto pv::json::members<pv::NetworkInfo> = pv::json::fields(
    pv::json::field("endpoints", &pv::NetworkInfo::endpoints),
    pv::json::field("recent", &pv::NetworkInfo::recent),
    pv::json::field("telemetry", &pv::NetworkInfo::telemetry));
template <> inline constexpr std::string_view pv::json::ts_name<pv::NetworkInfo> = "NetworkInfo";
