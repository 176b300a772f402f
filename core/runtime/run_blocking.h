#pragma once
// Runs a closure on the blocking pool and awaits its result from a task.
//
//   auto read = [path] { return read_all(path); };
//   auto got = co_await run_blocking(pool, std::move(read));
//   auto bytes = PV_CO_TRY(std::move(got));
//
// The closure's own result passes through unchanged; a closure that ends
// abnormally (throws) or is dropped unrun becomes the internal error
// "Arbeitsthread abgebrochen: {}" for that one call.

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "core/error/core_error.h"
#include "core/runtime/blocking_pool.h"
#include "core/runtime/task.h"

namespace pv {

namespace detail {

template <class R>
struct is_core_expected : std::false_type {};
template <class T>
struct is_core_expected<std::expected<T, CoreError>> : std::true_type {};

// expected<T, CoreError> stays as it is; any other result U becomes
// expected<U, CoreError> (void included).
template <class R>
using blocking_result_t = std::conditional_t<is_core_expected<R>::value, R, std::expected<R, CoreError>>;

auto worker_failure(std::string cause) -> CoreError;
auto worker_failure_from_current_exception() -> CoreError;
inline constexpr const char* k_job_dropped = "Aufgabe wurde vor ihrem Ende verworfen";

// Owns the awaiting task's handler until exactly one result has been handed
// to it; destroyed without one, it hands over the failure of a dropped job.
template <class Handler, class Result>
class BlockingCompletion {
public:
    explicit BlockingCompletion(Handler handler) : handler_(std::move(handler)) {}
    BlockingCompletion(const BlockingCompletion&) = delete;
    BlockingCompletion& operator=(const BlockingCompletion&) = delete;
    ~BlockingCompletion() {
        if (!done_) complete(Result(std::unexpected(worker_failure(k_job_dropped))));
    }
    void complete(Result result) {
        done_ = true;
        // Back onto the awaiting task's own executor, never on the worker.
        auto executor = asio::get_associated_executor(handler_);
        asio::post(executor,
                   [h = std::move(handler_), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
    }

private:
    Handler handler_;
    bool done_ = false;
};

}  // namespace detail

// The cause of a worker failure the pool reported, without the pool's own
// prefix, so an answer that names the loss under its own prefix says it once;
// any other error as it is shown.
auto worker_failure_cause(const CoreError& error) -> std::string;

template <class F>
auto run_blocking(BlockingPool& pool, F work) -> Task<detail::blocking_result_t<std::invoke_result_t<F&>>> {
    using Raw = std::invoke_result_t<F&>;
    using Result = detail::blocking_result_t<Raw>;
    auto initiation = [&pool](auto handler, F work) {
        using Completion = detail::BlockingCompletion<decltype(handler), Result>;
        auto completion = std::make_unique<Completion>(std::move(handler));
        pool.submit([completion = std::move(completion), work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<Raw>) {
                    work();
                    completion->complete(Result());
                } else {
                    completion->complete(Result(work()));
                }
            } catch (...) {
                completion->complete(Result(std::unexpected(detail::worker_failure_from_current_exception())));
            }
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
        std::move(initiation), asio::use_awaitable, std::move(work));
}

}  // namespace pv
