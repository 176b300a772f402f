/*
 * Pins down the exact text of log lines, the daily file they go to, how many old files stay, what
 * a full queue does, and what a crash leaves behind. The file tests log into a fresh folder and
 * read it back only after a flush or after the logger's scope has ended, since lines pass through
 * a queue first. Where the date matters they run on a settable clock, which must be set before the
 * logger is opened. The crash tests fork a child and judge it by its wait status and the log it
 * wrote.
 */
#include "desktop/logging/logging.h"

#include "tests/support/temp_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace pv::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using test::read_file;
using test::TempDir;

// Counts from midnight UTC through sys_days, so the expected texts hold in whatever time zone the
// machine runs.
auto at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int micros) -> system_clock::time_point {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + microseconds{micros};
}

// At namespace scope because the logger gets a plain function without arguments as its clock;
// atomic so that another thread may read it while a test moves it. The value outlives a test, so
// each user sets it first.
std::atomic<system_clock::time_point::rep> g_now{0};
auto fake_now() -> system_clock::time_point { return system_clock::time_point(system_clock::duration(g_now.load())); }
void set_now(system_clock::time_point t) { g_now.store(t.time_since_epoch().count()); }

TEST(LogLine, ExactFormat) {
    const Field fields[] = {{"correlation_id", "abc"}};
    // The level is right-aligned to five characters: INFO and WARN get two spaces after the Z,
    // ERROR only one.
    struct Row {
        Level level;
        std::string expected;
    } rows[] = {
        {Level::Info, "2026-12-17T23:48:00.123456Z  INFO plovan_studio::boot: Plovan Studio 0.1.0 startet\n"},
        {Level::Warn, "2026-12-17T23:48:00.123456Z  WARN plovan_studio::boot: Plovan Studio 0.1.0 startet\n"},
        {Level::Error, "2026-12-17T23:48:00.123456Z ERROR plovan_studio::boot: Plovan Studio 0.1.0 startet\n"},
        {Level::Debug, "2026-12-17T23:48:00.123456Z DEBUG plovan_studio::boot: Plovan Studio 0.1.0 startet\n"},
        {Level::Trace, "2026-12-17T23:48:00.123456Z TRACE plovan_studio::boot: Plovan Studio 0.1.0 startet\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(format_line(at(2026, 12, 17, 23, 48, 0, 123456), row.level, "plovan_studio::boot",
                              "Plovan Studio 0.1.0 startet"),
                  row.expected);
    // Small values show the zero padding: 6 microseconds become .000006. Fields follow the message
    // as key=value.
    EXPECT_EQ(format_line(at(1999, 1, 2, 3, 4, 5, 6), Level::Error, "plovan_core::error", "interner Fehler: x",
                          fields),
              "1999-01-02T03:04:05.000006Z ERROR plovan_core::error: interner Fehler: x correlation_id=abc\n");
    // The last microsecond of the 17th still belongs to the 17th.
    EXPECT_EQ(log_file_name(at(2026, 12, 17, 23, 59, 59, 999999)), "plovan-studio.2026-12-17.log");
}

TEST(FileLogger, RotatesAtUtcMidnightAppendsAndFiltersDebug) {
    TempDir dir;
    set_now(at(2026, 12, 17, 23, 59, 59, 0));
    {
        auto logger = FileLogger::open(dir.path(), {.now = fake_now});
        ASSERT_TRUE(logger);
        EXPECT_TRUE(logger->log(Level::Info, "t", "erste"));
        // The return value says whether the line was taken; a debug line is turned away at the
        // call.
        EXPECT_FALSE(logger->log(Level::Debug, "t", "nie"));
        // Gets the first line written while the clock still shows the 17th, before the next step
        // moves it past midnight.
        logger->flush();
        set_now(at(2026, 12, 18, 0, 0, 1, 0));
        // No flush here: the checks below rely on the logger writing out what is queued when its
        // scope ends.
        EXPECT_TRUE(logger->log(Level::Warn, "t", "zweite"));
    }
    {
        // A second start on the same day appends.
        auto logger = FileLogger::open(dir.path(), {.now = fake_now});
        ASSERT_TRUE(logger);
        logger->log(Level::Error, "t", "dritte");
    }
    const auto day1 = read_file(dir.path() / "plovan-studio.2026-12-17.log");
    const auto day2 = read_file(dir.path() / "plovan-studio.2026-12-18.log");
    EXPECT_NE(day1.find("erste"), std::string::npos);
    EXPECT_EQ(day1.find("nie"), std::string::npos);
    EXPECT_EQ(day1.find("zweite"), std::string::npos);
    EXPECT_NE(day2.find(" WARN t: zweite\n"), std::string::npos);
    EXPECT_NE(day2.find("ERROR t: dritte\n"), std::string::npos);
    // Order proves the append. Had the second open truncated the file, "zweite" would be missing
    // and its npos would fail this too.
    EXPECT_LT(day2.find("zweite"), day2.find("dritte"));
}

// Only for days 1 to 9, as the leading zero is fixed.
auto fmt_day(int d) -> std::string { return "plovan-studio.2026-12-0" + std::to_string(d) + ".log"; }

