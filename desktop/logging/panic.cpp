// Process-wide binding of the file logger and the crash hooks.
//
// The signal path writes with write(2) into the current file descriptor and
// formats its time stamp by hand: nothing there allocates or takes a lock.

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

#include "core/platform/file_io.h"
#include "desktop/logging/civil_date.h"
#include "desktop/logging/logging.h"

namespace pv::logging {
namespace {

constexpr std::string_view kTarget = "plovan_studio::logging";

std::atomic<FileLogger*> g_logger{nullptr};
std::atomic<bool> g_panic_logged{false};
std::terminate_handler g_previous_terminate = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous_actions[std::size(kFatalSignals)];

class Guard final : public WriterGuard {
public:
    explicit Guard(std::shared_ptr<FileLogger> logger, std::shared_ptr<const pv::log::Sink> sink)
        : logger_(std::move(logger)), sink_(std::move(sink)) {}
    ~Guard() override {
        // Unbind first so that no new line races the writer's shutdown.
        pv::log::set_sink(nullptr);
        g_logger.store(nullptr);
        logger_->flush();
    }

private:
    std::shared_ptr<FileLogger> logger_;
    std::shared_ptr<const pv::log::Sink> sink_;
};

auto put_text(char* out, const char* text) -> char* {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

// Appends `n` as decimal digits with at least `width` digits.
auto put_number(char* out, unsigned long long n, int width) -> char* {
    char digits[24];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (len < width) digits[len++] = '0';
    while (len > 0) *out++ = digits[--len];
    return out;
}

void crash_signal_handler(int sig, siginfo_t* info, void* context) {
    const int fd = g_logger.load() ? g_logger.load()->crash_fd() : -1;
    if (fd >= 0 && !g_panic_logged.exchange(true)) {
        char line[160];
        char* p = line;
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        long long secs = ts.tv_sec;
        long long day = secs / 86400;
        long long in_day = secs % 86400;
        const detail::CivilDate date = detail::civil_from_days(day);
        p = put_number(p, static_cast<unsigned long long>(date.year), 4);
        *p++ = '-';
        p = put_number(p, date.month, 2);
        *p++ = '-';
        p = put_number(p, date.day, 2);
        *p++ = 'T';
        p = put_number(p, static_cast<unsigned long long>(in_day / 3600), 2);
        *p++ = ':';
        p = put_number(p, static_cast<unsigned long long>((in_day / 60) % 60), 2);
        *p++ = ':';
        p = put_number(p, static_cast<unsigned long long>(in_day % 60), 2);
        *p++ = '.';
        p = put_number(p, static_cast<unsigned long long>(ts.tv_nsec / 1000), 6);
        p = put_text(p, "Z ERROR plovan_studio::logging: Absturz: Signal ");
        p = put_text(p, signal_name(sig));
        *p++ = '\n';
        write_thread_and_stack(fd, std::string_view(line, static_cast<std::size_t>(p - line)));
    }
    // Hand the signal on to whoever was there before us (the stack-overflow
    // report, or the default action that ends the process).
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] != sig) continue;
        const auto& prev = g_previous_actions[i];
        if (prev.sa_flags & SA_SIGINFO) {
            if (prev.sa_sigaction) {
                prev.sa_sigaction(sig, info, context);
                return;
            }
        } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
            prev.sa_handler(sig);
            return;
        }
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void terminate_handler() {
    std::string what = "std::terminate";
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what = ex.what();
        } catch (...) {
            what = "unbekannte Ausnahme";
        }
    }
    log_panic(PanicInfo{.message = what});
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

auto signal_name(int sig) -> const char* {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "Signal";
    }
}

namespace {

// The report of a crash goes out in one write, so that the logger's own thread,
// still writing what was queued before, cannot put a line between the crash
// line, its thread and its frames. One buffer serves: a second thread crashing
// at the same time writes its report piece by piece instead.
char g_report[16384];
std::atomic_flag g_report_busy = ATOMIC_FLAG_INIT;

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const auto n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void write_thread_and_stack(int fd, std::string_view head) {
    char name[17] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    char line[64];
    char* p = put_text(line, "Thread ");
    p = put_text(p, name);
    p = put_text(p, " (");
    p = put_number(p, static_cast<unsigned long long>(::gettid()), 1);
    p = put_text(p, "):\n");
    const auto line_size = static_cast<std::size_t>(p - line);
    void* frames[64];
    const int count = ::backtrace(frames, static_cast<int>(std::size(frames)));
    int pipe_fds[2];
    if (g_report_busy.test_and_set() || head.size() + line_size > sizeof(g_report) ||
        ::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        write_all(fd, head.data(), head.size());
        write_all(fd, line, line_size);
        ::backtrace_symbols_fd(frames, count, fd);
        return;
    }
    char* out = g_report;
    std::memcpy(out, head.data(), head.size());
    out += head.size();
    std::memcpy(out, line, line_size);
    out += line_size;
    // The frames go through a pipe into the buffer; a full pipe drops the last of
    // them rather than blocking the crashing thread.
    ::backtrace_symbols_fd(frames, count, pipe_fds[1]);
    ::close(pipe_fds[1]);
    char* const end = g_report + sizeof(g_report);
    while (out < end) {
        const auto got = pv::read_some(pipe_fds[0], out, static_cast<std::size_t>(end - out));
        if (!got || *got == 0) break;
        out += *got;
    }
    ::close(pipe_fds[0]);
    write_all(fd, g_report, static_cast<std::size_t>(out - g_report));
    g_report_busy.clear();
}

void prepare_stack_traces() {
    void* frame[1];
    (void)::backtrace(frame, 1);
}

void log_panic(const PanicInfo& info) {
    if (g_panic_logged.exchange(true)) return;
    auto* logger = g_logger.load();
    if (!logger) return;
    const auto text = "Absturz: " + describe_panic(info);
    logger->log(Level::Error, kTarget, text);
    logger->flush();
}

namespace {
void install_hooks_once() {
    prepare_stack_traces();
    g_previous_terminate = std::set_terminate(terminate_handler);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = crash_signal_handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
    }
}
}  // namespace

void install_panic_hook() {
    // Installing twice would make the hook its own predecessor.
    static std::once_flag once;
    std::call_once(once, install_hooks_once);
}

auto init_logging(const std::filesystem::path& logs_dir) -> std::unique_ptr<WriterGuard> {
    std::shared_ptr<FileLogger> logger = FileLogger::open(logs_dir);
    if (!logger) return nullptr;
    FileLogger* raw = logger.get();
    // A thread in the middle of a line when the guard goes keeps the logger
    // alive until its line is queued.
    auto sink = std::make_shared<const pv::log::Sink>(
        [logger](const pv::log::Record& r) { logger->log(r.level, r.target, r.message, r.fields); });
    if (auto previous = pv::log::set_sink(sink)) {
        // Someone else logs for this process already; keep theirs.
        pv::log::set_sink(std::move(previous));
        return nullptr;
    }
    pv::log::set_max_level(pv::log::LevelFilter::Info);
    g_logger.store(raw);
    install_panic_hook();
    return std::make_unique<Guard>(std::move(logger), std::move(sink));
}

}  // namespace pv::logging
