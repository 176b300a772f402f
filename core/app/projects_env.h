#pragma once
// The project operations' view of the run's context.

#include "core/projects/registry.h"

namespace pv {

struct AppContext;

// Until detection fills the programs view, no program counts as installed.
auto projects_env(AppContext& ctx) -> ProjectsEnv;

}  // namespace pv
