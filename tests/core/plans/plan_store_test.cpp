/*
 * Drives the plan store through insert_plan and take_plan with a hand-moved clock, so that age
 * limits are tested to the nanosecond without waiting. A plan leaves the store in one of three
 * ways: it is taken, it reaches the age limit, or newer plans push it out. Afterwards a take
 * reports the same PlanExpired error with the requested id, which expect_plan_expired checks.
 */
#include "core/plans/plan_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

using namespace std::chrono_literals;

// A monotonic clock that only moves when the test says so.
struct ManualClock {
    // Held by pointer so that the test and the clock inside the store read the same time. Starting
    // at 1000 hours leaves room for set_back.
    std::shared_ptr<MonotonicTime> now = std::make_shared<MonotonicTime>(MonotonicTime{} + 1000h);
    auto clock() const -> MonotonicClock {
        // Captures a copy of the pointer, not of the time, so later moves are seen and the time
        // outlives this struct if needed.
        return [now = now] { return *now; };
    }
    void advance(std::chrono::nanoseconds d) const { *now += d; }
    void set_back(std::chrono::nanoseconds d) const { *now -= d; }
};

struct FakePlan {
    std::string label;
};

void expect_plan_expired(const std::expected<FakePlan, CoreError>& got, const std::string& id) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_THAT(got, IsError()) << "plan " << id << " was still there";
    const auto* expired = got.error().get_if<CoreError::PlanExpired>();
    ASSERT_NE(expired, nullptr);
    EXPECT_EQ(expired->plan_id, id);
}

TEST(PlanStore, ExpiresExactlyAtTheTimeLimit) {
    struct Case {
        std::chrono::nanoseconds age;
        bool still_there;
    };
    // The limit is 600 s and exclusive: one nanosecond less still yields the plan, exactly 600 s
    // does not.
    const Case cases[] = {
        {0s, true},
        {599s, true},
        {600s - 1ns, true},
        {600s, false},
        {3600s, false},
    };
    for (const auto& c : cases) {
        ManualClock t;
        PlanStore<FakePlan> store(t.clock());
        insert_plan(store, "p1", FakePlan{"eins"});
        t.advance(c.age);
        auto got = take_plan(store, "p1");
        if (c.still_there) {
            ASSERT_THAT(got, IsOk()) << c.age.count();
            EXPECT_EQ(got->label, "eins");
        } else {
            expect_plan_expired(got, "p1");
        }
    }
}

TEST(PlanStore, ClockGoingBackwardsCountsAsAgeZero) {
    ManualClock t;
    PlanStore<FakePlan> store(t.clock());
    insert_plan(store, "p1", FakePlan{"eins"});
    // The plan now seems to have been stored 10 hours in the future; a negative age must not count
    // as expired.
    t.set_back(10h);
    auto got = take_plan(store, "p1");
    ASSERT_THAT(got, IsOk());
}

TEST(PlanStore, TwentyFirstPreviewPushesOutTheOldest) {
    ManualClock t;
    PlanStore<FakePlan> store(t.clock());
    // The clock reaches only 21 s in total, far below the 600 s limit, so p1 can be lost only
    // through the limit of 20 entries.
    for (int i = 1; i <= 21; ++i) {
        insert_plan(store, "p" + std::to_string(i), FakePlan{std::to_string(i)});
        t.advance(1s);
    }
    EXPECT_EQ(store.size(), 20u);
    expect_plan_expired(take_plan(store, "p1"), "p1");
    for (int i = 2; i <= 21; ++i) {
        auto got = take_plan(store, "p" + std::to_string(i));
        ASSERT_THAT(got, IsOk()) << i;
        EXPECT_EQ(got->label, std::to_string(i));
    }
}

TEST(PlanStore, ExpiredEntriesGoBeforeTheOldestIsPushedOut) {
    // Ten old plans expire; twenty fresh ones then all fit without evicting
    // any of the fresh ones.
    ManualClock t;
    PlanStore<FakePlan> store(t.clock());
    for (int i = 0; i < 10; ++i) insert_plan(store, "old" + std::to_string(i), FakePlan{});
    // Exactly the age limit, so the ten old plans already count as expired when the first new one
    // comes in.
    t.advance(600s);
    for (int i = 0; i < 20; ++i) insert_plan(store, "new" + std::to_string(i), FakePlan{});
    EXPECT_EQ(store.size(), 20u);
    EXPECT_THAT(take_plan(store, "new0"), IsOk());
    expect_plan_expired(take_plan(store, "old9"), "old9");
}

TEST(PlanStore, APlanCanBeTakenOnlyOnce) {
    ManualClock t;
    PlanStore<FakePlan> store(t.clock());
    insert_plan(store, "p1", FakePlan{"eins"});
    ASSERT_THAT(take_plan(store, "p1"), IsOk());
    expect_plan_expired(take_plan(store, "p1"), "p1");
    // An id that was never inserted gives the same error as one already taken.
    expect_plan_expired(take_plan(store, "nie-vergeben"), "nie-vergeben");
}

TEST(PlanStore, SameIdTwiceGivesTheOlderFirst) {
    ManualClock t;
    PlanStore<FakePlan> store(t.clock());
    insert_plan(store, "gleich", FakePlan{"erst"});
    insert_plan(store, "gleich", FakePlan{"zweit"});
    EXPECT_EQ(store.size(), 2u);
    // Equal ids do not overwrite each other. Each take removes one entry in order of insertion, so
    // the third finds nothing.
    EXPECT_EQ(take_plan(store, "gleich")->label, "erst");
    EXPECT_EQ(take_plan(store, "gleich")->label, "zweit");
    expect_plan_expired(take_plan(store, "gleich"), "gleich");
}

TEST(PlanStore, IdsCompareAsExactTexts) {
    ManualClock t;
    PlanStore<FakePlan> store(t.clock());
    insert_plan(store, "Plan-A", FakePlan{"a"});
    // Neither a change of case nor a trailing blank matches, and such failed takes leave the
    // stored plan in place.
    expect_plan_expired(take_plan(store, "plan-a"), "plan-a");
    expect_plan_expired(take_plan(store, "Plan-A "), "Plan-A ");
    EXPECT_THAT(take_plan(store, "Plan-A"), IsOk());
}

TEST(PlanStore, HoldsMoveOnlyPlans) {
    ManualClock t;
    PlanStore<std::unique_ptr<int>> store(t.clock());
    insert_plan(store, "p", std::make_unique<int>(7));
    auto got = take_plan(store, "p");
    ASSERT_THAT(got, IsOk());
    // The first star opens the expected, the second the unique_ptr.
    EXPECT_EQ(**got, 7);
}

}  // namespace
}  // namespace pv
