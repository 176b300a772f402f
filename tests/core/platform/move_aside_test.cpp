/*
 * Checks the rename that puts a broken file out of the way under its own name plus ".corrupt-" and
 * a count of seconds. Most tests hand in the seconds, so the expected name is exact; the last two
 * use the variant that reads the clock. The fixture gives a fresh folder per test, and the results
 * are judged by the returned path together with what the folder then holds.
 */
#include "core/platform/move_aside.h"

#include "tests/support/temp_dir.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace fs = std::filesystem;

namespace {

using pv::test::read_file;
using pv::test::write_file;

class MoveAside : public ::testing::Test {
protected:
    const pv::test::TempDir temp_{"pv-move-aside"};
    // Built from temp_, so temp_ has to stay declared above it: members are initialised in the
    // order of their declaration.
    const fs::path dir_ = temp_.path();
};

TEST_F(MoveAside, RenamesUnderTheSecondsName) {
    write_file(dir_ / "settings.json", "{broken");
    auto moved = pv::move_aside_corrupt_at(dir_ / "settings.json", 1766000000);
    ASSERT_THAT(moved, IsOk());
    EXPECT_EQ(*moved, dir_ / "settings.json.corrupt-1766000000");
    EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
    EXPECT_EQ(read_file(*moved), "{broken");
}

TEST_F(MoveAside, NeverReplacesAnEarlierCopyOfTheSameSecond) {
    const fs::path file = dir_ / "state.json";
    // With the second held fixed, "first" gets the plain name, "second" finds it taken and gets
    // -2, and "third" finds both taken and gets -3.
    const std::string contents[] = {"first", "second", "third"};
    for (const auto& c : contents) {
        write_file(file, c);
        ASSERT_THAT(pv::move_aside_corrupt_at(file, 1766000000), IsOk());
    }
    EXPECT_EQ(read_file(dir_ / "state.json.corrupt-1766000000"), "first");
    EXPECT_EQ(read_file(dir_ / "state.json.corrupt-1766000000-2"), "second");
    EXPECT_EQ(read_file(dir_ / "state.json.corrupt-1766000000-3"), "third");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(MoveAside, AnEntryInTheWayOfTheFirstNameIsKept) {
    // A folder of that name must not be merged into or replaced either.
    fs::create_directory(dir_ / "jobs-history.json.corrupt-5");
    write_file(dir_ / "jobs-history.json", "x");
    // The name in the way counts as number one whatever its type, so the count goes on at -2.
    auto moved = pv::move_aside_corrupt_at(dir_ / "jobs-history.json", 5);
    ASSERT_THAT(moved, IsOk());
    EXPECT_EQ(*moved, dir_ / "jobs-history.json.corrupt-5-2");
    EXPECT_TRUE(fs::is_directory(dir_ / "jobs-history.json.corrupt-5"));
}

TEST_F(MoveAside, MovesFoldersAndLinksThemselves) {
    fs::create_directory(dir_ / "settings.json");
    write_file(dir_ / "settings.json" / "inner", "i");
    auto folder = pv::move_aside_corrupt_at(dir_ / "settings.json", 7);
    ASSERT_THAT(folder, IsOk());
    EXPECT_EQ(read_file(*folder / "inner"), "i");

    write_file(dir_ / "target", "t");
    fs::create_symlink(dir_ / "target", dir_ / "state.json");
    auto link = pv::move_aside_corrupt_at(dir_ / "state.json", -3);  // clock before the epoch
    ASSERT_THAT(link, IsOk());
    // A negative count is raised to 0; -3 would otherwise put a second minus sign into the name.
    EXPECT_EQ(*link, dir_ / "state.json.corrupt-0");
    // is_symlink does not follow the link, so this proves that the link itself moved; the target
    // keeps its place and content.
    EXPECT_TRUE(fs::is_symlink(*link));
    EXPECT_EQ(read_file(dir_ / "target"), "t");
}

TEST_F(MoveAside, MissingFileIsARenameError) {
    auto moved = pv::move_aside_corrupt(dir_ / "settings.json");
    ASSERT_THAT(moved, IsError());
    EXPECT_EQ(moved.error().op, pv::IoOp::Rename);
    // The error names the file that was to be moved, not the new name.
    EXPECT_EQ(moved.error().path, dir_ / "settings.json");
    EXPECT_EQ(moved.error().source.code(), ENOENT);
}

TEST_F(MoveAside, UsesTheCurrentClock) {
    write_file(dir_ / "a", "a");
    auto moved = pv::move_aside_corrupt(dir_ / "a");
    ASSERT_THAT(moved, IsOk());
    const std::string name = moved->filename().string();
    ASSERT_EQ(name.rfind("a.corrupt-", 0), 0u);
    // "a.corrupt-" has 10 characters, so this is the rest after the dash. Digits alone also rule
    // out a "-2" ending, which a fresh folder gives no cause for.
    const std::string digits = name.substr(10);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(digits[0], '0');
}

}  // namespace
