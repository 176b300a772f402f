#include "desktop/boot/setup_hook.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/app/context.h"
#include "core/error/display.h"
#include "core/log/log.h"
#include "desktop/lib/app_state.h"
#include "desktop/boot/startup_config.h"
#include "desktop/logging/logging.h"

namespace pv::boot {
namespace {

constexpr std::string_view kTarget = "plovan_studio::boot";

void fail_start(shell::Host& host, std::unique_ptr<logging::WriterGuard> guard, const std::string& text) {
    log::error(kTarget, fmt::format("Start fehlgeschlagen: {}", text));
    guard.reset();  // writes out the failure line before the dialog waits for the user
    host.show_message(
        shell::MessageDialog{"Plovan Studio", fmt::format("Plovan Studio konnte nicht starten.\n\n{}", text),
                             shell::MessageKind::Error},
        [&host] { host.exit(1); });
}

}  // namespace

void setup_app(shell::Host& host, SetupParts parts) {
    if (!parts.folders) return fail_start(host, nullptr, io_error_text(parts.folders.error()));
    RunFolders folders = std::move(*parts.folders);
    if (auto dir = host.resource_dir()) folders.resource_dir = *dir;

    std::error_code ec;
    std::filesystem::create_directories(folders.logs_dir, ec);
    if (ec || !std::filesystem::is_directory(folders.logs_dir, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        // The folder named, as every other failure of the start names its file:
        // the logs lie in the data folder, so its being a link loop shows here.
        return fail_start(host, nullptr,
                          io_error_text(io_error_with_op(IoOp::CreateDir, folders.logs_dir, SystemError::from_error_code(ec))));
    }

    // Without a usable log file the run goes on silently: logging is no reason to refuse work.
    auto guard = logging::init_logging(folders.logs_dir);
    const auto version = host.package_version();
    log::info(kTarget, fmt::format("Plovan Studio {} startet", version));

    auto config = build_core_config(std::move(folders), version);
    if (!config) {
        return fail_start(host, std::move(guard), display_text(config.error()));
    }

    auto ctx = parts.load_context(std::move(*config), parts.events);
    if (!ctx) return fail_start(host, std::move(guard), display_text(ctx.error()));

    host.manage(std::make_shared<desktop::AppState>(desktop::AppState{*ctx}));
    // The tasks of the core hold the host, the windows' calls and the event
    // sink by reference; none may run on once the host is gone, however long
    // the context lives on in their own frames.
    if (const auto& app = *ctx; app && app->runtime) host.at_exit([runtime = app->runtime] { runtime->shutdown(); });
    if (guard) host.manage(std::shared_ptr<logging::WriterGuard>(std::move(guard)));
    if (parts.after_start) parts.after_start(host, *ctx);
}

}  // namespace pv::boot
