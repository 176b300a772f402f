#pragma once
// The start of a window test program that runs the whole application: a
// builder with the bridge's key, the real set-up hook on the real context
// loader, the probe's own commands in front of the command table, and the
// verdict from the run's status and its checks.

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/app/config.h"
#include "core/app/context.h"
#include "desktop/app.h"
#include "desktop/boot/folders.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/boot/startup_tasks.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/main_window.h"
#include "desktop/protocols/schemes.h"
#include "desktop/shell/app.h"
#include "tests/window/support/probe_support.h"

namespace pv::probe {

// The layer's folders, resolved as the program resolves its own, under the
// probe's identity: its window state and web view data stay apart.
inline void give_folders(shell::Builder& builder, std::string_view identifier) {
    if (auto folders = boot::resolve_user_folders(identifier)) builder.folders(desktop::shell_folders(*folders));
}

// A second start of the probe while it runs is ignored.
inline auto app_builder(std::string key, std::string_view identifier) -> shell::Builder {
    shell::Builder builder;
    builder.invoke_key(std::move(key)).single_instance([](shell::Host&, std::vector<std::string>, std::string) {});
    give_folders(builder, identifier);
    return builder;
}

// The program's own set-up; `adjust` changes the core configuration first (a
// packs folder of the probe's own), `after_start` runs where the program
// starts its background tasks.
inline void setup_real_app(shell::Host& host, std::function<void(CoreConfig&)> adjust = {},
                           std::function<void(shell::Host&, std::shared_ptr<AppContext>)> after_start = nullptr) {
    boot::setup_app(host, boot::SetupParts{
                              boot::resolve_user_folders(),
                              [adjust = std::move(adjust)](CoreConfig config, std::shared_ptr<AppEventSink> events) {
                                  if (adjust) adjust(config);
                                  return load_app_context(std::move(config), std::move(events));
                              },
                              std::make_shared<desktop::HostEventSink>(host), std::move(after_start)});
}

// The program's own set-up over a packs folder of the probe's own.
inline auto real_app_over_packs(std::filesystem::path packs) -> std::function<void(shell::Host&)> {
    return [packs = std::move(packs)](shell::Host& host) {
        setup_real_app(host, [packs](CoreConfig& config) { config.packs_dir = packs; });
    };
}

// The start-up tasks without the update check, which would reach past the loopback.
inline void startup_tasks_only(shell::Host&, std::shared_ptr<AppContext> ctx) {
    auto runtime = ctx->runtime;
    runtime->spawn(boot::run_startup_tasks(std::move(ctx)));
}

// The probe's own commands by name; every other call goes to the command table.
using OwnCommands = std::vector<std::pair<std::string, std::function<void(shell::Call&)>>>;
inline auto own_then_table(OwnCommands own) -> shell::InvokeHandler {
    return [own = std::move(own)](shell::Host& host, std::shared_ptr<shell::Call> call) -> bool {
        for (const auto& [name, answer] : own) {
            if (call->name() == name) {
                answer(*call);
                return true;
            }
        }
        return commands::invoke_handler(host, std::move(call));
    };
}

// A probe that runs twice, the second time after the program restarted, as a
// user starts it again; the environment variable `mark` tells the second
// process from the first.
struct TwoRuns {
    const char* mark;

    auto restarted() const -> bool { return std::getenv(mark) != nullptr; }
    // The page asks which run it is in.
    void answer_phase(shell::Call& call) const { call.answer_result(restarted() ? "\"restarted\"" : "\"first\""); }
    // After the page's report: the first run restarts the program when no
    // check has failed; otherwise the run ends with its verdict.
    void after_report(shell::Host& host) const {
        if (!restarted() && !failed) {
            setenv(mark, "1", 1);
            host.restart();
        } else {
            end_run(host);
        }
    }
};

// The process status: 1 when the layer could not start or a check failed,
// else the status the run ended with.
inline auto verdict(const std::expected<int, std::string>& status) -> int {
    if (start_failed(status)) return 1;
    return failed ? 1 : *status;
}

// The program's own file schemes over the loaded context, for `AppRun::build`.
inline void program_schemes(shell::Builder& builder) {
    protocols::register_schemes(builder, protocols::context_from_app_state);
}

// The file schemes and the program's own window handler, which holds the
// main window's close back while jobs run.
inline void program_schemes_and_windows(shell::Builder& builder) {
    program_schemes(builder);
    builder.on_window_event(desktop::handle_main_window_event);
}

// How a window test program with a page of its own runs the application.
struct AppRun {
    // The program's configuration under the probe's identifier.
    shell::AppConfig config;
    // Called after the process set-up and before the layer starts: files to prepare.
    std::function<void()> before_start{};
    // More of the builder: schemes, window state, window events.
    std::function<void(shell::Builder&)> build{};
    // The set-up hook; `host` is set before it runs.
    std::function<void(shell::Host&)> setup{};
    shell::Host** host = nullptr;
    // A page that has not ended the run by then fails `timeout_check` (0: no bound).
    guint timeout_seconds = 60;
    std::string timeout_check = "finished in time";
    std::string timeout_detail = "the page did not report";
    shell::InvokeHandler handler{};
};

// Starts the process as the program does, then the layer with the probe's
// configuration, and answers the status the run ended with.
inline auto run_app(AppRun run) -> std::expected<int, std::string> {
    auto key = start_process();
    if (!key) return std::unexpected(key.error());
    if (run.before_start) run.before_start();
    auto builder = app_builder(*key, run.config.identifier);
    if (run.build) run.build(builder);
    builder
        .setup([&run](shell::Host& host) {
            if (run.host) *run.host = &host;
            if (run.setup) run.setup(host);
            if (run.timeout_seconds > 0) fail_after(host, run.timeout_seconds, run.timeout_check, run.timeout_detail);
        })
        .invoke_handler(run.handler);
    return builder.run(run.config);
}

}  // namespace pv::probe
