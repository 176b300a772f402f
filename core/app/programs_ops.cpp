/*
 * Builds the view of the program page and carries out its actions: rescan, preferred choice,
 * manual entry, launch, install preview and start, removal and the clean-up after a crash. The
 * view is put together anew on each call from copies of the stored state, the catalog and the
 * latest detection, and launching resolves its target through that same view. A rescan replaces
 * the detected list that later views read. An install runs in two steps: the preview collects
 * facts, turns them into a plan and stores it under its id, and the start takes that plan out
 * again. Changes are saved before their event is emitted, so a listener that asks again sees the
 * new state.
 */
#include "core/app/programs_ops.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "core/app/blocking.h"
#include "core/app/launch_plan.h"
#include "core/app/setup_ops.h"
#include "core/catalog/status.h"
#include "core/detect/strategies.h"
#include "core/detect/version.h"
#include "core/download/host_policy.h"
#include "core/download/part_meta.h"
#include "core/error/display.h"
#include "core/error/mapping.h"
#include "core/install/commit.h"
#include "core/log/log.h"
#include "core/platform/processes.h"
#include "core/runtime/run_blocking.h"
#include "core/setup/manifest.h"
#include "core/settings/store.h"
#include "core/setup/rollback.h"
#include "core/setup/scopes.h"
#include "core/util/home.h"
#include "core/util/unicode.h"
#include "core/util/time.h"
#include "core/util/url.h"
#include "core/util/uuid.h"
#include "core/util/try.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// What the page shows as the download's size; 0 is "unknown".
auto shown_size(const ArtifactSpec& artifact) -> std::uint64_t {
    return artifact_size_known(artifact) ? artifact.size : 0;
}

// Copies the records out inside the state's read, so callers work on them without its lock. Empty
// without a state.
auto stored_installations(const AppContext& ctx) -> std::vector<StoredInstallation> {
    if (!ctx.state) return {};
    return ctx.state->read([](const PersistedState& s) { return s.installations; });
}

// Null both without a catalog store and while the store has no current catalog. Callers keep the
// shared pointer for as long as they use pointers into the programs, because the current catalog
// can be exchanged meanwhile.
auto catalog_snapshot(const AppContext& ctx) -> std::shared_ptr<const Catalog> {
    if (!ctx.catalog) return nullptr;
    const auto current = ctx.catalog->current();
    return current ? current->catalog : nullptr;
}

// The detection environment's folders when there is one, so that the FUSE test and the detection
// look at the same system.
auto system_folders(const AppContext& ctx) -> SystemFolders {
    return ctx.detect_env ? ctx.detect_env->system_folders : linux_system_folders();
}

// Metadata through links: a folder for a bundle, a regular file otherwise.
auto start_file_fits(const fs::path& start, const StoredLauncher& launcher) -> bool {
    struct stat st {};
    // Every failure of stat counts as not fitting, whether the file is missing, the link is broken
    // or a parent folder cannot be entered.
    if (::stat(start.c_str(), &st) != 0) return false;
    return std::holds_alternative<LauncherMacApp>(launcher) ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// The catalog's default release, when the stored version is below it.
auto stale_catalog_version(const StoredInstallation& stored, const Catalog* catalog, Platform platform)
    -> std::optional<std::string> {
    // None also when there is no catalog, no release for this platform or a version that does not
    // parse. With 4.2 in the catalog a stored 4.1 gives "4.2", while a stored 4.2 or 4.3 gives
    // none.
    if (!catalog) return std::nullopt;
    const auto choice = select_release(catalog->programs, stored.program_id, std::nullopt, std::nullopt, platform);
    if (!choice) return std::nullopt;
    const auto installed = parse_version(stored.version);
    const auto latest = parse_version(choice->release->version);
    if (!installed || !latest || compare_versions(*installed, *latest) >= 0) return std::nullopt;
    return choice->release->version;
}

// Asks for the default release of this platform first and falls back to the program's own list.
// The last field of the result tells the two apart: true means it can be installed here, false
// means it is shown for information.
auto latest_release(const ProgramSpec& program, const Catalog* fresh, Platform platform)
    -> std::optional<LatestRelease> {
    if (fresh) {
        if (auto choice = select_release(fresh->programs, program.id, std::nullopt, std::nullopt, platform)) {
            const auto& release = *choice->release;
            return LatestRelease{release.version, release.channel, release.released_at, shown_size(*choice->artifact), true};
        }
    }
    // Nothing for this machine: the newest listed non-preview release, shown
    // as unavailable here.
    const ReleaseSpec* best = nullptr;
    // Kept parsed beside the release so that versions are compared as versions and not as text.
    // The comparison is strict, so of two equal versions the first listed one stays.
    std::optional<Version> best_version;
    for (const auto& release : program.releases) {
        if (release.channel == ReleaseChannel::Preview) continue;
        auto version = parse_version(release.version);
        if (!version) continue;
        if (!best_version || compare_versions(*version, *best_version) > 0) {
            best = &release;
            best_version = std::move(*version);
        }
    }
    if (!best) return std::nullopt;
    // The size is 0, the page's "unknown", because no artifact was chosen for this machine.
    return LatestRelease{best->version, best->channel, best->released_at, 0, false};
}

// False when the latest release is missing, cannot be installed here or has a version that does
// not parse, since none of these can be offered as an update.
auto update_available(const std::optional<LatestRelease>& latest, const std::vector<InstallationView>& installations)
    -> bool {
    if (!latest || !latest->available_for_this_platform) return false;
    const auto newest = parse_version(latest->version);
    if (!newest) return false;
    // One outdated installation is enough: with 1.2 as the latest, the pair 1.0 and 1.2 still
    // gives true. Installations that Plovan does not manage never count, and neither do those
    // without a readable version.
    return std::ranges::any_of(installations, [&](const InstallationView& view) {
        if (!view.managed_by_plovan || !view.version) return false;
        const auto installed = parse_version(*view.version);
        return installed && compare_versions(*installed, *newest) < 0;
    });
}

// Answers an id from the given list or none. A stored id that is no longer listed is passed over
// here but stays in the state, so it takes effect again when the installation returns.
auto preferred_installation(const std::map<std::string, std::string>& preferred, const std::string& program_id,
                            const std::vector<InstallationView>& installations) -> std::optional<std::string> {
    if (const auto stored = preferred.find(program_id); stored != preferred.end()) {
        // A stored choice holds while the program lists it, launchable or not.
        if (std::ranges::any_of(installations, [&](const InstallationView& v) { return v.id == stored->second; }))
            return stored->second;
    }
    // Takes the first launchable entry, so the order of the list decides. The caller sorts the
    // list beforehand.
    const auto first = std::ranges::find_if(installations, [](const InstallationView& v) { return v.launchable; });
    if (first == installations.end()) return std::nullopt;
    return first->id;
}

// The pack's scopes over the program's targets mark its installations: the
// last scope that lists one names it, the first unsupported one explains why.
auto program_setup(const AppContext& ctx, const SetupPack& pack, const std::string& program_id,
                   const std::vector<SetupTarget>& targets, std::vector<InstallationView>& installations)
    -> SetupPackStatus {
    // The targets cover all programs; this gathers the ones of this program by repeating the
    // search with the same position until it answers none.
    std::vector<SetupTarget> own;
    std::size_t position = 0;
    while (auto target = targets_of_program(targets, position, program_id)) own.push_back(std::move(*target));
    const auto scopes = setup_scopes(pack, own, ctx.platform_folders);
    // The order of the scopes matters: a later scope overwrites the scope id of an earlier one,
    // while the first reason for being unsupported stays.
    for (const auto& scope : scopes) {
        for (auto& view : installations) {
            if (std::ranges::find(scope.installation_ids, view.id) == scope.installation_ids.end()) continue;
            view.setup_scope_id = scope.scope_id;
            if (!scope.unsupported_reason) continue;
            // Keeps at most one such problem from this loop on a view, even when several
            // unsupported scopes list the same installation.
            const bool has_one = std::ranges::any_of(view.problems, [](const InstallationProblem& p) {
                return std::holds_alternative<ProblemSetupNotSupported>(p);
            });
            if (!has_one) view.problems.emplace_back(ProblemSetupNotSupported{*scope.unsupported_reason});
        }
    }
    return setup_pack_status(pack, scopes, ctx.setup_dir);
}

// The pointer refers into the given view and must not be used after that view is gone or its
// program list has changed.
auto find_program(const ProgramsView& view, std::string_view program_id) -> const ProgramView* {
    const auto it = std::ranges::find_if(view.programs, [&](const ProgramView& p) { return p.id == program_id; });
    return it == view.programs.end() ? nullptr : &*it;
}

// Does nothing without an event channel, so the operations also run in a context that has none.
void emit_programs_changed(const AppContext& ctx, ProgramsChangeReason reason) {
    if (ctx.events) ctx.events->emit(ProgramsChanged{reason});
}

}  // namespace

