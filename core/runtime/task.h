#pragma once
// The type of every asynchronous operation of the core: a coroutine that runs on
// the scheduler of the run and is awaited with co_await.
//
// Rules of g++ 12 (the build's compiler) for every coroutine of the program;
// each can go once the build's compiler is g++ 13 or later and the tests pass
// without it:
// - A temporary that lives in a co_await expression may be destroyed twice
//   (a closure's captures, an argument, a lock guard released twice). Whatever
//   an awaited call takes or returns is a named local moved in:
//     auto work = [p = std::move(path)] { ... };
//     auto bytes = co_await run_blocking(pool, std::move(work));
// - co_await inside a statement expression stops the compiler (an internal
//   error), so PV_CO_TRY takes an awaited result by name:
//     auto sent = co_await send(request);
//     auto response = PV_CO_TRY(std::move(sent));
//   PV_CO_TRY_VOID, a plain statement, may hold the co_await itself.
// - Two false warnings are switched off once, for every user of this type, on
//   the pv_asio target (cmake/deps.cmake): -Wmismatched-new-delete (asio's
//   recycling frame allocator paired with the frame's sized operator delete
//   once both are inlined) and -Wmaybe-uninitialized (optionals and variants
//   held in a coroutine frame, reported as read unset where they never are).

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

namespace pv {

template <class T>
using Task = asio::awaitable<T>;

}  // namespace pv
