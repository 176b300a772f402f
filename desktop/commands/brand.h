#pragma once
// The brand family: the shipped brand description and the mockup and social
// templates, as the loaded kit holds them. Read-only; no event, no job.

#include <vector>

#include "desktop/commands/command.h"

namespace pv::commands {

// brand_get, mockup_templates_list and social_templates_list.
auto brand_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands
