/*
 * Covers reading files with a size limit, reading only their head or tail, and placing a finished
 * temporary file without replacing anything. The read tests plant files, folders, pipes and links
 * and reduce the results to an Outcome, so that text, refusal and absence compare in one table.
 * The persist test goes through both ways of claiming a name, which are chosen by a switch that
 * stays set until it is changed back.
 */
#include "core/platform/read_file.h"
#include "core/platform/temp_file.h"

#include "tests/core/platform/fs_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace fs = std::filesystem;

namespace {

using pv::test::read_file;
using pv::test::write_file;

// Both members empty stands for a missing file, which is neither text nor a refusal. An empty file
// differs from it: its text is set to "".
struct Outcome {
    std::optional<std::string> text;              // when read
    std::optional<pv::FileReadFailure> failure;   // when refused
};

auto outcome_of(const std::expected<std::optional<std::string>, pv::FileReadError>& read) -> Outcome {
    // The two layers must be told apart: the outer one fails on a refusal, the inner one is empty
    // when the name does not exist.
    if (!read) return {std::nullopt, read.error().failure};
    return {read->has_value() ? std::optional<std::string>(**read) : std::nullopt, std::nullopt};
}

// Each entry is planted under one name; a pipe or a folder must be refused at
// once rather than waited on, a missing name is no error at all.
TEST(ReadRegularFile, ReadsRegularFilesOnlyAndRefusesWhatElseIsPlanted) {
    const pv::test::TempDir dir("pv-read-file");
    write_file(dir / "plain", "Inhalt");
    write_file(dir / "empty", "");
    // One byte more than the limit of 99 used below, so this is the smallest size that must be
    // refused.
    write_file(dir / "large", std::string(100, 'x'));
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "plain", dir / "link");
    // A followed link is judged by what it leads to: "link" reads as the plain file, this one is
    // refused like the pipe itself.
    fs::create_symlink(dir / "pipe", dir / "link-to-pipe");

    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::optional<pv::FileReadFailure> failure;
    };
    const Case cases[] = {
        {"plain", "Inhalt", std::nullopt},
        {"empty", "", std::nullopt},
        {"missing", std::nullopt, std::nullopt},
        {"large", std::nullopt, pv::FileReadFailure::TooLarge},
        {"folder", std::nullopt, pv::FileReadFailure::NotRegular},
        {"pipe", std::nullopt, pv::FileReadFailure::NotRegular},
        {"link", "Inhalt", std::nullopt},
        {"link-to-pipe", std::nullopt, pv::FileReadFailure::NotRegular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = outcome_of(pv::read_regular_file(dir / c.name, 99));
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.failure, c.failure);
    }
    // A folder keeps the error its read gives, so messages stay as they were.
    const auto folder = pv::read_regular_file(dir / "folder");
    // Called without a limit here, to look at the cause behind NotRegular, which outcome_of drops.
    ASSERT_THAT(folder, IsError());
    EXPECT_EQ(folder.error().cause, pv::SystemError::from_errno(EISDIR));
    // Refusing links refuses the link, not the file behind it.
    EXPECT_EQ(outcome_of(pv::read_regular_file(dir / "link", pv::k_no_read_limit, pv::Links::Refuse)).failure,
              pv::FileReadFailure::System);
}

TEST(ReadRegularFile, HeadAndTailTakeTheirEndOfTheFile) {
    const pv::test::TempDir dir("pv-read-file");
    write_file(dir / "f", "0123456789");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(outcome_of(pv::read_file_head(dir / "f", 4)).text, "0123");
    // A count beyond the file's 10 bytes yields the whole file and no error; the tail below keeps
    // the same rule.
    EXPECT_EQ(outcome_of(pv::read_file_head(dir / "f", 40)).text, "0123456789");
    EXPECT_EQ(outcome_of(pv::read_file_tail(dir / "f", 4)).text, "6789");
    EXPECT_EQ(outcome_of(pv::read_file_tail(dir / "f", 40)).text, "0123456789");
    // Opening a pipe for reading would normally block until a writer comes, and none ever does
    // here.
    EXPECT_EQ(outcome_of(pv::read_file_head(dir / "pipe", 4)).failure, pv::FileReadFailure::NotRegular);
    EXPECT_EQ(outcome_of(pv::read_file_tail(dir / "pipe", 4)).failure, pv::FileReadFailure::NotRegular);
    EXPECT_EQ(outcome_of(pv::read_file_tail(dir / "missing", 4)).text, std::nullopt);
}

// Only a view of the same bytes: the text has to outlive the span. The literals used below live as
// long as the program.
auto bytes_of(std::string_view text) -> std::span<const std::uint8_t> {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Counts the names directly in the folder; the iterator leaves out "." and "..".
auto entries_in(const fs::path& folder) -> std::size_t {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Both ways of claiming a name: the rename that never replaces, and the link
// and unlink that file systems without it get.
TEST(PersistTempFile, WithoutReplacingATakenNameLeavesBothFilesAndTheTempUsable) {
    for (auto way : {pv::detail::NoReplaceRename::Native, pv::detail::NoReplaceRename::LinkFallback}) {
        pv::detail::set_no_replace_rename(way);
        const pv::test::TempDir dir("pv-temp-noreplace");
        write_file(dir / "bild.png", "alt");
        auto temp = pv::create_temp_file(dir.path());
        ASSERT_THAT(temp, IsOk());
        ASSERT_THAT(pv::fill_temp_file(*temp, bytes_of("neu")), IsOk());

        // A taken name is a normal answer and not an error, so the caller can go on to another
        // name with the same temp, as done below.
        auto taken = pv::persist_temp_file(*temp, dir / "bild.png", pv::Replace::No);
        ASSERT_THAT(taken, IsOk());
        EXPECT_EQ(*taken, pv::Placement::Taken);
        EXPECT_EQ(read_file(dir / "bild.png"), "alt");
        EXPECT_EQ(read_file(temp->path()), "neu");

        auto placed = pv::persist_temp_file(*temp, dir / "bild (2).png", pv::Replace::No);
        // Put back ahead of the next ASSERT, which leaves the test at once if it fails.
        pv::detail::set_no_replace_rename(pv::detail::NoReplaceRename::Native);
        ASSERT_THAT(placed, IsOk());
        EXPECT_EQ(*placed, pv::Placement::Placed);
        EXPECT_EQ(read_file(dir / "bild (2).png"), "neu");
        struct stat st {};
        ASSERT_EQ(::stat((dir / "bild (2).png").c_str(), &st), 0);
        // The placed file is readable by others too, whatever mode the temp was created with.
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        // Claiming by link gives the file two names for a moment; a count of 1 shows that the
        // temporary one was removed.
        EXPECT_EQ(st.st_nlink, 1u);
        // "bild.png" and "bild (2).png", and no leftover temp.
        EXPECT_EQ(entries_in(dir.path()), 2u);
    }
}

}  // namespace
