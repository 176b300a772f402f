#include "core/app/programs_ops.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "core/detect/strategies.h"
#include "core/detect/version.h"
#include "core/log/log.h"
#include "core/settings/store.h"
#include "core/setup/rollback.h"
#include "core/util/home.h"
#include "core/util/time.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

auto stored_installations(const AppContext& ctx) -> std::vector<StoredInstallation> {
    if (!ctx.state) return {};
    return ctx.state->read([](const PersistedState& s) { return s.installations; });
}

auto catalog_snapshot(const AppContext& ctx) -> std::shared_ptr<const Catalog> {
    if (!ctx.catalog) return nullptr;
    const auto current = ctx.catalog->current();
    return current ? current->catalog : nullptr;
}

auto system_folders(const AppContext& ctx) -> SystemFolders {
    return ctx.detect_env ? ctx.detect_env->system_folders : linux_system_folders();
}

// Metadata through links: a folder for a bundle, a regular file otherwise.
auto start_file_fits(const fs::path& start, const StoredLauncher& launcher) -> bool {
    struct stat st {};
    if (::stat(start.c_str(), &st) != 0) return false;
    return std::holds_alternative<LauncherMacApp>(launcher) ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// The catalog's default release, when the stored version is below it.
auto stale_catalog_version(const StoredInstallation& stored, const Catalog* catalog, Platform platform)
    -> std::optional<std::string> {
    if (!catalog) return std::nullopt;
    const auto choice = select_release(catalog->programs, stored.program_id, std::nullopt, std::nullopt, platform);
    if (!choice) return std::nullopt;
    const auto installed = parse_version(stored.version);
    const auto latest = parse_version(choice->release->version);
    if (!installed || !latest || compare_versions(*installed, *latest) >= 0) return std::nullopt;
    return choice->release->version;
}

}  // namespace

auto start_file_path(const StoredInstallation& stored) -> std::optional<fs::path> {
    auto start = installation_start_file(stored);
    if (!start) return std::nullopt;
    return std::move(*start);
}

auto installation_view(const StoredInstallation& stored, const SystemFolders& folders,
                       const std::optional<fs::path>& home) -> InstallationView {
    InstallationView view;
    const auto start = start_file_path(stored);
    // A refused launcher text counts as a missing start file; the folder is
    // what the user is shown then.
    view.launchable = start && start_file_fits(*start, stored.launcher);
    if (!view.launchable) view.problems.emplace_back(ProblemExecutableMissing{});
    if (const auto* app_image = std::get_if<LauncherAppImage>(&stored.launcher); app_image && !fuse_available(folders))
        view.problems.emplace_back(
            ProblemFuseMissing{app_image->rel_app_run ? ArchiveMode::Extracted : ArchiveMode::ExtractAndRun});
    if (stored.not_notarized) view.problems.emplace_back(ProblemNotNotarized{});
    view.id = stored.id;
    view.program_id = stored.program_id;
    view.version = stored.version;
    view.kind = InstallKind::Plovan;
    view.managed_by_plovan = true;
    view.location = abbreviate_home(start ? *start : fs::path(stored.path), home);
    view.installed_at = stored.installed_at;
    view.detected_at = format_rfc3339_utc(std::chrono::system_clock::now());
    view.verified = stored.verified;
    return view;
}

auto installation_view(const AppContext& ctx, const StoredInstallation& stored) -> InstallationView {
    return installation_view(stored, system_folders(ctx), home_folder());
}

auto list_installations(const std::vector<StoredInstallation>& stored, const Catalog* catalog, Platform platform,
                        const std::vector<InstallationView>& detected, const SystemFolders& folders,
                        const std::optional<fs::path>& home) -> std::vector<InstallationView> {
    std::vector<InstallationView> out;
    std::set<std::string> ids;
    for (const auto& record : stored) {
        auto view = installation_view(record, folders, home);
        if (auto latest = stale_catalog_version(record, catalog, platform))
            view.problems.emplace_back(ProblemStaleCatalogVersion{std::move(*latest)});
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
    return list_installations(stored, catalog.get(), Platform{ctx.os, ctx.arch}, detected, system_folders(ctx),
                              home_folder());
}

auto setup_targets(const std::vector<StoredInstallation>& stored, const std::vector<InstallationView>& views)
    -> std::vector<SetupTarget> {
    std::vector<SetupTarget> out;
    out.reserve(views.size());
    for (const auto& view : views) {
        SetupTarget target{view.id, view.program_id, {}, view.version, std::nullopt, view.kind};
        const auto record = std::ranges::find_if(stored, [&](const StoredInstallation& s) { return s.id == view.id; });
        if (record != stored.end()) {
            target.root = record->path;
            target.executable = start_file_path(*record);
        } else {
            switch (view.kind) {
                case InstallKind::Plovan: target.root = expand_home(view.location); break;
                case InstallKind::System:
                case InstallKind::Steam:
                case InstallKind::Manual:
                    target.root = expand_home(view.location);
                    target.executable = target.root;
                    break;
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

auto detected_installations(const AppContext& ctx) -> std::vector<InstallationView> {
    const auto list = ctx.installations.snapshot();
    return list ? *list : std::vector<InstallationView>{};
}

auto detect_programs(const AppContext& ctx) -> std::vector<InstallationView> {
    if (!ctx.detect_env) return {};
    const auto catalog = catalog_snapshot(ctx);
    std::vector<std::string> managed_paths;
    for (const auto& record : stored_installations(ctx)) managed_paths.push_back(record.path);
    std::vector<StoredManual> manual;
    if (ctx.state) manual = ctx.state->read([](const PersistedState& s) { return s.manual_installations; });
    static const std::vector<ProgramSpec> no_programs;
    return detect_programs(*ctx.detect_env, catalog ? catalog->programs : no_programs, managed_paths, manual);
}

void recover_after_crash(const AppContext& ctx, const InstallRecovery& recover_installs) {
    if (ctx.settings && ctx.state && recover_installs) {
        const fs::path programs_dir = settings_snapshot(*ctx.settings).programs_dir;
        std::error_code ec;
        if (fs::is_directory(programs_dir, ec)) {
            if (auto recovered = recover_installs(programs_dir, *ctx.state); !recovered) {
                log::warn("plovan_core::install",
                          fmt::format("Aufräumen der Installationen nach Absturz: {}", recovered.error()));
            }
        }
    }
    if (ctx.font_registry) {
        roll_back_interrupted_setups(ctx.setup_dir, *ctx.font_registry);
    } else {
        FontconfigRegistry untracked(std::nullopt, nullptr);
        roll_back_interrupted_setups(ctx.setup_dir, untracked);
    }
}

void recover_after_crash(const AppContext& ctx) { recover_after_crash(ctx, InstallRecovery{}); }

}  // namespace pv
