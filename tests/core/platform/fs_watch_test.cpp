// The inotify watcher on real trees: what it reports, under which paths, and
// that watches follow folders that are made, moved in the tree, moved out and
// deleted. Every check waits for an event that must come; what must not come
// is checked after a later marker event, since one watcher reports in order.

#include "core/platform/fs_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gathers the watcher's messages under a mutex so that the test thread can wait for them. Nothing
// is ever removed: a wait also succeeds on an event that came earlier, and the absence checks
// cover the whole history. Tests therefore use a fresh name whenever they need to prove that an
// event is new.
class Collector {
public:
    auto handler() -> FsEventHandler {
        // The handler keeps a bare pointer to this object, so the collector has to outlive the
        // watcher that calls it.
        return [this](FsMessage message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(message));
            cv_.notify_all();
        };
    }

    // Waits for an event of `kind` naming exactly `path`.
    auto wait_for(FsEventKind kind, const fs::path& path, std::chrono::milliseconds limit = 10s) -> bool {
        std::unique_lock lock(mutex_);
        // The condition is tested before sleeping, so an event that arrived before the call is
        // found at once. After the limit the result is false if it is still missing.
        return cv_.wait_for(lock, limit, [&] { return count_locked(kind, path) > 0; });
    }

    auto wait_for_error(const fs::path& path) -> bool {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] {
            for (const auto& m : messages_)
                if (const auto* e = std::get_if<FsWatchError>(&m); e && e->path == path) return true;
            return false;
        });
    }

    // Whether any event named `path` or something below it.
    auto saw_at_or_below(const fs::path& path) -> bool {
        std::lock_guard lock(mutex_);
        // A plain text prefix: "/r/a" also matches "/r/ab". As the tests use this only to show
        // absence, a wider match can only make them stricter.
        const std::string prefix = path.string();
        for (const auto& m : messages_)
            if (const auto* e = std::get_if<FsEvent>(&m))
                for (const auto& p : e->paths)
                    if (p.string().starts_with(prefix)) return true;
        return false;
    }

private:
    // The caller must hold the mutex. One event may name several paths, and each equal one adds 1.
    auto count_locked(FsEventKind kind, const fs::path& path) const -> int {
        int n = 0;
        for (const auto& m : messages_)
            if (const auto* e = std::get_if<FsEvent>(&m); e && e->kind == kind)
                for (const auto& p : e->paths) n += p == path;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<FsMessage> messages_;
};

// Member order matters: members are destroyed in reverse, so the watcher goes first, while the
// collector it reports to and the folder it watches still exist.
struct Tree {
    test::TempDir dir{"pv-fswatch"};
    fs::path root = dir / "root";
    Collector events;
    std::unique_ptr<FsWatcher> watcher;

    explicit Tree(FsWatchOptions options = {}) {
        // Made before the watcher starts, so the initial walk finds them and their creation is not
        // reported as an event.
        fs::create_directories(root / "a" / "b");
        fs::create_directories(root / "c");
        auto started = watch_tree(root, events.handler(), std::move(options));
        // A constructor cannot return the error, so a failed start leaves the pointer null and the
        // tests assert on it first.
        if (started) watcher = std::move(*started);
    }
};

TEST(FsWatch, ReportsFilesMadeRenamedAndDeletedInNestedFolders) {
    Tree t;
    ASSERT_TRUE(t.watcher);
    const auto f = t.root / "a" / "b" / "f.txt";
    const auto g = t.root / "a" / "b" / "g.txt";
    test::write_file(f, "1");
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, f));
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Modify, f));
    fs::rename(f, g);
    // A rename inside the tree is expected as two events, a Remove of the old name and a Create of
    // the new one.
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Remove, f));
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, g));
    (void)test::read_file(g);
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Access, g));
    fs::remove(g);
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Remove, g));
}

TEST(FsWatch, FolderMadeAndFilledAtOnceIsWatchedThroughout) {
    Tree t;
    ASSERT_TRUE(t.watcher);
    const auto made = t.root / "c" / "neu";
    fs::create_directories(made / "x" / "y");
    test::write_file(made / "x" / "y" / "early.txt", "1");
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, made));
    // A folder made below before the walk reached it gets its watch when its
    // own creation event is read, which may come after the parent's; a file
    // written in that gap is covered by the folder's event. Once one file
    // there is seen, the whole new subtree is watched.
    bool watched = false;
    // Each round writes a new name, because a file made before the watch existed would not be
    // announced again. 50 rounds of 200 ms give up after about 10 s.
    for (int i = 0; i < 50 && !watched; ++i) {
        const auto probe = made / "x" / "y" / ("probe-" + std::to_string(i));
        test::write_file(probe, "1");
        watched = t.events.wait_for(FsEventKind::Create, probe, 200ms);
    }
    ASSERT_TRUE(watched);
    test::write_file(made / "x" / "late.txt", "1");
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, made / "x" / "late.txt"));
    test::write_file(made / "x" / "y" / "late.txt", "1");
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, made / "x" / "y" / "late.txt"));
}

