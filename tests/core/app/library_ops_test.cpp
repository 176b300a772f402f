// The quiet rescan, the background refresh after outside changes and the
// library step of the start, on a real context and real library folders.

#include "core/app/library_ops.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/context.h"
#include "core/error/display.h"
#include "core/log/log.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"
#include "tests/core/app/context_support.h"
#include "tests/support/threads.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ContextDir;
using testing::RecordingSink;
using testing::test_config;

// Collects warnings by replacing the process-wide log sink, and puts the former one back at the
// end. The sink holds a pointer to this object, so it has to be gone from the log before the
// object is. Declared before the context in a test, it also outlives the context's own logging.
class WarningLog {
public:
    WarningLog() {
        previous_ = log::set_sink(std::make_shared<const log::Sink>([this](const log::Record& r) {
            // Messages may come from the runtime's threads while the test reads the list.
            std::lock_guard lock(mutex_);
            if (r.level == log::Level::Warn) lines_.emplace_back(r.message);
        }));
    }
    ~WarningLog() { log::set_sink(previous_); }
    // Returns a copy made under the lock, so the caller can walk through it while logging goes on.
    auto lines() -> std::vector<std::string> {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::shared_ptr<const log::Sink> previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A loaded context with a folder of its own. The library root is just a path at first: configured
// puts it into the settings, and make_library creates the files, so a test can have either without
// the other.
struct LibraryRun {
    ContextDir dir;
    fs::path root = dir.root() / "Bibliothek";
    std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
    std::shared_ptr<AppContext> ctx;

    explicit LibraryRun(bool configured) {
        auto loaded = load_app_context(test_config(dir.root()), events, testing::test_runtime());
        if (!loaded) {
            // Fatal assertions return from the function and do not compile in a constructor, so
            // the failure is recorded and the constructor left by hand.
            ADD_FAILURE() << display_text(loaded.error());
            return;
        }
        ctx = std::move(*loaded);
        if (configured) {
            auto changed = change_settings(*ctx->settings, [&](Settings& s) { s.library_root = root.string(); });
            if (!changed) ADD_FAILURE() << display_text(changed.error());
        }
    }
    // Writes the library file directly instead of going through initialize_library, together with
    // a single image. That image is the one entry the tests expect after a scan.
    void make_library() {
        dir.file("Bibliothek/.plovan/library.json",
                 R"({"formatVersion":1,"name":"n","collections":[],"createdAt":"2026-01-01T00:00:00Z"})");
        dir.file("Bibliothek/Motive/a.png", "a");
    }
    void start() { ctx->runtime->block_on(open_configured_library(ctx)); }
    // Empty when no library is in the slot. The status is built while the read lock is held, so it
    // cannot mix two states.
    auto status() -> std::optional<LibraryStatus> {
        return ctx->runtime->block_on([](std::shared_ptr<AppContext> ctx) -> Task<std::optional<LibraryStatus>> {
            auto library = co_await ctx->library.read();
            if (!library->has_value()) co_return std::nullopt;
            co_return build_library_status(**library);
        }(ctx));
    }
    // Leaves out the events the start itself sends, which carry other reasons.
    auto watcher_events() -> std::vector<LibraryChanged> {
        std::vector<LibraryChanged> out;
        for (const auto& e : events->events())
            if (const auto* c = std::get_if<LibraryChanged>(&e); c && c->reason == LibraryChangeReason::Watcher)
                out.push_back(*c);
        return out;
    }
    // Waits up to 200 rounds of 50 ms, about 10 seconds, and returns the first event seen.
    auto await_watcher_event() -> std::optional<LibraryChanged> {
        for (int i = 0; i < 200; ++i) {
            if (auto seen = watcher_events(); !seen.empty()) return seen.front();
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }
};

TEST(OpenConfiguredLibrary, RootThatCannotBeOpenedIsWarnedAndLeavesTheSlotEmpty) {
    struct Case {
        const char* name;
        bool folder;
        const char* library_file;
        const char* error_part;
    };
    // The second row has a library file with format version 2, while the good library in these
    // tests has version 1.
    const Case cases[] = {
        {"missing root", false, nullptr, ""},
        {"newer library file", true, R"({"formatVersion":2,"name":"n","collections":[],"createdAt":"t"})",
         "neueren App-Version"},
    };
    for (const auto& c : cases) {
        WarningLog log;
        LibraryRun run(true);
        if (c.folder) run.dir.file("Bibliothek/.plovan/library.json", c.library_file);
        run.start();
        EXPECT_FALSE(run.status()) << c.name;
        const auto lines = log.lines();
        // Exactly one line: the failure is reported once, and loading the context adds no warning
        // of its own.
        ASSERT_EQ(lines.size(), 1u) << c.name;
        const std::string start = "Bibliothek " + path_display_text(run.root) + " nicht geöffnet: ";
        EXPECT_TRUE(lines[0].starts_with(start)) << lines[0];
        EXPECT_NE(lines[0].find(c.error_part), std::string::npos) << lines[0];
    }
}

// Having no library is a normal state, so unlike a root that fails to open it gives no warning.
TEST(OpenConfiguredLibrary, NoRootConfiguredOpensNothing) {
    WarningLog log;
    LibraryRun run(false);
    run.start();
    EXPECT_FALSE(run.status());
    EXPECT_TRUE(log.lines().empty());
}

TEST(OpenConfiguredLibrary, GoodRootIsOpenedWatchedAndRescanned) {
    LibraryRun run(true);
    run.make_library();
    run.start();
    // Read without polling: the start's rescan has been applied by the time start returns.
    const auto status = run.status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->watching);
    EXPECT_EQ(status->entry_count, 1u);
    EXPECT_TRUE(status->last_scan_at);
    EXPECT_TRUE(fs::exists(index_cache_path(run.ctx->folders.cache_dir, run.root)));
    // A page that asked before the library was open learns of it twice: when
    // it is in the slot and when the start's rescan is applied.
    std::vector<LibraryChangeReason> reasons;
    // Keeps the order of sending, and the comparison below also fails on an extra event.
    for (const auto& e : run.events->events())
        if (const auto* c = std::get_if<LibraryChanged>(&e)) reasons.push_back(c->reason);
    EXPECT_EQ(reasons, (std::vector{LibraryChangeReason::RootChanged, LibraryChangeReason::Scan}));
}

// The user picks another root while the start still opens the configured one:
// either the picked library already sits in the slot, or it is recorded in the
// settings and on its way there. Both times the picked one stays, and the
// start's library is closed with its watcher.
TEST(OpenConfiguredLibrary, RootChosenMeanwhileWinsAndTheOtherWatcherStops) {
    for (const bool already_in_slot : {true, false}) {
        // Threads of earlier tests may still count here, so the check at the end looks for exactly
        // one more than this.
        const int readers = test::settled_thread_count("pv-fs-watch", 0);
        LibraryRun run(true);
        run.make_library();
        const fs::path chosen = run.dir.root() / "Gewählt";
        fs::create_directories(chosen);
        std::optional<LibraryState> on_its_way;
        // Takes the place of the real open step. It opens the configured root and then, before
        // returning, picks another one, so the user's choice falls exactly between the opening and
        // the moment the start fills the slot.
        auto open = [&](const std::shared_ptr<AppContext>& ctx, const fs::path& root) {
            auto ours = open_library(ctx, root);
            auto picked = initialize_library(ctx, chosen, true);
            EXPECT_THAT(picked, IsOk());
            if (!picked) return ours;
            if (already_in_slot) {
                // The start must find the slot taken, so the open step waits here until the task
                // has stored the library. That wait also keeps the reference to the promise valid.
                std::promise<void> placed;
                // The context and the state are parameters because these are kept in the
                // coroutine's frame. Captures would live in the lambda object, which is gone once
                // this statement ends.
                ctx->runtime->spawn([](std::shared_ptr<AppContext> ctx, LibraryState state, std::promise<void>& placed) -> Task<void> {
                    auto library = co_await ctx->library.write();
                    *library = std::move(state);
                    placed.set_value();
                }(ctx, std::move(*picked), placed));
                placed.get_future().wait();
            } else {
                // Held back outside the slot, so the root recorded in the settings is the one sign
                // that the user has chosen.
                on_its_way = std::move(*picked);
            }
            return ours;
        };
        run.ctx->runtime->block_on(open_configured_library(run.ctx, open));
        if (!already_in_slot) {
            // The start must leave the slot empty rather than put its own library there; the
            // chosen one arrives afterwards.
            EXPECT_FALSE(run.status());
            run.ctx->runtime->block_on([](std::shared_ptr<AppContext> ctx, LibraryState state) -> Task<void> {
                auto library = co_await ctx->library.write();
                *library = std::move(state);
            }(run.ctx, std::move(*on_its_way)));
        }
        const auto status = run.status();
        ASSERT_TRUE(status) << already_in_slot;
        EXPECT_EQ(status->root, lossy_utf8(chosen.native())) << already_in_slot;
        EXPECT_EQ(settings_snapshot(*run.ctx->settings).library_root, lossy_utf8(chosen.native()));
        // One watcher remains, that of the chosen library. A second would mean that the start's
        // library was dropped without being closed.
        EXPECT_EQ(test::settled_thread_count("pv-fs-watch", readers + 1), readers + 1) << already_in_slot;
    }
}

TEST(RescanLibrary, WithoutLibraryReturnsAndTheRefreshStillSendsItsEvent) {
    LibraryRun run(false);
    run.ctx->runtime->block_on(rescan_library(*run.ctx));
    EXPECT_TRUE(run.events->events().empty());
    // The count in the event has 32 bits. 2^32 + 10 is 4294967306, of which the low 32 bits are
    // 10.
    run.ctx->runtime->block_on(refresh_library_in_background(run.ctx, (std::uint64_t{1} << 32) + 10));
    const auto seen = run.watcher_events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].changed_count, 10u);
    EXPECT_FALSE(run.status());
}

