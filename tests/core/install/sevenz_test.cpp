#include <gtest/gtest.h>

#include <random>

#include "core/install/extract.h"
#include "tests/core/install/fixture.h"
#include "tests/core/install/make_archive.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

using test::Entry;
using test::Staging;

auto unpack(Staging& s, const std::filesystem::path& archive, ArtifactKind kind = ArtifactKind::SevenZ)
    -> std::expected<ExtractStats, ArchiveError> {
    return extract_archive_task({archive, s.stage, kind, 0, s.limits, s.token, progress_channel().first});
}

auto fixture(std::string_view name) -> std::filesystem::path {
    return std::filesystem::path(std::getenv("PV_TESTDATA")) / name;
}

auto seven_z(const std::vector<Entry>& entries) -> std::string {
    test::TempDir dir;
    test::make_archive(dir / "a.7z", test::Format::SevenZ, test::Filter::None, entries);
    return test::read_file(dir / "a.7z");
}

TEST(SevenZExtraction, WritesFilesFoldersAndModes) {
    Staging s;
    const auto archive = s.dir / "a.7z";
    test::write_file(archive, seven_z({{"app/", "", AE_IFDIR, 0755},
                                       {"app/run", "#!", AE_IFREG, 0755},
                                       {"app/data", std::string(100000, 'd'), AE_IFREG, 0600},
                                       {"app/empty", "", AE_IFREG, 0755}}));
    auto [sender, receiver] = progress_channel();
    const auto r = extract_archive_task({archive, s.stage, ArtifactKind::SevenZ, 0, s.limits, s.token, sender});
    ASSERT_EQ(test::outcome(r), "ok");
    EXPECT_EQ(*r, (ExtractStats{4, 3, 1, 0}));
    EXPECT_EQ(test::read_file(s.stage / "app/data"), std::string(100000, 'd'));
    EXPECT_EQ(test::mode_of(s.stage / "app/run"), 0755u);
    EXPECT_EQ(test::mode_of(s.stage / "app/data"), 0644u);
    EXPECT_EQ(std::filesystem::file_size(s.stage / "app/empty"), 0u);
    EXPECT_EQ(test::mode_of(s.stage / "app/empty"), 0755u);
    EXPECT_EQ(receiver.drain().back(), (ExtractProgress{4, 4, 100002}));
}

TEST(SevenZExtraction, EdgeCasesGiveTheirResults) {
    const std::string good = seven_z({{"f", "x"}});
    std::string window_edge(16777216 - 5, 'z');
    window_edge += good;
    struct Case {
        std::string label;
        std::string bytes;
        ArtifactKind kind;
        std::string expected;  // exact, or a prefix when it ends in ": "
        std::vector<std::string> tree;
    };
    const std::vector<Case> cases = {
        {"plain with a stub in front", "MZ-stub" + good, ArtifactKind::SevenZ, "Archiv ungültig: 7z: ", {}},
        {"self-extracting after a stub", "MZ-stub" + good, ArtifactKind::Sfx7z, "ok", {"f"}},
        {"stub holding the signature", "MZ\x37\x7A\xBC\xAF\x27\x1C-fake" + good, ArtifactKind::Sfx7z, "ok", {"f"}},
        {"no candidate opens", std::string("\x37\x7A\xBC\xAF\x27\x1C-broken", 13), ArtifactKind::Sfx7z,
         "Archiv ungültig: 7z: ", {}},
        {"signature five bytes before the window ends", window_edge, ArtifactKind::Sfx7z,
         "Archiv ungültig: keine 7z-Daten gefunden", {}},
        {"five bytes", "abcde", ArtifactKind::Sfx7z, "Archiv ungültig: keine 7z-Daten gefunden", {}},
        {"link entry", seven_z({{"ok", "x"}, {"lnk", "", AE_IFLNK, 0777, "ok"}}), ArtifactKind::SevenZ,
         "unsicherer Eintrag `lnk`: SymlinkEscape", {"ok"}},
        {"duplicate files", seven_z({{"a", "1"}, {"a", "2"}}), ArtifactKind::SevenZ,
         "unsicherer Eintrag `a`: DuplicateEntry", {"a"}},
        {"duplicate folders", seven_z({{"d/", "", AE_IFDIR, 0755}, {"d", "", AE_IFDIR, 0755}}), ArtifactKind::SevenZ,
         "unsicherer Eintrag `d/`: DuplicateEntry", {"d"}},
        {"escaping name", seven_z({{"../evil", "x"}}), ArtifactKind::SevenZ,
         "unsicherer Eintrag `../evil`: ParentTraversal", {}},
    };
    for (const auto& c : cases) {
        Staging s;
        test::write_file(s.dir / "c.7z", c.bytes);
        const std::string got = test::outcome(unpack(s, s.dir / "c.7z", c.kind));
        test::expect_outcome(got, c.expected, c.label);
        EXPECT_EQ(test::tree_of(s.stage), c.tree) << c.label;
        EXPECT_TRUE(s.nothing_outside()) << c.label;
    }
}

TEST(SevenZExtraction, FixturesOfOtherWriters) {
    struct Case {
        std::string file;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"bcj.7z", "ok"},
        {"bcj2.7z", "ok"},
        {"encrypted.7z", "Archiv ungültig: 7z: "},
        {"encrypted-data.7z", "Archiv ungültig: "},
        {"crc.7z", "Archiv ungültig: Lesefehler: "},
    };
    for (const auto& c : cases) {
        Staging s;
        const std::string got = test::outcome(unpack(s, fixture(c.file)));
        if (c.expected == "ok") {
            EXPECT_EQ(got, "ok") << c.file;
            EXPECT_EQ(test::read_file(s.stage / "readme.txt"), "Hallo\n") << c.file;
            EXPECT_EQ(std::filesystem::file_size(s.stage / "bin/tool"), 60000u) << c.file;
        } else {
            EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.file << ": " << got;
        }
    }
}

TEST(SevenZExtraction, ListingSkipsSolidBlocksWithoutDecodingThem) {
    test::TempDir dir;
    std::mt19937_64 random(7);
    std::vector<Entry> entries;
    for (int i = 0; i < 4; ++i) {
        std::string data(2 * 1024 * 1024, '\0');
        for (auto& c : data) c = static_cast<char>(random());
        entries.push_back({"part" + std::to_string(i), std::move(data)});
    }
    test::make_archive(dir / "solid.7z", test::Format::SevenZ, test::Filter::None, entries, "7zip:compression=store");
    const auto listing = list_7z(dir / "solid.7z", 0);
    ASSERT_THAT(listing, IsOk());
    EXPECT_EQ(listing->entries, 4u);
    EXPECT_LT(listing->bytes_read, std::filesystem::file_size(dir / "solid.7z") / 4);
}

}  // namespace
}  // namespace pv
