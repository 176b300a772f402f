// g++ 12 pairs asio's aligned frame allocation with the sized delete of the
// frame base once it inlines both, and warns about a mismatch that is not there;
// and it takes the optional channel of the argument decoding for one that may
// be read unset, which the decoding never does. Both before the first include,
// where the templates are instantiated.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "desktop/commands/library.h"

#include <map>
#include <optional>
#include <utility>

#include "core/app/context.h"
#include "core/error/mapping.h"
#include "core/jobs/registry.h"
#include "core/library/entries.h"
#include "core/library/query.h"
#include "core/library/scan.h"
#include "core/util/home.h"

namespace pv::commands {
namespace {

auto library_error(LibraryError error) -> AppError { return app_error_from_core_owned(CoreError(std::move(error))); }
auto not_configured() -> AppError { return library_error(LibraryError::NotConfigured{}); }

auto home_of(const AppContext& app) -> std::optional<std::filesystem::path> {
    if (app.home_dir.empty()) return std::nullopt;
    return app.home_dir;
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
    co_return query_library(**library, std::move(req));
}

// What a scan takes from the open library, copied under the read lock.
struct ScanSnapshot {
    ScanOrigin origin;
    std::map<std::string, IndexEntry> previous;
    std::shared_ptr<DigestMemo> memo;
};

auto library_scan(CommandContext ctx, Progress<LibraryScanEvent> progress)
    -> Task<std::expected<LibraryStatus, AppError>> {
    auto app = ctx.context();
    ScanSnapshot snapshot;
    {
        auto library = co_await app->library.read();
        if (!library->has_value()) co_return std::unexpected(not_configured());
        const LibraryState& state = **library;
        snapshot = ScanSnapshot{scan_origin(state), state.index.snapshot_by_path(), state.memo};
    }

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
    auto scanned = co_await app->run_blocking(std::move(work));
    if (!scanned) co_return std::unexpected(app_error_from_core_owned(std::move(scanned).error()));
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

}  // namespace

void forward_scan_progress(ProgressSink<LibraryScanEvent>& sink, std::uint32_t scanned, std::uint32_t found) {
    sink.send(LibraryScanProgress{scanned, found});
}

auto library_commands() -> std::vector<CommandSpec> {
    return {
        command<&library_status>("library_status", "allow-library"),
        command<&library_get>("library_get", "allow-library"),
        command<&library_query>("library_query", "allow-library"),
        command<&library_scan>("library_scan", "allow-library"),
    };
}

}  // namespace pv::commands
