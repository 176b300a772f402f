#pragma once
// The frame of a command whose body blocks: the body runs once on the
// blocking pool, its core error is mapped once on the command's task (an
// AppError it gives is answered as it is), and a body that throws or is
// dropped answers as the command names it: see DeadWorker.
//
//   auto work = [app] { return load_brand_kit(*app); };
//   auto kit = co_await run_command_body(*app, DeadWorker::TaskAborted, std::move(work));

#include <expected>
#include <type_traits>
#include <utility>

#include "core/app/context.h"
#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/error/mapping.h"
#include "core/runtime/run_blocking.h"
#include "core/runtime/task.h"

namespace pv::commands {

// internal {"Aufgabe abgebrochen: " + cause, fresh correlation id}: the
// command's own blocking worker ended without a result.
auto task_failure(const CoreError& worker_error) -> AppError;

// What a command answers when its blocking worker ends without a result.
enum class DeadWorker {
    // internal "Aufgabe abgebrochen: {cause}" with a fresh correlation id, unlogged
    TaskAborted,
    // the pool's own internal "Arbeitsthread abgebrochen: {cause}", mapped as core errors are
    WorkerAborted,
};

auto dead_worker_error(DeadWorker dead, const CoreError& pool_error) -> AppError;

namespace detail {

template <class R> struct BodyValue {
    using type = R;
};
template <class T> struct BodyValue<std::expected<T, CoreError>> {
    using type = T;
};
template <class T> struct BodyValue<std::expected<T, AppError>> {
    using type = T;
};

template <class T> auto to_app_error(std::expected<T, CoreError>&& r) -> std::expected<T, AppError> {
    if (!r) return std::unexpected(app_error_from_core_owned(std::move(r).error()));
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
}
template <class T> auto to_app_error(std::expected<T, AppError>&& r) -> std::expected<T, AppError> {
    return std::move(r);
}

// Carries the body's own result past run_blocking, which would otherwise
// merge a body's core error with the pool's report of a lost worker.
template <class T> struct BodyOutcome {
    std::expected<T, CoreError> result;
};
template <class R> struct RawOutcome {
    R result;
};

}  // namespace detail

template <class F>
using body_value_t = typename detail::BodyValue<std::invoke_result_t<F&>>::type;

// Keep the body in a named local and move it in: the compiler destroys
// temporaries inside a co_await expression twice.
template <class F>
auto run_command_body(AppContext& app, DeadWorker dead, F body) -> Task<std::expected<body_value_t<F>, AppError>> {
    using R = std::invoke_result_t<F&>;
    using V = body_value_t<F>;
    if constexpr (std::is_void_v<R>) {
        auto wrapped = [body = std::move(body)]() mutable -> detail::RawOutcome<std::expected<void, AppError>> {
            body();
            return {{}};
        };
        auto running = run_blocking(app.runtime->blocking_pool(), std::move(wrapped));
        auto ran = co_await std::move(running);
        if (!ran) co_return std::unexpected(dead_worker_error(dead, ran.error()));
        co_return std::expected<void, AppError>();
    } else if constexpr (std::is_same_v<V, R>) {
        auto wrapped = [body = std::move(body)]() mutable -> detail::RawOutcome<R> { return {body()}; };
        auto running = run_blocking(app.runtime->blocking_pool(), std::move(wrapped));
        auto ran = co_await std::move(running);
        if (!ran) co_return std::unexpected(dead_worker_error(dead, ran.error()));
        co_return std::move(ran->result);
    } else {
        // The body's own result travels apart from the pool's report of a lost worker.
        auto wrapped = [body = std::move(body)]() mutable -> detail::RawOutcome<R> { return {body()}; };
        auto running = run_blocking(app.runtime->blocking_pool(), std::move(wrapped));
        auto ran = co_await std::move(running);
        if (!ran) co_return std::unexpected(dead_worker_error(dead, ran.error()));
        co_return detail::to_app_error(std::move(ran->result));
    }
}

}  // namespace pv::commands
