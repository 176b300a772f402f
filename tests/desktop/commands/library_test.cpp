/*
 * Runs the library commands by name with JSON arguments and compares their answer bodies, channel
 * messages, events, job records and the files left on disk. The base fixture builds a root with
 * two small files and a library file, and two derived fixtures add helpers for choosing a root and
 * for exchange packs. A test that needs a library first puts one into the slot app->library, where
 * the commands then find it, and it scans before asking for entry ids. Job events and library
 * events land in one recorder, so their order can be checked along with the messages of a watched
 * call. Tests about overlap block the pool's worker with a gate, act while the work is queued,
 * then release it and wait for the answer.
 */
#include "desktop/commands/library.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/app/library_ops.h"
#include "core/library/entries.h"
#include "core/library/model.h"
#include "core/library/root.h"
#include "core/library/sidecar.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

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
        // Stays 0 for events that arrive while no call is watched, so the number says something
        // only after watch().
        std::size_t messages_before;
    };
    // Must be called before the call is dispatched. Events already recorded keep their count, and
    // a second watch replaces the first.
    void watch(std::shared_ptr<shell::FakeCall> call) {
        std::lock_guard lock(mutex_);
        watched_ = std::move(call);
    }
    // Name and payload are turned to text here, so the tests compare plain strings. The message
    // count is read under the same lock that orders the list, so an entry's place and its count
    // belong together.
    void emit(AppEvent event) override {
        std::lock_guard lock(mutex_);
        seen_.push_back({std::string(app_event_name(event)), json::to_text(app_event_payload(event)),
                         watched_ ? watched_->messages().size() : 0});
    }
    // Returns a copy, so a test can walk the list while a background job goes on emitting.
    auto seen() const -> std::vector<Seen> {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Takes its entries through seen(), which does the locking. Locking mutex_ here as well would
    // block this thread on itself, since std::mutex is not recursive.
    auto library_events() const -> std::vector<std::string> {
        std::vector<std::string> out;
        for (const auto& s : seen())
            if (s.name == "library:changed") out.push_back(s.payload);
        return out;
    }

private:
    // Mutable because seen() is const and still has to lock. Emitting threads and the test's
    // thread share the fields below.
    mutable std::mutex mutex_;
    std::shared_ptr<shell::FakeCall> watched_;
    std::vector<Seen> seen_;
};

// Holds the only blocking worker until released, so a scan's worker waits
// in the queue while the test acts.
class PoolGate {
public:
    // The job holds its own shared future, so its wait does not depend on the gate object staying
    // alive. The gate works because the pool has one worker: with a second one, later jobs would
    // simply pass it.
    explicit PoolGate(BlockingPool& pool) {
        pool.submit([opened = opened_.get_future().share()] { opened.wait(); });
    }
    // Opens the gate when a failed ASSERT returns from the test early. Otherwise the worker would
    // stay blocked and the runtime could not wind down.
    ~PoolGate() { release(); }
    // May be called more than once. A second set_value on a promise throws, and tests that release
    // by hand still run the destructor, so released_ guards it.
    void release() {
        if (!released_) opened_.set_value();
        released_ = true;
    }

private:
    std::promise<void> opened_;
    // A plain bool is enough, because the tests call release() and destroy the gate on their own
    // thread.
    bool released_ = false;
};

class LibraryCommandsTest : public pv::testing::FamilyTest {
protected:
    // The recorder has to exist before the job registry, whose forwarder is given it. The file
    // contents matter too: "png" has 3 bytes and "text" has 4, which gives the totalBytes of 7
    // that later tests expect.
    LibraryCommandsTest() {
        table = CommandTable::from({library_commands()});
        events = std::make_shared<RecordingEvents>();
        app->events = events;
        app->runtime = make_runtime(RuntimeOptions{2, 1, std::chrono::milliseconds(1000)});
        // The forwarder feeds the same recorder as app->events, which is what lets a test check
        // jobs:changed against library:changed in one list.
        app->jobs = std::make_shared<JobRegistry>(data / k_job_history_file, std::make_shared<JobsChangeForwarder>(events));
        root = home / "Bibliothek";
        test::put(root / "Motive/sonne.png", "png");
        test::put(root / "Motive/Notiz.txt", "text");
        // Several tests lean on these values: k1 is the one known collection, so k2 and k9 are
        // refused, and the name and creation time must survive a change of the collections.
        LibraryFile file{1, "Bibliothek", {{"k1", "Kunde", "#AABBCC"}}, "2024-05-01T00:00:00Z"};
        // EXPECT rather than ASSERT, because ASSERT returns from the function with a value, which
        // a constructor does not allow.
        EXPECT_THAT(write_library_file(root / ".plovan/library.json", file), IsOk());
    }

    // Opens the library directly instead of by command, so no root is recorded and no event is
    // sent. The new state replaces whatever the slot held and has no entries until a scan has run.
    // It tries the slot once, so nothing else may hold it at that moment.
    void open() {
        auto opened = open_library(library_env(*app), root);
        ASSERT_THAT(opened, IsOk());
        auto slot = app->library.try_write();
        ASSERT_TRUE(slot);
        **slot = std::move(*opened);
    }
    // A background rescan may hold the slot for a moment.
    template <class F>
    void with_library(F f) {
        // Retries up to 5000 times with a pause of 1 ms, so it gives up after roughly five seconds
        // or more and fails. The slot stays held while f runs, so f should work on the state alone
        // and not send a command or call with_library again. The callbacks here keep to that.
        auto slot = app->library.try_write();
        for (int i = 0; i < 5000 && !slot; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            slot = app->library.try_write();
        }
        ASSERT_TRUE(slot);
        f(**slot);
    }
    // Returns without waiting for the answer, so the test can act while the command runs. The
    // EXPECT covers only that the table took the name; what the command answers is read later from
    // the returned call.
    auto start(std::string name, std::string args) -> std::shared_ptr<shell::FakeCall> {
        auto c = shell::FakeCall::json(std::move(name), std::move(args));
        EXPECT_TRUE(dispatch(table, host, c, state));
        return c;
    }
    // Waits for n messages or more, for about ten seconds at least. It returns false instead of
    // failing, so callers wrap it in ASSERT. Scan tests wait for one message, "started", because
    // by then the job is registered and can be found among the active ones.
    static auto wait_for_messages(const std::shared_ptr<shell::FakeCall>& c, std::size_t n) -> bool {
        for (int i = 0; i < 10000 && c->messages().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return c->messages().size() >= n;
    }
    // After the timeout it records a failure and hands back a default answer. ASSERT cannot be
    // used in a function that returns a value, and dereferencing the missing answer would crash
    // the run.
    static auto wait_for_answer(const std::shared_ptr<shell::FakeCall>& c) -> shell::Answer {
        for (int i = 0; i < 10000 && !c->answer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!c->answer()) {
            ADD_FAILURE() << "no answer for " << c->name();
            return {};
        }
        return *c->answer();
    }
    // The prefix stops right after "finished", so it matches both the bare message of a pack job
    // and the scan's message, which goes on with a status.
    static auto sent_finished(const std::shared_ptr<shell::FakeCall>& c) -> bool {
        for (const auto& m : c->messages())
            if (m.json.starts_with(R"({"type":"finished")")) return true;
        return false;
    }
    // Takes the front of the recent jobs as the latest one. An empty list is reported as a failure
    // and gives a default record, so callers can go on reading fields.
    auto last_job() -> JobRecord {
        auto recent = recent_jobs(*app->jobs);
        EXPECT_FALSE(recent.empty());
        return recent.empty() ? JobRecord{} : recent.front();
    }
    auto status_text() -> std::string { return call("library_status").body; }
    // Opened and scanned, so the two files have entries.
    void open_scanned() {
        open();
        // The scan has to succeed here, since the helpers below look up entries that exist only
        // after it. A failure ends this helper alone, not the test that called it.
        ASSERT_EQ(call("library_scan", R"({"onEvent":{"channelId":1}})").kind, shell::AnswerKind::Result);
    }
    // Needs a scanned library: at() throws for a path the index does not know. Tests that delete
    // or replace a file fetch its id beforehand.
    auto id_of(const std::string& rel_path) -> std::string {
        std::string id;
        with_library([&](std::optional<LibraryState>& s) { id = s->index.ids_by_path().at(rel_path); });
        return id;
    }
    // Copies the metadata out, so it stays valid once the slot is free again. The id must be in
    // the index, as the result of find() is dereferenced unchecked.
    auto meta_of(const std::string& id) -> SidecarMeta {
        SidecarMeta meta;
        with_library([&](std::optional<LibraryState>& s) { meta = s->index.find(id)->meta; });
        return meta;
    }
    // The patch is inserted as raw JSON, so callers can tell a missing key from an explicit null.
    // Doubled braces are format escapes: the four after the patch print as two, closing req and
    // the outer object.
    auto update(const std::string& id, const std::string& patch) -> shell::Answer {
        return call("library_update_meta", fmt::format(R"({{"req":{{"entryId":"{}","patch":{}}}}})", id, patch));
    }
    // Takes the whole request object as JSON text, unlike update(), which takes just the patch.
    auto bulk(const std::string& req) -> shell::Answer { return call("library_bulk_meta", R"({"req":)" + req + "}"); }

    // The same object as app->events, kept under its concrete type so the tests can read it back.
    std::shared_ptr<RecordingEvents> events;
    // open() and the sidecar checks use the current value, so pointing it at another folder moves
    // both to that library.
    fs::path root;
};

// Compared as whole text, so the order of the keys counts as well as the values: null for what is
// unknown without a library, 0 for the counts.
constexpr std::string_view k_no_library =
    R"({"configured":false,"root":null,"initialized":false,"formatVersion":null,"entryCount":0,"totalBytes":0,)"
    R"("projectCount":0,"conflictCount":0,"lastScanAt":null,"syncToolPlatform":null,"watching":false,"collections":[]})";

// The requests are well formed, so the refusal comes from the missing library and not from reading
// the arguments.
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
    // The refused scan must not have registered a job, as that would leave a record here and a
    // jobs:changed event in the list below.
    EXPECT_TRUE(recent_jobs(*app->jobs).empty());
    EXPECT_TRUE(events->seen().empty());
}

