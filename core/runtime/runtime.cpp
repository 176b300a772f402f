/*
 * Starts the scheduler threads, which all run one io_context, and tears them down together with
 * the two pools. The work guard keeps run() from returning while nothing is queued, until shutdown
 * drops it. A thread-local pointer marks the scheduler threads; with the pools' own checks it
 * decides on which thread a shared runtime is deleted.
 */
#include "core/runtime/runtime.h"

#include "core/runtime/async_rw_lock.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/log/log.h"

namespace pv {

namespace {
thread_local const Runtime* t_current_runtime = nullptr;
}

namespace {
// hardware_concurrency() may return 0 when the count is unknown, and max then gives 2; an explicit
// 1 stays 1.
auto threads_or_cores(unsigned n) -> unsigned { return n ? n : std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : work_(asio::make_work_guard(io_)),
      pool_(options.max_blocking_threads, options.blocking_keep_alive),
      compute_(threads_or_cores(options.compute_threads), options.blocking_keep_alive, WorkerPriority::Background) {
    const unsigned n = threads_or_cores(options.worker_threads);
    threads_.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        threads_.emplace_back([this] {
            t_current_runtime = this;
            // run() lets a handler's exception out to this thread, so the loop enters it again; a
            // normal return ends the thread.
            for (;;) {
                try {
                    io_.run();
                    break;
                } catch (const std::exception& e) {
                    // A handler that throws must not take the scheduler down with it.
                    log::error("plovan_core::runtime", fmt::format("Aufgabe abgebrochen: {}", e.what()));
                } catch (...) {
                    log::error("plovan_core::runtime", "Aufgabe abgebrochen: unbekannter Fehler");
                }
            }
        });
    }
}

Runtime::~Runtime() { shutdown(); }

// True on the scheduler threads of any Runtime, whereas on_runtime_thread() asks about one
// instance and includes its pool workers.
auto on_scheduler_thread() -> bool { return t_current_runtime != nullptr; }

auto Runtime::on_runtime_thread() const -> bool {
    return t_current_runtime == this || pool_.on_worker_thread() || compute_.on_worker_thread();
}

void Runtime::spawn(Task<void> task) {
    asio::co_spawn(io_, std::move(task), [](std::exception_ptr error) {
        if (!error) return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            log::error("plovan_core::runtime", fmt::format("Aufgabe abgebrochen: {}", e.what()));
        } catch (...) {
            log::error("plovan_core::runtime", "Aufgabe abgebrochen: unbekannter Fehler");
        }
    });
}

void Runtime::shutdown() {
    // Turns the destructor's call into a no-op after an explicit shutdown.
    if (stopped_) return;
    stopped_ = true;
    // Blocking jobs first: their results are posted to the executor, which
    // must still be there to take them.
    pool_.shutdown();
    compute_.shutdown();
    work_.reset();
    io_.stop();
    const auto me = std::this_thread::get_id();
    for (auto& t : threads_) {
        if (!t.joinable()) continue;
        // A shutdown called from a task runs on one of these threads, and its join on itself would
        // throw.
        if (t.get_id() == me) {
            t.detach();
        } else {
            t.join();
        }
    }
}

auto make_runtime(RuntimeOptions options) -> std::shared_ptr<Runtime> {
    return std::shared_ptr<Runtime>(new Runtime(options), [](Runtime* runtime) {
        // Pool workers count too, so a last reference dropped inside a blocking job also moves the
        // delete to a new thread.
        if (runtime->on_runtime_thread()) {
            std::thread([runtime] { delete runtime; }).detach();
        } else {
            delete runtime;
        }
    });
}

}  // namespace pv
