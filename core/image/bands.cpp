/*
 * Splits work into bands and runs them in parallel, the first on the caller's thread.
 * run_row_bands cuts the rows with split_rows and passes the pieces to run_bands, which returns
 * only after all bands have ended.
 */
#include "core/image/bands.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace pv {

// The smallest of three limits, each at least 1: 1000 items at 300 per band, at most 8 bands and 4
// hardware threads give 3.
auto band_count(std::uint64_t items, std::uint64_t per_band, unsigned max_bands) -> unsigned {
    const std::uint64_t hw = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t by_size = std::max<std::uint64_t>(1, items / std::max<std::uint64_t>(1, per_band));
    return static_cast<unsigned>(std::min<std::uint64_t>({std::max(1u, max_bands), hw, by_size}));
}

auto split_rows(std::uint32_t rows, unsigned bands) -> std::vector<RowBand> {
    const std::uint64_t n = std::max(1u, bands);
    // Rounded up, so fewer bands than asked may result: 5 rows in 4 bands give 2 per band, hence
    // 0-2, 2-4 and 4-5.
    const std::uint64_t per = (std::uint64_t(rows) + n - 1) / n;
    std::vector<RowBand> out;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t first = i * per, last = std::min<std::uint64_t>(rows, first + per);
        if (first >= last) break;
        out.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)});
    }
    return out;
}

void run_bands(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 0) return;
    std::vector<std::exception_ptr> failures(count);
    auto guarded = [&](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            // An exception leaving a thread would end the program. Each band writes only its own
            // slot, so no lock is needed.
            failures[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count - 1);
    for (std::size_t i = 1; i < count; ++i) {
        try {
            threads.emplace_back(guarded, i);
        } catch (const std::system_error&) {
            // No thread to spare: this band is done below on the caller's thread.
            guarded(i);
        }
    }
    guarded(0);
    // All threads are joined before a rethrow, since destroying a joinable thread terminates the
    // program; the failure with the lowest index wins.
    for (auto& t : threads) t.join();
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

void run_row_bands(std::uint32_t rows, unsigned bands, const std::function<void(RowBand)>& work) {
    const auto split = split_rows(rows, bands);
    run_bands(split.size(), [&](std::size_t i) { work(split[i]); });
}

}  // namespace pv
