/*
 * Checks how a pack, the installed programs and the environment turn into scopes, each a set of
 * target folders with an id derived from them. The helpers build inputs with fixed paths, so the
 * expected folders can be written out literally. From these, setup_scopes picks the installations
 * of the pack's program, derives the folders from system, installation kind and version, and
 * merges installations that agree. A scope that cannot be set up is still returned with a reason,
 * whereas a pack without a program leads to the user's font folder instead.
 */
#include "core/setup/scopes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/detect/version.h"
#include "core/util/digest.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using R = RootKind;
using Roots = std::map<RootKind, fs::path>;

// The id is taken before the program is moved away; in the other order it would be read from a
// moved-from value. Without a program the pack is a font pack with a fixed id.
auto pack(std::optional<std::string> program) -> SetupPack {
    SetupPack p;
    p.id = program.value_or("brand-fonts");
    p.program_id = std::move(program);
    p.version = "1.0.0";
    return p;
}

// Home is set on every system, the two application data folders only on Windows. The data folder
// is what the expected "/d/plovan/templates" hangs from.
auto env(Os os) -> SetupEnv {
    SetupEnv e;
    e.os = os;
    e.data_dir = "/d/plovan";
    e.folders.home = "/h";
    if (os == Os::Windows) {
        e.folders.app_data = "/w/Roaming";
        e.folders.local_app_data = "/w/Local";
    }
    return e;
}

// The default version 4.2.3 is what leads to the "4.2" folders in the Blender rows.
auto target(std::string program, InstallKind kind, std::optional<std::string> version = "4.2.3",
            std::string id = "i1") -> SetupTarget {
    return SetupTarget{std::move(id), std::move(program), "/opt/prog", std::move(version), "/opt/prog/run", kind};
}

// The id text spelled out as the scope id's definition gives it.
auto id_text(std::string_view program, std::string_view kind, const Roots& roots) -> std::string {
    // The map iterates in the order of RootKind, so the text does not depend on the order in which
    // roots were added. For Krita on Linux it begins
    // "krita|UserProfile|kritaResources=/h/.local/share/krita". Paths enter unconverted here, so
    // this helper suits only paths that are valid UTF-8.
    std::string text = std::string(program) + "|" + std::string(kind);
    for (const auto& [root, dir] : roots) text += "|" + std::string(json::to_name(root)) + "=" + dir.string();
    return text;
}

