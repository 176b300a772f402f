// g++ 12 takes the optional channel of the argument decoding for one that may
// be read unset, which the decoding never does. Before the first include,
// where the templates are instantiated.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "desktop/commands/library.h"
#include "desktop/commands/blocking.h"

#include <map>
#include <optional>
#include <utility>

#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "core/error/mapping.h"
#include "core/jobs/registry.h"
#include "core/library/entries.h"
#include "core/library/exchange.h"
#include "core/library/query.h"
#include "core/library/scan.h"
#include "core/platform/guards.h"
#include "core/settings/store.h"
#include "core/util/home.h"
#include "core/util/time.h"
#include "desktop/commands/blocking.h"
#include "desktop/dialogs/dialogs.h"

namespace pv::commands {
namespace {

auto library_error(LibraryError error) -> AppError { return app_error_from_core_owned(CoreError(std::move(error))); }
auto not_configured() -> AppError { return library_error(LibraryError::NotConfigured{}); }

auto home_of(const AppContext& app) -> std::optional<std::filesystem::path> {
    if (app.folders.home_dir.empty()) return std::nullopt;
    return app.folders.home_dir;
}

// Called with the lock released: a listener that asks at once is not held up
// by the change that announced itself.
void announce_library_change(AppContext& app, LibraryChangeReason reason, std::uint32_t count) {
    app.events->emit(LibraryChanged{reason, count});
}

auto library_status(CommandContext ctx) -> Task<std::expected<LibraryStatus, AppError>> {
    auto app = ctx.context();
    auto library = co_await app->library.read();
    if (!library->has_value()) co_return unconfigured_library_status();
    co_return build_library_status(**library);
}

auto library_get(CommandContext ctx, LibraryGetReq req) -> Task<std::expected<LibraryEntry, AppError>> {
    auto app = ctx.context();
    auto library = co_await app->library.read();
    if (!library->has_value()) co_return std::unexpected(not_configured());
    auto entry = find_library_entry(**library, req.entry_id);
    if (!entry) co_return std::unexpected(library_error(std::move(entry).error()));
    co_return library_entry_view(**entry);
}

auto library_query(CommandContext ctx, LibraryQuery req) -> Task<std::expected<LibraryQueryResult, AppError>> {
    auto app = ctx.context();
    auto library = co_await app->library.read();
    if (!library->has_value()) co_return std::unexpected(not_configured());
    // A query walks the whole index. On the scheduler a burst of them would
    // hold every thread and each other command would wait behind them; on the
    // compute pool they queue among themselves. The read share is held here
    // until the answer is back.
    const LibraryState* state = &**library;
    auto work = [state, req = std::move(req)]() mutable { return query_library(*state, std::move(req)); };
    auto answered = co_await run_blocking(app->runtime->compute_pool(), std::move(work));
    if (!answered) co_return std::unexpected(task_failure(answered.error()));
    co_return std::move(*answered);
}

// What a scan takes from the open library, copied under the read lock.
struct ScanSnapshot {
    ScanOrigin origin;
    std::map<std::string, IndexEntry> previous;
    std::shared_ptr<DigestMemo> memo;
};

auto take_scan_snapshot(AppContext& app) -> Task<std::optional<ScanSnapshot>> {
    auto library = co_await app.library.read();
    if (!library->has_value()) co_return std::nullopt;
    const LibraryState& state = **library;
    co_return ScanSnapshot{scan_origin(state), state.index.snapshot_by_path(), state.memo};
}

auto library_scan(CommandContext ctx, Progress<LibraryScanEvent> progress)
    -> Task<std::expected<LibraryStatus, AppError>> {
    auto app = ctx.context();
    auto taken = co_await take_scan_snapshot(*app);
    if (!taken) co_return std::unexpected(not_configured());
    ScanSnapshot snapshot = std::move(*taken);

    auto started = start_job(app->jobs, JobKind::LibraryScan, abbreviate_home(snapshot.origin.root, home_of(*app)),
                             "library:scan", true);
    if (!started) co_return std::unexpected(app_error_from_core_owned(std::move(started).error()));
    // Every return below that does not end the job drops the handle, which
    // records the job as failed ("Auftrag unvollständig beendet").
    JobHandle job = std::move(*started);
    progress->send(LibraryScanStarted{job.id()});

    auto work = [snapshot = std::move(snapshot), progress, token = job.token()] {
        const ScanProgress report = [&progress](std::uint32_t scanned, std::uint32_t found) {
            forward_scan_progress(*progress, scanned, found);
        };
        return scan_library(snapshot.origin, snapshot.previous, report, token, snapshot.memo);
    };
    auto scanned = co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
    if (!scanned) co_return std::unexpected(std::move(scanned).error());
    if (!*scanned) {
        const CoreError error(std::move(*scanned).error());
        fail_job(std::move(job), app_error_from_core(error));
        co_return std::unexpected(app_error_from_core(error));
    }

    std::optional<LibraryStatus> status;
    {
        auto library = co_await app->library.write();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        status = apply_scan_result(**library, std::move(**scanned));
    }
    // The scan belonged to a library that was replaced meanwhile (another
    // root, or the same opened again): its result would describe neither.
    if (!status) {
        const CoreError cancelled(LibraryError::Cancelled{});
        fail_job(std::move(job), app_error_from_core(cancelled));
        co_return std::unexpected(app_error_from_core(cancelled));
    }
    progress->send(LibraryScanFinished{*status});
    complete_job(std::move(job), NoResult{});
    announce_library_change(*app, LibraryChangeReason::Scan, status->entry_count);
    co_return std::move(*status);
}

auto invalid_input(std::string field, std::string reason) -> AppError {
    return AppError(AppError::InvalidInput{std::move(field), std::move(reason)});
}

// The digest an edit needs, taken outside every lock so that a large file does
// not hold up the library; nothing when the entry keeps its digest.
auto digest_outside_lock(AppContext& app, std::optional<EntryDigestJob> job, std::shared_ptr<DigestMemo> memo)
    -> Task<std::expected<std::optional<EntryDigest>, CoreError>> {
    if (!job) co_return std::optional<EntryDigest>();
    auto work = [job = std::move(*job), memo = std::move(memo)]() mutable {
        return std::optional<EntryDigest>(compute_entry_digest(std::move(job), *memo));
    };
    co_return co_await app.run_blocking(std::move(work));
}

auto library_update_meta(CommandContext ctx, LibraryMetaPatchReq req) -> Task<std::expected<LibraryEntry, AppError>> {
    auto app = ctx.context();
    std::optional<EntryDigestJob> job;
    std::shared_ptr<DigestMemo> memo;
    {
        // A refusal is answered before anything is hashed.
        auto library = co_await app->library.read();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        const LibraryState& state = **library;
        auto entry = find_library_entry(state, req.entry_id);
        if (!entry) co_return std::unexpected(library_error(std::move(entry).error()));
        SidecarMeta meta = (*entry)->meta;
        if (auto checked = validate_meta_patch(state, meta, req.patch); !checked)
            co_return std::unexpected(library_error(std::move(checked).error()));
        job = prepare_entry_digest(state, req.entry_id);
        memo = state.memo;
    }
    auto digest = co_await digest_outside_lock(*app, std::move(job), std::move(memo));
    if (!digest) co_return std::unexpected(app_error_from_core_owned(std::move(digest).error()));

    LibraryEntry view;
    {
        // Checked again: the entry or the collections may have changed while
        // the file was hashed; apply_entry_meta uses the digest only for the
        // same file state.
        auto library = co_await app->library.write();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        LibraryState& state = **library;
        auto entry = find_library_entry(state, req.entry_id);
        if (!entry) co_return std::unexpected(library_error(std::move(entry).error()));
        SidecarMeta meta = (*entry)->meta;
        if (auto checked = validate_meta_patch(state, meta, req.patch); !checked)
            co_return std::unexpected(library_error(std::move(checked).error()));
        meta.updated_at = now_rfc3339();
        if (auto applied = apply_entry_meta(state, req.entry_id, meta, *digest); !applied)
            co_return std::unexpected(library_error(std::move(applied).error()));
        view = library_entry_view(*state.index.find(req.entry_id));
    }
    announce_library_change(*app, LibraryChangeReason::Meta, 1);
    co_return view;
}

auto bulk_edit_of(const LibraryBulkMetaReq& req) -> BulkMetaEdit {
    return BulkMetaEdit{req.add_tags.value_or(std::vector<std::string>{}),
                        req.remove_tags.value_or(std::vector<std::string>{}), req.collection};
}

auto library_bulk_meta(CommandContext ctx, LibraryBulkMetaReq req) -> Task<std::expected<std::uint32_t, AppError>> {
    auto app = ctx.context();
    const BulkMetaEdit edit = bulk_edit_of(req);
    std::vector<EntryDigestJob> jobs;
    std::shared_ptr<DigestMemo> memo;
    {
        // Which entries will change and need a digest; the walk stops where
        // the real run will stop.
        auto library = co_await app->library.read();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        if (req.entry_ids.size() > k_bulk_meta_max_ids)
            co_return std::unexpected(invalid_input("entryIds", "Höchstens 5000 Dateien auf einmal"));
        const LibraryState& state = **library;
        for (const auto& id : req.entry_ids) {
            const auto* entry = state.index.find(id);
            if (!entry) break;
            auto edited = bulk_edited_meta(state, entry->meta, edit);
            if (!edited) break;
            if (*edited == entry->meta) continue;
            auto job = prepare_entry_digest(state, id);
            if (job && std::none_of(jobs.begin(), jobs.end(), [&](const EntryDigestJob& j) { return j.id == id; }))
                jobs.push_back(std::move(*job));
        }
        memo = state.memo;
    }
    std::map<std::string, EntryDigest> digests;
    if (!jobs.empty()) {
        auto work = [jobs = std::move(jobs), memo]() mutable {
            std::map<std::string, EntryDigest> out;
            for (auto& job : jobs) {
                auto id = job.id;
                out.emplace(std::move(id), compute_entry_digest(std::move(job), *memo));
            }
            return out;
        };
        auto hashed = co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
        if (!hashed) co_return std::unexpected(std::move(hashed).error());
        digests = std::move(*hashed);
    }

    std::uint32_t changed = 0;
    std::optional<AppError> failure;
    {
        auto library = co_await app->library.write();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        LibraryState& state = **library;
        for (const auto& id : req.entry_ids) {
            auto entry = find_library_entry(state, id);
            if (!entry) {
                failure = library_error(std::move(entry).error());
                break;
            }
            auto edited = bulk_edited_meta(state, (*entry)->meta, edit);
            if (!edited) {
                failure = library_error(std::move(edited).error());
                break;
            }
            if (*edited == (*entry)->meta) continue;
            edited->updated_at = now_rfc3339();
            std::optional<EntryDigest> digest;
            if (auto it = digests.find(id); it != digests.end()) digest = it->second;
            if (auto applied = apply_entry_meta(state, id, *edited, digest); !applied) {
                failure = library_error(std::move(applied).error());
                break;
            }
            ++changed;
        }
    }
    // Entries stored before a failure keep their change, but only a whole run
    // is announced.
    if (failure) co_return std::unexpected(std::move(*failure));
    if (changed > 0) announce_library_change(*app, LibraryChangeReason::Meta, changed);
    co_return changed;
}

auto library_set_collections(CommandContext ctx, LibrarySetCollectionsReq req)
    -> Task<std::expected<LibraryStatus, AppError>> {
    auto app = ctx.context();
    LibraryStatus status;
    {
        auto library = co_await app->library.write();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        if (auto replaced = replace_library_collections(**library, std::move(req.collections)); !replaced)
            co_return std::unexpected(library_error(std::move(replaced).error()));
        status = build_library_status(**library);
    }
    announce_library_change(*app, LibraryChangeReason::Meta, 0);
    co_return status;
}

auto library_import(CommandContext ctx, LibraryImportReq req) -> Task<std::expected<std::vector<LibraryEntry>, AppError>> {
    auto app = ctx.context();
    // Handles first: an unknown one is refused before the library is locked.
    std::vector<std::filesystem::path> sources;
    sources.reserve(req.handle_ids.size());
    for (const auto& id : req.handle_ids) {
        auto path = lookup_file_handle(app->handles, id);
        if (!path) co_return std::unexpected(AppError(AppError::NotFound{EntityKind::FileHandle, id}));
        sources.push_back(std::move(*path));
    }
    const std::string default_author = settings_snapshot(*app->settings).profile.display_name;
    const ImportMeta meta = req.meta.value_or(ImportMeta{});

    std::expected<std::vector<LibraryEntry>, AppError> imported;
    {
        auto library = co_await app->library.write();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        // The copy runs on a worker while this task keeps the write lock, so
        // no other library command sees a half-done import.
        LibraryState* state = &**library;
        auto work = [state, sources = std::move(sources), subfolder = req.subfolder, default_author, meta]()
            -> std::expected<std::vector<LibraryEntry>, CoreError> {
            auto entries = import_files(*state, sources, subfolder, default_author, meta);
            if (!entries) return std::unexpected(CoreError(std::move(entries).error()));
            return std::move(*entries);
        };
        imported = co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
    }
    if (!imported) co_return std::unexpected(std::move(imported).error());
    announce_library_change(*app, LibraryChangeReason::Import, static_cast<std::uint32_t>(imported->size()));
    co_return std::move(*imported);
}

auto library_entry_handle(CommandContext ctx, LibraryGetReq req) -> Task<std::expected<FileHandleInfo, AppError>> {
    auto app = ctx.context();
    std::filesystem::path path, root;
    {
        auto library = co_await app->library.read();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        auto found = library_entry_path(**library, req.entry_id);
        if (!found) co_return std::unexpected(library_error(std::move(found).error()));
        path = std::move(*found);
        root = (*library)->root;
    }
    auto handle = register_file_handle_under(app->handles, root, path, FileSource::Library);
    if (!handle) co_return std::unexpected(app_error_from_io(handle.error()));
    co_return std::move(*handle);
}

auto library_thumbnails_clear(CommandContext ctx) -> Task<std::expected<void, AppError>> {
    auto app = ctx.context();
    auto library = co_await app->library.read();
    std::error_code ec;
    if (!library->has_value()) {
        // Nothing is open whose thumbnails could be shown: a leftover folder
        // that resists is no reason to refuse.
        std::filesystem::remove_all(app->folders.cache_dir / "thumbs", ec);
        co_return std::expected<void, AppError>();
    }
    const auto& thumbs = (*library)->thumbs_dir;
    std::filesystem::remove_all(thumbs, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        co_return std::unexpected(app_error_from_io(io_error_with_op(IoOp::Remove, thumbs, SystemError::from_error_code(ec))));
    co_return std::expected<void, AppError>();
}

auto library_choose_root(CommandContext ctx) -> Task<std::expected<std::optional<RootCandidate>, AppError>> {
    auto app = ctx.context();
    std::string title = "Bibliotheksordner wählen";
    auto chosen = co_await dialogs::pick_folder(*ctx.host, app->runtime->blocking_pool(), std::move(title));
    if (!chosen) co_return std::unexpected(std::move(chosen.error()));
    if (!*chosen) co_return std::nullopt;
    auto work = [app, folder = **chosen]() -> std::expected<RootCandidate, CoreError> {
        auto probed = probe_root_candidate(root_check_folders(*app), folder, home_of(*app));
        if (!probed) return std::unexpected(CoreError(std::move(probed).error()));
        return std::move(*probed);
    };
    auto probed = co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
    if (!probed) co_return std::unexpected(std::move(probed).error());
    app->root_candidates.with([&](RootCandidates& list) {
        remember_root_candidate(list, RootCandidateEntry{probed->candidate_id, probed->folder, std::chrono::steady_clock::now()},
                                std::chrono::steady_clock::now());
    });
    co_return std::optional<RootCandidate>(std::move(*probed));
}

auto library_use_root(CommandContext ctx, LibraryUseRootReq req) -> Task<std::expected<LibraryStatus, AppError>> {
    auto app = ctx.context();
    // One root change at a time, from the look-up to the swap.
    auto serial = co_await app->root_change.write();
    struct Found {
        bool unusable = false;
        std::optional<std::filesystem::path> root;
    };
    const auto found = app->root_candidates.with([&](RootCandidates& list) {
        if (list.unusable) return Found{true, std::nullopt};
        return Found{false, find_root_candidate(list, req.candidate_id, std::chrono::steady_clock::now())};
    });
    if (found.unusable) co_return std::unexpected(app_error_from_core_owned(internal_error("Kandidatenliste gesperrt")));
    if (!found.root)
        co_return std::unexpected(app_error_from_core_owned(not_found_error(EntityKind::Plan, req.candidate_id)));

    auto work = [app, root = *found.root, initialize = req.initialize] { return initialize_library(app, root, initialize); };
    auto opened = co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
    if (!opened) co_return std::unexpected(std::move(opened).error());
    const LibraryStatus status = build_library_status(*opened);
    {
        auto library = co_await app->library.write();
        *library = std::move(*opened);
    }
    app->events->emit(LibraryChanged{LibraryChangeReason::RootChanged, 0});
    app->events->emit(ProjectsChanged{std::nullopt});
    // Not awaited: the page hears of its end through the "scan" event. It
    // waits for this command's hold of the root change, which ends with the
    // command, so the answer goes out before the rescan can end.
    app->runtime->spawn([](std::shared_ptr<AppContext> app) -> Task<void> {
        {
            auto after_answer = co_await app->root_change.read();
        }
        co_await rescan_library(*app);
        announce_library_change(*app, LibraryChangeReason::Scan, 0);
    }(app));
    co_return status;
}


// What a pack job hands its worker: the sink reports, the token stops it.
auto pack_progress_of(const Progress<PackEvent>& progress) -> PackProgressFn {
    return [progress](const PackProgress& report) { progress->send(report); };
}

// A library error of a pack job ends the job with the same answer the page gets.
auto end_pack_job_failed(JobHandle job, LibraryError error) -> AppError {
    AppError answer = library_error(std::move(error));
    fail_job(std::move(job), answer);
    return answer;
}

// The chosen name keeps any extension of its own, even an empty one ("x.").
auto with_pack_extension(std::filesystem::path chosen) -> std::pair<std::filesystem::path, bool> {
    if (chosen.has_extension()) return {std::move(chosen), false};
    chosen += ".plovanpack";
    return {std::move(chosen), true};
}

auto library_pack_export(CommandContext ctx, PackExportReq req, Progress<PackEvent> progress)
    -> Task<std::expected<std::optional<FileHandleInfo>, AppError>> {
    auto app = ctx.context();
    // Named arguments: the compiler mishandles temporaries inside co_await.
    std::string title = "Austauschpaket speichern";
    std::string proposed = sanitize_file_name(req.title) + ".plovanpack";
    std::optional<shell::FileFilter> filter = shell::FileFilter{"Austauschpaket", {"plovanpack"}};
    auto picked = co_await dialogs::pick_save_file(*ctx.host, app->runtime->blocking_pool(), std::move(title),
                                                   std::move(proposed), std::move(filter));
    if (!picked) co_return std::unexpected(std::move(picked.error()));
    if (!*picked) co_return std::optional<FileHandleInfo>();
    // The dialog asked about overwriting the name it showed, not the one with
    // the extension added: a file already there under that one stays.
    auto [target, extended] = with_pack_extension(std::move(**picked));

    std::filesystem::path root;
    std::vector<std::string> rel_paths;
    {
        auto library = co_await app->library.read();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        rel_paths.reserve(req.entry_ids.size());
        for (const auto& id : req.entry_ids) {
            auto entry = find_library_entry(**library, id);
            if (!entry) co_return std::unexpected(library_error(std::move(entry).error()));
            rel_paths.push_back((*entry)->rel_path);
        }
        root = (*library)->root;
    }

    auto started = start_job(app->jobs, JobKind::PackExport, req.title, "library:pack", true);
    if (!started) co_return std::unexpected(app_error_from_core_owned(std::move(started).error()));
    // Every return below that does not end the job drops the handle, which
    // records the job as failed ("Auftrag unvollständig beendet").
    JobHandle job = std::move(*started);
    progress->send(PackStarted{job.id(), static_cast<std::uint32_t>(rel_paths.size())});

    PackExportRequest request{std::move(rel_paths), target, req.include_sidecars.value_or(true), req.title,
                              settings_snapshot(*app->settings).profile.display_name, app->app_version,
                              extended ? Replace::No : Replace::Yes};
    auto work = [root = std::move(root), request = std::move(request), report = pack_progress_of(progress),
                 token = job.token()] { return export_pack(root, request, report, token); };
    auto exported = co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
    if (!exported) co_return std::unexpected(std::move(exported).error());
    if (!*exported) co_return std::unexpected(end_pack_job_failed(std::move(job), std::move(*exported).error()));

    // Registered before "finished", so the page never hears of success from a
    // pack it cannot be handed.
    auto handle = register_file_handle(app->handles, target, FileSource::Export);
    if (!handle) co_return std::unexpected(app_error_from_io(handle.error()));
    progress->send(PackFinished{});
    complete_job(std::move(job), FileResult{*handle});
    co_return std::optional<FileHandleInfo>(std::move(*handle));
}

auto pack_root(AppContext& app) -> Task<std::optional<std::filesystem::path>> {
    auto library = co_await app.library.read();
    if (!library->has_value()) co_return std::nullopt;
    co_return (*library)->root;
}

// Not refused while a pack job runs: it reads the pack and changes nothing.
auto library_pack_inspect(CommandContext ctx, PackInspectReq req) -> Task<std::expected<PackInspectResult, AppError>> {
    auto app = ctx.context();
    auto pack = lookup_file_handle(app->handles, req.handle_id);
    if (!pack) co_return std::unexpected(AppError(AppError::NotFound{EntityKind::FileHandle, req.handle_id}));
    auto root = co_await pack_root(*app);
    if (!root) co_return std::unexpected(not_configured());
    auto work = [pack = std::move(*pack), root = std::move(*root)] { return inspect_pack(pack, root); };
    auto inspected = co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
    if (!inspected) co_return std::unexpected(std::move(inspected).error());
    if (!*inspected) co_return std::unexpected(library_error(std::move(*inspected).error()));
    PackInspectResult result = std::move(**inspected);
    result.handle_id = req.handle_id;
    co_return result;
}

auto library_pack_import(CommandContext ctx, PackImportReq req, Progress<PackEvent> progress)
    -> Task<std::expected<PackImportSummary, AppError>> {
    auto app = ctx.context();
    auto pack = lookup_file_handle(app->handles, req.handle_id);
    if (!pack) co_return std::unexpected(AppError(AppError::NotFound{EntityKind::FileHandle, req.handle_id}));
    auto root = co_await pack_root(*app);
    if (!root) co_return std::unexpected(not_configured());

    auto started = start_job(app->jobs, JobKind::PackImport, req.handle_id, "library:pack", true);
    if (!started) co_return std::unexpected(app_error_from_core_owned(std::move(started).error()));
    JobHandle job = std::move(*started);
    // The entry count is known only once the worker has opened the pack.
    progress->send(PackStarted{job.id(), 0});

    auto work = [root = std::move(*root), pack = std::move(*pack), policy = req.conflict_policy,
                 report = pack_progress_of(progress),
                 token = job.token()] { return import_pack(root, pack, policy, report, token); };
    auto imported = co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
    if (!imported) co_return std::unexpected(std::move(imported).error());
    if (!*imported) co_return std::unexpected(end_pack_job_failed(std::move(job), std::move(*imported).error()));

    const PackImportSummary summary = **imported;
    progress->send(PackFinished{});
    complete_job(std::move(job), NoResult{});
    co_await rescan_library(*app);
    announce_library_change(*app, LibraryChangeReason::PackImport,
                            summary.imported + summary.renamed + summary.overwritten);
    co_return summary;
}

}  // namespace

void forward_scan_progress(ProgressSink<LibraryScanEvent>& sink, std::uint32_t scanned, std::uint32_t found) {
    sink.send(LibraryScanProgress{scanned, found});
}

auto library_commands() -> std::vector<CommandSpec> {
    return {
        command<&library_status>("library_status", "allow-library"),
        command<&library_choose_root>("library_choose_root", "allow-library"),
        command<&library_use_root>("library_use_root", "allow-library"),
        command<&library_get>("library_get", "allow-library"),
        command<&library_query>("library_query", "allow-library"),
        command<&library_scan>("library_scan", "allow-library"),
        command<&library_update_meta>("library_update_meta", "allow-library"),
        command<&library_bulk_meta>("library_bulk_meta", "allow-library"),
        command<&library_set_collections>("library_set_collections", "allow-library"),
        command<&library_import>("library_import", "allow-library"),
        command<&library_entry_handle>("library_entry_handle", "allow-library"),
        command<&library_thumbnails_clear>("library_thumbnails_clear", "allow-library"),
        command<&library_pack_export>("library_pack_export", "allow-library"),
        command<&library_pack_inspect>("library_pack_inspect", "allow-library"),
        command<&library_pack_import>("library_pack_import", "allow-library"),
    };
}

}  // namespace pv::commands
