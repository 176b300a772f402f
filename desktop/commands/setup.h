#pragma once
// The setup family: what the setup packs have done to the outside programs.

#include <vector>

#include "desktop/commands/command.h"

namespace pv::commands {

// setup_apply, setup_history, setup_packs_list, setup_preview and setup_status.
auto setup_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands
