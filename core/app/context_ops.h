#pragma once
// The small application operations on the run's context. Each copies what it
// needs from the context, one lock at a time and only for the copy, and hands
// the copies to the operation of its own file.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/context.h"
#include "core/app/diagnostics.h"
#include "core/app/misc_ops.h"
#include "core/app/shell_ops.h"
#include "core/runtime/task.h"
#include "core/state/network_log.h"

namespace pv {

auto app_info_facts(const AppContext& ctx) -> AppInfoFacts;
auto build_app_info(const AppContext& ctx) -> AppInfo;

// Blocking (listing, metadata, sniffing).
auto list_samples(AppContext& ctx) -> std::vector<SampleFile>;

// The context's folders, stores and handles, the projects and the loaded packs.
auto reveal_sources(AppContext& ctx) -> RevealSources;

// Takes the open library's lock only for a library entry; the rest resolves
// through reveal_sources.
auto resolve_reveal_target(AppContext& ctx, RevealTarget target) -> Task<std::expected<std::filesystem::path, CoreError>>;

// The run's refresh from the build's two catalog sources, in order.
auto refresh_catalog(AppContext& ctx) -> Task<std::expected<CatalogRefreshResult, CoreError>>;

// The entries' texts and the scrub context of one export: the home folder of
// the context and the login names of the environment.
auto diagnostics_input(AppContext& ctx, const NetworkEndpointSources& endpoints) -> DiagnosticsInput;

// Blocking: run it on a blocking worker.
auto export_diagnostics(AppContext& ctx, const std::filesystem::path& destination,
                        const NetworkEndpointSources& endpoints) -> std::expected<FileHandleInfo, CoreError>;

}  // namespace pv
