/*
 * Checks how stored and detected installations become the views shown to the user, and how setup
 * targets are derived from them. Records are written as JSON and read back through
 * deserialize_stored_installation, so the tests start from what a state file would hold. ListTree
 * supplies a temporary folder with one setup where FUSE is found and one where it is not. Problems
 * found in a view are flattened to short words, which lets the tests compare their kind and order
 * at once.
 */
#include "core/app/programs_ops.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::put;

// Records as state.json holds them, the installation folder filled in.
auto stored(const fs::path& folder, std::string_view program, std::string_view version, std::string_view launcher,
            bool not_notarized = false) -> StoredInstallation {
    // The launcher is inserted as raw JSON, so callers pass a whole object and not a plain name.
    // The folder goes in unescaped and must not contain quotes or backslashes.
    const std::string text = std::string(R"({"id":"plovan:)") + std::string(program) + ":" + std::string(version) +
                             R"(","programId":")" + std::string(program) + R"(","version":")" + std::string(version) +
                             R"(","kind":"AppImage","path":")" + folder.string() + R"(","launcher":)" +
                             std::string(launcher) +
                             R"(,"programsRoot":null,"installedAt":"2026-10-01T08:00:00Z",)"
                             R"("verified":{"sha256":"ab","catalogSequence":3,"signatureChecked":true},)"
                             R"("artifact":{"url":"https://x/a","kind":"AppImage"},"notNotarized":)" +
                             (not_notarized ? "true" : "false") + "}";
    auto record = deserialize_stored_installation(std::string_view(text));
    EXPECT_THAT(record, IsOk()) << text;
    return *record;
}

// Joins the problems in the order the view holds them, each followed by a space, so a view without
// problems gives an empty string. Kinds not named here come out as other and would still fail a
// comparison.
auto kinds(const InstallationView& v) -> std::string {
    std::string out;
    for (const auto& p : v.problems) {
        std::visit(
            [&](const auto& problem) {
                using P = std::decay_t<decltype(problem)>;
                // The branch is chosen at compile time for each problem type, because only some of
                // them have members such as fallback or latest to read.
                if constexpr (std::is_same_v<P, ProblemFuseMissing>)
                    out += std::string("fuse:") + std::string(json::to_name(problem.fallback)) + " ";
                else if constexpr (std::is_same_v<P, ProblemStaleCatalogVersion>) out += "stale:" + problem.latest + " ";
                else if constexpr (std::is_same_v<P, ProblemExecutableMissing>) out += "missing ";
                else if constexpr (std::is_same_v<P, ProblemNotNotarized>) out += "notarized ";
                else out += "other ";
            },
            p);
    }
    return out;
}

struct ListTree {
    // Declared first because both folder sets below are built from its path.
    TempDir dir;
    SystemFolders no_fuse{{}, dir / "dev/fuse", {dir / "lib"}};
    SystemFolders fuse{{}, dir / "dev/fuse", {dir / "lib"}};
    ListTree() {
        put(dir / "dev/fuse", "");
        put(dir / "lib/libfuse.so.2", "");
        // Only the device path differs between the two sets. The library is found in both, so a
        // missing device alone is enough to report FUSE as missing.
        no_fuse.dev_fuse = dir / "dev/none";
    }
};