TEST(FsWatch, FolderMovedInTheTreeReportsUnderItsNewPath) {
    Tree t;
    ASSERT_TRUE(t.watcher);
    fs::create_directories(t.root / "a" / "m" / "sub");
    // Makes sure that the folder was noticed under its old path before it moves, so that its watch
    // has a path to correct.
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, t.root / "a" / "m"));
    const auto moved = t.root / "c" / "m";
    fs::rename(t.root / "a" / "m", moved);
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, moved));
    test::write_file(moved / "one.txt", "1");
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, moved / "one.txt"));
    test::write_file(moved / "sub" / "two.txt", "2");
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, moved / "sub" / "two.txt"));
    // Both files were already reported under the new path, so a report under the old one would
    // show a stale path in the watch.
    EXPECT_FALSE(t.events.saw_at_or_below(t.root / "a" / "m" / "one.txt"));
    EXPECT_FALSE(t.events.saw_at_or_below(t.root / "a" / "m" / "sub" / "two.txt"));
}

TEST(FsWatch, FolderDeletedAndMadeAgainIsWatchedAgain) {
    Tree t;
    ASSERT_TRUE(t.watcher);
    const auto b = t.root / "a" / "b";
    fs::remove_all(b);
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Remove, b));
    fs::create_directories(b);
    // The first "b" existed before the watcher started, so this Create can only come from the
    // folder made again.
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, b));
    test::write_file(b / "neu.txt", "1");
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, b / "neu.txt"));
}

TEST(FsWatch, FolderMovedOutIsNoLongerReported) {
    Tree t;
    ASSERT_TRUE(t.watcher);
    // A sibling of the root inside the same temporary folder, so the move leaves the watched tree
    // but stays a plain rename.
    const auto outside = t.dir / "draussen";
    fs::rename(t.root / "a", outside);
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Remove, t.root / "a"));
    // The nested folder "b" had a watch of its own, so this file checks that the watches below the
    // moved folder are dropped too.
    test::write_file(outside / "b" / "spaeter.txt", "1");
    test::write_file(outside / "auch.txt", "1");
    test::write_file(t.root / "c" / "marke.txt", "1");
    ASSERT_TRUE(t.events.wait_for(FsEventKind::Create, t.root / "c" / "marke.txt"));
    EXPECT_FALSE(t.events.saw_at_or_below(t.root / "a" / "b" / "spaeter.txt"));
    EXPECT_FALSE(t.events.saw_at_or_below(t.root / "a" / "auch.txt"));
    EXPECT_FALSE(t.events.saw_at_or_below(outside));
}

TEST(FsWatch, FoldersRefusedByTheOptionsGetNoWatch) {
    FsWatchOptions options;
    // The callback gets the path relative to the root, so "c" names only the top-level folder.
    options.watch_folder = [](std::string_view rel) { return rel != "c"; };
    Tree t(std::move(options));
    ASSERT_TRUE(t.watcher);
    test::write_file(t.root / "c" / "still.txt", "1");
    test::write_file(t.root / "a" / "marke.txt", "1");
    ASSERT_TRUE(t.events.wait_for(FsEventKind::Create, t.root / "a" / "marke.txt"));
    EXPECT_FALSE(t.events.saw_at_or_below(t.root / "c" / "still.txt"));
}

// A folder whose watch fails stays unwatched and is reported; an overflow
// counts as a change of the root and walks the tree for missing watches.
TEST(FsWatch, FailedWatchIsReportedAndOverflowAddsMissingWatches) {
    // Shared because the callback stored with the watcher and the test both use it, and atomic
    // because they may run on different threads. It starts as false so that setting up succeeds.
    auto refuse = std::make_shared<std::atomic<bool>>(false);
    FsWatchOptions options;
    options.fail_watch = [refuse](const fs::path& path) -> std::optional<int> {
        // ENOSPC is what inotify returns when the user's limit of watches is reached.
        if (*refuse && path.filename() == "voll") return ENOSPC;
        return std::nullopt;
    };
    Tree t(std::move(options));
    ASSERT_TRUE(t.watcher);
    *refuse = true;
    const auto full = t.root / "c" / "voll";
    fs::create_directories(full);
    EXPECT_TRUE(t.events.wait_for_error(full));
    test::write_file(full / "ungesehen.txt", "1");
    test::write_file(t.root / "a" / "marke1.txt", "1");
    ASSERT_TRUE(t.events.wait_for(FsEventKind::Create, t.root / "a" / "marke1.txt"));
    EXPECT_FALSE(t.events.saw_at_or_below(full / "ungesehen.txt"));

    *refuse = false;
    simulate_overflow(*t.watcher);
    // The root event is awaited before the file is written, since a file made ahead of the new
    // watch would go unreported.
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Any, t.root));
    test::write_file(full / "gesehen.txt", "1");
    EXPECT_TRUE(t.events.wait_for(FsEventKind::Create, full / "gesehen.txt"));
}

TEST(FsWatch, WatchLimitWhileSettingUpFailsTheStart) {
    test::TempDir dir{"pv-fswatch"};
    fs::create_directories(dir / "root" / "a" / "b");
    Collector events;
    FsWatchOptions options;
    options.fail_watch = [](const fs::path& path) -> std::optional<int> {
        if (path.filename() == "b") return ENOSPC;
        return std::nullopt;
    };
    // During setup a refused watch is fatal and its code is passed on, whereas the same refusal
    // later only produces an error message for the folder.
    auto started = watch_tree(dir / "root", events.handler(), std::move(options));
    ASSERT_THAT(started, IsError());
    EXPECT_EQ(started.error().code(), ENOSPC);
    EXPECT_THAT(watch_tree(dir / "fehlt", events.handler()), IsError());
}

}  // namespace
}  // namespace pv
