// The window test of the end of a run: the real program is closed while work
// of its core is still pending. A blocking job is let go only once the event
// loop has ended; the task that awaited it then answers through the event sink
// to the page, which is gone, and keeps doing so. Once the program's host is
// gone no task of the core may run any more: one that did would reach the
// host, its windows and their calls after them.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/runtime/sleep.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
using probe::Page;
using probe::result;

// Opened by the application's "shutdown", which it sends when its event loop has ended.
struct Latch {
    std::mutex mutex;
    std::condition_variable opened_cv;
    bool opened = false;
    void open() {
        std::lock_guard lock(mutex);
        opened = true;
        opened_cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        opened_cv.wait(lock, [this] { return opened; });
    }
};

Latch g_loop_ended;
std::atomic<bool> g_host_gone{false};
std::atomic<int> g_answered_in_loop{0};
std::atomic<int> g_ran_after_host{0};

auto pending_work(std::shared_ptr<AppContext> ctx) -> Task<void> {
    auto wait = [] { g_loop_ended.wait(); };
    auto waited = co_await ctx->run_blocking(std::move(wait));
    (void)waited;
    // Answers in flight after the loop: each one goes through the host.
    for (int i = 0; i < 3000; ++i) {
        if (g_host_gone) {
            ++g_ran_after_host;
        } else {
            ctx->events->emit(LibraryChanged{LibraryChangeReason::Watcher, 1});
            ++g_answered_in_loop;
        }
        co_await sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main() {
    const int status = probe::run_program({.identifier = "de.tarnwick.studio.exit"}, [](Page& page) {
        page.go("/druck")
            .wait_text(".print-empty h3", "hierher ziehen")
            .then([&page] {
                g_signal_connect(g_application_get_default(), "shutdown",
                                 G_CALLBACK(+[](GApplication*, gpointer) { g_loop_ended.open(); }), nullptr);
                // Several, so that every scheduler thread may hold one when the run ends.
                for (int i = 0; i < 8; ++i) page.context()->runtime->spawn(pending_work(page.context()));
                result(true, "exit: work of the core is pending when the program closes");
            });
    });
    g_host_gone = true;
    // A task that still ran would show itself within this time; none may.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    result(g_ran_after_host == 0, "exit: no task of the core runs once the host is gone",
           std::to_string(g_ran_after_host.load()) + " steps ran after it");
    return probe::failed ? 1 : status;
}
