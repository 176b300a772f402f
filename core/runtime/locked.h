/*
 * Each call takes the lock, works on the value and releases the lock on return, so two calls in a
 * row are not one atomic step; a change that depends on the current value belongs inside a single
 * callable.
 */
#pragma once
// Values behind a plain mutex or a read-write lock, for the short sections
// that never wait on anything else (never across co_await).

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace pv {

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    // The plain auto return type drops references, so an f that returns T& gives the caller a copy
    // made under the lock. f must not call this object again, since the mutex is not recursive.
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    auto snapshot() const -> T {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void replace(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

template <class T>
class RwLocked {
public:
    RwLocked() = default;
    explicit RwLocked(T value) : value_(std::move(value)) {}
    template <class F>
    auto read(F&& f) const {
        std::shared_lock lock(mutex_);
        // Several readers may run f at once, hence the const view.
        return std::forward<F>(f)(static_cast<const T&>(value_));
    }
    template <class F>
    auto write(F&& f) {
        std::unique_lock lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    auto snapshot() const -> T {
        std::shared_lock lock(mutex_);
        return value_;
    }
    void replace(T value) {
        std::unique_lock lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

}  // namespace pv
