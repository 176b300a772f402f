/*
 * Drives a job registry through start, progress, cancel and end, then checks that its lists, the
 * events sent to its sink and the history file on disk agree. The Jobs fixture owns a temporary
 * directory, a recording sink, a hand-moved clock and the registry built over them. Starting a job
 * yields a handle; completing it, failing it or dropping it ends the job and frees its key. An end
 * puts the record into the recent list, rewrites the file and then sends the event, in that order.
 * Ending calls take the handle by move, so a test that needs the id afterwards copies it first.
 */
#include "core/jobs/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/util/time.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::TempDir;

// Records change events from whichever thread sends them. The mutex guards the list alone, so a
// test may read the events while jobs are still ending on other threads.
class CapturingSink : public JobsChangeSink {
public:
    void jobs_changed(JobsChanged change) override {
        // The hook runs before mutex_ is taken, so it may call back into this sink or the registry
        // without locking the same mutex twice.
        if (on_emit) on_emit();
        std::lock_guard lock(mutex_);
        changes_.push_back(std::move(change));
    }
    auto jobs_changed() const -> std::vector<JobsChanged> {
        std::lock_guard lock(mutex_);
        // The copy is made under the lock; a reference would let the caller iterate while another
        // thread appends.
        return changes_;
    }
    // This member is not covered by mutex_, so it has to be set before a second thread can send
    // events. Left empty, it is skipped.
    std::function<void()> on_emit;

private:
    mutable std::mutex mutex_;
    std::vector<JobsChanged> changes_;
};

// The progress throttle reads this instead of the steady clock.
struct FakeClock {
    // The value is shared because the registry keeps the function from clock(), not this struct.
    // Starting at 1,000,000 ms leaves room to turn the clock back by 10,000 ms and stay positive.
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
    auto clock() const -> MonotonicClock {
        // The lambda holds its own copy of the shared pointer: later changes to ms reach the
        // registry, and the value lives as long as the function does.
        return [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
    }
};

// Members are built in this order and destroyed in reverse, so the directory exists before open()
// uses it and outlives the fixture's reference to the registry.
struct Jobs {
    TempDir dir;
    std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
    FakeClock clock;
    std::shared_ptr<JobRegistry> registry;

