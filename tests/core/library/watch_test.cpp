// The library's event thread on a fake file-system watcher and a clock the
// test drives: the quiet period, what counts, the release, the warning.

#include "core/library/watch.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "tests/support/threads.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Time moves only when the test says so; every wait the event thread begins
// is counted, so the test knows a message has been taken in.
class FakeClock final : public WatchClock {
public:
    auto now() const -> TimePoint override { return TimePoint(std::chrono::nanoseconds(now_ns_.load())); }
    // Ends once ready() holds or the fake time reaches the deadline. It polls every real
    // millisecond because advance() notifies nobody. The wait is counted before the first look at
    // ready(), so a wait that ends at once counts too. mutex_ guards only the counter; `lock`
    // belongs to the caller.
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                    const std::function<bool()>& ready) override {
        {
            std::lock_guard guard(mutex_);
            ++waits_;
        }
        waits_cv_.notify_all();
        while (!ready() && now() < deadline) cv.wait_for(lock, 1ms);
    }
    void advance(std::chrono::nanoseconds d) { now_ns_ += d.count(); }
    auto waits() -> int {
        std::lock_guard guard(mutex_);
        return waits_;
    }
    // Until the event thread has begun its `n`-th wait.
    void await_waits(int n) {
        std::unique_lock guard(mutex_);
        ASSERT_TRUE(waits_cv_.wait_for(guard, 10s, [&] { return waits_ >= n; }));
    }

private:
    // Starts at 1000 s. Atomic because the test advances it while the event thread reads it
    // without taking mutex_.
    std::atomic<std::int64_t> now_ns_{1'000'000'000'000};
    std::mutex mutex_;
    std::condition_variable waits_cv_;
    int waits_ = 0;
};

// Shared by the test and the fake watcher, so `released` can still be read after the watcher is
// gone.
struct FakeSource {
    FsEventHandler handler;
    std::atomic<bool> released{false};
};

class FakeFsWatcher final : public FsWatcher {
public:
    explicit FakeFsWatcher(std::shared_ptr<FakeSource> source) : source_(std::move(source)) {}
    ~FakeFsWatcher() override { source_->released = true; }

private:
    std::shared_ptr<FakeSource> source_;
};

struct Change {
    std::uint64_t count;
    WatchClock::TimePoint at;
};

// One running library watcher with its fakes. The callbacks keep `this`, so the object must stay
// where it is. `watcher` is declared after the clock, mutex, cv and changes it uses and is
// therefore destroyed before them.
struct Watched {
    fs::path root = "/srv/bibliothek";
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Change> changes;
    std::unique_ptr<LibraryWatcher> watcher;
    // Number of waits expected so far. It starts at 1 for the wait the event thread begins before
    // any message; send() raises it by one per message.
    int waits = 1;

    Watched() {
        LibraryWatchSeams seams;
        seams.clock = clock;
        seams.watch = [this](const fs::path&, FsEventHandler handler, FsWatchOptions)
            -> std::expected<std::unique_ptr<FsWatcher>, SystemError> {
            source->handler = std::move(handler);
            return std::make_unique<FakeFsWatcher>(source);
        };
        watcher = start_library_watcher(
            root,
            [this](std::uint64_t count) {
                std::lock_guard lock(mutex);
                // The fake time is stored with the count, so a test can check exactly when the
                // refresh came.
                changes.push_back({count, clock->now()});
                cv.notify_all();
            },
            seams);
        clock->await_waits(waits);
    }

    // Sends one message as the reader would and waits until it is taken in.
    void send(FsMessage message) {
        source->handler(std::move(message));
        clock->await_waits(++waits);
    }
    void send_event(FsEventKind kind, std::string_view rel) { send(FsEvent{kind, {root / std::string(rel)}}); }
    // Lets the clock pass `d` and waits until the event thread has looked at it.
    void pass(std::chrono::nanoseconds d) {
        clock->advance(d);
        std::this_thread::sleep_for(20ms);
    }
    auto seen() -> std::vector<Change> {
        std::lock_guard lock(mutex);
        return changes;
    }
    // After 10 s it returns whatever has arrived, so callers check the size before they index.
    auto await_changes(std::size_t n) -> std::vector<Change> {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 10s, [&] { return changes.size() >= n; });
        return changes;
    }
};

