#pragma once
// Memory that large pieces of work take from one budget while they run, so
// that many of them started together cannot take all of the machine's memory:
// a taker over what is left waits until enough is given back. A single taker
// larger than the whole budget runs once it would be alone.

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pv {

class MemoryBudget {
public:
    // Work below `from_bytes` takes nothing, so that small pieces never wait
    // behind large ones.
    explicit MemoryBudget(std::uint64_t bytes, std::uint64_t from_bytes = 64ull << 20)
        : limit_(std::max<std::uint64_t>(bytes, 1)), from_(from_bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // A quarter of the machine's memory: room for the rest of the program
    // and for the other programs of the session beside it.
    static auto machine_share() -> std::uint64_t {
        const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
        if (pages <= 0 || page <= 0) return std::uint64_t(1) << 30;
        return std::uint64_t(pages) * std::uint64_t(page) / 4;
    }

    // Held bytes, given back when it ends.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Lease& operator=(Lease&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = other.budget_;
                bytes_ = other.bytes_;
                other.budget_ = nullptr;
            }
            return *this;
        }
        ~Lease() { release(); }

    private:
        friend class MemoryBudget;
        Lease(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        void release() {
            if (budget_) budget_->give_back(bytes_);
            budget_ = nullptr;
        }
        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Blocks the calling thread until `bytes` fit; a blocking worker only.
    auto take(std::uint64_t bytes) -> Lease {
        if (bytes < from_) return {};
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= limit_; });
        held_ += bytes;
        peak_ = std::max(peak_, held_);
        return Lease(this, bytes);
    }

    auto limit() const -> std::uint64_t { return limit_; }
    // The most held at once so far (tests, benchmarks).
    auto peak() const -> std::uint64_t {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    void give_back(std::uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            held_ -= bytes;
        }
        freed_.notify_all();
    }

    const std::uint64_t limit_;
    const std::uint64_t from_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t held_ = 0;
    std::uint64_t peak_ = 0;
};

}  // namespace pv
