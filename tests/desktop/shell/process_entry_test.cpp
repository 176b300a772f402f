#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "desktop/process_entry.h"

namespace pv::desktop {
namespace {

// Runs body in a child and answers its exit status.
template <class F>
auto in_child(F body) -> int {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

auto is_dev_null(int fd) -> bool {
    struct stat a{}, b{};
    return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(a.st_mode);
}

TEST(ProcessEntry, ReopensClosedStandardDescriptorsOnDevNull) {
    for (int closed : {0, 1, 2}) {
        int status = in_child([closed] {
            close(closed);
            keep_standard_descriptors_open();
            return is_dev_null(closed) ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << "descriptor " << closed;
    }
    EXPECT_EQ(in_child([] {
                  close(0);
                  close(1);
                  close(2);
                  keep_standard_descriptors_open();
                  return is_dev_null(0) && is_dev_null(1) && is_dev_null(2) ? 0 : 1;
              }),
              0);
}

TEST(ProcessEntry, WritingToAClosedPipeFailsInsteadOfEndingTheProcess) {
    EXPECT_EQ(in_child([] {
                  ignore_sigpipe();
                  int fds[2];
                  if (pipe(fds) != 0) return 2;
                  close(fds[0]);
                  return write(fds[1], "x", 1) == -1 && errno == EPIPE ? 0 : 1;
              }),
              0);
}

TEST(ProcessEntry, BuildsOnAThreadWithAnEightMebibyteStack) {
    std::size_t used = 0;
    run_on_big_stack([&] {
        // Deeper than the usual thread stack of 8 MiB minus what a test runner needs, but within it.
        volatile char big[6 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = 1;
        used = sizeof big;
    });
    EXPECT_EQ(used, 6u * 1024 * 1024);
}

TEST(ProcessEntry, AFaultWhileBuildingEndsWithStatus101) {
    EXPECT_EQ(in_child([] {
                  run_on_big_stack([] { throw std::runtime_error("kaputt"); });
                  return 0;
              }),
              101);
}

volatile bool g_keep_going = true;

auto recurse(int depth) -> int {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (!g_keep_going) return frame[0];
    return recurse(depth + 1) + frame[0];
}

TEST(ProcessEntry, StackOverflowIsReportedAndEndsTheProcess) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 2);
        install_stack_overflow_handler();
        recurse(0);
        _exit(0);
    }
    close(pipefd[1]);
    std::string err;
    char buf[256];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_NE(err.find("Stapelüberlauf"), std::string::npos) << err;
}

}  // namespace
}  // namespace pv::desktop
