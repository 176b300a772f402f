/*
 * Loads the whole application context over temporary folders and checks what the start makes of
 * them. A test first writes files under a ContextDir, then loads, then looks at the resulting
 * context, the captured log or the files on disk; that order matters, since the load reads the
 * persisted files. The cases separate damage that the start survives, such as broken settings or
 * packs, from problems that end it with an error. The last tests use a loaded context to run jobs
 * and blocking work, and put named pipes where files are expected.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <string>

#include "core/app/context.h"
#include "core/error/display.h"
#include "core/jobs/history.h"
#include "core/log/log.h"
#include "core/util/time.h"
#include "tests/core/app/context_support.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::ContextDir;
using testing::RecordingSink;
using testing::test_config;

// The sink made here is handed over and not kept, so a test that wants to look at events has to
// call load_app_context itself.
auto load(const ContextDir& dir, CoreConfig config) -> std::expected<std::shared_ptr<AppContext>, CoreError> {
    (void)dir;
    return load_app_context(std::move(config), std::make_shared<RecordingSink>(), testing::test_runtime());
}

TEST(LoadAppContext, BuildsFromEmptyFolders) {
    ContextDir dir;
    auto ctx = load(dir, test_config(dir.root()));
    ASSERT_THAT(ctx, IsOk());
    auto& c = **ctx;
    for (const auto& p : {c.folders.data_dir, c.folders.config_dir, c.folders.cache_dir, c.folders.logs_dir}) EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_EQ(c.setup_dir, dir.root() / "data" / "setup");
    // The setup folder is only named by the load and not created, unlike the four folders above.
    EXPECT_FALSE(fs::exists(c.setup_dir));
    EXPECT_EQ(c.app_version, "0.1.0");
    EXPECT_TRUE(active_jobs(*c.jobs).empty());
    EXPECT_TRUE(recent_jobs(*c.jobs).empty());
    auto packs = c.packs.snapshot();
    ASSERT_TRUE(packs);
    EXPECT_TRUE(packs->packs.empty());
    EXPECT_FALSE(c.close_allowed.load());
    EXPECT_EQ(c.catalog->current()->source, CatalogSource::Embedded);
    EXPECT_EQ(c.clients->policy, c.host_policy);
    // The context comes in as a by-value parameter because the coroutine frame keeps its own copy
    // of parameters. A capture would live in the lambda object instead and be gone once that
    // temporary is destroyed.
    auto library = c.runtime->block_on([](std::shared_ptr<AppContext> ctx) -> Task<bool> {
        auto lib = co_await ctx->library.read();
        co_return lib->has_value();
    }(*ctx));
    EXPECT_FALSE(library);
}

TEST(LoadAppContext, LoadsValidFoldersAndCarriesDamagedOnesThrough) {
    ContextDir dir;
    auto config = test_config(dir.root());
    // Three kinds of damage: settings that are not JSON, a history that is valid JSON but an
    // object instead of an array, and a network log cut off in the middle. The state file below is
    // intact, and its 7 must come back as the highest catalog sequence.
    dir.file("config/settings.json", "{ kaputt");
    dir.file("data/jobs-history.json", "{}");
    dir.file("data/network-log.json", "[1, 2");
    dir.file("data/state.json", R"({"schemaVersion": 1, "catalogHighestSequence": 7})");
    dir.file("res/packs/gut/pack.json",
             R"({"id": "gut", "version": "1.2.0", "title": "Gut", "files": [],
                 "components": [{"id": "c", "kind": "palette", "label": "C", "optional": false, "files": []}]})");
    // This folder is written before a-falsch, so the order of the problems expected below can't
    // come from the order of creation.
    dir.file("res/packs/b-kaputt/pack.json", "nicht json");
    dir.file("res/packs/a-falsch/pack.json", R"({"id": "Falsch", "version": "1.0.0", "title": "", "components": [],
                                                   "files": []})");
    // A folder without a pack.json counts neither as a pack nor as a problem.
    dir.file("res/packs/ohne/readme.txt", "kein Paket");
    // The capturing sink has to exist before the load, since the warnings are logged while it
    // runs.
    log::CapturingSink logs;
    auto ctx = load(dir, config);
    ASSERT_THAT(ctx, IsOk());
    auto& c = **ctx;
    EXPECT_TRUE(recent_jobs(*c.jobs).empty());
    EXPECT_TRUE(c.clients->network_log->entries().empty());
    EXPECT_EQ(c.catalog->highest_sequence(), 7u);
    // The damaged settings were moved aside and replaced by defaults.
    bool moved_aside = false;
    // Only the start of the name is compared, because the part after "corrupt-" is not fixed for
    // the test.
    for (const auto& e : fs::directory_iterator(dir.root() / "config"))
        moved_aside |= e.path().filename().string().starts_with("settings.json.corrupt-");
    EXPECT_TRUE(moved_aside);
    auto packs = c.packs.snapshot();
    ASSERT_EQ(packs->packs.size(), 1u);
    EXPECT_EQ(packs->packs[0].id, "gut");
    ASSERT_EQ(packs->problems.size(), 2u);
    EXPECT_EQ(packs->problems[0].folder, "a-falsch");
    EXPECT_EQ(packs->problems[0].message, "Paket ungültig: Falsch: Paket-ID muss aus a-z, 0-9 und - bestehen");
    EXPECT_EQ(packs->problems[1].folder, "b-kaputt");
    // Other parts of the start may log too, so only messages about packs are collected.
    std::vector<std::string> warnings;
    for (const auto& r : logs.records())
        if (r.message.starts_with("Paket ")) warnings.push_back(r.message);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "Paket a-falsch nicht geladen: " + packs->problems[0].message);
    // The parser gives up at column 2: the "n" of "nicht" could still begin null, but the "i"
    // after it can't.
    EXPECT_EQ(warnings[1], "Paket b-kaputt nicht geladen: Paket ungültig: b-kaputt: pack.json nicht lesbar: "
                           "expected ident at line 1 column 2");
}

TEST(LoadAppContext, FatalProblemsEndTheLoadWithTheirError) {
    {
        // A file where the data folder should be: the later folders are not made.
        ContextDir dir;
        dir.file("data", "ich bin eine Datei");
        auto ctx = load(dir, test_config(dir.root()));
        ASSERT_THAT(ctx, IsError());
        auto* io = ctx.error().get_if<CoreError::Io>();
        ASSERT_TRUE(io);
        EXPECT_EQ(io->error.op, IoOp::CreateDir);
        EXPECT_EQ(io->error.path, dir.root() / "data");
        // The data folder is made first, so a failure there must leave the other folders
        // uncreated.
        EXPECT_FALSE(fs::exists(dir.root() / "config"));
        EXPECT_FALSE(fs::exists(dir.root() / "cache"));
    }
    {
        ContextDir dir;
        // A newer schema is not treated like damage: the load is refused and the file stays where
        // it is, so the newer version can still use it.
        dir.file("data/state.json", R"({"schemaVersion": 2})");
        auto ctx = load(dir, test_config(dir.root()));
        ASSERT_THAT(ctx, IsError());
        EXPECT_NE(display_text(ctx.error()).find("neueren App-Version"), std::string::npos) << display_text(ctx.error());
        EXPECT_TRUE(fs::exists(dir.root() / "data/state.json"));
    }
    {
        ContextDir dir;
        auto config = test_config(dir.root());
        // Two numbers instead of three do not parse as a version.
        config.app_version = "1.0";
        auto ctx = load(dir, config);
        ASSERT_THAT(ctx, IsError());
        auto* internal = ctx.error().get_if<CoreError::Internal>();
        ASSERT_TRUE(internal);
        EXPECT_TRUE(internal->message.starts_with("App-Version ungültig: ")) << internal->message;
    }
}

// Gives the text of a history file with n records that share one start and end time, so a whole
// history is either recent or old. The ids count up from job-0, which stands first and counts as
// the newest.
auto history_of(std::size_t n, std::string finished_at) -> std::string {
    std::deque<JobRecord> records;
    for (std::size_t i = 0; i < n; ++i) {
        JobRecord r;
        r.info.id = "job-" + std::to_string(i);
        r.info.kind = JobKind::LibraryScan;
        r.info.subject = "/bib";
        r.info.started_at = finished_at;
        r.finished_at = finished_at;
        records.push_back(std::move(r));
    }
    return job_history_text(records);
}

TEST(LoadAppContext, JobHistoryIsPrunedAndUnreadableFilesStartEmptyAndUntouched) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t kept;
    };
    // The first two rows test two separate limits: of 250 fresh records 200 stay, which is the
    // limit by number, while three records from 2020 all go because of their age. In the last row
    // a single "x" after a valid array makes the whole file unreadable, so its two good records
    // are dropped as well.
    const Case cases[] = {
        {"recent", history_of(250, now_rfc3339()), 200},
        {"old", history_of(3, "2020-01-01T00:00:00Z"), 0},
        {"empty file", "", 0},
        {"object", "{}", 0},
        {"text after the array", history_of(2, now_rfc3339()) + "x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ContextDir dir;
        dir.file("data/jobs-history.json", c.text);
        log::CapturingSink logs;
        auto ctx = load(dir, test_config(dir.root()));
        ASSERT_THAT(ctx, IsOk());
        const auto recent = recent_jobs(*(*ctx)->jobs);
        ASSERT_EQ(recent.size(), c.kept);
        if (c.kept > 0) {
            EXPECT_EQ(recent.front().info.id, "job-0");  // the newest stay
        }
        // An unreadable history is passed over without a log message that names the file.
        for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("jobs-history"), std::string::npos) << r.message;
        std::ifstream in(dir.root() / "data/jobs-history.json", std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The bytes on disk are unchanged even in the first row, so the load prunes in memory only
        // and does not write the shortened history back.
        EXPECT_EQ(now, c.text);
    }
}

TEST(LoadAppContext, JobEventsReachTheApplicationSinkThroughTheForwarder) {
    ContextDir dir;
    auto sink = std::make_shared<RecordingSink>();
    auto ctx = load_app_context(test_config(dir.root()), sink, testing::test_runtime());
    ASSERT_THAT(ctx, IsOk());
    auto job = start_job((*ctx)->jobs, JobKind::LibraryScan, "/bib", "library:scan", true);
    ASSERT_THAT(job, IsOk());
    complete_job(std::move(*job), JobResult{NoResult{}});
    // The events are read straight after complete_job without waiting, so they must have reached
    // the sink by then. At least two are expected, for the start and the end of the job; more are
    // allowed.
    const auto events = sink->events();
    ASSERT_GE(events.size(), 2u);
    for (const auto& e : events) EXPECT_EQ(app_event_name(e), "jobs:changed");
}

TEST(RunBlockingOfTheContext, WorkerFailureEndsOnlyThatCall) {
    ContextDir dir;
    auto ctx = load(dir, test_config(dir.root()));
    ASSERT_THAT(ctx, IsOk());
    auto& c = **ctx;
    auto failed = c.runtime->block_on(c.run_blocking([]() -> std::expected<int, CoreError> {
        throw std::runtime_error("Lesefehler");
    }));
    ASSERT_THAT(failed, IsError());
    EXPECT_EQ(display_text(failed.error()), "Arbeitsthread abgebrochen: Lesefehler");
    // A second call on the same context shows that the exception above did not take the worker
    // pool down with it.
    auto ok = c.runtime->block_on(c.run_blocking([] { return 5; }));
    ASSERT_THAT(ok, IsOk());
    EXPECT_EQ(*ok, 5);
}

// A named pipe has no writer, so a blocking open of it would wait forever;
// every file the start reads must be refused or set aside instead.
TEST(LoadAppContext, NamedPipesUnderThePersistedNamesNeverHangTheStart) {
    ContextDir dir;
    auto config = test_config(dir.root());
    // mkfifo creates no parent folders, so they must exist beforehand.
    for (const char* name : {"config", "data", "res/packs/eins"}) fs::create_directories(dir.root() / name);
    for (const char* name :
         {"config/settings.json", "data/jobs-history.json", "data/network-log.json", "res/packs/eins/pack.json"})
        ASSERT_EQ(::mkfifo((dir.root() / name).c_str(), 0600), 0) << name;
    auto ctx = load(dir, config);
    ASSERT_THAT(ctx, IsOk());
    EXPECT_FALSE(fs::exists(dir.root() / "config/settings.json"));  // set aside like bad JSON
    EXPECT_TRUE(recent_jobs(*(*ctx)->jobs).empty());
    EXPECT_TRUE((*ctx)->packs.snapshot()->packs.empty());

    // The state file gets a folder of its own because a pipe there ends the load, which would hide
    // how the other four pipes are handled.
    ContextDir state_dir;
    fs::create_directories(state_dir.root() / "data");
    ASSERT_EQ(::mkfifo((state_dir.root() / "data/state.json").c_str(), 0600), 0);
    auto refused = load(state_dir, test_config(state_dir.root()));
    ASSERT_THAT(refused, IsError());
    auto* io = refused.error().get_if<CoreError::Io>();
    ASSERT_TRUE(io) << display_text(refused.error());
    EXPECT_EQ(io->error.op, IoOp::Read);
    EXPECT_EQ(io->error.path, state_dir.root() / "data/state.json");
}

}  // namespace
}  // namespace pv