    Jobs() { open(); }
    // Builds a new registry from what the directory holds now, as a program restart would. The
    // sink and clock stay, so events from before the call still count.
    void open() {
        registry = std::make_shared<JobRegistry>(dir.path() / k_job_history_file, sink, read_job_history(dir.path()),
                                                 clock.clock());
    }
    auto history_file() const -> fs::path { return dir.path() / k_job_history_file; }
    // The key must not belong to a running job, or the start is refused. The check is an EXPECT
    // because the ASSERT macros can only leave a function that returns nothing.
    auto start(std::string key = "library:scan", bool cancellable = true) -> JobHandle {
        auto handle = start_job(registry, JobKind::LibraryScan, "/bibliothek", std::move(key), cancellable);
        EXPECT_THAT(handle, IsOk());
        return std::move(*handle);
    }
    // The file after an end is exactly what the registry holds.
    void expect_file_matches_registry() const {
        auto recent = recent_jobs(*registry);
        // The comparison is byte for byte, so the order and formatting of the records count too.
        // Call it when no job is ending on another thread, since list and file are read one after
        // the other.
        EXPECT_EQ(test::read_file(history_file()), job_history_text({recent.begin(), recent.end()}));
    }
};

// Start and finish get the same wall clock time, the given number of seconds in the past.
// FakeClock plays no part here; it drives the progress throttle and not the age of records.
auto record_finished(int seconds_ago, std::string id) -> JobRecord {
    JobRecord r;
    r.info.id = std::move(id);
    r.info.started_at = format_rfc3339_utc(std::chrono::system_clock::now() - std::chrono::seconds(seconds_ago));
    r.finished_at = r.info.started_at;
    return r;
}

TEST(JobRegistry, SecondJobUnderOneKeyIsBusyWithTheFirstsId) {
    Jobs jobs;
    auto first = jobs.start("library:scan");
    // The target differs from the first job's, yet the start is refused: the key alone decides.
    auto second = start_job(jobs.registry, JobKind::LibraryScan, "/b", "library:scan", true);
    ASSERT_THAT(second, IsError());
    const auto* busy = second.error().get_if<CoreError::Busy>();
    ASSERT_NE(busy, nullptr);
    EXPECT_EQ(busy->info.reason, BusyReason::JobRunning);
    EXPECT_EQ(busy->info.job_id, first.id());
    // One event for the first start; the refused start adds neither an event nor an active entry.
    EXPECT_EQ(jobs.sink->jobs_changed().size(), 1u);
    EXPECT_EQ(active_jobs(*jobs.registry).size(), 1u);

    auto other = jobs.start("library:pack");  // keys are compared as texts, nothing more
    // Ending the first job frees its key, so the next start under it succeeds while the other job
    // is still running.
    complete_job(std::move(first), NoResult{});
    auto again = jobs.start("library:scan");
    EXPECT_NE(again.id(), other.id());
}

TEST(JobRegistry, EachEndIsRecordedOnceAndTheFileFollows) {
    Jobs jobs;
    struct Case {
        // Takes the handle by value, so whichever way of ending is used, the job is over when the
        // call returns.
        std::function<void(JobHandle)> end;
        JobOutcome outcome;
        // Success sets the progress to 1.0 although the job reported none; the other two endings
        // leave it unset.
        std::optional<double> progress;
        std::optional<AppError> error;
        JobResult result;
    };
    const AppError io = AppError::Io{IoOp::Write, "~/x.png", "Kein Platz"};
    // The second and third cases both go through fail_job; the error decides the outcome.
    // Cancelled as the error gives JobOutcome::Cancelled, the Io error gives Failed.
    const Case cases[] = {
        {[](JobHandle h) { complete_job(std::move(h), InstallationResult{"krita"}); }, JobOutcome::Succeeded, 1.0,
         std::nullopt, InstallationResult{"krita"}},
        {[&](JobHandle h) { fail_job(std::move(h), io); }, JobOutcome::Failed, std::nullopt, io, NoResult{}},
        {[](JobHandle h) { fail_job(std::move(h), AppError::Cancelled{}); }, JobOutcome::Cancelled, std::nullopt,
         AppError(AppError::Cancelled{}), NoResult{}},
    };
    // One registry serves the three cases, so the count runs on: a start and an end add two
    // events, giving 2, 4 and 6.
    std::size_t events = 0;
    for (const auto& c : cases) {
        auto handle = jobs.start();
        std::string id = handle.id();
        c.end(std::move(handle));
        events += 2;

        auto recent = recent_jobs(*jobs.registry);
        ASSERT_FALSE(recent.empty());
        // The list is newest first, so the job that just ended is at the front even when earlier
        // cases left records.
        const JobRecord& record = recent.front();
        EXPECT_EQ(record.info.id, id);
        EXPECT_EQ(record.outcome, c.outcome);
        EXPECT_EQ(record.info.progress, c.progress);
        EXPECT_EQ(record.error, c.error);
        EXPECT_EQ(record.result, c.result);
        EXPECT_FALSE(record.finished_at.empty());
        jobs.expect_file_matches_registry();

        auto changed = jobs.sink->jobs_changed();
        ASSERT_EQ(changed.size(), events);
        EXPECT_EQ(changed.back().finished, record);
        // The end event already describes the state after the end: the job is in finished and gone
        // from active.
        EXPECT_TRUE(changed.back().active.empty());
    }
    // A later read of the file gives the same records back.
    auto stored = read_job_history(jobs.dir.path());
    EXPECT_FALSE(stored.unreadable);
    EXPECT_EQ(stored.records, recent_jobs(*jobs.registry));
}

TEST(JobRegistry, DroppedHandleEndsItsJobAsFailed) {
    Jobs jobs;
    std::string first_id;
    {
        auto handle = jobs.start();
        first_id = handle.id();
        // The scope ends both handles, but one record must come of it. If the moved-from handle
        // still ended the job, the size check below would see three records instead of two.
        JobHandle moved = std::move(handle);  // the moved-from handle has nothing left to end
    }
    { auto handle = jobs.start(); }
    auto recent = recent_jobs(*jobs.registry);
    ASSERT_EQ(recent.size(), 2u);
    // The older of the two records stands at the back.
    EXPECT_EQ(recent.back().info.id, first_id);
    std::set<std::string> correlation_ids;
    for (const auto& record : recent) {
        EXPECT_EQ(record.outcome, JobOutcome::Failed);
        EXPECT_EQ(record.result, JobResult(NoResult{}));
        ASSERT_TRUE(record.error.has_value());
        const auto* internal = record.error->get_if<AppError::Internal>();
        ASSERT_NE(internal, nullptr);
        EXPECT_EQ(internal->message, "Auftrag unvollständig beendet");
        EXPECT_EQ(internal->correlation_id.size(), 36u);
        correlation_ids.insert(internal->correlation_id);
    }
    // Two different ids for two dropped jobs: the id is made per end and not shared by the
    // message.
    EXPECT_EQ(correlation_ids.size(), 2u);
    EXPECT_TRUE(active_jobs(*jobs.registry).empty());
    jobs.expect_file_matches_registry();
}

TEST(JobRegistry, EndingAJobThatIsNotRunningChangesNothing) {
    Jobs jobs;
    finish_job(*jobs.registry, "unbekannt", JobOutcome::Succeeded, std::nullopt, NoResult{});
    EXPECT_TRUE(jobs.sink->jobs_changed().empty());
    EXPECT_TRUE(recent_jobs(*jobs.registry).empty());
    // Neither building a registry nor the ignored end creates the file.
    EXPECT_FALSE(fs::exists(jobs.history_file()));
}

TEST(JobRegistry, CancelWhileRunning) {
    Jobs jobs;
    auto handle = jobs.start("print:a", true);
    auto fixed = jobs.start("appUpdate", false);
    std::string id = handle.id();
    std::atomic<bool> working{false};
    // The lambda is mutable because it moves the handle out of its own capture when it ends the
    // job. The id was copied above, before the handle left this thread.
    std::thread worker([&, handle = std::move(handle)]() mutable {
        working = true;
        while (!handle.is_cancelled()) std::this_thread::yield();
        fail_job(std::move(handle), AppError::Cancelled{});
    });
    while (!working) std::this_thread::yield();
    EXPECT_FALSE(cancel_job(*jobs.registry, fixed.id()));  // not cancellable: the token stays untouched
    EXPECT_FALSE(fixed.is_cancelled());
    EXPECT_FALSE(cancel_job(*jobs.registry, "unbekannt"));
    // The call sets the token and returns; the worker sees it at its next poll and ends the job
    // itself.
    EXPECT_TRUE(cancel_job(*jobs.registry, id));
    // The record comes from the worker's fail_job, so the history may be read only after the join.
    worker.join();

    auto recent = recent_jobs(*jobs.registry);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent.front().info.id, id);
    EXPECT_EQ(recent.front().outcome, JobOutcome::Cancelled);
    EXPECT_EQ(recent.front().error, AppError(AppError::Cancelled{}));
    ASSERT_EQ(active_jobs(*jobs.registry).size(), 1u);  // cancelling does not end a job by itself