TEST(SetupScopes, ProgramRootTable) {
    const fs::path t = "/d/plovan/templates";
    // All four Blender folders hang from one base, so the rows need to state only that base.
    auto blender = [&](const fs::path& b) {
        return Roots{{R::BlenderConfig, b},
                     {R::BlenderScripts, b / "scripts"},
                     {R::BlenderExtensions, b / "extensions"},
                     {R::BlenderExtensionConfig, b / "extensions/.user/user_default/plovan_export"},
                     {R::ProjectTemplates, t}};
    };
    struct Case {
        std::string program;
        InstallKind install;
        Os os;
        Roots roots;
        // Spelled with a capital as in the id text; the JSON name differs in its first letter.
        std::string_view kind;
    };
    // Flatpak decides before the system does, so its rows give the same folder form even under
    // Windows and macOS. Plovan's own Blender uses a portable folder inside the installation,
    // except on macOS, where it shares the user profile. The version is cut to two parts, 4.2.3 to
    // 4.2, except for the portable folder, which carries none. Kdenlive has two separate folders
    // only on Windows; elsewhere both roots name the same one.
    const std::vector<Case> cases = {
        {"krita", InstallKind::Flatpak, Os::Linux,
         {{R::KritaResources, "/h/.var/app/org.kde.krita/data/krita"}, {R::ProjectTemplates, t}}, "FlatpakProfile"},
        {"krita", InstallKind::Flatpak, Os::Windows,
         {{R::KritaResources, "/h/.var/app/org.kde.krita/data/krita"}, {R::ProjectTemplates, t}}, "FlatpakProfile"},
        {"krita", InstallKind::System, Os::Windows, {{R::KritaResources, "/w/Roaming/krita"}, {R::ProjectTemplates, t}},
         "UserProfile"},
        {"krita", InstallKind::Manual, Os::Macos,
         {{R::KritaResources, "/h/Library/Application Support/Krita"}, {R::ProjectTemplates, t}}, "UserProfile"},
        {"krita", InstallKind::System, Os::Linux,
         {{R::KritaResources, "/h/.local/share/krita"}, {R::ProjectTemplates, t}}, "UserProfile"},
        {"inkscape", InstallKind::Flatpak, Os::Macos,
         {{R::InkscapeProfile, "/h/.var/app/org.inkscape.Inkscape/config/inkscape"}, {R::ProjectTemplates, t}},
         "FlatpakProfile"},
        {"inkscape", InstallKind::System, Os::Windows,
         {{R::InkscapeProfile, "/w/Roaming/inkscape"}, {R::ProjectTemplates, t}}, "UserProfile"},
        {"inkscape", InstallKind::System, Os::Macos,
         {{R::InkscapeProfile, "/h/Library/Application Support/org.inkscape.Inkscape/config/inkscape"},
          {R::ProjectTemplates, t}},
         "UserProfile"},
        {"inkscape", InstallKind::Steam, Os::Linux,
         {{R::InkscapeProfile, "/h/.config/inkscape"}, {R::ProjectTemplates, t}}, "UserProfile"},
        {"kdenlive", InstallKind::Flatpak, Os::Linux,
         {{R::KdenliveData, "/h/.var/app/org.kde.kdenlive/data/kdenlive"},
          {R::KdenliveLocalData, "/h/.var/app/org.kde.kdenlive/data/kdenlive"},
          {R::ProjectTemplates, t}},
         "FlatpakProfile"},
        {"kdenlive", InstallKind::System, Os::Windows,
         {{R::KdenliveData, "/w/Roaming/kdenlive"}, {R::KdenliveLocalData, "/w/Local/kdenlive"}, {R::ProjectTemplates, t}},
         "UserProfile"},
        {"kdenlive", InstallKind::System, Os::Macos,
         {{R::KdenliveData, "/h/Library/Application Support/kdenlive"},
          {R::KdenliveLocalData, "/h/Library/Application Support/kdenlive"},
          {R::ProjectTemplates, t}},
         "UserProfile"},
        {"kdenlive", InstallKind::System, Os::Linux,
         {{R::KdenliveData, "/h/.local/share/kdenlive"},
          {R::KdenliveLocalData, "/h/.local/share/kdenlive"},
          {R::ProjectTemplates, t}},
         "UserProfile"},
        {"blender", InstallKind::Plovan, Os::Windows, blender("/opt/prog/portable"), "PortableInstall"},
        {"blender", InstallKind::Plovan, Os::Linux, blender("/opt/prog/portable"), "PortableInstall"},
        {"blender", InstallKind::Plovan, Os::Macos, blender("/h/Library/Application Support/Blender/4.2"),
         "UserProfile"},
        {"blender", InstallKind::Flatpak, Os::Linux, blender("/h/.var/app/org.blender.Blender/config/blender/4.2"),
         "FlatpakProfile"},
        {"blender", InstallKind::System, Os::Windows, blender("/w/Roaming/Blender Foundation/Blender/4.2"),
         "UserProfile"},
        {"blender", InstallKind::System, Os::Macos, blender("/h/Library/Application Support/Blender/4.2"),
         "UserProfile"},
        {"blender", InstallKind::Manual, Os::Linux, blender("/h/.config/blender/4.2"), "UserProfile"},
        // A snap keeps the roots of its system's row.
        {"inkscape", InstallKind::Snap, Os::Linux,
         {{R::InkscapeProfile, "/h/.config/inkscape"}, {R::ProjectTemplates, t}}, "SnapProfile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + std::string(c.kind) + " " + std::to_string(static_cast<int>(c.os)));
        auto scopes = setup_scopes(pack(c.program), {target(c.program, c.install)}, env(c.os));
        ASSERT_EQ(scopes.size(), 1U);
        const auto& s = scopes[0];
        EXPECT_EQ(s.roots, c.roots);
        // Lowers only the first letter, so "FlatpakProfile" is compared as "flatpakProfile".
        EXPECT_EQ(json::to_name(s.scope_kind), std::string(1, static_cast<char>(std::tolower(c.kind[0]))) +
                                                   std::string(c.kind.substr(1)));
        // Hashes the expected roots, not the returned ones, so the id is checked independently of
        // the scope's own fields.
        EXPECT_EQ(s.scope_id, short_hash_id(id_text(c.program, c.kind, c.roots)));
        EXPECT_EQ(s.installation_ids, std::vector<std::string>{"i1"});
        EXPECT_EQ(s.program_id, c.program);
        EXPECT_EQ(s.executable, fs::path("/opt/prog/run"));
        EXPECT_EQ(s.install_kind, c.install);
        // A snap gets its folders like any other installation and is still marked as unsupported.
        // The other kinds in the table carry no reason.
        EXPECT_EQ(s.unsupported_reason,
                  c.install == InstallKind::Snap ? std::optional(SetupUnsupportedReason::InstallKind) : std::nullopt);
    }
}

TEST(SetupScopes, IdTextIsPinned) {
    Roots roots{{R::KritaResources, "/h/.local/share/krita"}, {R::ProjectTemplates, "/d/plovan/templates"}};
    EXPECT_EQ(make_scope_id("krita", ScopeKind::UserProfile, roots),
              short_hash_id("krita|UserProfile|kritaResources=/h/.local/share/krita|projectTemplates=/d/plovan/templates"));
    // The comparison above hashes both sides with the same function and would not notice a change
    // in it. The literal value does, and with it a change that would give existing folders a new
    // id.
    EXPECT_EQ(make_scope_id("krita", ScopeKind::UserProfile, roots), "73c3972bdcbd");
    // Bytes that are no UTF-8 enter the text as U+FFFD.
    Roots odd{{R::UserFonts, fs::path("/h/\xff")}};
    EXPECT_EQ(make_scope_id(std::nullopt, ScopeKind::UserFonts, odd), short_hash_id("-|UserFonts|userFonts=/h/\xEF\xBF\xBD"));
}

TEST(SetupScopes, InstallationsShareAndSplitScopes) {
    auto e = env(Os::Linux);
    // Two system installations of Krita share the folders and so one scope.
    auto first = target("krita", InstallKind::System, std::nullopt, "a");
    // The first installation has no executable, so the scope has to take one from a later
    // installation.
    first.executable.reset();
    auto second = target("krita", InstallKind::Manual, std::nullopt, "b");
    second.executable = "/usr/bin/krita";
    // Belongs to another program and must not show up in the Krita scope, although it stands
    // between the two that do.
    auto other = target("inkscape", InstallKind::System, std::nullopt, "c");
    auto krita = setup_scopes(pack("krita"), {first, other, second}, e);
    ASSERT_EQ(krita.size(), 1U);
    // System and Manual both lead to the UserProfile kind with equal folders, so the ids agree.
    // The installations are listed in the order they were passed.
    EXPECT_EQ(krita[0].installation_ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(krita[0].executable, fs::path("/usr/bin/krita"));
    // The kind comes from the first installation even though the executable comes from the second.
    EXPECT_EQ(krita[0].install_kind, InstallKind::System);

    // A snap and a system Inkscape write the same folder but differ in kind.
    auto ink = setup_scopes(pack("inkscape"),
                            {target("inkscape", InstallKind::Snap, std::nullopt, "s"),
                             target("inkscape", InstallKind::System, std::nullopt, "y")},
                            e);
    ASSERT_EQ(ink.size(), 2U);
    EXPECT_EQ(ink[0].scope_kind, ScopeKind::SnapProfile);
    EXPECT_EQ(ink[0].executable, fs::path("/opt/prog/run"));
    EXPECT_EQ(ink[0].roots, ink[1].roots);
    // The folders are equal, but the kind is part of the hashed text: "inkscape|SnapProfile|..."
    // against "inkscape|UserProfile|...".
    EXPECT_NE(ink[0].scope_id, ink[1].scope_id);
}

TEST(SetupScopes, ScopesWithoutProgramRoots) {
    // What remains when no program folder can be worked out: the templates folder depends on the
    // data folder alone.
    const Roots only_templates{{R::ProjectTemplates, "/d/plovan/templates"}};
    struct Case {
        std::string name;
        std::string program;
        SetupEnv env;
        SetupTarget target;
        Roots roots;
        std::optional<SetupUnsupportedReason> reason;
    };
    auto win_no_local = env(Os::Windows);
    // Kdenlive needs both folders on Windows. With one of them gone, neither root is given, not
    // even the one that is still known.
    win_no_local.folders.local_app_data.reset();
    auto linux_override = env(Os::Linux);
    // The same override is set for both systems, but only the Windows row is expected to use it.
    linux_override.inkscape_profile_dir = "/custom/ink";
    auto win_override = env(Os::Windows);
    win_override.inkscape_profile_dir = "/custom/ink";
    auto no_home = env(Os::Linux);
    no_home.folders.home.reset();
    // A version is brought to two parts, so 4.1.1 gives 4.1 and a bare 5 gives 5.0. Without a
    // version Blender has no program folders, even for a portable installation whose path would
    // not contain it. Rows left with templates only report NoPack, but an unsupported installation
    // kind comes first: the msstore row has no program folders either and reports InstallKind.
    const std::vector<Case> cases = {
        {"blender 4.1.1", "blender", env(Os::Linux), target("blender", InstallKind::System, "4.1.1"),
         {{R::BlenderConfig, "/h/.config/blender/4.1"},
          {R::BlenderScripts, "/h/.config/blender/4.1/scripts"},
          {R::BlenderExtensions, "/h/.config/blender/4.1/extensions"},
          {R::BlenderExtensionConfig, "/h/.config/blender/4.1/extensions/.user/user_default/plovan_export"},
          {R::ProjectTemplates, "/d/plovan/templates"}},
         std::nullopt},
        {"blender 5", "blender", env(Os::Linux), target("blender", InstallKind::System, "5"),
         {{R::BlenderConfig, "/h/.config/blender/5.0"},
          {R::BlenderScripts, "/h/.config/blender/5.0/scripts"},
          {R::BlenderExtensions, "/h/.config/blender/5.0/extensions"},
          {R::BlenderExtensionConfig, "/h/.config/blender/5.0/extensions/.user/user_default/plovan_export"},
          {R::ProjectTemplates, "/d/plovan/templates"}},
         std::nullopt},
        {"blender without version", "blender", env(Os::Linux), target("blender", InstallKind::System, std::nullopt),
         only_templates, SetupUnsupportedReason::NoPack},
        {"portable blender without version", "blender", env(Os::Linux),
         target("blender", InstallKind::Plovan, std::nullopt), only_templates, SetupUnsupportedReason::NoPack},
        {"kdenlive without LOCALAPPDATA", "kdenlive", win_no_local, target("kdenlive", InstallKind::System),
         only_templates, SetupUnsupportedReason::NoPack},
        {"inkscape override on linux", "inkscape", linux_override, target("inkscape", InstallKind::System),
         {{R::InkscapeProfile, "/h/.config/inkscape"}, {R::ProjectTemplates, "/d/plovan/templates"}}, std::nullopt},
        {"inkscape override on windows", "inkscape", win_override, target("inkscape", InstallKind::System),
         {{R::InkscapeProfile, "/custom/ink"}, {R::ProjectTemplates, "/d/plovan/templates"}}, std::nullopt},
        {"krita without home", "krita", no_home, target("krita", InstallKind::System), only_templates,
         SetupUnsupportedReason::NoPack},
        {"unknown program", "gimp", env(Os::Linux), target("gimp", InstallKind::System), only_templates,
         SetupUnsupportedReason::NoPack},
        {"msstore without roots keeps its reason", "gimp", env(Os::Windows), target("gimp", InstallKind::Msstore),
         only_templates, SetupUnsupportedReason::InstallKind},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scopes = setup_scopes(pack(c.program), {c.target}, c.env);
        ASSERT_EQ(scopes.size(), 1U);
        EXPECT_EQ(scopes[0].roots, c.roots);
        EXPECT_EQ(scopes[0].unsupported_reason, c.reason);
        // Also holds for the portable Blender without a version, which would get PortableInstall
        // if its version were known.
        EXPECT_EQ(scopes[0].scope_kind, ScopeKind::UserProfile);
    }
}

TEST(SetupScopes, ProgramVersionRange) {
    auto p = pack("krita");
    p.program_versions = *parse_version_range(">=5.0");
    auto e = env(Os::Linux);
    // Only the version varies between calls. Using at(0) makes an empty result throw instead of
    // reading past the end.
    auto reason = [&](std::optional<std::string> version) {
        return setup_scopes(p, {target("krita", InstallKind::System, std::move(version))}, e).at(0).unsupported_reason;
    };
    // Only a version that can be read and lies below 5.0 is turned down. An unreadable text like
    // "kaputt" and a missing version pass, as neither shows that the program is too old.
    EXPECT_EQ(reason("4.4.1"), SetupUnsupportedReason::ProgramVersion);
    EXPECT_EQ(reason("5.2.0"), std::nullopt);
    EXPECT_EQ(reason("kaputt"), std::nullopt);
    EXPECT_EQ(reason(std::nullopt), std::nullopt);
}

TEST(SetupScopes, FontsScope) {
    auto linux_env = env(Os::Linux);
    // Home is set as well, so the expected path shows that the XDG folder takes precedence on
    // Linux.
    linux_env.folders.xdg_data_home = "/data/x";
    // An installed program is passed on purpose: a font scope belongs to none, so its id must not
    // turn up below.
    auto fonts = setup_scopes(pack(std::nullopt), {target("krita", InstallKind::System)}, linux_env);
    ASSERT_EQ(fonts.size(), 1U);
    Roots roots{{R::UserFonts, "/data/x/fonts/plovan"}, {R::ProjectTemplates, "/d/plovan/templates"}};
    EXPECT_EQ(fonts[0].roots, roots);
    EXPECT_EQ(fonts[0].scope_kind, ScopeKind::UserFonts);
    EXPECT_TRUE(fonts[0].installation_ids.empty());
    EXPECT_EQ(fonts[0].program_id, std::nullopt);
    EXPECT_EQ(fonts[0].install_kind, std::nullopt);
    EXPECT_EQ(fonts[0].executable, std::nullopt);
    // With no program, "-" takes its place at the start of the text.
    EXPECT_EQ(fonts[0].scope_id, short_hash_id(id_text("-", "UserFonts", roots)));

    // No installations are needed for a font scope. The path comes from home on macOS and from the
    // local application data folder on Windows.
    EXPECT_EQ(setup_scopes(pack(std::nullopt), {}, env(Os::Macos)).at(0).roots.at(R::UserFonts),
              fs::path("/h/Library/Fonts"));
    EXPECT_EQ(setup_scopes(pack(std::nullopt), {}, env(Os::Windows)).at(0).roots.at(R::UserFonts),
              fs::path("/w/Local/Microsoft/Windows/Fonts"));
    auto homeless = env(Os::Linux);
    homeless.folders.home.reset();
    // Neither home nor an XDG folder is set, so there is no font folder and no scope at all. A
    // program pack in the same position still gets a scope with templates and a reason.
    EXPECT_TRUE(setup_scopes(pack(std::nullopt), {}, homeless).empty());
}

}  // namespace
}  // namespace pv
