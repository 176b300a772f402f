#pragma once
// A read-write lock that tasks hold across co_await. Fair in arrival order: a
// writer that queues behind readers waits only for those, and readers that
// arrive after a waiting writer wait for it; readers queued together enter
// together.
//
//   auto library = co_await ctx.library.write();   // AsyncWriteRef
//   *library = open_library(...);
//   library.reset();                               // release before starting a job

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "core/runtime/task.h"

namespace pv {

class AsyncRwLock;

// True on a task-scheduler thread of any runtime (blocking workers excluded).
auto on_scheduler_thread() -> bool;

// Holds a share of the lock until destroyed or reset; move-only.
class AsyncReadGuard {
public:
    AsyncReadGuard() = default;
    AsyncReadGuard(AsyncReadGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    AsyncReadGuard& operator=(AsyncReadGuard&& other) noexcept;
    ~AsyncReadGuard() { reset(); }
    void reset();
    auto owns_lock() const -> bool { return lock_ != nullptr; }

private:
    friend class AsyncRwLock;
    explicit AsyncReadGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_ = nullptr;
};

// Holds the lock alone until destroyed or reset; move-only.
class AsyncWriteGuard {
public:
    AsyncWriteGuard() = default;
    AsyncWriteGuard(AsyncWriteGuard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    AsyncWriteGuard& operator=(AsyncWriteGuard&& other) noexcept;
    ~AsyncWriteGuard() { reset(); }
    void reset();
    auto owns_lock() const -> bool { return lock_ != nullptr; }

private:
    friend class AsyncRwLock;
    explicit AsyncWriteGuard(AsyncRwLock* lock) : lock_(lock) {}
    AsyncRwLock* lock_ = nullptr;
};

// Invariant: either one writer or any number of readers hold the lock; a
// waiter is in `queue_` until the release that hands it the lock, and the lock
// is counted as theirs before they resume.
class AsyncRwLock {
public:
    AsyncRwLock() = default;
    AsyncRwLock(const AsyncRwLock&) = delete;
    AsyncRwLock& operator=(const AsyncRwLock&) = delete;

    auto read() -> Task<AsyncReadGuard>;
    auto write() -> Task<AsyncWriteGuard>;
    auto try_read() -> std::optional<AsyncReadGuard>;
    auto try_write() -> std::optional<AsyncWriteGuard>;
    // Waits in the same queue as the tasks, so fairness holds between both.
    // Only off the scheduler threads: parking one would stall every task on it.
    auto read_blocking() -> AsyncReadGuard;

private:
    friend class AsyncReadGuard;
    friend class AsyncWriteGuard;
    struct Waiter {
        bool writer;
        std::move_only_function<void()> resume;
    };

    // Queues the waiter, or resumes it at once when the lock is free for it.
    template <class Handler>
    void enqueue(bool writer, Handler handler) {
        auto resume = [h = std::move(handler)]() mutable {
            auto executor = asio::get_associated_executor(h);
            asio::post(executor, std::move(h));
        };
        std::unique_lock lock(mutex_);
        if (queue_.empty() && (writer ? (!writer_ && readers_ == 0) : !writer_)) {
            if (writer) {
                writer_ = true;
            } else {
                ++readers_;
            }
            lock.unlock();
            resume();
            return;
        }
        queue_.push_back(Waiter{writer, std::move(resume)});
    }
    auto wait(bool writer) -> Task<void>;
    void release_read();
    void release_write();
    void grant_next(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::size_t readers_ = 0;
    bool writer_ = false;
    std::deque<Waiter> queue_;
};

template <class T>
class AsyncReadRef {
public:
    AsyncReadRef(AsyncReadGuard guard, const T& value) : guard_(std::move(guard)), value_(&value) {}
    auto operator*() const -> const T& { return *value_; }
    auto operator->() const -> const T* { return value_; }
    void reset() { guard_.reset(); }

private:
    AsyncReadGuard guard_;
    const T* value_;
};

template <class T>
class AsyncWriteRef {
public:
    AsyncWriteRef(AsyncWriteGuard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
    auto operator*() const -> T& { return *value_; }
    auto operator->() const -> T* { return value_; }
    void reset() { guard_.reset(); }

private:
    AsyncWriteGuard guard_;
    T* value_;
};

// A value reached only through the asynchronous lock.
template <class T>
class AsyncRwLocked {
public:
    AsyncRwLocked() = default;
    explicit AsyncRwLocked(T value) : value_(std::move(value)) {}

    auto read() -> Task<AsyncReadRef<T>> {
        auto guard = co_await lock_.read();
        co_return AsyncReadRef<T>(std::move(guard), value_);
    }
    auto write() -> Task<AsyncWriteRef<T>> {
        auto guard = co_await lock_.write();
        co_return AsyncWriteRef<T>(std::move(guard), value_);
    }
    auto try_read() -> std::optional<AsyncReadRef<T>> {
        auto guard = lock_.try_read();
        if (!guard) return std::nullopt;
        return AsyncReadRef<T>(std::move(*guard), value_);
    }
    auto try_write() -> std::optional<AsyncWriteRef<T>> {
        auto guard = lock_.try_write();
        if (!guard) return std::nullopt;
        return AsyncWriteRef<T>(std::move(*guard), value_);
    }
    auto read_blocking() -> AsyncReadRef<T> { return AsyncReadRef<T>(lock_.read_blocking(), value_); }

private:
    AsyncRwLock lock_;
    T value_{};
};

}  // namespace pv
