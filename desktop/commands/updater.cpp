/*
 * Checks for a newer release of the program and installs it. A check leaves its result in the
 * pending slot of the shared state, guarded by that slot's mutex; an install takes it from there,
 * or runs a check itself when the slot is empty. The install is tracked as a job, reports its
 * progress through a rate limiter and finishes by asking the host to restart. Updater errors pass
 * through one mapping before they reach the caller.
 */
#include "desktop/commands/updater.h"

#include "core/app/context.h"
#include "core/jobs/registry.h"
#include "core/settings/store.h"
#include "core/util/time.h"
#include "core/util/try.h"

namespace pv::commands {
namespace {

// Settings held in the state take precedence; without them they are built from the context's
// endpoints.
auto settings_of(const desktop::AppState& state) -> updater::UpdaterSettings {
    return state.updater_settings ? *state.updater_settings : updater::builtin_settings(state.ctx->endpoints);
}

// Reads and empties the slot under one lock, so two callers cannot get the same update. It is not
// put back if the install fails later; the next attempt then checks again.
auto take_pending(desktop::AppState& state) -> std::optional<updater::Update> {
    std::lock_guard lock(state.pending_update->mutex);
    return std::exchange(state.pending_update->update, std::nullopt);
}

auto app_update_check(CommandContext ctx) -> Task<std::expected<UpdateInfo, AppError>> {
    co_return co_await check_for_update(*ctx.host, *ctx.state);
}

// Answers only failures: a successful install ends in the restart.
auto app_update_install(CommandContext ctx, Progress<AppUpdateEvent> on_event) -> Task<std::expected<void, AppError>> {
    auto& app = ctx.app();
    // The restart at the end would cut off other work, so a running job refuses the install and
    // its id goes into the error. This comes before the slot is emptied, so a refusal keeps the
    // pending update.
    if (auto running = active_jobs(*app.jobs); !running.empty())
        co_return std::unexpected(AppError::Busy{BusyReason::JobRunning, running.front().id});
    auto update = take_pending(*ctx.state);
    if (!update) {
        PV_CO_TRY_VOID(co_await check_for_update(*ctx.host, *ctx.state));
        // The check reports through the slot, not only through its answer, so the slot is read
        // again. Still empty means that no newer release was found.
        update = take_pending(*ctx.state);
        if (!update) co_return std::unexpected(AppError::UpdateFailed{"Es gibt kein Update"});
    }
    auto built = updater::build_updater(settings_of(*ctx.state), app, updater::appimage_from_environment());
    if (!built) co_return std::unexpected(map_updater_error(built.error()));

    auto job = start_job(app.jobs, JobKind::AppUpdate, "Plovan Studio", "appUpdate", false);
    if (!job) co_return std::unexpected(app_error_from_core(job.error()));
    const auto job_id = job->id();
    on_event->send(AppUpdateStarted{job_id, std::nullopt});

    UpdateProgressLimiter limiter(on_event);
    std::uint64_t downloaded = 0;
    // The callbacks refer to locals of this coroutine, which stay alive while the install is
    // awaited. Sizes are summed even when the limiter drops the message: chunks of 400 and 600
    // give 400 and then 1000, so the next message sent carries the full amount.
    auto on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        downloaded += length;
        limiter.offer(AppUpdateProgress{downloaded, total});
    };
    auto on_downloaded = [&] { limiter.offer(AppUpdateInstalling{}); };
    auto installed = co_await updater::install_update(*built, *update, on_chunk, on_downloaded);
    if (!installed) {
        auto error = map_updater_error(installed.error());
        // The job gets its copy of the error first; the move to the caller comes last because it
        // empties `error`.
        fail_job(std::move(*job), error);
        co_return std::unexpected(std::move(error));
    }
    // The history is written before the program ends.
    complete_job(std::move(*job), NoResult{});
    ctx.host->restart_into(*installed);
    co_return std::expected<void, AppError>();
}

}  // namespace

void UpdateProgressLimiter::offer(const AppUpdateEvent& message, Clock::time_point now) {
    if (std::holds_alternative<AppUpdateProgress>(message)) {
        // Only the time mark is guarded; the lock is released before the send. The mark moves only
        // when a message goes through: after one at 0 ms, one at 60 ms is dropped and one at 100
        // ms passes.
        std::unique_lock lock(mutex_);
        // A clock that went backwards counts as no time passed.
        if (last_progress_ && now - *last_progress_ < k_min_interval) return;
        last_progress_ = now;
    }
    sink_->send(message);
}

auto map_updater_error(const updater::UpdaterError& error) -> AppError {
    switch (error.kind) {
    case updater::UpdaterErrorKind::Signature:
        return AppError::SignatureInvalid{SignatureSubject::AppUpdate, error.text};
    case updater::UpdaterErrorKind::Failed:
        return AppError::UpdateFailed{error.text};
    }
    return AppError::UpdateFailed{error.text};
}

auto check_for_update(shell::Host& app, desktop::AppState& state) -> Task<std::expected<UpdateInfo, AppError>> {
    (void)app;
    auto& ctx = *state.ctx;
    auto built = updater::build_updater(settings_of(state), ctx, updater::appimage_from_environment());
    if (!built) co_return std::unexpected(map_updater_error(built.error()));
    auto found = co_await updater::check_release(*built);
    if (!found) co_return std::unexpected(map_updater_error(found.error()));

    // Taken once, after the check has succeeded, so the settings and the answer carry the same
    // time.
    auto checked_at = now_rfc3339();
    // A failed save keeps the old time on disk and in memory; the check still answers.
    (void)ctx.settings->change([&](Settings& s) { s.updates.last_check_at = checked_at; });

    UpdateInfo info;
    info.available = found->has_value();
    info.current_version = ctx.app_version;
    // These fields are copied before `*found` is moved into the slot below; the other way round
    // they would be read from a moved-from value.
    if (*found) {
        info.version = (*found)->version;
        info.date = (*found)->date;
        info.notes = (*found)->notes;
    }
    info.checked_at = std::move(checked_at);
    {
        std::lock_guard lock(state.pending_update->mutex);
        // Also assigned when nothing was found, which clears an update left by an earlier check.
        state.pending_update->update = std::move(*found);
    }
    co_return info;
}

auto updater_commands() -> std::vector<CommandSpec> {
    return {
        command<&app_update_check>("app_update_check", "allow-updater"),
        command<&app_update_install>("app_update_install", "allow-updater"),
    };
}

}  // namespace pv::commands
