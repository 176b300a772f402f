#pragma once
// The install family: previewing, starting and removing installations of
// catalog programs.

#include <vector>

#include "desktop/commands/command.h"

namespace pv::commands {

// install_preview, install_start and installation_remove.
auto install_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands
