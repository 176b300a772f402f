#pragma once
// The settings family: reading and changing the settings, choosing the two
// folders in a dialog, the list of network endpoints with the request log, and
// the diagnostics archive. Every answer shows folders with the home as "~".

#include <expected>
#include <optional>
#include <vector>

#include "core/error/app_error.h"
#include "core/handles/handles.h"
#include "core/json/record.h"
#include "core/runtime/task.h"
#include "core/settings/patch.h"
#include "core/settings/settings.h"
#include "core/settings/settings_json.h"
#include "core/state/network_log.h"
#include "desktop/commands/blocking.h"
#include "desktop/commands/command.h"

namespace pv {
struct AppContext;
}

namespace pv::commands {

struct SettingsChooseDirReq {
    SettingsDir which = SettingsDir::ProgramsDir;
};

auto settings_get(CommandContext ctx) -> std::expected<Settings, AppError>;
auto settings_update(CommandContext ctx, SettingsPatch req) -> Task<std::expected<Settings, AppError>>;
// Null when the dialog was cancelled.
auto settings_choose_dir(CommandContext ctx, SettingsChooseDirReq req)
    -> Task<std::expected<std::optional<Settings>, AppError>>;
auto network_info(CommandContext ctx) -> std::expected<NetworkInfo, AppError>;
// Null when the dialog was cancelled; nothing is written then.
auto diagnostics_export(CommandContext ctx) -> Task<std::expected<std::optional<FileHandleInfo>, AppError>>;

// The title of the folder dialog for `which`.
auto choose_dir_title(SettingsDir which) -> std::string_view;

// The built-in addresses of the endpoint list: the catalog and release
// addresses on the maker's host, and the host policy's hosts in its order.
auto network_endpoint_sources(const AppContext& app) -> NetworkEndpointSources;
auto current_network_info(const AppContext& app) -> NetworkInfo;

auto settings_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands

template <>
inline constexpr auto pv::json::enum_names<pv::SettingsDir> =
    pv::json::names(pv::json::name(pv::SettingsDir::ProgramsDir, "programsDir"),
                    pv::json::name(pv::SettingsDir::ProjectsDir, "projectsDir"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SettingsDir> = "SettingsDir";

template <>
inline constexpr auto pv::json::members<pv::commands::SettingsChooseDirReq> =
    pv::json::fields(pv::json::field("which", &pv::commands::SettingsChooseDirReq::which));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::SettingsChooseDirReq> = "SettingsChooseDirReq";
