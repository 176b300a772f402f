/*
 * Works out the folders that a pack could be applied to, as a list of scopes. A pack tied to a
 * program goes through the matching installations: the install kind picks flatpak_roots or
 * other_roots, these choose folders by program and system, and make_scope_id turns the result into
 * an id. Installations that arrive at the same id share one scope. A pack without a program gets a
 * single scope for the user's fonts. Paths are only computed, so the folders need not exist.
 */
#include "core/setup/scopes.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/util/digest.h"
#include "core/util/unicode.h"

namespace pv {

namespace {

namespace fs = std::filesystem;
using Roots = std::map<RootKind, fs::path>;

// Follows the XDG rule: the configured folder wins, and ~/.config is the default. Without either
// there is no answer, and the callers then find no roots.
auto config_home(const SetupEnv& env) -> std::optional<fs::path> {
    if (env.folders.xdg_config_home) return *env.folders.xdg_config_home;
    if (env.folders.home) return *env.folders.home / ".config";
    return std::nullopt;
}

// On Linux the fonts get a subfolder of their own, while Windows and macOS use the user's font
// folder itself. Without a result setup_scopes returns no scope for a font pack.
auto user_fonts_dir(const SetupEnv& env) -> std::optional<fs::path> {
    switch (env.os) {
    case Os::Windows:
        if (!env.folders.local_app_data) return std::nullopt;
        return *env.folders.local_app_data / "Microsoft" / "Windows" / "Fonts";
    case Os::Macos:
        if (!env.folders.home) return std::nullopt;
        return *env.folders.home / "Library" / "Fonts";
    case Os::Linux: {
        auto data = linux_data_home(env);
        if (!data) return std::nullopt;
        return *data / "fonts" / "plovan";
    }
    }
    return std::nullopt;
}

// "4.2" from 4.2.3; a missing minor part counts as 0.
auto blender_version_folder(const std::optional<std::string>& version) -> std::optional<std::string> {
    // Blender keeps one profile folder per major and minor version, so without a readable version
    // there is no folder to name and the callers return no roots. A version of "4" gives "4.0".
    if (!version) return std::nullopt;
    auto parsed = parse_version(*version);
    if (!parsed) return std::nullopt;
    auto part = [&](std::size_t i) { return i < parsed->parts.size() ? parsed->parts[i] : 0; };
    return fmt::format("{}.{}", part(0), part(1));
}

// The defaults matter: setup_scopes starts from an empty one of these and keeps it when no folders
// are found.
struct ProgramRoots {
    Roots roots;
    ScopeKind kind = ScopeKind::UserProfile;
};

// Calls `make` only when the base folder is known, so the lambdas passed in need no check of their
// own.
auto with_base(std::optional<fs::path> base, auto make) -> std::optional<ProgramRoots> {
    if (!base) return std::nullopt;
    return make(*base);
}

auto one_root(RootKind kind, const fs::path& dir) -> ProgramRoots { return {Roots{{kind, dir}}, ScopeKind::UserProfile}; }

auto blender_roots(const fs::path& base, ScopeKind kind) -> ProgramRoots {
    // The other three roots lie below `base`. With ~/.config/blender/4.2 the scripts go to
    // ~/.config/blender/4.2/scripts and the extension's settings to
    // ~/.config/blender/4.2/extensions/.user/user_default/plovan_export.
    return {Roots{{RootKind::BlenderConfig, base},
                  {RootKind::BlenderScripts, base / "scripts"},
                  {RootKind::BlenderExtensions, base / "extensions"},
                  {RootKind::BlenderExtensionConfig, base / "extensions" / ".user" / "user_default" / "plovan_export"}},
            kind};
}

// A Flatpak program sees its own data and config folders below ~/.var/app/<id> in place of the
// user's, so the usual paths would not reach it. An unknown program or a missing home folder gives
// nullopt.
auto flatpak_roots(const SetupEnv& env, std::string_view program, const SetupTarget& target)
    -> std::optional<ProgramRoots> {
    auto flat = [&](std::string_view app) { return flatpak_app_dir(env, app); };
    std::optional<ProgramRoots> out;
    if (program == "krita") {
        out = with_base(flat("org.kde.krita"),
                        [](const fs::path& b) { return one_root(RootKind::KritaResources, b / "data" / "krita"); });
    } else if (program == "inkscape") {
        out = with_base(flat("org.inkscape.Inkscape"), [](const fs::path& b) {
            return one_root(RootKind::InkscapeProfile, b / "config" / "inkscape");
        });
    } else if (program == "kdenlive") {
        out = with_base(flat("org.kde.kdenlive"), [](const fs::path& b) {
            // Both Kdenlive roots point to one folder here; only other_roots on Windows tells them
            // apart.
            auto dir = b / "data" / "kdenlive";
            return ProgramRoots{Roots{{RootKind::KdenliveData, dir}, {RootKind::KdenliveLocalData, dir}}, {}};
        });
    } else if (program == "blender") {
        auto v = blender_version_folder(target.version);
        auto base = flat("org.blender.Blender");
        if (v && base) out = blender_roots(*base / "config" / "blender" / *v, ScopeKind::UserProfile);
    }
    // Has to come last, because the helpers above have already set a kind of their own.
    if (out) out->kind = ScopeKind::FlatpakProfile;
    return out;
}

// Selects by program, then by system. It gives nullopt when the program is unknown or the base
// folder it needs is not set.
auto other_roots(const SetupEnv& env, std::string_view program, const SetupTarget& target)
    -> std::optional<ProgramRoots> {
    const auto& f = env.folders;
    auto support = mac_app_support_dir(env);
    if (program == "krita") {
        switch (env.os) {
        case Os::Windows:
            return with_base(f.app_data, [](const fs::path& b) { return one_root(RootKind::KritaResources, b / "krita"); });
        case Os::Macos:
            return with_base(support, [](const fs::path& b) { return one_root(RootKind::KritaResources, b / "Krita"); });
        case Os::Linux:
            return with_base(linux_data_home(env),
                             [](const fs::path& b) { return one_root(RootKind::KritaResources, b / "krita"); });
        }
    }
    if (program == "inkscape") {
        switch (env.os) {
        case Os::Windows:
            // A profile folder named in the environment replaces the default, on Windows only.
            if (env.inkscape_profile_dir) return one_root(RootKind::InkscapeProfile, *env.inkscape_profile_dir);
            return with_base(f.app_data,
                             [](const fs::path& b) { return one_root(RootKind::InkscapeProfile, b / "inkscape"); });
        case Os::Macos:
            return with_base(support, [](const fs::path& b) {
                return one_root(RootKind::InkscapeProfile, b / "org.inkscape.Inkscape" / "config" / "inkscape");
            });
        case Os::Linux:
            return with_base(config_home(env),
                             [](const fs::path& b) { return one_root(RootKind::InkscapeProfile, b / "inkscape"); });
        }
    }
    if (program == "kdenlive") {
        auto both = [](const fs::path& data, const fs::path& local) {
            return ProgramRoots{Roots{{RootKind::KdenliveData, data}, {RootKind::KdenliveLocalData, local}}, {}};
        };
        switch (env.os) {
        case Os::Windows:
            // Both folders are required, so a scope never has just one of the two Kdenlive roots.
            if (!f.app_data || !f.local_app_data) return std::nullopt;
            return both(*f.app_data / "kdenlive", *f.local_app_data / "kdenlive");
        case Os::Macos:
            return with_base(support, [&](const fs::path& b) { return both(b / "kdenlive", b / "kdenlive"); });
        case Os::Linux:
            return with_base(linux_data_home(env), [&](const fs::path& b) { return both(b / "kdenlive", b / "kdenlive"); });
        }
    }
    if (program == "blender") {
        auto v = blender_version_folder(target.version);
        if (!v) return std::nullopt;
        // This kind of installation keeps its profile inside its own folder, so it does not share
        // a scope with the user's profile. On macOS it falls through to the user's profile below.
        // A readable version is needed either way, although the portable path does not contain it.
        if (target.kind == InstallKind::Plovan && env.os != Os::Macos)
            return blender_roots(target.root / "portable", ScopeKind::PortableInstall);
        switch (env.os) {
        case Os::Windows:
            return with_base(f.app_data, [&](const fs::path& b) {
                return blender_roots(b / "Blender Foundation" / "Blender" / *v, ScopeKind::UserProfile);
            });
        case Os::Macos:
            return with_base(support,
                             [&](const fs::path& b) { return blender_roots(b / "Blender" / *v, ScopeKind::UserProfile); });
        case Os::Linux:
            return with_base(config_home(env),
                             [&](const fs::path& b) { return blender_roots(b / "blender" / *v, ScopeKind::UserProfile); });
        }
    }
    return std::nullopt;
}

// The install kind is judged first and needs no version. A version is a reason only when the pack
// states a range and the installed version is known, can be parsed and falls outside it; an
// unknown version does not block.
auto unsupported_reason(const SetupPack& pack, const SetupTarget& target) -> std::optional<SetupUnsupportedReason> {
    if (target.kind == InstallKind::Snap || target.kind == InstallKind::Msstore)
        return SetupUnsupportedReason::InstallKind;
    if (!pack.program_versions || !target.version) return std::nullopt;
    auto parsed = parse_version(*target.version);
    if (parsed && !version_matches(*pack.program_versions, *parsed)) return SetupUnsupportedReason::ProgramVersion;
    return std::nullopt;
}

}  // namespace

auto path_text(const fs::path& path) -> std::string { return lossy_utf8(path.native()); }

// The XDG rule for data: the configured folder first, then ~/.local/share.
auto linux_data_home(const SetupEnv& env) -> std::optional<fs::path> {
    if (env.folders.xdg_data_home) return *env.folders.xdg_data_home;
    if (env.folders.home) return *env.folders.home / ".local" / "share";
    return std::nullopt;
}

auto flatpak_app_dir(const SetupEnv& env, std::string_view app_id) -> std::optional<fs::path> {
    if (!env.folders.home) return std::nullopt;
    return *env.folders.home / ".var" / "app" / fs::path(std::string(app_id));
}

auto mac_app_support_dir(const SetupEnv& env) -> std::optional<fs::path> {
    if (!env.folders.home) return std::nullopt;
    return *env.folders.home / "Library" / "Application Support";
}

// Hashes one text made of program, kind and roots, for example "krita|UserProfile|" followed by a
// name=folder pair per root, joined by "|". A pack without a program uses "-". Changing the
// separators, the names or the set of roots changes the id, and ids already stored would no longer
// match.
auto make_scope_id(const std::optional<std::string>& program_id, ScopeKind kind, const Roots& roots) -> std::string {
    std::string text = program_id.value_or("-");
    text += '|';
    text += json::to_type_name(kind);  // "UserProfile": the ids stored in manifests were made from these names
    // The map is sorted by the numeric value of RootKind, so the text does not depend on insertion
    // order, but reordering the enum would change the ids.
    for (const auto& [root, dir] : roots) {
        text += '|';
        text += json::to_name(root);
        text += '=';
        text += path_text(dir);
    }
    return short_hash_id(text);
}

auto setup_scopes(const SetupPack& pack, const std::vector<SetupTarget>& targets, const SetupEnv& env)
    -> std::vector<SetupScope> {
    // Added to each scope whatever the program, since it belongs to the data folder and not to an
    // installation.
    const auto templates = env.data_dir / "templates";
    std::vector<SetupScope> out;
    // The targets are not looked at in this branch, so the scope has no installation ids.
    if (!pack.program_id) {
        auto fonts = user_fonts_dir(env);
        if (!fonts) return out;
        SetupScope scope;
        scope.roots = {{RootKind::UserFonts, *fonts}, {RootKind::ProjectTemplates, templates}};
        scope.scope_kind = ScopeKind::UserFonts;
        scope.scope_id = make_scope_id(std::nullopt, scope.scope_kind, scope.roots);
        out.push_back(std::move(scope));
        return out;
    }
    const auto& program = *pack.program_id;
    for (const auto& target : targets) {
        if (target.program_id != program) continue;
        auto reason = unsupported_reason(pack, target);
        auto found = target.kind == InstallKind::Flatpak ? flatpak_roots(env, program, target)
                                                                 : other_roots(env, program, target);
        ProgramRoots chosen;
        if (found) {
            chosen = std::move(*found);
        } else if (!reason) {
            // An earlier reason wins. The scope is still listed, with the template folder as its
            // only root and the reason attached.
            reason = SetupUnsupportedReason::NoPack;
        }
        // Set before the id is made. A Snap gets its folders from other_roots like an ordinary
        // installation, and the different kind keeps the two in separate scopes.
        if (target.kind == InstallKind::Snap) chosen.kind = ScopeKind::SnapProfile;
        chosen.roots[RootKind::ProjectTemplates] = templates;
        auto id = make_scope_id(program, chosen.kind, chosen.roots);
        auto same = std::find_if(out.begin(), out.end(), [&](const SetupScope& s) { return s.scope_id == id; });
        // Two Krita installations using ~/.local/share/krita become one scope with two
        // installation ids. A missing executable is filled in from the later target; the other
        // fields stay those of the first.
        if (same != out.end()) {
            same->installation_ids.push_back(target.installation_id);
            if (!same->executable) same->executable = target.executable;
            continue;
        }
        // The values are matched by position, so their order must follow the field order of
        // SetupScope. The id can be moved now because the search that referred to it is over.
        out.push_back(SetupScope{std::move(id), {target.installation_id}, program, target.executable,
                                 std::move(chosen.roots), chosen.kind, reason, target.kind});
    }
    return out;
}

}  // namespace pv
