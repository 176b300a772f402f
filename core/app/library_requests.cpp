/*
 * Answers the page's requests on the open library: status, look-ups, queries, scans, metadata
 * edits, imports, packs and the choice of another root. The library sits in an optional behind a
 * read/write lock in the context, and a request that needs one refuses with NotConfigured when it
 * is empty. Slow work goes to a worker through run_command_body, as a rule on data copied under a
 * short read lock. What comes back is applied under a later write lock, where the state has to be
 * looked up again. Events go out only after the write lock is released, and long work is tracked
 * by a job handle that must be completed or failed.
 */
#include "core/app/library_ops.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "core/app/blocking.h"
#include "core/app/context.h"
#include "core/error/mapping.h"
#include "core/jobs/registry.h"
#include "core/library/entries.h"
#include "core/library/exchange.h"
#include "core/library/query.h"
#include "core/library/scan.h"
#include "core/settings/store.h"
#include "core/util/home.h"
#include "core/util/time.h"
#include "core/util/try.h"

namespace pv {
namespace {

// Wraps the error as a CoreError first, so that library refusals go through the same mapping as
// the other core errors.
auto library_error(LibraryError error) -> AppError { return app_error_from_core_owned(CoreError(std::move(error))); }
auto not_configured() -> AppError { return library_error(LibraryError::NotConfigured{}); }

auto invalid_input(std::string field, std::string reason) -> AppError {
    return AppError(AppError::InvalidInput{std::move(field), std::move(reason)});
}

auto home_of(const AppContext& app) -> std::optional<std::filesystem::path> { return library_env(app).home; }

// Called with the lock released: a listener that asks at once is not held up
// by the change that announced itself.
void announce_library_change(AppContext& app, LibraryChangeReason reason, std::uint32_t count) {
    app.events->emit(LibraryChanged{reason, count});
}

// What a scan takes from the open library, copied under the read lock.
struct ScanSnapshot {
    // Its root names the job, and the scan works from this copy, not from the library that is open
    // by then.
    ScanOrigin origin;
    // The index as it stood when the scan began, keyed by path and handed to scan_library beside
    // the origin.
    std::map<std::string, IndexEntry> previous;
    // Shared with the open library, not copied; the share keeps the memo alive if the library is
    // replaced during the scan.
    std::shared_ptr<DigestMemo> memo;
};

// Gives nothing when no library is open. The read lock ends with this function, so edits and
// queries can go on during the scan; the price is that the result may come back to a changed
// library, which run_library_scan has to settle.
auto take_scan_snapshot(AppContext& app) -> Task<std::optional<ScanSnapshot>> {
    auto library = co_await app.library.read();
    if (!library->has_value()) co_return std::nullopt;
    const LibraryState& state = **library;
    co_return ScanSnapshot{scan_origin(state), state.index.snapshot_by_path(), state.memo};
}

// The digest an edit needs, taken outside every lock so that a large file does
// not hold up the library; nothing when the entry keeps its digest.
auto digest_outside_lock(AppContext& app, std::optional<EntryDigestJob> job, std::shared_ptr<DigestMemo> memo)
    -> Task<std::expected<std::optional<EntryDigest>, CoreError>> {
    // A success that holds nothing, not an error: the caller passes it on to apply_entry_meta as
    // it is.
    if (!job) co_return std::optional<EntryDigest>();
    // The job is moved out of the closure, so this work can run only once. The closure owns the
    // job and a share of the memo, and needs no lock on the library.
    auto work = [job = std::move(*job), memo = std::move(memo)]() mutable {
        return std::optional<EntryDigest>(compute_entry_digest(std::move(job), *memo));
    };
    co_return co_await run_command_body<CoreError>(app, DeadWorker::WorkerAborted, std::move(work));
}

// A tag list that was not sent becomes an empty one, so leaving it out and sending no tags mean
// the same. The collection is handed on untouched, with whatever its Clearable tells apart.
auto bulk_edit_of(const LibraryBulkMetaReq& req) -> BulkMetaEdit {
    return BulkMetaEdit{req.add_tags.value_or(std::vector<std::string>{}),
                        req.remove_tags.value_or(std::vector<std::string>{}), req.collection};
}

// What a pack job hands its worker: the sink reports, the token stops it.
auto pack_progress_of(const std::shared_ptr<ProgressSink<PackEvent>>& progress) -> PackProgressFn {
    // Captures the pointer by value: the function moves to a worker and must keep the sink alive
    // by itself.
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
    // The flag says whether the name was changed here. "Set" becomes "Set.plovanpack" with true;
    // "Set.zip" stays with false, and so does "v1.2", whose ".2" counts as an extension.
    if (chosen.has_extension()) return {std::move(chosen), false};
    chosen += ".plovanpack";
    return {std::move(chosen), true};
}

// Returns a copy of the root, so that no lock is held during the pack work. The caller goes on
// with this root even if another library is opened meanwhile.
auto pack_root(AppContext& app) -> Task<std::optional<std::filesystem::path>> {
    auto library = co_await app.library.read();
    if (!library->has_value()) co_return std::nullopt;
    co_return (*library)->root;
}

}  // namespace

// Having no library open is an ordinary answer here, not an error, so this cannot fail the way the
// other requests do.
auto library_status_now(AppContext& ctx) -> Task<LibraryStatus> {
    auto library = co_await ctx.library.read();
    if (!library->has_value()) co_return unconfigured_library_status();
    co_return build_library_status(**library);
}

auto get_library_entry(AppContext& ctx, LibraryGetReq req) -> Task<std::expected<LibraryEntry, AppError>> {
    auto library = co_await ctx.library.read();
    if (!library->has_value()) co_return std::unexpected(not_configured());
    auto entry = find_library_entry(**library, req.entry_id);
    if (!entry) co_return std::unexpected(library_error(std::move(entry).error()));
    // The view is built while the read lock is still held, because the look-up yields only a
    // pointer to the entry.
    co_return library_entry_view(**entry);
}

auto run_library_query(AppContext& ctx, LibraryQuery req) -> Task<std::expected<LibraryQueryResult, AppError>> {
    auto library = co_await ctx.library.read();
    if (!library->has_value()) co_return std::unexpected(not_configured());
    // A query walks the whole index. On the scheduler a burst of them would
    // hold every thread and each other command would wait behind them; on the
    // compute pool they queue among themselves. The read share is held here
    // until the answer is back.
    const LibraryState* state = &**library;
    // The closure carries a bare pointer into the library. It stays valid because the lock guard
    // lives in this coroutine's frame until the await below is over; releasing the guard earlier
    // would let a writer replace the library under the running query. Writers wait that long,
    // other readers do not.
    auto work = [state, req = std::move(req)]() mutable { return query_library(*state, std::move(req)); };
    auto answered = run_command_body(ctx.runtime->compute_pool(), DeadWorker::TaskAborted, std::move(work));
    co_return co_await std::move(answered);
}

void forward_scan_progress(ProgressSink<LibraryScanEvent>& sink, std::uint32_t scanned, std::uint32_t found) {
    sink.send(LibraryScanProgress{scanned, found});
}

// Scans in three steps: copy what is needed under the read lock, read the files on a worker with
// no lock, then apply the result under the write lock. The sink hears of the start, the progress
// and the finish; listeners hear of the change after that.
auto run_library_scan(AppContext& ctx, std::shared_ptr<ProgressSink<LibraryScanEvent>> progress)
    -> Task<std::expected<LibraryStatus, AppError>> {
    auto taken = co_await take_scan_snapshot(ctx);
    if (!taken) co_return std::unexpected(not_configured());
    ScanSnapshot snapshot = std::move(*taken);

    // Started only after the snapshot, so that a request without an open library leaves no job
    // behind. If the registry refuses the job, nothing has been sent to the sink yet.
    auto started = start_job(ctx.jobs, JobKind::LibraryScan, abbreviate_home(snapshot.origin.root, home_of(ctx)),
                             "library:scan", true);
    if (!started) co_return std::unexpected(app_error_from_core_owned(std::move(started).error()));
    // Every return below that does not end the job drops the handle, which
    // records the job as failed ("Auftrag unvollständig beendet").
    JobHandle job = std::move(*started);
    progress->send(LibraryScanStarted{job.id()});

    // The worker gets only the token, by which it can be told to stop; the job handle stays here,
    // and this coroutine alone ends the job. The inner function may capture the sink by reference,
    // since it does not outlive the call to scan_library.
    auto work = [snapshot = std::move(snapshot), progress, token = job.token()] {
        const ScanProgress report = [&progress](std::uint32_t scanned, std::uint32_t found) {
            forward_scan_progress(*progress, scanned, found);
        };
        return scan_library(snapshot.origin, snapshot.previous, report, token, snapshot.memo);
    };
    auto scanned_or_error = co_await run_command_body(ctx, DeadWorker::WorkerAborted, std::move(work));
    // Failure comes in two layers. PV_CO_TRY takes off the outer one, a worker that brought no
    // result, and the dropped handle then closes the job. The inner one is the scan's own error,
    // which ends the job with that error just below.
    auto scanned = PV_CO_TRY(std::move(scanned_or_error));
    if (!scanned) {
        // Kept as a constant and mapped twice, once for the job record and once for the caller;
        // the owning mapping would use it up the first time.
        const CoreError error(std::move(scanned).error());
        fail_job(std::move(job), app_error_from_core(error));
        co_return std::unexpected(app_error_from_core(error));
    }

    // Declared outside the block so that the lock is gone before the job is ended and events are
    // sent. It stays empty when the result was not applied.
    std::optional<LibraryStatus> status;
    {
        auto library = co_await ctx.library.write();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        status = apply_scan_result(**library, std::move(*scanned));
    }
    // The scan belonged to a library that was replaced meanwhile (another
    // root, or the same opened again): its result would describe neither.
    if (!status) {
        const CoreError cancelled(LibraryError::Cancelled{});
        fail_job(std::move(job), app_error_from_core(cancelled));
        co_return std::unexpected(app_error_from_core(cancelled));
    }
    // Sent only now that the index holds the result, so a page that asks at once gets the new
    // state.
    progress->send(LibraryScanFinished{*status});
    complete_job(std::move(job), NoResult{});
    announce_library_change(ctx, LibraryChangeReason::Scan, status->entry_count);
    // Written last: the time it takes delays this answer but not the events. Its outcome is not
    // looked at, as the scan is already complete without it.
    co_await write_library_index_cache(ctx);
    co_return std::move(*status);
}

// Edits one entry in two passes. The first, under the read lock, checks the patch and prepares the
// digest job; the file is then hashed with no lock held; the second, under the write lock, looks
// everything up again and stores the edit.
auto update_library_meta(AppContext& ctx, LibraryMetaPatchReq req) -> Task<std::expected<LibraryEntry, AppError>> {
    std::optional<EntryDigestJob> job;
    std::shared_ptr<DigestMemo> memo;
    {
        // A refusal is answered before anything is hashed.
        auto library = co_await ctx.library.read();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        const LibraryState& state = **library;
        auto entry = find_library_entry(state, req.entry_id);
        if (!entry) co_return std::unexpected(library_error(std::move(entry).error()));
        // A throwaway copy. validate_meta_patch works the patch into it, but in this pass only the
        // verdict counts.
        SidecarMeta meta = (*entry)->meta;
        if (auto checked = validate_meta_patch(state, meta, req.patch); !checked)
            co_return std::unexpected(library_error(std::move(checked).error()));
        job = prepare_entry_digest(state, req.entry_id);
        memo = state.memo;
    }
    auto digest = co_await digest_outside_lock(ctx, std::move(job), std::move(memo));
    // Nothing has been changed up to here, so a failed hash leaves the entry as it was.
    if (!digest) co_return std::unexpected(app_error_from_core_owned(std::move(digest).error()));

    LibraryEntry view;
    {
        // Checked again: the entry or the collections may have changed while
        // the file was hashed; apply_entry_meta uses the digest only for the
        // same file state.
        auto library = co_await ctx.library.write();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        LibraryState& state = **library;
        auto entry = find_library_entry(state, req.entry_id);
        if (!entry) co_return std::unexpected(library_error(std::move(entry).error()));
        // Taken afresh from the entry, not kept from the first pass, so that an edit made while
        // the file was hashed is the base of this one and is not undone by it.
        SidecarMeta meta = (*entry)->meta;
        if (auto checked = validate_meta_patch(state, meta, req.patch); !checked)
            co_return std::unexpected(library_error(std::move(checked).error()));
        // Set even when the patch leaves the entry as it was; the bulk edit, in contrast, skips
        // such entries.
        meta.updated_at = now_rfc3339();
        if (auto applied = apply_entry_meta(state, req.entry_id, meta, *digest); !applied)
            co_return std::unexpected(library_error(std::move(applied).error()));
        // Read back from the index so that the answer shows the entry as stored. The pointer is
        // not tested because the entry was found above under the same write lock.
        view = library_entry_view(*state.index.find(req.entry_id));
    }
    announce_library_change(ctx, LibraryChangeReason::Meta, 1);
    co_return view;
}

// Applies one edit to many entries in the order given. The run is not all or nothing: with the ids
// a, b, x, c and no entry x, a and b are edited, x ends the run with its error and c is not
// touched.
auto bulk_update_library_meta(AppContext& ctx, LibraryBulkMetaReq req) -> Task<std::expected<std::uint32_t, AppError>> {
    const BulkMetaEdit edit = bulk_edit_of(req);
    std::vector<EntryDigestJob> jobs;
    std::shared_ptr<DigestMemo> memo;
    {
        // Which entries will change and need a digest; the walk stops where
        // the real run will stop.
        auto library = co_await ctx.library.read();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        // The ids are counted as sent, repeats included: 5000 pass, 5001 are refused. The test
        // comes after the one for an open library, so NotConfigured wins if both apply.
        if (req.entry_ids.size() > k_bulk_meta_max_ids)
            co_return std::unexpected(invalid_input("entryIds", "Höchstens 5000 Dateien auf einmal"));
        const LibraryState& state = **library;
        for (const auto& id : req.entry_ids) {
            const auto* entry = state.index.find(id);
            // No error is raised in this pass. The write pass meets the same id and reports it, or
            // finds that it has become valid by then.
            if (!entry) break;
            auto edited = bulk_edited_meta(state, entry->meta, edit);
            if (!edited) break;
            // An entry the edit leaves as it is will not be written, so its file need not be read.
            if (*edited == entry->meta) continue;
            auto job = prepare_entry_digest(state, id);
            // An id sent twice gets one job: for a, b, a the third finds a already listed. The
            // digest is stored by id and so serves both turns in the write pass.
            if (job && std::none_of(jobs.begin(), jobs.end(), [&](const EntryDigestJob& j) { return j.id == id; }))
                jobs.push_back(std::move(*job));
        }
        memo = state.memo;
    }
    std::map<std::string, EntryDigest> digests;
    if (!jobs.empty()) {
        // One worker hashes the files one after the other and owns all it needs, so the library
        // stays usable for the whole time.
        auto work = [jobs = std::move(jobs), memo]() mutable {
            std::map<std::string, EntryDigest> out;
            for (auto& job : jobs) {
                // Copied before the move. Passed directly as job.id, it would be read by emplace
                // only after the job had been handed away.
                auto id = job.id;
                out.emplace(std::move(id), compute_entry_digest(std::move(job), *memo));
            }
            return out;
        };
        auto hashed_or_error = co_await run_command_body(ctx, DeadWorker::WorkerAborted, std::move(work));
        // A failure here ends the request before a single entry has been edited.
        auto hashed = PV_CO_TRY(std::move(hashed_or_error));
        digests = std::move(hashed);
    }

    std::uint32_t changed = 0;
    std::optional<AppError> failure;
    {
        // One write lock covers the whole run, so no other command sees the entries half edited.
        auto library = co_await ctx.library.write();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        LibraryState& state = **library;
        for (const auto& id : req.entry_ids) {
            // Looked up again, as the entry may have gone or changed since the read pass.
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
            // Compared before the time is set. With a new updated_at each entry would differ, and
            // all of them would be written and counted.
            if (*edited == (*entry)->meta) continue;
            edited->updated_at = now_rfc3339();
            // Stays empty if the first pass prepared no digest for this id, because none was
            // needed or because the entry was still unaffected by the edit then.
            std::optional<EntryDigest> digest;
            if (auto it = digests.find(id); it != digests.end()) digest = it->second;
            if (auto applied = apply_entry_meta(state, id, *edited, digest); !applied) {
                failure = library_error(std::move(applied).error());
                break;
            }
            ++changed;
        }
    }
    if (failure) co_return std::unexpected(std::move(*failure));
    // When no entry changed there is no event, yet the request succeeds and answers 0.
    if (changed > 0) announce_library_change(ctx, LibraryChangeReason::Meta, changed);
    co_return changed;
}

auto set_library_collections(AppContext& ctx, LibrarySetCollectionsReq req)
    -> Task<std::expected<LibraryStatus, AppError>> {
    LibraryStatus status;
    {
        auto library = co_await ctx.library.write();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        if (auto replaced = replace_library_collections(**library, std::move(req.collections)); !replaced)
            co_return std::unexpected(library_error(std::move(replaced).error()));
        // Built under the same write lock, so the answer shows exactly this change and nothing
        // that came after it.
        status = build_library_status(**library);
    }
    // The count is 0 because no entry is counted, but the event still goes out so that listeners
    // learn of the new collections.
    announce_library_change(ctx, LibraryChangeReason::Meta, 0);
    co_return status;
}

auto import_into_library(AppContext& ctx, LibraryImportReq req)
    -> Task<std::expected<std::vector<LibraryEntry>, AppError>> {
    // Handles first: an unknown one is refused before the library is locked.
    std::vector<std::filesystem::path> sources;
    sources.reserve(req.handle_ids.size());
    for (const auto& id : req.handle_ids) {
        auto path = lookup_file_handle(ctx.handles, id);
        if (!path) co_return std::unexpected(AppError(AppError::NotFound{EntityKind::FileHandle, id}));
        sources.push_back(std::move(*path));
    }
    // Read before the library is locked, so the write lock is not held for the sake of the
    // settings. The value is a copy, and a later change of the name does not reach this import.
    const std::string default_author = settings_snapshot(*ctx.settings).profile.display_name;
    const ImportMeta meta = req.meta.value_or(ImportMeta{});

    std::expected<std::vector<LibraryEntry>, AppError> imported;
    {
        auto library = co_await ctx.library.write();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        // The copy runs on a worker while this task keeps the write lock, so
        // no other library command sees a half-done import.
        LibraryState* state = &**library;
        // The pointer to the library is valid because this coroutine keeps the guard while it
        // waits. The worker returns its refusal as a CoreError, so that it comes back in the same
        // layer as a dead worker; the pack requests return a LibraryError instead and have two
        // layers to unwrap.
        auto work = [state, sources = std::move(sources), subfolder = req.subfolder, default_author, meta]()
            -> std::expected<std::vector<LibraryEntry>, CoreError> {
            auto entries = import_files(*state, sources, subfolder, default_author, meta);
            if (!entries) return std::unexpected(CoreError(std::move(entries).error()));
            return std::move(*entries);
        };
        imported = co_await run_command_body(ctx, DeadWorker::WorkerAborted, std::move(work));
    }
    // Looked at only after the lock is released. A failed import returns here and announces
    // nothing.
    PV_CO_TRY_VOID(imported);
    announce_library_change(ctx, LibraryChangeReason::Import, static_cast<std::uint32_t>(imported->size()));
    co_return std::move(*imported);
}

auto library_entry_file_handle(AppContext& ctx, LibraryGetReq req) -> Task<std::expected<FileHandleInfo, AppError>> {
    // Both are copied under one lock, so they belong to the same library even if another root is
    // opened before the handle is registered.
    std::filesystem::path path, root;
    {
        auto library = co_await ctx.library.read();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        auto found = library_entry_path(**library, req.entry_id);
        if (!found) co_return std::unexpected(library_error(std::move(found).error()));
        path = std::move(*found);
        root = (*library)->root;
    }
    auto handle = register_file_handle_under(ctx.handles, root, path, FileSource::Library);
    if (!handle) co_return std::unexpected(app_error_from_io(handle.error()));
    co_return std::move(*handle);
}

// The read lock is held during the removal, so the library cannot be replaced by another one
// meanwhile; other readers are not held up.
auto clear_library_thumbnails(AppContext& ctx) -> Task<std::expected<void, AppError>> {
    auto library = co_await ctx.library.read();
    // With an error code remove_all reports a failure here and does not throw, so each branch can
    // decide what it means.
    std::error_code ec;
    if (!library->has_value()) {
        // Nothing is open whose thumbnails could be shown: a leftover folder
        // that resists is no reason to refuse.
        std::filesystem::remove_all(ctx.folders.cache_dir / "thumbs", ec);
        co_return std::expected<void, AppError>();
    }
    const auto& thumbs = (*library)->thumbs_dir;
    std::filesystem::remove_all(thumbs, ec);
    // A folder that is already gone is the state that was asked for and counts as success.
    if (ec && ec != std::errc::no_such_file_or_directory)
        co_return std::unexpected(app_error_from_io(io_error_with_op(IoOp::Remove, thumbs, SystemError::from_error_code(ec))));
    co_return std::expected<void, AppError>();
}

// First half of a root change. A folder that passes the probe is remembered under its candidate
// id, and use_library_root later takes that id, not a path.
auto probe_chosen_root(std::shared_ptr<AppContext> ctx, std::filesystem::path folder)
    -> Task<std::expected<RootCandidate, AppError>> {
    // The closure holds its own share of the context, so the context outlives the worker's use of
    // it.
    auto work = [ctx, folder = std::move(folder)]() -> std::expected<RootCandidate, CoreError> {
        auto probed = probe_root_candidate(root_check_folders(*ctx), folder, home_of(*ctx));
        if (!probed) return std::unexpected(CoreError(std::move(probed).error()));
        return std::move(*probed);
    };
    auto probed_or_error = co_await run_command_body(*ctx, DeadWorker::WorkerAborted, std::move(work));
    auto probed = PV_CO_TRY(std::move(probed_or_error));
    // Reached only by a successful probe, so a refused folder never becomes a candidate. The times
    // come from the steady clock, which a change of the system time does not move.
    ctx->root_candidates.with([&](RootCandidates& list) {
        remember_root_candidate(list, RootCandidateEntry{probed.candidate_id, probed.folder, std::chrono::steady_clock::now()},
                                std::chrono::steady_clock::now());
    });
    co_return std::move(probed);
}

// Second half of a root change: finds the remembered folder, opens it on a worker, swaps it in
// under the write lock and leaves the rescan to a task of its own.
auto use_library_root(std::shared_ptr<AppContext> ctx, LibraryUseRootReq req)
    -> Task<std::expected<LibraryStatus, AppError>> {
    // One root change at a time, from the look-up to the swap.
    auto serial = co_await ctx->root_change.write();
    // Keeps two failures apart: a list that cannot be used is an internal error, while an id that
    // is not found is an ordinary refusal. The path is a copy, usable after the list is released.
    struct Found {
        bool unusable = false;
        std::optional<std::filesystem::path> root;
    };
    const auto found = ctx->root_candidates.with([&](RootCandidates& list) {
        if (list.unusable) return Found{true, std::nullopt};
        return Found{false, find_root_candidate(list, req.candidate_id, std::chrono::steady_clock::now())};
    });
    if (found.unusable) co_return std::unexpected(app_error_from_core_owned(internal_error("Kandidatenliste gesperrt")));
    if (!found.root)
        co_return std::unexpected(app_error_from_core_owned(not_found_error(EntityKind::Plan, req.candidate_id)));

    // The old library stays open and in use while the new one is prepared. If this fails, the
    // request returns before the swap and the old one remains.
    auto work = [ctx, root = *found.root, initialize = req.initialize] { return initialize_library(ctx, root, initialize); };
    auto opened_or_error = co_await run_command_body(*ctx, DeadWorker::WorkerAborted, std::move(work));
    auto opened = PV_CO_TRY(std::move(opened_or_error));
    // Must come before the swap, which moves the opened library away.
    const LibraryStatus status = build_library_status(opened);
    {
        // Held for the swap alone, as all the slow work is done by now.
        auto library = co_await ctx->library.write();
        *library = std::move(opened);
    }
    ctx->events->emit(LibraryChanged{LibraryChangeReason::RootChanged, 0});
    ctx->events->emit(ProjectsChanged{std::nullopt});
    // Not awaited: the page hears of its end through the "scan" event. It
    // waits for this request's hold of the root change, which ends with the
    // request, so the answer goes out before the rescan can end.
    ctx->runtime->spawn([](std::shared_ptr<AppContext> app) -> Task<void> {
        {
            // Waits for the request's write hold to end. The context comes in as a parameter and
            // not as a capture: a coroutine keeps its parameters in its own frame, whereas
            // captures die with the temporary lambda.
            auto after_answer = co_await app->root_change.read();
        }
        // The hold was given back with the block above, so a further root change need not wait for
        // this scan.
        co_await rescan_library(*app);
        announce_library_change(*app, LibraryChangeReason::Scan, 0);
    }(ctx));
    co_return status;
}

auto export_library_pack(AppContext& ctx, PackExportReq req, std::filesystem::path chosen,
                         std::shared_ptr<ProgressSink<PackEvent>> progress)
    -> Task<std::expected<FileHandleInfo, AppError>> {
    // The dialog asked about overwriting the name it showed, not the one with
    // the extension added: a file already there under that one stays.
    auto [target, extended] = with_pack_extension(std::move(chosen));

    // The names and the root are copied under one lock and fit together. A single unknown id
    // refuses the whole export, before any job exists.
    std::filesystem::path root;
    std::vector<std::string> rel_paths;
    {
        auto library = co_await ctx.library.read();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        rel_paths.reserve(req.entry_ids.size());
        for (const auto& id : req.entry_ids) {
            auto entry = find_library_entry(**library, id);
            if (!entry) co_return std::unexpected(library_error(std::move(entry).error()));
            rel_paths.push_back((*entry)->rel_path);
        }
        root = (*library)->root;
    }

    auto started = start_job(ctx.jobs, JobKind::PackExport, req.title, "library:pack", true);
    if (!started) co_return std::unexpected(app_error_from_core_owned(std::move(started).error()));
    // Every return below that does not end the job drops the handle, which
    // records the job as failed ("Auftrag unvollständig beendet").
    JobHandle job = std::move(*started);
    progress->send(PackStarted{job.id(), static_cast<std::uint32_t>(rel_paths.size())});

    // The target is copied, not moved, as it is registered further down. Sidecars are included
    // unless the page says otherwise. A chosen "Set" is written as "Set.plovanpack" with
    // Replace::No, while a chosen "Set.plovanpack" may replace the file the dialog asked about.
    PackExportRequest request{std::move(rel_paths), target, req.include_sidecars.value_or(true), req.title,
                              settings_snapshot(*ctx.settings).profile.display_name, ctx.app_version,
                              extended ? Replace::No : Replace::Yes};
    auto work = [root = std::move(root), request = std::move(request), report = pack_progress_of(progress),
                 token = job.token()] { return export_pack(root, request, report, token); };
    auto exported_or_error = co_await run_command_body(ctx, DeadWorker::WorkerAborted, std::move(work));
    auto exported = PV_CO_TRY(std::move(exported_or_error));
    if (!exported) co_return std::unexpected(end_pack_job_failed(std::move(job), std::move(exported).error()));

    // Registered before "finished", so the page never hears of success from a
    // pack it cannot be handed.
    auto handle = register_file_handle(ctx.handles, target, FileSource::Export);
    if (!handle) co_return std::unexpected(app_error_from_io(handle.error()));
    progress->send(PackFinished{});
    // The job record gets a copy first; only then may the handle be moved into the answer.
    complete_job(std::move(job), FileResult{*handle});
    co_return std::move(*handle);
}

// Not refused while a pack job runs: it reads the pack and changes nothing.
auto inspect_library_pack(AppContext& ctx, PackInspectReq req) -> Task<std::expected<PackInspectResult, AppError>> {
    auto pack = lookup_file_handle(ctx.handles, req.handle_id);
    if (!pack) co_return std::unexpected(AppError(AppError::NotFound{EntityKind::FileHandle, req.handle_id}));
    auto root = co_await pack_root(ctx);
    if (!root) co_return std::unexpected(not_configured());
    auto work = [pack = std::move(*pack), root = std::move(*root)] { return inspect_pack(pack, root); };
    auto inspected_or_error = co_await run_command_body(ctx, DeadWorker::WorkerAborted, std::move(work));
    auto inspected = PV_CO_TRY(std::move(inspected_or_error));
    if (!inspected) co_return std::unexpected(library_error(std::move(inspected).error()));
    PackInspectResult result = std::move(*inspected);
    // Filled in here because inspect_pack is given only the path and does not know the handle.
    result.handle_id = req.handle_id;
    co_return result;
}

auto import_library_pack(AppContext& ctx, PackImportReq req, std::shared_ptr<ProgressSink<PackEvent>> progress)
    -> Task<std::expected<PackImportSummary, AppError>> {
    auto pack = lookup_file_handle(ctx.handles, req.handle_id);
    if (!pack) co_return std::unexpected(AppError(AppError::NotFound{EntityKind::FileHandle, req.handle_id}));
    auto root = co_await pack_root(ctx);
    if (!root) co_return std::unexpected(not_configured());

    // Uses the same key as the export; the kind tells the two apart.
    auto started = start_job(ctx.jobs, JobKind::PackImport, req.handle_id, "library:pack", true);
    if (!started) co_return std::unexpected(app_error_from_core_owned(std::move(started).error()));
    JobHandle job = std::move(*started);
    // The entry count is known only once the worker has opened the pack.
    progress->send(PackStarted{job.id(), 0});

    // The worker gets only the root path and no library state, so the index knows nothing of the
    // new files until the rescan below.
    auto work = [root = std::move(*root), pack = std::move(*pack), policy = req.conflict_policy,
                 report = pack_progress_of(progress),
                 token = job.token()] { return import_pack(root, pack, policy, report, token); };
    auto imported_or_error = co_await run_command_body(ctx, DeadWorker::WorkerAborted, std::move(work));
    auto imported = PV_CO_TRY(std::move(imported_or_error));
    if (!imported) co_return std::unexpected(end_pack_job_failed(std::move(job), std::move(imported).error()));

    const PackImportSummary summary = *imported;
    progress->send(PackFinished{});
    complete_job(std::move(job), NoResult{});
    // The job has already ended, so "finished" does not yet mean that the index shows the entries;
    // the library change announced after the rescan does.
    co_await rescan_library(ctx);
    // Counts the entries that were written: 3 imported, 1 renamed and 2 overwritten give 6. It
    // goes out even when the sum is 0.
    announce_library_change(ctx, LibraryChangeReason::PackImport,
                            summary.imported + summary.renamed + summary.overwritten);
    co_return summary;
}

}  // namespace pv