// Turns a refused launcher text into none and drops the reason. Callers that get none treat the
// start file as missing.
auto start_file_path(const StoredInstallation& stored) -> std::optional<fs::path> {
    auto start = installation_start_file(stored);
    if (!start) return std::nullopt;
    return std::move(*start);
}

// Tests the disk on each call, so the result describes this moment. A missing start file does not
// drop the record: it becomes a view with a problem that cannot be launched.
auto installation_view(const StoredInstallation& stored, const SystemFolders& folders,
                       const std::optional<fs::path>& home) -> InstallationView {
    InstallationView view;
    const auto start = start_file_path(stored);
    // A refused launcher text counts as a missing start file; the folder is
    // what the user is shown then.
    view.launchable = start && start_file_fits(*start, stored.launcher);
    if (!view.launchable) view.problems.emplace_back(ProblemExecutableMissing{});
    // Missing FUSE is reported as a problem but leaves the view launchable, because an AppImage
    // can run without it. The mode tells how: from the extracted tree when the record has an app
    // run path, else by extracting at each start.
    if (const auto* app_image = std::get_if<LauncherAppImage>(&stored.launcher); app_image && !fuse_available(folders))
        view.problems.emplace_back(
            ProblemFuseMissing{app_image->rel_app_run ? ArchiveMode::Extracted : ArchiveMode::ExtractAndRun});
    if (stored.not_notarized) view.problems.emplace_back(ProblemNotNotarized{});
    view.id = stored.id;
    view.program_id = stored.program_id;
    view.version = stored.version;
    view.kind = InstallKind::Plovan;
    view.managed_by_plovan = true;
    // The start file's path when there is one, else the installation folder, with the home folder
    // abbreviated for display. Code that needs a real path from this text has to expand it first.
    view.location = abbreviate_home(start ? *start : fs::path(stored.path), home);
    view.installed_at = stored.installed_at;
    // The time this view was built, not a stored value, so two views of the same record can differ
    // here.
    view.detected_at = format_rfc3339_utc(std::chrono::system_clock::now());
    view.verified = stored.verified;
    return view;
}

auto installation_view(const AppContext& ctx, const StoredInstallation& stored) -> InstallationView {
    return installation_view(stored, system_folders(ctx), home_folder());
}

// Stored records come first in their own order, then the detected ones. Since everything comes in
// as arguments apart from the file tests and the clock, the merge can be run without a context.
auto list_installations(const std::vector<StoredInstallation>& stored, const Catalog* catalog, Platform platform,
                        const std::vector<InstallationView>& detected, const SystemFolders& folders,
                        const std::optional<fs::path>& home) -> std::vector<InstallationView> {
    std::vector<InstallationView> out;
    std::set<std::string> ids;
    for (const auto& record : stored) {
        auto view = installation_view(record, folders, home);
        // Checked for stored records alone; detected installations are passed on with the problems
        // the detection gave them.
        if (auto latest = stale_catalog_version(record, catalog, platform))
            view.problems.emplace_back(ProblemStaleCatalogVersion{std::move(*latest)});
        // Holds the ids of stored records and no detected ones. When both lists name the same id
        // the stored view wins, because it carries the launcher and the verification state.
        ids.insert(view.id);
        out.push_back(std::move(view));
    }
    for (const auto& view : detected)
        if (!ids.contains(view.id)) out.push_back(view);
    return out;
}

auto list_installations(const AppContext& ctx) -> std::vector<InstallationView> {
    // The state's lock and the detected list's lock are taken one after the
    // other, each only for its copy.
    const auto stored = stored_installations(ctx);
    const auto detected = detected_installations(ctx);
    const auto catalog = catalog_snapshot(ctx);
    // The catalog goes in as a raw pointer; the local shared pointer keeps it alive for the whole
    // call.
    return list_installations(stored, catalog.get(), Platform{ctx.os, ctx.arch}, detected, system_folders(ctx),
                              home_folder());
}