// No library is open in this test. If a command looked for one first, the answer would be
// libraryNotConfigured of kind Error instead of a refusal of kind Text.
TEST_F(LibraryCommandsTest, UnreadableRequestsAnswerTheRefusalTextsBeforeTheLibraryIsAsked) {
    struct Case {
        std::string name;
        std::string args;
        std::string text;
    };
    // Structs may come as objects or as arrays by position, and an array can be too short or too
    // long. LibraryQuery has 11 fields, so 12 nulls are one too many; that the length is reported,
    // not a null, shows the nulls themselves were accepted. The limit 4294967296 is one above the
    // largest u32, and the offset -1 is one below the smallest.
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
        // Whether a watcher is running is read from the state instead of assumed, so the expected
        // text is right in both cases.
        watching = s->watcher ? "true" : "false";
        png_id = s->index.find(s->index.ids_by_path().at("Motive/sonne.png"))->id;
    });
    const auto status = json::parse(status_text());
    ASSERT_THAT(status, IsOk());
    EXPECT_EQ(json::to_text(*status->find("root")), R"("~/Bibliothek")");
    // Two values are filled in, the scan time taken from the first status and the watching flag;
    // the rest is literal. The 7 bytes are 3 for sonne.png and 4 for Notiz.txt, and the count of 2
    // shows that .plovan/library.json is not an entry.
    auto expected_status = fmt::format(
        R"({{"configured":true,"root":"~/Bibliothek","initialized":true,"formatVersion":1,"entryCount":2,"totalBytes":7,)"
        R"("projectCount":0,"conflictCount":0,"lastScanAt":{},"syncToolPlatform":null,"watching":{},)"
        R"("collections":[{{"id":"k1","name":"Kunde","hex":"#AABBCC"}}]}})",
        json::to_text(*status->find("lastScanAt")), watching);
    EXPECT_EQ(status_text(), expected_status);

    // The id exactly, extra keys ignored; another letter case is another id.
    auto got = call("library_get", fmt::format(R"({{"req":{{"entryId":"{}","extra":1}}}})", png_id));
    ASSERT_EQ(got.kind, shell::AnswerKind::Result) << got.body;
    // Builds the expected body from the index entry itself, so the command must answer exactly
    // that view.
    with_library([&](std::optional<LibraryState>& s) {
        EXPECT_EQ(got.body, library_entry_response(library_entry_view(*s->index.find(png_id))));
    });
    EXPECT_TRUE(got.body.find(R"("relPath":"Motive/sonne.png","fileName":"sonne.png","mime":"image/png")") != std::string::npos);
    std::string upper = png_id;
    // The cast to unsigned char is required: toupper has undefined behaviour for negative values
    // other than EOF, which a plain char may hold.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Also sends the request in its array form, with the id as the one positional element.
    auto missing = call("library_get", fmt::format(R"({{"req":["{}"]}})", upper));
    EXPECT_EQ(missing.body, fmt::format(R"({{"kind":"notFound","entity":"libraryEntry","id":"{}"}})", upper));

    // "SONNE" finds sonne.png, so the text search ignores case. The facets count just the matches:
    // Notiz.txt is in the library but adds no kind next to "image":1.
    auto queried = call("library_query", R"({"req":{"text":"SONNE","sort":"nameAsc"}})");
    ASSERT_EQ(queried.kind, shell::AnswerKind::Result) << queried.body;
    with_library([&](std::optional<LibraryState>& s) {
        EXPECT_EQ(queried.body, R"({"entries":[)" + library_entry_response(library_entry_view(*s->index.find(png_id))) +
                                    R"(],"total":1,"offset":0,"facets":{"kinds":{"image":1},"collections":{},"tags":{}}})");
    });
}

TEST_F(LibraryCommandsTest, ScanSendsStartedProgressFinishedThenJobsThenLibraryThenAnswers) {
    open();
    // Built by hand instead of through start(), because the recorder must be watching the call
    // before it is dispatched. Otherwise the first event might carry no count.
    auto c = shell::FakeCall::json("library_scan", R"({"onEvent":{"channelId":3}})");
    events->watch(c);
    auto answer = answer_of(host, c);
    ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
    const auto messages = c->messages();
    ASSERT_GE(messages.size(), 2u);
    const auto job = last_job();
    EXPECT_EQ(messages.front().json, fmt::format(R"({{"type":"started","jobId":"{}"}})", job.info.id));
    // Checks what lies between the first and the last message. Adding 1 on the left avoids
    // subtracting from an unsigned size; with just two messages the loop does not run, so a scan
    // without progress messages passes too.
    for (std::size_t i = 1; i + 1 < messages.size(); ++i)
        EXPECT_TRUE(messages[i].json.starts_with(R"({"type":"progress","scanned":)")) << messages[i].json;
    // The last message embeds the same status the command answers with, and a status asked for
    // afterwards still has to match it.
    EXPECT_EQ(messages.back().json, R"({"type":"finished","status":)" + answer.body + "}");
    EXPECT_EQ(answer.body, status_text());
    EXPECT_EQ(job.outcome, JobOutcome::Succeeded);
    EXPECT_EQ(job.info.subject, "~/Bibliothek");
    EXPECT_EQ(job.info.kind, JobKind::LibraryScan);

    // jobs:changed for the start before "started", for the end after "finished";
    // then the library's event with the entry count.
    const auto seen = events->seen();
    // Exactly three events: start of the job, end of the job, change of the library. The first was
    // counted at 0 messages, so it came before "started". The second was counted at the full
    // number, so it came after "finished". The changedCount of 2 is the number of files scanned.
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
    // Registers a job under the key library:scan without scanning anything. The command has to
    // refuse because of that registered job alone and name its id.
    auto running = start_job(app->jobs, JobKind::LibraryScan, "~/Bibliothek", "library:scan", true);
    ASSERT_THAT(running, IsOk());
    auto c = shell::FakeCall::json("library_scan", R"({"onEvent":{"channelId":1}})");
    auto answer = answer_of(host, c);
    EXPECT_EQ(answer.body, fmt::format(R"({{"kind":"busy","reason":"jobRunning","jobId":"{}"}})", running->id()));
    EXPECT_TRUE(c->messages().empty());
    // Still one active job, so the refused call added none of its own.
    EXPECT_EQ(active_jobs(*app->jobs).size(), 1u);
}

