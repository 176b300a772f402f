#pragma once
// The type of every asynchronous operation of the core: a coroutine that runs on
// the scheduler of the run and is awaited with co_await.

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

namespace pv {

template <class T>
using Task = asio::awaitable<T>;

}  // namespace pv