TEST(RescanLibrary, TakesInChangesMadeBehindTheIndex) {
    LibraryRun run(false);
    run.make_library();
    run.ctx->runtime->block_on([](LibraryRun& run) -> Task<void> {
        auto opened = open_library(run.ctx, run.root);
        EXPECT_THAT(opened, IsOk());
        auto library = co_await run.ctx->library.write();
        *library = std::move(*opened);
    }(run));
    // Opening does not scan: the image is on disk but not yet in the index.
    EXPECT_EQ(run.status()->entry_count, 0u);
    run.dir.file("Bibliothek/Motive/b.png", "b");
    run.ctx->runtime->block_on(rescan_library(*run.ctx));
    EXPECT_EQ(run.status()->entry_count, 2u);
    // One file changes and the other disappears. The changed one must remain a single entry, so
    // the next count is 1.
    run.dir.file("Bibliothek/Motive/b.png", "bb");
    fs::remove(run.root / "Motive/a.png");
    run.ctx->runtime->block_on(rescan_library(*run.ctx));
    EXPECT_EQ(run.status()->entry_count, 1u);
}

TEST(LibraryWatcher, OutsideChangeRefreshesTheLibraryAndTellsThePage) {
    LibraryRun run(true);
    run.make_library();
    run.start();
    ASSERT_EQ(run.status()->entry_count, 1u);
    // Removed with a plain file system call, so the library can learn of it through its watcher
    // alone.
    fs::remove(run.root / "Motive/a.png");
    const auto event = run.await_watcher_event();
    ASSERT_TRUE(event);
    EXPECT_GE(event->changed_count, 1u);
    // Needs no further wait: the refresh applies its result before it sends the event.
    EXPECT_EQ(run.status()->entry_count, 0u);
}

