/*
 * Runs the macOS detection without a Mac: files come from an in-memory tree and the answers of
 * mdfind from a scripted runner. Candidates are found by app name in the application folders and
 * by bundle identifier through the search, then read_bundle_info supplies the version from
 * Info.plist. The tests follow this path from parsing a property list to the merged views of
 * detect_programs, with recognize_manual_path for a bundle picked by hand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/detect/strategies.h"
#include "core/error/display.h"
#include "tests/support/fake_services.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

using namespace std::chrono_literals;
using test::FakeFsProbe;
using test::FakeProcessRunner;

auto fixture(std::string_view name) -> std::string {
    const char* dir = std::getenv("PV_TESTDATA");
    // Binary mode keeps the bytes of the binary property lists unchanged. A file that can't be
    // opened gives an empty string, not an error.
    std::ifstream in(std::filesystem::path(dir ? dir : "testdata") / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

auto krita() -> ProgramSpec {
    ProgramSpec p;
    p.id = "krita";
    p.name = "Krita";
    p.detect.macos = MacDetect{.bundle_ids = {"org.kde.krita"}, .app_names = {"krita.app", "Krita.app"}};
    return p;
}

// The context shares both fakes with this struct, so files and answers added after construction
// are seen by the detection, and the recorded calls can be read back here.
struct MacTree {
    std::shared_ptr<FakeFsProbe> fs = std::make_shared<FakeFsProbe>();
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    DetectContext context;
    MacTree() {
        context.os = Os::Macos;
        context.home = "/Users/anna";
        context.fs_probe = fs;
        context.process_runner = runner;
    }
    // Gives "location version" with "-" for no version, and checks along the way that each hit has
    // the kind System.
    auto locations_and_versions(const ProgramSpec& program) const -> std::vector<std::string> {
        std::vector<std::string> out;
        for (const auto& hit : detect_macos(context, program)) {
            EXPECT_EQ(hit.kind, InstallKind::System);
            out.push_back(hit.location + " " + hit.version.value_or("-"));
        }
        return out;
    }
};

TEST(ReadBundleInfo, XmlBinaryAndBrokenLists) {
    FakeFsProbe fs;
    // No info means the list can't be used at all; info with an empty field means the list was
    // read but lacks that value.
    struct Case {
        std::string file;
        std::string bytes;
        std::optional<BundleInfo> info;
    };
    const Case cases[] = {
        {"xml", fixture("krita-xml.plist"), BundleInfo{"org.kde.krita", "5.2.2"}},
        {"binary", fixture("krita-binary.plist"), BundleInfo{"org.kde.krita", "5.2.2"}},
        // A version only in CFBundleVersion; an identifier that is no string is absent.
        {"bundle-version", fixture("bundle-version-only.plist"), BundleInfo{std::nullopt, "4.1.1"}},
        {"array", fixture("array-root.plist"), std::nullopt},
        {"broken-xml", "<?xml version=\"1.0\"?><plist><dict><key>CFBundle", std::nullopt},
        {"broken-binary", fixture("krita-binary.plist").substr(0, 40), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // A fixture that wasn't found arrives as empty bytes. Without this check the array and
        // broken-binary cases would pass for the wrong reason, since they expect no info anyway.
        ASSERT_FALSE(c.bytes.empty() && c.file != "empty") << "fixture missing for " << c.file;
        fs.add_file("/p/" + c.file, c.bytes);
        const auto info = read_bundle_info(fs, "/p/" + c.file);
        ASSERT_EQ(info.has_value(), c.info.has_value()) << c.file;
        if (!info) continue;
        EXPECT_EQ(info->identifier, c.info->identifier) << c.file;
        EXPECT_EQ(info->version, c.info->version) << c.file;
    }
    EXPECT_FALSE(read_bundle_info(fs, "/p/missing"));
}

TEST(DetectMacos, AppNamesThenMetadataSearch) {
    MacTree tree;
    tree.fs->add_file("/Applications/Krita.app/Contents/Info.plist", fixture("krita-binary.plist"));
    tree.fs->add_file("/Users/anna/Applications/krita.app/Contents/Info.plist", "kaputt");
    tree.fs->add_dir("/Volumes/Ext/Krita Nightly.app");
    tree.fs->add_file("/Volumes/Ext/notes.app");  // a file, not a bundle
    // The first row is another spelling of /Applications/Krita.app, which the app name already
    // found, so it adds nothing. Krita Nightly.app appears twice, once with blanks around it, and
    // is kept once. The rows x.APP and missing.app name nothing in the tree, and notes.app is a
    // file.
    tree.runner->answer("/usr/bin/mdfind",
                        FakeProcessRunner::exited(0, "/Applications//Krita.app/\r\n  /Volumes/Ext/Krita Nightly.app \n"
                                                     "/Volumes/Ext/Krita Nightly.app\n/Volumes/Ext/x.APP\n"
                                                     "/Volumes/Ext/notes.app\n/Volumes/Ext/missing.app\n\n"));
    // A broken Info.plist is still listed, without version.
    EXPECT_EQ(tree.locations_and_versions(krita()), (std::vector<std::string>{
                                                        "/Applications/Krita.app 5.2.2",
                                                        "/Users/anna/Applications/krita.app -",
                                                        "/Volumes/Ext/Krita Nightly.app -",
                                                    }));
    const auto calls = tree.runner->calls();
    // One bundle id leads to one query, passed as a single argument.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "/usr/bin/mdfind");
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"kMDItemCFBundleIdentifier == 'org.kde.krita'"});
    EXPECT_EQ(calls[0].limit, 3s);
}

TEST(DetectMacos, FailedSearchLeavesTheAppNameCandidates) {
    // The exit with 1 and the signal death both carry a row naming a bundle that exists in the
    // tree. It must still be left out, because output counts only from a search that exits with 0.
    for (const auto& answer : {FakeProcessRunner::exited(1, "/Volumes/Ext/Krita Nightly.app\n"),
                               FakeProcessRunner::timed_out(), FakeProcessRunner::start_error(),
                               FakeProcessRunner::signalled("/Volumes/Ext/Krita Nightly.app\n")}) {
        MacTree tree;
        tree.fs->add_dir("/Applications/Krita.app");
        tree.fs->add_dir("/Volumes/Ext/Krita Nightly.app");
        tree.runner->answer("/usr/bin/mdfind", answer);
        EXPECT_EQ(tree.locations_and_versions(krita()), std::vector<std::string>{"/Applications/Krita.app -"});
    }
    MacTree no_home;
    no_home.context.home.reset();
    // The bundle is there, but with no home folder set in the context nothing points to it.
    no_home.fs->add_dir("/Users/anna/Applications/Krita.app");
    EXPECT_TRUE(no_home.locations_and_versions(krita()).empty());
}

TEST(DetectMacos, HostileBundleIdIsNeverQueried) {
    MacTree tree;
    auto program = krita();
    // The id goes between single quotes in the query, so a quote inside it would end the string
    // early and change the query. Ids with a quote, a blank or a letter outside ASCII are skipped;
    // the one with a hyphen is still searched.
    program.detect.macos->bundle_ids = {"org.kde.krita' || kMDItemFSName == '*", "org.kde krita", "org.kdé.krita",
                                        "org.kde.krita-nightly"};
    tree.runner->answer("/usr/bin/mdfind", FakeProcessRunner::exited(0, ""));
    EXPECT_TRUE(tree.locations_and_versions(program).empty());
    const auto calls = tree.runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"kMDItemCFBundleIdentifier == 'org.kde.krita-nightly'"});
}

TEST(RecognizeManualPath, MacBundlesByNameOrIdentifier) {
    MacTree tree;
    tree.fs->add_file("/Volumes/Ext/Krita.app/Contents/Info.plist", fixture("krita-xml.plist"));
    tree.fs->add_file("/Volumes/Ext/Painter.APP/Contents/Info.plist", fixture("krita-binary.plist"));
    tree.fs->add_dir("/Volumes/Ext/Other.app");
    // Carries a matching identifier but lacks the .app ending, so it is refused below. Painter.APP
    // is accepted, because the ending is compared without regard to case.
    tree.fs->add_file("/Volumes/Ext/Krita/Contents/Info.plist", fixture("krita-xml.plist"));
    tree.fs->add_file("/Volumes/Ext/file.app");
    const auto program = krita();
    // By app name, and by bundle identifier in a name of other case.
    for (const auto* path : {"/Volumes/Ext/Krita.app", "/Volumes/Ext/Painter.APP"}) {
        const auto view = recognize_manual_path(tree.context, program, path);
        ASSERT_THAT(view, IsOk()) << path;
        EXPECT_EQ(view->kind, InstallKind::Manual);
        EXPECT_EQ(view->version, "5.2.2");
    }
    for (const auto* path : {"/Volumes/Ext/Other.app", "/Volumes/Ext/Krita", "/Volumes/Ext/file.app", "/"}) {
        const auto refused = recognize_manual_path(tree.context, program, path);
        ASSERT_THAT(refused, IsError()) << path;
        // Each refusal gives the same text, whatever the cause: a foreign bundle, a missing
        // ending, a plain file or the root folder.
        EXPECT_EQ(display_text(refused.error()), std::string("keine Krita-Installation erkannt in ") + path);
    }
}

TEST(DetectPrograms, MacosViewsAreDeduplicatedSortedAndStable) {
    MacTree tree;
    tree.fs->add_file("/Applications/Krita.app/Contents/Info.plist", fixture("krita-xml.plist"));
    tree.fs->add_dir("/Applications/Own/Krita.app");
    tree.runner->answer("/usr/bin/mdfind",
                        FakeProcessRunner::exited(0, "/Applications/Own/Krita.app\n/Applications/./Krita.app\n"));
    // The search names two places. "/Applications/./Krita.app" is the same bundle as the one found
    // by app name and merges with it, and the copy under the folder passed as third argument is
    // left out, so one view remains.
    const auto views = detect_programs(tree.context, {krita()}, {"/Applications/Own"}, {});
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].location, "/Applications/Krita.app");
    EXPECT_EQ(views[0].version, "5.2.2");
    // A second detection on the same tree has to give the same id, so that an id kept from an
    // earlier run still names this install.
    EXPECT_EQ(detect_programs(tree.context, {krita()}, {"/Applications/Own"}, {})[0].id, views[0].id);
}

}  // namespace
}  // namespace pv
