/*
 * Fills the environment that project operations run on: settings and state are fetched once per
 * call, while brand kit and print widths are looked up when asked for.
 */
#include "core/app/projects_env.h"

#include "core/app/brand_kit.h"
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
    if (!ctx.folders.home_dir.empty()) env.home = ctx.folders.home_dir;
    env.packs_dir = ctx.packs_dir;
    // A raw pointer into the context, like the one the brand kit function captures, so the context
    // must outlive the env.
    env.handles = &ctx.handles;
    env.brand_kit = [app = &ctx] { return load_brand_kit(*app); };
    env.print_width_mm = [catalog = ctx.catalog](std::string_view id) -> std::optional<double> {
        // Queried on each call; without a loaded catalog the width is nullopt, as for an unknown
        // id.
        const auto loaded = catalog ? catalog->current() : nullptr;
        if (!loaded || !loaded->catalog) return std::nullopt;
        for (const auto& profile : loaded->catalog->print_profiles)
            if (profile.id == id) return profile.default_width_mm;
        return std::nullopt;
    };
    return env;
}

}  // namespace pv
