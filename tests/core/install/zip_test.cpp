/*
 * Runs zip archives through extract_archive_task and compares outcome, statistics, tree, file
 * modes and progress reports. Ordinary archives come from make_archive; those with contradictory
 * or unusual records are put together by raw_zip, whose fields can be set one by one. The helper
 * unpack_zip also collects the progress reports in the staging, where the tests read them after
 * the call.
 */
#include <gtest/gtest.h>

#include "core/install/extract.h"
#include "tests/core/install/fixture.h"
#include "tests/core/install/make_archive.h"

namespace pv {
namespace {

using test::Entry;
using test::Format;
using test::RawZipEntry;
using test::Staging;

auto unpack_zip(Staging& s, const std::filesystem::path& archive) -> std::expected<ExtractStats, ArchiveError> {
    // The receiver is kept in a variable so that it can be drained once extraction has returned.
    // Reports are collected on failure too.
    auto [sender, receiver] = progress_channel();
    const auto r = extract_archive_task({archive, s.stage, ArtifactKind::Zip, 0, s.limits, s.token, sender});
    for (const auto& p : receiver.drain()) s.reports.push_back(p);
    return r;
}

TEST(ZipExtraction, WritesFilesFoldersAndModes) {
    Staging s;
    const auto archive = s.dir / "a.zip";
    test::make_archive(archive, Format::Zip, test::Filter::None,
                       {{"app/", "", AE_IFDIR, 0755},
                        {"app/bin/run", "#!/bin/sh\n", AE_IFREG, 0755},
                        {"app/README", std::string(200000, 'r'), AE_IFREG, 0600},
                        {"app/grün.txt", "ü", AE_IFREG, 0644}});
    const auto r = unpack_zip(s, archive);
    ASSERT_EQ(test::outcome(r), "ok");
    // Four entries: three files, one folder and no links. The folder app/bin has no entry and is
    // not counted, although it appears in the tree.
    EXPECT_EQ(*r, (ExtractStats{4, 3, 1, 0}));
    EXPECT_EQ(test::tree_of(s.stage),
              (std::vector<std::string>{"app", "app/README", "app/bin", "app/bin/run", "app/grün.txt"}));
    EXPECT_EQ(test::read_file(s.stage / "app/README"), std::string(200000, 'r'));
    EXPECT_EQ(test::mode_of(s.stage / "app/bin/run"), 0755u);
    // The stored 0600 becomes 0644; only the execute permission makes a difference to the written
    // mode.
    EXPECT_EQ(test::mode_of(s.stage / "app/README"), 0644u);
    ASSERT_FALSE(s.reports.empty());
    // The last report must show all 4 entries done and the full byte count: 200000 for README, 10
    // for the script line with its line feed, and 2 for "ü" in UTF-8.
    EXPECT_EQ(s.reports.back(), (ExtractProgress{4, 4, 200000 + 10 + 2}));
}

TEST(ZipExtraction, EmptyArchiveSendsOneReport) {
    Staging s;
    const auto archive = s.dir / "empty.zip";
    test::write_file(archive, test::raw_zip({}));
    const auto r = unpack_zip(s, archive);
    ASSERT_EQ(test::outcome(r), "ok");
    EXPECT_EQ(*r, ExtractStats{});
    // Without any entry there is still one report, so a listener hears of the end.
    EXPECT_EQ(s.reports, (std::vector<ExtractProgress>{{0, 0, 0}}));
}

TEST(ZipExtraction, EachCraftedArchiveGivesItsResult) {
    struct Case {
        std::string label;
        std::vector<RawZipEntry> entries;
        std::string expected;
        std::vector<std::string> tree;
    };
    // Flag 0x800 marks a name as UTF-8; without it the byte 0x81 is read as CP437 and gives "ü".
    // Unix modes sit in the upper 16 bits of the external attributes, hence the shift for the
    // symlink. Contradictions between the directory and the entry headers are found before
    // anything is written, so their trees are empty. A wrong checksum shows only once the data has
    // been read, so the file "a" is already there.
    const std::vector<Case> cases = {
        {"cp437 name", {{.name = "\x81.txt", .data = "x"}}, "ok", {"\u00fc.txt"}},
        {"utf-8 flag", {{.name = "gr\u00fcn", .data = "x", .flags = 0x800}}, "ok", {"gr\u00fcn"}},
        {"backslash folder",
         {{.name = "dir\\", .data = "", .external = 0}, {.name = "dir\\f", .data = "x"}},
         "ok",
         {"dir", "dir/f"}},
        {"dos read-only", {{.name = "ro", .data = "x", .host = 0, .external = 0x21}}, "ok", {"ro"}},
        {"symlink mode",
         {{.name = "ok", .data = "x"}, {.name = "link", .data = "ok", .external = 0120777u << 16}},
         "unsicherer Eintrag `link`: SymlinkEscape",
         {"ok"}},
        {"zip slip", {{.name = "../evil", .data = "x"}}, "unsicherer Eintrag `../evil`: ParentTraversal", {}},
        {"absolute", {{.name = "/tmp/evil", .data = "x"}}, "unsicherer Eintrag `/tmp/evil`: AbsolutePath", {}},
        {"two records one header",
         {{.name = "a", .data = "x", .repeat_in_cd = 2}},
         "Archiv ungültig: Zip: zwei Einträge des Inhaltsverzeichnisses teilen einen Kopf",
         {}},
        {"directory names another file",
         {{.name = "a", .data = "x", .cd_name = "../b"}},
         "Archiv ungültig: Zip: Inhaltsverzeichnis und Einträge passen nicht zusammen",
         {}},
        {"directory states another size",
         {{.name = "a", .data = "xyz", .cd_compressed = 2, .cd_uncompressed = 2}},
         "",
         {}},
        {"bad crc", {{.name = "a", .data = "content", .crc = 1234}}, "Archiv ungültig: Lesefehler: ", {"a"}},
    };
    // The tree is compared for refused archives as well: "ok" stays in place when the link after
    // it is refused.
    for (const auto& c : cases) {
        Staging s;
        const auto archive = s.dir / "c.zip";
        test::write_file(archive, test::raw_zip(c.entries));
        const std::string got = test::outcome(unpack_zip(s, archive));
        test::expect_outcome(got, c.expected, c.label);
        EXPECT_EQ(test::tree_of(s.stage), c.tree) << c.label;
        EXPECT_TRUE(s.nothing_outside()) << c.label;
    }
}

TEST(ZipExtraction, DosModesCarryNoExecuteBits) {
    Staging s;
    const auto archive = s.dir / "dos.zip";
    // Host 0 means DOS attributes, which know no execute permission, so tool.exe ends up as 0644
    // despite its name. The second entry carries the Unix mode 0755 in the upper half and keeps
    // it.
    test::write_file(archive, test::raw_zip({{.name = "tool.exe", .data = "MZ", .host = 0, .external = 0x20},
                                             {.name = "unix", .data = "#!", .external = 0100755u << 16}}));
    ASSERT_EQ(test::outcome(unpack_zip(s, archive)), "ok");
    EXPECT_EQ(test::mode_of(s.stage / "tool.exe"), 0644u);
    EXPECT_EQ(test::mode_of(s.stage / "unix"), 0755u);
}

TEST(ZipExtraction, BombIsRefusedOnDeclaredSizesBeforeInflating) {
    Staging s;
    const auto archive = s.dir / "bomb.zip";
    test::make_archive(archive, Format::Zip, test::Filter::None,
                       {{"small", "x"}, {"bomb", std::string(100 * 1024 * 1024, '\0')}});
    EXPECT_EQ(test::outcome(unpack_zip(s, archive)), "Archiv zu groß (Grenze 1073741824 Bytes)");
    // The entry before the bomb is already written when the refusal comes. The bomb itself has
    // left no file, not even a partial one, which shows that the check runs before its data is
    // unpacked.
    EXPECT_EQ(test::tree_of(s.stage), std::vector<std::string>{"small"});
}

TEST(ZipExtraction, NotAZipIsInvalid) {
    Staging s;
    const auto archive = s.dir / "junk.zip";
    test::write_file(archive, std::string(1000, 'j'));
    // Only the start of the message is fixed, so the detail after it may vary.
    EXPECT_EQ(test::outcome(unpack_zip(s, archive)).rfind("Archiv ungültig: ", 0), 0u);
    // This file is never created. Failing to open it must be reported as a read error and not as
    // an invalid archive.
    EXPECT_EQ(test::outcome(extract_archive_task({s.dir / "missing.zip", s.stage, ArtifactKind::Zip, 0, s.limits,
                                                  s.token, progress_channel().first}))
                  .rfind("Read ", 0),
              0u);
}

}  // namespace
}  // namespace pv
