/*
 * Tests the process setup helpers, mostly in forked children, because closed descriptors, ignored
 * signals and crashes would otherwise hit the test runner itself. in_child boils a child down to
 * one number, with 0 meaning that the check inside held. report_of also collects the child's
 * standard error through a pipe and keeps the signal that ended it. The big stack test stays in
 * the runner's process, since it writes its result to a local variable.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "desktop/process_entry.h"

namespace pv::desktop {
namespace {

// Runs body in a child and answers its exit status.
template <class F>
auto in_child(F body) -> int {
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers copied from the runner, so its buffered
    // output is not printed twice.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal 11 gives 139, which cannot be mistaken for the 0, 1 or 2 the bodies
    // return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

auto is_dev_null(int fd) -> bool {
    struct stat a{}, b{};
    // st_rdev identifies the device behind the descriptor, whatever path opened it. It has meaning
    // for device files, hence the S_ISCHR test.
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
                  // The pipe was made in this child, so closing this end leaves it without a
                  // reader. With SIGPIPE at its default the write would end the child, and
                  // in_child would answer 128 + 13 = 141.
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

// volatile forces a read at each call, so the compiler cannot conclude that the recursion has no
// end.
volatile bool g_keep_going = true;

auto recurse(int depth) -> int {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (!g_keep_going) return frame[0];
    // The addition after the call keeps this from being a plain tail call, so frames of at least
    // 4096 bytes pile up; 8 MiB holds fewer than 2048 of them.
    return recurse(depth + 1) + frame[0];
}

struct Ended {
    int signal = 0;  // 0 when the child did not end by a signal
    std::string err;
};

// Runs body in a child with the report installed, no core dump, and standard error captured.
template <class F>
auto report_of(F body) -> Ended {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        dup2(pipefd[1], 2);
        install_fatal_signal_report();
        body();
        _exit(0);
    }
    // While the parent holds a write end, read would not report end of file and the loop below
    // would hang.
    close(pipefd[1]);
    Ended ended;
    char buf[256];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) ended.err.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    int status = 0;
    // Reaping comes after draining, because a child blocked on a full pipe could not end while the
    // parent waits for it.
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    return ended;
}

TEST(ProcessEntry, StackOverflowIsReportedAndEndsTheProcess) {
    auto ended = report_of([] { recurse(0); });
    EXPECT_EQ(ended.signal, SIGSEGV);
    EXPECT_NE(ended.err.find("Stapelüberlauf"), std::string::npos) << ended.err;
}

volatile int* g_nowhere = nullptr;

[[gnu::noinline]] void fault_in_named_thread() {
    std::thread([] {
        pthread_setname_np(pthread_self(), "pv-faulty");
        *g_nowhere = 1;
    }).join();
}

// A fault, an abort and a signal sent from outside each name themselves, the
// thread and its call stack, and still end the process by their signal.
TEST(ProcessEntry, AFatalSignalWritesItsThreadAndCallStackAndEndsTheProcess) {
    struct Case {
        int signal;
        const char* name;
        void (*body)();
        const char* thread;
    };
    const Case cases[] = {
        {SIGSEGV, "SIGSEGV", fault_in_named_thread, "pv-faulty"},
        {SIGABRT, "SIGABRT", [] { std::abort(); }, ""},
        {SIGBUS, "SIGBUS", [] { ::kill(::getpid(), SIGBUS); }, ""},
    };
    for (const auto& c : cases) {
        auto ended = report_of(c.body);
        EXPECT_EQ(ended.signal, c.signal) << ended.err;
        const std::string head = std::string("Absturz durch Signal ") + c.name + " im Thread " + c.thread;
        EXPECT_NE(ended.err.find(head), std::string::npos) << ended.err;
        // backtrace_symbols_fd writes one "file(symbol+offset)[address]" line per frame.
        EXPECT_NE(ended.err.find(")[0x"), std::string::npos) << ended.err;
        // An ordinary bad access raises the same SIGSEGV as an overflow, so the report has to tell
        // the two apart.
        EXPECT_EQ(ended.err.find("Stapelüberlauf"), std::string::npos) << ended.err;
    }
}

}  // namespace
}  // namespace pv::desktop
