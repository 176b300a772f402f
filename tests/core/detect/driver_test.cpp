/*
 * Runs detect_programs against a temporary machine and checks the findings it returns. DriverTree
 * plants one program in several places, and the first test compares the cleaned list by kind,
 * location and id, then scans again with changed inputs. The other two tests start from a bare
 * DetectTree and look at how paths under the home folder are shown and how stored manual entries
 * are reported. Files and fake programs must be in place before a scan, because a later call sees
 * what has changed on disk.
 */
#include "core/detect/strategies.h"

#include <gtest/gtest.h>

#include "core/json/record.h"
#include "core/util/digest.h"
#include "tests/core/detect/detect_tree.h"
#include "tests/support/fake_program.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::DetectTree;
using test::install_fake_program;
using test::linux_program;
using test::put;

// Leaves out detected_at, so that two scans made at different moments can compare as equal. Kind
// and id prefix are separate things: the snap finding has kind snap, yet its id starts with
// "system:".
auto summary(const std::vector<InstallationView>& views) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& v : views)
        out.push_back(std::string(json::to_name(v.kind)) + " " + v.location + " " + v.id);
    return out;
}

// krita on the search path, again through two desktop entries (one with a
// denormalised path), as a flatpak, as a snap, and once inside a folder of
// the application's own installations.
struct DriverTree : DetectTree {
    fs::path krita;
    DriverTree() {
        krita = install_fake_program(bin1, "krita");
        // The doubled backslash passes the two characters \t on, not a tab, whereas the snap text
        // below contains a real line break.
        install_fake_program(bin2, "flatpak", "out org.kde.krita\\t5.2.2");
        install_fake_program(bin2, "snap", "out Name Version\nout krita 5.2.1 1 latest/stable");
        put(usr_apps / "a.desktop", "Exec=" + bin1.string() + "//./krita %F\n");
        // A bare command name has to be resolved through the search path. It leads to bin1/krita,
        // so it adds no finding of its own.
        put(usr_apps / "b.desktop", "Exec=krita\n");
        put(dir / "own/krita-5/krita", "");
        put(usr_apps / "own.desktop", "Exec=" + (dir / "own/krita-5/krita").string() + "\n");
        // Neither search folder holds this copy; its desktop entry is what leads to it.
        put(dir / "own-other/krita", "");
        put(local_apps / "other.desktop", "Exec=" + (dir / "own-other/krita").string() + "\n");
    }
    auto programs() const -> std::vector<ProgramSpec> {
        // Nothing called inkscape is planted, so this program adds no view. The designated
        // initialisers must keep the order in which LinuxDetect declares its members.
        return {linux_program("inkscape", {.bin_names = {"inkscape"}}),
                linux_program("krita", {.flatpak_ids = {"org.kde.krita"}, .snap_names = {"krita"},
                                        .bin_names = {"krita"}})};
    }
    // The trailing slash ends the folder name: ".../own/krita-5/krita" starts with ".../own/", but
    // ".../own-other/krita" does not. Without the slash, both paths would share the prefix.
    auto managed() const -> std::vector<std::string> { return {(dir / "own").string() + "/"}; }
};

