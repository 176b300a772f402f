#pragma once
// The library operations the application service reaches through the
// context: opening and rescanning the library, the background refresh after
// outside changes, the file of an entry and its thumbnail, and the page's
// requests on the open library. Each request takes the library slot on the
// side its work needs, answers what it built under the lock after releasing
// it, and announces "library:changed" only once the lock is free; without an
// open library it answers notConfigured.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <optional>
#include <vector>

#include "core/app/library_requests.h"
#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/handles/handles.h"
#include "core/library/library.h"
#include "core/library/progress.h"
#include "core/library/query.h"
#include "core/library/root.h"
#include "core/progress/progress.h"
#include "core/runtime/task.h"

namespace pv {

struct AppContext;

// The folders of the context that the library operations read.
auto library_env(const AppContext& ctx) -> LibraryEnv;

// open_library on the context's folders, with the folder watched: changes
// made by other programs refresh the library of `ctx` in the background. The
// watcher holds the context only weakly. Blocking.
auto open_library(const std::shared_ptr<AppContext>& ctx, const std::filesystem::path& root)
    -> std::expected<LibraryState, CoreError>;

// A quiet full rescan of the open library: no job, no progress, never
// cancelled, and silent on every failure. No lock is held while it scans.
auto rescan_library(AppContext& ctx) -> Task<void>;

// After a scan was applied: the index cache written from a copy of the entries
// taken under a read share, the file itself with no lock held, so that neither
// a query nor an edit waits for it. Nothing is written when the cache holds
// the entries already.
auto write_library_index_cache(AppContext& ctx) -> Task<void>;

// The rescan after a quiet period of the watcher, then "library:changed"
// {"watcher", low 32 bits of the count}, which is sent in every case.
auto refresh_library_in_background(std::shared_ptr<AppContext> ctx, std::uint64_t changed_count) -> Task<void>;

using LibraryOpener = std::function<std::expected<LibraryState, CoreError>(const std::shared_ptr<AppContext>&,
                                                                            const std::filesystem::path&)>;

// The library step of the start: the configured root opened (blocking, through
// `opener`, open_library when empty) into the slot and rescanned once. A root
// that cannot be opened is logged as a warning and leaves the slot as it was.
// When a library reached the slot meanwhile or the settings name another root,
// the user chose one: ours is closed with its watcher and the slot kept.
auto open_configured_library(std::shared_ptr<AppContext> ctx, LibraryOpener opener = {}) -> Task<void>;

// The running platform and the application's own folders, for the root checks.
auto root_check_folders(const AppContext& ctx) -> RootCheckFolders;

// Blocking. Checks the root, lays it out when `initialize` is set, opens it,
// and only then records it in the settings and the state: a root that does not
// open is never recorded. A failure leaves the settings and the state as they
// were; the caller puts the returned state into the library slot.
auto initialize_library(const std::shared_ptr<AppContext>& ctx, const std::filesystem::path& root, bool initialize)
    -> std::expected<LibraryState, CoreError>;

// How many thumbnails render at once: the hardware threads, at least 2.
auto thumbnail_slot_count() -> unsigned;

// The cached thumbnail PNG of a library entry, made when it is missing. Only
// on a blocking worker: it waits for a render slot and the library's read
// lock, and holds both until the cache file is written.
auto render_thumbnail(AppContext& ctx, std::string_view entry_id) -> std::expected<std::filesystem::path, CoreError>;

// ---- the page's requests ----------------------------------------------------

// The status of the open library, or the unconfigured one.
auto library_status_now(AppContext& ctx) -> Task<LibraryStatus>;
auto get_library_entry(AppContext& ctx, LibraryGetReq req) -> Task<std::expected<LibraryEntry, AppError>>;
// On the compute pool; a worker lost answers "Aufgabe abgebrochen: …".
auto run_library_query(AppContext& ctx, LibraryQuery req) -> Task<std::expected<LibraryQueryResult, AppError>>;

// A scan as a job "library:scan": started, paced progress, finished with the
// stored status. A library replaced during the scan ends it as cancelled.
auto run_library_scan(AppContext& ctx, std::shared_ptr<ProgressSink<LibraryScanEvent>> progress)
    -> Task<std::expected<LibraryStatus, AppError>>;

// One "progress" message with the scan's two counts; every call sends, the
// scan paces them.
void forward_scan_progress(ProgressSink<LibraryScanEvent>& sink, std::uint32_t scanned, std::uint32_t found);

auto update_library_meta(AppContext& ctx, LibraryMetaPatchReq req) -> Task<std::expected<LibraryEntry, AppError>>;
// The number of entries changed. Entries stored before a failure keep their
// change, but only a whole run is announced.
auto bulk_update_library_meta(AppContext& ctx, LibraryBulkMetaReq req) -> Task<std::expected<std::uint32_t, AppError>>;
auto set_library_collections(AppContext& ctx, LibrarySetCollectionsReq req)
    -> Task<std::expected<LibraryStatus, AppError>>;
auto import_into_library(AppContext& ctx, LibraryImportReq req)
    -> Task<std::expected<std::vector<LibraryEntry>, AppError>>;
auto library_entry_file_handle(AppContext& ctx, LibraryGetReq req) -> Task<std::expected<FileHandleInfo, AppError>>;
auto clear_library_thumbnails(AppContext& ctx) -> Task<std::expected<void, AppError>>;

// The folder the user chose, probed and remembered as a candidate.
auto probe_chosen_root(std::shared_ptr<AppContext> ctx, std::filesystem::path folder)
    -> Task<std::expected<RootCandidate, AppError>>;
// The candidate opened, put into the slot and rescanned after the answer.
auto use_library_root(std::shared_ptr<AppContext> ctx, LibraryUseRootReq req)
    -> Task<std::expected<LibraryStatus, AppError>>;

// The entries packed into the file the user chose (".plovanpack" added when
// it has no extension of its own), as a job "library:pack"; the pack's handle.
auto export_library_pack(AppContext& ctx, PackExportReq req, std::filesystem::path chosen,
                         std::shared_ptr<ProgressSink<PackEvent>> progress)
    -> Task<std::expected<FileHandleInfo, AppError>>;
auto inspect_library_pack(AppContext& ctx, PackInspectReq req) -> Task<std::expected<PackInspectResult, AppError>>;
auto import_library_pack(AppContext& ctx, PackImportReq req, std::shared_ptr<ProgressSink<PackEvent>> progress)
    -> Task<std::expected<PackImportSummary, AppError>>;

}  // namespace pv
