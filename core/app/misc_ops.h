#pragma once
// The application information the settings page shows, and the sample images
// shipped for trying the print check.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/config.h"
#include "core/app/context.h"
#include "core/handles/handles.h"
#include "core/catalog/status.h"
#include "core/download/client.h"
#include "core/events/app_event.h"
#include "core/runtime/task.h"
#include "core/state/state_store.h"
#include "core/error/platform.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace pv {

// The version of the command and event contract between core and page.
inline constexpr std::string_view k_contract_version = "0.3.0";
inline constexpr std::string_view k_sample_description = "Beispieldatei zum Ausprobieren der Druckprüfung.";

auto build_channel_id(BuildChannel channel) -> std::string_view;

// The fixed facts of a run that the application information shows.
struct AppInfoFacts {
    std::string app_version;
    std::string os_version;
    Os os = Os::Linux;
    HostArch arch = HostArch::X86_64;
    std::filesystem::path data_dir;
    std::filesystem::path logs_dir;
    BuildChannel build_channel = BuildChannel::Stable;
};

// Invariant: the folders are display texts with the home folder as "~".
struct AppInfo {
    std::string app_version;
    std::string contract_version;
    Os os = Os::Linux;
    HostArch arch = HostArch::X86_64;
    std::string os_version;
    std::string data_dir;
    std::string logs_dir;
    BuildChannel build_channel = BuildChannel::Stable;

    friend auto operator==(const AppInfo&, const AppInfo&) -> bool = default;
};

// The home folder is looked up now; without one the folders stand as they are.
auto build_app_info(const AppInfoFacts& facts) -> AppInfo;
auto build_app_info(const AppInfoFacts& facts, const std::optional<std::filesystem::path>& home) -> AppInfo;

// The facts of the run's context.
auto app_info_facts(const AppContext& ctx) -> AppInfoFacts;
auto build_app_info(const AppContext& ctx) -> AppInfo;

// In the writer's style, keys in declaration order: compact for the answer,
// indented for the diagnostics archive.
void write_app_info(const AppInfo& info, json::Writer& writer);
auto app_info_json_pretty(const AppInfo& info) -> std::string;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::AppInfo> = pv::json::fields(
    pv::json::field("appVersion", &pv::AppInfo::app_version),
    pv::json::field("contractVersion", &pv::AppInfo::contract_version), pv::json::field("os", &pv::AppInfo::os),
    pv::json::field("arch", &pv::AppInfo::arch), pv::json::field("osVersion", &pv::AppInfo::os_version),
    pv::json::field("dataDir", &pv::AppInfo::data_dir), pv::json::field("logsDir", &pv::AppInfo::logs_dir),
    pv::json::field("buildChannel", &pv::AppInfo::build_channel));
template <> inline constexpr std::string_view pv::json::ts_name<pv::AppInfo> = "AppInfo";

namespace pv {

struct SampleFile {
    std::string id;
    std::string title;
    std::string description;
    FileHandleInfo handle;

    friend auto operator==(const SampleFile&, const SampleFile&) -> bool = default;
};

// The regular files (links followed) in `packs_dir`/samples in byte order of
// their names, each registered anew with source sample. What cannot be
// listed, read or registered is left out; never fails.
auto list_samples(const std::filesystem::path& packs_dir, FileHandleRegistry& handles) -> std::vector<SampleFile>;
// The samples of the context's packs folder into its handles. Blocking
// (listing, metadata, sniffing).
auto list_samples(AppContext& ctx) -> std::vector<SampleFile>;

// The name without the part from its last "." on, unless that "." starts it.
auto sample_id(std::string_view file_name) -> std::string;
// The id with "-" and "_" as blanks and a first ASCII letter in upper case.
auto sample_title(std::string_view id) -> std::string;

// The answer: a compact array of the samples, keys in declaration order.
void serialize_samples(const std::vector<SampleFile>& samples, json::Writer& writer);

}  // namespace pv

namespace pv {

// The answer of a refresh: the status afterwards and whether a new catalog
// was taken over.
struct CatalogRefreshResult {
    CatalogStatus status;
    bool changed = false;
};

// The refresh of the run: the sources tried in order, then, whatever the
// outcome, the highest sequence seen saved as a copy of the state; on a change
// "catalog:updated" and then "programs:changed", after every lock is released
// and before the answer.
auto refresh_catalog(CatalogStore& store, const HttpClients& clients, std::vector<std::string> sources,
                     StateStore& state, AppEventSink& events) -> Task<std::expected<CatalogRefreshResult, CoreError>>;

// The run's refresh from the build's two catalog sources, in order.
auto refresh_catalog(AppContext& ctx) -> Task<std::expected<CatalogRefreshResult, CoreError>>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::CatalogRefreshResult> = pv::json::fields(
    pv::json::field("status", &pv::CatalogRefreshResult::status),
    pv::json::field("changed", &pv::CatalogRefreshResult::changed));
template <> inline constexpr std::string_view pv::json::ts_name<pv::CatalogRefreshResult> = "CatalogRefreshResult";
