#include "core/app/library_ops.h"

#include <sys/stat.h>

#include <algorithm>
#include <semaphore>
#include <thread>

#include <fmt/format.h>

#include "core/app/blocking.h"
#include "core/app/context.h"
#include "core/error/display.h"
#include "core/library/entries.h"
#include "core/library/sidecar.h"
#include "core/library/thumbs.h"
#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/platform/guards.h"
#include "core/util/decoder_guard.h"
#include "core/util/path_text.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {

auto thumbnail_slot_count() -> unsigned { return std::max(2u, std::thread::hardware_concurrency()); }

namespace {

// Taken before the library lock: a grid of a hundred requests then holds
// neither a hundred decode buffers nor a hundred read shares that a writer
// would have to wait out.
auto thumbnail_slots() -> std::counting_semaphore<>& {
    static std::counting_semaphore<> slots(thumbnail_slot_count());
    return slots;
}

struct SlotGuard {
    SlotGuard() { thumbnail_slots().acquire(); }
    ~SlotGuard() { thumbnail_slots().release(); }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
};

}  // namespace

auto library_env(const AppContext& ctx) -> LibraryEnv {
    std::optional<std::filesystem::path> home;
    if (!ctx.folders.home_dir.empty()) home = ctx.folders.home_dir;
    return LibraryEnv{ctx.folders.cache_dir, ctx.packs_dir, std::move(home), nullptr};
}

auto open_library(const std::shared_ptr<AppContext>& ctx, const std::filesystem::path& root)
    -> std::expected<LibraryState, CoreError> {
    auto env = library_env(*ctx);
    // Runs on the library's event thread: it must neither keep the application
    // alive nor wait for the library, so it only starts the refresh.
    env.on_change = [weak = std::weak_ptr<AppContext>(ctx)](std::uint64_t changed_count) {
        auto strong = weak.lock();
        if (!strong || !strong->runtime) return;
        auto runtime = strong->runtime;
        runtime->spawn(refresh_library_in_background(std::move(strong), changed_count));
    };
    return open_library(env, root);
}

auto rescan_library(AppContext& ctx) -> Task<void> {
    ScanOrigin origin;
    std::map<std::string, IndexEntry> previous;
    std::shared_ptr<DigestMemo> memo;
    {
        auto library = co_await ctx.library.read();
        if (!library->has_value()) co_return;
        origin = scan_origin(**library);
        previous = (*library)->index.snapshot_by_path();
        memo = (*library)->memo;
    }
    // A token of its own that nothing cancels.
    auto work = [origin = std::move(origin), previous = std::move(previous), memo = std::move(memo)] {
        return scan_library(origin, previous, {}, CancellationToken(), memo);
    };
    auto scanned = co_await run_command_body<CoreError>(ctx, DeadWorker::WorkerAborted, std::move(work));
    if (!scanned || !*scanned) co_return;
    {
        auto library = co_await ctx.library.write();
        if (!library->has_value()) co_return;
        apply_scan_result(**library, std::move(**scanned));
    }
    co_await write_library_index_cache(ctx);
}

auto write_library_index_cache(AppContext& ctx) -> Task<void> {
    std::optional<IndexCacheSnapshot> snapshot;
    {
        auto library = co_await ctx.library.read();
        if (!library->has_value()) co_return;
        snapshot = take_index_cache_snapshot(**library);
    }
    if (!snapshot) co_return;
    // The copy goes with the worker and is freed there.
    auto work = [snapshot = std::move(*snapshot)] { write_index_cache(snapshot); };
    (void)co_await run_command_body<CoreError>(ctx, DeadWorker::WorkerAborted, std::move(work));
}

auto refresh_library_in_background(std::shared_ptr<AppContext> ctx, std::uint64_t changed_count) -> Task<void> {
    co_await rescan_library(*ctx);
    ctx->events->emit(LibraryChanged{LibraryChangeReason::Watcher, static_cast<std::uint32_t>(changed_count)});
}

