#include "core/app/projects_env.h"

#include "core/app/context.h"

namespace pv {

auto projects_env(AppContext& ctx) -> ProjectsEnv {
    ProjectsEnv env;
    env.settings = ctx.settings.get();
    env.state = ctx.state.get();
    // The sink is shared, so the function stays valid for as long as the env is held.
    env.projects_changed = [events = ctx.events](std::optional<std::string> id) {
        if (events) events->emit(ProjectsChanged{std::move(id)});
    };
    if (!ctx.home_dir.empty()) env.home = ctx.home_dir;
    env.packs_dir = ctx.packs_dir;
    env.handles = &ctx.handles;
    return env;
}

}  // namespace pv