// Gives one target per view in the same order. Paths come from the stored record where there is
// one, because the view's location is a display text.
auto setup_targets(const std::vector<StoredInstallation>& stored, const std::vector<InstallationView>& views)
    -> std::vector<SetupTarget> {
    std::vector<SetupTarget> out;
    out.reserve(views.size());
    for (const auto& view : views) {
        SetupTarget target{view.id, view.program_id, {}, view.version, std::nullopt, view.kind};
        const auto record = std::ranges::find_if(stored, [&](const StoredInstallation& s) { return s.id == view.id; });
        // The record knows both paths: its folder becomes the root and its start file the
        // executable, which stays empty when the launcher text is refused.
        if (record != stored.end()) {
            target.root = record->path;
            target.executable = start_file_path(*record);
        } else {
            switch (view.kind) {
                // A managed view without a record, possible when the record went between the two
                // copies. Just the location is left, so no executable is named.
                case InstallKind::Plovan: target.root = expand_home(view.location); break;
                // For these kinds the location serves as both the root and the executable. It is
                // expanded first, because a text with an abbreviated home folder does not open as
                // a path.
                case InstallKind::System:
                case InstallKind::Steam:
                case InstallKind::Manual:
                    target.root = expand_home(view.location);
                    target.executable = target.root;
                    break;
                // The location is taken over unchanged for these kinds, without expanding a home
                // folder, and no executable is set.
                case InstallKind::Flatpak:
                case InstallKind::Snap:
                case InstallKind::Msstore: target.root = view.location; break;
            }
        }
        out.push_back(std::move(target));
    }
    return out;
}

auto setup_targets(const AppContext& ctx, const std::vector<InstallationView>& views) -> std::vector<SetupTarget> {
    return setup_targets(stored_installations(ctx), views);
}

// Copies the list out of its snapshot, so a rescan that swaps the list meanwhile does not disturb
// the caller. Empty before the first scan has stored anything.
auto detected_installations(const AppContext& ctx) -> std::vector<InstallationView> {
    const auto list = ctx.installations.snapshot();
    return list ? *list : std::vector<InstallationView>{};
}

// One pass of the detection, without storing the result; rescan_programs does that. It gets the
// folders of the stored installations and the manual entries along with the catalog's programs.
// Empty without a detection environment.
auto detect_programs(const AppContext& ctx) -> std::vector<InstallationView> {
    if (!ctx.detect_env) return {};
    const auto catalog = catalog_snapshot(ctx);
    std::vector<std::string> managed_paths;
    for (const auto& record : stored_installations(ctx)) managed_paths.push_back(record.path);
    std::vector<StoredManual> manual;
    if (ctx.state) manual = ctx.state->read([](const PersistedState& s) { return s.manual_installations; });
    // An object that outlives the call, so that both branches below are lasting lists of the same
    // type and the catalog's programs are passed without a copy.
    static const std::vector<ProgramSpec> no_programs;
    return detect_programs(*ctx.detect_env, catalog ? catalog->programs : no_programs, managed_paths, manual);
}

// Joins the stored state, the detected list, the catalog and the setup packs. Each source is
// copied under its own access and not under one common lock, so the parts can come from slightly
// different moments. Without a catalog the programs and links stay empty.
auto build_programs_view(const AppContext& ctx) -> ProgramsView {
    ProgramsView out;
    const auto catalog = catalog_snapshot(ctx);
    const auto all = list_installations(ctx);
    // Made once for the installations of all programs; program_setup picks out each program's own
    // share.
    const auto targets = setup_targets(ctx, all);
    const auto packs = ctx.packs.snapshot();
    std::map<std::string, std::string> preferred;
    if (ctx.state) preferred = ctx.state->read([](const PersistedState& s) { return s.preferred; });
    const Platform platform{ctx.os, ctx.arch};
    if (catalog) {
        for (const auto& program : catalog->programs) {
            ProgramView view{program.id,          program.name,    program.vendor, program.category,
                             program.description, program.license, false,          std::nullopt,
                             {},                  std::nullopt,    false,          std::nullopt};
            view.latest = latest_release(program, catalog_snapshot(ctx).get(), platform);
            for (const auto& installation : all)
                if (installation.program_id == program.id) view.installations.push_back(installation);
            // Sorted before the preference is worked out, because without a stored choice the
            // first launchable entry becomes the preferred one.
            sort_installations(view.installations);
            view.update_available = update_available(view.latest, view.installations);
            view.preferred_installation_id = preferred_installation(preferred, program.id, view.installations);
            if (program.setup && packs) {
                const auto pack = std::ranges::find_if(
                    packs->packs, [&](const SetupPack& p) { return p.id == program.setup->pack_id; });
                // A program whose pack is not loaded keeps an empty setup status and is still
                // listed.
                if (pack != packs->packs.end())
                    view.setup = program_setup(ctx, *pack, program.id, targets, view.installations);
            }
            // False both without any latest release and for one that is shown for information
            // alone.
            view.supported_on_this_platform = view.latest && view.latest->available_for_this_platform;
            out.programs.push_back(std::move(view));
        }
        for (const auto& link : catalog->links)
            out.links.push_back(LinkView{link.id, link.name, link.description, link.note});
    }
    // Filled whenever there is a catalog store, also when it has no current catalog, so the page
    // can explain an empty list.
    if (ctx.catalog) out.catalog = catalog_status_snapshot(*ctx.catalog);
    return out;
}

// Keeps the id, the installations and the preferred one of each program. Programs without an
// installation stay in with an empty list.
auto installed_programs(const ProgramsView& view) -> InstalledPrograms {
    InstalledPrograms out;
    for (const auto& program : view.programs)
        out.programs.push_back({program.id, program.installations, program.preferred_installation_id});
    return out;
}

// The detection runs on a worker. On failure the old list stays, no event is sent and the error is
// answered. On success the answer is a view built from the exchanged list.
auto rescan_programs(std::shared_ptr<AppContext> ctx) -> Task<std::expected<ProgramsView, CoreError>> {
    // Holds its own share of the context, so the context outlives the work on the worker.
    auto detect = [ctx] { return detect_programs(*ctx); };
    auto found_or_error = co_await run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(detect));
    auto found = PV_CO_TRY(std::move(found_or_error));
    // Two rescans may overlap; each swaps in its whole list, the last one wins.
    ctx->installations.replace(std::make_shared<const std::vector<InstallationView>>(std::move(found)));
    // Sent after the exchange, so a listener that asks for the list right away does not get the
    // old one from before this scan.
    emit_programs_changed(*ctx, ProgramsChangeReason::Rescanned);
    co_return build_programs_view(*ctx);
}