TEST(FileLogger, KeepsSevenFilesNewestFirstAndLeavesOthersAlone) {
    TempDir dir;
    for (int d = 1; d <= 8; ++d) {
        std::ofstream(dir.path() / fmt_day(d)) << "alt\n";
        ::usleep(5000);  // distinct creation times
    }
    // Does not match the log name pattern, so the cleanup must pass over it.
    std::ofstream(dir.path() / "notizen.txt") << "fremd\n";
    set_now(at(2026, 12, 17, 12, 0, 0, 0));
    {
        auto logger = FileLogger::open(dir.path(), {.now = fake_now});
        ASSERT_TRUE(logger);
        logger->log(Level::Info, "t", "Plovan Studio 0.1.0 startet");
    }
    std::vector<std::string> names;
    // The iterator gives no fixed order, hence the sort before comparing.
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    // Eight old files and the one for the 17th make nine; 01 and 02 go, which leaves seven logs
    // with today's counted in.
    const std::vector<std::string> expected = {
        "notizen.txt",
        "plovan-studio.2026-12-03.log", "plovan-studio.2026-12-04.log", "plovan-studio.2026-12-05.log",
        "plovan-studio.2026-12-06.log", "plovan-studio.2026-12-07.log", "plovan-studio.2026-12-08.log",
        "plovan-studio.2026-12-17.log"};
    EXPECT_EQ(names, expected);
    EXPECT_NE(read_file(dir.path() / "plovan-studio.2026-12-17.log").find("startet"), std::string::npos);
}

TEST(FileLogger, FloodedQueueDropsInsteadOfWaiting) {
    TempDir dir;
    // No clock is passed, so the real date names the file, as the read below expects.
    auto logger = FileLogger::open(dir.path(), {.queue_capacity = 4});
    ASSERT_TRUE(logger);
    int accepted = 0, dropped = 0;
    // The conditional yields one of the two counters itself, and the increment applies to that
    // one.
    for (int i = 0; i < 200000; ++i) (logger->log(Level::Info, "t", "x") ? accepted : dropped)++;
    logger->flush();
    EXPECT_GT(dropped, 0);
    const auto text = read_file(dir.path() / log_file_name(system_clock::now()));
    // One newline per accepted line: nothing accepted is lost, and drops add no line of their own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), accepted);
}

TEST(FileLogger, UnusableFolderGivesNothing) {
    TempDir dir;
    std::ofstream(dir.path() / "datei") << "x";
    EXPECT_FALSE(FileLogger::open(dir.path() / "datei"));
    // A missing folder is not created by open.
    EXPECT_FALSE(FileLogger::open(dir.path() / "fehlt"));
}

TEST(PanicText, Forms) {
    EXPECT_EQ(describe_panic({.file = "core/x.cpp", .line = 12, .column = 5, .message = "kaputt"}),
              "panicked at core/x.cpp:12:5:\nkaputt");
    // Without a message, the colon and line break after the column go as well.
    EXPECT_EQ(describe_panic({.file = "core/x.cpp", .line = 12, .column = 5}), "panicked at core/x.cpp:12:5");
}

// The crash hooks are process-wide, so each case runs in a child of its own.
auto crash_child(const fs::path& dir, void (*crash)()) -> int {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(2);  // keep the default report out of the test output
        auto guard = init_logging(dir);
        // Exit codes 3 and 4 are normal exits, so a failed setup or a crash that did not happen
        // fails the WIFSIGNALED checks. _exit also skips the exit handlers copied from the parent.
        if (!guard) ::_exit(3);
        pv::log::info("plovan_studio::boot", "Plovan Studio 0.1.0 startet");
        // On a thread of its own, out of reach of the test framework's exception guard.
        std::thread(crash).join();
        ::_exit(4);
    }
    // Waiting for the child's end means its log is complete when the caller reads it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(PanicHook, UncaughtExceptionAndSignalLeaveACrashLine) {
    {
        TempDir dir;
        const int status = crash_child(dir.path(), [] { throw std::runtime_error("Speicher erschöpft"); });
        // An exception leaving a thread's function ends in std::terminate, so the process must
        // still die by SIGABRT after the line is logged.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
        const auto text = read_file(dir.path() / log_file_name(system_clock::now()));
        // Logged before the crash and never flushed by the child, yet it must reach the file.
        EXPECT_NE(text.find("Plovan Studio 0.1.0 startet"), std::string::npos);
        EXPECT_NE(text.find("ERROR plovan_studio::logging: Absturz: panicked:\nSpeicher erschöpft\n"), std::string::npos)
            << text;
        // the abort that follows does not log a second crash
        EXPECT_EQ(text.find("SIGABRT"), std::string::npos);
    }
    {
        TempDir dir;
        const int status = crash_child(dir.path(), [] { ::raise(SIGSEGV); });
        // The signal must still kill the process once it is logged, not be swallowed by the hook.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
        const auto text = read_file(dir.path() / log_file_name(system_clock::now()));
        // The crashing thread and its call stack follow the line, one frame a line.
        EXPECT_NE(text.find("ERROR plovan_studio::logging: Absturz: Signal SIGSEGV\nThread "), std::string::npos) << text;
        // Matches the end of a frame written as binary(symbol+offset)[0xaddress].
        EXPECT_NE(text.find(")[0x"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace pv::logging
