#pragma once
// Work split over threads of its own, for a step that is run once and long
// enough to pay for starting them.

#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace pv {

// Runs `work(i)` for every i below `count`, each on a thread of its own, and
// returns the results in the order of i. A single one runs on the caller's
// thread unless `always_threads`; an exception in one reaches the caller after
// every one has ended.
template <class R, class F>
auto run_on_threads(std::size_t count, bool always_threads, F work) -> std::vector<R> {
    std::vector<R> results(count);
    if (count < 2 && !always_threads) {
        for (std::size_t i = 0; i < count; ++i) results[i] = work(i);
        return results;
    }
    std::vector<std::exception_ptr> failures(count);
    {
        std::vector<std::jthread> threads;
        threads.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                try {
                    results[i] = work(i);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            });
    }
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return results;
}

}  // namespace pv
