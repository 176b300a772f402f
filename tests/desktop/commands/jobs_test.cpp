/*
 * Checks the commands that list running jobs, cancel one and list finished ones. Jobs are started
 * directly on the context's registry and ended through their handles, while the answers come from
 * calls through the command table, so both views of the same registry are compared. A test has to
 * call load() before anything else touches the context; stored history must be on disk by then.
 */
#include "desktop/commands/jobs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/app/context.h"
#include "core/jobs/history.h"
#include "core/util/time.h"
#include "desktop/commands/table.h"
#include "desktop/shell/fake_host.h"
#include "tests/desktop/commands/call_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_context.h"

namespace pv::commands {
namespace {

namespace fs = std::filesystem;

// Has its own small context instead of the family fixture, because the tests decide when it is
// loaded.
class JobsTest : public ::testing::Test {
protected:
    ~JobsTest() override {
        // app is null if a test ends before load(). The shutdown runs before the members are
        // destroyed, and temp, declared first, goes last, so the folder outlives the runtime.
        if (app) app->runtime->shutdown();
    }
    // The context as a start loads it, with its registry around the stored history, if any.
    void load() {
        auto c = pv::testing::test_config(dir);
        // The history file is read from here, so a test that needs one writes it straight into
        // dir.
        c.folders.data_dir = dir;
        c.folders.logs_dir = dir / "logs";
        app = pv::testing::make_test_context(std::move(c), nullptr,
                                             make_runtime(RuntimeOptions{2, 4, std::chrono::milliseconds(1000)}));
        ASSERT_NE(app, nullptr);
        state = std::make_shared<desktop::AppState>(desktop::AppState{app});
    }
    auto start(JobKind kind, std::string key, bool cancellable) -> JobHandle {
        // The result is dereferenced without a check, so this suits only starts that must succeed.
        // Jobs that run side by side in these tests have different keys.
        return std::move(*start_job(app->jobs, kind, "Bibliothek", std::move(key), cancellable));
    }
    auto call(std::string name, std::string body) -> shell::Answer {
        return pv::testing::answer_of(table, host, shell::FakeCall::json(std::move(name), std::move(body)), state);
    }
    auto cancel(const std::string& id) -> std::string {
        // Doubled braces are fmt's escape for single ones: the id "x" gives {"req":{"jobId":"x"}}.
        return call("job_cancel", fmt::format(R"({{"req":{{"jobId":"{}"}}}})", id)).body;
    }

    test::TempDir temp{"pv-jobscmd"};
    fs::path dir = temp.path();
    std::shared_ptr<AppContext> app;
    std::shared_ptr<desktop::AppState> state;
    shell::FakeHost host;
    CommandTable table = CommandTable::from({jobs_commands()});
};

TEST_F(JobsTest, ActiveListsTheRunningJobsInStartOrderAsCompactJobInfos) {
    load();
    auto empty = call("jobs_active", "{}");
    EXPECT_EQ(empty.kind, shell::AnswerKind::Result);
    EXPECT_EQ(empty.body, "[]");
    auto scan = start(JobKind::LibraryScan, "library", true);
    auto update = start(JobKind::AppUpdate, "update", false);
    // Ids and start times aren't known beforehand, so they are read from the registry and put into
    // the expected text.
    auto infos = active_jobs(*app->jobs);
    ASSERT_EQ(infos.size(), 2u);
    // Comparing the whole text also pins the key order, the lack of spaces and that an unset
    // progress or phase is sent as null rather than left out.
    EXPECT_EQ(call("jobs_active", "{}").body,
              R"([{"id":")" + scan.id() + R"(","kind":"libraryScan","subject":"Bibliothek","startedAt":")" +
                  infos[0].started_at +
                  R"(","cancellable":true,"progress":null,"phase":null,"needsAttention":false},{"id":")" +
                  update.id() + R"(","kind":"appUpdate","subject":"Bibliothek","startedAt":")" + infos[1].started_at +
                  R"(","cancellable":false,"progress":null,"phase":null,"needsAttention":false}])");
}

