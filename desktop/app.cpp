/*
 * Assembles the desktop program and hands control to its event loop. run collects the window,
 * scheme, set-up and command handlers on one builder, then builds the configuration and starts the
 * loop with it. The set-up hook receives the folders, a context loader and an event sink; once the
 * context is loaded, start_background_tasks spawns the start-up work on the context's own runtime.
 * A folder failure does not stop the assembly but travels into the hook as a value.
 */
#include "desktop/app.h"

#include <optional>

#include "core/app/context.h"
#include "core/platform/atomic_write.h"
#include "core/platform/read_persisted.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/boot/startup_tasks.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/main_window.h"
#include "desktop/process_entry.h"
#include "desktop/protocols/schemes.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/key.h"
#include "core/util/try.h"

namespace pv::desktop {

auto shell_file_access() -> shell::FileAccess {
    return shell::FileAccess{
        .read = [](const std::filesystem::path& path) -> std::optional<std::string> {
            // The cause of a failed read is dropped here: the layer only learns that there is no
            // text.
            auto text = read_persisted_file(PersistedFile::WindowState, path);
            if (!text) return std::nullopt;
            return std::move(*text);
        },
        .write = [](const std::filesystem::path& path, std::string_view text) {
            return write_atomic(path, text).has_value();
        },
    };
}

auto shell_folders(const RunFolders& folders) -> shell::ShellFolders {
    return shell::ShellFolders{folders.config_dir, folders.data_dir, folders.cache_dir};
}

void start_background_tasks(shell::Host& host, std::shared_ptr<AppContext> ctx) {
    // Taken out first because the next line moves ctx away; reading ctx->runtime after that move
    // would go through an empty pointer.
    auto runtime = ctx->runtime;
    runtime->spawn(boot::run_startup_tasks(std::move(ctx)));
    runtime->spawn(boot::check_updates_automatically(host));
}

auto run(RunOptions options) -> std::expected<int, std::string> {
    auto key = PV_TRY(shell::make_invoke_key());

    // Resolved once, before the layer starts: the layer keeps its files in them
    // and the set-up hook hands them to the core; a failure is the start's error,
    // shown once the window is up.
    auto folders = boot::resolve_user_folders();

    shell::Builder builder;
    builder.invoke_key(std::move(key));
    // Reads folders through a const reference, so the value is still whole when the set-up lambda
    // takes it by move further down.
    if (folders) builder.folders(shell_folders(*folders));
    builder.single_instance(focus_main_window)
        .window_state(persisted_name(PersistedFile::WindowState), shell::WindowStateFlags::All, shell_file_access());
    protocols::register_schemes(builder, protocols::context_from_app_state);
    builder.on_window_event(handle_main_window_event)
        .setup([folders = std::move(folders), after_setup = std::move(options.after_setup)](shell::Host& host) {
            // The lambda is not mutable, so its captures are const and folders is copied into
            // SetupParts rather than moved.
            boot::setup_app(host, boot::SetupParts{
                                      .folders = folders,
                                      .load_context =
                                          [](CoreConfig config, std::shared_ptr<AppEventSink> events) {
                                              return load_app_context(std::move(config), std::move(events));
                                          },
                                      .events = std::make_shared<HostEventSink>(host),
                                      .after_start = start_background_tasks,
                                  });
            // setup_app returns nothing, so this step also runs after a start that ended in the
            // error dialog.
            if (after_setup) after_setup(host);
        })
        .invoke_handler(commands::invoke_handler);

    // Optional because the value is assigned inside the lambda. The lambda captures by reference
    // and config is dereferenced right after, so the call has to finish the work before it
    // returns.
    std::optional<shell::AppConfig> config;
    run_on_big_stack([&] {
        config = build_app_config(shell::generated::page_table());
    });
    // An empty identifier keeps the one build_app_config has set.
    if (!options.identifier.empty()) config->identifier = std::move(options.identifier);
    return builder.run(*config);
}

}  // namespace pv::desktop
