/*
 * Runs the Linux detection on a temporary tree whose search path holds scripted fake programs, and
 * checks which installs it reports and which tools it starts. The rules in the program spec decide
 * what is looked at: names on the search path, flatpak and snap listings, AppImage globs and
 * desktop entries. Hits are flattened to short strings, so one comparison covers location,
 * version, kind and order. The last test takes a path chosen by hand through
 * recognize_manual_path, under the same kind of rules.
 */
#include "core/detect/strategies.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "tests/core/detect/detect_tree.h"
#include "tests/support/fake_program.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::DetectTree;
using test::install_fake_program;
using test::linux_program;
using test::put;

// For hits that follow the order of a folder listing, which is not fixed; elsewhere the order is
// part of what is tested and stays as it is.
auto by_location(std::vector<DetectHit> hits) -> std::vector<DetectHit> {
    std::ranges::sort(hits, [](const DetectHit& a, const DetectHit& b) { return a.location < b.location; });
    return hits;
}

// Gives location|version|kind, with "-" for no version, as in "/snap/bin/krita|5.1.0|3"; a
// location that is no path gets "|id" at the end. The kind is the enum's number, so reordering
// InstallKind changes the expected texts.
auto hit_text(const DetectHit& h) -> std::string {
    return h.location + "|" + h.version.value_or("-") + "|" + std::to_string(static_cast<int>(h.kind)) +
           (h.location_is_path ? "" : "|id");
}

auto texts(const std::vector<DetectHit>& hits) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(hit_text(h));
    return out;
}

TEST(DetectLinux, ProgramWithoutLinuxRulesProbesNothing) {
    DetectTree tree;
    const auto flatpak = install_fake_program(tree.bin1, "flatpak", "out org.kde.krita\t5.2.2");
    ProgramSpec program;
    program.id = "krita";
    EXPECT_TRUE(detect_linux(tree.context, program).empty());
    // The fake writes this file when it runs, so its absence shows that flatpak was not started at
    // all.
    EXPECT_FALSE(fs::exists(flatpak.string() + ".calls"));
}

TEST(DetectLinux, SearchPathWithVersionProbe) {
    struct Case {
        std::string script;
        std::optional<std::string> version;
    };
    // Only text on stdout from a run that exits with 0 within the limit can give a version. In the
    // other cases the install is still reported, just without one.
    const std::vector<Case> cases = {
        {"out Blender 4.1.1\nout build hash 1a2b", "4.1.1"},
        {"err Blender 4.1.1", std::nullopt},
        {"out Blender 4.1.1\nexit 1", std::nullopt},
        {"out kein Versionstext", std::nullopt},
        {"pid\nsleep 30", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        DetectTree tree;
        const auto first = install_fake_program(tree.bin1, "blender", c.script);
        // Must not appear even when the first program's probe fails: the first folder with a match
        // settles the location, and the version isn't fetched from a later one.
        install_fake_program(tree.bin2, "blender", "out Blender 9.9.9");
        const auto hits = detect_linux(tree.context, linux_program("blender", {.bin_names = {"blender", "bforartists"},
                                                                              .version_probe = true}));
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hit_text(hits[0]), first.string() + "|" + c.version.value_or("-") + "|1");
        if (c.script.starts_with("pid")) {
            // Killed at the time limit and reaped: the pid no longer names a process.
            const auto pid = std::stoi(test::read_text(first.string() + ".pid"));
            // Signal 0 sends nothing and only checks that the pid exists. A zombie would still
            // make this succeed, so ESRCH shows that the child was reaped as well as killed.
            EXPECT_EQ(::kill(pid, 0), -1);
            EXPECT_EQ(errno, ESRCH);
        }
    }
}

TEST(DetectLinux, SearchPathWithoutProbeRunsNothing) {
    DetectTree tree;
    const auto blender = install_fake_program(tree.bin2, "blender", "out Blender 4.1.1");
    const auto hits = detect_linux(tree.context, linux_program("blender", {.bin_names = {"blender"}}));
    EXPECT_EQ(texts(hits), std::vector<std::string>{blender.string() + "|-|1"});
    EXPECT_FALSE(fs::exists(blender.string() + ".calls"));
    tree.context.search_path.clear();
    EXPECT_TRUE(detect_linux(tree.context, linux_program("blender", {.bin_names = {"blender"}})).empty());
}

