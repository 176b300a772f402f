#pragma once
// Waiting inside a task without holding a thread.

#include <chrono>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "core/runtime/task.h"

namespace pv {

inline auto sleep_for(std::chrono::steady_clock::duration duration) -> Task<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace pv
