/*
 * Grants a shared or exclusive hold, with the counts and the queue guarded by one mutex. Tasks
 * first try to enter at once and otherwise wait in the queue; resetting a guard gives its hold
 * back and lets the next waiters in. A resumed waiter already owns its hold, so it builds its
 * guard without touching the counts again.
 */
#include "core/runtime/async_rw_lock.h"

#include <cassert>
#include <future>
#include <vector>

namespace pv {

AsyncReadGuard& AsyncReadGuard::operator=(AsyncReadGuard&& other) noexcept {
    if (this != &other) {
        // The old hold is given back before the new one is taken over; without the self check,
        // assigning a guard to itself would release it.
        reset();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

void AsyncReadGuard::reset() {
    // The pointer is cleared first, so a second reset or the destructor can't release the same
    // hold twice.
    if (auto* lock = std::exchange(lock_, nullptr)) lock->release_read();
}

AsyncWriteGuard& AsyncWriteGuard::operator=(AsyncWriteGuard&& other) noexcept {
    if (this != &other) {
        reset();
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

void AsyncWriteGuard::reset() {
    if (auto* lock = std::exchange(lock_, nullptr)) lock->release_write();
}

auto AsyncRwLock::wait(bool writer) -> Task<void> {
    // The lock may come free between the failed try and this call; enqueue tests again under the
    // mutex, so that release is not missed.
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, writer](auto handler) { enqueue(writer, std::move(handler)); }, asio::use_awaitable);
}

auto AsyncRwLock::read() -> Task<AsyncReadGuard> {
    if (auto guard = try_read()) co_return std::move(*guard);
    co_await wait(false);
    co_return AsyncReadGuard(this);
}

auto AsyncRwLock::write() -> Task<AsyncWriteGuard> {
    if (auto guard = try_write()) co_return std::move(*guard);
    co_await wait(true);
    co_return AsyncWriteGuard(this);
}

auto AsyncRwLock::try_read() -> std::optional<AsyncReadGuard> {
    std::lock_guard lock(mutex_);
    // A queued waiter comes first, even when only readers hold the lock.
    if (writer_ || !queue_.empty()) return std::nullopt;
    ++readers_;
    return AsyncReadGuard(this);
}

auto AsyncRwLock::try_write() -> std::optional<AsyncWriteGuard> {
    std::lock_guard lock(mutex_);
    if (writer_ || readers_ > 0 || !queue_.empty()) return std::nullopt;
    writer_ = true;
    return AsyncWriteGuard(this);
}

auto AsyncRwLock::read_blocking() -> AsyncReadGuard {
    assert(!on_scheduler_thread());
    std::promise<void> granted;
    auto future = granted.get_future();
    {
        std::lock_guard lock(mutex_);
        if (!writer_ && queue_.empty()) {
            ++readers_;
            return AsyncReadGuard(this);
        }
        // grant_next counts the share as ours before it calls this.
        queue_.push_back(Waiter{false, [&granted] { granted.set_value(); }});
    }
    // Waits with the mutex released, since the release that grants this share needs it. The queued
    // callback refers to `granted` on this stack.
    future.wait();
    return AsyncReadGuard(this);
}

void AsyncRwLock::release_read() {
    std::unique_lock lock(mutex_);
    --readers_;
    grant_next(lock);
}

void AsyncRwLock::release_write() {
    std::unique_lock lock(mutex_);
    writer_ = false;
    grant_next(lock);
}

// Enters with the mutex held and leaves it unlocked only if someone was granted. With reader,
// reader, writer, reader queued on a free lock, the first two enter together; the writer follows
// once `readers_` is back to 0.
void AsyncRwLock::grant_next(std::unique_lock<std::mutex>& lock) {
    if (writer_ || queue_.empty()) return;
    std::vector<std::move_only_function<void()>> resumed;
    if (queue_.front().writer) {
        if (readers_ > 0) return;
        writer_ = true;
        resumed.push_back(std::move(queue_.front().resume));
        queue_.pop_front();
    } else {
        while (!queue_.empty() && !queue_.front().writer) {
            ++readers_;
            resumed.push_back(std::move(queue_.front().resume));
            queue_.pop_front();
        }
    }
    // The callbacks run without the mutex, so one that came back to this lock would not block on
    // it.
    lock.unlock();
    for (auto& resume : resumed) resume();
}

}  // namespace pv
