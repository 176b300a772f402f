/*
 * Checks how font changes are gathered per folder and turned into font cache runs on flush.
 * Registering or unregistering a font only notes its parent folder; flush then starts the program
 * once for each noted folder and forgets them. A recording runner takes the place of real
 * processes, so the tests can read the exact command lines. Files are put in temporary folders to
 * see what flush removes.
 */
#include "core/setup/font_registry.h"

#include "tests/support/temp_dir.h"

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// Records the runs instead of starting anything.
class RecordingRunner final : public ProcessRunner {
public:
    // Joins program and arguments with spaces into one string per run, so a test can compare a
    // whole command line at once.
    auto run(const fs::path& program, const std::vector<std::string>& arguments, std::chrono::seconds limit) const
        -> std::expected<ProcessOutput, SystemError> override {
        // run is const in the interface, so the lock and both lists have to be mutable.
        std::lock_guard lock(mutex);
        calls.push_back(program.string());
        for (const auto& a : arguments) calls.back() += " " + a;
        limits.push_back(limit);
        // Every run fails, which also shows that flush goes on to the second folder after the
        // first one failed.
        return std::unexpected(SystemError::custom(ETIMEDOUT, "Zeitlimit überschritten"));  // ignored
    }
    mutable std::mutex mutex;
    mutable std::vector<std::string> calls;
    mutable std::vector<std::chrono::seconds> limits;
};

using test::TempDir;

// Two fonts in b and one in a give two runs, not three, and a comes first although b was touched
// first.
TEST(FontRegistry, OneRunPerFolderInPathOrder) {
    TempDir dir;
    fs::create_directories(dir.path() / "b");
    fs::create_directories(dir.path() / "a");
    // The test keeps a share of the runner, so it can still read the calls after handing it to the
    // registry.
    auto runner = std::make_shared<RecordingRunner>();
    FontconfigRegistry registry("/usr/bin/fc-cache", runner);
    // The outer expected holds success; the optional inside it is empty.
    EXPECT_EQ(*registry.register_font(dir.path() / "b/x.ttf", "X"), std::nullopt);
    EXPECT_THAT(registry.register_font(dir.path() / "b/y.otf", "Y"), IsOk());
    EXPECT_THAT(registry.unregister_font(dir.path() / "a/z.ttf", std::nullopt), IsOk());
    EXPECT_THAT(registry.register_font("/", "Wurzel"), IsOk());  // no parent folder: nothing recorded
    registry.flush();
    ASSERT_EQ(runner->calls.size(), 2u);
    EXPECT_EQ(runner->calls[0], "/usr/bin/fc-cache -f " + (dir.path() / "a").string());
    EXPECT_EQ(runner->calls[1], "/usr/bin/fc-cache -f " + (dir.path() / "b").string());
    EXPECT_EQ(runner->limits[0], std::chrono::seconds(60));
    EXPECT_TRUE(registry.touched_folders().empty());
    // The first flush emptied the list of folders, so this one has nothing to run and the count
    // stays at 2.
    registry.flush();
    EXPECT_EQ(runner->calls.size(), 2u);
}

TEST(FontRegistry, LoneUuidIsRemovedOnlyWithAProgram) {
    TempDir dir;
    for (auto name : {"lone", "pair", "kept"}) fs::create_directories(dir.path() / name);
    std::ofstream(dir.path() / "lone/.uuid") << "u";
    std::ofstream(dir.path() / "pair/.uuid") << "u";
    std::ofstream(dir.path() / "pair/f.ttf") << "f";
    std::ofstream(dir.path() / "kept/.uuid") << "u";
    auto runner = std::make_shared<RecordingRunner>();

    // Without a program flush starts nothing and leaves .uuid alone, yet it still clears the
    // touched folders.
    FontconfigRegistry without(std::nullopt, runner);
    without.register_font(dir.path() / "kept/f.ttf", "F");
    without.flush();
    EXPECT_TRUE(runner->calls.empty());
    EXPECT_TRUE(without.touched_folders().empty());
    EXPECT_TRUE(fs::exists(dir.path() / "kept/.uuid"));

    FontconfigRegistry with("/usr/bin/fc-cache", runner);
    with.unregister_font(dir.path() / "lone/f.ttf", std::nullopt);
    with.unregister_font(dir.path() / "pair/g.ttf", std::nullopt);
    with.flush();
    // In lone the .uuid was the only file left, so it goes while the folder stays. In pair f.ttf
    // is still there, so its .uuid is kept.
    EXPECT_FALSE(fs::exists(dir.path() / "lone/.uuid"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "lone"));
    EXPECT_TRUE(fs::exists(dir.path() / "pair/.uuid"));
    EXPECT_TRUE(fs::exists(dir.path() / "pair/f.ttf"));
}

}  // namespace
}  // namespace pv
