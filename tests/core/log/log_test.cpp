/*
 * Writes records through the free logging functions while capturing sinks are bound, then reads
 * the captured records back to check content, level filtering, nesting and thread use. The bound
 * sink and the maximum level are shared by all threads, so a test that changes either by hand puts
 * the old value back. A CapturingSink binds itself when built and gives way to the earlier sink at
 * the end of its scope.
 */
#include "core/log/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace pv::log {
namespace {

TEST(Log, CapturingSinkKeepsLevelTargetMessageAndFields) {
    CapturingSink sink;
    error("plovan_core::error", "interner Fehler: x", {{"correlation_id", "abc"}});
    info("plovan_core::library", "Bibliothek geöffnet");
    const auto records = sink.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, Level::Error);
    EXPECT_EQ(records[0].target, "plovan_core::error");
    EXPECT_EQ(records[0].message, "interner Fehler: x");
    // A missing key yields a null pointer, so this is asserted before the dereference below.
    ASSERT_NE(records[0].field("correlation_id"), nullptr);
    EXPECT_EQ(*records[0].field("correlation_id"), "abc");
    EXPECT_EQ(records[1].field("correlation_id"), nullptr);
}

TEST(Log, LevelFilterDropsMoreVerboseRecords) {
    CapturingSink sink;
    const auto before = max_level();
    struct Case { LevelFilter filter; Level level; bool written; };
    const Case cases[] = {
        {LevelFilter::Off, Level::Error, false},  {LevelFilter::Error, Level::Error, true},
        {LevelFilter::Error, Level::Warn, false}, {LevelFilter::Info, Level::Info, true},
        {LevelFilter::Info, Level::Debug, false}, {LevelFilter::Trace, Level::Trace, true},
    };
    // A running total, since the sink keeps the records of earlier cases: 0, 1, 1, 2, 2, 3 over
    // the six rows.
    size_t expected = 0;
    for (const auto& c : cases) {
        set_max_level(c.filter);
        write(c.level, "t", "m");
        if (c.written) ++expected;
        EXPECT_EQ(sink.records().size(), expected) << static_cast<int>(c.filter) << " " << static_cast<int>(c.level);
    }
    set_max_level(before);
}

TEST(Log, NestedCapturesRestoreThePreviousSink) {
    CapturingSink outer;
    {
        CapturingSink inner;
        error("t", "inner");
        EXPECT_EQ(inner.records().size(), 1u);
    }
    error("t", "outer");
    ASSERT_EQ(outer.records().size(), 1u);
    EXPECT_EQ(outer.records()[0].message, "outer");
}

TEST(Log, ConcurrentWritersLoseNoRecord) {
    CapturingSink sink;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 500; ++i) error("t", "m");
        });
    }
    for (auto& t : threads) t.join();
    // 8 threads times 500 records; the joins above make sure that no writer is still running.
    EXPECT_EQ(sink.records().size(), 4000u);
}

TEST(Log, NoSinkBoundDropsRecords) {
    auto previous = set_sink(nullptr);
    error("t", "nowhere");  // must not crash
    set_sink(previous);
}

}  // namespace
}  // namespace pv::log
