#pragma once
// The frame of every body that blocks: the body runs once on a pool, its core
// error is mapped once on the awaiting task (an AppError it gives is answered
// as it is), and a body that throws or is dropped is answered as the caller
// names it: see DeadWorker. The answer's error type is the caller's, AppError
// for a command, CoreError for an operation whose caller maps it.
//
//   auto work = [app] { return load_brand_kit(*app); };
//   auto kit = co_await run_command_body(*app, DeadWorker::TaskAborted, std::move(work));
//   auto found = co_await run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(detect));
//
// A body whose result is neither expected<T, CoreError> nor expected<T,
// AppError> passes through as the value: that is how a caller keeps the
// body's own failure apart from a lost worker (a job ends failed only on the
// first).

#include <expected>
#include <type_traits>
#include <utility>

#include "core/app/context.h"
#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/error/mapping.h"
#include "core/runtime/run_blocking.h"
#include "core/runtime/task.h"

namespace pv {

// What a body answers when its blocking worker ends without a result.
enum class DeadWorker {
    // internal "Aufgabe abgebrochen: {cause}" with a fresh correlation id, unlogged
    TaskAborted,
    // the pool's own internal "Arbeitsthread abgebrochen: {cause}", mapped as core errors are
    WorkerAborted,
};

// internal {"Aufgabe abgebrochen: " + cause, fresh correlation id}: the
// command's own blocking worker ended without a result.
auto task_failure(const CoreError& worker_error) -> AppError;

auto dead_worker_error(DeadWorker dead, const CoreError& pool_error) -> AppError;
// The same for a caller that maps core errors itself.
auto dead_worker_core_error(DeadWorker dead, const CoreError& pool_error) -> CoreError;

namespace detail {

template <class R, class E> struct BodyValue {
    using type = R;
};
template <class T, class E> struct BodyValue<std::expected<T, CoreError>, E> {
    using type = T;
};
template <class T> struct BodyValue<std::expected<T, AppError>, AppError> {
    using type = T;
};

template <class E> auto dead_worker_as(DeadWorker dead, const CoreError& pool_error) -> E {
    if constexpr (std::is_same_v<E, AppError>) return dead_worker_error(dead, pool_error);
    else return dead_worker_core_error(dead, pool_error);
}

template <class E, class T> auto body_error_as(std::expected<T, CoreError>&& r) -> std::expected<T, E> {
    if constexpr (std::is_same_v<E, CoreError>) {
        return std::move(r);
    } else {
        if (!r) return std::unexpected(app_error_from_core_owned(std::move(r).error()));
        if constexpr (std::is_void_v<T>) return {};
        else return std::move(*r);
    }
}
template <class E, class T> auto body_error_as(std::expected<T, AppError>&& r) -> std::expected<T, AppError> {
    return std::move(r);
}

// Carries the body's own result past run_blocking, which would otherwise
// merge a body's core error with the pool's report of a lost worker.
template <class R> struct RawOutcome {
    R result;
};
struct NoValue {};

}  // namespace detail

template <class F, class E = AppError>
using body_value_t = typename detail::BodyValue<std::invoke_result_t<F&>, E>::type;

template <class E = AppError, class F>
auto run_command_body(BlockingPool& pool, DeadWorker dead, F body) -> Task<std::expected<body_value_t<F, E>, E>> {
    static_assert(std::is_same_v<E, AppError> || std::is_same_v<E, CoreError>, "a body answers AppError or CoreError");
    using R = std::invoke_result_t<F&>;
    using V = body_value_t<F, E>;
    if constexpr (std::is_void_v<R>) {
        auto wrapped = [body = std::move(body)]() mutable -> detail::RawOutcome<detail::NoValue> {
            body();
            return {};
        };
        auto running = run_blocking(pool, std::move(wrapped));
        auto ran = co_await std::move(running);
        if (!ran) co_return std::unexpected(detail::dead_worker_as<E>(dead, ran.error()));
        co_return std::expected<void, E>();
    } else {
        auto wrapped = [body = std::move(body)]() mutable -> detail::RawOutcome<R> { return {body()}; };
        auto running = run_blocking(pool, std::move(wrapped));
        auto ran = co_await std::move(running);
        if (!ran) co_return std::unexpected(detail::dead_worker_as<E>(dead, ran.error()));
        if constexpr (std::is_same_v<V, R>) co_return std::move(ran->result);
        else co_return detail::body_error_as<E>(std::move(ran->result));
    }
}

// The same on the context's blocking pool.
template <class E = AppError, class F>
auto run_command_body(AppContext& app, DeadWorker dead, F body) -> Task<std::expected<body_value_t<F, E>, E>> {
    return run_command_body<E>(app.runtime->blocking_pool(), dead, std::move(body));
}

}  // namespace pv
