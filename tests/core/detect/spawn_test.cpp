/*
 * Checks what a started child inherits, how its end is reported and what is left of it afterwards.
 * Most tests install a scripted fake program, start it through ProcessRunner or spawn_process, and
 * then compare the returned output with the calls the fake recorded about itself. Some change
 * state of the whole test process, such as signal actions, the environment or the subreaper flag,
 * and put it back afterwards. The last test covers the in-memory fakes that stand in for the file
 * system and the runner elsewhere.
 */
#include "core/detect/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/detect/services.h"
#include "tests/support/env.h"
#include "tests/support/fake_program.h"
#include "tests/support/fake_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

extern char** environ;

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// A missing file leaves -1 and text that is no number gives 0, so callers need only check that the
// result is above zero.
auto read_pid(const fs::path& file) -> pid_t {
    pid_t pid = -1;
    std::ifstream(file) >> pid;
    return pid;
}

// 'Z' for a zombie, 0 when /proc has no such process.
auto proc_state(pid_t pid) -> char {
    // The line reads "42 (sleep) S 1 ...". The name in parentheses may itself hold blanks or
    // parentheses, so the state is taken two characters after the last ')', here 'S'. A vanished
    // process gives empty text and thus 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

TEST(ProcessRunner, BigOutputOnBothPipesComesBackWhole) {
    TempDir dir;
    const auto prog = test::install_fake_program(dir.path(), "krita", "outbytes 8388608\nerrbytes 8388608\nexit 4\n");
    auto out = ProcessRunner().run(prog, {"--version"}, 60s);
    ASSERT_THAT(out, IsOk());
    EXPECT_EQ(out->stdout_bytes, std::string(8388608, 'x'));
    EXPECT_EQ(out->stderr_bytes, std::string(8388608, 'x'));
    EXPECT_EQ(out->exit_code, 4);
    const auto calls = test::fake_calls(prog);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{prog.string(), "--version"}));
}

TEST(ProcessRunner, ChildLosesEveryBundleVariableAndKeepsTheRest) {
    TempDir dir;
    const auto prog = test::install_fake_program(dir.path(), "blender");
    test::EnvOverride env;
    for (auto name : kBundleEnvVars) env.set(std::string(name), "/aus/dem/paket");
    env.set("PV_KEEP_ME", "bleibt = so");
    std::set<std::string> expected;
    // The expected set is taken from the live environment after the changes above, as whole
    // NAME=value entries, so an altered value in the child would show up as well as a missing
    // name.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        if (std::ranges::find(kBundleEnvVars, name) == std::end(kBundleEnvVars)) expected.insert(entry);
    }
    ASSERT_THAT(ProcessRunner().run(prog, {}, 10s), IsOk());
    const auto calls = test::fake_calls(prog);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::set<std::string>(calls[0].env.begin(), calls[0].env.end()), expected);
    // Makes sure the comparison above really covered a kept variable, one whose value itself
    // contains an equals sign.
    EXPECT_TRUE(expected.contains("PV_KEEP_ME=bleibt = so"));
}

TEST(ProcessRunner, TimeLimitKillsTheWholeGroup) {
    TempDir dir;
    const auto prog = test::install_fake_program(dir.path(), "installer", "pid\ngrandchild 60\nsleep 60\n");
    // The orphaned grandchild comes to us, so that its death can be seen and its
    // zombie reaped by pid here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto out = ProcessRunner().run(prog, {}, 1s);
    ASSERT_THAT(out, IsError());
    EXPECT_EQ(out.error().description(), "Zeitlimit überschritten");
    const pid_t child = read_pid(prog.string() + ".pid");
    const pid_t grandchild = read_pid(prog.string() + ".grandchild");
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    EXPECT_EQ(proc_state(child), 0);  // reaped by the runner
    int status = 0;
    // This works only because the subreaper flag made the orphan our child; otherwise waitpid
    // would fail with ECHILD. If the runner had killed just the direct child, the grandchild would
    // sleep on and end without SIGKILL in its status.
    ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(proc_state(grandchild), 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ProcessRunner, SignalDeathAndStartFailures) {
    TempDir dir;
    const auto prog = test::install_fake_program(dir.path(), "flatpak", "out halb\nkill 9\n");
    auto killed = ProcessRunner().run(prog, {"list"}, 10s);
    ASSERT_THAT(killed, IsOk());
    EXPECT_EQ(killed->exit_code, std::nullopt);
    // What the child wrote before the signal is kept, even though there is no exit code.
    EXPECT_EQ(killed->stdout_bytes, "halb\n");

    auto missing = ProcessRunner().run(dir.path() / "nicht-da", {}, 5s);
    ASSERT_THAT(missing, IsError());
    EXPECT_EQ(missing.error().code(), ENOENT);
    // Without any execute bit the start fails with EACCES, even for root.
    fs::permissions(prog, fs::perms(0644));
    auto denied = ProcessRunner().run(prog, {}, 5s);
    ASSERT_THAT(denied, IsError());
    EXPECT_EQ(denied.error().code(), EACCES);
}

TEST(ProcessRunner, ChildStartsWithDefaultSignalsAndOnlyItsOwnDescriptors) {
    TempDir dir;
    const auto prog = test::install_fake_program(dir.path(), "fc-cache", "signals\nfds\n");
    const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GT(leaked, 2);
    struct sigaction ignore {};
    // An ignored signal stays ignored across exec, unlike one with a handler, so the child gets
    // default actions only if the start resets them.
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {}, old_usr2 {};
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    ::sigaction(SIGUSR2, &ignore, &old_usr2);
    // A worker thread with signals blocked, as a blocking-pool worker may have.
    auto out = std::async(std::launch::async, [&] {
        // The signal mask belongs to the thread and passes to the child it starts. Blocking in a
        // thread of its own leaves the test's main thread unchanged.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        return ProcessRunner().run(prog, {}, 10s);
    }).get();
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
    ::close(leaked);
    ASSERT_THAT(out, IsOk());
    std::istringstream lines(out->stdout_bytes);
    std::string blocked, ignored, fds, fd;
    std::getline(lines, blocked);
    std::getline(lines, ignored);
    while (std::getline(lines, fd)) fds += fd + " ";
    EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
    // Only the C library's own two real-time signals (32 and 33) may stay ignored:
    // it sets them so in every child it starts.
    ASSERT_TRUE(ignored.starts_with("SigIgn:\t"));
    // Bit n-1 stands for signal n, so the mask 0x7fffffff covers signals 1 to 31 and leaves out 32
    // and 33. The substr skips the eight characters of the label and its tab.
    EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & 0x7fffffffull, 0u) << ignored;
    EXPECT_EQ(fds, "0 1 2 ");
}