TEST(LibraryWatch, RelevanceOfChangedPaths) {
    const fs::path root = "/srv/bibliothek";
    struct Case {
        fs::path path;
        bool relevant;
    };
    // Inside .plovan only meta counts, and .plovan itself does not. A dot folder directly under
    // the root is ignored, while Motive/.cache is not. bibliothek2 shares the root's text but is
    // another folder, so whole path components must be compared.
    const Case cases[] = {
        {root / ".plovan/meta/Motive/a.png.json", true},
        {root / ".plovan/library.json", false},
        {root / ".plovan", false},
        {root / ".plovan/tmp/pack-abc123", false},
        {root / ".git/index", false},
        {root / ".stfolder", false},
        {root / "Motive/~$brief.docx", false},
        {root / "Motive/thumbs.db", false},
        {root / "Motive/Thumbs.DB", false},
        {root / "Motive/bild.png.part", false},
        {root / "Projekte/Herbst/projekt.json", true},
        {root / "Motive/.cache/x.png", true},
        {root / "Motive", true},
        {root, true},
        {"/srv/bibliothek2/Motive/a.png", false},
        {"/srv/andere/a.png", false},
        {"/srv", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_relevant_library_path(root, c.path), c.relevant) << c.path;
    EXPECT_TRUE(is_relevant_library_path("/srv/bibliothek/", root / "Motive/a.png"));
}

TEST(LibraryWatch, FoldersThatGetWatches) {
    struct Case {
        std::string_view rel;
        bool watched;
    };
    // .plovan is watched although a change to it is not relevant. .plovanx shows that the name
    // must match in full.
    const Case cases[] = {
        {"Motive", true},          {"Motive/.cache", true}, {".plovan", true},     {".plovan/meta", true},
        {".plovan/meta/Motive", true}, {".plovan/tmp", false}, {".plovan/trash/x", false}, {".git", false},
        {".git/objects", false},   {".plovanx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(library_folder_watched(c.rel), c.watched) << c.rel;
}

TEST(LibraryWatch, TenEventsApartGiveOneRefreshAfterTheQuietPeriod) {
    Watched w;
    // Nine gaps of 200 ms make 1.8 s, longer than the quiet period of 1 s. A single refresh with
    // count 10 thus proves that each event moves the deadline.
    for (int i = 0; i < 10; ++i) {
        if (i > 0) w.pass(200ms);
        w.send_event(FsEventKind::Create, "Motive/bild" + std::to_string(i) + ".png");
    }
    const auto last = w.clock->now();
    w.pass(999ms);
    EXPECT_TRUE(w.seen().empty());
    w.pass(1ms);
    auto changes = w.await_changes(1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].count, 10u);
    // Exact equality works because the fake time stands still until the next pass().
    EXPECT_EQ(changes[0].at, last + 1s);
    w.pass(5s);
    EXPECT_EQ(w.seen().size(), 1u);
}

TEST(LibraryWatch, AccessIrrelevantAndErrorMessagesPostponeButCountNothing) {
    Watched w;
    // One message can count several times: two of its three paths are relevant, which gives the 2
    // expected below.
    w.send(FsEvent{FsEventKind::Modify, {w.root / "Motive/a.png", w.root / "Motive/thumbs.db", w.root / "Motive/b.png"}});
    const FsMessage postponers[] = {
        FsEvent{FsEventKind::Access, {w.root / "Motive/a.png"}},
        FsEvent{FsEventKind::Modify, {w.root / ".plovan/library.json"}},
        FsEvent{FsEventKind::Other, {"/anderswo/a.png"}},
        FsWatchError{w.root / "Motive", SystemError::from_errno(EACCES)},
    };
    // The four messages come 800 ms apart, so 3.2 s pass without a full second of quiet. The
    // refresh is due 1 s after the last one, reached by 900 ms + 100 ms.
    for (const auto& message : postponers) {
        w.pass(800ms);
        w.send(message);
    }
    w.pass(900ms);
    EXPECT_TRUE(w.seen().empty());
    w.pass(100ms);
    auto changes = w.await_changes(1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].count, 2u);

    // Reading alone never starts a refresh.
    w.send_event(FsEventKind::Access, "Motive/a.png");
    w.pass(2s);
    w.send_event(FsEventKind::Remove, ".plovan/library.json");
    w.pass(2s);
    EXPECT_EQ(w.seen().size(), 1u);
}

TEST(LibraryWatch, ReleaseEndsTheEventThreadWithoutWaitingForTheClock) {
    // Threads of earlier tests may still be listed for a moment.
    const int before = test::settled_thread_count("pv-lib-events", 0);
    auto w = std::make_unique<Watched>();
    // The thread names itself once it runs, a moment after the start returned.
    EXPECT_EQ(test::settled_thread_count("pv-lib-events", before + 1), before + 1);
    w->send_event(FsEventKind::Create, "Motive/a.png");
    // The fake clock never reaches the deadline: only the closed channel can end the wait.
    w->watcher.reset();
    EXPECT_TRUE(w->source->released);
    EXPECT_EQ(test::settled_thread_count("pv-lib-events", before), before);
    EXPECT_TRUE(w->seen().empty());
}

TEST(LibraryWatch, WatchLimitIsWarnedOncePerLibrary) {
    auto lines = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    // The sink shares ownership of the list and its mutex, so both last as long as the sink does.
    // The mutex is needed because records may come from the event thread.
    auto previous = log::set_sink(std::make_shared<const log::Sink>([lines, mutex](const log::Record& r) {
        std::lock_guard lock(*mutex);
        if (r.level == log::Level::Warn) lines->emplace_back(r.message);
    }));
    {
        Watched w;
        // ENOSPC is what inotify reports when the watch limit is reached. Two of them for
        // different folders give one warning, which names the library root; EACCES gives none.
        w.send(FsWatchError{w.root / "Motive/neu", SystemError::from_errno(ENOSPC)});
        w.send(FsWatchError{w.root / "Motive/neu2", SystemError::from_errno(ENOSPC)});
        w.send(FsWatchError{w.root / "Motive/zu", SystemError::from_errno(EACCES)});
    }
    log::set_sink(previous);
    std::lock_guard lock(*mutex);
    ASSERT_EQ(lines->size(), 1u);
    EXPECT_EQ(lines->front(), "Bibliotheksordner nicht vollständig beobachtet: /srv/bibliothek");
}

TEST(LibraryWatch, NoWatcherWhenTheFolderCannotBeWatched) {
    LibraryWatchSeams seams;
    seams.watch = [](const fs::path&, FsEventHandler, FsWatchOptions)
        -> std::expected<std::unique_ptr<FsWatcher>, SystemError> {
        return std::unexpected(SystemError::from_errno(ENOSPC));
    };
    // A failed watch gives a null pointer, so callers must check the result before they use it.
    EXPECT_EQ(start_library_watcher("/srv/bibliothek", [](std::uint64_t) {}, seams), nullptr);
}

}  // namespace
}  // namespace pv
