/*
 * Takes the events of the main window through one handler, which sends drops to on_drop and close
 * requests to on_close. A drop's position is converted at once, then a worker registers the paths
 * and emits the handles. A close is held back by setting a flag in the event itself, and the page
 * is sent the list of running jobs.
 */
#include "desktop/lib/main_window.h"

#include <memory>
#include <utility>

#include "core/app/context.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/app_state.h"

namespace pv::desktop {
namespace {

constexpr std::string_view k_main = "main";

// Null without a registered state. The callers then do nothing, so a drop is ignored and a close
// goes through.
auto application(shell::Host& host) -> std::shared_ptr<AppContext> {
    auto state = host.state<AppState>();
    return state ? state->ctx : nullptr;
}

void on_drop(shell::Host& host, const std::string& label, shell::FileDrop& drop) {
    if (drop.paths.empty()) return;
    auto ctx = application(host);
    if (!ctx || !ctx->runtime) return;
    // The host is asked before the hand-over, so the worker captures only values and the shared
    // context.
    auto position = logical_drop_position(host, label, drop.x, drop.y);
    // Reading a path's metadata can hang on a stale network mount, so the
    // main thread only hands the paths over.
    ctx->runtime->blocking_pool().submit([ctx, paths = std::move(drop.paths), position] {
        auto handles = register_dropped_paths(ctx->handles, paths);
        if (handles.empty() || !ctx->events) return;
        ctx->events->emit(FilesDropped{std::move(handles), position});
    });
}

void on_close(shell::Host& host, shell::CloseRequested& close) {
    auto ctx = application(host);
    if (!ctx || !ctx->jobs) return;
    // Once this flag is set, the window closes even while jobs run.
    if (ctx->close_allowed.load(std::memory_order_acquire)) return;
    auto running = active_jobs(*ctx->jobs);  // a copy; the registry's lock is released again
    if (running.empty()) return;
    close.prevent = true;
    emit_app_event(host, CloseRequested{std::move(running)});
}

}  // namespace

auto logical_drop_position(shell::Host& host, const std::string& label, double x, double y) -> DropPosition {
    double scale = host.window_scale_factor(label).value_or(1.0);
    // Written as a negation so that NaN is caught along with zero and negatives. With a scale of
    // 2, x = 300 becomes 150.
    if (!(scale > 0)) scale = 1.0;
    return DropPosition{x / scale, y / scale};
}

auto register_dropped_paths(FileHandleRegistry& registry, const std::vector<std::string>& paths)
    -> std::vector<FileHandleInfo> {
    std::vector<FileHandleInfo> handles;
    for (const auto& path : paths)
        if (auto info = register_file_handle(registry, path, FileSource::Drop)) handles.push_back(std::move(*info));
    return handles;
}

void handle_main_window_event(shell::Host& host, shell::WindowEvent& event) {
    if (event.label != k_main) return;
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, shell::FileDrop>) on_drop(host, event.label, e);
            else on_close(host, e);
        },
        event.event);
}

void focus_main_window(shell::Host& host, std::vector<std::string>, std::string) {
    if (!host.has_window(k_main)) return;
    host.window_unminimize(k_main);
    host.window_focus(k_main);
}

}  // namespace pv::desktop