// Checks the choice against a fresh view, saves it, then builds a second view for the answer. An
// unknown program or an installation of another program is refused before anything is saved.
auto set_preferred_task(AppContext& ctx, const std::string& program_id, const std::string& installation_id)
    -> std::expected<ProgramView, CoreError> {
    {
        // In a block of its own: the view and the pointer into it end before the state is changed,
        // and nothing below can use the outdated data.
        const auto view = build_programs_view(ctx);
        const auto* program = find_program(view, program_id);
        if (!program) return std::unexpected(CoreError::NotFound{EntityKind::Program, program_id});
        if (std::ranges::none_of(program->installations,
                                 [&](const InstallationView& v) { return v.id == installation_id; }))
            return std::unexpected(CoreError::NotFound{EntityKind::Installation, installation_id});
    }
    if (!ctx.state) return std::unexpected(CoreError::Internal{"kein Zustand geladen"});
    // Sets or overwrites the program's one entry. If saving fails, the function ends here and no
    // event is sent.
    if (auto saved = ctx.state->change([&](PersistedState& s) { s.preferred[program_id] = installation_id; });
        !saved)
        return std::unexpected(CoreError::Io{std::move(saved).error()});
    emit_programs_changed(ctx, ProgramsChangeReason::PreferredChanged);
    // The catalog may have changed meanwhile; the saved choice stays then.
    auto view = build_programs_view(ctx);
    // The view is local and ends with this function, so the program can be moved out instead of
    // copied.
    for (auto& program : view.programs)
        if (program.id == program_id) return std::move(program);
    return std::unexpected(CoreError::NotFound{EntityKind::Program, program_id});
}

// Recognises the path as the given program and saves it as a manual entry. It does not touch the
// detected list; add_manual_installation rescans afterwards.
auto add_manual_task(AppContext& ctx, const std::string& program_id, const fs::path& path)
    -> std::expected<InstallationView, CoreError> {
    const auto catalog = catalog_snapshot(ctx);
    const ProgramSpec* program = nullptr;
    if (catalog) {
        // The pointer taken from this search refers into the catalog held above, so that snapshot
        // has to stay until the path is recognised.
        const auto it = std::ranges::find_if(catalog->programs, [&](const ProgramSpec& p) { return p.id == program_id; });
        if (it != catalog->programs.end()) program = &*it;
    }
    if (!program) return std::unexpected(CoreError::NotFound{EntityKind::Program, program_id});
    if (!ctx.detect_env || !ctx.state) return std::unexpected(CoreError::Internal{"keine Erkennung geladen"});
    // The path is recognised before anything is saved, so a path that is not this program leaves
    // the state as it was.
    auto view = recognize_manual_path(*ctx.detect_env, *program, path);
    if (!view) return std::unexpected(CoreError(std::move(view).error()));
    StoredManual entry{view->id, program_id, path_text(path)};
    auto saved = ctx.state->change([&](PersistedState& s) {
        // An entry with the same id goes first, inside the same change, so adding it again leaves
        // one entry, now at the end of the list, and no reader sees it missing.
        std::erase_if(s.manual_installations, [&](const StoredManual& m) { return m.id == entry.id; });
        s.manual_installations.push_back(entry);
    });
    if (!saved) return std::unexpected(CoreError::Io{std::move(saved).error()});
    return std::move(*view);
}

// Saves the entry on a worker, then rescans so that the detection runs with it. The answer is the
// view made when the path was recognised, not the one from the rescan. When the rescan fails its
// error is answered, and the entry is saved by then.
auto add_manual_installation(std::shared_ptr<AppContext> ctx, std::string program_id, fs::path path)
    -> Task<std::expected<InstallationView, CoreError>> {
    auto add = [ctx, program_id = std::move(program_id), path = std::move(path)] {
        return add_manual_task(*ctx, program_id, path);
    };
    auto added_or_error = co_await run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(add));
    auto added = PV_CO_TRY(std::move(added_or_error));
    PV_CO_TRY_VOID(co_await rescan_programs(ctx));
    co_return std::move(added);
}

// Chooses the installation, resolves the file handles and hands both to launch_program. The choice
// goes by the requested id, then the preferred one, then the first launchable one.
auto launch_task(AppContext& ctx, const LaunchReq& req) -> std::expected<LaunchRecord, CoreError> {
    const auto view = build_programs_view(ctx);
    const auto* program = find_program(view, req.program_id);
    if (!program) return std::unexpected(CoreError::NotFound{EntityKind::Program, req.program_id});
    const auto& list = program->installations;
    const auto with_id = [&](const std::string& id) {
        return std::ranges::find_if(list, [&](const InstallationView& v) { return v.id == id; });
    };
    auto chosen = list.end();
    if (req.installation_id) {
        chosen = with_id(*req.installation_id);
        // A requested id is never replaced by another installation. One that is listed but cannot
        // start passes here and is refused by launch_program.
        if (chosen == list.end()) return std::unexpected(CoreError::NotFound{EntityKind::Installation, *req.installation_id});
    } else {
        // The preferred one even when it cannot start: the user hears why.
        if (program->preferred_installation_id) chosen = with_id(*program->preferred_installation_id);
        if (chosen == list.end()) chosen = std::ranges::find_if(list, [](const InstallationView& v) { return v.launchable; });
        // No installation is known at this point, so the error carries the program's id in place
        // of an installation id.
        if (chosen == list.end()) return std::unexpected(CoreError::NotFound{EntityKind::Installation, req.program_id});
    }
    std::vector<fs::path> paths;
    // All handles are resolved before the start. One unknown handle ends the call, so a program
    // never opens with part of the requested files.
    for (const auto& id : req.files.value_or(std::vector<std::string>{})) {
        auto path = lookup_file_handle(ctx.handles, id);
        if (!path) return std::unexpected(CoreError::NotFound{EntityKind::FileHandle, id});
        paths.push_back(std::move(*path));
    }
    return launch_program(ctx, *chosen, paths, req.mode.value_or(LaunchMode::Normal));
}

