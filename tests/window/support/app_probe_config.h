#pragma once
// The configuration of a window test program that runs the application's
// whole command table: the real page configuration, every family's
// permission set, and one set of the probe's own report command.

#include <string>

#include "desktop/app_config.h"
#include "desktop/commands/table.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"

namespace pv::probe {

inline auto app_config_with_report(std::string identifier, std::string report_command) -> shell::AppConfig {
    auto config = desktop::build_app_config(shell::generated::page_table());
    config.identifier = std::move(identifier);
    const auto& table = commands::application_commands();
    config.permission_sets = commands::permission_sets(table);
    config.capabilities = commands::capabilities(table);
    const std::string set = "allow-" + report_command;
    config.permission_sets.push_back({set, {std::move(report_command)}});
    config.capabilities.front().sets.push_back(set);
    config.acl = shell::Acl::resolve(config.permission_sets, config.capabilities);
    return config;
}

}  // namespace pv::probe
