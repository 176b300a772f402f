#pragma once
// The start of a window test program that runs the whole application: a
// builder with the bridge's key, the real set-up hook on the real context
// loader, the probe's own commands in front of the command table, and the
// verdict from the run's status and its checks.

#include <expected>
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

// The process status: 1 when the layer could not start or a check failed,
// else the status the run ended with.
inline auto verdict(const std::expected<int, std::string>& status) -> int {
    if (start_failed(status)) return 1;
    return failed ? 1 : *status;
}

}  // namespace pv::probe