// Works out the target, the extra arguments and the command line in turn, and starts the process
// last. A failure in any earlier step therefore leaves nothing running. The process is started
// detached and is not waited for.
auto launch_program(const AppContext& ctx, const InstallationView& installation, const std::vector<fs::path>& files,
                    LaunchMode mode) -> std::expected<LaunchRecord, CoreError> {
    if (!installation.launchable) return std::unexpected(LaunchError(LaunchError::NotLaunchable{"Die Startdatei fehlt"}));
    // Without FUSE an AppImage has to be extracted, whatever the settings say. With FUSE the
    // setting decides, and without settings it is mounted.
    bool extract_and_run = !fuse_available(system_folders(ctx));
    if (!extract_and_run && ctx.settings)
        extract_and_run = settings_snapshot(*ctx.settings).linux_settings.app_image_mode == AppImageMode::Extract;
    std::optional<StoredInstallation> stored;
    if (ctx.state) {
        // Copies the record out, so neither the lock nor a reference into the state is held while
        // the process starts. Detected installations have no record and are launched from their
        // view.
        stored = ctx.state->read([&](const PersistedState& s) -> std::optional<StoredInstallation> {
            const auto it = std::ranges::find_if(s.installations,
                                                 [&](const StoredInstallation& r) { return r.id == installation.id; });
            if (it == s.installations.end()) return std::nullopt;
            return *it;
        });
    }
    const auto start = stored ? start_file_path(*stored) : std::nullopt;
    auto target = PV_TRY(launch_target(installation, stored, start, extract_and_run));
    auto extra = PV_TRY(extra_arguments(installation.program_id, mode, !files.empty()));
    // Copies the text at once, since the pointer from getenv can become invalid when the
    // environment changes. An unset variable gives none, a set but empty one an empty text.
    const auto env_text = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto plan = PV_TRY(spawn_plan(target, extra, files, LaunchHost{ctx.os, env_text("PATH"), env_text("SystemRoot")}));

    auto pid = start_detached(plan);
    // The error names the planned program as readable text; bytes of the path that are not valid
    // UTF-8 are replaced for it.
    if (!pid)
        return std::unexpected(LaunchError(LaunchError::Spawn{lossy_utf8(plan.program.native()), pid.error().description()}));
    // Taken after the start has succeeded, so a record exists just for a process that was really
    // started.
    const auto started_at = format_rfc3339_utc(std::chrono::system_clock::now());
    return LaunchRecord{installation.program_id, installation.id, static_cast<std::uint32_t>(*pid), started_at};
}

namespace {

// Lets code that knows only ProgramStarter list and launch programs of this context. It stores no
// list: each question builds the view anew, so its answers follow rescans and removals.
class ContextStarter final : public ProgramStarter {
public:
    explicit ContextStarter(std::shared_ptr<AppContext> ctx) : ctx_(std::move(ctx)) {}
    auto installed_programs() const -> InstalledPrograms override {
        // The qualifier is needed: inside the class the plain name finds this method, which takes
        // no argument, and hides the free function.
        return pv::installed_programs(build_programs_view(*ctx_));
    }
    auto launch(const InstallationView& installation, const std::vector<fs::path>& files, LaunchMode mode) const
        -> std::expected<LaunchRecord, CoreError> override {
        return launch_program(*ctx_, installation, files, mode);
    }

private:
    // Shared ownership, so a starter that is kept longer than its caller still has a living
    // context.
    std::shared_ptr<AppContext> ctx_;
};

}  // namespace

auto program_starter(std::shared_ptr<AppContext> ctx) -> std::shared_ptr<const ProgramStarter> {
    return std::make_shared<const ContextStarter>(std::move(ctx));
}

// Appends to the text and keeps what is already in it.
void serialize_launch_record(const LaunchRecord& record, std::string& out) { out += json::to_text(record); }

// Cleans up in a fixed order: installations first, then interrupted setups, then undos that were
// not finished. The first part needs settings, a state and the given function and is skipped
// without one of them; the other two run in any case.
void recover_after_crash(const AppContext& ctx, const InstallRecovery& recover_installs) {
    if (ctx.settings && ctx.state && recover_installs) {
        const fs::path programs_dir = settings_snapshot(*ctx.settings).programs_dir;
        // The overload with an error code does not throw, so a programs folder that is missing or
        // unreadable just skips this part.
        std::error_code ec;
        if (fs::is_directory(programs_dir, ec)) {
            // A failure is logged and not passed on, so the setups are still rolled back and the
            // start goes on.
            if (auto recovered = recover_installs(programs_dir, *ctx.state); !recovered) {
                log::warn("plovan_core::install",
                          fmt::format("Aufräumen der Installationen nach Absturz: {}", recovered.error()));
            }
        }
    }
    if (ctx.font_registry) {
        roll_back_interrupted_setups(ctx.setup_dir, *ctx.font_registry);
    } else {
        // Without a registry in the context the rollback still needs one to call, so it gets a
        // temporary one that lives for this branch.
        FontconfigRegistry untracked(std::nullopt, nullptr);
        roll_back_interrupted_setups(ctx.setup_dir, untracked);
    }
    // Comes after the rollback, which works on the same setup folder.
    finish_interrupted_undos(ctx);
}

// Supplies the real recovery. The function passed on reduces its error to display text, because
// the log line is all that is made of it.
void recover_after_crash(const AppContext& ctx) {
    const fs::path setup_dir = ctx.setup_dir;
    recover_after_crash(ctx, [setup_dir](const fs::path& programs_dir,
                                         StateStore& state) -> std::expected<void, std::string> {
        // The callback ties the two clean-ups together: for an installation the recovery reports
        // as removed, the setups inside its folder are marked undone before the rollback below
        // reads the setup folder.
        auto report = recover_installs(programs_dir, state, [&](const StoredInstallation& removed) {
            mark_manifests_undone(setup_dir, removed);
        });
        if (!report) return std::unexpected(display_text(CoreError(std::move(report).error())));
        return {};
    });
}

}  // namespace pv

