/*
 * Feeds window events to the main window's handler, with a fake host and a test context whose
 * events end in that same host. A drop is worked off on the runtime's blocking pool, where paths
 * become file handles and one event for the page, while a close is decided at once and the verdict
 * is written back into the event. The handler finds the context through the AppState managed by
 * the host, so the fixture registers it before a test sends anything. The last tests do without
 * that state.
 */
#include "desktop/lib/main_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "core/app/context.h"
#include "core/json/reader.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/app_state.h"
#include "desktop/shell/fake_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_context.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::desktop {
namespace {

namespace fs = std::filesystem;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factor 1.5 is what turns the physical drop point 300, 150 into the logical 200, 100
        // expected below.
        host_.add_window("main", 1.5);
        // One blocking worker: the drops run in the order they were handed over,
        // so a marker job after them shows they are done.
        ctx_ = pv::testing::make_test_context(pv::testing::test_config(dir_ / "context"),
                                              std::make_shared<HostEventSink>(host_),
                                              make_runtime(RuntimeOptions{2, 1, std::chrono::milliseconds(60'000)}));
        ASSERT_NE(ctx_, nullptr);
        // Without this registration the handler would ignore drops and let closes proceed, as
        // MainWindowWithoutState shows.
        host_.manage(std::make_shared<AppState>(AppState{ctx_}));
    }
    void TearDown() override {
        // ctx_ is null when SetUp stopped at its assertion. The workers are shut down here, while
        // the host and the temporary folder still exist, since members are destroyed only after
        // TearDown.
        if (ctx_) ctx_->runtime->shutdown();
    }

    // Returns only after the drop has been handled, so a test may read the host's events right
    // away, including when it expects none.
    void drop(std::vector<std::string> paths, double x = 0, double y = 0, std::string label = "main") {
        shell::WindowEvent event{std::move(label), shell::FileDrop{std::move(paths), x, y}};
        handle_main_window_event(host_, event);
        std::promise<void> done;
        ASSERT_TRUE(ctx_->runtime->blocking_pool().submit([&] { done.set_value(); }));
        done.get_future().wait();
    }
    auto close(std::string label = "main") -> bool {
        shell::WindowEvent event{std::move(label), shell::CloseRequested{}};
        handle_main_window_event(host_, event);
        // The handler takes the event by reference and sets prevent in it; true means that the
        // window stays open.
        return std::get<shell::CloseRequested>(event.event).prevent;
    }
    auto file(const std::string& name, const std::string& bytes = "x") -> std::string {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the path is handed out.
        std::ofstream(dir_ / name) << bytes;
        return (dir_ / name).string();
    }

    test::TempDir temp_{"pv-main-window"};
    // Built from temp_, so it has to be declared after it.
    fs::path dir_ = temp_.path();
    shell::FakeHost host_;
    std::shared_ptr<AppContext> ctx_;
};

TEST_F(MainWindowTest, DropsBecomeHandlesInPathOrderAtLogicalPositions) {
    auto png = file("a.png", std::string("\x89PNG\r\n\x1a\n", 8));
    fs::create_directory(dir_ / "ordner");
    auto fifo = (dir_ / "rohr").string();
    // Opening a fifo for reading normally blocks until a writer comes. A handler that looked into
    // the file would hang the only worker, and drop() with it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto gone = (dir_ / "weg.txt").string();

    // Four paths give three handles: the missing file in second place is left out and the others
    // keep their order.
    drop({png, gone, (dir_ / "ordner").string(), fifo}, 300, 150);
    auto events = host_.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "files:dropped");
    auto payload = json::parse(events[0].payload);
    ASSERT_THAT(payload, IsOk());
    const auto& handles = payload->find("handles")->as_array();
    ASSERT_EQ(handles.size(), 3u);
    EXPECT_EQ(handles[0].find("name")->as_string(), "a.png");
    EXPECT_EQ(handles[0].find("mime")->as_string(), "image/png");
    EXPECT_EQ(handles[1].find("name")->as_string(), "ordner");
    EXPECT_EQ(handles[2].find("name")->as_string(), "rohr");  // registered without opening it
    for (const auto& h : handles) EXPECT_EQ(h.find("source")->as_string(), "drop");
    EXPECT_EQ(payload->find("position")->find("x")->as_double(), 200.0);
    EXPECT_EQ(payload->find("position")->find("y")->as_double(), 100.0);
    // Each handle leads back to its path.
    EXPECT_EQ(lookup_file_handle(ctx_->handles, handles[0].find("id")->as_string()), fs::path(png));
}

TEST_F(MainWindowTest, DropsThatGiveNoHandleOrAreNotOnMainSendNothing) {
    drop({(dir_ / "weg").string(), (dir_ / "auch-weg").string()});
    drop({});
    // This file exists, so only the window label can be the reason that nothing is sent. The two
    // drops before fail for lack of a usable path.
    drop({file("b.txt")}, 0, 0, "other");
    EXPECT_TRUE(host_.events().empty());
}

TEST_F(MainWindowTest, AnUnreadableScaleFactorCountsAsOne) {
    // With the window gone there is no factor to read, so the point stays at 300, 150.
    host_.remove_window("main");
    drop({file("c.txt")}, 300, 150);
    ASSERT_EQ(host_.events().size(), 1u);
    EXPECT_NE(host_.events()[0].payload.find(R"("position":{"x":300.0,"y":150.0})"), std::string::npos);
    // A factor of zero counts as 1 too; dividing by it would give no usable position. With 2.0
    // below, y comes to 150 / 2 = 75.
    host_.add_window("main", 0.0);
    EXPECT_EQ(logical_drop_position(host_, "main", 300, 150).x, 300.0);
    host_.add_window("zwei", 2.0);
    EXPECT_EQ(logical_drop_position(host_, "zwei", 300, 150).y, 75.0);
}

TEST_F(MainWindowTest, CloseIsHeldBackOnlyWhileJobsRunAndNotOnceAllowed) {
    EXPECT_FALSE(close());
    EXPECT_TRUE(host_.events().empty());

    auto job = start_job(ctx_->jobs, JobKind::LibraryScan, "Bibliothek", "library:scan", true);
    ASSERT_THAT(job, IsOk());
    // Starting the job may already have sent events, so the checks below count from here.
    auto before = host_.events().size();
    // A close of another window proceeds even while the job runs. It must not announce anything
    // either, or the count of before + 1 would be off.
    EXPECT_FALSE(close("other"));
    EXPECT_TRUE(close());
    auto events = host_.events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().name, "app:closeRequested");
    EXPECT_NE(events.back().payload.find(job->id()), std::string::npos);
    EXPECT_NE(events.back().payload.find(R"("kind":"libraryScan")"), std::string::npos);

    // The job is still running at this point, so the flag alone lets the close through, and no
    // second announcement is sent.
    ctx_->close_allowed = true;
    EXPECT_FALSE(close());
    EXPECT_EQ(host_.events().size(), before + 1);
    complete_job(std::move(*job), NoResult{});
}

TEST(MainWindowWithoutState, DropsAreIgnoredAndClosesProceed) {
    shell::FakeHost host;
    host.add_window("main");
    shell::WindowEvent close{"main", shell::CloseRequested{}};
    handle_main_window_event(host, close);
    EXPECT_FALSE(std::get<shell::CloseRequested>(close.event).prevent);
    shell::WindowEvent drop{"main", shell::FileDrop{{"/etc/hostname"}, 1, 1}};
    handle_main_window_event(host, drop);
    EXPECT_TRUE(host.events().empty());
}

TEST(SecondStart, BringsMainForwardAndNothingElse) {
    shell::FakeHost host;
    // Without a main window nothing is done at all. The arguments and the folder of the second
    // start have no effect in either call.
    focus_main_window(host, {"--egal"}, "/tmp");
    EXPECT_TRUE(host.operations().empty());
    host.add_window("main");
    focus_main_window(host, {"--egal", "datei.png"}, "/tmp");
    // The order counts: the window is brought back from its minimized state before it gets the
    // focus.
    EXPECT_EQ(host.operations(), (std::vector<std::string>{"unminimize:main", "focus:main"}));
    EXPECT_TRUE(host.events().empty());
}

}  // namespace
}  // namespace pv::desktop
