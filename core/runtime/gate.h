#pragma once
// A gate that opens once and stays open: tasks that must not start before
// some one-time work has ended wait at it without holding a thread.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "core/runtime/task.h"

namespace pv {

class OnceGate {
public:
    OnceGate() = default;
    OnceGate(const OnceGate&) = delete;
    OnceGate& operator=(const OnceGate&) = delete;

    // Resumes every waiting task on its own executor; later calls do nothing.
    void open();
    auto is_open() const -> bool;
    // Returns at once when the gate is open.
    auto wait() -> Task<void>;

private:
    template <class Handler>
    void enqueue(Handler handler) {
        auto resume = [h = std::move(handler)]() mutable {
            auto executor = asio::get_associated_executor(h);
            asio::post(executor, std::move(h));
        };
        std::unique_lock lock(mutex_);
        if (open_) {
            lock.unlock();
            resume();
            return;
        }
        waiters_.push_back(std::move(resume));
    }

    mutable std::mutex mutex_;
    bool open_ = false;
    std::vector<std::move_only_function<void()>> waiters_;
};

}  // namespace pv
