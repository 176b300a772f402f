/*
 * Checks how the start file of an unpacked artifact is found and made executable. Tests lay out
 * small trees in temporary folders, describe an artifact, and pass both to the locating task,
 * whose variant or error is flattened to one string for comparison. File modes are read back after
 * that call, since the call itself may change them. Some tests drive the tree walk and pattern
 * matcher directly to see matches one at a time. The use of `/proc/self/fd` ties the suite to
 * Linux.
 */
#include "core/install/launcher.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/error/display.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// Sets the mode explicitly after writing, so the process mask has no say in it. The default has no
// execute bit, which lets a later 0755 be credited to the code under test.
void put(const fs::path& path, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    test::write_file(path, "#!/bin/sh\n");
    fs::permissions(path, mode);
}

// Uses `lstat`, so for a link this gives the link's own mode; tests that care about a target pass
// the target's path. The mask drops the file type bits.
auto mode_of(const fs::path& path) -> unsigned {
    struct stat st{};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Leaves the other fields at their defaults; the AppImage and dmg tests add `file_name` or
// `mac_app_name` themselves.
auto artifact(ArtifactKind kind, std::string exe, std::optional<std::string> glob = std::nullopt) -> ArtifactSpec {
    ArtifactSpec a;
    a.kind = kind;
    a.launch.exe = std::move(exe);
    a.launch.exe_glob = std::move(glob);
    return a;
}

// The start file's relative text, or "!" and the displayed error.
auto outcome(const fs::path& folder, const ArtifactSpec& a) -> std::string {
    auto found = locate_launcher_task(folder, a);
    if (!found) return "!" + display_text(found.error());
    return std::visit(
        [](const auto& l) -> std::string {
            using L = std::decay_t<decltype(l)>;
            // Each launcher type needs its own branch, because a type without one would run off
            // the end with no string. For an AppImage, `-` stands for no unpacked AppRun.
            if constexpr (std::is_same_v<L, LauncherExe>) return "exe " + l.rel_exe;
            if constexpr (std::is_same_v<L, LauncherMacApp>) return "mac " + l.rel_bundle;
            if constexpr (std::is_same_v<L, LauncherAppImage>) return "appimage " + l.rel_file + " " + l.rel_app_run.value_or("-");
        },
        *found);
}

TEST(Launcher, FindsTheStartFileByNameOrPattern) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        ArtifactSpec artifact;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"exe present, pattern not consulted", {"bin/app", "a/bin/app"}, artifact(ArtifactKind::Zip, "bin/app", "**/app"),
         "exe bin/app"},
        {"two matches, the byte-smaller wins", {"b/bin/app2", "a/bin/app"},
         artifact(ArtifactKind::TarXz, "bin/app", "*/bin/app*"), "exe a/bin/app"},
        {"a prefix sorts first", {"x/app-cli", "x/app"}, artifact(ArtifactKind::SevenZ, "app", "x/app*"), "exe x/app"},
        {"the pattern covers the whole path", {"sub/app"}, artifact(ArtifactKind::Zip, "bin/app", "app"),
         "!Inhalt unerwartet: bin/app fehlt im entpackten Ordner"},
        {"a star crosses folders", {"p/q/r/krita.exe"}, artifact(ArtifactKind::ExeInstaller, "krita.exe", "*krita.exe"),
         "exe p/q/r/krita.exe"},
        {"** stands for no folder too", {"krita.exe"}, artifact(ArtifactKind::Sfx7z, "bin/krita.exe", "**/krita.exe"),
         "exe krita.exe"},
        {"no pattern", {"other"}, artifact(ArtifactKind::TarGz, "bin/app"),
         "!Inhalt unerwartet: bin/app fehlt im entpackten Ordner"},
        {"no match", {"other"}, artifact(ArtifactKind::TarGz, "bin/app", "*.exe"),
         "!Inhalt unerwartet: bin/app fehlt im entpackten Ordner"},
        {"a parent step in exe fails even when the pattern would match", {"app"},
         artifact(ArtifactKind::Zip, "../app", "app"), "!Inhalt unerwartet: " + display_text(PathError::ParentTraversal)},
        {"a pattern that does not compile", {"app"}, artifact(ArtifactKind::Zip, "bin/app", "bin/[ab"),
         "!Inhalt unerwartet: ungültiges Muster `bin/[ab`: eckige Klammer ohne schließende ]"},
        {"a folder named like the start file", {"bin/app/inner"}, artifact(ArtifactKind::Zip, "bin/app"),
         "!Inhalt unerwartet: bin/app fehlt im entpackten Ordner"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        for (const auto& f : c.files) put(dir / f);
        EXPECT_EQ(outcome(dir.path(), c.artifact), c.want) << c.what;
    }
}

TEST(Launcher, BackslashesInNamesReadAsFolders) {
    test::TempDir dir;
    // On Linux a backslash is an ordinary character, so this makes one file in the top folder and
    // no subfolders.
    put(dir / "bin\\win\\app.exe");
    EXPECT_EQ(outcome(dir.path(), artifact(ArtifactKind::Zip, "app.exe", "bin/*/app.exe")), "exe bin/win/app.exe");

    TreeWalk walk(dir.path(), launcher_walk_options());
    auto glob = GlobMatcher::compile("bin/win/app.exe", GlobMode::Path);
    ASSERT_THAT(glob, IsOk());
    EXPECT_EQ(next_glob_match(walk, *glob), "bin/win/app.exe");
    // The walk keeps its place between calls, so the second one goes on after the match and finds
    // the end.
    EXPECT_EQ(next_glob_match(walk, *glob), std::nullopt);
}

TEST(Launcher, LinksAreFollowedForExeButNeverFoundByThePattern) {
    test::TempDir dir;
    put(dir / "real/app");
    fs::create_directories(dir / "bin");
    fs::create_symlink("../real/app", dir / "bin/app");
    fs::create_directory_symlink(dir / "real", dir / "linked");

    EXPECT_EQ(outcome(dir.path(), artifact(ArtifactKind::Zip, "bin/app")), "exe bin/app");
    // Only the regular file itself matches; neither the link to it nor the
    // folder link leading to it is walked.
    EXPECT_EQ(outcome(dir.path(), artifact(ArtifactKind::Zip, "nope", "*app")), "exe real/app");

    // Here the link is the sole name that fits the pattern, so getting no match shows that links
    // are skipped, not just ranked lower.
    test::TempDir only_links;
    put(only_links / "target/file");
    fs::create_symlink("target/file", only_links / "app");
    auto glob = GlobMatcher::compile("app", GlobMode::Path);
    TreeWalk walk(only_links.path(), launcher_walk_options());
    EXPECT_EQ(next_glob_match(walk, *glob), std::nullopt);
}

TEST(Launcher, StartFileModes) {
    struct Case {
        // A file with no execute bit goes to 0755; one that already has some keeps its mode. The
        // last case, 0640 | 0010 = 0650, has the bit for the group but not the owner and still
        // stays as it is.
        unsigned before;
        unsigned after;
    } cases[] = {{0644, 0755}, {0600, 0755}, {0700, 0700}, {0640 | 0010, 0650}};
    for (const auto& c : cases) {
        test::TempDir dir;
        put(dir / "bin/app", fs::perms(c.before));
        ASSERT_THAT(locate_launcher_task(dir.path(), artifact(ArtifactKind::Zip, "bin/app")), IsOk());
        EXPECT_EQ(mode_of(dir / "bin/app"), c.after) << std::oct << c.before;
    }

    // Found by the pattern, made executable all the same.
    test::TempDir globbed;
    put(globbed / "x/tool", fs::perms(0644));
    ASSERT_THAT(locate_launcher_task(globbed.path(), artifact(ArtifactKind::Zip, "tool", "x/*")), IsOk());
    EXPECT_EQ(mode_of(globbed / "x/tool"), 0755u);

    // make_executable ignores the process mask.
    const mode_t old_mask = ::umask(077);
    // Applying the mask 077 would cut 0755 down to 0700. As an EXPECT, a failure here still
    // reaches the line restoring the mask, which belongs to the whole process.
    EXPECT_THAT(make_executable(globbed / "x/tool"), IsOk());
    ::umask(old_mask);
    EXPECT_EQ(mode_of(globbed / "x/tool"), 0755u);
    const auto missing = make_executable(globbed / "gone");
    ASSERT_THAT(missing, IsError());
    EXPECT_EQ(missing.error().op, IoOp::Write);
}

