#include "core/platform/move_aside.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class MoveAside : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pv-move-aside-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    static auto read(const fs::path& p) -> std::string {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

TEST_F(MoveAside, RenamesUnderTheSecondsName) {
    write(dir_ / "settings.json", "{broken");
    auto moved = pv::move_aside_corrupt_at(dir_ / "settings.json", 1766000000);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, dir_ / "settings.json.corrupt-1766000000");
    EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
    EXPECT_EQ(read(*moved), "{broken");
}

TEST_F(MoveAside, NeverReplacesAnEarlierCopyOfTheSameSecond) {
    const fs::path file = dir_ / "state.json";
    const std::string contents[] = {"first", "second", "third"};
    for (const auto& c : contents) {
        write(file, c);
        ASSERT_TRUE(pv::move_aside_corrupt_at(file, 1766000000).has_value());
    }
    EXPECT_EQ(read(dir_ / "state.json.corrupt-1766000000"), "first");
    EXPECT_EQ(read(dir_ / "state.json.corrupt-1766000000-2"), "second");
    EXPECT_EQ(read(dir_ / "state.json.corrupt-1766000000-3"), "third");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(MoveAside, AnEntryInTheWayOfTheFirstNameIsKept) {
    // A folder of that name must not be merged into or replaced either.
    fs::create_directory(dir_ / "jobs-history.json.corrupt-5");
    write(dir_ / "jobs-history.json", "x");
    auto moved = pv::move_aside_corrupt_at(dir_ / "jobs-history.json", 5);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, dir_ / "jobs-history.json.corrupt-5-2");
    EXPECT_TRUE(fs::is_directory(dir_ / "jobs-history.json.corrupt-5"));
}

TEST_F(MoveAside, MovesFoldersAndLinksThemselves) {
    fs::create_directory(dir_ / "settings.json");
    write(dir_ / "settings.json" / "inner", "i");
    auto folder = pv::move_aside_corrupt_at(dir_ / "settings.json", 7);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(read(*folder / "inner"), "i");

    write(dir_ / "target", "t");
    fs::create_symlink(dir_ / "target", dir_ / "state.json");
    auto link = pv::move_aside_corrupt_at(dir_ / "state.json", -3);  // clock before the epoch
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(*link, dir_ / "state.json.corrupt-0");
    EXPECT_TRUE(fs::is_symlink(*link));
    EXPECT_EQ(read(dir_ / "target"), "t");
}

TEST_F(MoveAside, MissingFileIsARenameError) {
    auto moved = pv::move_aside_corrupt(dir_ / "settings.json");
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().op, pv::IoOp::Rename);
    EXPECT_EQ(moved.error().path, dir_ / "settings.json");
    EXPECT_EQ(moved.error().source.code(), ENOENT);
}

TEST_F(MoveAside, UsesTheCurrentClock) {
    write(dir_ / "a", "a");
    auto moved = pv::move_aside_corrupt(dir_ / "a");
    ASSERT_TRUE(moved.has_value());
    const std::string name = moved->filename().string();
    ASSERT_EQ(name.rfind("a.corrupt-", 0), 0u);
    const std::string digits = name.substr(10);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(digits[0], '0');
}

}  // namespace