TEST(DetectPrograms, CleansSortsAndNamesTheFindings) {
    DriverTree tree;
    const auto views = detect_programs(tree.context, tree.programs(), tree.managed(), {});
    const auto hash = [](const fs::path& p) { return short_hash_id(p.string()); };
    EXPECT_EQ(summary(views),
              (std::vector<std::string>{
                  "system " + tree.krita.string() + " system:krita:" + hash(tree.krita),
                  "system " + (tree.dir / "own-other/krita").string() + " system:krita:" +
                      hash(tree.dir / "own-other/krita"),
                  "flatpak org.kde.krita flatpak:org.kde.krita",
                  "snap /snap/bin/krita system:krita:" + short_hash_id("/snap/bin/krita"),
              }));
    // The comparison above lets the test go on after a failure, so the size has to be asserted
    // before indexing.
    ASSERT_EQ(views.size(), 4u);
    EXPECT_EQ(views[0].problems, (std::vector<InstallationProblem>{ProblemVersionUnknown{}}));
    EXPECT_TRUE(views[2].problems.empty());
    EXPECT_EQ(views[3].problems, (std::vector<InstallationProblem>{ProblemSetupNotSupported{}}));
    EXPECT_EQ(views[3].version, "5.2.1");
    for (const auto& v : views) {
        EXPECT_TRUE(v.launchable);
        EXPECT_FALSE(v.managed_by_plovan);
        // A UTC time to the second, such as 2026-10-16T12:00:00Z, has 20 characters.
        EXPECT_EQ(v.detected_at.size(), 20u);
    }

    // A second scan of the same machine names everything the same way.
    const auto again = detect_programs(tree.context, tree.programs(), tree.managed(), {});
    EXPECT_EQ(summary(again), summary(views));

    // Without the managed folder, the finding inside it comes back.
    EXPECT_EQ(detect_programs(tree.context, tree.programs(), {}, {}).size(), 5u);
    // Nothing without a strategy for the system.
    tree.context.os = Os::Windows;
    EXPECT_TRUE(detect_programs(tree.context, tree.programs(), {}, {}).empty());
}

TEST(DetectPrograms, HomeIsShownAsTildeButHashedInFull) {
    DetectTree tree;
    const auto app = tree.home / "Applications/krita-5.2.2-x86_64.AppImage";
    put(app, "");
    const auto views = detect_programs(
        tree.context, {linux_program("krita", {.app_image_globs = {"krita-*.AppImage"}})}, {}, {});
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].location, "~/Applications/krita-5.2.2-x86_64.AppImage");
    // The hash covers the full path, not the "~/Applications/..." text that is displayed, so
    // shortening the location does not affect the id.
    EXPECT_EQ(views[0].id, "system:krita:" + short_hash_id(app.string()));
    // The file is empty, so the version has to come from its name.
    EXPECT_EQ(views[0].version, "5.2.2");
    EXPECT_TRUE(views[0].problems.empty());
}

TEST(DetectPrograms, ManualEntriesAreCheckedAgain) {
    DetectTree tree;
    // Lies outside the home folder and the folders DetectTree sets up, so it is the manual entry
    // that brings it into the result.
    const auto file = tree.dir / "progs/krita-5.2.2-x86_64.AppImage";
    put(file, "");
    const auto program = linux_program("krita", {.app_image_globs = {"krita-*.AppImage"}});
    const std::vector<StoredManual> manual = {
        {"manual:krita:aaaaaaaaaaaa", "krita", file.string()},
        {"manual:gone:bbbbbbbbbbbb", "gone", file.string()},  // program left the catalog
        {"manual:krita:cccccccccccc", "krita", (tree.home / "deleted/krita-5.0.AppImage").string()},
    };
    const auto views = detect_programs(tree.context, {program}, {}, manual);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].id, "manual:krita:aaaaaaaaaaaa");
    EXPECT_EQ(views[0].kind, InstallKind::Manual);
    EXPECT_EQ(views[0].version, "5.2.2");
    EXPECT_TRUE(views[0].launchable);
    EXPECT_EQ(views[1].id, "manual:krita:cccccccccccc");
    EXPECT_EQ(views[1].kind, InstallKind::Manual);
    EXPECT_EQ(views[1].location, "~/deleted/krita-5.0.AppImage");
    // The name contains 5.0, but no version is reported for a file that does not exist. The
    // missing file is then the sole problem, without an additional ProblemVersionUnknown.
    EXPECT_EQ(views[1].version, std::nullopt);
    EXPECT_FALSE(views[1].launchable);
    EXPECT_EQ(views[1].problems, (std::vector<InstallationProblem>{ProblemExecutableMissing{}}));

    // The stored entry outlives its file: the next scan still returns it, now marked as not
    // launchable.
    fs::remove(file);
    const auto after = detect_programs(tree.context, {program}, {}, manual);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_FALSE(after[0].launchable);
    EXPECT_EQ(after[0].problems, (std::vector<InstallationProblem>{ProblemExecutableMissing{}}));
}

}  // namespace
}  // namespace pv