namespace pv {

// Does all the reading that a plan needs, from settings, disk, clock and catalog, so that
// plan_install can decide from the facts alone. It reports no error itself: failures are stored in
// the facts and come up when the plan is made. The context must have settings.
auto gather_install_facts(const AppContext& ctx, InstallPreviewReq req, const FreeSpaceQuery& free_space)
    -> InstallFacts {
    InstallFacts facts;
    // One snapshot for the program, its releases, the expiry and the sequence.
    facts.catalog = ctx.catalog ? ctx.catalog->current() : nullptr;
    const Settings settings = settings_snapshot(*ctx.settings);
    facts.platform = Platform{ctx.os, ctx.arch};
    facts.programs_root = settings.programs_dir;
    facts.downloads_dir = ctx.downloads_dir;
    facts.app_image_mode = settings.linux_settings.app_image_mode;
    facts.installations = list_installations(ctx);
    facts.fuse = fuse_available(system_folders(ctx));
    facts.host_policy = ctx.host_policy;
    facts.home = home_folder();
    // Both results are kept with their error. A folder whose space cannot be read fails the plan
    // later, after an unknown program or version has been reported.
    facts.programs_free = free_space(facts.programs_root);
    facts.downloads_free = free_space(facts.downloads_dir);
    if (facts.catalog && facts.catalog->catalog) {
        const auto& programs = facts.catalog->catalog->programs;
        const auto program = std::ranges::find(programs, req.program_id, &ProgramSpec::id);
        if (program != programs.end()) {
            // Goes through every release and artifact of the program, because which one is
            // installed is decided later, in plan_install.
            for (const auto& release : program->releases) {
                for (const auto& artifact : release.artifacts) {
                    auto target = lexical_install_target_dir(facts.programs_root, req.program_id, release.version, artifact);
                    // Stores failures alone, so a target missing from the map means that no
                    // problem was found. A target that already failed is not checked a second time
                    // when another artifact leads to the same folder.
                    if (target && !facts.linked_targets.contains(*target)) {
                        if (auto linked = check_install_target_links(facts.programs_root, *target); !linked)
                            facts.linked_targets.emplace(*target, std::move(linked).error());
                    }
                    // Partial downloads are keyed by the hash of the finished file, so two
                    // releases that list the same file share one entry and the disk is read once
                    // for it.
                    if (facts.partial_downloads.contains(artifact.sha256)) continue;
                    auto part = read_part_state(facts.downloads_dir / (artifact.sha256 + ".part"));
                    if (part) facts.partial_downloads.emplace(artifact.sha256, std::move(*part));
                }
            }
        }
    }
    // The id and both times are fixed here, so that making the plan twice from the same facts
    // gives the same plan.
    facts.plan_id = random_uuid_v4();
    facts.created_at = now_rfc3339();
    facts.expires_at = expiry_rfc3339();
    // Moved last, because the program id in the request is still read in the loops above.
    facts.request = std::move(req);
    return facts;
}

// Decides from the facts alone and changes nothing. The checks run from the catalog choice over
// the address and the target folder to the disk space, and the first failure is answered. With
// several problems at once the user therefore hears the earliest.
auto plan_install(const InstallFacts& facts) -> std::expected<InstallPlan, CoreError> {
    const std::string& program_id = facts.request.program_id;
    const Catalog* catalog = facts.catalog ? facts.catalog->catalog.get() : nullptr;
    const ProgramSpec* program = nullptr;
    if (catalog) {
        const auto it = std::ranges::find(catalog->programs, program_id, &ProgramSpec::id);
        if (it != catalog->programs.end()) program = &*it;
    }
    if (!program) return std::unexpected(not_found_error(EntityKind::Program, program_id));
    const Platform platform = facts.platform;

    // Views the text inside the facts and copies nothing; the facts outlive this call.
    std::optional<std::string_view> wanted_version;
    if (facts.request.version) wanted_version = *facts.request.version;
    auto choice = select_release(catalog->programs, program_id, wanted_version, facts.request.channel, platform);
    if (!choice) {
        return std::unexpected(
            CoreError(CatalogError(CatalogError::NoArtifact{program_id, platform.os, platform.arch})));
    }
    // Both references point into the catalog that the facts hold, so they stay valid while the
    // plan is filled.
    const ReleaseSpec& release = *choice->release;
    const ArtifactSpec& artifact = *choice->artifact;

    auto url = parse_url(artifact.url);
    if (!url) return std::unexpected(CoreError(InstallError(InstallError::InvalidInput{"url", url.error()})));
    if (!facts.host_policy) return std::unexpected(internal_error("keine Host-Richtlinie"));
    // The address has to pass the host rules before it gets into a plan. The matching rule also
    // says whether mirrors are involved, which the plan shows with the source.
    auto allowed = check_download_url(*facts.host_policy, *url);
    if (!allowed) return std::unexpected(CoreError(allowed.error()));
    const bool mirrors = allowed->get().mirrors;

    const fs::path& programs_root = facts.programs_root;
    auto target = lexical_install_target_dir(programs_root, program_id, release.version, artifact);
    if (!target) return std::unexpected(CoreError(std::move(target).error()));
    // The folder is worked out with the same function and inputs as in gather_install_facts, so
    // the key matches exactly. If one side changes, the other has to follow, or a bad link is no
    // longer found here.
    if (const auto linked = facts.linked_targets.find(*target); linked != facts.linked_targets.end())
        return std::unexpected(CoreError(linked->second));
    const std::string installation_id = stored_installation_id(program_id, release.version);

    if (!facts.programs_free) return std::unexpected(CoreError(facts.programs_free.error()));
    if (!facts.downloads_free) return std::unexpected(CoreError(facts.downloads_free.error()));
    // Exactly enough is accepted: with an upper bound of 500 bytes, 500 free bytes pass and 499
    // fail.
    if (*facts.programs_free < artifact.unpacked_size_max) {
        return std::unexpected(CoreError(
            InstallError(InstallError::DiskFull{programs_root, artifact.unpacked_size_max, *facts.programs_free})));
    }
    // Compares with the whole size and does not deduct a partial download: with 300 of 1000 bytes
    // on disk, 1000 free bytes are still asked for.
    if (*facts.downloads_free < artifact.size) {
        return std::unexpected(
            CoreError(InstallError(InstallError::DiskFull{facts.downloads_dir, artifact.size, *facts.downloads_free})));
    }

    const auto part = facts.partial_downloads.find(artifact.sha256);
    // The address and size go along with the stored part, so the answer depends on the part
    // belonging to this very download. 0 means there is nothing to continue, and then no note is
    // made.
    const std::uint64_t resumable =
        part == facts.partial_downloads.end() ? 0 : resumable_bytes(part->second, url->to_string(), artifact.size);

    std::vector<InstallNote> notes;
    if (artifact.size >= k_large_download_bytes) push_plan_note(notes, NoteLargeDownload{artifact.size});
    // The catalog pointer needs no test here, because a program was found in it above.
    if (!facts.catalog->warnings.empty()) push_plan_note(notes, NoteCatalogExpired{});
    if (resumable > 0) push_plan_note(notes, NoteResumeAvailable{resumable});
    switch (platform.os) {
        case Os::Windows: push_plan_note(notes, NoteWindowsSmartScreenNotExpected{}); break;
        case Os::Macos:
            push_plan_note(notes, NoteMacosNotarizationCheck{});
            // Compared with the newest of all listed releases, whether or not it runs on Intel. If
            // 1.4 is the newest and 1.2 is chosen on such a Mac, the note names 1.2; when the
            // newest itself is chosen there is none.
            if (platform.arch == HostArch::X86_64) {
                const auto newest = newest_release(program->releases);
                const auto chosen = parse_version(release.version);
                if (newest && chosen && compare_versions(*chosen, *newest) < 0)
                    push_plan_note(notes, NoteIntelMacOldRelease{release.version});
            }
            break;
        case Os::Linux:
            if (artifact.kind == ArtifactKind::AppImage && !facts.fuse)
                push_plan_note(notes, NoteLinuxFuseMissing{FuseFallback::ExtractAndRun});
            break;
    }

    // The search starts at the front, so the plan names the first installation found for the
    // program as the replaced one, while the list of existing ones is collected separately.
    std::size_t position = 0;
    auto replaces = find_installation(facts.installations, position, program_id);
    auto existing = installations_of_program(facts.installations, program_id);

    const std::string host = host_text(*url);
    // Carries two sets of fields: texts for the preview, such as the abbreviated folder, and exact
    // values for the installation, such as the full target path and the artifact. The installation
    // has to use the exact ones, because the shown ones are shortened.
    InstallPlan plan{
        .plan_id = facts.plan_id,
        .program_id = program_id,
        .program_name = program->name,
        .version = release.version,
        .channel = release.channel,
        .source = InstallSource{.label = source_label(host, mirrors), .host = host, .url = artifact.url,
                                .mirror_redirects = mirrors},
        .artifact = InstallArtifact{.kind = artifact.kind, .file_name = artifact.file_name, .size = shown_size(artifact),
                                    .sha256 = artifact.sha256, .checksum_source = artifact.checksum_source,
                                    .checksum_origin = artifact.checksum_origin, .signature = std::nullopt},
        .license = program->license,
        .target = InstallTarget{.dir = abbreviate_home(*target, facts.home),
                                .required_bytes = required_bytes(artifact),
                                .available_bytes = *facts.programs_free,
                                .portable = true,
                                .needs_admin = false},
        .replaces = std::move(replaces),
        .existing = std::move(existing),
        .notes = std::move(notes),
        .created_at = facts.created_at,
        .expires_at = facts.expires_at,
        .installation_id = installation_id,
        .artifact_spec = artifact,
        .target_path = *target,
        .programs_root = programs_root,
        .catalog_sequence = catalog->sequence,
        .app_image_mode = facts.app_image_mode,
    };
    // Set afterwards because an artifact may come without a signature; the plan's field then stays
    // empty.
    if (artifact.signature) plan.artifact.signature = signature_summary(*artifact.signature);
    return plan;
}

// Makes a plan and keeps it for install_start_task, which asks for it by its id. A failed plan is
// answered and not stored. The query for free space is an argument, so a caller can supply its own
// numbers.
auto install_preview_task(AppContext& ctx, const std::string& program_id, const std::optional<std::string>& version,
                          std::optional<ReleaseChannel> channel, const FreeSpaceQuery& free_space)
    -> std::expected<InstallPlan, CoreError> {
    auto plan = plan_install(gather_install_facts(ctx, InstallPreviewReq{program_id, version, channel}, free_space));
    if (!plan) return plan;
    // Stores a copy, since the same plan is also the answer to the caller.
    ctx.install_plans.insert(plan->plan_id, *plan);
    return plan;
}

auto install_preview_task(AppContext& ctx, const std::string& program_id, const std::optional<std::string>& version,
                          std::optional<ReleaseChannel> channel) -> std::expected<InstallPlan, CoreError> {
    // The same preview with the real free space of the disks.
    return install_preview_task(ctx, program_id, version, channel, available_space);
}

}  // namespace pv

