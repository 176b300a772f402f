/*
 * Readies the process before the application starts: it fills closed standard descriptors, ignores
 * SIGPIPE and reports fatal signals on standard error. The report runs on an alternate stack and
 * relies on stack bounds recorded during set-up, which therefore has to run on the main thread.
 * Separately, a job can be run to its end on a thread with an 8 MiB stack.
 */
#include "desktop/process_entry.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "desktop/logging/logging.h"

namespace pv::desktop {
namespace {

// Bounds of the main thread's stack, for telling an overflow from other faults.
char* g_stack_low = nullptr;
// Size in bytes of the guard area below g_stack_low. While g_stack_low is null the bounds are
// unknown and no fault counts as an overflow.
std::size_t g_guard = 0;

// Bypasses stdio, whose buffers and locks a signal handler must not touch.
void write_stderr(const char* text) {
    auto n = ::write(2, text, std::strlen(text));
    (void)n;
}

constexpr int k_fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// The extra 65536 bytes catch a large frame that steps past the guard: with a 4096-byte guard,
// faults up to 69632 bytes below the stack count.
auto in_main_stack_guard(const siginfo_t* info) -> bool {
    auto* address = static_cast<char*>(info->si_addr);
    return g_stack_low && address < g_stack_low && address >= g_stack_low - g_guard - 65536;
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
    if ((signal == SIGSEGV || signal == SIGBUS) && in_main_stack_guard(info))
        write_stderr("\nPlovan Studio: Stapelüberlauf im Hauptthread, das Programm wird beendet\n");
    write_stderr("\nPlovan Studio: Absturz durch Signal ");
    write_stderr(logging::signal_name(signal));
    write_stderr(" im ");
    logging::write_thread_and_stack(2);
    // Back to the default action. A fault returns to its instruction, which
    // faults again and leaves the core dump at the place itself; a signal that
    // was sent (abort, kill) would not come again and is raised anew.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    // A code of 0 or less marks a signal sent by a process. The signal is blocked while its
    // handler runs, so the raised one arrives on return.
    if (signal == SIGABRT || info->si_code <= 0) ::raise(signal);
}

// Points to the caller's function, which stays valid because run_on_big_stack joins the thread
// before it returns.
struct BigStackJob {
    const std::function<void()>* work;
};

auto big_stack_main(void* arg) -> void* {
    auto* job = static_cast<BigStackJob*>(arg);
    try {
        (*job->work)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Die eingebaute Konfiguration ist bei ihrem Aufbau gescheitert: %s\n", e.what());
        // Ends the process at once, without exit handlers or destructors of static objects.
        std::_Exit(101);
    } catch (...) {
        std::fprintf(stderr, "Die eingebaute Konfiguration ist bei ihrem Aufbau gescheitert\n");
        std::_Exit(101);
    }
    return nullptr;
}

}  // namespace

void keep_standard_descriptors_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free descriptor, which is fd as 0..fd-1 are open by now.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd && opened >= 0) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void ignore_sigpipe() {
    // A write to a closed pipe now fails with EPIPE instead of ending the process.
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
}

void install_fatal_signal_report() {
    // After an overflow the normal stack has no room for a handler. The memory is static because
    // it must outlast this call.
    static char alternate_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alternate_stack;
    ss.ss_size = sizeof alternate_stack;
    const bool alternate = sigaltstack(&ss, nullptr) == 0;

    pthread_attr_t attr;
    if (alternate && pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_getguardsize(&attr, &g_guard);
        if (g_guard == 0) g_guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        g_stack_low = static_cast<char*>(low);
        pthread_attr_destroy(&attr);
    }
    // Comes before the handlers so that the first fatal signal finds the unwinder loaded.
    logging::prepare_stack_traces();
    struct sigaction sa{};
    sa.sa_sigaction = on_fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // A later install_panic_hook saves these handlers and passes signals on to them.
    for (int signal : k_fatal_signals) sigaction(signal, &sa, nullptr);
}

void run_on_big_stack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_t thread;
    BigStackJob job{&work};
    if (pthread_attr_setstacksize(&attr, 8u * 1024 * 1024) != 0 ||
        pthread_create(&thread, &attr, big_stack_main, &job) != 0) {
        write_stderr("unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}

}  // namespace pv::desktop