// The refresh is held at the library lock until the library it was started
// for is gone; then both threads of that library are ended, and the refresh
// still finishes and reports.
TEST(LibraryWatcher, ReleaseStopsBothThreadsAlsoWhileARefreshRuns) {
    // Threads of earlier tests may still be listed for a moment.
    const int readers = test::settled_thread_count("pv-fs-watch", 0);
    // Counted before the library exists, so that the later checks compare differences and not
    // absolute numbers.
    const int event_threads = test::settled_thread_count("pv-lib-events", 0);
    LibraryRun run(true);
    run.make_library();
    run.start();
    // Each thread names itself once it runs, a moment after the start returned.
    EXPECT_EQ(test::settled_thread_count("pv-fs-watch", readers + 1), readers + 1);
    EXPECT_EQ(test::settled_thread_count("pv-lib-events", event_threads + 1), event_threads + 1);
    {
        // Taken from the test thread without waiting, which works because the start has finished
        // with the lock. Holding it keeps the refresh from going on.
        auto library = run.ctx->library.try_write();
        ASSERT_TRUE(library);
        fs::remove(run.root / "Motive/a.png");
        // Well past the quiet period, with room for a loaded machine: the
        // refresh has started and waits for the lock.
        std::this_thread::sleep_for(4s);
        **library = std::nullopt;
        // The lock is still held and the refresh still waits for it, so the threads must end
        // without the refresh having finished. A release that waited for it would hang here.
        EXPECT_EQ(test::settled_thread_count("pv-fs-watch", readers), readers);
        EXPECT_EQ(test::settled_thread_count("pv-lib-events", event_threads), event_threads);
    }
    // Leaving the block freed the lock. The refresh now finds an empty slot and still sends its
    // event.
    EXPECT_TRUE(run.await_watcher_event());
    EXPECT_FALSE(run.status());
}

}  // namespace
}  // namespace pv
