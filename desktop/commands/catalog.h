#pragma once
// The catalog family: the page asks which catalog is in force and how the last
// refresh went.

#include <vector>

#include "desktop/commands/command.h"

namespace pv::commands {

// catalog_status and catalog_refresh.
auto catalog_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands
