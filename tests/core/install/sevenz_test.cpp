/*
 * Runs 7z extraction and listing on archives from three sources: written on the spot through
 * libarchive, put together byte by byte, or read from stored fixtures and fuzzing finds. An
 * extraction test saves the archive in the directory of a fresh Staging, unpacks it into the stage
 * folder and turns the result into a text to compare. The tables of edge cases and bad headers
 * also look at the stage afterwards, since a refusal must not leave more behind than expected.
 */
#include <gtest/gtest.h>

#include <zlib.h>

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

// For tests that don't look at progress. The temporary channel pair lives until the call has
// returned, so the receiver still exists while the extraction sends to it.
auto unpack(Staging& s, const std::filesystem::path& archive, ArtifactKind kind = ArtifactKind::SevenZ)
    -> std::expected<ExtractStats, ArchiveError> {
    return extract_archive_task({archive, s.stage, kind, 0, s.limits, s.token, progress_channel().first});
}

auto fixture(std::string_view name) -> std::filesystem::path {
    return std::filesystem::path(std::getenv("PV_TESTDATA")) / name;
}

// Returns the bytes and not a path, so that callers can put a stub in front of them.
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
    // Four entries: three files and one folder. The progress checked below ends at 100002 bytes, 2
    // from run and 100000 from data.
    EXPECT_EQ(*r, (ExtractStats{4, 3, 1, 0}));
    EXPECT_EQ(test::read_file(s.stage / "app/data"), std::string(100000, 'd'));
    EXPECT_EQ(test::mode_of(s.stage / "app/run"), 0755u);
    // Stored modes are not copied as they are: 0600 comes out as 0644, while the executable files
    // keep 0755.
    EXPECT_EQ(test::mode_of(s.stage / "app/data"), 0644u);
    EXPECT_EQ(std::filesystem::file_size(s.stage / "app/empty"), 0u);
    EXPECT_EQ(test::mode_of(s.stage / "app/empty"), 0755u);
    EXPECT_EQ(receiver.drain().back(), (ExtractProgress{4, 4, 100002}));
}

TEST(SevenZExtraction, EdgeCasesGiveTheirResults) {
    const std::string good = seven_z({{"f", "x"}});
    // The signature is six bytes long and starts at 16777211, so its last byte sits at 16777216,
    // just outside a search window of that size. It must not be found.
    std::string window_edge(16777216 - 5, 'z');
    window_edge += good;
    struct Case {
        std::string label;
        std::string bytes;
        ArtifactKind kind;
        std::string expected;  // exact, or a prefix when it ends in ": "
        std::vector<std::string> tree;
    };
    // Only Sfx7z searches for the signature; SevenZ refuses a stub in front. A signature inside
    // the stub must not end the search, as the real archive follows it. Where an entry is refused,
    // those before it stay in the stage: the link case leaves ok behind.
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
            // rfind from position 0 can match only at the beginning, so this is a prefix test;
            // what follows the prefix is left open.
            EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.file << ": " << got;
        }
    }
}

// Four parts of 2 MiB, stored uncompressed, make the file larger than 8 MiB. Listing may read less
// than a quarter of that, so reading through the data would fail.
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

// A 7z file: the start header over `data` followed by `next`, the next header,
// with both checksums right, so only the sizes they announce are wrong.
// `next_size` is what the start header claims; by default the truth.
auto seven_z_with(const std::string& data, const std::string& next, std::optional<std::uint64_t> next_size = {})
    -> std::string {
    // The explicit length keeps the zero byte inside the literal, which would otherwise end the
    // string.
    std::string start("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    start.resize(32, '\0');
    const auto put = [&](std::size_t at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) start[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(12, data.size(), 8);
    put(20, next_size.value_or(next.size()), 8);
    put(28, crc32(0, reinterpret_cast<const Bytef*>(next.data()), static_cast<uInt>(next.size())), 4);
    // Must come last: this checksum covers the 20 bytes from 12 on, which the three calls above
    // fill in.
    put(8, crc32(0, reinterpret_cast<const Bytef*>(start.data() + 12), 20), 4);
    return start + data + next;
}

// An encoded header: one packed stream of `packed` bytes at the start, one
// LZMA coder unpacking it to `unpacked` bytes. Sizes as the format's numbers
// of five bytes.
auto encoded_header(std::uint32_t packed, std::uint32_t unpacked) -> std::string {
    // The first byte announces four more, lowest first: 100 becomes F0 64 00 00 00.
    const auto number = [](std::uint32_t v) {
        std::string out("\xF0", 1);
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
        return out;
    };
    return std::string("\x17\x06\x00\x01\x09", 5) + number(packed) + std::string("\x00\x07\x0B\x01\x00\x01\x23\x03\x01\x01\x05\x5D\x00\x00\x10\x00\x0C", 17) +
           number(unpacked) + std::string("\x00\x00", 2);
}

TEST(SevenZExtraction, HeadersAnnouncingMoreThanTheFileOrTheLimitsAreRefusedBeforeTheyAreRead) {
    const std::filesystem::path corpus = PV_FUZZ_CORPUS "/fuzz_extract";
    const std::string plain_header("\x01\x05\x01\x00\x00", 5);
    const std::string packed(16, 'p');
    struct Case {
        std::string label;
        std::string bytes;
        std::string expected;
    };
    // Each built row has matching checksums, so only the size or length under test can cause the
    // refusal. Unpacking to 3 GB comes with the true packed size of 16; the packed size of 3 GB
    // comes with a modest 100. The cut to 12 bytes ends two bytes after the packed size.
    const std::vector<Case> cases = {
        {"found by fuzzing, 1", test::read_file(corpus / "7z-alloc-1.bin"),
         "Archiv ungültig: 7z: Kopf reicht über das Dateiende hinaus"},
        {"found by fuzzing, 2", test::read_file(corpus / "7z-alloc-2.bin"),
         "Archiv ungültig: 7z: Kopf reicht über das Dateiende hinaus"},
        // Three gigabytes: a size malloc grants, which the library would then fill.
        {"next header of 3 GB", seven_z_with("", plain_header, 3u << 30),
         "Archiv ungültig: 7z: Kopf reicht über das Dateiende hinaus"},
        {"encoded header unpacking to 3 GB", seven_z_with(packed, encoded_header(16, 3u << 30)),
         "Archiv ungültig: 7z: Kopf entpackt größer als erlaubt"},
        {"encoded header packed past the end", seven_z_with(packed, encoded_header(3u << 30, 100)),
         "Archiv ungültig: 7z: Kopfdaten liegen hinter dem Dateiende"},
        {"encoded header cut short", seven_z_with(packed, encoded_header(16, 100).substr(0, 12)),
         "Archiv ungültig: 7z: Kopfangaben unvollständig"},
    };
    for (const auto& c : cases) {
        Staging s;
        test::write_file(s.dir / "c.7z", c.bytes);
        test::expect_outcome(test::outcome(unpack(s, s.dir / "c.7z")), c.expected, c.label);
        EXPECT_TRUE(test::tree_of(s.stage).empty()) << c.label;
    }
}

}  // namespace
}  // namespace pv