TEST(Launcher, AStartFileLinkedOutsideKeepsItsMode) {
    test::TempDir outside;
    put(outside / "victim", fs::perms(0644));
    test::TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_symlink(outside / "victim", dir / "bin/app");
    // The link is still accepted as the start file; what must not happen is a mode change outside
    // the install folder.
    EXPECT_EQ(outcome(dir.path(), artifact(ArtifactKind::ExeInstaller, "bin/app")), "exe bin/app");
    EXPECT_EQ(mode_of(outside / "victim"), 0644u);

    // A link that stays inside makes its target executable.
    put(dir / "lib/real", fs::perms(0644));
    fs::create_symlink("../lib/real", dir / "bin/inner");
    EXPECT_EQ(outcome(dir.path(), artifact(ArtifactKind::ExeInstaller, "bin/inner")), "exe bin/inner");
    EXPECT_EQ(mode_of(dir / "lib/real"), 0755u);
}

TEST(Launcher, AppImagesAndBundles) {
    test::TempDir dir;
    ArtifactSpec image = artifact(ArtifactKind::AppImage, "krita.AppImage");
    image.file_name = "krita-5.2.AppImage";
    EXPECT_EQ(outcome(dir.path(), image), "!Inhalt unerwartet: krita-5.2.AppImage fehlt");
    put(dir / "krita-5.2.AppImage", fs::perms(0644));
    EXPECT_EQ(outcome(dir.path(), image), "appimage krita-5.2.AppImage -");
    EXPECT_EQ(mode_of(dir / "krita-5.2.AppImage"), 0644u);  // no mode is changed here
    put(dir / "squashfs-root/AppRun");
    EXPECT_EQ(outcome(dir.path(), image), "appimage krita-5.2.AppImage squashfs-root/AppRun");
    image.file_name = "../x.AppImage";
    EXPECT_EQ(outcome(dir.path(), image), "!Inhalt unerwartet: " + display_text(PathError::ParentTraversal));

    test::TempDir mac;
    ArtifactSpec dmg = artifact(ArtifactKind::Dmg, "Blender");
    // From here each step supplies what the previous error asked for: the app name, the bundle
    // folder, then the binary named by `exe` under `Contents/MacOS`.
    EXPECT_EQ(outcome(mac.path(), dmg), "!Inhalt unerwartet: macAppName fehlt im Katalog");
    dmg.mac_app_name = "Blender.app";
    EXPECT_EQ(outcome(mac.path(), dmg), "!Inhalt unerwartet: Blender.app fehlt im dmg");
    fs::create_directories(mac / "Blender.app/Contents/MacOS");
    EXPECT_EQ(outcome(mac.path(), dmg), "!Inhalt unerwartet: Blender.app/Contents/MacOS/Blender fehlt in der App");
    put(mac / "Blender.app/Contents/MacOS/Blender", fs::perms(0644));
    EXPECT_EQ(outcome(mac.path(), dmg), "mac Blender.app");
    dmg.mac_app_name = "../Blender.app";
    EXPECT_EQ(outcome(mac.path(), dmg), "!Inhalt unerwartet: " + display_text(PathError::ParentTraversal));
}

TEST(Launcher, DeepTreesStayWithinTenOpenFolders) {
    test::TempDir dir;
    // 30 levels, with a file at every level, so the walk climbs back through
    // folders whose descriptors it had to close.
    fs::path deep = dir.path();
    std::set<std::string> want;
    std::string rel;
    for (int i = 0; i < 30; ++i) {
        deep /= "d" + std::to_string(i);
        rel += (rel.empty() ? "" : "/") + ("d" + std::to_string(i));
        fs::create_directories(deep / "side");
        put(deep / "side/app");
        want.insert(rel + "/side/app");
    }
    // Listing the folder opens a descriptor of its own; it is in both counts and cancels out in
    // the difference.
    auto open_fds = [] {
        int n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const int before = open_fds();
    int most = 0;
    std::set<std::string> got;
    auto glob = GlobMatcher::compile("**/app", GlobMode::Path);
    TreeWalk walk(dir.path(), launcher_walk_options());
    while (auto match = next_glob_match(walk, *glob)) {
        most = std::max(most, open_fds() - before);
        got.insert(*match);
    }
    EXPECT_EQ(got, want);
    // The deepest `app` sits below 31 nested folders, so holding one descriptor per level would go
    // well past ten.
    EXPECT_LE(most, 10);
}

}  // namespace
}  // namespace pv
