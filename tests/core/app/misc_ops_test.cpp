/*
 * Checks the application's description of itself and the listing of sample files against exact
 * expected values. Facts about the system go through build_app_info, and the result is compared
 * both as compact and as indented JSON. The sample tests fill a packs folder inside a temporary
 * directory, list it with list_samples, and then resolve the returned handle ids. Listing and
 * lookup must share one FileHandleRegistry, because the listing is what registers the ids.
 */
#include "core/app/misc_ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "ops_test_support.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

auto facts(const fs::path& data) -> AppInfoFacts {
    return AppInfoFacts{"0.1.0", "Linux (Debian GNU/Linux 12)", Os::Linux, HostArch::X86_64, data, data / "logs",
                        BuildChannel::Stable};
}

TEST(AppInfo, ShowsVersionsCodesAndFoldersWithTheHomeAsTilde) {
    const fs::path home = "/home/anna";
    auto info = build_app_info(facts(home / ".local/share/plovan"), home);
    json::Writer compact;
    write_app_info(info, compact);
    EXPECT_EQ(compact.take(),
              R"j({"appVersion":"0.1.0","contractVersion":"0.3.0","os":"linux","arch":"x86_64",)j"
              R"j("osVersion":"Linux (Debian GNU/Linux 12)","dataDir":"~/.local/share/plovan",)j"
              R"j("logsDir":"~/.local/share/plovan/logs","buildChannel":"stable"})j");

    // With no home folder given nothing is shortened, so /srv/data stays written in full where the
    // first case turned /home/anna into a tilde.
    auto other = build_app_info(
        AppInfoFacts{"1.0.0", "unbekannt", Os::Windows, HostArch::Aarch64, "/srv/data", "/srv/data/logs",
                     BuildChannel::Beta},
        std::nullopt);
    EXPECT_EQ(app_info_json_pretty(other),
              "{\n  \"appVersion\": \"1.0.0\",\n  \"contractVersion\": \"0.3.0\",\n  \"os\": \"windows\",\n"
              "  \"arch\": \"aarch64\",\n  \"osVersion\": \"unbekannt\",\n  \"dataDir\": \"/srv/data\",\n"
              "  \"logsDir\": \"/srv/data/logs\",\n  \"buildChannel\": \"beta\"\n}");
    EXPECT_EQ(build_channel_id(BuildChannel::Dev), "dev");
}

TEST(AppInfo, LooksTheHomeFolderUpAtCallTime) {
    testing::TempDir dir;
    // HOME has to be replaced before the call below, which passes no home folder and so depends on
    // the environment at that moment.
    testing::EnvOverride home("HOME", dir.path().string());
    EXPECT_EQ(build_app_info(facts(dir.path() / "data")).data_dir, "~/data");
}

TEST(Samples, IdsAndTitlesFollowTheFileNames) {
    struct Case {
        const char* name;
        const char* id;
        const char* title;
    };
    // Only the last ending is cut, so a.b.tif gives a.b, and a name that is nothing but an ending
    // stays whole. In titles hyphens and underscores become spaces and only a first ASCII letter
    // is raised: _x becomes a space and a small x, and äpfel keeps its small letter.
    const Case cases[] = {
        {"druck-test_motiv.png", "druck-test_motiv", "Druck test motiv"},
        {"Aepfel.png", "Aepfel", "Aepfel"},
        {"ohne-endung", "ohne-endung", "Ohne endung"},
        {".png", ".png", ".png"},
        {"a.b.tif", "a.b", "A.b"},
        {"äpfel.jpg", "äpfel", "äpfel"},
        {"_x.png", "_x", " x"},
        {"x.", "x", "X"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sample_id(c.name), c.id) << c.name;
        EXPECT_EQ(sample_title(sample_id(c.name)), c.title) << c.name;
    }
}

TEST(Samples, ListsRegularFilesInByteOrderAsFreshHandles) {
    testing::TempDir dir;
    const auto samples_dir = dir.path() / "packs" / "samples";
    dir.file("packs/samples/druck-test_motiv.png", "\x89PNG\r\n\x1a\n");
    dir.file("packs/samples/Aepfel.png", "\x89PNG\r\n\x1a\n");
    // Of the five entries made here three are listed. The subfolder is not descended into, the
    // link to a regular file counts as a file, and the link to a missing target is dropped.
    dir.file("packs/samples/unterordner/tief.png", "x");
    fs::create_symlink(samples_dir / "Aepfel.png", samples_dir / "link.png");
    fs::create_symlink(samples_dir / "fehlt.png", samples_dir / "kaputt.png");

    FileHandleRegistry handles;
    auto first = list_samples(dir.path() / "packs", handles);
    ASSERT_EQ(first.size(), 3u);
    // Byte order puts the capital A (0x41) before the small d (0x64).
    EXPECT_EQ(first[0].id, "Aepfel");
    EXPECT_EQ(first[0].title, "Aepfel");
    EXPECT_EQ(first[1].id, "druck-test_motiv");
    EXPECT_EQ(first[1].title, "Druck test motiv");
    EXPECT_EQ(first[2].id, "link");
    for (const auto& sample : first) {
        EXPECT_EQ(sample.description, "Beispieldatei zum Ausprobieren der Druckprüfung.");
        EXPECT_EQ(sample.handle.source, FileSource::Sample);
        EXPECT_EQ(lookup_file_handle(handles, sample.handle.id), samples_dir / (sample.handle.name));
    }

    auto second = list_samples(dir.path() / "packs", handles);
    ASSERT_EQ(second.size(), 3u);
    // A second listing hands out new ids, while those from the first keep resolving in the same
    // registry.
    EXPECT_NE(second[0].handle.id, first[0].handle.id);
    EXPECT_TRUE(lookup_file_handle(handles, first[0].handle.id).has_value());

    json::Writer writer;
    serialize_samples({first[0]}, writer);
    auto value = json::parse(writer.take());
    ASSERT_THAT(value, IsOk());
    ASSERT_TRUE(value->is_array());
    const auto& object = value->as_array().at(0).as_object();
    ASSERT_EQ(object.size(), 4u);
    EXPECT_EQ(object[0].name, "id");
    EXPECT_EQ(object[3].name, "handle");
    EXPECT_EQ(object[3].value.find("source")->as_string(), "sample");
}

TEST(Samples, AMissingFolderGivesNothing) {
    testing::TempDir dir;
    FileHandleRegistry handles;
    // The packs folder is not created here, and the listing answers with an empty list instead of
    // an error.
    EXPECT_TRUE(list_samples(dir.path() / "packs", handles).empty());
    json::Writer writer;
    serialize_samples({}, writer);
    EXPECT_EQ(writer.take(), "[]");
}

}  // namespace
}  // namespace pv
