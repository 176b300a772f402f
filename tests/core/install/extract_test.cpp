/*
 * Pins down three things around unpacking: artifact kinds without an unpacker are refused,
 * progress reports pass from a sender to a receiver in order, and symbolic links in a staging
 * folder are judged by where they lead. The link cases fill a fresh folder on disk and run the
 * sweep over it. Results are compared as display text, so a changed message fails here as well as
 * a changed verdict.
 */
#include "core/install/extract.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/core/install/fixture.h"

namespace pv {
namespace {

using test::Staging;

TEST(ExtractArchiveTask, KindsWithoutUnpackerAreUnsupported) {
    const std::vector<std::pair<ArtifactKind, std::string>> cases = {
        {ArtifactKind::Dmg, "Dmg"}, {ArtifactKind::AppImage, "AppImage"}, {ArtifactKind::ExeInstaller, "ExeInstaller"}};
    for (const auto& [kind, name] : cases) {
        Staging s;
        auto [sender, receiver] = progress_channel();
        // Nothing creates `x`, so the refusal has to come from the kind and not from a failed
        // open.
        const auto r = extract_archive_task({s.dir / "x", s.stage, kind, 0, s.limits, s.token, sender});
        EXPECT_EQ(test::outcome(r), "Archivart nicht unterstützt: " + name + " ist kein Archiv für den Entpacker");
        EXPECT_TRUE(receiver.drain().empty());
    }
}

TEST(ProgressChannel, KeepsOrderAndDropsSendsAfterTheReceiverIsGone) {
    auto [sender, receiver] = progress_channel();
    sender.send({1, 1, 10});
    sender.send({1, 2, 20});
    EXPECT_EQ(receiver.drain(), (std::vector<ExtractProgress>{{1, 1, 10}, {1, 2, 20}}));
    EXPECT_TRUE(receiver.drain().empty());
    { auto gone = std::move(receiver); }
    sender.send({1, 3, 30});  // no effect, no crash
}

TEST(LinkSweep, JudgesEveryLinkOfPreparedTrees) {
    struct Case {
        std::string label;
        std::function<void(const std::filesystem::path&)> prepare;
        std::string expected;
    };
    namespace fs = std::filesystem;
    const std::vector<Case> cases = {
        {"links inside",
         [](const fs::path& st) {
             fs::create_directories(st / "lib");
             test::write_file(st / "lib/libx.so.1.2.3", "elf");
             fs::create_symlink("libx.so.1.2.3", st / "lib/libx.so.1");
             fs::create_symlink("libx.so.1", st / "lib/libx.so");
             fs::create_directories(st / "bin");
             fs::create_symlink("../lib", st / "bin/lib");
         },
         "ok"},
        {"absolute link out", [](const fs::path& st) { fs::create_symlink("/etc", st / "etc"); },
         "unsicherer Eintrag `etc`: SymlinkEscape"},
        {"relative link out to the parent",
         [](const fs::path& st) {
             fs::create_directories(st / "a");
             // From `a`, `..` is the stage and `../..` its parent, one step too far.
             fs::create_symlink("../..", st / "a/up");
         },
         "unsicherer Eintrag `a/up`: SymlinkEscape"},
        {"dangling inside", [](const fs::path& st) { fs::create_symlink("missing/file", st / "later"); }, "ok"},
        {"dangling out, relative",
         [](const fs::path& st) {
             fs::create_directories(st / "cfg");
             // Resolves to `.bashrc` beside the stage; the target is missing, yet the place it
             // names decides.
             fs::create_symlink("../../.bashrc", st / "cfg/rc");
         },
         "unsicherer Eintrag `cfg/rc`: SymlinkEscape"},
        {"dangling out, absolute",
         [](const fs::path& st) { fs::create_symlink("/nonexistent/plovan-x", st / "abs"); },
         "unsicherer Eintrag `abs`: SymlinkEscape"},
        {"chain that climbs out",
         [](const fs::path& st) {
             fs::create_directories(st / "d");
             fs::create_symlink("..", st / "d/l");
             // Tidied as text this reads `d/missing`, which is inside. On disk `d/l` is the stage
             // itself, so the `..` after it lands in the parent: the sweep has to follow links
             // before it applies `..`.
             fs::create_symlink("d/l/../missing", st / "m");
         },
         "unsicherer Eintrag `m`: SymlinkEscape"},
        {"loop",
         [](const fs::path& st) {
             // Neither link ever reaches a file, but both names stay inside, so the sweep has to
             // finish and accept them.
             fs::create_symlink("q", st / "p");
             fs::create_symlink("p", st / "q");
         },
         "ok"},
    };
    for (const auto& c : cases) {
        Staging s;
        c.prepare(s.stage);
        EXPECT_EQ(test::outcome(sweep_links(s.stage)), c.expected) << c.label;
    }
}

TEST(LinkSweep, MissingStagingFolderIsAMetadataError) {
    Staging s;
    // `rfind` with position 0 is a starts-with test; the remainder of the text is left open.
    EXPECT_EQ(test::outcome(sweep_links(s.dir / "gone")).rfind("Metadata ", 0), 0u);
}

}  // namespace
}  // namespace pv
