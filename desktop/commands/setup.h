#pragma once
// The setup family: what the setup packs have done to the outside programs.

#include <vector>

#include "desktop/commands/command.h"

namespace pv::commands {

// The six setup commands.
auto setup_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands
