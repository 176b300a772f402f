#pragma once
// The self-update family: app_update_check and app_update_install, the check
// that the update task at start uses too, and the mapping of the updater's
// errors.

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error/app_error.h"
#include "core/events/app_event.h"
#include "desktop/updater/progress.h"
#include "core/runtime/task.h"
#include "desktop/commands/command.h"
#include "desktop/lib/app_state.h"
#include "desktop/updater/updater.h"

namespace pv::commands {

auto updater_commands() -> std::vector<CommandSpec>;

// Records the time in the settings and the result in the pending slot; a
// failed check changes neither.
auto check_for_update(shell::Host& app, desktop::AppState& state) -> Task<std::expected<UpdateInfo, AppError>>;

auto map_updater_error(const updater::UpdaterError& error) -> AppError;

// At most one "progress" per 100 ms, the first always; every other message at
// once. A dropped message is not sent later.
class UpdateProgressLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto k_min_interval = std::chrono::milliseconds(100);

    explicit UpdateProgressLimiter(Progress<AppUpdateEvent> sink) : sink_(std::move(sink)) {}
    void offer(const AppUpdateEvent& message, Clock::time_point now = Clock::now());

private:
    Progress<AppUpdateEvent> sink_;
    std::mutex mutex_;
    std::optional<Clock::time_point> last_progress_;
};

}  // namespace pv::commands
