#pragma once
// The task scheduler of a run: a multi-threaded executor for the command tasks
// and the blocking pool for their file work. One per application context.

#include <chrono>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "core/error/core_error.h"
#include "core/runtime/blocking_pool.h"
#include "core/runtime/run_blocking.h"
#include "core/runtime/task.h"

namespace pv {

struct RuntimeOptions {
    unsigned worker_threads = 0;  // 0: one per hardware thread, at least 2
    std::size_t max_blocking_threads = 512;
    std::chrono::milliseconds blocking_keep_alive{10'000};
    unsigned compute_threads = 0;  // 0: one per hardware thread, at least 2
};

// Invariant: while the runtime lives its worker threads run the executor; the
// blocking pool is shut down before the executor stops, so that every result
// of a blocking job still finds the task that awaits it.
class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    auto executor() -> asio::any_io_executor { return io_.get_executor(); }
    auto blocking_pool() -> BlockingPool& { return pool_; }
    // For work that only computes over data in memory (a query over the whole
    // library): bounded to the cores, so a burst of it queues here instead of
    // on the scheduler, where it would hold up every other command; and run
    // below the program's other threads, so that it takes only the cores they
    // leave. A job here starts no other work.
    auto compute_pool() -> BlockingPool& { return compute_; }
    auto worker_thread_count() const -> std::size_t { return threads_.size(); }
    // True on a scheduler thread or a blocking worker of this runtime.
    auto on_runtime_thread() const -> bool;

    // Runs the task detached; an exception that escapes it is logged.
    void spawn(Task<void> task);

    // Runs the task and hands its result to `done` exactly once, on a
    // scheduler thread; an exception that escapes the task arrives as the
    // internal error "Arbeitsthread abgebrochen: {}".
    template <class T>
    void spawn(Task<T> task, std::function<void(std::expected<T, CoreError>)> done) {
        asio::co_spawn(io_, deliver(std::move(task), std::move(done)), asio::detached);
    }

    // Runs the task to its end and returns its result. Only for threads that
    // are not the runtime's own (tests, the set-up hook); an escaping
    // exception is rethrown here.
    template <class T>
    auto block_on(Task<T> task) -> T {
        std::promise<T> promise;
        auto future = promise.get_future();
        asio::co_spawn(io_, fulfil(std::move(task), &promise), asio::detached);
        return future.get();
    }

    // Stops both pools and joins their threads; the destructor does the same.
    void shutdown();

private:
    template <class T>
    static auto fulfil(Task<T> task, std::promise<T>* promise) -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                promise->set_value();
            } else {
                auto value = co_await std::move(task);
                promise->set_value(std::move(value));
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }

    template <class T>
    static auto deliver(Task<T> task, std::function<void(std::expected<T, CoreError>)> done) -> Task<void> {
        std::optional<std::expected<T, CoreError>> result;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace();
            } else {
                auto value = co_await std::move(task);
                result.emplace(std::move(value));
            }
        } catch (...) {
            result.emplace(std::unexpected(detail::worker_failure_from_current_exception()));
        }
        if (done) done(std::move(*result));
    }

    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    BlockingPool pool_;
    BlockingPool compute_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

// A shared runtime whose last owner may let go of it on one of the runtime's
// own threads: the teardown then moves to a thread of its own, since no thread
// can join itself.
auto make_runtime(RuntimeOptions options = {}) -> std::shared_ptr<Runtime>;

}  // namespace pv