auto open_configured_library(std::shared_ptr<AppContext> ctx, LibraryOpener opener) -> Task<void> {
    const auto settings = settings_snapshot(*ctx->settings);
    if (!settings.library_root) co_return;
    const std::filesystem::path root = *settings.library_root;
    if (!opener) opener = [](const std::shared_ptr<AppContext>& c, const std::filesystem::path& r) { return open_library(c, r); };
    auto work = [ctx, root, opener = std::move(opener)] { return opener(ctx, root); };
    auto opened = co_await run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(work));
    if (!opened) {
        log::warn("plovan_core::library", fmt::format("Bibliothek {} nicht geöffnet: {}", path_display_text(root),
                                                      display_text(opened.error())));
        co_return;
    }
    // A root the user chose meanwhile wins: it is recorded in the settings
    // before it reaches the slot, so either sign of it leaves ours out.
    std::optional<LibraryState> unused;
    {
        auto library = co_await ctx->library.write();
        if (library->has_value() || settings_snapshot(*ctx->settings).library_root != settings.library_root) {
            unused = std::move(*opened);
        } else {
            *library = std::move(*opened);
        }
    }
    if (unused) {
        // Its watcher's threads are joined here, outside the lock.
        unused.reset();
        co_return;
    }
    // The page may have asked for the status before the library was open and
    // keeps that answer until told otherwise: once when the cached index is in
    // the slot, once when the start's rescan has been applied.
    ctx->events->emit(LibraryChanged{LibraryChangeReason::RootChanged, 0});
    co_await rescan_library(*ctx);
    ctx->events->emit(LibraryChanged{LibraryChangeReason::Scan, 0});
}

auto root_check_folders(const AppContext& ctx) -> RootCheckFolders {
    return RootCheckFolders{ctx.os, protected_folders().program_files,
                            {ctx.folders.data_dir, ctx.folders.cache_dir, ctx.folders.config_dir, ctx.folders.logs_dir}};
}

auto initialize_library(const std::shared_ptr<AppContext>& shared, const std::filesystem::path& root, bool initialize)
    -> std::expected<LibraryState, CoreError> {
    AppContext& ctx = *shared;
    const auto folders = root_check_folders(ctx);
    if (auto checked = check_library_root(folders, root); !checked) return std::unexpected(CoreError(std::move(checked).error()));
    if (initialize) {
        if (auto laid = lay_out_library(root); !laid) return std::unexpected(CoreError(std::move(laid).error()));
    }
    auto state = PV_TRY(open_library(shared, root));
    const std::string text = lossy_utf8(root.native());
    const auto previous = settings_snapshot(*ctx.settings).library_root;
    PV_TRY_VOID(ctx.settings->change([&](Settings& s) { s.library_root = text; }));
    if (auto recorded = ctx.state->change([&](PersistedState& s) { s.library_root = text; }); !recorded) {
        // The two records name one root: the settings go back to theirs.
        (void)ctx.settings->change([&](Settings& s) { s.library_root = previous; });
        return std::unexpected(CoreError(std::move(recorded).error()));
    }
    return state;
}

auto render_thumbnail(AppContext& ctx, std::string_view entry_id) -> std::expected<std::filesystem::path, CoreError> {
    SlotGuard slot;
    // Held until the cache file is written, so no writer changes the entry
    // under a render.
    auto library = ctx.library.read_blocking();
    if (!library->has_value()) return std::unexpected(CoreError(LibraryError::NotConfigured{}));
    const LibraryState& state = **library;
    const auto entry = find_library_entry(state, entry_id);
    if (!entry) return std::unexpected(CoreError(entry.error()));
    auto source = join_relative(state.root, (*entry)->rel_path);
    if (!source) return std::unexpected(CoreError(LibraryError(source.error())));
    const auto cache_path = thumbnail_cache_path(state.thumbs_dir, **entry);
    struct stat st {};
    if (::stat(cache_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return cache_path;
    // A library file replaced by a link to something outside the library is
    // never drawn for the page.
    if (auto checked = check_no_links_under_root(state.root, *source); !checked)
        return std::unexpected(CoreError(library_error_from_fs(std::move(checked).error())));
    auto png = catch_decoder_crash("Vorschau", [&] { return make_thumbnail_png(*source, state.fonts); });
    if (!png) return std::unexpected(CoreError(thumbnail_error("Datei", png.error())));
    if (!*png) return std::unexpected(CoreError(png->error()));
    if (auto written = write_atomic(cache_path, **png); !written)
        return std::unexpected(CoreError(LibraryError(written.error())));
    return cache_path;
}

}  // namespace pv
