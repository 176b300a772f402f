#include "core/platform/processes.h"
#include "tests/core/platform/fs_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace pv {
namespace {

namespace fs = std::filesystem;

// A child running `exe`; started only once the exec has happened (the
// close-on-exec pipe reaches end of file), killed and reaped on destruction.
class Child {
public:
    explicit Child(const fs::path& exe) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string program = exe.string();
            char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        ::close(fds[1]);
        char byte = 0;
        while (::read(fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(fds[0]);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Child(const Child&) = delete;
    auto operator=(const Child&) -> Child& = delete;

    [[nodiscard]] auto pid() const -> pid_t { return pid_; }

private:
    pid_t pid_ = -1;
};

auto find_sleep() -> fs::path {
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"}) {
        if (fs::exists(candidate)) return candidate;
    }
    return {};
}

TEST(PathWithin, ComparesWholeComponents) {
    struct Case {
        const char* folder;
        const char* path;
        bool within;
    };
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
    fs::create_directories(base.path() / "Programm2");
    const fs::path exe = folder / "bin" / "schlaf";
    fs::copy_file(sleep, exe);
    fs::permissions(exe, fs::perms::owner_all);

    EXPECT_FALSE(program_running_in(folder));
    {
        Child child(exe);
        ASSERT_GT(child.pid(), 0);
        EXPECT_TRUE(program_running_in(folder));
        EXPECT_TRUE(program_running_in(folder / "bin"));
        EXPECT_FALSE(program_running_in(base.path() / "Programm2"));
        EXPECT_FALSE(program_running_in(folder / "bi"));

        const auto listed = running_executables();
        const auto mine = std::ranges::find(listed, child.pid(), &RunningExecutable::pid);
        ASSERT_NE(mine, listed.end());
        EXPECT_EQ(mine->exe, exe);
        EXPECT_FALSE(mine->deleted);

        // A program removed while it runs still runs from the folder.
        fs::remove(exe);
        EXPECT_TRUE(program_running_in(folder));
        const auto with_deleted = running_executables(DeletedExecutables::Include);
        const auto gone = std::ranges::find(with_deleted, child.pid(), &RunningExecutable::pid);
        ASSERT_NE(gone, with_deleted.end());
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
    EXPECT_TRUE(program_running_in(base.path() / "verweis"));
}

}  // namespace
}  // namespace pv