namespace pv {

// Called when an installation's folder is removed, since setups written into it are gone with it.
// A failed write does not stop the loop, so the remaining manifests are still handled.
void mark_manifests_undone(const fs::path& setup_dir, const StoredInstallation& removed) {
    const fs::path folder(removed.path);
    for (auto manifest : read_manifests(setup_dir)) {
        // Skipped so that a manifest that was undone earlier keeps its own time.
        if (manifest.status == ManifestStatus::Undone) continue;
        // One root inside the removed folder is enough to mark the whole manifest, even when its
        // other roots lie elsewhere.
        const bool inside = std::ranges::any_of(
            manifest.roots, [&](const auto& root) { return path_within(folder, fs::path(root.second)); });
        if (!inside) continue;
        manifest.status = ManifestStatus::Undone;
        manifest.undone_at = format_rfc3339_utc(std::chrono::system_clock::now());
        (void)write_manifest(setup_dir, manifest);
    }
}

// What happens depends on the record and the mode. With a record, Forget drops the entry and
// leaves the files, and DeleteFiles removes them. Without one, Forget works for manual entries and
// DeleteFiles is refused. The context must have a state.
auto remove_installation_task(AppContext& ctx, const std::string& installation_id, RemoveMode mode)
    -> std::expected<void, CoreError> {
    auto& state = *ctx.state;
    // Answers a copy taken under the state's lock. It is called twice, because the record can
    // change or go between the decision and the deletion.
    const auto find = [&]() -> std::optional<StoredInstallation> {
        return state.read([&](const PersistedState& s) -> std::optional<StoredInstallation> {
            for (const auto& i : s.installations)
                if (i.id == installation_id) return i;
            return std::nullopt;
        });
    };
    // Compares the chosen installation and not the program key, and runs in the same change as the
    // removal, so no saved state names a preferred installation that was just forgotten.
    const auto drop_preferences = [&](PersistedState& s) {
        std::erase_if(s.preferred, [&](const auto& entry) { return entry.second == installation_id; });
    };
    const auto record = find();
    // Files without a record were not installed by Plovan, so they are not deleted. An
    // installation that was detected gets a reason, an id nobody knows gets "not found".
    if (!record && mode == RemoveMode::DeleteFiles) {
        const auto detected = detected_installations(ctx);
        if (std::ranges::any_of(detected, [&](const InstallationView& v) { return v.id == installation_id; })) {
            return std::unexpected(invalid_input_error(
                "installationId", "Von Plovan Studio nicht installierte Programme werden nie gelöscht"));
        }
        return std::unexpected(not_found_error(EntityKind::Installation, installation_id));
    }
    // From here on a missing record means that the entry is to be forgotten, since deletion was
    // dealt with above. Just manual entries can go: a detected one has no stored entry that could
    // be dropped.
    if (!record) {
        const bool manual = state.read([&](const PersistedState& s) {
            return std::ranges::any_of(s.manual_installations,
                                       [&](const StoredManual& m) { return m.id == installation_id; });
        });
        if (!manual) {
            return std::unexpected(invalid_input_error(
                "installationId", "Nur Plovan-Installationen und manuell hinzugefügte lassen sich vergessen"));
        }
        auto saved = state.change([&](PersistedState& s) {
            std::erase_if(s.manual_installations, [&](const StoredManual& m) { return m.id == installation_id; });
            drop_preferences(s);
        });
        if (!saved) return std::unexpected(CoreError(std::move(saved).error()));
    } else if (mode == RemoveMode::Forget) {
        auto saved = state.change([&](PersistedState& s) {
            std::erase_if(s.installations, [&](const StoredInstallation& i) { return i.id == installation_id; });
            drop_preferences(s);
        });
        if (!saved) return std::unexpected(CoreError(std::move(saved).error()));
    } else {
        // Looked up again: the process test and the deletion hold no lock.
        const auto current = find();
        // Another call may have removed the record since the first look; then there is nothing to
        // delete and the user is told so.
        if (!current) return std::unexpected(CoreError(InstallError(InstallError::NotFound{installation_id})));
        const fs::path setup_dir = ctx.setup_dir;
        // The callback receives the removed record, whose folder is needed to find the setups
        // inside it.
        auto deleted = delete_installation_files(*current, state, [&](const StoredInstallation& removed) {
            mark_manifests_undone(setup_dir, removed);
        });
        if (!deleted) return std::unexpected(CoreError(std::move(deleted).error()));
    }
    // Reached on success alone, as each failing branch returns before it.
    if (ctx.events) ctx.events->emit(ProgramsChanged{ProgramsChangeReason::Removed});
    return {};
}

}  // namespace pv