TEST_F(LibraryCommandsTest, ACancelledScanEndsCancelledAndChangesNothing) {
    open();
    const auto before = status_text();
    // Must be in place before the scan starts. The command can still send "started", but its
    // worker waits, so the cancel is certain to arrive before any scanning.
    PoolGate gate(app->runtime->blocking_pool());
    auto c = start("library_scan", R"({"onEvent":{"channelId":1}})");
    ASSERT_TRUE(wait_for_messages(c, 1));
    // One message has arrived, so the job is registered and at(0) finds it. The gate opens only
    // after this, otherwise the scan could finish before it is cancelled.
    ASSERT_TRUE(cancel_job(*app->jobs, active_jobs(*app->jobs).at(0).id));
    gate.release();
    auto answer = wait_for_answer(c);
    EXPECT_EQ(answer.body, R"({"kind":"cancelled"})");
    EXPECT_FALSE(sent_finished(c));
    EXPECT_EQ(last_job().outcome, JobOutcome::Cancelled);
    // The status as text covers entry count, bytes and scan time at once, so a partly applied scan
    // would show.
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
    // Reopening the same folder still counts as a different library, so the path alone does not
    // decide whether a result fits. A reopened library gives a cancelled job; a closed one gives a
    // failed job whose error says it ended unfinished.
    const Case cases[] = {
        {true, R"({"kind":"cancelled"})", JobOutcome::Cancelled, std::nullopt},
        {false, R"({"kind":"libraryNotConfigured"})", JobOutcome::Failed, "Auftrag unvollständig beendet"},
    };
    for (const auto& k : cases) {
        // Each pass starts from a freshly opened library without entries. That also fills the slot
        // again if the pass before emptied it.
        open();
        PoolGate gate(app->runtime->blocking_pool());
        auto c = start("library_scan", R"({"onEvent":{"channelId":1}})");
        ASSERT_TRUE(wait_for_messages(c, 1));
        // Done after "started" and before the gate opens, so the swap falls between the start of
        // the scan and its result.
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
        // With the slot empty there is no library whose entries could be counted. After the reopen
        // the count must still be 0, where an applied scan would have made it 2.
        if (k.reopen) {
            EXPECT_NE(status_text().find(R"("entryCount":0)"), std::string::npos);
        }
        EXPECT_TRUE(events->library_events().empty());
    }
}

TEST_F(LibraryCommandsTest, AnEditMadeWhileTheScanRunsSurvivesIt) {
    open();
    // The first scan gives the file an entry to edit. The second one, started behind the gate, is
    // the scan under test.
    auto first = call("library_scan", R"({"onEvent":{"channelId":1}})");
    ASSERT_EQ(first.kind, shell::AnswerKind::Result);
    PoolGate gate(app->runtime->blocking_pool());
    auto c = start("library_scan", R"({"onEvent":{"channelId":2}})");
    ASSERT_TRUE(wait_for_messages(c, 1));
    // Changes the state directly under the slot instead of sending the update command, which could
    // itself queue behind the gate.
    with_library([](std::optional<LibraryState>& s) {
        const auto id = s->index.ids_by_path().at("Motive/Notiz.txt");
        auto meta = s->index.find(id)->meta;
        meta.title = "Während des Scans";
        ASSERT_THAT(apply_entry_meta(*s, id, meta), IsOk());
    });
    gate.release();
    ASSERT_EQ(wait_for_answer(c).kind, shell::AnswerKind::Result);
    // The lower-case search finds "Während des Scans" in one entry. Had the scan put back the
    // metadata from before the edit, the total would be 0.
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
    // The answer is awaited with the gate still closed, so it comes from the dropped job and not
    // from a scan that ran after all.
    auto answer = wait_for_answer(c);
    // Release has to come before join. The other way round, the shutdown would wait for the gate
    // and this thread for the shutdown.
    gate.release();
    stopper.join();
    EXPECT_NE(answer.body.find(R"("kind":"internal","message":"Arbeitsthread abgebrochen: )"), std::string::npos)
        << answer.body;
    const auto job = last_job();
    EXPECT_EQ(job.outcome, JobOutcome::Failed);
    ASSERT_TRUE(job.error);
    EXPECT_NE(app_error_compact_text(*job.error).find("Auftrag unvollständig beendet"), std::string::npos);
}

TEST_F(LibraryCommandsTest, UpdateMetaTellsAbsentFromNullAndStoresTheSidecar) {
    open_scanned();
    const auto id = id_of("Motive/sonne.png");
    // Tags are trimmed and compared without regard to case, and the first spelling stays:
    // "Sommer", " sommer " and "Logo" become Sommer and Logo. None of the patches below names
    // tags, so that pair must survive them all.
    ASSERT_EQ(update(id, R"({"collection":"k1","printProfileId":"dtg","tags":["Sommer"," sommer ","Logo"]})").kind,
              shell::AnswerKind::Result);
    struct Case {
        std::string patch;
        std::optional<std::string> collection;
        std::optional<std::string> print_profile;
        std::string title;
        std::string error;
    };
    // The rows build on each other, so each expects the state the earlier ones left and their
    // order matters. Null leaves the title as it is but clears the collection and the print
    // profile. Clearing is visible in the fourth row: k1 and beliebig both become empty and stay
    // so. A title of blanks is refused, while "  Sonne Gelb " is stored trimmed.
    const Case cases[] = {
        {"{}", "k1", "dtg", "sonne", ""},
        {R"({"title":null,"status":null})", "k1", "dtg", "sonne", ""},
        {R"({"printProfileId":"beliebig"})", "k1", "beliebig", "sonne", ""},
        {R"({"collection":null,"printProfileId":null})", std::nullopt, std::nullopt, "sonne", ""},
        {R"({"collection":"k2"})", std::nullopt, std::nullopt, "sonne",
         R"({"kind":"invalidInput","field":"collection","reason":"Kollektion `k2` gibt es nicht"})"},
        {R"({"title":"   "})", std::nullopt, std::nullopt, "sonne",
         R"({"kind":"invalidInput","field":"title","reason":"Der Titel darf nicht leer und höchstens 200 Zeichen lang sein"})"},
        {R"({"title":"  Sonne Gelb "})", std::nullopt, std::nullopt, "Sonne Gelb", ""},
    };
    for (const auto& c : cases) {
        const auto events_before = events->library_events().size();
        auto a = update(id, c.patch);
        const auto meta = meta_of(id);
        EXPECT_EQ(meta.collection, c.collection) << c.patch;
        EXPECT_EQ(meta.print_profile_id, c.print_profile) << c.patch;
        EXPECT_EQ(meta.title, c.title) << c.patch;
        EXPECT_EQ(meta.tags, (std::vector<std::string>{"Sommer", "Logo"}));
        // A refused patch must change nothing, so the checks above compare with the values of the
        // row before, and no library event may have been added.
        if (!c.error.empty()) {
            EXPECT_EQ(a.body, c.error);
            EXPECT_EQ(events->library_events().size(), events_before);
            continue;
        }
        ASSERT_EQ(a.kind, shell::AnswerKind::Result) << c.patch << a.body;
        with_library([&](std::optional<LibraryState>& s) {
            EXPECT_EQ(a.body, library_entry_response(library_entry_view(*s->index.find(id))));
        });
        // The sidecar holds exactly what the index holds.
        auto sidecar = read_sidecar(sidecar_path(root, "Motive/sonne.png"));
        ASSERT_TRUE(sidecar && *sidecar);
        EXPECT_EQ(meta_from_sidecar(**sidecar), meta);
        EXPECT_EQ(events->library_events().back(), R"({"changedCount":1,"reason":"meta"})");
    }
    // Even an empty patch on an unknown id is refused, so the entry is looked up although there is
    // nothing to change.
    EXPECT_EQ(update("unbekannt", "{}").body, R"({"kind":"notFound","entity":"libraryEntry","id":"unbekannt"})");
}

TEST_F(LibraryCommandsTest, BulkMetaTagRulesLimitsAndTheFirstFailure) {
    open_scanned();
    const auto png = id_of("Motive/sonne.png");
    const auto txt = id_of("Motive/Notiz.txt");
    const auto tags_of = [&](const std::string& id) { return meta_of(id).tags; };

    ASSERT_EQ(update(png, R"({"tags":["Logo","druck"]})").kind, shell::AnswerKind::Result);
    // Starts from Logo and druck. "logo" matches Logo and adds nothing, " neu " is trimmed and
    // added, "DRUCK" removes druck. That leaves Logo and neu, and the answer 1 is the number of
    // entries changed.
    auto a = bulk(fmt::format(R"({{"entryIds":["{}"],"addTags":["logo"," neu "],"removeTags":["DRUCK"]}})", png));
    EXPECT_EQ(a.body, "1");
    EXPECT_EQ(tags_of(png), (std::vector<std::string>{"Logo", "neu"}));

    ASSERT_EQ(update(png, R"({"tags":["a","b"]})").kind, shell::AnswerKind::Result);
    // The same tag is removed and added. From a, b the removal leaves b, then the addition gives
    // b, a. Adding first would have ended with b alone, so the result shows the order.
    EXPECT_EQ(bulk(fmt::format(R"({{"entryIds":["{}"],"addTags":["a"],"removeTags":["a"]}})", png)).body, "1");
    EXPECT_EQ(tags_of(png), (std::vector<std::string>{"b", "a"}));

    // Already in place: nothing written, nothing announced.
    const auto updated_at = meta_of(png).updated_at;
    const auto announced = events->library_events().size();
    // "B" is the b already there, so the entry counts as unchanged and keeps its time of last
    // update.
    EXPECT_EQ(bulk(fmt::format(R"({{"entryIds":["{}"],"addTags":["B"]}})", png)).body, "0");
    EXPECT_EQ(meta_of(png).updated_at, updated_at);
    // With no ids, not even the unknown collection is reported; the answer is simply 0.
    EXPECT_EQ(bulk(R"({"entryIds":[],"collection":"gibtsnicht"})").body, "0");
    EXPECT_EQ(events->library_events().size(), announced);

    // 5000 ids pass, 5001 are refused before any entry changes.
    std::string ids;
    // Repeats one id 5000 times. The limit counts the ids sent, not distinct entries, so this
    // request stands right at the limit while the answer is still 1.
    for (int i = 0; i < 5000; ++i) ids += (i ? "," : "") + fmt::format(R"("{}")", txt);
    EXPECT_EQ(bulk(fmt::format(R"({{"entryIds":[{}],"addTags":["viele"]}})", ids)).body, "1");
    // Adds the other file as number 5001. Its tags are compared afterwards to show that the
    // refusal came before any work on it.
    EXPECT_EQ(bulk(fmt::format(R"({{"entryIds":[{},"{}"],"addTags":["zu viele"]}})", ids, png)).body,
              R"({"kind":"invalidInput","field":"entryIds","reason":"Höchstens 5000 Dateien auf einmal"})");
    EXPECT_EQ(tags_of(png), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(events->library_events().back(), R"({"changedCount":1,"reason":"meta"})");

    // An unknown id in the middle: the one before it keeps its change.
    const auto before = events->library_events().size();
    // The ids are handled in order and the first unknown one ends the request. The png before it
    // keeps k1, the txt after it gets nothing, and no event is sent although one entry changed.
    EXPECT_EQ(bulk(fmt::format(R"({{"entryIds":["{}","fehlt","{}"],"collection":"k1"}})", png, txt)).body,
              R"({"kind":"notFound","entity":"libraryEntry","id":"fehlt"})");
    EXPECT_EQ(meta_of(png).collection, "k1");
    EXPECT_EQ(meta_of(txt).collection, std::nullopt);
    EXPECT_EQ(events->library_events().size(), before);
    // An explicit null clears the collection here as well, and clearing counts as a change.
    EXPECT_EQ(bulk(fmt::format(R"({{"entryIds":["{}"],"collection":null}})", png)).body, "1");
    EXPECT_EQ(meta_of(png).collection, std::nullopt);
    EXPECT_EQ(bulk(R"({"entryIds":null})").kind, shell::AnswerKind::Text);
}

TEST_F(LibraryCommandsTest, SetCollectionsChecksInOrderAndKeepsWhatWasSent) {
    open();
    const auto file = root / ".plovan/library.json";
    // Takes the collections as raw JSON, so a case can hold values that a typed list would not let
    // through.
    const auto set = [&](const std::string& list) {
        return call("library_set_collections", R"({"req":{"collections":)" + list + "}}");
    };
    const auto reason = [](std::string text) {
        return R"({"kind":"invalidInput","field":"collections","reason":")" + text + R"("})";
    };
    // Sixty characters is the longest name accepted; the next row appends one more n.
    const std::string name60(60, 'n');
    struct Case {
        std::string list;
        std::string error;
    };
    // Length is measured before trimming: two blanks, 58 letters and one blank make 61 and are
    // refused, though 58 would fit. The id is checked first, so the row with id A, an empty name
    // and colour x reports the id. A repeated id is likewise reported before that entry's bad name
    // and colour. The value abcdefa has the right 7 characters but no leading #.
    const Case cases[] = {
        {fmt::format(R"([{{"id":"a","name":"{}","hex":"#aBcDeF"}}])", name60), ""},
        {fmt::format(R"([{{"id":"a","name":"{}n","hex":"#abcdef"}}])", name60), reason("Name leer oder zu lang")},
        {fmt::format(R"([{{"id":"a","name":"  {} ","hex":"#abcdef"}}])", std::string(58, 'n')), reason("Name leer oder zu lang")},
        {R"([{"id":"a","name":" \t ","hex":"#abcdef"}])", reason("Name leer oder zu lang")},
        {R"([{"id":"a","name":"A","hex":"#abc"}])", reason("Farbe `#abc` ist ungültig")},
        {R"([{"id":"a","name":"A","hex":"abcdefa"}])", reason("Farbe `abcdefa` ist ungültig")},
        {R"([{"id":"a","name":"A","hex":"#abcdeg"}])", reason("Farbe `#abcdeg` ist ungültig")},
        {R"([{"id":"A","name":"","hex":"x"}])", reason("ID `A` ist ungültig (a-z, 0-9, -)")},
        {R"([{"id":"a_b","name":"A","hex":"#abcdef"}])", reason("ID `a_b` ist ungültig (a-z, 0-9, -)")},
        {R"([{"id":"ä","name":"A","hex":"#abcdef"}])", reason("ID `ä` ist ungültig (a-z, 0-9, -)")},
        {fmt::format(R"([{{"id":"{}","name":"A","hex":"#abcdef"}}])", std::string(41, 'a')),
         reason(fmt::format("ID `{}` ist ungültig (a-z, 0-9, -)", std::string(41, 'a')))},
        {R"([{"id":"a","name":"A","hex":"#abcdef"},{"id":"a","name":"","hex":"x"}])", reason("ID `a` kommt doppelt vor")},
        {"[]", ""},
    };
    for (const auto& c : cases) {
        // Read anew for each row, because accepted rows rewrite the file. A refused row must leave
        // it byte for byte.
        const auto before = read(file);
        auto a = set(c.list);
        if (!c.error.empty()) {
            EXPECT_EQ(a.body, c.error) << c.list;
            EXPECT_EQ(read(file), before);
            continue;
        }
        ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
        EXPECT_EQ(a.body, status_text());
        // The event says 0 because collections were replaced but no entry was changed.
        EXPECT_EQ(events->library_events().back(), R"({"changedCount":0,"reason":"meta"})");
        auto stored = read_library_file(root);
        ASSERT_TRUE(stored && *stored);
        // Only the collections are replaced: name and creation time come back as the fixture wrote
        // them.
        EXPECT_EQ((*stored)->name, "Bibliothek");
        EXPECT_EQ((*stored)->created_at, "2024-05-01T00:00:00Z");
        // The stored list must read exactly like the sent one, down to the mixed case of #aBcDeF.
        EXPECT_EQ(json::to_text((*stored)->collections), c.list == "[]" ? "[]" : c.list);
    }
}

// The open library holds no library file: one that is missing is made, one
// that appeared meanwhile keeps its name, one broken or newer is reported and
// left byte for byte.
TEST_F(LibraryCommandsTest, SetCollectionsReadsTheLibraryFileAgainBeforeMakingOne) {
    const auto file = root / ".plovan/library.json";
    const std::string list = R"([{"id":"neu","name":"Neu","hex":"#000000"}])";
    struct Case {
        std::optional<std::string> on_disk;
        std::string error_start;
        std::string name;
    };
    // The four rows are no file, a valid file from elsewhere, a broken one and one with a higher
    // format version. Where no file is found, the new one is named Bibliothek, like the root
    // folder.
    const Case cases[] = {
        {std::nullopt, "", "Bibliothek"},
        {R"({"formatVersion":1,"name":"Vom Laptop","collections":[],"createdAt":"2020-01-01T00:00:00Z"})", "", "Vom Laptop"},
        {"{kaputt", R"({"kind":"io","op":"read",)", ""},
        {R"({"formatVersion":2,"name":"Neuer","collections":[],"createdAt":"2020-01-01T00:00:00Z"})",
         R"({"kind":"invalidInput","field":"library.json","reason":"Die Bibliothek stammt von einer neueren App-Version"})", ""},
    };
    for (const auto& c : cases) {
        // Order matters here: the file is removed, the library opened without it, and only then is
        // the new content written. That way the open state knows of no file while the disk has
        // one.
        fs::remove(file);
        open();
        with_library([](std::optional<LibraryState>& s) { ASSERT_FALSE(s->library_file); });
        if (c.on_disk) test::put(file, *c.on_disk);
        auto a = call("library_set_collections", R"({"req":{"collections":)" + list + "}}");
        if (!c.error_start.empty()) {
            EXPECT_TRUE(a.body.starts_with(c.error_start)) << a.body;
            EXPECT_EQ(read(file), *c.on_disk);
            continue;
        }
        ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
        EXPECT_NE(a.body.find(R"("initialized":true,"formatVersion":1)"), std::string::npos);
        auto stored = read_library_file(root);
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->name, c.name);
        EXPECT_EQ(json::to_text((*stored)->collections), list);
        // A creation time can be checked only where a file was there before; it must be kept, not
        // replaced by the present time.
        if (c.on_disk) {
            EXPECT_EQ((*stored)->created_at, "2020-01-01T00:00:00Z");
        }
    }
}

TEST_F(LibraryCommandsTest, ImportResolvesHandlesThenTheSlotThenTheMeta) {
    // Lies outside the library root, so the import has to copy it in.
    const auto outside = dir / "drop" / "Logo Neu.png";
    test::put(outside, "bild");
    auto handle = register_file_handle(app->handles, outside, FileSource::Dialog);
    ASSERT_THAT(handle, IsOk());
    const auto import = [&](const std::string& req) { return call("library_import", R"({"req":)" + req + "}"); };

    // The library is still closed in these two requests. The unknown handle is reported first, and
    // the missing library shows only once the handle is known, which gives the order of the
    // checks.
    EXPECT_EQ(import(R"({"handleIds":["unbekannt"]})").body, R"({"kind":"notFound","entity":"fileHandle","id":"unbekannt"})");
    EXPECT_EQ(import(fmt::format(R"({{"handleIds":["{}"]}})", handle->id)).body, R"({"kind":"libraryNotConfigured"})");
    open();
    // No files are sent, yet the unknown collection is refused, so the metadata is checked
    // independently of the list.
    EXPECT_EQ(import(R"({"handleIds":[],"meta":{"collection":"k9"}})").body,
              R"({"kind":"invalidInput","field":"meta.collection","reason":"Kollektion `k9` gibt es nicht"})");
    EXPECT_EQ(import(R"({"handleIds":null})").kind, shell::AnswerKind::Text);
    EXPECT_EQ(import(R"({"handleIds":[],"meta":{"status":"fertig"}})").kind, shell::AnswerKind::Text);
    // The refusals so far must not have announced anything. An accepted import with no files, just
    // below, does send an event with a count of 0.
    EXPECT_TRUE(events->library_events().empty());

    EXPECT_EQ(import(R"({"handleIds":[]})").body, "[]");
    EXPECT_EQ(events->library_events().back(), R"({"changedCount":0,"reason":"import"})");

    // The profile name has to be set before the import, as the imported entries take their author
    // from it.
    ASSERT_THAT(app->settings->change([](Settings& s) { s.profile.display_name = "Anna"; }), IsOk());
    // {0} prints the same handle twice. The two copies would collide under one name, so the first
    // is stored as Logo Neu.png and the second as Logo Neu-2.png, both in Motive.
    auto a = import(fmt::format(R"({{"handleIds":["{0}","{0}"],"meta":{{"tags":["Neu"]}}}})", handle->id));
    ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
    EXPECT_NE(a.body.find(R"("relPath":"Motive/Logo Neu.png")"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(R"("relPath":"Motive/Logo Neu-2.png")"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find(R"("author":"Anna")"), std::string::npos) << a.body;
    EXPECT_EQ(read(root / "Motive/Logo Neu-2.png"), "bild");
    EXPECT_TRUE(fs::exists(sidecar_path(root, "Motive/Logo Neu.png")));
    EXPECT_EQ(events->library_events().back(), R"({"changedCount":2,"reason":"import"})");
    // No scan has run in this test, so the import itself must have put both files into the index,
    // with the tag found regardless of case.
    EXPECT_NE(call("library_query", R"({"req":{"tags":["neu"]}})").body.find(R"("total":2)"), std::string::npos);
}

TEST_F(LibraryCommandsTest, EntryHandlesAreNewEachTimeAndOnlyForRegularFilesInside) {
    open_scanned();
    const auto id = id_of("Motive/sonne.png");
    const auto handle = [&](const std::string& entry) {
        return call("library_entry_handle", fmt::format(R"({{"req":{{"entryId":"{}"}}}})", entry));
    };
    auto first = json::parse(handle(id).body);
    auto second = json::parse(handle(id).body);
    ASSERT_TRUE(first && second);
    // Two requests for one entry give two handles, which differ in id but show the same path.
    EXPECT_NE(json::to_text(*first->find("id")), json::to_text(*second->find("id")));
    EXPECT_EQ(json::to_text(*first->find("displayPath")), R"("~/Bibliothek/Motive/sonne.png")");
    EXPECT_EQ(json::to_text(*first->find("displayPath")), json::to_text(*second->find("displayPath")));
    EXPECT_EQ(json::to_text(*first->find("source")), R"("library")");

    // Fetched while the file still exists. The index keeps the entry afterwards, so the refusals
    // below come from looking at the disk.
    const auto txt = id_of("Motive/Notiz.txt");
    fs::remove(root / "Motive/Notiz.txt");
    // Puts a link that leads out of the library in the file's place. The answer is the same
    // notFound as for a missing file.
    fs::create_symlink(dir / "drop", root / "Motive/Notiz.txt");
    EXPECT_EQ(handle(txt).body, fmt::format(R"({{"kind":"notFound","entity":"libraryEntry","id":"{}"}})", txt));
    // Removes the link itself, not what it points to, so the last request finds nothing under the
    // path.
    fs::remove(root / "Motive/Notiz.txt");
    EXPECT_EQ(handle(txt).body, fmt::format(R"({{"kind":"notFound","entity":"libraryEntry","id":"{}"}})", txt));
}

TEST_F(LibraryCommandsTest, ThumbnailsClearTwiceAndWithoutALibrary) {
    const auto thumbs = app->folders.cache_dir / "thumbs";
    test::put(thumbs / "ab/cd.png", "png");
    // Runs with no library in the slot: the cache folder belongs to the app, not to a library.
    EXPECT_EQ(call("library_thumbnails_clear").body, "null");
    EXPECT_FALSE(fs::exists(thumbs));
    open();
    test::put(thumbs / "ab/cd.png", "png");
    EXPECT_EQ(call("library_thumbnails_clear").body, "null");
    // The folder is already gone here, and clearing still answers null instead of an error.
    EXPECT_EQ(call("library_thumbnails_clear").body, "null");
    EXPECT_FALSE(fs::exists(thumbs));
    EXPECT_TRUE(events->library_events().empty());
}

// The first edit of a file without sidecar hashes it; the library stays free
// for readers meanwhile.
TEST_F(LibraryCommandsTest, StatusAnswersWhileTheFirstEditHashesALargeFile) {
    const auto big = root / "Motive/gross.tif";
    test::put(big, "");
    // Grows the empty file to the limit without writing any data; the added bytes read as zeros.
    fs::resize_file(big, k_meta_digest_limit);
    // Has to follow the creation of the file, which gets its entry from this scan, and precede the
    // gate, since the scan needs the pool's worker too.
    open_scanned();
    const auto id = id_of("Motive/gross.tif");
    PoolGate gate(app->runtime->blocking_pool());
    auto edit = start("library_update_meta", fmt::format(R"({{"req":{{"entryId":"{}","patch":{{"title":"Groß"}}}}}})", id));
    auto status = call("library_status");
    EXPECT_EQ(status.kind, shell::AnswerKind::Result);
    // Still unanswered, so the edit really is waiting behind the gate and the status did not
    // merely come after it.
    EXPECT_FALSE(edit->answer());
    gate.release();
    auto answer = wait_for_answer(edit);
    ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
    auto sidecar = read_sidecar(sidecar_path(root, "Motive/gross.tif"));
    ASSERT_TRUE(sidecar && *sidecar);
    // The value belongs to a file of k_meta_digest_limit zero bytes, so it has to be computed
    // again if that limit changes.
    EXPECT_EQ((*sidecar)->content_sha256, "a6d72ac7690f53be6ae46ba88506bd97302a093f7108472bd9efc3cefda06484");
}

// Choosing and using a root: the dialog answered by the fake layer.
class LibraryRootTest : public LibraryCommandsTest {
protected:
    auto choose(const fs::path& folder) -> std::string {
        // Queued before the command is sent, because the fake layer answers the dialog from this
        // queue.
        host.queue_dialog_answer({folder});
        auto a = call("library_choose_root");
        EXPECT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
        auto v = json::parse(a.body);
        // Gives an empty string when the answer is not an object, as for a cancel. Each successful
        // choice stores a candidate, and its id is what use() needs.
        return v && v->is_object() ? v->find("candidateId")->as_string() : std::string();
    }
    auto use(const std::string& id, bool initialize) -> shell::Answer {
        // fmt prints a bool as true or false, which is valid JSON as it stands.
        return call("library_use_root", fmt::format(R"({{"req":{{"candidateId":"{}","initialize":{}}}}})", id, initialize));
    }
    // The root is kept in two places, settings and app state. The tests compare them as a pair, so
    // a change that reaches just one of them shows.
    auto recorded_roots() -> std::pair<std::optional<std::string>, std::optional<std::string>> {
        return {settings_snapshot(*app->settings).library_root, app->state->snapshot().library_root};
    }
    auto open_root() -> std::optional<fs::path> {
        std::optional<fs::path> r;
        with_library([&](std::optional<LibraryState>& s) {
            // An empty slot gives no path, so a test can tell a closed library from a wrong one.
            if (s) r = s->root;
        });
        return r;
    }
    auto wait_for_scan_event() -> bool {
        for (int i = 0; i < 10000; ++i) {
            // Looks for the exact event with a count of 0, so this works only for a root without
            // entries to scan.
            for (const auto& e : events->library_events())
                if (e == R"({"changedCount":0,"reason":"scan"})") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(LibraryRootTest, ChooseAnswersNullOnCancelAndACandidateOtherwise) {
    // No dialog answer is queued, which the fake layer treats as a cancel.
    auto cancelled = call("library_choose_root");
    EXPECT_EQ(cancelled.body, "null");
    EXPECT_EQ(host.operations().back(), "folder:Bibliotheksordner wählen");
    EXPECT_TRUE(app->root_candidates.snapshot().entries.empty());

    // Choosing the same folder twice yields two candidates with ids of their own. The file chosen
    // further down is refused and adds none, so the list stays at two.
    const auto a = choose(root);
    const auto b = choose(root);
    EXPECT_NE(a, b);
    EXPECT_EQ(app->root_candidates.snapshot().entries.size(), 2u);
    host.queue_dialog_answer({root / "Motive/sonne.png"});
    EXPECT_EQ(call("library_choose_root").body, R"({"kind":"libraryRootInvalid","reason":"notADirectory"})");
    EXPECT_EQ(app->root_candidates.snapshot().entries.size(), 2u);
}

TEST_F(LibraryRootTest, UseRootInitialisesRecordsOpensAndAnnouncesInOrder) {
    const auto fresh = home / "Neu";
    fs::create_directories(fresh);
    const auto id = choose(fresh);
    auto a = use(id, true);
    ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
    EXPECT_NE(a.body.find(R"("configured":true,"root":"~/Neu","initialized":true,"formatVersion":1)"), std::string::npos)
        << a.body;
    // The status as the library opened, before the follow-up rescan.
    EXPECT_NE(a.body.find(R"("lastScanAt":null)"), std::string::npos) << a.body;
    EXPECT_EQ(read(fresh / "LIESMICH.txt"), k_readme_text);
    // The full path is recorded, while the status shows the short form ~/Neu.
    EXPECT_EQ(recorded_roots(), std::pair(std::optional(fresh.string()), std::optional(fresh.string())));
    // The rescan goes on after the answer, so the list of events is read only once the scan's own
    // event has arrived.
    ASSERT_TRUE(wait_for_scan_event());
    const auto seen = events->seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "library:changed");
    EXPECT_EQ(seen[0].payload, R"({"changedCount":0,"reason":"rootChanged"})");
    EXPECT_EQ(seen[1].name, "projects:changed");
    EXPECT_EQ(seen[1].payload, R"({"projectId":null})");
    EXPECT_EQ(seen.back().payload, R"({"changedCount":0,"reason":"scan"})");

    // The same candidate again; without initialising nothing is written.
    const auto bare = home / "Ohne";
    fs::create_directories(bare);
    auto bare_answer = use(choose(bare), false);
    EXPECT_NE(bare_answer.body.find(R"("initialized":false)"), std::string::npos) << bare_answer.body;
    EXPECT_TRUE(fs::is_empty(bare));
    // The first candidate is still valid after being used once, and the library moves back to its
    // folder.
    EXPECT_EQ(use(id, false).kind, shell::AnswerKind::Result);
    EXPECT_EQ(open_root(), fresh);
}

TEST_F(LibraryRootTest, UseRootRefusesUnknownIdsAndUnreadableRequests) {
    const auto id = choose(root);
    // An id in another letter case is unknown, so ids are compared exactly.
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(use(upper, false).body, fmt::format(R"({{"kind":"notFound","entity":"plan","id":"{}"}})", upper));
    EXPECT_EQ(call("library_use_root", R"({"req":["x"]})").body,
              "invalid args `req` for command `library_use_root`: invalid length 1, expected struct LibraryUseRootReq "
              "with 2 elements");
    EXPECT_EQ(call("library_use_root", R"({"req":"x"})").body,
              "invalid args `req` for command `library_use_root`: invalid type: string \"x\", expected struct "
              "LibraryUseRootReq");
    EXPECT_EQ(call("library_use_root", R"({"req":["x",true,1]})").body,
              "invalid args `req` for command `library_use_root`: invalid length 3, expected fewer elements in array");
    // Comes last because it marks the list of candidates unusable for the rest of the test. The id
    // sent next is a valid one, so the refusal is due to the list.
    app->root_candidates.with([](RootCandidates& list) { list.unusable = true; });
    auto locked = use(id, false);
    EXPECT_TRUE(locked.body.starts_with(R"({"kind":"internal","message":"Kandidatenliste gesperrt")")) << locked.body;
}

// A root is recorded only once it opened; a failing step leaves the settings,
// the state and the open library as they were.
TEST_F(LibraryRootTest, AFailingStepLeavesEverythingAsItWas) {
    open();
    // Records a root first. Without one, a failed change that wrongly cleared the value could not
    // be told from one that left it alone.
    ASSERT_THAT(app->settings->change([&](Settings& s) { s.library_root = root.string(); }), IsOk());
    ASSERT_THAT(app->state->change([&](PersistedState& s) { s.library_root = root.string(); }), IsOk());
    const auto before = recorded_roots();
    const auto newer = home / "Neuer";
    test::put(newer / ".plovan/library.json",
             R"({"formatVersion":2,"name":"N","collections":[],"createdAt":"2020-01-01T00:00:00Z"})");
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::function<void()> restore;
        std::string error_start;
    };
    // Puts a directory with something in it where the file should be. A file can neither be
    // written there nor renamed over it, so saving fails without touching permissions.
    const auto blocker = [](const fs::path& file) {
        fs::remove(file);
        fs::create_directories(file / "voll");
    };
    const Case cases[] = {
        {"newer library file", [] {}, [] {}, R"({"kind":"invalidInput","field":"library.json")"},
        {"settings not saved", [&] { blocker(settings_file()); }, [&] { fs::remove_all(settings_file()); },
         R"({"kind":"io")"},
        {"state not saved", [&] { blocker(data / "state.json"); }, [&] { fs::remove_all(data / "state.json"); },
         R"({"kind":"io")"},
    };
    for (const auto& c : cases) {
        // The folder is chosen before the disk is disturbed, so the failure falls into the use
        // step. The first case takes the folder with the newer file, the others a folder that
        // opens.
        const auto id = choose(c.name == "newer library file" ? newer : home);
        c.arrange();
        auto a = use(id, false);
        EXPECT_TRUE(a.body.starts_with(c.error_start)) << c.name << ": " << a.body;
        c.restore();
        // When saving the state fails, the settings must read as before too, so the pair is
        // compared as a whole.
        EXPECT_EQ(recorded_roots(), before) << c.name;
        EXPECT_EQ(open_root(), root) << c.name;
    }
    EXPECT_TRUE(events->library_events().empty());
}

// Two root changes at once: the second waits for the first to swap, so the
// recorded root is the one that is open.
TEST_F(LibraryRootTest, OverlappingRootChangesEndWithTheRecordedRootOpen) {
    const auto first = home / "Erste";
    const auto second = home / "Zweite";
    fs::create_directories(first);
    fs::create_directories(second);
    const auto a = choose(first);
    const auto b = choose(second);
    // Set after both folders are chosen, so both changes are under way before either can finish
    // work in the pool.
    PoolGate gate(app->runtime->blocking_pool());
    auto one = start("library_use_root", fmt::format(R"({{"req":{{"candidateId":"{}","initialize":false}}}})", a));
    auto two = start("library_use_root", fmt::format(R"({{"req":{{"candidateId":"{}","initialize":false}}}})", b));
    gate.release();
    EXPECT_EQ(wait_for_answer(one).kind, shell::AnswerKind::Result);
    EXPECT_EQ(wait_for_answer(two).kind, shell::AnswerKind::Result);
    // Which change comes last is left open. The test asks just that settings, state and the open
    // library name the same root.
    const auto [settings_root, state_root] = recorded_roots();
    ASSERT_TRUE(settings_root);
    EXPECT_EQ(settings_root, state_root);
    EXPECT_EQ(open_root(), fs::path(*settings_root));
}

// Exchange packs: export through the recorded save dialog, inspection and
// import of the written pack into a second library.
class LibraryPackTest : public LibraryCommandsTest {
protected:
    static auto read_all(const fs::path& p) -> std::string {
        // Binary mode keeps the bytes as they are, without converting line ends on platforms that
        // do so.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    auto export_args(const std::string& ids, const std::string& title) -> std::string {
        // The ids are a ready JSON array, while the title is put between quotes as it is, so it
        // must not need escaping.
        return fmt::format(R"({{"req":{{"entryIds":{},"title":"{}"}},"onEvent":{{"channelId":4}}}})", ids, title);
    }
    auto both_ids() -> std::string {
        return fmt::format(R"(["{}","{}"])", id_of("Motive/sonne.png"), id_of("Motive/Notiz.txt"));
    }
    auto handle_of(const fs::path& path) -> std::string {
        auto handle = register_file_handle(app->handles, path, FileSource::Dialog);
        EXPECT_THAT(handle, IsOk());
        return handle ? handle->id : "";
    }
    // A second, empty library in the slot, as another user's would be.
    void open_second() {
        // Repoints the fixture's root, so later paths and open() refer to the new library. The
        // first library's files stay on disk. Handles are kept by the app, so a pack written
        // earlier can still be used.
        root = home / "Zweite";
        fs::create_directories(root);
        LibraryFile file{1, "Zweite", {}, "2024-05-01T00:00:00Z"};
        ASSERT_THAT(write_library_file(root / ".plovan/library.json", file), IsOk());
        // Closes the first library. with_library waits for a holder of the slot, whereas open()
        // below tries it once.
        with_library([&](std::optional<LibraryState>& s) { s.reset(); });
        open();
    }
    static auto texts(const std::shared_ptr<shell::FakeCall>& c) -> std::vector<std::string> {
        std::vector<std::string> out;
        for (const auto& m : c->messages()) out.push_back(m.json);
        return out;
    }
};

TEST_F(LibraryPackTest, UnreadablePackRequestsAnswerTheRefusalTexts) {
    // The first part of each pair is the command name and its arguments, joined by a bar.
    // PackExportReq asks for 3 elements by position, whereas export_args sends two named keys and
    // is accepted, so the third may be left out in the object form.
    const std::pair<std::string, std::string> cases[] = {
        {R"(library_pack_export|{"req":"x","onEvent":{"channelId":1}})",
         "invalid args `req` for command `library_pack_export`: invalid type: string \"x\", expected struct PackExportReq"},
        {R"(library_pack_export|{"req":[["a"]],"onEvent":{"channelId":1}})",
         "invalid args `req` for command `library_pack_export`: invalid length 1, expected struct PackExportReq with 3 elements"},
        {R"(library_pack_export|{"req":[[],"t",true,1],"onEvent":{"channelId":1}})",
         "invalid args `req` for command `library_pack_export`: invalid length 4, expected fewer elements in array"},
        {R"(library_pack_export|{"req":{"entryIds":[],"title":null},"onEvent":{"channelId":1}})",
         "invalid args `req` for command `library_pack_export`: invalid type: null, expected a string"},
        {R"(library_pack_inspect|{"req":[]})",
         "invalid args `req` for command `library_pack_inspect`: invalid length 0, expected struct PackInspectReq with 1 element"},
        {R"(library_pack_inspect|{"req":5})",
         "invalid args `req` for command `library_pack_inspect`: invalid type: integer `5`, expected struct PackInspectReq"},
        {R"(library_pack_import|{"req":["h"],"onEvent":{"channelId":1}})",
         "invalid args `req` for command `library_pack_import`: invalid length 1, expected struct PackImportReq with 2 elements"},
        {R"(library_pack_import|{"req":{"handleId":"h","conflictPolicy":"merge"},"onEvent":{"channelId":1}})",
         "invalid args `req` for command `library_pack_import`: unknown variant `merge`, expected one of `skip`, "
         "`keepBoth`, `overwrite`"},
        {R"(library_pack_import|{"req":true,"onEvent":{"channelId":1}})",
         "invalid args `req` for command `library_pack_import`: invalid type: boolean `true`, expected struct PackImportReq"},
    };
    for (const auto& [spec, text] : cases) {
        // Splits at the first bar, which is the separator because no command name contains one.
        const auto bar = spec.find('|');
        auto a = call(spec.substr(0, bar), spec.substr(bar + 1));
        EXPECT_EQ(a.kind, shell::AnswerKind::Text) << spec;
        EXPECT_EQ(a.body, text) << spec;
    }
    // The refusal comes before the user is asked for a file name.
    EXPECT_TRUE(host.save_dialogs().empty());
}

TEST_F(LibraryPackTest, ADialogCancelSendsNothingAndAnUnknownIdComesOnlyAfterTheDialog) {
    // No library open and an unknown id: the cancel still answers null.
    auto cancelled = start("library_pack_export", export_args(R"(["fehlt"])", "Kunde a/b: Juni"));
    ASSERT_EQ(wait_for_answer(cancelled).kind, shell::AnswerKind::Result);
    EXPECT_EQ(cancelled->answer()->body, "null");
    EXPECT_TRUE(cancelled->messages().empty());
    auto dialogs = host.save_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Austauschpaket speichern");
    // The proposed name comes from the title with the slash and the colon each replaced by a
    // hyphen: "a/b:" becomes "a-b-". An empty title, further down, gives Unbenannt.
    EXPECT_EQ(dialogs[0].proposed_name, "Kunde a-b- Juni.plovanpack");
    ASSERT_TRUE(dialogs[0].filter);
    EXPECT_EQ(dialogs[0].filter->name, "Austauschpaket");
    EXPECT_EQ(dialogs[0].filter->extensions, std::vector<std::string>{"plovanpack"});

    open_scanned();
    host.queue_dialog_answer({dir / "paket"});
    auto unknown = call("library_pack_export", export_args(R"(["fehlt"])", ""));
    // The ids are checked after the dialog but before a job exists: the count of recent jobs below
    // stays at the scan's one.
    EXPECT_EQ(unknown.body, R"({"kind":"notFound","entity":"libraryEntry","id":"fehlt"})");
    EXPECT_EQ(host.save_dialogs().back().proposed_name, "Unbenannt.plovanpack");
    EXPECT_EQ(recent_jobs(*app->jobs).size(), 1u);  // the scan's
    EXPECT_FALSE(fs::exists(dir / "paket.plovanpack"));
}

TEST_F(LibraryPackTest, AnEmptySelectionStartsTheJobWithTotalZeroAndFails) {
    open_scanned();
    // An empty selection gets further than an unknown id: the job is registered and "started" is
    // sent with total 0, then the export fails and writes no file.
    host.queue_dialog_answer({dir / "leer.plovanpack"});
    auto c = start("library_pack_export", export_args("[]", "Leer"));
    auto a = wait_for_answer(c);
    EXPECT_EQ(a.body, R"({"kind":"invalidInput","field":"entryIds","reason":"Nichts zum Exportieren ausgewählt"})");
    const auto job = last_job();
    EXPECT_EQ(texts(c), std::vector<std::string>{fmt::format(R"({{"type":"started","jobId":"{}","total":0}})", job.info.id)});
    EXPECT_EQ(job.outcome, JobOutcome::Failed);
    EXPECT_EQ(job.info.kind, JobKind::PackExport);
    EXPECT_FALSE(fs::exists(dir / "leer.plovanpack"));
}

TEST_F(LibraryPackTest, ExportInspectAndImportSendTheirMessagesAndEventsInOrder) {
    open_scanned();
    const auto ids = both_ids();
    // The chosen name has no extension, so the pack is written as paket.plovanpack.
    host.queue_dialog_answer({dir / "paket"});
    auto exported = shell::FakeCall::json("library_pack_export", export_args(ids, "Kunde/Juni"));
    const auto answer = answer_of(host, exported);
    ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
    const auto pack = dir / "paket.plovanpack";
    ASSERT_TRUE(fs::is_regular_file(pack));
    const auto job = last_job();
    EXPECT_EQ(job.info.subject, "Kunde/Juni");
    EXPECT_EQ(job.outcome, JobOutcome::Succeeded);
    ASSERT_TRUE(std::holds_alternative<FileResult>(job.result));
    // The handle kept in the job record and the one in the answer must be the same text, so a pack
    // can be reached from the job history too.
    EXPECT_EQ(json::to_text(std::get<FileResult>(job.result).handle, json::Style::Compact), answer.body);
    auto messages = texts(exported);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), fmt::format(R"({{"type":"started","jobId":"{}","total":2}})", job.info.id));
    EXPECT_EQ(messages[1], R"({"type":"progress","done":0,"total":2})");
    EXPECT_EQ(messages.back(), R"({"type":"finished"})");

    const auto answered = json::parse(answer.body);
    ASSERT_THAT(answered, IsOk());
    const std::optional<std::string> handle = answered->find("id")->as_string();
    // Uses the handle the export answered with, so the inspection needs no further dialog.
    const std::string inspect_args = fmt::format(R"({{"req":{{"handleId":"{}"}}}})", *handle);
    auto same = call("library_pack_inspect", inspect_args);
    ASSERT_EQ(same.kind, shell::AnswerKind::Result) << same.body;
    EXPECT_TRUE(same.body.starts_with(fmt::format(R"({{"handleId":"{}","formatVersion":1,"title":"Kunde/Juni",)", *handle)));
    // The library still holds the very files that were packed, hence "identical". Size 3 is the
    // length of "png", and the total of 7 adds the 4 bytes of "text".
    EXPECT_TRUE(same.body.find(R"({"relPath":"Motive/sonne.png","kind":"image","size":3,"state":"identical"})") !=
                std::string::npos) << same.body;
    EXPECT_TRUE(same.body.ends_with(R"("totalBytes":7})")) << same.body;

    open_second();
    // The same handle against the empty second library: the state of a file in the pack depends on
    // the open library.
    auto fresh = call("library_pack_inspect", inspect_args);
    EXPECT_TRUE(fresh.body.find(R"("state":"new")") != std::string::npos) << fresh.body;
    // The recorder already holds events from the scan and the export, so the import's three are
    // counted from here.
    const auto before = events->seen().size();
    auto imported = shell::FakeCall::json(
        "library_pack_import", fmt::format(R"({{"req":["{}","keepBoth"],"onEvent":{{"channelId":5}}}})", *handle));
    events->watch(imported);
    const auto result = answer_of(host, imported);
    EXPECT_EQ(result.body, R"({"imported":2,"skipped":0,"renamed":0,"overwritten":0})");
    const auto import_job = last_job();
    EXPECT_EQ(import_job.info.kind, JobKind::PackImport);
    EXPECT_EQ(import_job.info.subject, *handle);
    messages = texts(imported);
    // Two files give five messages: started, progress at 0 of 2, two more, and finished. "started"
    // still says total 0; the number of files first appears in the progress.
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], fmt::format(R"({{"type":"started","jobId":"{}","total":0}})", import_job.info.id));
    EXPECT_EQ(messages[1], R"({"type":"progress","done":0,"total":2})");
    EXPECT_EQ(messages[4], R"({"type":"finished"})");
    const auto seen = events->seen();
    ASSERT_EQ(seen.size(), before + 3);
    EXPECT_EQ(seen[before].name, "jobs:changed");
    EXPECT_EQ(seen[before + 1].name, "jobs:changed");
    // The job's end is announced after the five messages, and the library's change comes after
    // that.
    EXPECT_EQ(seen[before + 1].messages_before, 5u);
    EXPECT_EQ(seen[before + 2].payload, R"({"changedCount":2,"reason":"packImport"})");
    // The awaited rescan has brought the files into the index.
    EXPECT_TRUE(status_text().find(R"("entryCount":2,)") != std::string::npos) << status_text();

    // Again: everything is there unchanged, whatever the policy.
    for (const char* policy : {"skip", "keepBoth", "overwrite"}) {
        auto again = call("library_pack_import",
                          fmt::format(R"({{"req":["{}","{}"],"onEvent":{{"channelId":6}}}})", *handle, policy));
        EXPECT_EQ(again.body, R"({"imported":0,"skipped":2,"renamed":0,"overwritten":0})") << policy;
        EXPECT_EQ(events->library_events().back(), R"({"changedCount":0,"reason":"packImport"})");
    }
}

TEST_F(LibraryPackTest, APackJobMakesTheOtherPackCommandsBusyButNotTheInspection) {
    open_scanned();
    // Export and import share the key library:pack, so one job started by hand holds off both
    // commands.
    auto running = start_job(app->jobs, JobKind::PackExport, "läuft", "library:pack", true);
    ASSERT_THAT(running, IsOk());
    const std::string busy = fmt::format(R"({{"kind":"busy","reason":"jobRunning","jobId":"{}"}})", running->id());
    const auto missing = dir / "fehlt.plovanpack";
    // Not a readable pack. The import must answer busy all the same, which shows that the running
    // job is checked before the file is read. The inspection does read it and reports packInvalid.
    test::put(missing, "kein zip");
    const auto handle = handle_of(missing);
    auto import = call("library_pack_import",
                       fmt::format(R"({{"req":["{}","skip"],"onEvent":{{"channelId":1}}}})", handle));
    EXPECT_EQ(import.body, busy);
    host.queue_dialog_answer({dir / "zweites.plovanpack"});
    EXPECT_EQ(call("library_pack_export", export_args(both_ids(), "Zweites")).body, busy);
    auto inspected = call("library_pack_inspect", fmt::format(R"({{"req":["{}"]}})", handle));
    EXPECT_TRUE(inspected.body.starts_with(R"({"kind":"packInvalid")")) << inspected.body;
    EXPECT_EQ(call("library_pack_inspect", R"({"req":["unbekannt"]})").body,
              R"({"kind":"notFound","entity":"fileHandle","id":"unbekannt"})");
    // Ends the job started by hand. Left running, it would make the import below busy with its id
    // instead of letting it start.
    complete_job(std::move(*running), NoResult{});

    // An import held back in the queue keeps a second one busy with its id.
    std::shared_ptr<shell::FakeCall> first;
    {
        // The gate lives in this block alone, so its closing brace lets the held import run, and
        // the answer can be awaited after it.
        PoolGate gate(app->runtime->blocking_pool());
        first = start("library_pack_import", fmt::format(R"({{"req":["{}","skip"],"onEvent":{{"channelId":2}}}})", handle));
        ASSERT_TRUE(wait_for_messages(first, 1));
        // "started" has arrived, so the first import is registered and is the one active job; its
        // id is what the second has to name.
        const auto first_id = active_jobs(*app->jobs).front().id;
        EXPECT_EQ(call("library_pack_import", fmt::format(R"({{"req":["{}","skip"],"onEvent":{{"channelId":3}}}})", handle)).body,
                  fmt::format(R"({{"kind":"busy","reason":"jobRunning","jobId":"{}"}})", first_id));
    }
    EXPECT_TRUE(wait_for_answer(first).body.starts_with(R"({"kind":"packInvalid")"));
    EXPECT_EQ(last_job().outcome, JobOutcome::Failed);
    EXPECT_FALSE(sent_finished(first));
}

// The dialog asked about the name it showed; with the extension added, a pack
// already under the longer name is left alone and the export fails.
TEST_F(LibraryPackTest, AnAddedExtensionNeverReplacesAnExistingPack) {
    open_scanned();
    // The name chosen below lacks the extension, so adding it leads to exactly this file.
    test::put(dir / "alt.plovanpack", "alt");
    host.queue_dialog_answer({dir / "alt"});
    auto c = start("library_pack_export", export_args(both_ids(), "Alt"));
    auto a = wait_for_answer(c);
    EXPECT_EQ(a.kind, shell::AnswerKind::Error);
    EXPECT_TRUE(a.body.starts_with(R"({"kind":"io")")) << a.body;
    EXPECT_TRUE(a.body.find("alt.plovanpack") != std::string::npos) << a.body;
    EXPECT_EQ(read_all(dir / "alt.plovanpack"), "alt");
    EXPECT_FALSE(sent_finished(c));
    EXPECT_EQ(last_job().outcome, JobOutcome::Failed);
    // The failed export must not leave a temporary file beside the target.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().filename().string().starts_with(".plovan-pack"));

    // The name the dialog itself asked about is replaced; another extension is kept.
    host.queue_dialog_answer({dir / "alt.plovanpack"});
    EXPECT_EQ(call("library_pack_export", export_args(both_ids(), "Alt")).kind, shell::AnswerKind::Result);
    EXPECT_NE(read_all(dir / "alt.plovanpack"), "alt");
    host.queue_dialog_answer({dir / "paket.zip"});
    EXPECT_EQ(call("library_pack_export", export_args(both_ids(), "Zip")).kind, shell::AnswerKind::Result);
    EXPECT_TRUE(fs::exists(dir / "paket.zip"));
    EXPECT_FALSE(fs::exists(dir / "paket.zip.plovanpack"));
}

}  // namespace
}  // namespace pv::commands
