#pragma once
// The frame of a command whose body blocks: the body runs once on the
// blocking pool, its core error is mapped once on the command's task, and a
// body that throws or is dropped answers internal "Aufgabe abgebrochen: {}"
// with a fresh correlation id, unlogged.
//
//   auto work = [app] { return load_brand_kit(*app); };
//   auto kit = co_await run_command_body(*app, std::move(work));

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

namespace detail {

template <class R> struct BodyValue {
    using type = R;
};
template <class T> struct BodyValue<std::expected<T, CoreError>> {
    using type = T;
};

// Carries the body's own result past run_blocking, which would otherwise
// merge a body's core error with the pool's report of a lost worker.
template <class T> struct BodyOutcome {
    std::expected<T, CoreError> result;
};

}  // namespace detail

template <class F>
using body_value_t = typename detail::BodyValue<std::invoke_result_t<F&>>::type;

// Keep the body in a named local and move it in: the compiler destroys
// temporaries inside a co_await expression twice.
template <class F>
auto run_command_body(AppContext& app, F body) -> Task<std::expected<body_value_t<F>, AppError>> {
    using V = body_value_t<F>;
    auto wrapped = [body = std::move(body)]() mutable -> detail::BodyOutcome<V> {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            body();
            return {{}};
        } else {
            return {body()};
        }
    };
    auto running = run_blocking(app.runtime->blocking_pool(), std::move(wrapped));
    auto ran = co_await std::move(running);
    if (!ran) co_return std::unexpected(task_failure(ran.error()));
    if (!ran->result) co_return std::unexpected(app_error_from_core_owned(std::move(ran->result).error()));
    if constexpr (std::is_void_v<V>) co_return std::expected<void, AppError>();
    else co_return std::move(*ran->result);
}

}  // namespace pv::commands