TEST(DetectLinux, FlatpakAndSnapListings) {
    DetectTree tree;
    const auto flatpak = install_fake_program(tree.bin2, "flatpak",
                                              "out Application ID\\tVersion\\tInstallation\n"
                                              "out org.kde.krita\\t 5.2.2 \\tsystem\r\n"
                                              "out org.kde.krita.Devel\n"
                                              "out  org.gimp.GIMP \\t \\tuser\n"
                                              "out org.other.App\\t1.0\\tuser");
    const auto snap = install_fake_program(tree.bin1, "snap",
                                           "out krita 5.2.2 99 latest/stable kde* -\n"
                                           "out Name Version Rev Tracking Publisher Notes\n"
                                           "out   krita   5.1.0-beta 12 latest/beta kde -\n"
                                           "out \n"
                                           "out gimp 2.10.36 47 latest/stable snapcrafters -");
    // The ids are deliberately in another order than the listing: hits follow the rows of the
    // tool's output. The first snap row is dropped as a heading, although here it names krita
    // 5.2.2, so the version 5.1.0 comes from the later row 5.1.0-beta.
    const auto program = linux_program(
        "krita", {.flatpak_ids = {"org.gimp.GIMP", "org.kde.krita.Devel", "org.kde.krita"}, .snap_names = {"krita", "gimp"}});
    EXPECT_EQ(texts(detect_linux(tree.context, program)),
              (std::vector<std::string>{"org.kde.krita|5.2.2|2|id", "org.kde.krita.Devel|-|2|id",
                                        "org.gimp.GIMP|-|2|id", "/snap/bin/krita|5.1.0|3", "/snap/bin/gimp|2.10.36|3"}));
    const auto flatpak_calls = test::fake_calls(flatpak);
    // One listing answers for all three flatpak ids; the tool isn't started once per id.
    ASSERT_EQ(flatpak_calls.size(), 1u);
    EXPECT_EQ(flatpak_calls[0].argv,
              (std::vector<std::string>{flatpak.string(), "list", "--app", "--columns=application,version,installation"}));
    ASSERT_EQ(test::fake_calls(snap).size(), 1u);
    EXPECT_EQ(test::fake_calls(snap)[0].argv, (std::vector<std::string>{snap.string(), "list"}));

    // Empty rule lists: neither tool runs again.
    EXPECT_TRUE(detect_linux(tree.context, linux_program("krita", {.bin_names = {"nothing"}})).empty());
    EXPECT_EQ(test::fake_calls(flatpak).size(), 1u);
    EXPECT_EQ(test::fake_calls(snap).size(), 1u);

    // A failing listing contributes nothing.
    install_fake_program(tree.bin2, "flatpak", "out org.kde.krita\\t5.2.2\nexit 1");
    // The first output row takes the heading's place, so the krita row would count if the exit
    // code were 0.
    install_fake_program(tree.bin1, "snap", "out x\nout krita 5.2.2\nexit 2");
    EXPECT_TRUE(detect_linux(tree.context, program).empty());
}

TEST(DetectLinux, AppImagesInTheHomeApplicationsFolder) {
    DetectTree tree;
    const auto apps = tree.home / "Applications";
    put(apps / "krita-5.2.2-x86_64.AppImage", "");
    put(apps / "Krita-5.2.3-x86_64.AppImage", "");
    // A folder whose name matches is reported too, as the expected list below shows.
    fs::create_directories(apps / "krita-6.0.AppImage");
    put(apps / "krita-5.2.2-x86_64.AppImage.zsync", "");
    put(apps / "krita.appimage", "");
    // The malformed first glob matches nothing and doesn't stop the second. A glob has to fit the
    // whole name in the same case, which leaves out "Krita-5.2.3-x86_64.AppImage" and the name
    // ending in ".zsync".
    const auto program = linux_program("krita", {.app_image_globs = {"[bad", "krita-*.AppImage"}});
    EXPECT_EQ(texts(by_location(detect_linux(tree.context, program))),
              (std::vector<std::string>{(apps / "krita-5.2.2-x86_64.AppImage").string() + "|5.2.2|1",
                                        (apps / "krita-6.0.AppImage").string() + "|6.0|1"}));
    tree.context.home.reset();
    tree.context.data_home.reset();
    EXPECT_TRUE(detect_linux(tree.context, program).empty());
}

