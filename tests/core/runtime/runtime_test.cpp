/*
 * Tests the runtime that carries coroutines, its thread pools and the lock that may be held across
 * a suspension. Work is handed to a pool with run_blocking and its result comes back as an
 * expected, with exceptions turned into an internal error. block_on waits for a task in the test
 * thread, while spawn delivers the result to a callback, which the tests forward through a
 * promise. The lock tests use a single scheduler thread and a log of events to make the order of
 * arrival observable.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/async_rw_lock.h"
#include "core/runtime/run_blocking.h"
#include "core/runtime/runtime.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// Gives a placeholder for other error kinds, so a wrong kind shows up as a readable difference
// instead of a null dereference.
auto internal_text(const CoreError& e) -> std::string {
    auto* internal = e.get_if<CoreError::Internal>();
    return internal ? internal->message : std::string("<not internal>");
}

TEST(RunBlocking, PassesValuesAndErrorsThroughAndTurnsAbnormalEndsIntoWorkerFailures) {
    Runtime rt(RuntimeOptions{.worker_threads = 2});
    auto& pool = rt.blocking_pool();

    auto value = rt.block_on(run_blocking(pool, [] { return 42; }));
    ASSERT_THAT(value, IsOk());
    EXPECT_EQ(*value, 42);

    // A job that returns an expected itself is not wrapped a second time: its own error arrives as
    // it is, without the worker failure text.
    auto own_error = rt.block_on(run_blocking(pool, []() -> std::expected<int, CoreError> {
        return std::unexpected(CoreError(CoreError::PlanExpired{"p1"}));
    }));
    ASSERT_THAT(own_error, IsError());
    ASSERT_TRUE(own_error.error().is<CoreError::PlanExpired>());

    auto thrown = rt.block_on(run_blocking(pool, []() -> int { throw std::runtime_error("Platte voll"); }));
    ASSERT_THAT(thrown, IsError());
    EXPECT_EQ(internal_text(thrown.error()), "Arbeitsthread abgebrochen: Platte voll");

    auto unit = rt.block_on(run_blocking(pool, [] {}));
    EXPECT_THAT(unit, IsOk());

    // The application keeps running after a failed worker.
    auto again = rt.block_on(run_blocking(pool, [] { return std::string("weiter"); }));
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(*again, "weiter");
}

TEST(RunBlocking, JobDroppedByShutdownIsAWorkerFailure) {
    BlockingPool pool(1, std::chrono::milliseconds(1000));
    // The pool is closed before the job is handed in. The awaiting coroutine must still be resumed
    // with an error, or block_on would never return.
    pool.shutdown();
    Runtime rt(RuntimeOptions{.worker_threads = 1});
    auto r = rt.block_on(run_blocking(pool, [] { return 1; }));
    ASSERT_THAT(r, IsError());
    // rfind with start 0 matches only at the beginning, so this is a test for the prefix; the rest
    // of the message is left open.
    EXPECT_EQ(internal_text(r.error()).rfind("Arbeitsthread abgebrochen: ", 0), 0u);
}

// Every job waits until all of them run at once; a fixed pool smaller than
// the number of jobs would never get there.
TEST(BlockingPool, GrowsWhenAllWorkersAreBlocked) {
    constexpr int k_jobs = 24;
    // The limit of 64 is above the 24 jobs, so the pool may grow far enough for all of them to
    // meet.
    BlockingPool pool(64, std::chrono::milliseconds(1000));
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    int finished = 0;
    std::atomic<int> all_met{0};
    for (int i = 0; i < k_jobs; ++i) {
        ASSERT_TRUE(pool.submit([&] {
            std::unique_lock lock(m);
            ++running;
            cv.notify_all();
            // Waiting gives up the mutex, which lets the next job count itself. running never goes
            // down, so the condition stays true once reached. The time limit turns a pool that
            // does not grow into a failed test instead of a hang.
            if (cv.wait_for(lock, std::chrono::seconds(30), [&] { return running == k_jobs; })) ++all_met;
            ++finished;
            cv.notify_all();
        }));
    }
    {
        std::unique_lock lock(m);
        // Jobs refer to the locals of this test, so it waits until they have finished before going
        // on.
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished == k_jobs; });
    }
    pool.shutdown();
    EXPECT_EQ(all_met.load(), k_jobs);
}

// A burst on the compute pool must leave the cores to the scheduler and the
// blocking work first.
TEST(Runtime, ComputeWorkersRunBelowTheOtherThreads) {
    // On Linux the nice value belongs to the thread, so asking with the thread id gives the value
    // of whichever thread runs this.
    auto own_nice = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
    Runtime rt(RuntimeOptions{.worker_threads = 2, .compute_threads = 2});
    auto measured = rt.block_on([](Runtime& r, auto nice) -> Task<std::vector<int>> {
        auto blocking = co_await run_blocking(r.blocking_pool(), nice);
        auto compute = co_await run_blocking(r.compute_pool(), nice);
        // -100 lies outside the nice range of -20 to 19. A failed job therefore misses both
        // expectations instead of passing for a measurement.
        co_return std::vector<int>{nice(), blocking.value_or(-100), compute.value_or(-100)};
    }(rt, own_nice));
    const int scheduler = measured[0], blocking = measured[1], compute = measured[2];
    // 19 is the highest nice value, so the compute threads could not be placed any lower.
    if (scheduler >= 19) GTEST_SKIP() << "started at the lowest priority";
    EXPECT_EQ(blocking, scheduler);
    EXPECT_GT(compute, scheduler);
}

TEST(Runtime, SpawnDeliversResultAndExceptionsOnce) {
    Runtime rt(RuntimeOptions{.worker_threads = 2});
    std::promise<std::expected<int, CoreError>> ok;
    // The lambda object is gone at the end of this statement, while its coroutine may still run.
    // Tasks started this way therefore take what they need as parameters and capture nothing. A
    // second call of the callback would make set_value throw.
    rt.spawn<int>([]() -> Task<int> { co_return 7; }(), [&](std::expected<int, CoreError> r) { ok.set_value(r); });
    auto r = ok.get_future().get();
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(*r, 7);

    std::promise<std::expected<int, CoreError>> bad;
    rt.spawn<int>([]() -> Task<int> {
        throw std::runtime_error("kaputt");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would be
        // thrown while the argument is built, before spawn is entered.
        co_return 0;
    }(),
                  [&](std::expected<int, CoreError> r) { bad.set_value(r); });
    auto b = bad.get_future().get();
    ASSERT_THAT(b, IsError());
    EXPECT_EQ(internal_text(b.error()), "Arbeitsthread abgebrochen: kaputt");
}

// One scheduler thread, so handlers run in the order they were queued; a
// no-op round trip makes sure every spawned task has reached its wait.
struct LockFixture {
    Runtime rt{RuntimeOptions{.worker_threads = 1}};
    AsyncRwLock lock;
    std::mutex m;
    std::vector<std::string> log;
    void note(std::string s) {
        // The scheduler thread appends while the test thread reads the log.
        std::lock_guard g(m);
        log.push_back(std::move(s));
    }
    void settle() {
        rt.block_on([]() -> Task<void> { co_return; }());
    }
};

TEST(AsyncRwLock, HeldAcrossAwaitAndFairInArrivalOrder) {
    LockFixture f;
    std::promise<void> release_first;
    // Shared, because the future is copied into the coroutine and from there into the blocking
    // job.
    auto released = release_first.get_future().share();

    f.rt.spawn([](LockFixture& f, std::shared_future<void> released) -> Task<void> {
        auto guard = co_await f.lock.read();
        f.note("r1+");
        // Suspends while holding the lock.
        auto wait = [released] { released.wait(); };
        // The wait happens on the blocking pool. On the only scheduler thread it would stop the
        // other tasks and settle() as well.
        auto waited = co_await run_blocking(f.rt.blocking_pool(), std::move(wait));
        EXPECT_THAT(waited, IsOk());
        f.note("r1-");
    }(f, released));
    // Settling after each step fixes the order of arrival: first reader, writer, then the two
    // later readers.
    f.settle();
    f.rt.spawn([](LockFixture& f) -> Task<void> {
        auto guard = co_await f.lock.write();
        f.note("w+");
        // The writer suspends too while it holds the lock; no reader may get in between "w+" and
        // "w-".
        auto done = co_await run_blocking(f.rt.blocking_pool(), [] {});
        EXPECT_THAT(done, IsOk());
        f.note("w-");
    }(f));
    f.settle();
    f.rt.spawn([](LockFixture& f) -> Task<void> {
        auto guard = co_await f.lock.read();  // arrives after the writer: waits for it
        f.note("r2+");
    }(f));
    f.rt.spawn([](LockFixture& f) -> Task<void> {
        auto guard = co_await f.lock.read();
        f.note("r3+");
    }(f));
    f.settle();
    {
        // The guard must end with this block, since the tasks need the mutex for their notes once
        // the first reader is released.
        std::lock_guard g(f.m);
        EXPECT_EQ(f.log, (std::vector<std::string>{"r1+"}));
    }
    release_first.set_value();
    // settle() covers only what is queued on the scheduler, not jobs still on the blocking pool,
    // so it is repeated until all six notes are there. The bound lets a stuck lock fail in the
    // comparison below.
    for (int i = 0; i < 100000; ++i) {
        f.settle();
        std::lock_guard g(f.m);
        if (f.log.size() == 6) break;
    }
    std::lock_guard g(f.m);
    EXPECT_EQ(f.log, (std::vector<std::string>{"r1+", "r1-", "w+", "w-", "r2+", "r3+"}));
}

TEST(AsyncRwLock, ReleasedWhenTheHolderEndsByException) {
    LockFixture f;
    std::promise<std::expected<int, CoreError>> failed;
    f.rt.spawn<int>([](LockFixture& f) -> Task<int> {
        auto guard = co_await f.lock.write();
        // The guard lives in the coroutine, so unwinding destroys it and frees the lock. Otherwise
        // the second write below would wait forever.
        throw std::runtime_error("mitten drin");
        co_return 0;
    }(f),
                    [&](std::expected<int, CoreError> r) { failed.set_value(r); });
    EXPECT_THAT(failed.get_future().get(), IsError());
    auto took = f.rt.block_on([](LockFixture& f) -> Task<bool> {
        auto guard = co_await f.lock.write();
        co_return guard.owns_lock();
    }(f));
    EXPECT_TRUE(took);
}

TEST(AsyncRwLock, TryLockHonoursQueuedWaiters) {
    AsyncRwLock lock;
    auto r = lock.try_read();
    ASSERT_TRUE(r);
    // This second guard is a temporary and is released at the end of the statement. Only r still
    // blocks the writer, and resetting it leaves the lock free.
    EXPECT_TRUE(lock.try_read());
    EXPECT_FALSE(lock.try_write());
    r->reset();
    EXPECT_TRUE(lock.try_write());
}

}  // namespace
}  // namespace pv
