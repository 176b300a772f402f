/*
 * Checks thumbnail rendering with a real app context, PNG files in a temporary library and a cache
 * folder beside it. A test writes sources and index entries, publishes them as the library state
 * and then renders by id. Faults and timing come from a reader hook that runs inside a render; it
 * belongs to no context, so the fixture clears it after each test. The concurrency tests share
 * atomics with that hook to see how renders overlap and whether a waiting writer goes first.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/app/library_ops.h"
#include "core/app/serve.h"
#include "core/error/display.h"
#include "core/library/thumbs.h"
#include "core/log/log.h"
#include "core/util/digest.h"
#include "tests/core/app/context_support.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::ContextDir;

class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override {
        auto ctx = load_app_context(testing::test_config(dir.root()), std::make_shared<testing::RecordingSink>(),
                                    testing::test_runtime());
        ASSERT_THAT(ctx, IsOk());
        ctx_ = *ctx;
        root = dir.root() / "lib";
        fs::create_directories(root);
    }
    void TearDown() override { set_thumbnail_reader_hook(nullptr); }

    // The size comes from the written file but the time is fixed at 1000, which lets a test work
    // out the cache key. The entry only joins the local list; renders see it after open().
    auto add(const std::string& id, const std::string& rel, std::uint32_t w = 8, std::uint32_t h = 8) -> IndexEntry {
        fs::create_directories((root / rel).parent_path());
        test::write_png(root / rel, w, h);
        IndexEntry e;
        e.id = id;
        e.rel_path = rel;
        e.size = fs::file_size(root / rel);
        e.modified_ms = 1000;
        entries.push_back(e);
        return e;
    }
    // Swaps in a whole new state, so a second call plays the part of a later scan. No render may
    // be running, because try_write has to get the lock at once.
    void open() {
        LibraryState state;
        state.root = root;
        state.thumbs_dir = dir.root() / "cache" / "thumbs";
        state.index.merge(entries);
        auto library = ctx_->library.try_write();
        ASSERT_TRUE(library);
        **library = std::move(state);
    }
    auto render(std::string_view id) { return render_thumbnail(*ctx_, id); }

    ContextDir dir;
    std::shared_ptr<AppContext> ctx_;
    fs::path root;
    std::vector<IndexEntry> entries;
};

// The pointer leads into the given error, so that error must outlive it; null means the error is
// of another kind.
auto library_error(const CoreError& e) -> const LibraryError* {
    const auto* lib = std::get_if<CoreError::Library>(&e.value);
    return lib ? &lib->error : nullptr;
}

TEST_F(Thumbnails, CacheKeyComesFromTheIndexAndAHitTouchesNothingElse) {
    EXPECT_THAT(render("a"), IsError()) << "no library";
    EXPECT_TRUE(std::holds_alternative<LibraryError::NotConfigured>(library_error(render("a").error())->value));
    auto a = add("a", "Motive/a.png", 600, 300);
    open();
    auto missing = render("b");
    ASSERT_THAT(missing, IsError());
    EXPECT_TRUE(std::holds_alternative<LibraryError::NotFound>(library_error(missing.error())->value));

    auto first = render("a");
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(first->parent_path(), dir.root() / "cache" / "thumbs");
    // Path, size, time and the text v1 are joined by bars and hashed; the entry's id plays no
    // part.
    EXPECT_EQ(first->filename().string(), short_hash_id(fmt::format("Motive/a.png|{}|1000|v1", a.size)) + ".png");
    // The source changes and then vanishes; the index does not know, so the
    // cached picture stays.
    test::write_png(root / "Motive/a.png", 20, 20);
    fs::remove(root / "Motive/a.png");
    auto again = render("a");
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(*again, *first);
    auto served = read_thumbnail_file(*again);
    ASSERT_TRUE(served);
    // 600 × 300 shrinks by 512 / 600 to 512 × 256. This also shows that the cached file was not
    // redrawn from the 20 × 20 source.
    EXPECT_EQ(test::png_facts(served->bytes).width, 512u);
    EXPECT_EQ(test::png_facts(served->bytes).height, 256u);

    // A scan gives a new size and time: a new key, the old file stays.
    entries.clear();
    auto changed = add("a", "Motive/a.png", 20, 10);
    changed.modified_ms = -5;
    entries = {changed};
    open();
    auto fresh = render("a");
    ASSERT_THAT(fresh, IsOk());
    EXPECT_NE(*fresh, *first);
    EXPECT_TRUE(fs::exists(*first));
    // 20 pixels wide stays 20: a small source is not enlarged.
    EXPECT_EQ(test::png_facts(read_thumbnail_file(*fresh)->bytes).width, 20u);
}

TEST_F(Thumbnails, AFolderAtTheCachePathIsNoThumbnailAndTheWriteFails) {
    auto a = add("a", "a.png");
    open();
    // The folder sits at the exact path this entry's picture would get, so it tests both the cache
    // lookup and the final write.
    fs::create_directories(thumbnail_cache_path(dir.root() / "cache" / "thumbs", a));
    auto r = render("a");
    ASSERT_THAT(r, IsError());
    EXPECT_TRUE(std::holds_alternative<LibraryError::Io>(library_error(r.error())->value)) << display_text(r.error());
}

TEST_F(Thumbnails, ALinkOutOfTheLibraryIsNeverDrawn) {
    add("a", "Motive/a.png");
    ContextDir outside;
    test::write_png(outside.root() / "secret.png", 8, 8);
    open();
    // The swap happens after the entry was indexed, so the index gives no hint of it; the link has
    // to be noticed on disk during the render.
    fs::remove(root / "Motive/a.png");
    fs::create_symlink(outside.root() / "secret.png", root / "Motive/a.png");
    auto r = render("a");
    ASSERT_THAT(r, IsError());
    EXPECT_TRUE(std::holds_alternative<LibraryError::Path>(library_error(r.error())->value)) << display_text(r.error());
    EXPECT_FALSE(fs::exists(dir.root() / "cache" / "thumbs"));
}

TEST_F(Thumbnails, ADecoderCrashBecomesTheFileErrorAndFreesTheLock) {
    add("a", "a.png");
    add("b", "b.png");
    open();
    set_thumbnail_reader_hook([] { throw std::runtime_error("kaputt"); });
    log::CapturingSink logged;
    auto r = render("a");
    std::vector<std::string> errors;
    for (const auto& record : logged.records())
        if (record.level == log::Level::Error) errors.push_back(record.message);
    EXPECT_EQ(errors, std::vector<std::string>{"Vorschau: Absturz im Dekoder abgefangen (kaputt)"});
    ASSERT_THAT(r, IsError());
    const auto* invalid = std::get_if<LibraryError::InvalidInput>(&library_error(r.error())->value);
    ASSERT_TRUE(invalid);
    // The exception's own text appears only in the log; the caller gets a general reason.
    EXPECT_EQ(invalid->reason, "Datei: Vorschau: interner Fehler beim Lesen der Datei");
    set_thumbnail_reader_hook(nullptr);
    EXPECT_TRUE(ctx_->library.try_write()) << "lock released";
    EXPECT_THAT(render("b"), IsOk());
}

std::atomic<int> g_running{0};
std::atomic<int> g_peak{0};
std::atomic<bool> g_hold{false};

void count_render() {
    const int now = ++g_running;
    int peak = g_peak.load();
    // A failed exchange reloads peak, so the loop stops once another thread has stored as much or
    // more: with now at 3 and peak at 2, a stored 4 ends it.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {}
    while (g_hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --g_running;
}

TEST_F(Thumbnails, ParallelRequestsNeverExceedTheCap) {
    for (int i = 0; i < 64; ++i) add(fmt::format("e{}", i), fmt::format("p/{}.png", i));
    open();
    g_running = 0;
    g_peak = 0;
    set_thumbnail_reader_hook(count_render);
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 64; ++i)
        results.push_back(std::async(std::launch::async, [this, i] { return bool(render(fmt::format("e{}", i))); }));
    for (auto& f : results) EXPECT_TRUE(f.get());
    EXPECT_LE(g_peak.load(), int(thumbnail_slot_count()));
    // Without this lower bound, renders running one after another would pass too.
    EXPECT_GE(g_peak.load(), 2);
}

TEST_F(Thumbnails, AWriterQueuedBehindRendersGetsTheLockAndLaterReadersWait) {
    add("a", "a.png");
    add("b", "b.png");
    open();
    g_running = 0;
    g_hold = true;
    set_thumbnail_reader_hook(count_render);
    auto render_a = std::async(std::launch::async, [this] { return bool(render("a")); });
    while (g_running.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> wrote{false};
    std::promise<void> writer_done;
    // State is passed as parameters because they live in the coroutine frame, while captures would
    // die with the temporary lambda at the end of this statement. The two pointers stay valid
    // because the test waits for the promise before its locals go.
    ctx_->runtime->spawn([](std::shared_ptr<AppContext> ctx, std::atomic<bool>* wrote, std::promise<void>* done) -> Task<void> {
        auto library = co_await ctx->library.write();
        wrote->store(true);
        library.reset();
        done->set_value();
    }(ctx_, &wrote, &writer_done));
    // b must arrive after the writer has queued; a read is refused from then on.
    while (auto probe = ctx_->library.try_read()) {
        probe->reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Render a is still held in the hook with its read lock, so the writer can only be waiting.
    EXPECT_FALSE(wrote.load());
    std::atomic<bool> b_done{false};
    auto render_b = std::async(std::launch::async, [&] {
        const bool ok = bool(render("b"));
        EXPECT_TRUE(wrote.load()) << "the reader behind the writer came first";
        b_done = true;
        return ok;
    });
    // Time for b to slip past the waiting writer if the lock allowed it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(b_done.load());
    // Starts the chain: a finishes and frees the lock, the writer runs, then b. The hook is still
    // set, so b would hang in it if this stayed true.
    g_hold = false;
    EXPECT_TRUE(render_a.get());
    writer_done.get_future().wait();
    EXPECT_TRUE(render_b.get());
}

}  // namespace
}  // namespace pv
