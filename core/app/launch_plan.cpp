/*
 * Turns an installation into a detached process in separate steps, each taking the result of the
 * one before. A target is picked first, from the stored launcher or else from the kind and the
 * path's ending. The target, the extra switches and the files then become a plan, which is refused
 * when its program path would depend on the working folder. Starting the plan edits a copy of the
 * application's environment and hands the child to a background reaper. Path questions take the
 * operating system as a value, so Windows paths are judged by text helpers and not by
 * std::filesystem.
 */
#include "core/app/launch_plan.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "core/detect/reaper.h"
#include "core/detect/services.h"
#include "core/detect/spawn.h"
#include "core/detect/windows_path.h"
#include "core/util/home.h"
#include "core/util/overloaded.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

// POSIX leaves this declaration to the program; start_detached walks it to learn what the child
// would inherit.
extern char** environ;

namespace pv {
namespace {

namespace fs = std::filesystem;

auto not_launchable(std::string reason) -> std::unexpected<LaunchError> {
    return std::unexpected(LaunchError(LaunchError::NotLaunchable{std::move(reason)}));
}

// The unsigned char parameter matters: std::tolower is undefined for negative values, which
// non-ASCII bytes are where char is signed.
auto lower(std::string text) -> std::string {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

auto path_text(const fs::path& p) -> std::string { return lossy_utf8(p.native()); }

// The snap's name is the location's last component when that is a plain name.
auto snap_name(const std::string& location) -> std::string {
    const fs::path p(location);
    const auto last = p.filename();
    // "/snap/foo" gives "foo", but "/snap/foo/" has an empty last component and comes back
    // unchanged.
    if (last.empty() || last == "." || last == "..") return location;
    return path_text(last);
}

// Without a folder in the path, as in "blender", the answer is nullopt, and the plan then names no
// working folder.
auto parent_folder(const fs::path& program, Os os) -> std::optional<fs::path> {
    if (os == Os::Windows) {
        auto parent = windows_parent(program.native());
        if (parent.empty()) return std::nullopt;
        return fs::path(parent);
    }
    if (!program.has_filename()) return std::nullopt;
    const auto parent = program.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
}

auto is_absolute_for(const fs::path& program, Os os) -> bool {
    if (os == Os::Windows) return windows_is_absolute(program.native());
    return program.native().starts_with('/');
}

// The root counts as a component: "/usr/bin/open" has 4, "bin/tool" has 2, "tool" has 1 and an
// empty path 0. spawn_plan relies on this to tell a bare name from a relative path.
auto component_count(const fs::path& program, Os os) -> std::size_t {
    if (os == Os::Windows) return windows_path_components(program.native()).size();
    return static_cast<std::size_t>(std::distance(program.begin(), program.end()));
}

// The first folder holding an executable regular file wins. Empty pieces are skipped, so the
// current folder is not searched through them. A relative folder yields a relative candidate,
// which spawn_plan refuses at its end.
auto find_flatpak(const std::optional<std::string>& path_variable) -> std::optional<fs::path> {
    if (!path_variable) return std::nullopt;
    std::string_view rest = *path_variable;
    for (;;) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        if (!folder.empty()) {
            const auto candidate = fs::path(std::string(folder)) / "flatpak";
            // The overload with an error code keeps an unreadable folder from throwing; the search
            // goes on with the next one.
            std::error_code ec;
            if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

auto windows_folder(const LaunchHost& host) -> std::string {
    if (host.system_root && windows_is_absolute(*host.system_root)) return *host.system_root;
    return "C:\\Windows";
}

// Without "=", find returns npos and the whole entry is the name.
auto name_of(std::string_view entry) -> std::string_view { return entry.substr(0, entry.find('=')); }

}  // namespace

auto launch_target(const InstallationView& installation, const std::optional<StoredInstallation>& stored,
                   const std::optional<fs::path>& start, bool extract_and_run) -> std::expected<LaunchTarget, LaunchError> {
    if (stored) {
        // A launcher text the state refuses counts as a missing start file.
        if (!start) return not_launchable("Die Startdatei fehlt");
        return std::visit(
            [&](const auto& launcher) -> LaunchTarget {
                using L = std::decay_t<decltype(launcher)>;
                // The two type tests come first so that rel_app_run is read only for the launcher
                // left over. When it is set, the start file is run directly as TargetAppRun and
                // extract_and_run plays no part.
                if constexpr (std::is_same_v<L, LauncherExe>) return TargetExe{*start};
                else if constexpr (std::is_same_v<L, LauncherMacApp>) return TargetMacApp{*start};
                else if (launcher.rel_app_run) return TargetAppRun{*start};
                else return TargetAppImage{*start, extract_and_run};
            },
            stored->launcher);
    }
    // The kinds that break have no launch service of their own here; their location is a path,
    // judged by its ending below.
    switch (installation.kind) {
        case InstallKind::Flatpak: return TargetFlatpak{installation.location};
        case InstallKind::Snap: return TargetSnap{snap_name(installation.location)};
        case InstallKind::Msstore: return TargetMsStore{installation.location};
        case InstallKind::Plovan:
        case InstallKind::System:
        case InstallKind::Steam:
        case InstallKind::Manual: break;
    }
    const auto expanded = expand_home(installation.location);
    const auto text = path_text(expanded);
    if (text.ends_with(".app")) return TargetMacApp{expanded};
    // This ending is compared in lower case, so "Tool.AppImage" matches. The lossy text serves
    // only the comparison; the target keeps the exact path.
    if (lower(text).ends_with(".appimage")) return TargetAppImage{expanded, extract_and_run};
    return TargetExe{expanded};
}

auto extra_arguments(std::string_view program_id, LaunchMode mode, bool has_files)
    -> std::expected<std::vector<std::string>, LaunchError> {
    const bool blender = program_id == "blender";
    if (mode == LaunchMode::BlenderAppTemplate && !blender)
        return not_launchable("das App-Template gibt es nur für Blender");
    std::vector<std::string> extra;
    // Scripts inside a file the user opens must not run on their own.
    if (has_files && blender) extra.emplace_back("--disable-autoexec");
    // The template's name has to follow its switch directly, as it is that switch's value.
    if (mode == LaunchMode::BlenderAppTemplate) {
        extra.emplace_back("--app-template");
        extra.emplace_back("plovan_ps2");
    }
    return extra;
}

auto spawn_plan(const LaunchTarget& target, const std::vector<std::string>& extra, const std::vector<fs::path>& files,
                const LaunchHost& host) -> std::expected<SpawnPlan, LaunchError> {
    using Done = std::expected<void, LaunchError>;
    SpawnPlan plan;
    const auto add_files = [&] {
        for (const auto& f : files) plan.arguments.push_back(f.native());
    };
    const auto start_file = [&](const fs::path& program) -> Done {
        plan.program = program;
        // Switches go before files because Blender works through its command line in order, and
        // --disable-autoexec must apply before a file is loaded.
        plan.arguments = extra;
        add_files();
        plan.working_dir = parent_folder(program, host.os);
        return {};
    };
    auto done = std::visit(
        overloaded{
            [&](const TargetExe& t) -> Done { return start_file(t.path); },
            [&](const TargetAppRun& t) -> Done { return start_file(t.path); },
            [&](const TargetAppImage& t) -> Done {
                start_file(t.path);
                // Tells the AppImage runtime to unpack itself instead of mounting through FUSE.
                if (t.extract_and_run) plan.env_set.emplace_back("APPIMAGE_EXTRACT_AND_RUN", "1");
                return {};
            },
            [&](const TargetMacApp& t) -> Done {
                if (host.os != Os::Macos) return not_launchable(".app läuft nur auf macOS");
                plan.program = "/usr/bin/open";
                plan.arguments = {"-n", "-a", t.bundle.native()};
                add_files();
                if (!extra.empty()) {
                    // "open" passes everything after --args to the application, so the files must
                    // stand before it: -n -a X.app scene.blend --args --flag.
                    plan.arguments.emplace_back("--args");
                    plan.arguments.insert(plan.arguments.end(), extra.begin(), extra.end());
                }
                return {};
            },
            [&](const TargetFlatpak& t) -> Done {
                auto flatpak = find_flatpak(host.path_variable);
                if (!flatpak) return not_launchable("flatpak nicht gefunden");
                plan.program = std::move(*flatpak);
                // Flatpak reads options before the application id as its own, so the extra
                // arguments come after it.
                plan.arguments = {"run", t.app_id};
                plan.arguments.insert(plan.arguments.end(), extra.begin(), extra.end());
                add_files();
                return {};
            },
            [&](const TargetSnap& t) -> Done {
                plan.program = fs::path("/snap/bin") / t.name;
                plan.arguments = extra;
                add_files();
                return {};
            },
            [&](const TargetMsStore& t) -> Done {
                auto folder = windows_folder(host);
                // Joined as text, since fs::path would insert "/" on a POSIX host: "C:\Windows"
                // becomes "C:\Windows\explorer.exe".
                if (!folder.ends_with('\\') && !folder.ends_with('/')) folder += '\\';
                plan.program = folder + "explorer.exe";
                plan.arguments = {"shell:AppsFolder\\" + t.app_user_model_id};
                return {};
            },
        },
        target);
    // A refused target leaves the program unset, so the error has to return before the path check.
    PV_TRY_VOID(done);
    // A bare name (or nothing) is looked up on the search path; anything longer
    // must not depend on the application's working folder.
    if (!is_absolute_for(plan.program, host.os) && component_count(plan.program, host.os) >= 2)
        return not_launchable("Programmpfad ist nicht absolut");
    return plan;
}

auto filter_search_path(std::string_view value, std::string_view prefix) -> std::string {
    std::string out;
    // Testing out.empty() instead would lose a leading empty piece: ":/bin" must stay ":/bin".
    // With prefix "/app", "/app/bin:/usr/bin::/bin" becomes "/usr/bin::/bin".
    bool first = true;
    for (;;) {
        const auto colon = value.find(':');
        const auto piece = value.substr(0, colon);
        if (!piece.starts_with(prefix)) {
            if (!first) out += ':';
            out += piece;
            first = false;
        }
        if (colon == std::string_view::npos) break;
        value.remove_prefix(colon + 1);
    }
    return out;
}

auto launch_env_edits(const std::vector<std::string>& own_environment,
                      const std::vector<std::pair<std::string, std::string>>& plan_set) -> EnvEdits {
    EnvEdits edits;
    for (const auto name : kBundleEnvVars) edits.remove.emplace_back(name);
    // Collected first and filtered after the loop, because APPDIR may come later in the
    // environment than the variables it filters.
    std::optional<std::string> appdir;
    std::optional<std::string> path;
    std::optional<std::string> data_dirs;
    for (const auto& entry : own_environment) {
        const auto name = name_of(entry);
        const auto value = entry.size() > name.size() ? entry.substr(name.size() + 1) : std::string();
        if (lossy_utf8(name).starts_with("WEBKIT_")) edits.remove.emplace_back(name);
        if (name == "APPDIR") appdir = lossy_utf8(value);
        if (name == "PATH") path = value;
        if (name == "XDG_DATA_DIRS") data_dirs = value;
    }
    // Our own bundle's folders must not shadow the system's programs and data.
    if (appdir && !appdir->empty()) {
        // An empty APPDIR would be a prefix of every piece and empty the whole path, hence the
        // guard above. A PATH that is not valid UTF-8 gets no edit.
        if (path && is_valid_utf8(*path)) edits.set.emplace_back("PATH", filter_search_path(*path, *appdir));
        if (data_dirs && is_valid_utf8(*data_dirs))
            edits.set.emplace_back("XDG_DATA_DIRS", filter_search_path(*data_dirs, *appdir));
    }
    edits.set.insert(edits.set.end(), plan_set.begin(), plan_set.end());
    return edits;
}

auto start_detached(const SpawnPlan& plan) -> std::expected<pid_t, SystemError> {
    std::vector<std::string> own;
    // environ is null after clearenv, so the pointer is tested before the entries.
    for (char** e = environ; e && *e; ++e) own.emplace_back(*e);
    auto edits = launch_env_edits(own, plan.env_set);
    SpawnRequest request;
    request.program = plan.program;
    request.arguments = plan.arguments;
    request.env_remove = std::move(edits.remove);
    request.env_set = std::move(edits.set);
    // The folder may have gone since the view was built; the child then keeps ours.
    std::error_code ec;
    if (plan.working_dir && fs::is_directory(*plan.working_dir, ec)) request.working_dir = plan.working_dir;
    // Signals sent to the application's process group, such as Ctrl+C in a terminal, then do not
    // reach the child.
    request.own_process_group = true;
    auto pid = spawn_process(request);
    // An exited child stays a zombie until its parent waits for it. A failed spawn has no pid to
    // wait for, and its error is returned as it is.
    if (pid) reap_in_background(*pid);
    return pid;
}

}  // namespace pv
