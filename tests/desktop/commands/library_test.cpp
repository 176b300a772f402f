#include "desktop/commands/library.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/app/library_ops.h"
#include "core/library/entries.h"
#include "core/library/model.h"
#include "tests/desktop/commands/family_fixture.h"

namespace pv::commands {
namespace {

namespace fs = std::filesystem;

// Every event with how many progress messages the watched call had by then,
// so the order between the channel and the events shows.
class RecordingEvents final : public AppEventSink {
public:
    struct Seen {
        std::string name;
        std::string payload;
        std::size_t messages_before;
    };
    void watch(std::shared_ptr<shell::FakeCall> call) {
        std::lock_guard lock(mutex_);
        watched_ = std::move(call);
    }
    void emit(AppEvent event) override {
        std::lock_guard lock(mutex_);
        seen_.push_back({std::string(app_event_name(event)), json::to_text(app_event_payload(event)),
                         watched_ ? watched_->messages().size() : 0});
    }
    auto seen() const -> std::vector<Seen> {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    auto library_events() const -> std::vector<std::string> {
        std::vector<std::string> out;
        for (const auto& s : seen())
            if (s.name == "library:changed") out.push_back(s.payload);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<shell::FakeCall> watched_;
    std::vector<Seen> seen_;
};

// Holds the only blocking worker until released, so a scan's worker waits
// in the queue while the test acts.
class PoolGate {
public:
    explicit PoolGate(BlockingPool& pool) {
        pool.submit([opened = opened_.get_future().share()] { opened.wait(); });
    }
    ~PoolGate() { release(); }
    void release() {
        if (!released_) opened_.set_value();
        released_ = true;
    }

private:
    std::promise<void> opened_;
    bool released_ = false;
};

class LibraryCommandsTest : public pv::testing::FamilyTest {
protected:
    LibraryCommandsTest() {
        table = CommandTable::from({library_commands()});
        events = std::make_shared<RecordingEvents>();
        app->events = events;
        app->cache_dir = dir / "cache";
        app->runtime = make_runtime(RuntimeOptions{2, 1, std::chrono::milliseconds(1000)});
        app->jobs = std::make_shared<JobRegistry>(data / k_job_history_file, std::make_shared<JobsChangeForwarder>(events));
        root = home / "Bibliothek";
        test_put(root / "Motive/sonne.png", "png");
        test_put(root / "Motive/Notiz.txt", "text");
        LibraryFile file{1, "Bibliothek", {{"k1", "Kunde", "#AABBCC"}}, "2024-05-01T00:00:00Z"};
        EXPECT_TRUE(write_library_file(root / ".plovan/library.json", file));
    }

    static void test_put(const fs::path& p, std::string_view content) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void open() {
        auto opened = open_library(*app, root);
        ASSERT_TRUE(opened);
        auto slot = app->library.try_write();
        ASSERT_TRUE(slot);
        **slot = std::move(*opened);
    }
    template <class F>
    void with_library(F f) {
        auto slot = app->library.try_write();
        ASSERT_TRUE(slot);
        f(**slot);
    }
    auto start(std::string name, std::string args) -> std::shared_ptr<shell::FakeCall> {
        auto c = shell::FakeCall::json(std::move(name), std::move(args));
        EXPECT_TRUE(dispatch(table, host, c, state));
        return c;
    }
    static auto wait_for_messages(const std::shared_ptr<shell::FakeCall>& c, std::size_t n) -> bool {
        for (int i = 0; i < 10000 && c->messages().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return c->messages().size() >= n;
    }
    static auto wait_for_answer(const std::shared_ptr<shell::FakeCall>& c) -> shell::Answer {
        for (int i = 0; i < 10000 && !c->answer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!c->answer()) {
            ADD_FAILURE() << "no answer for " << c->name();
            return {};
        }
        return *c->answer();
    }
    static auto sent_finished(const std::shared_ptr<shell::FakeCall>& c) -> bool {
        for (const auto& m : c->messages())
            if (m.json.starts_with(R"({"type":"finished")")) return true;
        return false;
    }
    auto last_job() -> JobRecord {
        auto recent = recent_jobs(*app->jobs);
        EXPECT_FALSE(recent.empty());
        return recent.empty() ? JobRecord{} : recent.front();
    }
    auto status_text() -> std::string { return call("library_status").body; }

    std::shared_ptr<RecordingEvents> events;
    fs::path root;
};

constexpr std::string_view k_no_library =
    R"({"configured":false,"root":null,"initialized":false,"formatVersion":null,"entryCount":0,"totalBytes":0,)"
    R"("projectCount":0,"conflictCount":0,"lastScanAt":null,"syncToolPlatform":null,"watching":false,"collections":[]})";

TEST_F(LibraryCommandsTest, WithoutALibraryStatusIsTheEmptyOneAndTheOthersAreRefused) {
    auto status = call("library_status");
    EXPECT_EQ(status.kind, shell::AnswerKind::Result);
    EXPECT_EQ(status.body, k_no_library);
    for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
             {"library_get", R"({"req":{"entryId":"x"}})"},
             {"library_query", R"({"req":{}})"},
             {"library_scan", R"({"onEvent":{"channelId":1}})"}}) {
        auto a = call(name, args);
        EXPECT_EQ(a.kind, shell::AnswerKind::Error) << name;
        EXPECT_EQ(a.body, R"({"kind":"libraryNotConfigured"})") << name;
    }
    EXPECT_TRUE(recent_jobs(*app->jobs).empty());
    EXPECT_TRUE(events->seen().empty());
}

TEST_F(LibraryCommandsTest, UnreadableRequestsAnswerTheRefusalTextsBeforeTheLibraryIsAsked) {
    struct Case {
        std::string name;
        std::string args;
        std::string text;
    };
    const Case cases[] = {
        {"library_get", "{}", "invalid args `req` for command `library_get`: command library_get missing required key req"},
        {"library_get", R"({"req":[]})",
         "invalid args `req` for command `library_get`: invalid length 0, expected struct LibraryGetReq with 1 element"},
        {"library_get", R"({"req":["a","b"]})",
         "invalid args `req` for command `library_get`: invalid length 2, expected fewer elements in array"},
        {"library_get", R"({"req":{"entryId":5}})",
         "invalid args `req` for command `library_get`: invalid type: integer `5`, expected a string"},
        {"library_query", R"({"req":null})",
         "invalid args `req` for command `library_query`: invalid type: null, expected struct LibraryQuery"},
        {"library_query", R"({"req":"text"})",
         "invalid args `req` for command `library_query`: invalid type: string \"text\", expected struct LibraryQuery"},
        {"library_query", R"({"req":[null,null,null,null,null,null,null,null,null,null,null,null]})",
         "invalid args `req` for command `library_query`: invalid length 12, expected fewer elements in array"},
        {"library_query", R"({"req":[]})",
         "invalid args `req` for command `library_query`: invalid length 0, expected struct LibraryQuery with 11 elements"},
        {"library_query", R"({"req":{"sort":"zufall"}})",
         "invalid args `req` for command `library_query`: unknown variant `zufall`, expected one of `modifiedDesc`, "
         "`nameAsc`, `kind`, `sizeDesc`"},
        {"library_query", R"({"req":{"kinds":["bild"]}})",
         "invalid args `req` for command `library_query`: unknown variant `bild`, expected one of `image`, `vector`, "
         "`model3d`, `video`, `audio`, `font`, `palette`, `document`, `other`"},
        {"library_query", R"({"req":{"status":"draft"}})",
         "invalid args `req` for command `library_query`: invalid type: string \"draft\", expected a sequence"},
        {"library_query", R"({"req":{"status":["fertig"]}})",
         "invalid args `req` for command `library_query`: unknown variant `fertig`, expected one of `draft`, "
         "`approved`, `archived`"},
        {"library_query", R"({"req":{"limit":4294967296}})",
         "invalid args `req` for command `library_query`: invalid value: integer `4294967296`, expected u32"},
        {"library_query", R"({"req":{"offset":-1}})",
         "invalid args `req` for command `library_query`: invalid value: integer `-1`, expected u32"},
        {"library_scan", "{}", "invalid args `onEvent` for command `library_scan`: command library_scan missing required key onEvent"},
    };
    for (const auto& c : cases) {
        auto a = call(c.name, c.args);
        EXPECT_EQ(a.kind, shell::AnswerKind::Text) << c.args;
        EXPECT_EQ(a.body, c.text) << c.args;
    }
}

TEST_F(LibraryCommandsTest, StatusGetAndQueryAnswerFromTheOpenLibrary) {
    open();
    auto scanned = start("library_scan", R"({"onEvent":{"channelId":1}})");
    ASSERT_EQ(wait_for_answer(scanned).kind, shell::AnswerKind::Result);
    std::string watching;
    std::string png_id;
    with_library([&](std::optional<LibraryState>& s) {
        watching = s->watching ? "true" : "false";
        png_id = s->index.find(s->index.ids_by_path().at("Motive/sonne.png"))->id;
    });
    const auto status = json::parse(status_text());
    ASSERT_TRUE(status);
    EXPECT_EQ(json::to_text(*status->find("root")), R"("~/Bibliothek")");
    auto expected_status = fmt::format(
        R"({{"configured":true,"root":"~/Bibliothek","initialized":true,"formatVersion":1,"entryCount":2,"totalBytes":7,)"
        R"("projectCount":0,"conflictCount":0,"lastScanAt":{},"syncToolPlatform":null,"watching":{},)"
        R"("collections":[{{"id":"k1","name":"Kunde","hex":"#AABBCC"}}]}})",
        json::to_text(*status->find("lastScanAt")), watching);
    EXPECT_EQ(status_text(), expected_status);

    // The id exactly, extra keys ignored; another letter case is another id.
    auto got = call("library_get", fmt::format(R"({{"req":{{"entryId":"{}","extra":1}}}})", png_id));
    ASSERT_EQ(got.kind, shell::AnswerKind::Result) << got.body;
    with_library([&](std::optional<LibraryState>& s) {
        EXPECT_EQ(got.body, library_entry_response(library_entry_view(*s->index.find(png_id))));
    });
    EXPECT_TRUE(got.body.find(R"("relPath":"Motive/sonne.png","fileName":"sonne.png","mime":"image/png")") != std::string::npos);
    std::string upper = png_id;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto missing = call("library_get", fmt::format(R"({{"req":["{}"]}})", upper));
    EXPECT_EQ(missing.body, fmt::format(R"({{"kind":"notFound","entity":"libraryEntry","id":"{}"}})", upper));

    auto queried = call("library_query", R"({"req":{"text":"SONNE","sort":"nameAsc"}})");
    ASSERT_EQ(queried.kind, shell::AnswerKind::Result) << queried.body;
    with_library([&](std::optional<LibraryState>& s) {
        EXPECT_EQ(queried.body, R"({"entries":[)" + library_entry_response(library_entry_view(*s->index.find(png_id))) +
                                    R"(],"total":1,"offset":0,"facets":{"kinds":{"image":1},"collections":{},"tags":{}}})");
    });
}

TEST_F(LibraryCommandsTest, ScanSendsStartedProgressFinishedThenJobsThenLibraryThenAnswers) {
    open();
    auto c = shell::FakeCall::json("library_scan", R"({"onEvent":{"channelId":3}})");
    events->watch(c);
    auto answer = answer_of(host, c);
    ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
    const auto messages = c->messages();
    ASSERT_GE(messages.size(), 2u);
    const auto job = last_job();
    EXPECT_EQ(messages.front().json, fmt::format(R"({{"type":"started","jobId":"{}"}})", job.info.id));
    for (std::size_t i = 1; i + 1 < messages.size(); ++i)
        EXPECT_TRUE(messages[i].json.starts_with(R"({"type":"progress","scanned":)")) << messages[i].json;
    EXPECT_EQ(messages.back().json, R"({"type":"finished","status":)" + answer.body + "}");
    EXPECT_EQ(answer.body, status_text());
    EXPECT_EQ(job.outcome, JobOutcome::Succeeded);
    EXPECT_EQ(job.info.subject, "~/Bibliothek");
    EXPECT_EQ(job.info.kind, JobKind::LibraryScan);

    // jobs:changed for the start before "started", for the end after "finished";
    // then the library's event with the entry count.
    const auto seen = events->seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "jobs:changed");
    EXPECT_EQ(seen[0].messages_before, 0u);
    EXPECT_EQ(seen[1].name, "jobs:changed");
    EXPECT_EQ(seen[1].messages_before, messages.size());
    EXPECT_EQ(seen[2].name, "library:changed");
    EXPECT_EQ(seen[2].payload, R"({"changedCount":2,"reason":"scan"})");
}

TEST_F(LibraryCommandsTest, ASecondScanIsBusyWithTheRunningJobsIdAndSendsNothing) {
    open();
    auto running = start_job(app->jobs, JobKind::LibraryScan, "~/Bibliothek", "library:scan", true);
    ASSERT_TRUE(running);
    auto c = shell::FakeCall::json("library_scan", R"({"onEvent":{"channelId":1}})");
    auto answer = answer_of(host, c);
    EXPECT_EQ(answer.body, fmt::format(R"({{"kind":"busy","reason":"jobRunning","jobId":"{}"}})", running->id()));
    EXPECT_TRUE(c->messages().empty());
    EXPECT_EQ(active_jobs(*app->jobs).size(), 1u);
}

TEST_F(LibraryCommandsTest, ACancelledScanEndsCancelledAndChangesNothing) {
    open();
    const auto before = status_text();
    PoolGate gate(app->runtime->blocking_pool());
    auto c = start("library_scan", R"({"onEvent":{"channelId":1}})");
    ASSERT_TRUE(wait_for_messages(c, 1));
    ASSERT_TRUE(cancel_job(*app->jobs, active_jobs(*app->jobs).at(0).id));
    gate.release();
    auto answer = wait_for_answer(c);
    EXPECT_EQ(answer.body, R"({"kind":"cancelled"})");
    EXPECT_FALSE(sent_finished(c));
    EXPECT_EQ(last_job().outcome, JobOutcome::Cancelled);
    EXPECT_EQ(status_text(), before);
    EXPECT_TRUE(events->library_events().empty());
}

// The scan's library is gone when its result comes back: replaced by the same
// root opened again, or closed. Neither gets the result, and nothing is sent.
TEST_F(LibraryCommandsTest, AScanOfAReplacedOrClosedLibraryIsNotApplied) {
    struct Case {
        bool reopen;
        std::string answer;
        JobOutcome outcome;
        std::optional<std::string> job_error;
    };
    const Case cases[] = {
        {true, R"({"kind":"cancelled"})", JobOutcome::Cancelled, std::nullopt},
        {false, R"({"kind":"libraryNotConfigured"})", JobOutcome::Failed, "Auftrag unvollständig beendet"},
    };
    for (const auto& k : cases) {
        open();
        PoolGate gate(app->runtime->blocking_pool());
        auto c = start("library_scan", R"({"onEvent":{"channelId":1}})");
        ASSERT_TRUE(wait_for_messages(c, 1));
        if (k.reopen) {
            open();
        } else {
            with_library([](std::optional<LibraryState>& s) { s.reset(); });
        }
        gate.release();
        EXPECT_EQ(wait_for_answer(c).body, k.answer);
        EXPECT_FALSE(sent_finished(c));
        const auto job = last_job();
        EXPECT_EQ(job.outcome, k.outcome);
        if (k.job_error) {
            ASSERT_TRUE(job.error);
            EXPECT_NE(app_error_compact_text(*job.error).find(*k.job_error), std::string::npos);
        }
        if (k.reopen) EXPECT_NE(status_text().find(R"("entryCount":0)"), std::string::npos);
        EXPECT_TRUE(events->library_events().empty());
    }
}

TEST_F(LibraryCommandsTest, AnEditMadeWhileTheScanRunsSurvivesIt) {
    open();
    auto first = call("library_scan", R"({"onEvent":{"channelId":1}})");
    ASSERT_EQ(first.kind, shell::AnswerKind::Result);
    PoolGate gate(app->runtime->blocking_pool());
    auto c = start("library_scan", R"({"onEvent":{"channelId":2}})");
    ASSERT_TRUE(wait_for_messages(c, 1));
    with_library([](std::optional<LibraryState>& s) {
        const auto id = s->index.ids_by_path().at("Motive/Notiz.txt");
        auto meta = s->index.find(id)->meta;
        meta.title = "Während des Scans";
        ASSERT_TRUE(apply_entry_meta(*s, id, meta));
    });
    gate.release();
    ASSERT_EQ(wait_for_answer(c).kind, shell::AnswerKind::Result);
    EXPECT_NE(call("library_query", R"({"req":{"text":"während"}})").body.find(R"("total":1)"), std::string::npos);
}

TEST_F(LibraryCommandsTest, AScanWhoseWorkerIsDroppedEndsThroughTheUnfinishedJob) {
    open();
    PoolGate gate(app->runtime->blocking_pool());
    auto c = start("library_scan", R"({"onEvent":{"channelId":1}})");
    ASSERT_TRUE(wait_for_messages(c, 1));
    // Shutting the pool down drops the queued scan unrun; the gate's job
    // keeps the shutdown waiting until it is released.
    std::thread stopper([&] { app->runtime->blocking_pool().shutdown(); });
    auto answer = wait_for_answer(c);
    gate.release();
    stopper.join();
    EXPECT_NE(answer.body.find(R"("kind":"internal","message":"Arbeitsthread abgebrochen: )"), std::string::npos)
        << answer.body;
    const auto job = last_job();
    EXPECT_EQ(job.outcome, JobOutcome::Failed);
    ASSERT_TRUE(job.error);
    EXPECT_NE(app_error_compact_text(*job.error).find("Auftrag unvollständig beendet"), std::string::npos);
}

}  // namespace
}  // namespace pv::commands
