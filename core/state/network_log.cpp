/*
 * Keeps a bounded history of network requests, mirrors it to a JSON file and describes the
 * endpoints the application may contact. load_network_log fills the history, append_network_log
 * extends it and rewrites the file, and build_network_info copies it next to an endpoint list
 * worked out anew from the settings and the built-in addresses. The log's mutex guards the
 * entries; the path is const and needs no lock. Read and write errors are not returned to the
 * caller.
 */
#include "core/state/network_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/error/io_error.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/platform/read_persisted.h"
#include "core/util/time.h"

namespace pv {
namespace {

constexpr std::string_view k_log_target = "plovan_core::network_log";

auto pattern_for_host(std::string_view host) -> std::string {
    return fmt::format("https://{}/\u2026", host);
}

}  // namespace

NetworkLog::NetworkLog(std::filesystem::path path, std::vector<NetworkRequestLog> entries)
    : path_(std::move(path)), entries_(std::move(entries)) {}

// Copied under the lock, so a caller can walk the result while another thread appends.
auto NetworkLog::entries() const -> std::vector<NetworkRequestLog> {
    std::lock_guard lock(mutex_);
    return entries_;
}

auto load_network_log(const std::filesystem::path& path) -> std::shared_ptr<NetworkLog> {
    std::vector<NetworkRequestLog> entries;
    // An unreadable or damaged log is not worth a message: it only records
    // what happened, and the next append replaces it.
    if (auto text = read_persisted_file(PersistedFile::NetworkLog, path); text && *text) {
        auto options = persisted_reading(PersistedFile::NetworkLog);
        // A repeated key fails the whole parse; entries is assigned only on success, so a
        // half-read log is not kept.
        options.duplicates = json::Duplicates::Refuse;
        if (auto parsed = json::from_text<std::vector<NetworkRequestLog>>(**text, options)) entries = std::move(*parsed);
    }
    return std::make_shared<NetworkLog>(path, std::move(entries));
}

auto network_log_file_text(const std::vector<NetworkRequestLog>& entries) -> std::string {
    auto text = json::to_text(entries, json::Style::Indented);
    text.push_back('\n');
    return text;
}

void append_network_log(NetworkLog& log, std::string_view host, RequestPurpose purpose,
                        std::optional<std::uint16_t> status, std::uint64_t bytes) {
    // Held from the time stamp to the end of the write, so entries reach the
    // file in the order of their stamps and writes never overlap.
    std::lock_guard lock(log.mutex_);
    log.entries_.push_back(NetworkRequestLog{now_rfc3339(), std::string(host), purpose, status, bytes});
    // The oldest entries are at the front and go first. A full log drops one (201 - 200); a file
    // loaded with 250 entries loses 51 on the first append.
    if (log.entries_.size() > k_network_log_max_entries) {
        auto surplus = log.entries_.size() - k_network_log_max_entries;
        log.entries_.erase(log.entries_.begin(), log.entries_.begin() + static_cast<std::ptrdiff_t>(surplus));
    }
    // entries() takes the same mutex and so waits for this disk write too.
    auto written = write_atomic(log.path_, network_log_file_text(log.entries_));
    if (!written) {
        log::debug(k_log_target, fmt::format("Netzwerkprotokoll nicht gespeichert: {}", io_error_text(written.error())));
    }
}

auto url_host(std::string_view url) -> std::string {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    auto rest = url.substr(scheme_end + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    // Colons inside the brackets belong to an IPv6 address: "[::1]:8080" gives "[::1]", brackets
    // kept.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    std::string out(host);
    // std::tolower is undefined for most negative values, hence the unsigned char.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

auto build_network_info(const Settings& settings, const NetworkLog& log, const NetworkEndpointSources& sources)
    -> NetworkInfo {
    NetworkInfo info;
    const auto maker_host = url_host(sources.default_catalog_url);
    const auto fallback_host = url_host(sources.fallback_catalog_url);
    const bool auto_refresh = settings.catalog.auto_refresh;
    const bool updates_on = settings.updates.frequency != UpdateFrequency::Never;

    // With the setting off the endpoint stays listed, as on demand and not enabled.
    info.endpoints.push_back(NetworkEndpoint{RequestPurpose::Catalog, maker_host, sources.default_catalog_url,
                                             auto_refresh ? EndpointWhen::OnStart : EndpointWhen::OnDemand,
                                             auto_refresh});
    // The host is taken from the catalog address, so this entry relies on both addresses sharing
    // it.
    info.endpoints.push_back(NetworkEndpoint{RequestPurpose::AppUpdate, maker_host, sources.release_manifest_url,
                                             updates_on ? EndpointWhen::OnStart : EndpointWhen::OnDemand,
                                             updates_on});
    // url_host gives lower case and the comparison is exact, so a host in this list must be lower
    // case to be skipped.
    for (const auto& host : sources.download_hosts) {
        // The maker's host is already listed, and the raw-file host only serves
        // the fallback catalog.
        if (host == maker_host || host == fallback_host) continue;
        info.endpoints.push_back(NetworkEndpoint{RequestPurpose::ProgramDownload, host, pattern_for_host(host),
                                                 EndpointWhen::AfterConsent, true});
    }
    info.recent = log.entries();
    info.telemetry = false;
    return info;
}

auto json_network_info_pretty(const NetworkInfo& info) -> std::string {
    return json::to_text(info, json::Style::Indented);
}

auto json_network_info_compact(const NetworkInfo& info) -> std::string {
    return json::to_text(info, json::Style::Compact);
}

}  // namespace pv