TEST_F(JobsTest, CancelSignalsOnlyARunningCancellableJobWithExactlyThatId) {
    load();
    auto scan = start(JobKind::LibraryScan, "library", true);
    auto update = start(JobKind::AppUpdate, "update", false);
    auto ended = start(JobKind::PackExport, "pack", true);
    // Copied now, because the handle is moved away in the next step.
    std::string ended_id = ended.id();
    complete_job(std::move(ended), NoResult{});

    std::string upper = scan.id();
    // std::toupper needs a value in the range of unsigned char, hence the inner cast.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string id;
        std::string answer;
    };
    // An unknown, ended or uncancellable job is no error but a plain "false". The upper-case id
    // shows that ids are compared by exact text.
    const std::vector<Case> cases = {
        {scan.id(), "true"},
        {scan.id(), "true"},  // asking again while it still runs changes nothing
        {update.id(), "false"},
        {ended_id, "false"},
        {upper, "false"},
        {"00000000-0000-4000-8000-000000000000", "false"},
        {"", "false"},
    };
    for (const auto& c : cases) EXPECT_EQ(cancel(c.id), c.answer) << c.id;
    EXPECT_TRUE(scan.is_cancelled());
    EXPECT_FALSE(update.is_cancelled());
    // Cancelling only signals: the job is listed until its worker ends it.
    EXPECT_EQ(active_jobs(*app->jobs).size(), 2u);
    // Ending the job with Cancelled gives the outcome "cancelled" in the history, not "failed".
    fail_job(std::move(scan), AppError::Cancelled{});
    EXPECT_TRUE(call("jobs_recent", "{}").body.find(R"("outcome":"cancelled","error":{"kind":"cancelled"})") !=
                std::string::npos);

    // A wrong type, a missing field and a missing req are refused while decoding, unlike the empty
    // id above, which is a valid string that matches no job.
    for (const char* bad : {R"({"req":{"jobId":5}})", R"({"req":{}})", R"({})"}) {
        auto answer = call("job_cancel", bad);
        EXPECT_EQ(answer.kind, shell::AnswerKind::Text) << bad;
        EXPECT_TRUE(answer.body.starts_with("invalid args `req` for command `job_cancel`: ")) << answer.body;
    }
    EXPECT_FALSE(update.is_cancelled());
}

TEST_F(JobsTest, RecentAnswersTheStoredHistoryNewestFirst) {
    auto now = std::chrono::system_clock::now();
    auto at = [&](int seconds_ago) {
        // Every time is counted from the one captured now and cut to whole seconds, so the same
        // offset gives the same text in the file and in the expected answer.
        return format_rfc3339_utc(std::chrono::floor<std::chrono::seconds>(now - std::chrono::seconds(seconds_ago)));
    };
    const char* ids[] = {"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"};
    std::string text = "[\n";
    for (int i = 0; i < 2; ++i) {
        // Entry 0 ran from 100 to 50 seconds ago and entry 1 from 110 to 60, so the file already
        // has the newest first.
        text += fmt::format(
            R"({}{{"info": {{"id": "{}", "kind": "printExport", "subject": "Motiv {}", "startedAt": "{}", "cancellable": true, "progress": 1.0, "phase": "writing", "needsAttention": false}}, "finishedAt": "{}", "outcome": "{}", "error": {}, "result": {{"kind": "none"}}}})",
            i ? ",\n" : "", ids[i], i, at(100 + i * 10), at(50 + i * 10), i ? "failed" : "succeeded",
            i ? R"({"kind": "internal", "message": "kaputt", "correlationId": "c"})" : "null");
    }
    text += "\n]\n";
    // The temporary stream is closed at the end of this statement, so the text is complete on disk
    // before load() reads it.
    std::ofstream(dir / k_job_history_file) << text;
    load();

    auto recent = call("jobs_recent", "{}");
    EXPECT_EQ(recent.kind, shell::AnswerKind::Result);
    // The stored text has spaces and line breaks, the answer has none, while 1.0 stays 1.0.
    EXPECT_EQ(recent.body,
              fmt::format(R"([{{"info":{{"id":"{}","kind":"printExport","subject":"Motiv 0","startedAt":"{}","cancellable":true,)"
                          R"("progress":1.0,"phase":"writing","needsAttention":false}},"finishedAt":"{}","outcome":"succeeded",)"
                          R"("error":null,"result":{{"kind":"none"}}}},{{"info":{{"id":"{}","kind":"printExport","subject":"Motiv 1",)"
                          R"("startedAt":"{}","cancellable":true,"progress":1.0,"phase":"writing","needsAttention":false}},)"
                          R"("finishedAt":"{}","outcome":"failed","error":{{"kind":"internal","message":"kaputt","correlationId":"c"}},)"
                          R"("result":{{"kind":"none"}}}}])",
                          ids[0], at(100), at(50), ids[1], at(110), at(60)));

    // A job that ends now comes first.
    auto scan = start(JobKind::LibraryScan, "library", true);
    // Copied before complete_job() takes the handle.
    std::string id = scan.id();
    complete_job(std::move(scan), NoResult{});
    EXPECT_TRUE(call("jobs_recent", "{}").body.starts_with(R"([{"info":{"id":")" + id + "\""));
}

}  // namespace
}  // namespace pv::commands