TEST(DetectLinux, DesktopEntriesInTheThreeFolders) {
    DetectTree tree;
    const auto krita = install_fake_program(tree.bin1, "krita");
    // Lies outside the search path, so only an entry that gives the full path can lead to it.
    const auto opt_krita = tree.dir / "opt/krita";
    put(opt_krita, "");
    const auto blank = tree.dir / "opt/Meine Programme/krita";
    put(blank, "");
    struct Entry {
        fs::path file;
        std::string text;
        bool hit;  // names a start file
    };
    // The first Exec line decides: an empty one or one for gimp isn't made up for by a later
    // "Exec=krita". A leading env and its assignments are skipped, so "env A=1 "B=2" krita %F"
    // leads to krita, which is then looked up on the search path. A path with a blank gives no
    // hit, quoted or not. The last entry exceeds kProbeReadLimit and can't be read, although its
    // Exec line comes first.
    const std::vector<Entry> entries = {
        {tree.data / "applications/env.desktop", "[Desktop Entry]\nName=K\nExec=env A=1 \"B=2\" krita %F\n", true},
        // An ill-formed byte on another line, and a no-break space (white space) before the key.
        {tree.data / "applications/nbsp.desktop", "Name=K\xff\xe2\n" "\xc2\xa0" "Exec=krita\n", true},
        {tree.usr_apps / "quoted.desktop", "[Desktop Entry]\r\n   Exec=\"" + opt_krita.string() + "\" %U\r\n", true},
        {tree.local_apps / "bare.desktop", "Exec=krita", true},
        {tree.usr_apps / "blank.desktop", "Exec=\"" + blank.string() + "\" %U\n", false},
        {tree.usr_apps / "blank2.desktop", "Exec=" + blank.string() + "\n", false},
        {tree.usr_apps / "other.desktop", "Exec=gimp %U\n[Desktop Action x]\nExec=krita\n", false},
        {tree.usr_apps / "upper.DESKTOP", "Exec=krita\n", false},
        {tree.usr_apps / ".desktop", "Exec=krita\n", false},
        {tree.usr_apps / "missing.desktop", "Exec=" + (tree.dir / "gone/krita").string() + "\n", false},
        {tree.usr_apps / "code.desktop", "Exec=%F krita\n", false},
        {tree.usr_apps / "empty.desktop", "Exec=\nExec=krita\n", false},
        {tree.usr_apps / "envonly.desktop", "Exec=env A=1\n", false},
        {tree.usr_apps / "none.desktop", "Name=krita\n", false},
        {tree.usr_apps / "big.desktop", "Exec=krita\n" + std::string(kProbeReadLimit, '#'), false},
    };
    for (const auto& e : entries) put(e.file, e.text);
    // Entries in subfolders are not picked up, so this one must not add a sixth hit.
    fs::create_directories(tree.usr_apps / "sub");
    put(tree.usr_apps / "sub/deep.desktop", "Exec=krita\n");

    const auto hits = detect_linux(tree.context, linux_program("krita", {.bin_names = {"krita"}}));
    // The search-path hit first, then the four desktop-entry hits in folder order.
    ASSERT_EQ(hits.size(), 5u);
    EXPECT_EQ(hit_text(hits[0]), krita.string() + "|-|1");
    EXPECT_EQ(hit_text(hits[1]), krita.string() + "|-|1");
    EXPECT_EQ(hit_text(hits[2]), krita.string() + "|-|1");
    // The hits before this one come from the search path and the two entries under tree.data; this
    // one is from usr_apps and the next from local_apps. The krita path appears four times because
    // detect_linux doesn't merge equal locations.
    EXPECT_EQ(hit_text(hits[3]), opt_krita.string() + "|-|1");
    EXPECT_EQ(hit_text(hits[4]), krita.string() + "|-|1");
}

TEST(RecognizeManualPath, GlobsKeepCaseAndBinNamesDoNot) {
    DetectTree tree;
    const auto program = linux_program("krita", {.bin_names = {"krita"}, .app_image_globs = {"krita-*.AppImage"}});
    struct Case {
        std::string name;
        std::optional<std::string> version;  // none: not recognised
    };
    // A version of "-" means recognised but without a version, while no value means refused.
    // "KRITA" matches the bin name in spite of its case, but "Krita-5.2.2-x86_64.AppImage" fails
    // the glob for its capital K.
    const std::vector<Case> cases = {
        {"krita-5.2.2-x86_64.AppImage", "5.2.2"},
        {"Krita-5.2.2-x86_64.AppImage", std::nullopt},
        {"KRITA", "-"},
        {"gimp", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(tree.dir / "m" / c.name, "");
        auto view = recognize_manual_path(tree.context, program, tree.dir / "m" / c.name);
        if (!c.version) {
            ASSERT_THAT(view, IsError());
            EXPECT_TRUE(std::holds_alternative<DetectError::NotRecognized>(view.error().value));
            continue;
        }
        ASSERT_THAT(view, IsOk());
        EXPECT_EQ(view->kind, InstallKind::Manual);
        EXPECT_EQ(view->version.value_or("-"), *c.version);
        EXPECT_TRUE(view->id.starts_with("manual:krita:"));
    }
    // Only "KRITA" was created, so ignoring case applies to the comparison with the rules and not
    // to finding the file.
    EXPECT_THAT(recognize_manual_path(tree.context, program, tree.dir / "m/krita"), IsError());  // does not exist
    EXPECT_THAT(recognize_manual_path(tree.context, program, tree.dir / "m/.."), IsError());
}

}  // namespace
}  // namespace pv
