#pragma once
// Propagation of std::expected errors, so that the happy path reads straight down.
//
//   auto bytes = PV_TRY(read_file(path));      // in a function returning std::expected
//   auto fetched = co_await fetch(url);         // in a coroutine returning an expected:
//   auto doc = PV_CO_TRY(std::move(fetched));   // the awaited result by name
//   PV_TRY_VOID(write_atomic(path, bytes));    // nothing to hand on
//
// The error is passed on as std::unexpected of the inner error type; it converts
// to the caller's error type when that type is constructible from it.

#include <expected>
#include <utility>

#define PV_TRY(...)                                                  \
    ({                                                               \
        auto&& pv_try_result_ = (__VA_ARGS__);                       \
        if (!pv_try_result_)                                         \
            return std::unexpected(std::move(pv_try_result_).error()); \
        std::move(pv_try_result_).value();                           \
    })

// Where no value is handed on: an expected<void, E>, or a value the caller
// does not need.
#define PV_TRY_VOID(...)                                             \
    do {                                                             \
        auto&& pv_try_result_ = (__VA_ARGS__);                       \
        if (!pv_try_result_)                                         \
            return std::unexpected(std::move(pv_try_result_).error()); \
    } while (0)

#define PV_CO_TRY(...)                                                  \
    ({                                                                  \
        auto&& pv_try_result_ = (__VA_ARGS__);                          \
        if (!pv_try_result_)                                            \
            co_return std::unexpected(std::move(pv_try_result_).error()); \
        std::move(pv_try_result_).value();                              \
    })

#define PV_CO_TRY_VOID(...)                                             \
    do {                                                                \
        auto&& pv_try_result_ = (__VA_ARGS__);                          \
        if (!pv_try_result_)                                            \
            co_return std::unexpected(std::move(pv_try_result_).error()); \
    } while (0)
