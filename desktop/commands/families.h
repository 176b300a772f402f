#pragma once
// The command families that exist, one function per family file. A family
// adds its declaration here, its line in application_commands() and its file
// in CMakeLists.txt.

#include <vector>

#include "desktop/commands/command.h"

namespace pv::commands {

// In name order, one per line.
auto app_commands() -> std::vector<CommandSpec>;
auto bgremove_commands() -> std::vector<CommandSpec>;
auto brand_commands() -> std::vector<CommandSpec>;
auto catalog_commands() -> std::vector<CommandSpec>;
auto files_commands() -> std::vector<CommandSpec>;
auto install_commands() -> std::vector<CommandSpec>;
auto jobs_commands() -> std::vector<CommandSpec>;
auto library_commands() -> std::vector<CommandSpec>;
auto printcheck_commands() -> std::vector<CommandSpec>;
auto programs_commands() -> std::vector<CommandSpec>;
auto projects_commands() -> std::vector<CommandSpec>;
auto settings_commands() -> std::vector<CommandSpec>;
auto setup_commands() -> std::vector<CommandSpec>;
auto updater_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands
