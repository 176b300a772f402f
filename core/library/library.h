#pragma once
// The open library: its state, how it is opened, how a finished scan is put
// into it, and the status the page is shown.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.h"
#include "core/library/index.h"
#include "core/library/model.h"
#include "core/library/scan.h"
#include "core/library/watch.h"

namespace pv {

enum class SyncToolPlatform { Syncthing, Nextcloud, Dropbox, GoogleDrive, OneDrive, ICloud, Unknown };

// What the library operations need of the application, so that the library
// stays below the application context.
struct LibraryEnv {
    std::filesystem::path cache_dir;
    std::filesystem::path packs_dir;  // shipped content; fonts under shared/fonts
    std::optional<std::filesystem::path> home;
    // Set by the application: an opened library is watched and calls it after
    // changes; unset, the library opens without a watcher.
    LibraryChangeFn on_change;
};

// One open library. Invariant: `root`, `index_path`, `thumbs_dir`, `fonts`,
// `instance` and `watcher` never change after open_library; entries change
// only through `index`, whose generation every in-place change raises.
struct LibraryState {
    std::filesystem::path root;
    std::filesystem::path index_path;
    std::filesystem::path thumbs_dir;
    std::vector<std::filesystem::path> fonts;
    std::optional<LibraryFile> library_file;
    std::optional<std::string> last_scan_at;
    LibraryIndex index;
    std::uint32_t project_count = 0;
    std::optional<SyncToolPlatform> sync_tool;
    std::optional<std::filesystem::path> home;
    // Distinct for every opened state of a run: a scan of an earlier state never
    // reaches a later one.
    std::uint64_t instance = 0;
    std::shared_ptr<DigestMemo> memo = std::make_shared<DigestMemo>();
    std::shared_ptr<IndexCacheWrites> cache_writes = std::make_shared<IndexCacheWrites>();
    // Last, so that it stops before anything else of the state goes.
    std::unique_ptr<LibraryWatcher> watcher;
};

struct LibraryStatus {
    bool configured = false;
    std::optional<std::string> root;
    bool initialized = false;
    std::optional<std::uint32_t> format_version;
    std::uint32_t entry_count = 0;
    std::uint64_t total_bytes = 0;
    std::uint32_t project_count = 0;
    std::uint32_t conflict_count = 0;
    std::optional<std::string> last_scan_at;
    std::optional<SyncToolPlatform> sync_tool_platform;
    bool watching = false;
    std::vector<Collection> collections;
};

inline constexpr int k_max_fonts = 64;

auto open_library(const LibraryEnv& env, const std::filesystem::path& root) -> std::expected<LibraryState, CoreError>;

// What a scan of the state starts from: its origin and its entries by relPath.
auto scan_origin(const LibraryState& state) -> ScanOrigin;

// Puts a finished scan into the state. A result of another opened state is
// dropped and answers nothing; entries changed in the state after the scan's
// snapshot win over scanned ones of the same id or path. A result that holds
// exactly the entries and project count of the state leaves the entries (and
// their revision) as they are. The index cache is not written here: the
// caller takes a snapshot once the write lock is let go (below).
auto apply_scan_result(LibraryState& state, ScanResult result) -> std::optional<LibraryStatus>;

// Saves the index cache of the state as it is, while the caller holds its lock.
void save_library_index(const LibraryState& state);

// The index cache of a state as it stood, written later without its lock.
struct IndexCacheSnapshot {
    std::filesystem::path index_path;
    std::filesystem::path root;
    std::optional<std::string> last_scan_at;
    std::uint32_t project_count = 0;
    std::vector<IndexEntry> entries;
    std::uint64_t revision = 0;
    std::shared_ptr<IndexCacheWrites> writes;
};

// Under a read share at least: a copy of what the cache is to hold, or nothing
// when the cache file holds (or is being given) the entries already.
auto take_index_cache_snapshot(const LibraryState& state) -> std::optional<IndexCacheSnapshot>;
// With no lock held; a failure is logged.
void write_index_cache(const IndexCacheSnapshot& snapshot);

auto detect_sync_tool(const std::filesystem::path& root) -> std::optional<SyncToolPlatform>;
auto collect_thumbnail_fonts(const std::filesystem::path& fonts_dir) -> std::vector<std::filesystem::path>;
auto build_library_status(const LibraryState& state) -> LibraryStatus;
auto unconfigured_library_status() -> LibraryStatus;
auto library_status_response(const LibraryStatus& status) -> std::string;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::SyncToolPlatform> = pv::json::names(
    pv::json::name(pv::SyncToolPlatform::Syncthing, "syncthing"),
    pv::json::name(pv::SyncToolPlatform::Nextcloud, "nextcloud"),
    pv::json::name(pv::SyncToolPlatform::Dropbox, "dropbox"),
    pv::json::name(pv::SyncToolPlatform::GoogleDrive, "googleDrive"),
    pv::json::name(pv::SyncToolPlatform::OneDrive, "oneDrive"), pv::json::name(pv::SyncToolPlatform::ICloud, "iCloud"),
    pv::json::name(pv::SyncToolPlatform::Unknown, "unknown"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SyncToolPlatform> = "SyncToolPlatform";

template <>
inline constexpr auto pv::json::members<pv::LibraryStatus> = pv::json::fields(
    pv::json::field("configured", &pv::LibraryStatus::configured), pv::json::field("root", &pv::LibraryStatus::root),
    pv::json::field("initialized", &pv::LibraryStatus::initialized),
    pv::json::field("formatVersion", &pv::LibraryStatus::format_version),
    pv::json::field("entryCount", &pv::LibraryStatus::entry_count),
    pv::json::field("totalBytes", &pv::LibraryStatus::total_bytes),
    pv::json::field("projectCount", &pv::LibraryStatus::project_count),
    pv::json::field("conflictCount", &pv::LibraryStatus::conflict_count),
    pv::json::field("lastScanAt", &pv::LibraryStatus::last_scan_at),
    pv::json::field("syncToolPlatform", &pv::LibraryStatus::sync_tool_platform),
    pv::json::field("watching", &pv::LibraryStatus::watching),
    pv::json::field("collections", &pv::LibraryStatus::collections));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LibraryStatus> = "LibraryStatus";
