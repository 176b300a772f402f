/*
 * Exercises the writing of a finished print together with its placement record. write_print_files
 * gets a target, the bytes and a callback that may supply the record; the target either claims a
 * free name in a folder or replaces a chosen path. The tests look at the folder afterwards:
 * concurrent exports must not share a name, existing files must survive a claim, and a killed
 * process must not leave half a file under a final name.
 */
#include "core/printcheck/print_write.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "tests/support/digest.h"
#include "tests/support/expected.h"
#include "tests/support/temp_dir.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// A view without a copy, so the string has to outlive it. A literal passed in a call works because
// the temporary string lives until that whole call expression is done.
auto bytes_of(const std::string& text) -> std::span<const std::uint8_t> {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The callback is given the file name, so the record can carry the name that was really claimed,
// such as "Logo (2).png", and not the one asked for.
auto record_with_sha(std::string sha) -> PlacementFor {
    return [sha](const std::string& file_name) -> std::optional<PlacementRecord> {
        PlacementRecord r;
        r.file = file_name;
        r.sha256 = sha;
        return r;
    };
}

const PlacementFor k_no_record = [](const std::string&) { return std::optional<PlacementRecord>(); };

// The first try keeps the name. Later ones put the number before the last extension, so "a.b.png"
// becomes "a.b (3).png", or at the end if there is none.
TEST(PrintWrite, CandidateNames) {
    EXPECT_EQ(claim_candidate_name("a.png", 1), "a.png");
    EXPECT_EQ(claim_candidate_name("a.png", 2), "a (2).png");
    EXPECT_EQ(claim_candidate_name("a.b.png", 3), "a.b (3).png");
    EXPECT_EQ(claim_candidate_name("ohne", 2), "ohne (2)");
}

TEST(PrintWrite, TwentyExportsOfOneNameGetTwentyFilesEachWithItsRecord) {
    test::TempDir dir("pv-claim");
    // Each slot starts as an error, so one that is never filled fails below. The vector keeps its
    // size and each thread writes its own slot, so no lock is needed.
    std::vector<std::expected<WrittenPrint, PrintError>> results(20, std::unexpected(PrintError(PrintError::Cancelled{})));
    {
        // The jthreads join at the end of this block, before the results are read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] {
                const std::string content = "druck " + std::to_string(i);
                results[i] = write_print_files(ClaimFree{dir.path(), "Logo.png"}, bytes_of(content),
                                               record_with_sha(test::sha256_hex(content)));
            });
    }
    std::set<fs::path> prints;
    for (const auto& r : results) {
        ASSERT_THAT(r, IsOk());
        prints.insert(r->print_path);
        ASSERT_TRUE(r->record_path);
        const std::string content = test::read_file(r->print_path);
        const std::string record = test::read_file(*r->record_path);
        // The hash is taken from the file on disk; since the contents differ, a record paired with
        // the wrong print would show up here.
        EXPECT_NE(record.find("\"sha256\": \"" + test::sha256_hex(content) + "\""), std::string::npos) << record;
        EXPECT_NE(record.find("\"file\": \"" + r->print_path.filename().string() + "\""), std::string::npos);
    }
    EXPECT_EQ(prints.size(), 20u);
    EXPECT_TRUE(test::entries_with_prefix(dir.path(), ".plovan-tmp-").empty());
}

TEST(PrintWrite, TakenNamesAndStaleRecordsAreLeftAlone) {
    test::TempDir dir("pv-claim");
    test::write_file(dir / "Logo.png", "schon da");
    test::write_file(dir / "Logo (2).shirtigo.json", "alt");
    // "Logo (2).png" is free but its record name is taken. A print with a record needs both names,
    // so the claim moves on to 3.
    auto written = write_print_files(ClaimFree{dir.path(), "Logo.png"}, bytes_of("neu"), record_with_sha("x"));
    ASSERT_THAT(written, IsOk());
    EXPECT_EQ(written->print_path, dir / "Logo (3).png");
    EXPECT_EQ(test::read_file(dir / "Logo.png"), "schon da");
    EXPECT_EQ(test::read_file(dir / "Logo (2).shirtigo.json"), "alt");
    EXPECT_FALSE(fs::exists(dir / "Logo (2).png"));
    // Without a record a stale record does not matter.
    auto plain = write_print_files(ClaimFree{dir.path(), "Logo.png"}, bytes_of("neu"), k_no_record);
    ASSERT_THAT(plain, IsOk());
    EXPECT_EQ(plain->print_path, dir / "Logo (2).png");
    EXPECT_FALSE(plain->record_path);
}

TEST(PrintWrite, TheChosenPathIsReplacedWithItsRecord) {
    test::TempDir dir("pv-claim");
    test::write_file(dir / "Wahl.png", "alt");
    test::write_file(dir / "Wahl.shirtigo.json", "alt");
    auto written = write_print_files(ReplaceChosen{dir / "Wahl.png"}, bytes_of("neu"), record_with_sha("x"));
    ASSERT_THAT(written, IsOk());
    EXPECT_EQ(test::read_file(dir / "Wahl.png"), "neu");
    EXPECT_NE(test::read_file(dir / "Wahl.shirtigo.json"), "alt");
}

}  // namespace
}  // namespace pv

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
namespace pv {
namespace {

// A writer killed at any moment leaves under a final name either nothing or
// the whole file: each file goes through a temporary file first.
TEST(PrintWrite, AKilledWriterLeavesNoPartialFileUnderAFinalName) {
    test::TempDir dir("pv-claim-kill");
    // 4 MiB take a while to write, which gives the kill a chance to land in the middle.
    const std::string content(4 << 20, 'x');
    for (int round = 0; round < 20; ++round) {
        // The child says when its first export stands, so that some finished
        // files are there to check however slow the machine is; the kill then
        // lands at a varying moment of a later export.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The child never leaves this loop by itself. SIGKILL ends it without running
            // destructors, so its copy of dir cannot touch the folder that the parent still needs.
            for (bool told = false;;) {
                (void)write_print_files(ClaimFree{dir.path(), "Logo.png"}, bytes_of(content), record_with_sha("s"));
                if (!told) told = ::write(ready[1], "x", 1) == 1;
            }
        }
        ::close(ready[1]);
        // The parent has closed its own write end, so a child that dies early ends the read with 0
        // instead of blocking it.
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::usleep(500 + 700 * round);
        ::kill(child, SIGKILL);
        // Reaping the child makes sure that it has stopped writing before the next round or the
        // final check.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    int finals = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // A killed writer may leave its temporary file behind; that is allowed.
        if (name.starts_with(".plovan-tmp-")) continue;
        ++finals;
        if (name.ends_with(".png")) EXPECT_EQ(fs::file_size(entry.path()), content.size()) << name;
        else EXPECT_NE(test::read_file(entry.path()).find("\"sha256\": \"s\""), std::string::npos) << name;
    }
    // Without this an empty folder would pass the loop above.
    EXPECT_GT(finals, 0);
}

}  // namespace
}  // namespace pv
