#pragma once
// The programs family: the programs page, a new detection run, the preferred
// installation and a hand-added installation.

#include <vector>

#include "desktop/commands/command.h"

namespace pv::commands {

// program_add_manual, program_set_preferred, programs_list and programs_rescan.
auto programs_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands
