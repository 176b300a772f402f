/*
 * Follows application events on their way to the page: an event goes through HostEventSink or
 * emit_app_event, becomes a name with a JSON payload and ends in the host's emit. The tests
 * compare the exact text the page would get, check what happens when the host refuses an event,
 * and make sure that job events are sent only after the job registry has let go of its lock. For
 * that last case a host is used that calls back into the registry from within emit.
 */
#include "desktop/events/app_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "core/jobs/registry.h"
#include "core/log/log.h"
#include "desktop/shell/fake_host.h"

namespace pv::desktop {
namespace {

namespace fs = std::filesystem;

TEST(AppEvents, EmitsNameAndPayloadToThePage) {
    shell::FakeHost host;
    HostEventSink sink(host);
    FileHandleInfo handle{"h1", "a.png", "~/a.png", 3, "image/png", "pvfile://localhost/h1", FileSource::Drop};
    // Without a project id the payload keeps the key and writes null, so the page sees projectId
    // in both forms of this event.
    sink.emit(ProjectsChanged{});
    sink.emit(ProjectsChanged{std::string("p-1")});
    // The payload is compared as text, so key order and number form count: keys come out
    // alphabetically, and the whole numbers 200 and 100 are written as 200.0 and 100.0, while the
    // integer size stays 3.
    sink.emit(FilesDropped{{handle}, DropPosition{200, 100}});
    // The reason is given first and the count second, yet changedCount leads in the JSON because
    // of the alphabetical order.
    sink.emit(LibraryChanged{LibraryChangeReason::PackImport, 4});
    sink.emit(ProgramsChanged{ProgramsChangeReason::SetupChanged});
    auto events = host.events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].name, "projects:changed");
    EXPECT_EQ(events[0].payload, R"({"projectId":null})");
    EXPECT_EQ(events[1].payload, R"({"projectId":"p-1"})");
    EXPECT_EQ(events[2].name, "files:dropped");
    EXPECT_EQ(events[2].payload,
              R"({"handles":[{"displayPath":"~/a.png","id":"h1","mime":"image/png","name":"a.png","size":3,)"
              R"("source":"drop","url":"pvfile://localhost/h1"}],"position":{"x":200.0,"y":100.0}})");
    EXPECT_EQ(events[3].name, "library:changed");
    EXPECT_EQ(events[3].payload, R"({"changedCount":4,"reason":"packImport"})");
    EXPECT_EQ(events[4].name, "programs:changed");
    EXPECT_EQ(events[4].payload, R"({"reason":"setupChanged"})");
}

TEST(AppEvents, AFailedEmitIsLoggedAsAWarningAndDropped) {
    shell::FakeHost host;
    // Set before the event is sent; the text given here comes back at the end of the logged
    // warning.
    host.fail_emits("kein Fenster");
    log::CapturingSink log;
    // The caller gets no error from this call, so the log record is where the failure shows.
    emit_app_event(host, CloseRequested{});
    EXPECT_TRUE(host.events().empty());
    auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_EQ(records[0].message, "Ereignis app:closeRequested nicht gesendet: kein Fenster");
}

// A host whose page, on every event, asks the job registry again, as a page
// listener reloading the job list would. Were an event sent under the
// registry's lock, the first one would never return.
class ReloadingHost final : public shell::Host {
public:
    // Filled in after construction, because the registry needs a forwarder, that needs a sink, and
    // the sink needs this host. emit dereferences it unchecked, so no event may arrive before it
    // is set.
    std::shared_ptr<JobRegistry> registry;
    shell::FakeHost fake;
    std::vector<std::size_t> active_seen;

    // Asks the registry before passing the event on, so entry i of active_seen belongs to event i
    // of the fake host.
    auto emit(std::string_view event, std::string payload) -> std::expected<void, std::string> override {
        active_seen.push_back(active_jobs(*registry).size());
        (void)recent_jobs(*registry);
        return fake.emit(event, std::move(payload));
    }
    void exit(int status) override { fake.exit(status); }
    void restart() override { fake.restart(); }
    auto has_window(std::string_view l) -> bool override { return fake.has_window(l); }
    void window_unminimize(std::string_view l) override { fake.window_unminimize(l); }
    void window_focus(std::string_view l) override { fake.window_focus(l); }
    auto window_scale_factor(std::string_view l) -> std::optional<double> override { return fake.window_scale_factor(l); }
    void show_message(shell::MessageDialog d, std::function<void()> f) override { fake.show_message(std::move(d), std::move(f)); }
    auto pick_save_file(shell::SaveDialog d) -> std::optional<fs::path> override { return fake.pick_save_file(std::move(d)); }
    auto pick_folder(shell::FolderDialog d) -> std::optional<fs::path> override { return fake.pick_folder(std::move(d)); }
    auto pick_files(shell::OpenDialog d) -> std::vector<fs::path> override { return fake.pick_files(std::move(d)); }
    auto open_path(const fs::path& p) -> std::expected<void, std::string> override { return fake.open_path(p); }
    auto open_url(std::string_view u) -> std::expected<void, std::string> override { return fake.open_url(u); }
    auto reveal(const fs::path& p) -> std::expected<void, std::string> override { return fake.reveal(p); }
    auto resource_dir() -> std::expected<fs::path, std::string> override { return fake.resource_dir(); }
    auto package_version() -> std::string override { return fake.package_version(); }
};

TEST(AppEvents, JobEventsLeaveAfterTheRegistrysLockIsReleased) {
    // The process id keeps test processes that run at the same time out of each other's history
    // file.
    auto dir = fs::temp_directory_path() / ("pv-events-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ReloadingHost host;
    host.registry = std::make_shared<JobRegistry>(dir / "jobs-history.json", std::make_shared<JobsChangeForwarder>(std::make_shared<HostEventSink>(host)));

    // Runs on a thread of its own so that the test can wait with a limit. The lambda reports
    // through its return value, where an empty string means success, and the test thread does the
    // checking.
    auto run = std::async(std::launch::async, [&] {
        auto job = start_job(host.registry, JobKind::LibraryScan, "Bibliothek", "library:scan", true);
        if (!job) return std::string("start failed");
        set_job_progress(*host.registry, job->id(), 0.5, "scan");
        // A cancelled job is still held by its handle; completing it afterwards is what moves it
        // from active to finished in the last event.
        cancel_job(*host.registry, job->id());
        complete_job(std::move(*job), NoResult{});
        return std::string();
    });
    // Not a timing check: a deadlock would otherwise hang the suite.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "emitting under the lock";
    EXPECT_EQ(run.get(), "");

    auto events = host.fake.events();
    // The number of events between start and end is left open. Two are needed so that the first
    // and the last are different events.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().name, "jobs:changed");
    EXPECT_NE(events.front().payload.find(R"("finished":null)"), std::string::npos) << events.front().payload;
    EXPECT_NE(events.front().payload.find(R"("kind":"libraryScan")"), std::string::npos);
    EXPECT_NE(events.back().payload.find(R"("active":[],"finished":{)"), std::string::npos) << events.back().payload;
    EXPECT_EQ(host.active_seen.front(), 1u);  // the listener saw the started job
    // By the last event the registry already answers with the new state: the one job seen at the
    // start is gone from the active list.
    EXPECT_EQ(host.active_seen.back(), 0u);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace pv::desktop
