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

namespace pv::desktop {
namespace {

// Bounds of the main thread's stack, for telling an overflow from other faults.
char* g_stack_low = nullptr;
std::size_t g_guard = 0;

void write_stderr(const char* text) {
    auto n = ::write(2, text, std::strlen(text));
    (void)n;
}

void on_fault(int signal, siginfo_t* info, void*) {
    auto* address = static_cast<char*>(info->si_addr);
    if (g_stack_low && address < g_stack_low && address >= g_stack_low - g_guard - 65536)
        write_stderr("\nPlovan Studio: Stapelüberlauf im Hauptthread, das Programm wird beendet\n");
    // Back to the default action: returning re-runs the faulting instruction,
    // which now ends the process with the signal's usual report.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
}

struct BigStackJob {
    const std::function<void()>* work;
};

auto big_stack_main(void* arg) -> void* {
    auto* job = static_cast<BigStackJob*>(arg);
    try {
        (*job->work)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Die eingebaute Konfiguration ist bei ihrem Aufbau gescheitert: %s\n", e.what());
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
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
}

void install_stack_overflow_handler() {
    static char alternate_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alternate_stack;
    ss.ss_size = sizeof alternate_stack;
    if (sigaltstack(&ss, nullptr) != 0) return;

    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_getguardsize(&attr, &g_guard);
        if (g_guard == 0) g_guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        g_stack_low = static_cast<char*>(low);
        pthread_attr_destroy(&attr);
    }
    struct sigaction sa{};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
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
