#pragma once
// The two background tasks after a successful start. The start-up task repairs
// what a crash left half done before anything else may touch programs, setups
// or the library, then brings the library, the programs and the catalog up to
// date; the update task looks for a newer version once, as often as the
// settings allow. Both are spawned once and never awaited or cancelled, and
// their failures only reach the log.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/events/app_event.h"
#include "core/runtime/task.h"
#include "core/settings/settings.h"

namespace pv {
struct AppContext;
}
namespace pv::shell {
class Host;
}
namespace pv::desktop {
struct AppState;
}

namespace pv::boot {

// The operations of the start-up task; an empty member takes the real one.
struct StartupSteps {
    // Runs on a blocking worker.
    std::function<void(const AppContext&)> recover;
    std::function<Task<void>(std::shared_ptr<AppContext>)> library;
    std::function<Task<std::expected<void, CoreError>>(std::shared_ptr<AppContext>)> programs;
    std::function<Task<std::expected<void, CoreError>>(std::shared_ptr<AppContext>)> catalog;
};

auto run_startup_tasks(std::shared_ptr<AppContext> ctx) -> Task<void>;
auto run_startup_tasks(std::shared_ptr<AppContext> ctx, StartupSteps steps) -> Task<void>;

inline constexpr std::chrono::seconds k_daily_check_interval{72'000};
inline constexpr std::chrono::seconds k_weekly_check_interval{561'600};

// Whether the settings allow an automatic check at `now`: never for "never";
// otherwise when the last check is absent, does not parse, or lies at least
// the frequency's interval in the past (a future one does not).
auto update_check_due(const UpdatesSettings& updates, std::chrono::system_clock::time_point now) -> bool;

struct AutoUpdateSeams {
    std::chrono::steady_clock::duration delay = std::chrono::seconds(10);
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<Task<std::expected<UpdateInfo, AppError>>(shell::Host&, desktop::AppState&)> check;
};

// The host outlives the task: it lives as long as the process.
auto check_updates_automatically(shell::Host& app, AutoUpdateSeams seams = {}) -> Task<void>;

}  // namespace pv::boot
