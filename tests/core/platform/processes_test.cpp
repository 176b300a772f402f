/*
 * Tests whether a program runs from a given folder, first the plain path comparison and then the
 * lookup among live processes. For the latter a sleeping program is copied into a temporary folder
 * and started there, so that a hit can only come from that child. The same child is then looked up
 * by its pid in the list of running executables, before and after its file is deleted.
 */
#include "core/platform/processes.h"
#include "tests/core/platform/fs_fixture.h"
#include "tests/support/sleeping_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace pv {
namespace {

namespace fs = std::filesystem;

using test::find_sleep;
using Child = test::SleepingChild;

TEST(PathWithin, ComparesWholeComponents) {
    struct Case {
        const char* folder;
        const char* path;
        bool within;
    };
    // Dots are folded away before comparing, so "/opt/app/../other" holds "/opt/other/run". The
    // match must end at a component: "/opt/apps" begins with the text "/opt/app" but lies beside
    // it. A folder counts as within itself.
    const Case cases[] = {
        {"/opt/app", "/opt/app/bin/run", true},
        {"/opt/app", "/opt/app", true},
        {"/opt/app/", "/opt/app/run", true},
        {"/opt/app", "/opt/apps/run", false},
        {"/opt/app", "/opt/ap", false},
        {"/opt/app", "/opt", false},
        {"/opt/./app", "/opt/app/run", true},
        {"/opt/app/../other", "/opt/other/run", true},
        {"/opt/app", "/opt/app/../other/run", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_within(c.folder, c.path), c.within) << c.folder << " / " << c.path;
    }
}

TEST(Processes, SeesACopiedProgramAndItsDeletion) {
    const fs::path sleep = find_sleep();
    ASSERT_FALSE(sleep.empty());
    test::TempDir base;
    const fs::path folder = base.path() / "Programm";
    fs::create_directories(folder / "bin");
    // A sibling whose name begins with the folder's name, to catch a comparison by text alone.
    fs::create_directories(base.path() / "Programm2");
    const fs::path exe = folder / "bin" / "schlaf";
    fs::copy_file(sleep, exe);
    fs::permissions(exe, fs::perms::owner_all);

    // Nothing runs here yet, which makes the later hits the child's doing.
    EXPECT_FALSE(program_running_in(folder));
    {
        // The inner block bounds the child's life; the check after it needs the child gone.
        Child child(exe);
        ASSERT_GT(child.pid(), 0);
        EXPECT_TRUE(program_running_in(folder));
        EXPECT_TRUE(program_running_in(folder / "bin"));
        EXPECT_FALSE(program_running_in(base.path() / "Programm2"));
        // "bi" is only the start of "bin" and must not match.
        EXPECT_FALSE(program_running_in(folder / "bi"));

        const auto listed = running_executables();
        const auto mine = std::ranges::find(listed, child.pid(), &RunningExecutable::pid);
        ASSERT_NE(mine, listed.end());
        EXPECT_EQ(mine->exe, exe);
        EXPECT_FALSE(mine->deleted);

        // A program removed while it runs still runs from the folder.
        fs::remove(exe);
        // The process outlives the name of its file, and the folder must still count as in use.
        EXPECT_TRUE(program_running_in(folder));
        const auto with_deleted = running_executables(DeletedExecutables::Include);
        const auto gone = std::ranges::find(with_deleted, child.pid(), &RunningExecutable::pid);
        ASSERT_NE(gone, with_deleted.end());
        // The path comes back as it was before the deletion; the removal shows only in the deleted
        // flag.
        EXPECT_EQ(gone->exe, exe);
        EXPECT_TRUE(gone->deleted);
        const auto without = running_executables(DeletedExecutables::Skip);
        EXPECT_EQ(std::ranges::find(without, child.pid(), &RunningExecutable::pid), without.end());
    }
    EXPECT_FALSE(program_running_in(folder));
}

TEST(Processes, FolderReachedThroughALinkCounts) {
    const fs::path sleep = find_sleep();
    ASSERT_FALSE(sleep.empty());
    test::TempDir base;
    const fs::path real = base.path() / "echt";
    fs::create_directories(real);
    fs::create_directory_symlink(real, base.path() / "verweis");
    fs::copy_file(sleep, real / "schlaf");
    fs::permissions(real / "schlaf", fs::perms::owner_all);
    Child child(real / "schlaf");
    ASSERT_GT(child.pid(), 0);
    // The child was started through the real path, so the link must be resolved before the two can
    // match.
    EXPECT_TRUE(program_running_in(base.path() / "verweis"));
}

}  // namespace
}  // namespace pv