namespace pv {

// Takes the stored plan, opens a job, checks the consent, waits for the start-up recovery and runs
// the installation. Once the job exists, each way out ends it as failed or complete. The context
// and the event sink are references and must outlive this coroutine.
auto install_start_task(AppContext& ctx, InstallStartReq req, ProgressSink<InstallEvent>& on_event,
                        StepObserver observer) -> Task<std::expected<InstallationView, AppError>> {
    // Taken before anything can fail: a plan starts at most one install.
    auto plan = ctx.install_plans.take(req.plan_id);
    if (!plan) co_return std::unexpected(app_error_from_core(plan.error()));
    // The key names the program and not the plan, so two plans for the same program lead to the
    // same key. When no job can be started, the plan is already used up and a new preview is
    // needed.
    auto job = start_job(ctx.jobs, JobKind::Install, plan->program_name, "install:" + plan->program_id, true);
    if (!job) co_return std::unexpected(app_error_from_core(job.error()));
    const Settings settings = settings_snapshot(*ctx.settings);
    // The id and the token are copied out while the job is here; both are used after this point,
    // and the job itself is moved away at the end.
    const std::string job_id = job->id();
    const CancellationToken cancel = job->token();
    InstallProgressSink progress(ctx.jobs, job_id, on_event);

    // Moves the job away, so it may run once at most and the coroutine must return right after it.
    // The error is mapped once, so the job and the caller get the same one.
    auto end_failed = [&](CoreError error) -> std::expected<InstallationView, AppError> {
        AppError mapped = app_error_from_core(error);
        fail_job(std::move(*job), mapped);
        return std::unexpected(std::move(mapped));
    };
    // Checked after the job was opened, so a refused consent also shows as a failed job and not
    // just as an answer.
    if (!check_consent(req.consent, *plan))
        co_return end_failed(CoreError(InstallError(InstallError::ConsentMismatch{plan->plan_id})));
    // A cancel that came in early ends the job here, before the wait and before anything is
    // written.
    if (cancel.is_cancelled()) co_return end_failed(CoreError(InstallError(InstallError::Cancelled{})));

    // The start-up recovery empties the staging area; wait until it has.
    auto gate = ctx.install_gate.wait();
    co_await std::move(gate);

    // Each job has a folder of its own named by its id. It lies under the plan's programs root and
    // not the one in the current settings, so a change of the setting after the preview does not
    // split the installation over two places.
    const fs::path staging_dir = staging_area(plan->programs_root) / job_id;
    // The pointers and the captured context are borrowed and not owned, so they hold just as long
    // as the context does. The settings are copied earlier, so a change during the installation
    // has no effect on it.
    InstallContext context{.downloads_dir = ctx.downloads_dir,
                           .clients = ctx.clients.get(),
                           .pool = &ctx.runtime->blocking_pool(),
                           .state = ctx.state.get(),
                           .keep_cache = settings.downloads.keep_cache,
                           .process_runner = ctx.process_runner,
                           .job_id = job_id,
                           .view_of = [&ctx](const StoredInstallation& s) { return installation_view(ctx, s); },
                           .observer = std::move(observer)};
    auto running = run_install(progress, staging_dir, context, *plan, cancel);
    auto installed = co_await std::move(running);
    if (!installed) {
        // The staging folder is cleared before the job is reported as failed, so a new attempt
        // that starts on that report does not meet its leftovers.
        clear_staging(plan->programs_root, staging_dir, job_id);
        co_return end_failed(std::move(installed).error());
    }
    // The job ends before its handle goes, and before the event.
    complete_job(std::move(*job), InstallationResult{installed->id});
    if (ctx.events) ctx.events->emit(ProgramsChanged{ProgramsChangeReason::Installed});
    co_return std::move(*installed);
}

}  // namespace pv
