#pragma once
// The launch family: starting an outside program with the user's files.

#include <vector>

#include "desktop/commands/command.h"

namespace pv::commands {

// program_launch.
auto launch_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands
