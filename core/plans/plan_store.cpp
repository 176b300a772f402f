/*
 * Holds a bounded list of plans, each of which can be taken once. Both insert and take read the
 * clock under the lock and drop expired entries first, so an expired plan is never handed out. New
 * entries go to the back, which is why evicting from the front removes the oldest.
 */
#include "core/plans/plan_store.h"

#include <algorithm>

namespace pv {

auto steady_monotonic_clock() -> MonotonicClock {
    return [] { return std::chrono::steady_clock::now(); };
}

PlanList::PlanList(std::size_t max_plans, std::chrono::nanoseconds time_to_live, MonotonicClock clock)
    : max_plans_(max_plans), time_to_live_(time_to_live), clock_(std::move(clock)) {}

void PlanList::drop_expired(MonotonicTime now) {
    std::erase_if(entries_, [&](const Entry& e) {
        // A clock that reads earlier than the insertion counts as age zero.
        auto age = now > e.created ? now - e.created : MonotonicTime::duration::zero();
        // With a limit of 600 s, an entry aged 599 s stays and one aged exactly 600 s goes.
        return age >= time_to_live_;
    });
}

void PlanList::insert(std::string id, std::shared_ptr<void> plan) {
    std::lock_guard lock(mutex_);
    auto now = clock_();
    drop_expired(now);
    while (!entries_.empty() && entries_.size() >= max_plans_) entries_.erase(entries_.begin());
    entries_.push_back(Entry{std::move(id), std::move(plan), now});
}

auto PlanList::take(std::string_view id) -> std::shared_ptr<void> {
    std::lock_guard lock(mutex_);
    drop_expired(clock_());
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    if (it == entries_.end()) return nullptr;
    auto plan = std::move(it->plan);
    entries_.erase(it);
    return plan;
}

auto PlanList::size() const -> std::size_t {
    std::lock_guard lock(mutex_);
    // Expired entries still count until the next insert or take drops them.
    return entries_.size();
}

}  // namespace pv