TEST(Spawn, BareNameFollowsTheChildsPath) {
    TempDir dir;
    const auto prog = test::install_fake_program(dir.path() / "bin", "krita-fake", "exit 0\n");
    SpawnRequest request;
    request.program = "krita-fake";
    request.env_set = {{"PATH", "/nirgends:" + (dir.path() / "bin").string()}, {"PV_EXTRA", "1"}};
    request.working_dir = dir.path();
    auto pid = spawn_process(request);
    ASSERT_THAT(pid, IsOk());
    int status = 0;
    // spawn_process returns once the child has started, so the caller has to wait for the pid
    // itself or a zombie remains.
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto calls = test::fake_calls(prog);
    ASSERT_EQ(calls.size(), 1u);
    // The child sees the bare name it was requested under, not the path where it was found.
    EXPECT_EQ(calls[0].argv, std::vector<std::string>{"krita-fake"});
    EXPECT_EQ(calls[0].cwd, dir.path().string());
    EXPECT_EQ(std::ranges::count(calls[0].env, "PV_EXTRA=1"), 1);

    // Our own PATH has "sh"; the child's does not.
    request.program = "sh";
    auto not_found = spawn_process(request);
    // The failed lookup comes back from the start call itself, so there is no pid to wait for.
    ASSERT_THAT(not_found, IsError());
    EXPECT_EQ(not_found.error().code(), ENOENT);
}

TEST(FakeServices, TreeByPathTextAndScriptedRunner) {
    test::FakeFsProbe fs;
    fs.add_file("C:/Program Files/Blender Foundation/Blender 4.2/blender.exe", "MZ");
    EXPECT_TRUE(fs.is_dir("C:/Program Files/Blender Foundation"));
    EXPECT_EQ(fs.read_file("C:/Program Files/Blender Foundation/Blender 4.2/blender.exe"), "MZ");
    EXPECT_EQ(fs.list_dir("C:/Program Files/Blender Foundation"),
              std::vector<fs::path>{"C:/Program Files/Blender Foundation/Blender 4.2"});
    EXPECT_FALSE(fs.exists("C:/Program Files/Krita"));

    test::FakeProcessRunner runner;
    // Answers for a program are used up in order and the last one repeats: list exits with 0, info
    // times out, and the third call times out again. A program with no answer fails with ENOENT,
    // but its call is recorded too.
    runner.answer("flatpak", test::FakeProcessRunner::exited(0, "org.kde.krita\n"));
    runner.answer("flatpak", test::FakeProcessRunner::timed_out());
    EXPECT_EQ(runner.run("flatpak", {"list"}, 5s)->stdout_bytes, "org.kde.krita\n");
    EXPECT_EQ(runner.run("flatpak", {"info"}, 5s).error().description(), "Zeitlimit überschritten");
    EXPECT_EQ(runner.run("flatpak", {}, 5s).error().description(), "Zeitlimit überschritten");
    EXPECT_EQ(runner.run("snap", {}, 5s).error().code(), ENOENT);
    ASSERT_EQ(runner.calls().size(), 4u);
    EXPECT_EQ(runner.calls()[1].arguments, std::vector<std::string>{"info"});
    EXPECT_EQ(runner.calls()[1].limit, 5s);
}

}  // namespace
}  // namespace pv