    auto third = jobs.start("bgremove:b", true);
    // Two jobs are active, but the count covers the cancellable one alone; the fixed job is passed
    // over here as well.
    EXPECT_EQ(cancel_all_jobs(*jobs.registry), 1u);
    EXPECT_TRUE(third.is_cancelled());
    EXPECT_FALSE(fixed.is_cancelled());
}

TEST(JobRegistry, HistoryKeepsTheNewest200AndDropsDayOldRecords) {
    Jobs jobs;
    LoadedJobHistory loaded;
    auto unreadable_time = record_finished(0, "zeit-unlesbar");
    // A time that cannot be parsed gives no age to judge by, and the record is kept instead of
    // dropped.
    unreadable_time.finished_at = "gestern";
    loaded.records.push_back(unreadable_time);
    // One day and two minutes old, just past the limit, so this record must go.
    loaded.records.push_back(record_finished(86'400 + 120, "zu-alt"));
    // With the unreadable one this makes 211 records young enough to keep, 11 more than fit.
    for (int i = 0; i < 210; ++i) loaded.records.push_back(record_finished(60, "r" + std::to_string(i)));
    jobs.registry = std::make_shared<JobRegistry>(jobs.history_file(), jobs.sink, loaded, jobs.clock.clock());

    auto recent = recent_jobs(*jobs.registry);
    ASSERT_EQ(recent.size(), 200u);
    EXPECT_EQ(recent.front().info.id, "zeit-unlesbar");
    EXPECT_EQ(recent[1].info.id, "r0");
    // 200 places hold the unreadable record and 199 of the others, r0 to r198.
    EXPECT_EQ(recent.back().info.id, "r198");

    auto handle = jobs.start();
    std::string id = handle.id();
    complete_job(std::move(handle), NoResult{});
    recent = recent_jobs(*jobs.registry);
    ASSERT_EQ(recent.size(), 200u);
    EXPECT_EQ(recent.front().info.id, id);
    // The new record takes the front and pushes one off the back: 1 new, 1 unreadable and r0 to
    // r197 make 200 again.
    EXPECT_EQ(recent.back().info.id, "r197");
    jobs.expect_file_matches_registry();
}

TEST(JobRegistry, ProgressEventsAreThrottledPerJob) {
    Jobs jobs;
    auto handle = jobs.start();
    auto& ms = *jobs.clock.ms;
    auto events = [&] { return jobs.sink->jobs_changed().size(); };
    // The start itself sends an event, so the counts below begin at one.
    ASSERT_EQ(events(), 1u);

    set_job_progress(*jobs.registry, handle.id(), 0.1, "lesen");
    EXPECT_EQ(events(), 2u);  // the first update is sent at once
    // Four updates at 100, 200, 300 and 400 ms after the sent one, carrying 0.2 to 0.5. They fall
    // inside the throttle interval, so they are stored but not sent.
    for (int step = 1; step < 5; ++step) {
        ms += 100;
        set_job_progress(*jobs.registry, handle.id(), 0.1 * (step + 1), "lesen");
    }
    EXPECT_EQ(events(), 2u);
    auto active = active_jobs(*jobs.registry);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_DOUBLE_EQ(*active.front().progress, 0.5);  // the values are always the latest

    ms += 100;  // 500 ms after the last sent update
    // Progress above 1 is cut to 1.0, and the event carries the new phase with it.
    set_job_progress(*jobs.registry, handle.id(), 1.5, "schreiben");
    EXPECT_EQ(events(), 3u);
    EXPECT_EQ(jobs.sink->jobs_changed().back().active.front().progress, 1.0);
    EXPECT_EQ(jobs.sink->jobs_changed().back().active.front().phase, "schreiben");

    ms -= 10'000;  // a clock that reads earlier sends nothing
    set_job_progress(*jobs.registry, handle.id(), std::nullopt, "warten");
    EXPECT_EQ(events(), 3u);
    // The held-back update still took effect: an empty progress replaces the 1.0 from before.
    EXPECT_EQ(active_jobs(*jobs.registry).front().progress, std::nullopt);

    auto other = jobs.start("library:pack");
    set_job_progress(*jobs.registry, other.id(), 0.2, "packen");  // another job has its own clock
    // The start of the second job is event four and its first update event five, sent at once
    // although the first job's updates are still held back.
    EXPECT_EQ(events(), 5u);
    set_job_progress(*jobs.registry, "unbekannt", 0.2, "x");
    EXPECT_EQ(events(), 5u);
}

TEST(JobRegistry, EventsAreSentAfterTheLockIsReleased) {
    Jobs jobs;
    std::atomic<int> calls{0};
    // A sink that calls back into the registry would deadlock under its lock.
    jobs.sink->on_emit = [&] {
        // These calls take the registry's lock, so they return only if the event is sent outside
        // it.
        active_jobs(*jobs.registry);
        recent_jobs(*jobs.registry);
        ++calls;
    };
    auto handle = jobs.start();
    set_job_progress(*jobs.registry, handle.id(), 0.5, "x");
    complete_job(std::move(handle), NoResult{});
    // One call each for the start, the first progress update and the end.
    EXPECT_EQ(calls, 3);
}

TEST(JobRegistry, UnwritableHistoryIsLoggedAndTheJobStillEnds) {
    Jobs jobs;
    // A plain file stands where the history path needs a directory, so the write fails whatever
    // rights the test runs with.
    test::write_file(jobs.dir.path() / "datei", "x");
    jobs.registry = std::make_shared<JobRegistry>(jobs.dir.path() / "datei" / k_job_history_file, jobs.sink,
                                                  LoadedJobHistory{}, jobs.clock.clock());
    // Created before the job ends so that the warning about the failed write lands in it. This is
    // the log's sink, not the event sink defined above.
    log::CapturingSink log;
    auto handle = jobs.start();
    complete_job(std::move(handle), NoResult{});
    EXPECT_EQ(recent_jobs(*jobs.registry).size(), 1u);
    // The end event goes out although the file could not be written, so listeners do not wait for
    // a job that is over.
    EXPECT_TRUE(jobs.sink->jobs_changed().back().finished.has_value());
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_TRUE(records[0].message.starts_with("Auftragsverlauf nicht gespeichert: ")) << records[0].message;
}

TEST(JobRegistry, ReadersAndStartsDoNotWaitForTheHistoryFile) {
    // The end of a job rewrites the history file; while that write is held up
    // (a slow disk), the lists answer with the ended job already in them and
    // another job starts.
    Jobs jobs;
    // The two promises form a handshake: writing tells the test that the write has begun, done
    // lets the write go on.
    std::promise<void> writing;
    std::promise<void> done;
    auto done_future = done.get_future().share();
    // Only the first write is held. The second job is dropped at the end of the test and writes
    // through the same hook; setting the promise again there would throw.
    std::atomic<bool> first{true};
    bool answered_while_held = false;
    jobs.registry = std::make_shared<JobRegistry>(
        jobs.history_file(), jobs.sink, LoadedJobHistory{}, jobs.clock.clock(),
        [&](const fs::path& path, std::string_view text) {
            if (first.exchange(false)) {
                writing.set_value();
                // Bounded only so that a reader that does wait cannot hang the test.
                answered_while_held = done_future.wait_for(20s) == std::future_status::ready;
            }
            return write_atomic(path, text);
        });
    auto handle = jobs.start("install:a");
    const std::string id = handle.id();
    std::thread ender([&] { complete_job(std::move(handle), NoResult{}); });
    // From here on the first job's end is known to be inside the write.
    writing.get_future().wait();

    // Everything up to set_value must happen while the write is held. The checks wait until after
    // the join, because an ASSERT leaving the test with a joinable thread would terminate the
    // program.
    auto recent = recent_jobs(*jobs.registry);
    auto active = active_jobs(*jobs.registry);
    auto other = start_job(jobs.registry, JobKind::Install, "p", "install:b", true);
    auto events_while_held = jobs.sink->jobs_changed();
    done.set_value();
    ender.join();

    // Written by the ending thread as a plain bool; the join above makes it visible here.
    EXPECT_TRUE(answered_while_held);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent.front().info.id, id);
    EXPECT_TRUE(active.empty());
    ASSERT_THAT(other, IsOk());
    EXPECT_EQ(active_jobs(*jobs.registry).size(), 1u);
    // The end's event follows its write: whoever hears of it finds it in the file.
    for (const auto& e : events_while_held) EXPECT_FALSE(e.finished.has_value());
    auto all = jobs.sink->jobs_changed();
    // After the release the end is announced exactly once.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const JobsChanged& e) { return e.finished && e.finished->info.id == id; }), 1);
    jobs.expect_file_matches_registry();
}

auto corrupt_copies(const fs::path& dir) -> std::vector<fs::path> {
    return test::entries_with_prefix(dir, "jobs-history.json.corrupt-");
}

TEST(JobRegistry, UnreadableHistoryIsMovedAsideBeforeTheFirstRewrite) {
    Jobs jobs;
    test::write_file(jobs.history_file(), "[{\"kaputt\"");
    // The fixture's constructor found no file, so the history has to be read again to meet the
    // broken text.
    jobs.open();
    EXPECT_TRUE(recent_jobs(*jobs.registry).empty());
    EXPECT_EQ(test::read_file(jobs.history_file()), "[{\"kaputt\"");  // loading leaves the file alone

    log::CapturingSink log;
    // The first end moves the broken file aside and then writes a fresh one; the old bytes survive
    // under the copy's name.
    complete_job(jobs.start(), NoResult{});
    auto copies = corrupt_copies(jobs.dir.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex(R"(jobs-history\.json\.corrupt-\d+)")));
    EXPECT_EQ(test::read_file(copies[0]), "[{\"kaputt\"");
    jobs.expect_file_matches_registry();
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Auftragsverlauf war unlesbar und liegt jetzt in " + copies[0].string());

    complete_job(jobs.start(), NoResult{});
    // Moving aside happens once per unreadable load. The second end replaces a file the registry
    // wrote itself and makes no further copy.
    EXPECT_EQ(corrupt_copies(jobs.dir.path()).size(), 1u);
}

