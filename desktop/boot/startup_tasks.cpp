/*
 * Does the work of a started run that nobody waits for, in two coroutines. run_startup_tasks goes
 * through recovery, library, programs and catalog strictly one after another;
 * check_updates_automatically sleeps first and then decides from the settings whether a check is
 * due. StartupSteps and AutoUpdateSeams let a caller replace single steps, and the empty ones get
 * the real functions. Returned errors end in the log, as neither coroutine passes a result on.
 */
#include "desktop/boot/startup_tasks.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/app/blocking.h"
#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "core/app/misc_ops.h"
#include "core/app/programs_ops.h"
#include "core/error/display.h"
#include "core/log/log.h"
#include "core/runtime/sleep.h"
#include "core/settings/store.h"
#include "core/util/time.h"
#include "desktop/commands/updater.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/app_state.h"
#include "desktop/shell/host.h"
#include "core/util/try.h"

namespace pv::boot {
namespace {

constexpr std::string_view kTarget = "plovan_studio::boot";

auto detect_at_start(std::shared_ptr<AppContext> ctx) -> Task<std::expected<void, CoreError>> {
    // The scan's own result is dropped; only success or the error goes back to run_startup_tasks.
    PV_CO_TRY_VOID(co_await rescan_programs(std::move(ctx)));
    co_return std::expected<void, CoreError>();
}

auto refresh_at_start(std::shared_ptr<AppContext> ctx) -> Task<std::expected<void, CoreError>> {
    // The call works on *ctx, so the shared pointer held in this coroutine's frame keeps the
    // context alive across the wait.
    PV_CO_TRY_VOID(co_await refresh_catalog(*ctx));
    co_return std::expected<void, CoreError>();
}

void fill_defaults(StartupSteps& steps) {
    if (!steps.recover) steps.recover = [](const AppContext& ctx) { recover_after_crash(ctx); };
    if (!steps.library) steps.library = [](std::shared_ptr<AppContext> ctx) { return open_configured_library(std::move(ctx)); };
    if (!steps.programs) steps.programs = detect_at_start;
    if (!steps.catalog) steps.catalog = refresh_at_start;
}

}  // namespace

auto run_startup_tasks(std::shared_ptr<AppContext> ctx) -> Task<void> {
    // Not a coroutine itself: it hands back the task of the other overload, and the empty
    // StartupSteps makes that one use every default.
    return run_startup_tasks(std::move(ctx), StartupSteps{});
}

auto run_startup_tasks(std::shared_ptr<AppContext> ctx, StartupSteps steps) -> Task<void> {
    fill_defaults(steps);
    std::optional<CoreError> failure;

    // Holds its own shared pointer and its own copy of the step, so it does not depend on the
    // lifetime of this frame's variables.
    auto recover = [ctx, recover = steps.recover] { recover(*ctx); };
    auto recovered = co_await run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(recover));
    // Opened once recovery has ended, whether it succeeded or not. Opening it only on success
    // would have this function leave the gate shut after a failed recovery.
    ctx->install_gate.open();
    if (!recovered) {
        // A failed recovery skips the library and the program scan, but not the catalog refresh
        // below.
        failure = std::move(recovered).error();
    } else {
        co_await steps.library(ctx);
        auto programs = co_await steps.programs(ctx);
        if (!programs) failure = std::move(programs).error();
    }
    if (failure) log::error(kTarget, fmt::format("Start im Hintergrund: {}", display_text(*failure)));

    // The settings are read only now, so a change made while the earlier steps ran still counts.
    if (settings_snapshot(*ctx->settings).catalog.auto_refresh) {
        auto refreshed = co_await steps.catalog(ctx);
        if (!refreshed)
            log::info(kTarget, fmt::format("Katalog-Aktualisierung beim Start: {}", display_text(refreshed.error())));
    }
}

auto update_check_due(const UpdatesSettings& updates, std::chrono::system_clock::time_point now) -> bool {
    std::chrono::system_clock::duration interval{};
    switch (updates.frequency) {
        case UpdateFrequency::Never: return false;
        case UpdateFrequency::Daily: interval = k_daily_check_interval; break;
        case UpdateFrequency::Weekly: interval = k_weekly_check_interval; break;
    }
    // No earlier check, or a time that cannot be parsed, makes the check due at once.
    if (!updates.last_check_at) return true;
    const auto last = parse_rfc3339(*updates.last_check_at);
    if (!last) return true;
    // A check exactly one interval old is due. If the clock was set back and the last check lies
    // two hours ahead, the difference is -2 h and the check has to wait.
    return now - *last >= interval;
}

auto check_updates_automatically(shell::Host& app, AutoUpdateSeams seams) -> Task<void> {
    co_await sleep_for(seams.delay);
    // Looked up after the sleep, so it reflects the state at that moment; without a state or
    // context the task ends silently.
    auto state = app.state<desktop::AppState>();
    if (!state || !state->ctx) co_return;
    const auto settings = settings_snapshot(*state->ctx->settings);
    const auto now = seams.now ? seams.now() : std::chrono::system_clock::now();
    if (!update_check_due(settings.updates, now)) co_return;

    if (!seams.check) seams.check = commands::check_for_update;
    auto checked = co_await seams.check(app, *state);
    // A failed check is logged as information and sends no event from here, since the user did not
    // ask for it.
    if (!checked) {
        std::string text;
        fmt_app_error_json(text, checked.error());
        log::info(kTarget, fmt::format("Automatische Update-Prüfung ohne Ergebnis: {}", text));
        co_return;
    }
    if (checked->available) desktop::emit_app_event(app, UpdateAvailable{*checked});
}

}  // namespace pv::boot
