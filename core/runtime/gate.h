#pragma once
// A gate that opens once and never closes again; tasks wait for it without
// holding a thread.

#include <atomic>
#include <chrono>

#include "core/runtime/sleep.h"
#include "core/runtime/task.h"

namespace pv {

class OneShotGate {
public:
    void open() noexcept { open_.store(true, std::memory_order_release); }
    auto is_open() const noexcept -> bool { return open_.load(std::memory_order_acquire); }

    // Polls: the gate is passed a handful of times per run, so a timer each
    // 20 ms costs less than a waiter list.
    auto wait() const -> Task<void> {
        while (!is_open()) co_await sleep_for(std::chrono::milliseconds(20));
    }

private:
    std::atomic<bool> open_{false};
};

}  // namespace pv