TEST(JobRegistry, ReadableOrMissingHistoryIsNotMovedAside) {
    Jobs missing;
    complete_job(missing.start(), NoResult{});
    EXPECT_TRUE(corrupt_copies(missing.dir.path()).empty());

    // A stored record with a key this program does not know loads, and the
    // key is gone after the next end.
    Jobs extra;
    // The file of the first fixture holds one valid record and serves as the base for the altered
    // text.
    auto text = test::read_file(missing.history_file());
    auto at = text.find("\"finishedAt\"");
    // Placed in front of an existing name, the extra member lands inside the record's object and
    // the text stays valid JSON.
    text.insert(at, "\"zusatz\": 1, ");
    test::write_file(extra.history_file(), text);
    extra.open();
    ASSERT_EQ(recent_jobs(*extra.registry).size(), 1u);
    complete_job(extra.start(), NoResult{});
    EXPECT_TRUE(corrupt_copies(extra.dir.path()).empty());
    EXPECT_EQ(test::read_file(extra.history_file()).find("zusatz"), std::string::npos);
    // The loaded record and the new one: the unknown key did not cost the old record its place.
    EXPECT_EQ(recent_jobs(*extra.registry).size(), 2u);
}

TEST(JobRegistry, ManyThreadsLoseAndDoubleNoRecord) {
    Jobs jobs;
    // 32 threads with 5 tries each make at most 160 jobs, under the history limit, so a missing
    // record cannot be blamed on trimming.
    constexpr int k_threads = 32;
    constexpr int k_jobs_per_thread = 5;
    std::mutex ids_mutex;
    std::vector<std::string> started;
    std::vector<std::string> busy_holders;
    std::atomic<bool> done{false};
    std::atomic<int> unreadable_reads{0};

    std::thread reader([&] {
        while (!done) {
            active_jobs(*jobs.registry);
            recent_jobs(*jobs.registry);
            std::string text = test::read_file(jobs.history_file());
            // A text that does not parse would mean the reader caught a half-written file. An
            // empty text is not counted.
            if (!text.empty() && !parse_job_history(text)) ++unreadable_reads;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < k_threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the shared
        // state is captured by reference and outlives the joins.
        workers.emplace_back([&, t] {
            for (int j = 0; j < k_jobs_per_thread; ++j) {
                // One key every thread wants, and one of its own.
                std::string key = j == 2 ? "appUpdate" : "install:" + std::to_string(t) + "-" + std::to_string(j);
                auto handle = start_job(jobs.registry, JobKind::Install, "p", key, true);
                if (!handle) {
                    const auto* busy = handle.error().get_if<CoreError::Busy>();
                    ASSERT_NE(busy, nullptr);
                    ASSERT_TRUE(busy->info.job_id.has_value());
                    std::lock_guard lock(ids_mutex);
                    // A refusal names the job holding the key. Its id is kept to check later that
                    // it was a real job.
                    busy_holders.push_back(*busy->info.job_id);
                    continue;
                }
                {
                    std::lock_guard lock(ids_mutex);
                    // Noted before the handle is moved away by one of the endings below.
                    started.push_back(handle->id());
                }
                set_job_progress(*jobs.registry, handle->id(), 0.5, "arbeiten");
                // Spreads the three endings over threads and tries: thread 0 completes, cancels,
                // drops, completes, cancels, and thread 1 begins one step further.
                switch ((t + j) % 3) {
                case 0:
                    complete_job(std::move(*handle), NoResult{});
                    break;
                case 1:
                    fail_job(std::move(*handle), AppError::Cancelled{});
                    break;
                case 2: {
                    JobHandle dropped = std::move(*handle);
                    break;
                }
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    // Set after the workers are joined, so the reader runs alongside them for the whole load.
    done = true;
    reader.join();

    EXPECT_EQ(unreadable_reads, 0);
    auto recent = recent_jobs(*jobs.registry);
    // Precondition for the comparisons below: beyond the limit the oldest records would be
    // dropped.
    ASSERT_LE(started.size(), k_job_history_limit);
    EXPECT_EQ(recent.size(), started.size());
    std::set<std::string> recorded;
    for (const auto& r : recent) recorded.insert(r.info.id);
    EXPECT_EQ(recorded.size(), recent.size());  // no record twice
    EXPECT_EQ(recorded, std::set<std::string>(started.begin(), started.end()));  // none lost
    for (const auto& holder : busy_holders) EXPECT_TRUE(recorded.contains(holder));
    EXPECT_TRUE(active_jobs(*jobs.registry).empty());
    // With many ends racing, the last write must hold the complete list; an older list written
    // late would show here.
    jobs.expect_file_matches_registry();

    // Counts end events per job, which catches both a missing event and one sent twice.
    std::map<std::string, int> finished_events;
    for (const auto& e : jobs.sink->jobs_changed())
        if (e.finished) ++finished_events[e.finished->info.id];
    EXPECT_EQ(finished_events.size(), started.size());
    for (const auto& [id, count] : finished_events) EXPECT_EQ(count, 1) << id;
}

}  // namespace
}  // namespace pv
