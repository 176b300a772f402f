/*
 * Answers the page's requests about settings, network use and diagnostics by handing them to core
 * operations. The two read-only queries return a plain result straight from the context's state.
 * The dialog commands start a picker, pass its pending answer to on_choice and, once a path
 * arrives, run the core work through run_command_body. The network page and the diagnostics
 * archive take their addresses from the same function, so both name the same endpoints.
 */
#include "desktop/commands/settings.h"

#include <utility>

#include "core/app/context.h"
#include "core/app/diagnostics.h"
#include "core/error/mapping.h"
#include "core/settings/store.h"
#include "desktop/commands/on_choice.h"
#include "desktop/dialogs/dialogs.h"
#include "core/util/try.h"

namespace pv::commands {

namespace {

}  // namespace

auto choose_dir_title(SettingsDir which) -> std::string_view {
    switch (which) {
        case SettingsDir::ProgramsDir: return "Ordner für Programme wählen";
        case SettingsDir::ProjectsDir: return "Ordner für Projekte wählen";
    }
    // Reached only by a value without a case above; with no default label, a compiler that checks
    // switches can report a newly added enumerator.
    return "Ordner wählen";
}

auto network_endpoint_sources(const AppContext& app) -> NetworkEndpointSources {
    // The same addresses the refresh reads, so the page shows what is contacted.
    NetworkEndpointSources sources{app.endpoints.catalog_url, app.endpoints.fallback_catalog_url,
                                   app.endpoints.release_manifest_url, {}};
    // Without a host policy the download list stays empty, while the three addresses above are
    // still reported.
    if (app.host_policy)
        for (const auto& allowed : app.host_policy->allowed) sources.download_hosts.push_back(allowed.host);
    return sources;
}

auto current_network_info(const AppContext& app) -> NetworkInfo {
    // The settings lock and the log's lock are taken one after the other.
    const Settings settings = settings_snapshot(*app.settings);
    // The reference below needs a log to bind to when the clients or their log are absent; being
    // static, this one outlives every call.
    static const NetworkLog k_no_log({}, {});
    const NetworkLog& log = app.clients && app.clients->network_log ? *app.clients->network_log : k_no_log;
    return build_network_info(settings, log, network_endpoint_sources(app));
}

auto settings_get(CommandContext ctx) -> std::expected<Settings, AppError> {
    return settings_for_display(settings_snapshot(*ctx.app().settings));
}

auto settings_update(CommandContext ctx, SettingsPatch req) -> Task<std::expected<Settings, AppError>> {
    auto changed = apply_settings_patch(*ctx.app().settings, req);
    if (!changed) co_return std::unexpected(app_error_from_core(changed.error()));
    // The dereferenced result is not itself a local variable, so without the move co_return would
    // copy the settings.
    co_return std::move(*changed);
}

auto settings_choose_dir(CommandContext ctx, SettingsChooseDirReq req)
    -> Task<std::expected<std::optional<Settings>, AppError>> {
    // This function is not a coroutine and returns before the folder is chosen, so the callbacks
    // capture the context and `which` by value instead of referring to ctx or req.
    auto app = ctx.context();
    std::string title(choose_dir_title(req.which));
    auto picking = dialogs::pick_folder(*ctx.host, app->runtime->blocking_pool(), std::move(title));
    return on_choice(std::move(picking), [app, which = req.which](std::filesystem::path path) {
        auto work = [app, which, path = std::move(path)] { return apply_settings_dir(*app->settings, which, path); };
        return run_command_body(*app, DeadWorker::TaskAborted, std::move(work));
    });
}

auto network_info(CommandContext ctx) -> std::expected<NetworkInfo, AppError> {
    return current_network_info(ctx.app());
}

auto diagnostics_export(CommandContext ctx) -> Task<std::expected<std::optional<FileHandleInfo>, AppError>> {
    auto app = ctx.context();
    std::string title = "Diagnose speichern";
    std::string proposed(k_diagnostics_file_name);
    std::optional<shell::FileFilter> filter = shell::FileFilter{"ZIP-Datei", {"zip"}};
    auto picking = dialogs::pick_save_file(*ctx.host, app->runtime->blocking_pool(), std::move(title),
                                           std::move(proposed), std::move(filter));
    return on_choice(std::move(picking), [app](std::filesystem::path destination) {
        auto work = [app, destination = std::move(destination)] {
            // The endpoint addresses are gathered when the export runs, not when the dialog opens.
            return export_diagnostics(*app, destination, network_endpoint_sources(*app));
        };
        return run_command_body(*app, DeadWorker::TaskAborted, std::move(work));
    });
}

// Order is free here because CommandTable::from sorts by name. The diagnostics export sits in
// another permission set than its neighbours, and its windows must match that set's other commands
// or building the table aborts.
auto settings_commands() -> std::vector<CommandSpec> {
    return {
        command<&settings_get>("settings_get", "allow-settings"),
        command<&settings_update>("settings_update", "allow-settings"),
        command<&settings_choose_dir>("settings_choose_dir", "allow-settings"),
        command<&network_info>("network_info", "allow-settings"),
        command<&diagnostics_export>("diagnostics_export", "allow-app"),
    };
}

}  // namespace pv::commands
