#pragma once
// Previewed plans waiting for their apply command, in memory only.
//
//   PlanStore<InstallPlan> plans;              // 20 plans, 600 s each
//   insert_plan(plans, plan.plan_id, plan);
//   auto plan = PV_TRY(take_plan(plans, req.plan_id));   // planExpired when gone
//
// The store decides expiry on the monotonic clock it was given, never on the
// plan's own `expiresAt` text, so changing the wall clock cannot revive a plan.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/core_error.h"

namespace pv {

using MonotonicTime = std::chrono::steady_clock::time_point;
// Reads the monotonic clock; tests hand in a clock they move by hand.
using MonotonicClock = std::function<MonotonicTime()>;

auto steady_monotonic_clock() -> MonotonicClock;

inline constexpr std::size_t k_max_plans = 20;
inline constexpr std::chrono::nanoseconds k_plan_time_to_live = std::chrono::seconds(600);

// The plan-type-free part of a store: entries in insertion order, oldest
// first; every entry in the list is younger than the time limit as of the last
// insert or take, and after an insert there are at most `max_plans` entries.
class PlanList {
public:
    PlanList(std::size_t max_plans, std::chrono::nanoseconds time_to_live, MonotonicClock clock);

    void insert(std::string id, std::shared_ptr<void> plan);
    // The oldest entry with exactly this id, removed from the list; null when
    // there is none (never issued, taken, expired or pushed out).
    auto take(std::string_view id) -> std::shared_ptr<void>;
    auto size() const -> std::size_t;

private:
    struct Entry {
        std::string id;
        std::shared_ptr<void> plan;
        MonotonicTime created;
    };

    void drop_expired(MonotonicTime now);

    const std::size_t max_plans_;
    const std::chrono::nanoseconds time_to_live_;
    MonotonicClock clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// One store per plan type (install plans, setup plans). Thread-safe; each store
// has its own lock, held only for the list operation itself.
template <class Plan>
class PlanStore {
public:
    explicit PlanStore(MonotonicClock clock = steady_monotonic_clock(),
                       std::size_t max_plans = k_max_plans,
                       std::chrono::nanoseconds time_to_live = k_plan_time_to_live)
        : list_(max_plans, time_to_live, std::move(clock)) {}

    void insert(std::string id, Plan plan) {
        list_.insert(std::move(id), std::make_shared<Plan>(std::move(plan)));
    }

    auto take(std::string_view id) -> std::expected<Plan, CoreError> {
        auto found = list_.take(id);
        if (!found) return std::unexpected(CoreError(CoreError::PlanExpired{std::string(id)}));
        // The entry has left the list, so nobody else holds this pointer.
        return std::move(*static_cast<Plan*>(found.get()));
    }

    auto size() const -> std::size_t { return list_.size(); }

private:
    PlanList list_;
};

template <class Plan>
void insert_plan(PlanStore<Plan>& store, std::string id, Plan plan) {
    store.insert(std::move(id), std::move(plan));
}

template <class Plan>
auto take_plan(PlanStore<Plan>& store, std::string_view id) -> std::expected<Plan, CoreError> {
    return store.take(id);
}

}  // namespace pv
