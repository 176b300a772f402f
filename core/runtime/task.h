#pragma once
// The type of every asynchronous operation of the core: a coroutine that runs on
// the scheduler of the run and is awaited with co_await.
//
// g++ 12 pairs asio's recycling frame allocator with the sized operator delete
// of the frame once it inlines both, and warns -Wmismatched-new-delete about a
// mismatch that is not there. The warning is switched off once, for every user
// of this type, on the pv_asio target (cmake/deps.cmake); that option can go
// when the build's compiler is past g++ 12 and a build without it is clean.

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

namespace pv {

template <class T>
using Task = asio::awaitable<T>;

}  // namespace pv
