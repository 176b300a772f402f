/*
 * Opening the gate takes the queued waiters out under the lock and resumes each once; a wait on an
 * already open gate returns without queuing.
 */
#include "core/runtime/gate.h"

namespace pv {

void OnceGate::open() {
    std::vector<std::move_only_function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (open_) return;
        open_ = true;
        waiting.swap(waiters_);
    }
    // Runs after the lock is released, so a resumed waiter can call is_open() without meeting a
    // held mutex_.
    for (auto& resume : waiting) resume();
}

auto OnceGate::is_open() const -> bool {
    std::lock_guard lock(mutex_);
    return open_;
}

auto OnceGate::wait() -> Task<void> {
    if (is_open()) co_return;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) { enqueue(std::move(handler)); }, asio::use_awaitable);
}

}  // namespace pv
