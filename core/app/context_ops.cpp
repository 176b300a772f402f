/*
 * Fills in arguments from an AppContext and passes them to overloads of the same name that take
 * those arguments directly. Reveal requests go through a bundle of folders, borrowed pointers and
 * callbacks, so the context must outlive that bundle. A diagnostics export instead gathers its
 * texts first and hands them to the archive writer in one piece. Diagnostics cope with an unset
 * catalog, client set or job registry, while a catalog refresh needs its parts of the context to
 * be set.
 */
#include "core/app/context_ops.h"

// g++ 12 pairs asio's aligned frame allocation with the sized delete of the
// frame base once it inlines both, and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "core/library/entries.h"
#include "core/app/projects_env.h"
#include "core/app/programs_ops.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "core/app/exports.h"
#include "core/catalog/status.h"
#include "core/error/app_error.h"
#include "core/jobs/registry.h"
#include "core/json/writer.h"
#include "core/settings/settings.h"
#include "core/util/time.h"

namespace pv {
namespace {

// The returned pointer keeps the list alive for as long as the caller holds it. It can be null, so
// callers test it before use.
auto loaded_packs(AppContext& ctx) -> std::shared_ptr<const LoadedPacks> { return ctx.packs.snapshot(); }

}  // namespace

auto app_info_facts(const AppContext& ctx) -> AppInfoFacts {
    // The values go in by position, so their order must follow AppInfoFacts.
    return AppInfoFacts{ctx.app_version, ctx.os_version, ctx.os, ctx.arch, ctx.folders.data_dir, ctx.folders.logs_dir,
                        ctx.build_channel};
}

// The argument type picks the overload for AppInfoFacts, so this does not call itself.
auto build_app_info(const AppContext& ctx) -> AppInfo { return build_app_info(app_info_facts(ctx)); }

auto list_samples(AppContext& ctx) -> std::vector<SampleFile> { return list_samples(ctx.packs_dir, ctx.handles); }

auto reveal_sources(AppContext& ctx) -> RevealSources {
    RevealSources sources;
    sources.data_dir = ctx.folders.data_dir;
    sources.logs_dir = ctx.folders.logs_dir;
    sources.setup_dir = ctx.setup_dir;
    // These pointers are borrowed; nothing here keeps the stores or the handles alive.
    sources.state = ctx.state.get();
    sources.settings = ctx.settings.get();
    sources.handles = &ctx.handles;
    // The project is looked up when the callback runs, so the answer reflects the projects at that
    // moment and not when the bundle was built.
    sources.project_dir = [&ctx](std::string_view id) -> std::expected<std::filesystem::path, CoreError> {
        auto project = find_project(projects_env(ctx), id);
        if (!project) return std::unexpected(std::move(project).error());
        return std::move(project->path);
    };
    sources.list_installations = [&ctx] {
        std::vector<ListedInstallation> listed;
        for (auto& view : list_installations(ctx)) listed.push_back({std::move(view.id), std::move(view.location)});
        return listed;
    };
    sources.pack_loaded = [&ctx](std::string_view id) {
        // A shared reference is held after the lock is gone, so a reload
        // meanwhile cannot pull the list away.
        const auto packs = loaded_packs(ctx);
        if (!packs) return false;
        return std::any_of(packs->packs.begin(), packs->packs.end(), [&](const SetupPack& p) { return p.id == id; });
    };
    return sources;
}

// The target is taken by value so that it lives in the coroutine's frame: entry points into it and
// is still used after the wait for the library.
auto resolve_reveal_target(AppContext& ctx, RevealTarget target) -> Task<std::expected<std::filesystem::path, CoreError>> {
    if (const auto* entry = std::get_if<RevealLibraryEntry>(&target)) {
        auto library = co_await ctx.library.read();
        // The first dereference goes through the read access, the second through the optional
        // library, which is empty when none is open.
        if (!library->has_value()) co_return std::unexpected(CoreError(LibraryError::NotConfigured{}));
        auto path = library_entry_path(**library, entry->entry_id);
        if (!path) co_return std::unexpected(CoreError(std::move(path).error()));
        co_return std::move(*path);
    }
    // The temporary bundle lives until the called overload has returned its result, which is long
    // enough for its callbacks.
    co_return resolve_reveal_target(reveal_sources(ctx), target);
}

auto refresh_catalog(AppContext& ctx) -> Task<std::expected<CatalogRefreshResult, CoreError>> {
    // The order matters: the main address comes before the fallback.
    std::vector<std::string> sources = {ctx.endpoints.catalog_url, ctx.endpoints.fallback_catalog_url};
    co_return co_await refresh_catalog(*ctx.catalog, *ctx.clients, std::move(sources), *ctx.state, *ctx.events);
}

auto diagnostics_input(AppContext& ctx, const NetworkEndpointSources& endpoints) -> DiagnosticsInput {
    DiagnosticsInput input;
    input.logs_dir = ctx.folders.logs_dir;
    input.scrub = scrub_context_from_environment(ctx.folders.home_dir);
    auto& c = input.contents;
    c.app_info = app_info_json_pretty(build_app_info(ctx));
    // One snapshot serves both the settings text and the network text, so the two cannot disagree
    // if settings change meanwhile.
    const Settings settings = settings_snapshot(*ctx.settings);
    c.settings = settings_to_json_pretty(settings_for_display(settings));
    c.state = state_to_json_pretty(ctx.state->snapshot());
    c.catalog_status =
        ctx.catalog ? catalog_status_json_pretty(catalog_status_snapshot(*ctx.catalog)) : std::string("null");
    if (ctx.clients && ctx.clients->network_log) {
        c.network = json_network_info_pretty(build_network_info(settings, *ctx.clients->network_log, endpoints));
    }
    c.jobs = jobs_json_pretty(ctx.jobs ? recent_jobs(*ctx.jobs) : std::vector<JobRecord>{});
    std::vector<LoadedPackLine> packs;
    std::vector<PackProblemLine> problems;
    if (const auto loaded = loaded_packs(ctx)) {
        for (const auto& pack : loaded->packs) packs.push_back({pack.id, pack.version});
        for (const auto& problem : loaded->problems) problems.push_back({problem.folder, problem.message});
    }
    c.packs = packs_text(packs, problems);
    return input;
}

auto export_diagnostics(AppContext& ctx, const std::filesystem::path& destination,
                        const NetworkEndpointSources& endpoints) -> std::expected<FileHandleInfo, CoreError> {
    // The input is complete before the archive is begun, so a slow write does not hold up the
    // stores.
    return export_diagnostics(destination, diagnostics_input(ctx, endpoints), ctx.handles);
}

}  // namespace pv