TEST(InstallationView, StartFileTypeFuseAndNotarisation) {
    ListTree t;
    const auto root = t.dir / "inst";
    put(root / "exe/blender", "");
    // Folder and file are swapped on purpose here and in the next line: an executable must be a
    // file and an app bundle must be a folder, so a matching name alone is not enough.
    fs::create_directories(root / "dir/blender");
    put(root / "mac/file.app", "");
    fs::create_directories(root / "mac/Blender.app");
    put(root / "img/krita.AppImage", "");
    put(root / "img/squashfs-root/AppRun.real", "");
    // The link target is relative and is resolved from squashfs-root, where AppRun.real lies.
    fs::create_symlink("AppRun.real", root / "img/squashfs-root/AppRun");
    struct Case {
        std::string name;
        std::string folder;
        std::string launcher;
        bool not_notarized;
        bool fuse;
        bool launchable;
        std::string problems;
    };
    // Without FUSE an AppImage can still start, by extracting and running it or through an AppRun
    // extracted earlier. With relAppRun given, only that file counts: gone.AppImage does no harm,
    // while a missing AppRun blocks the start even though krita.AppImage exists. The text
    // ../exe/blender is refused although it leads to a real file. A missing start file comes first
    // in the problems, then FUSE, then notarisation.
    const std::vector<Case> cases = {
        {"exe file", "exe", R"({"type":"exe","relExe":"blender"})", false, true, true, ""},
        {"exe names a folder", "dir", R"({"type":"exe","relExe":"blender"})", false, true, false, "missing "},
        {"exe missing", "exe", R"({"type":"exe","relExe":"gone"})", true, true, false, "missing notarized "},
        {"exe refused text", "exe", R"({"type":"exe","relExe":"../exe/blender"})", false, true, false, "missing "},
        {"bundle folder", "mac", R"({"type":"macApp","relBundle":"Blender.app"})", true, true, true, "notarized "},
        {"bundle is a file", "mac", R"({"type":"macApp","relBundle":"file.app"})", false, true, false, "missing "},
        {"appimage with fuse", "img", R"({"type":"appImage","relFile":"krita.AppImage"})", false, true, true, ""},
        {"appimage without fuse", "img", R"({"type":"appImage","relFile":"krita.AppImage"})", false, false, true,
         "fuse:extractAndRun "},
        {"apprun link without fuse", "img",
         R"({"type":"appImage","relFile":"gone.AppImage","relAppRun":"squashfs-root/AppRun"})", false, false, true,
         "fuse:extracted "},
        {"apprun missing without fuse", "img",
         R"({"type":"appImage","relFile":"krita.AppImage","relAppRun":"squashfs-root/Gone"})", true, false, false,
         "missing fuse:extracted notarized "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = stored(root / c.folder, "blender", "4.1.1", c.launcher, c.not_notarized);
        const auto view = installation_view(record, c.fuse ? t.fuse : t.no_fuse, t.dir.path());
        EXPECT_EQ(view.launchable, c.launchable);
        EXPECT_EQ(kinds(view), c.problems);
        EXPECT_EQ(view.kind, InstallKind::Plovan);
        EXPECT_TRUE(view.managed_by_plovan);
        // The temporary folder is passed as the home folder, so locations begin with a tilde.
        EXPECT_TRUE(view.location.starts_with("~/inst/" + c.folder)) << view.location;
        EXPECT_EQ(view.installed_at, "2026-10-01T08:00:00Z");
        EXPECT_EQ(view.verified, (StoredVerified{"ab", 3, true}));
    }
}

// Only system and processor are filled in, which is what choosing a release for a platform needs
// here.
auto release(std::string version, ReleaseChannel channel) -> ReleaseSpec {
    ArtifactSpec a;
    a.os = Os::Linux;
    a.arch = Arch::X86_64;
    return ReleaseSpec{std::move(version), channel, std::nullopt, {a}};
}

TEST(ListInstallations, StaleAgainstTheDefaultReleaseThenDetectedOnes) {
    ListTree t;
    put(t.dir / "k/krita.AppImage", "");
    Catalog catalog;
    ProgramSpec krita;
    krita.id = "krita";
    // The preview release 5.0.0 must not make anything stale, so krita is measured against 4.2.0.
    krita.releases = {release("4.2.0", ReleaseChannel::Stable), release("5.0.0", ReleaseChannel::Preview)};
    ProgramSpec blender;
    blender.id = "blender";
    // The long-term 4.2.3 is the default although 4.4.0 is newer. An installed 4.4.0 is thus not
    // stale, and 4.1 is reported against 4.2.3.
    blender.releases = {release("4.2.3", ReleaseChannel::Lts), release("4.4.0", ReleaseChannel::Stable)};
    catalog.programs = {krita, blender};
    // Every record starts the same existing file, so no missing start file mixes with the stale
    // results.
    const auto exe = R"({"type":"exe","relExe":"krita.AppImage"})";
    const std::vector<StoredInstallation> records = {
        stored(t.dir / "k", "krita", "4.2", exe),       // equal to 4.2.0
        stored(t.dir / "k", "krita", "4.2.0-rc1", exe),  // below 4.2.0
        stored(t.dir / "k", "blender", "4.4.0", exe),   // newer than the newest lts
        stored(t.dir / "k", "blender", "4.1", exe),     // below the lts
        stored(t.dir / "k", "gimp", "1.0", exe),        // not in the catalog
        stored(t.dir / "k", "krita", "kaputt", exe),     // does not parse
    };
    InstallationView detected_same;
    // The same id as the first stored record. The list keeps the stored entry and drops this one,
    // so seven entries come from six records and two detected views.
    detected_same.id = "plovan:krita:4.2";
    InstallationView detected;
    detected.id = "system:krita:0123456789ab";
    detected.kind = InstallKind::System;
    const auto list = list_installations(records, &catalog, Platform{Os::Linux, HostArch::X86_64},
                                         {detected_same, detected}, t.fuse, std::nullopt);
    std::vector<std::string> got;
    // The space after the id is there even without problems, which explains the trailing spaces in
    // the expected texts.
    for (const auto& v : list) got.push_back(v.id + " " + kinds(v));
    EXPECT_EQ(got, (std::vector<std::string>{"plovan:krita:4.2 ", "plovan:krita:4.2.0-rc1 stale:4.2.0 ",
                                             "plovan:blender:4.4.0 ", "plovan:blender:4.1 stale:4.2.3 ",
                                             "plovan:gimp:1.0 ", "plovan:krita:kaputt ", "system:krita:0123456789ab "}));
    EXPECT_EQ(list.back().kind, InstallKind::System);
    // No records and nothing detected give an empty list, even with a catalog full of programs.
    EXPECT_TRUE(list_installations({}, &catalog, Platform{}, {}, t.fuse, std::nullopt).empty());
}

TEST(SetupTargets, FromTheStoredRecordOrByKind) {
    ListTree t;
    put(t.dir / "b/bin/blender", "");
    const auto record = stored(t.dir / "b", "blender", "4.1.1", R"({"type":"exe","relExe":"bin/blender"})");
    auto view = [](std::string id, InstallKind kind, std::string location) {
        InstallationView v;
        v.id = std::move(id);
        v.program_id = "blender";
        v.kind = kind;
        v.location = std::move(location);
        return v;
    };
    // The views come in an order that tests each source of a target: one with a stored record,
    // then Flatpak, system and Snap entries, and finally a Plovan entry whose id has no record.
    const auto targets = setup_targets(
        {record}, {view("plovan:blender:4.1.1", InstallKind::Plovan, "~/x"), view("f", InstallKind::Flatpak, "org.b.B"),
                   view("s", InstallKind::System, "/usr/bin/blender"), view("n", InstallKind::Snap, "/snap/bin/b"),
                   view("p", InstallKind::Plovan, "/gone")});
    ASSERT_EQ(targets.size(), 5u);
    // The record with the same id wins over the view, so the root is the real folder and not the
    // shortened ~/x. The executable is the record's relative path joined to that folder.
    EXPECT_EQ(targets[0].root, t.dir / "b");
    EXPECT_EQ(targets[0].executable, t.dir / "b/bin/blender");
    // For a Flatpak the location is an application id rather than a path. It is passed on as the
    // root, and no executable is given.
    EXPECT_EQ(targets[1].root, "org.b.B");
    EXPECT_EQ(targets[1].executable, std::nullopt);
    EXPECT_EQ(targets[2].root, "/usr/bin/blender");
    // A system installation is the only kind here whose location also serves as its executable;
    // the Snap below has a path as well but gets none.
    EXPECT_EQ(targets[2].executable, fs::path("/usr/bin/blender"));
    EXPECT_EQ(targets[3].executable, std::nullopt);
    // Without a record only the location is known, so the root is taken from it and the executable
    // stays empty.
    EXPECT_EQ(targets[4].root, "/gone");
    EXPECT_EQ(targets[4].executable, std::nullopt);
}

}  // namespace
}  // namespace pv
