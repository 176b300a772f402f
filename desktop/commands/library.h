#pragma once
// The library family: the page's commands on the open library, each a call of
// its operation in core/app/library_ops.h.

#include <vector>

#include "core/app/library_requests.h"
#include "desktop/commands/command.h"

namespace pv::commands {

auto library_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands
