/*
 * Runs tar archives through the extraction code into a fresh staging folder and compares the
 * outcome text, the statistics and the tree left on disk. The first test lets a library write its
 * archive; the others build theirs block by block with tar_bytes and pack them as xz or gzip. The
 * helper unpack writes such bytes to a file and starts extract_archive_task with the limits and
 * token of the staging. A refusal does not mean an empty stage: entries written before the refused
 * one are expected to remain. Outcomes are compared as German display text, so a changed wording
 * fails here too.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include "core/install/extract.h"
#include "tests/core/install/fixture.h"
#include "tests/core/install/make_archive.h"
#include "tests/core/install/tar_bytes.h"
#include "tests/support/env.h"

namespace pv {
namespace {

using test::Staging;
using test::TarBlock;

// The file is called a.tar for gzip and xz input as well, so `kind` has to pick the decompression,
// not the name. Only the sending end of the progress channel is passed on, and the reports are not
// looked at.
auto unpack(Staging& s, const std::string& bytes, ArtifactKind kind, std::uint32_t strip = 0)
    -> std::expected<ExtractStats, ArchiveError> {
    const auto archive = s.dir / "a.tar";
    test::write_file(archive, bytes);
    return extract_archive_task({archive, s.stage, kind, strip, s.limits, s.token, progress_channel().first});
}

auto xz_tar(const std::vector<TarBlock>& blocks) -> std::string { return test::xz_of(test::tar_bytes(blocks)); }

TEST(TarExtraction, WritesFilesFoldersModesAndLinkChains) {
    Staging s;
    const auto archive = s.dir / "a.tar.xz";
    test::make_archive(archive, test::Format::Tar, test::Filter::Xz,
                       {{"./", "", AE_IFDIR, 0755},
                        {"app/", "", AE_IFDIR, 0755},
                        {"app/bin/tool", "#!", AE_IFREG, 0755},
                        {"app/etc/conf", "c", AE_IFREG, 0640},
                        {"app/lib/libx.so.1.2.3", "elf", AE_IFREG, 0644},
                        {"app/lib/libx.so.1", "", AE_IFLNK, 0777, "libx.so.1.2.3"},
                        {"app/lib/libx.so", "", AE_IFLNK, 0777, "libx.so.1"},
                        {"app/bin/share", "", AE_IFLNK, 0777, "../share"},
                        {"app/bin/later", "", AE_IFLNK, 0777, "not-yet"}});
    // Strip 1 removes the first path component: app/bin/tool lands at bin/tool, while "./" and
    // "app/" have nothing left to write.
    const auto r = extract_archive_task({archive, s.stage, ArtifactKind::TarXz, 1, s.limits, s.token,
                                         progress_channel().first});
    ASSERT_EQ(test::outcome(r), "ok");
    // Nine entries minus the two that strip removes leave 7: three regular files and four links.
    // The third number, for folders, is 0 because bin, etc and lib have no entries of their own
    // and are only created as parents.
    EXPECT_EQ(*r, (ExtractStats{7, 3, 0, 4}));
    EXPECT_EQ(test::tree_of(s.stage), (std::vector<std::string>{"bin", "bin/later", "bin/share", "bin/tool", "etc",
                                                                "etc/conf", "lib", "lib/libx.so", "lib/libx.so.1",
                                                                "lib/libx.so.1.2.3"}));
    EXPECT_EQ(test::mode_of(s.stage / "bin/tool"), 0755u);
    // The stored 0640 becomes 0644, whereas the tool above keeps 0755: the stored mode decides
    // about execution, but its other bits are not copied.
    EXPECT_EQ(test::mode_of(s.stage / "etc/conf"), 0644u);
    // Reading passes through two links, libx.so to libx.so.1 to libx.so.1.2.3, so it also proves
    // that the targets were stored unchanged.
    EXPECT_EQ(test::read_file(s.stage / "lib/libx.so"), "elf");
}

TEST(TarExtraction, EveryTypeAndLinkRuleGivesItsResult) {
    struct Case {
        std::string label;
        std::vector<TarBlock> blocks;
        std::string expected;
        std::vector<std::string> tree;
    };
    // Exactly one tar block, matching the 512 bytes that the sparse map below declares at offset
    // 1024 of a 2048-byte file.
    const std::string pad(512, 's');
    // Link targets are judged by walking them from the folder of the link. For bin/tool, a/../../b
    // goes from depth 1 to 2, 1, 0 and 1, which stays inside; for tool at the top it goes 0, 1, 0,
    // -1 and is refused. Links already written count too: d/l points to the top, so d/l/.. climbs
    // above it although its text alone looks harmless. The fifo with a broken name must report the
    // name, so names are checked before types. The 150-byte name does not fit the 100-byte header
    // field and has to come from the preceding 'L' entry.
    const std::vector<Case> cases = {
        {"regular NUL type", {{"nul", '\0', "x"}}, "ok", {"nul"}},
        {"contiguous", {{"contig", '7', "x"}}, "ok", {"contig"}},
        {"undefined type byte is a file", {{"odd", 'Z', "x"}}, "ok", {"odd"}},
        {"hard link", {{"harmless", '1', "", "other"}}, "unsicherer Eintrag `harmless`: Hardlink", {}},
        {"character device", {{"tty", '3'}}, "unsicherer Eintrag `tty`: DeviceFile", {}},
        {"block device", {{"sda", '4'}}, "unsicherer Eintrag `sda`: DeviceFile", {}},
        {"fifo", {{"pipe", '6'}}, "unsicherer Eintrag `pipe`: DeviceFile", {}},
        {"gnu sparse",
         {{"sparse", 'S', pad, "", 0644, false, test::gnu_sparse_map(1024, 512, 2048)}},
         "Archiv ungültig: Eintragsart GNUSparse wird nicht unterstützt (sparse)",
         {}},
        {"gnu long name", {{"././@LongLink", 'L', std::string(150, 'n') + '\0'}, {"short", '0', "x"}}, "ok",
         {std::string(150, 'n')}},
        {"pax path", {test::pax_record("path", "dir/pax-name"), {"ignored", '0', "x"}}, "ok", {"dir", "dir/pax-name"}},
        {"pax global header", {{"global", 'g', "20 comment=abcdefg\n"}, {"f", '0', "x"}}, "ok", {"f"}},
        {"bad checksum", {{"f", '0', "x", "", 0644, true}}, "", {}},
        {"non-utf-8 name", {{"caf\xe9", '0', "x"}}, "unsicherer Eintrag `(kein UTF-8)`: InvalidCharacters", {}},
        {"non-utf-8 name of a fifo", {{"p\xff", '6'}}, "unsicherer Eintrag `(kein UTF-8)`: InvalidCharacters", {}},
        {"link up to the top", {{"bin/", '5'}, {"bin/share", '2', "", "../share"}}, "ok", {"bin", "bin/share"}},
        {"link above the top", {{"bin/tool", '2', "", "../../etc"}}, "unsicherer Eintrag `bin/tool`: SymlinkEscape", {}},
        {"top-level link up", {{"x-link", '2', "", "../x"}}, "unsicherer Eintrag `x-link`: SymlinkEscape", {}},
        {"walk that dips and returns", {{"bin/tool", '2', "", "a/../../b"}}, "ok", {"bin", "bin/tool"}},
        {"walk that dips below", {{"tool", '2', "", "a/../../b"}}, "unsicherer Eintrag `tool`: SymlinkEscape", {}},
        {"absolute target", {{"abs", '2', "", "/usr/lib/x"}}, "unsicherer Eintrag `abs`: SymlinkEscape", {}},
        {"drive target", {{"drv", '2', "", "C:x"}}, "unsicherer Eintrag `drv`: SymlinkEscape", {}},
        {"backslash target", {{"bs", '2', "", "\\x"}}, "unsicherer Eintrag `bs`: SymlinkEscape", {}},
        {"entry below a link",
         {{"current", '2', "", "release-1"}, {"current/bin/app", '0', "x"}},
         "unsicherer Eintrag `current/bin/app`: SymlinkEscape",
         {"current"}},
        {"chained climb",
         {{"d/l", '2', "", ".."}, {"m", '2', "", "d/l/.."}, {"n", '2', "", "m/m/etc"}},
         "unsicherer Eintrag `m`: SymlinkEscape",
         {"d", "d/l"}},
        {"dot entry skipped", {{"./", '5'}, {"./f", '0', "x"}}, "ok", {"f"}},
    };
    // A new Staging for each case keeps one tree from leaking into the next. The tree is compared
    // after refusals as well, which pins down what was written before the stop, for example
    // "current" when the entry below it is refused.
    for (const auto& c : cases) {
        Staging s;
        const std::string got = test::outcome(unpack(s, xz_tar(c.blocks), ArtifactKind::TarXz));
        test::expect_outcome(got, c.expected, c.label);
        EXPECT_EQ(test::tree_of(s.stage), c.tree) << c.label;
        EXPECT_TRUE(s.nothing_outside()) << c.label;
    }
}

// Two messages are accepted because the empty target may be noticed either by the link rules or
// earlier, as a link without a readable target.
TEST(TarExtraction, EmptyOrMissingLinkTargetIsRefused) {
    Staging s;
    const std::string got = test::outcome(unpack(s, xz_tar({{"empty", '2', "", ""}}), ArtifactKind::TarXz));
    EXPECT_TRUE(got == "unsicherer Eintrag `empty`: SymlinkEscape" || got == "Archiv ungültig: Symlink ohne lesbares Ziel")
        << got;
}

// The target "x" stays inside the stage, so the refusal comes from the context and not from where
// the link points. That is why extract_tar_stream is called directly here with the context of the
// staging.
TEST(TarExtraction, LinksAreRefusedWhereTheKindAllowsNone) {
    Staging s;
    test::write_file(s.dir / "a.tar", test::tar_bytes({{"l", '2', "", "x"}}));
    auto ctx = s.context();
    EXPECT_EQ(test::outcome(extract_tar_stream(ctx, s.dir / "a.tar", TarCompression::None)),
              "unsicherer Eintrag `l`: SymlinkEscape");
}

// In the first two blocks the tar end blocks close the first archive, so a tar reader has reason
// to stop there anyway. The third block takes them away, and then only the end of the gzip member
// can stop the reading.
TEST(TarExtraction, OnlyTheFirstGzipMemberOrXzStreamIsRead) {
    const std::string first = test::tar_bytes({{"first", '0', "1"}});
    const std::string second = test::tar_bytes({{"second", '0', "2"}});
    {
        Staging s;
        ASSERT_EQ(test::outcome(unpack(s, test::gzip_of(first) + test::gzip_of(second), ArtifactKind::TarGz)), "ok");
        EXPECT_EQ(test::tree_of(s.stage), std::vector<std::string>{"first"});
    }
    {
        Staging s;
        ASSERT_EQ(test::outcome(unpack(s, test::xz_of(first) + test::xz_of(second), ArtifactKind::TarXz)), "ok");
        EXPECT_EQ(test::tree_of(s.stage), std::vector<std::string>{"first"});
    }
    {
        // The first member without end blocks: the second one's entries stay unread.
        Staging s;
        const std::string open_first = test::tar_bytes({{"first", '0', "1"}}, false);
        ASSERT_EQ(test::outcome(unpack(s, test::gzip_of(open_first) + test::gzip_of(second), ArtifactKind::TarGz)), "ok");
        EXPECT_EQ(test::tree_of(s.stage), std::vector<std::string>{"first"});
    }
}

TEST(TarExtraction, TruncationFailsInAHeaderOrInsideAnEntry) {
    const std::string tar = test::tar_bytes({{"a", '0', std::string(3000, 'a')}, {"big", '0', std::string(600000, 'b')}});
    const std::string xz = test::xz_of(tar);
    const std::string gz = test::gzip_of(tar);
    {
        Staging s;
        // Forty bytes are too few to reach the first entry, so the message lacks the "Lesefehler"
        // part that the later cuts produce.
        EXPECT_EQ(test::outcome(unpack(s, xz.substr(0, 40), ArtifactKind::TarXz)), "Archiv ungültig: xz: Datei endet vorzeitig");
    }
    {
        Staging s;
        EXPECT_EQ(test::outcome(unpack(s, xz.substr(0, xz.size() - 40), ArtifactKind::TarXz)),
                  "Archiv ungültig: Lesefehler: xz: Datei endet vorzeitig");
        // The small entry was complete before the data ran out inside the big one, and a failed
        // extraction leaves it in the stage.
        EXPECT_EQ(test::read_file(s.stage / "a"), std::string(3000, 'a'));
    }
    {
        Staging s;
        EXPECT_EQ(test::outcome(unpack(s, gz.substr(0, gz.size() / 2), ArtifactKind::TarGz)),
                  "Archiv ungültig: Lesefehler: gzip: Datei endet vorzeitig");
    }
    {
        Staging s;
        // rfind with position 0 tests for a prefix only; the rest of the message is left open.
        EXPECT_EQ(test::outcome(unpack(s, "not gzip at all", ArtifactKind::TarGz)).rfind("Archiv ungültig: gzip: ", 0), 0u);
    }
}

TEST(TarExtraction, NamesStayAsStoredUnderTheCLocale) {
    // LANG is what a later setlocale with an empty name would consult, while the call below
    // switches the running process at once. Names must pass through neither of them.
    const test::EnvOverride lang("LANG", "C");
    ::setlocale(LC_ALL, "C");
    Staging s;
    const auto archive = s.dir / "a.tar.gz";
    // The PAX path replaces the name "ascii" of the following entry, so the umlauts reach the disk
    // only through the extended record.
    test::write_file(archive, test::gzip_of(test::tar_bytes(
                                  {test::pax_record("path", "gr\u00fcn/\u00e4rger.txt"), {"ascii", '0', "x"}})));
    const auto r = extract_archive_task({archive, s.stage, ArtifactKind::TarGz, 0, s.limits, s.token, progress_channel().first});
    EXPECT_EQ(test::outcome(r), "ok");
    EXPECT_EQ(test::tree_of(s.stage), (std::vector<std::string>{"gr\u00fcn", "gr\u00fcn/\u00e4rger.txt"}));
    Staging raw;
    // The byte 0xff cannot occur in UTF-8, so this shows that a name from a PAX record is checked
    // like one from the header.
    const std::string bad = test::gzip_of(test::tar_bytes({test::pax_record("path", "ok\xff"), {"x", '0', "x"}}));
    EXPECT_EQ(test::outcome(unpack(raw, bad, ArtifactKind::TarGz)), "unsicherer Eintrag `(kein UTF-8)`: InvalidCharacters");
}

TEST(TarExtraction, LinkToAMissingFileInsidePassesTheSweep) {
    Staging s;
    // The link resolves to lib/x.so.2, which the archive never delivers. A dangling target is
    // accepted as long as it stays inside the stage.
    ASSERT_EQ(test::outcome(unpack(s, xz_tar({{"lib/", '5'}, {"lib/x.so", '2', "", "x.so.2"}}), ArtifactKind::TarXz)), "ok");
}

}  // namespace
}  // namespace pv
