/*
 * Runs a command table against a fake host and compares what comes back as text. Small functions,
 * some coroutines and some plain, are registered under names such as t_echo; a test dispatches a
 * JSON or raw call by name, the table decodes the arguments, and the fake call keeps the answer
 * and the channel messages. The fixture builds the runtime and the shared state that dispatch
 * needs, and its teardown shuts the runtime down. The later tests need no runtime: they derive
 * permission sets, window capabilities and TypeScript text from the same declarations.
 */
#include "desktop/commands/table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/app/context.h"
#include "core/error/app_error.h"
#include "core/library/progress.h"
#include "core/log/log.h"
#include "core/install/progress.h"
#include "core/printcheck/progress.h"
#include "core/setup/progress.h"
#include "desktop/app_config.h"
#include "desktop/shell/fake_host.h"
#include "desktop/updater/progress.h"
#include "tests/desktop/commands/call_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_context.h"

namespace pv::commands {
namespace {

using shell::AnswerKind;
using shell::FakeCall;

// job_id is required and count may be left out. Decoding {"jobId":"a"} succeeds with an empty
// count, and encoding it again writes the key as null, so the echo is {"jobId":"a","count":null}.
struct EchoReq {
    std::string job_id;
    std::optional<std::uint32_t> count;
};

}  // namespace
}  // namespace pv::commands

// A specialization of a template in pv::json has to be declared in a namespace that encloses it,
// which is why pv::commands is closed here and opened again below. It must also stay above the
// first use that would instantiate it for EchoReq, such as the command declarations in
// test_table().
template <>
inline constexpr auto pv::json::members<pv::commands::EchoReq> = pv::json::fields(
    pv::json::field("jobId", &pv::commands::EchoReq::job_id), pv::json::field("count", &pv::commands::EchoReq::count));

namespace pv::commands {
namespace {

// The request is taken by value, so the coroutine frame holds its own copy. A reference could
// dangle once the body runs on a scheduler thread.
auto echo(CommandContext, EchoReq req) -> Task<std::expected<EchoReq, AppError>> { co_return req; }
auto nothing(CommandContext) -> Task<std::expected<void, AppError>> { co_return std::expected<void, AppError>{}; }
auto busy(CommandContext) -> Task<std::expected<bool, AppError>> {
    co_return std::unexpected(AppError(AppError::Busy{BusyReason::JobRunning, std::string("j-1")}));
}
// Fails with a CoreError where the others fail with an AppError, so the table has to map it before
// it can answer. AnswersResultsErrorsAndNull compares the result with app_error_from_core.
auto core_failure(CommandContext) -> Task<std::expected<bool, CoreError>> {
    co_return std::unexpected(CoreError(CoreError::PlanExpired{"p-1"}));
}
// The co_return behind the throw is never reached, but it is what makes this function a coroutine.
// Without it the exception would leave the plain call instead of arising inside the coroutine
// body, and the case would match throws_now.
auto throws(CommandContext) -> Task<std::expected<bool, AppError>> {
    throw std::runtime_error("kaputt");
    co_return true;
}
// Answered at once, on the dispatching thread.
auto echo_now(CommandContext, EchoReq req) -> std::expected<EchoReq, AppError> { return req; }
auto busy_now(CommandContext) -> std::expected<bool, AppError> {
    return std::unexpected(AppError(AppError::Busy{BusyReason::JobRunning, std::string("j-1")}));
}
// No coroutine stands between this throw and the caller, so the exception leaves the function
// directly. The table must still turn it into the same kind of answer that t_throws gets.
auto throws_now(CommandContext) -> std::expected<bool, AppError> { throw std::runtime_error("kaputt"); }
// Holds its scheduler thread until the test lets go.
std::shared_future<void> g_release;
// wait() blocks the thread instead of suspending the coroutine, so each running call takes one
// scheduler thread away. g_release must be assigned before the first dispatch, since waiting on a
// future without shared state is undefined.
auto hold(CommandContext) -> Task<std::expected<bool, AppError>> {
    g_release.wait();
    co_return true;
}
auto window(CommandContext ctx) -> Task<std::expected<std::string, AppError>> { co_return ctx.window; }
// Sends one started, twenty progress and one finished message, 22 in all, and answers 22 as well.
// ProgressPrecedesTheAnswerInOrder and AFailingChannelOnlyLogsAtDebugLevel both count on that
// number, so a change to the loop has to be carried over to them.
auto scan(CommandContext, Progress<LibraryScanEvent> progress) -> Task<std::expected<std::uint32_t, AppError>> {
    progress->send(LibraryScanStarted{"j-7"});
    // From a worker thread too, as the scan itself sends.
    std::thread([&] {
        // Integer division gives the second member: i = 1 sends 0 and i = 20 sends 10, the values
        // the order test looks for in messages 1 and 20.
        for (std::uint32_t i = 1; i <= 20; ++i) progress->send(LibraryScanProgress{i, i / 2});
    }).join();
    // The worker has been joined by now, which keeps this message last and lets the lambda above
    // capture progress by reference.
    progress->send(LibraryScanFinished{unconfigured_library_status()});
    co_return 22;
}
// The order of the parameters is also the order in which they are decoded. With an empty object or
// an unreadable body it is req that gets refused, and onEvent is reported only once req has been
// read.
auto pack(CommandContext, EchoReq req, Progress<PackEvent> progress) -> Task<std::expected<std::string, AppError>> {
    progress->send(PackStarted{req.job_id, 1});
    progress->send(PackFinished{});
    co_return req.job_id;
}
// One command per family: its messages, then its answer.
template <class M>
auto family_messages() -> std::vector<M>;
// The primary template is declared but has no body, so a family without its own specialization
// breaks the build instead of passing with an empty list. Each list opens with a started message
// for job "j", because EveryFamilyAnswersThroughItsChannelInOrder checks the first text for it.
template <> auto family_messages<PrintExportEvent>() -> std::vector<PrintExportEvent> {
    return {PrintExportStarted{"j"}, PrintExportStageReached{PrintExportStage::Decode},
            PrintExportStageReached{PrintExportStage::ColorConvert}, PrintExportFinished{}};
}
template <> auto family_messages<InstallEvent>() -> std::vector<InstallEvent> {
    return {InstallStarted{"j", 100}, InstallPhaseReached{InstallPhase::Download}, InstallDownloadProgress{50, 100, 10},
            InstallResumed{50}, InstallRetrying{1, 3, 500, "x"}, InstallVerified{"ab", false},
            InstallExtractProgress{1, std::nullopt, 2}, InstallFinished{InstallationView{}}};
}
template <> auto family_messages<SetupEvent>() -> std::vector<SetupEvent> {
    return {SetupStarted{"j", 1}, SetupStep{0, 1, "c", SetupPlanItem{}}, SetupFinished{SetupHistoryEntry{}}};
}
template <> auto family_messages<AppUpdateEvent>() -> std::vector<AppUpdateEvent> {
    return {AppUpdateStarted{"j", std::nullopt}, AppUpdateProgress{1, 2}, AppUpdateInstalling{}};
}
// Sends the very list that expected_texts() renders, so a new message added to a specialization is
// covered on both sides without touching the test.
template <class M>
auto family(CommandContext, Progress<M> progress) -> Task<std::expected<void, AppError>> {
    for (const auto& m : family_messages<M>()) progress->send(m);
    co_return std::expected<void, AppError>{};
}

// The header is asked for in lower case while the test sends it as X-Plovan-Export-Meta, so the
// lookup has to ignore case. A request without it would answer "-" after the bar.
auto raw(CommandContext, RawRequest request) -> Task<std::expected<std::string, AppError>> {
    co_return request.body() + "|" + request.header("x-plovan-export-meta").value_or("-");
}

// The second argument names the permission set and the optional third lists the windows. Without a
// list a command belongs to "main" alone; t_window is the one open to every window. The groups are
// declared in the order t, p, f on purpose of no caller: the permission test expects another
// order, taken from the sorted names.
auto test_table() -> CommandTable {
    return CommandTable::from({
        {command<&echo>("t_echo", "allow-t"), command<&nothing>("t_nothing", "allow-t"),
         command<&busy>("t_busy", "allow-t"), command<&core_failure>("t_core", "allow-t"),
         command<&throws>("t_throws", "allow-t")},
        {command<&scan>("t_scan", "allow-p"), command<&pack>("t_pack", "allow-p"), command<&raw>("t_raw", "allow-p"),
         command<&window>("t_window", "allow-any", {"*"})},
        {command<&family<PrintExportEvent>>("t_print", "allow-f"), command<&family<InstallEvent>>("t_install", "allow-f"),
         command<&family<SetupEvent>>("t_setup", "allow-f"), command<&family<AppUpdateEvent>>("t_update", "allow-f")},
    });
}

// The names of test_table(), answered at once; and one that holds a scheduler thread.
auto at_once_table() -> CommandTable {
    // t_hold is still a task, unlike its three neighbours, because it must land on a scheduler
    // thread to block one.
    return CommandTable::from({{command<&echo_now>("t_echo", "allow-t"), command<&busy_now>("t_busy", "allow-t"),
                                command<&throws_now>("t_throws", "allow-t"), command<&hold>("t_hold", "allow-t")}});
}

class TableTest : public ::testing::Test {
protected:
    // The leading 2 is the number of scheduler threads.
    // ACommandWithoutATaskIsAnsweredWhileEverySchedulerThreadIsHeld dispatches two t_hold calls to
    // fill them, so the two numbers must change together.
    void SetUp() override {
        auto ctx = pv::testing::make_test_context(pv::testing::test_config(temp_.path()), nullptr,
                                                  make_runtime(RuntimeOptions{2, 4, std::chrono::milliseconds(1000)}));
        ASSERT_NE(ctx, nullptr);
        state_ = std::make_shared<desktop::AppState>(desktop::AppState{ctx});
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, and then state_ is still
        // null.
        if (state_) state_->ctx->runtime->shutdown();
    }

    // The caller keeps its own pointer to the call when it wants the channel messages afterwards;
    // the returned answer carries only the counts per channel.
    auto call(std::shared_ptr<FakeCall> c) -> shell::Answer { return pv::testing::answer_of(table_, host_, c, state_); }
    auto json_call(std::string name, std::string body) -> shell::Answer {
        return call(FakeCall::json(std::move(name), std::move(body)));
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the state,
    // whose context was configured with its path.
    test::TempDir temp_{"pv-table"};
    CommandTable table_ = test_table();
    CommandTable at_once_ = at_once_table();
    shell::FakeHost host_;
    std::shared_ptr<desktop::AppState> state_;
};

TEST_F(TableTest, NamesMatchExactlyOverTheirWholeLength) {
    // Near misses of t_echo: longer, shorter, other case, other separator, trailing space. For an
    // unknown name dispatch returns false and leaves the call untouched, so the caller can still
    // answer it.
    for (std::string name : {"t_echoes", "t_ech", "T_echo", "t-echo", "", "t_echo "}) {
        auto c = FakeCall::json(name, "{}");
        EXPECT_FALSE(dispatch(table_, host_, c, state_)) << name;
        EXPECT_FALSE(c->answered()) << name;  // the layer answers "not found" itself
    }
}

TEST_F(TableTest, RefusesArgumentsThatDoNotFit) {
    // Yields the decoder's own error text for a request, so the table's prefix is checked without
    // fixing the decoder's wording. It may be used only for requests that fail to decode, since
    // error() on a success is undefined.
    auto decoder = [](std::string_view req) {
        return json::decode<EchoReq>(*json::parse(req), json::k_from_value).error().to_string();
    };
    struct Case {
        std::string name, body, text;
    };
    // Two kinds of refusal are mixed here. A missing key is reported by the table with the
    // command's name, and a key that is present but does not fit carries the decoder's message
    // behind the same prefix. A null req counts as present, so it falls in the second group.
    const Case cases[] = {
        {"t_echo", "{}", "invalid args `req` for command `t_echo`: command t_echo missing required key req"},
        {"t_echo", R"({"onEvent":{"channelId":1}})",
         "invalid args `req` for command `t_echo`: command t_echo missing required key req"},
        {"t_echo", R"({"req":{"jobId":5}})",
         "invalid args `req` for command `t_echo`: " + decoder(R"({"jobId":5})")},
        {"t_echo", R"({"req":{}})", "invalid args `req` for command `t_echo`: " + decoder("{}")},
        {"t_echo", R"({"req":null})", "invalid args `req` for command `t_echo`: " + decoder("null")},
        {"t_echo", R"({"req":{"jobId":"a","count":-1}})",
         "invalid args `req` for command `t_echo`: " + decoder(R"({"jobId":"a","count":-1})")},
        {"t_scan", "{}", "invalid args `onEvent` for command `t_scan`: command t_scan missing required key onEvent"},
        {"t_scan", R"({"onEvent":7})",
         "invalid args `onEvent` for command `t_scan`: invalid type: integer `7`, expected struct ChannelRef"},
        {"t_pack", R"({"onEvent":{"channelId":1}})",
         "invalid args `req` for command `t_pack`: command t_pack missing required key req"},
        {"t_pack", R"({"req":{"jobId":"x"}})",
         "invalid args `onEvent` for command `t_pack`: command t_pack missing required key onEvent"},
    };
    for (const auto& c : cases) {
        auto answer = json_call(c.name, c.body);
        EXPECT_EQ(answer.kind, AnswerKind::Text) << c.body;
        // For the channel row only the part up to the offending value is compared; the wording of
        // what was expected instead is left open.
        if (c.text.find("struct ChannelRef") != std::string::npos)
            EXPECT_TRUE(answer.body.starts_with("invalid args `onEvent` for command `t_scan`: invalid type: integer `7`"))
                << answer.body;
        else
            EXPECT_EQ(answer.body, c.text) << c.body;
    }
}

TEST_F(TableTest, ABodyThatIsNoObjectRefusesTheFirstArgument) {
    // Cut off, an array, a string, and an object with text behind it. The last one shows that the
    // body must be consumed to its end.
    for (std::string body : {"{", "[1]", "\"req\"", "{} x"}) {
        auto answer = json_call("t_pack", body);
        EXPECT_EQ(answer.kind, AnswerKind::Text);
        EXPECT_TRUE(answer.body.starts_with("invalid args `req` for command `t_pack`: ")) << answer.body;
    }
    // A command that takes nothing does not read its body.
    EXPECT_EQ(json_call("t_nothing", "{").body, "null");
}

TEST_F(TableTest, AnswersResultsErrorsAndNull) {
    // Unknown keys are ignored at both levels, "extra" inside the request and "other" beside it,
    // so a page that sends more than the command reads is still served.
    auto echoed = json_call("t_echo", R"({"req":{"jobId":"a","extra":1},"other":true})");
    EXPECT_EQ(echoed.kind, AnswerKind::Result);
    EXPECT_EQ(echoed.body, R"({"jobId":"a","count":null})");
    // A repeated key counts with its last value, as a map would hold it.
    EXPECT_EQ(json_call("t_echo", R"({"req":{"jobId":"a"},"req":{"jobId":"b","count":2}})").body,
              R"({"jobId":"b","count":2})");
    EXPECT_EQ(json_call("t_nothing", "{}").body, "null");

    // A command's own failure answers as Error with a JSON object, whereas arguments that do not
    // fit answer as Text.
    auto refused = json_call("t_busy", "{}");
    EXPECT_EQ(refused.kind, AnswerKind::Error);
    EXPECT_EQ(refused.body, R"({"kind":"busy","reason":"jobRunning","jobId":"j-1"})");

    auto mapped = json_call("t_core", "{}");
    EXPECT_EQ(mapped.kind, AnswerKind::Error);
    EXPECT_EQ(mapped.body, app_error_compact_text(app_error_from_core(CoreError(CoreError::PlanExpired{"p-1"}))));

    auto broken = json_call("t_throws", "{}");
    EXPECT_EQ(broken.kind, AnswerKind::Error);
    EXPECT_NE(broken.body.find("Arbeitsthread abgebrochen: kaputt"), std::string::npos) << broken.body;
}

TEST_F(TableTest, ACommandWithoutATaskAnswersAsItsTaskFormWouldBeforeDispatchReturns) {
    struct Case {
        std::string name, body;
    };
    const Case cases[] = {
        {"t_echo", R"({"req":{"jobId":"a","extra":1}})"},
        {"t_echo", R"({"req":{"jobId":7}})"},
        {"t_echo", "[1]"},
        {"t_busy", "{}"},
        {"t_throws", "{}"},
    };
    // The same text, save the correlation id of a broken task.
    auto without_id = [](std::string text) { return text.substr(0, text.find("correlationId")); };
    for (const auto& c : cases) {
        auto now = FakeCall::json(c.name, c.body);
        // The answer is read directly after dispatch, with no waiting. A command that went through
        // the scheduler could still be unanswered at this point.
        ASSERT_TRUE(dispatch(at_once_, host_, now, state_));
        ASSERT_TRUE(now->answer()) << c.name;
        auto task = json_call(c.name, c.body);
        EXPECT_EQ(now->answer()->kind, task.kind) << c.name << " " << c.body;
        // Where the word correlationId is absent, find() returns npos and substr() keeps the whole
        // text, so such answers are compared in full. For t_throws the comparison ends just before
        // the id.
        EXPECT_EQ(without_id(now->answer()->body), without_id(task.body)) << c.name << " " << c.body;
    }
}

TEST_F(TableTest, ACommandWithoutATaskIsAnsweredWhileEverySchedulerThreadIsHeld) {
    // Let go however the test ends, or the fixture's shutdown waits forever.
    struct Release {
        // A local of the test body, so its destructor runs before TearDown calls shutdown(), also
        // when an ASSERT leaves the test early.
        std::promise<void> promise;
        bool done = false;
        void now() {
            // Setting a promise twice throws, and from a destructor that would end the process.
            // The flag makes the second call, the one from the destructor after a normal run, do
            // nothing.
            if (!std::exchange(done, true)) promise.set_value();
        }
        ~Release() { now(); }
    } release;
    // Must come before the first t_hold is dispatched, because hold() reads this global.
    g_release = release.promise.get_future().share();
    std::vector<std::shared_ptr<FakeCall>> held;
    for (int i = 0; i < 2; ++i) {  // the fixture's two scheduler threads
        held.push_back(FakeCall::json("t_hold", "{}"));
        ASSERT_TRUE(dispatch(at_once_, host_, held.back(), state_));
    }
    // The same command in both forms: the task from table_ has to wait for a thread, while the
    // plain function from at_once_ runs on this one and needs none.
    auto queued = FakeCall::json("t_echo", R"({"req":{"jobId":"q"}})");
    ASSERT_TRUE(dispatch(table_, host_, queued, state_));
    auto now = FakeCall::json("t_echo", R"({"req":{"jobId":"n"}})");
    ASSERT_TRUE(dispatch(at_once_, host_, now, state_));
    ASSERT_TRUE(now->answer());
    EXPECT_EQ(now->answer()->body, R"({"jobId":"n","count":null})");
    EXPECT_FALSE(queued->answer());  // still behind the held threads
    release.now();
    // Polls at steps of one millisecond, up to 20000 times, so a task that never runs ends in a
    // failed assertion after some twenty seconds instead of a hang.
    for (int i = 0; i < 20000 && !queued->answer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(queued->answer());
    EXPECT_EQ(queued->answer()->body, R"({"jobId":"q","count":null})");
}

TEST_F(TableTest, ProgressPrecedesTheAnswerInOrder) {
    // scan takes no request, so the "req" key here is ignored like any other unknown one.
    auto c = FakeCall::json("t_scan", R"({"onEvent":{"channelId":4},"req":{"ignored":true}})");
    auto answer = call(c);
    EXPECT_EQ(answer.body, "22");
    auto messages = c->messages();
    ASSERT_EQ(messages.size(), 22u);
    EXPECT_EQ(messages.front().json, R"({"type":"started","jobId":"j-7"})");
    // Sequence numbers start at 0 and have no gaps, so each equals the message's index, also for
    // those sent from the worker thread.
    for (std::uint64_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].channel, 4u);
        EXPECT_EQ(messages[i].seq, i);
    }
    EXPECT_EQ(messages[1].json, R"({"type":"progress","scanned":1,"found":0})");
    EXPECT_EQ(messages[20].json, R"({"type":"progress","scanned":20,"found":10})");
    EXPECT_EQ(messages.back().json, std::string(R"({"type":"finished","status":)") + library_status_response(unconfigured_library_status()) + "}");
    ASSERT_EQ(answer.channel_counts.size(), 1u);
    // The answer names each channel with the number of messages sent on it: channel 4 and 22, one
    // more than the last sequence number, 21.
    EXPECT_EQ(answer.channel_counts[0], (std::pair<std::uint32_t, std::uint64_t>{4, 22}));

    auto p = FakeCall::json("t_pack", R"({"req":{"jobId":"k"},"onEvent":{"channelId":9}})");
    EXPECT_EQ(call(p).body, "\"k\"");
    ASSERT_EQ(p->messages().size(), 2u);
    EXPECT_EQ(p->messages()[0].json, R"({"type":"started","jobId":"k","total":1})");
    EXPECT_EQ(p->messages()[1].json, R"({"type":"finished"})");
}

// Renders the messages directly, without table or channel, as the reference for what the channel
// delivers.
template <class M>
auto expected_texts() -> std::vector<std::string> {
    std::vector<std::string> texts;
    for (const auto& m : family_messages<M>()) texts.push_back(json::to_text(m, json::Style::Compact));
    return texts;
}

TEST_F(TableTest, EveryFamilyAnswersThroughItsChannelInOrder) {
    struct Case {
        std::string command;
        std::vector<std::string> texts;
    };
    const Case cases[] = {{"t_print", expected_texts<PrintExportEvent>()},
                          {"t_install", expected_texts<InstallEvent>()},
                          {"t_setup", expected_texts<SetupEvent>()},
                          {"t_update", expected_texts<AppUpdateEvent>()}};
    for (const auto& c : cases) {
        auto fake = FakeCall::json(c.command, R"({"onEvent":{"channelId":3}})");
        auto answer = call(fake);
        EXPECT_EQ(answer.body, "null") << c.command;
        std::vector<std::string> got;
        for (const auto& m : fake->messages()) got.push_back(m.json);
        EXPECT_EQ(got, c.texts) << c.command;
        EXPECT_TRUE(got.front().starts_with(R"({"type":"started","jobId":"j")")) << c.command;
        ASSERT_EQ(answer.channel_counts.size(), 1u);
        EXPECT_EQ(answer.channel_counts[0].second, c.texts.size());
    }
}

TEST_F(TableTest, AFailingChannelOnlyLogsAtDebugLevel) {
    // The maximum level is shared by the whole process. It is saved here and put back before the
    // first expectation, so a failure below cannot change what later tests log.
    auto previous = log::max_level();
    log::set_max_level(log::LevelFilter::Debug);
    log::CapturingSink sink;
    auto c = FakeCall::json("t_scan", R"({"onEvent":{"channelId":1}})");
    c->fail_channels("Fenster geschlossen");
    auto answer = call(c);
    log::set_max_level(previous);
    EXPECT_EQ(answer.kind, AnswerKind::Result);
    EXPECT_EQ(answer.body, "22");
    auto records = sink.records();
    std::size_t lines = 0;
    for (const auto& r : records)
        if (r.message == "Fortschritt nicht gesendet: Fenster geschlossen") {
            EXPECT_EQ(r.level, log::Level::Debug);
            ++lines;
        }
    // One line for each of the 22 sends: the first failure neither stops the command nor silences
    // the sends that follow.
    EXPECT_EQ(lines, 22u);
}

TEST_F(TableTest, RawRequestsAndTheCallingWindow) {
    // The explicit length keeps the zero byte at the end; built from the bare literal, the string
    // would stop after four bytes. The header value comes back still percent-encoded, so the table
    // does not decode it.
    auto r = FakeCall::raw("t_raw", std::string("\x89PNG\0", 5), {{"X-Plovan-Export-Meta", "%7B%7D"}});
    auto answer = call(r);
    EXPECT_EQ(answer.kind, AnswerKind::Result);
    EXPECT_EQ(answer.body, json::to_text(json::Value(std::string("\x89PNG\0", 5) + "|%7B%7D")));
    EXPECT_EQ(call(FakeCall::json("t_window", "{}", "other")).body, "\"other\"");
}

TEST_F(TableTest, WithoutStateEveryCommandIsRefusedAndNoneRuns) {
    auto c = FakeCall::json("t_echo", R"({"req":{"jobId":"a"}})");
    // The name is looked up before the state is checked: a known command is refused with a text
    // and counts as handled, while t_unknown below still returns false.
    EXPECT_TRUE(dispatch(table_, host_, c, nullptr));
    ASSERT_TRUE(c->answer());
    EXPECT_EQ(c->answer()->kind, AnswerKind::Text);
    EXPECT_EQ(c->answer()->body, "Befehl t_echo abgelehnt: der Zustand für `ctx` ist nicht verfügbar");
    EXPECT_FALSE(dispatch(table_, host_, FakeCall::json("t_unknown", "{}"), nullptr));
    EXPECT_FALSE(invoke_handler(host_, FakeCall::json("t_echo", "{}")));  // not in the application's table
}

TEST(TablePermissions, TheListHoldsExactlyTheTablesNamesAndWindows) {
    auto table = test_table();
    auto acl = resolve_acl(table);
    // Fatal on purpose, as the loop below indexes both lists with one counter.
    ASSERT_EQ(acl.entries().size(), table.entries().size());
    for (std::size_t i = 0; i < acl.entries().size(); ++i) EXPECT_EQ(acl.entries()[i].command, table.entries()[i].name);

    // Key and origin always match what check_call is given, so the verdicts below depend on name
    // and window alone.
    auto facts = [](std::string name, std::string window) {
        return shell::CallFacts{std::move(name), std::string("k"), std::string("plovan://localhost"), std::move(window)};
    };
    auto verdict = [&](std::string name, std::string window) {
        return shell::check_call(facts(std::move(name), std::move(window)), "k", "plovan://localhost", acl);
    };
    EXPECT_EQ(verdict("t_scan", "main"), shell::Verdict::Pass);
    // A known command from a window it was not declared for is NotAllowed; NotFound is kept for
    // names the list does not hold.
    EXPECT_EQ(verdict("t_scan", "other"), shell::Verdict::NotAllowed);
    EXPECT_EQ(verdict("t_window", "other"), shell::Verdict::Pass);
    EXPECT_EQ(verdict("t_nope", "main"), shell::Verdict::NotFound);

    auto sets = permission_sets(table);
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets[0].id, "allow-t");
    EXPECT_EQ(sets[0].commands, (std::vector<std::string>{"t_busy", "t_core", "t_echo", "t_nothing", "t_throws"}));
    auto caps = capabilities(table);
    // One capability for each distinct window list: the default "main" and the "*" of t_window.
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[0].id, "main");
    // The first names in sorted order are t_busy for allow-t, t_install for allow-f and t_pack for
    // allow-p, which puts allow-f before allow-p although it is declared after it.
    EXPECT_EQ(caps[0].sets, (std::vector<std::string>{"allow-t", "allow-f", "allow-p"}));  // by first command
    EXPECT_EQ(caps[1].windows, (std::vector<std::string>{"*"}));
}

TEST(TablePermissions, TheApplicationsCommandsSitInTheirFamilySets) {
    // The configuration lists the whole vocabulary of the page; every command
    // the table has must be in the set the configuration puts it in.
    auto configured = desktop::permission_sets();
    // The check runs one way only: the configuration may name commands the table lacks, but not
    // the reverse.
    for (const auto& set : permission_sets(application_commands())) {
        auto it = std::find_if(configured.begin(), configured.end(), [&](const auto& s) { return s.id == set.id; });
        ASSERT_NE(it, configured.end()) << set.id;
        for (const auto& name : set.commands)
            EXPECT_NE(std::find(it->commands.begin(), it->commands.end(), name), it->commands.end()) << name;
    }
    for (const auto& e : application_commands().entries()) EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
}

TEST(TableDeclarations, ARepeatedNameIsAFaultOfTheDeclarations) {
    // The table ends the process instead of returning an error, so the check runs in a child and
    // matches what that prints. The repeated name sits in two different groups, which shows that
    // groups are compared with each other.
    EXPECT_DEATH(CommandTable::from({{command<&nothing>("t_a", "allow-t")}, {command<&busy>("t_a", "allow-t")}}),
                 "t_a doppelt");
    // Here the names differ, but one permission set would cover two different window lists. The
    // message names the set.
    EXPECT_DEATH(CommandTable::from({{command<&nothing>("t_a", "allow-t"), command<&busy>("t_b", "allow-t", {"*"})}}),
                 "allow-t");
}

TEST(TypedClient, DerivesArgumentsResultsAndFamilies) {
    auto ts = typescript_client(test_table());
    const auto& c = ts.commands;
    // One record has two shapes. In the request count may be missing, hence the question mark; in
    // the result the key is written even when empty, so it is required and may be null.
    EXPECT_NE(c.find("  t_echo: { req: { jobId: string; count?: number | null; }; result: { jobId: string; "
                     "count: number | null; } };"),
              std::string::npos)
        << c;
    EXPECT_NE(c.find("  t_nothing: { result: null };"), std::string::npos) << c;
    EXPECT_NE(c.find("  t_scan: { progress: LibraryScanEvent; result: number };"), std::string::npos) << c;
    // Only what the commands name is imported, the families included.
    EXPECT_NE(c.find("  LibraryScanEvent,\n  PackEvent,\n  PrintExportEvent,\n"), std::string::npos) << c;
    // The records do describe JobInfo, as JobsChanged below uses it, but no command in this table
    // names it.
    EXPECT_EQ(c.find("  JobInfo,\n"), std::string::npos) << c;
    // The raw command is named but has no typed call: the page sends it through its own raw call.
    EXPECT_NE(c.find("\n  \"t_raw\","), std::string::npos);
    EXPECT_EQ(c.find("  t_raw: {"), std::string::npos);

    const auto& r = ts.records;
    // The message variants become a union told apart by "type", with the same member names that
    // the channel messages carry in ProgressPrecedesTheAnswerInOrder.
    EXPECT_NE(r.find("export type LibraryScanEvent =\n  | { type: \"started\"; jobId: string; }\n"
                     "  | { type: \"progress\"; scanned: number; found: number; }\n"
                     "  | { type: \"finished\"; status: LibraryStatus; };\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("export type PackEvent =\n"), std::string::npos);
    // The events' payloads come with the records, each record declared once by its name.
    EXPECT_NE(r.find("  \"jobs:changed\": JobsChanged;\n"), std::string::npos) << r;
    EXPECT_NE(r.find("export interface JobsChanged {\n  active: JobInfo[];\n  finished: JobRecord | null;\n}\n"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("  | { kind: \"io\"; op: IoOp; path: string | null; message: string; }\n"), std::string::npos) << r;
    EXPECT_NE(r.find("export interface ExportImageMeta {\n"), std::string::npos);
}

TEST(TypedClient, NamesARequestFormInputOnlyWhenTheRecordAlsoComesBack) {
    // The settings patch is only ever sent; the file-pick request too, with a
    // member the reader fills in. Neither comes back, so neither carries "Input".
    auto ts = typescript_client(application_commands());
    EXPECT_NE(ts.commands.find("  settings_update: { req: SettingsPatch; result: Settings };"), std::string::npos)
        << ts.commands;
    // purpose is required, while multiple may be left out but is not offered as null, unlike the
    // clearable member checked at the end.
    EXPECT_NE(ts.records.find("export interface FilePickReq {\n  purpose: FilePickPurpose;\n  multiple?: boolean;\n}"),
              std::string::npos)
        << ts.records;
    // A plain substring search, so the name must not turn up anywhere in the records, not even as
    // the type of a member.
    EXPECT_EQ(ts.records.find("SettingsPatchInput"), std::string::npos);
    EXPECT_EQ(ts.records.find("FilePickReqInput"), std::string::npos);
    // A project document is written and read back: the form sent, where a
    // missing design is fine, gets a name of its own.
    EXPECT_NE(ts.records.find("export interface ProjectDocumentInput {\n"), std::string::npos);
    EXPECT_NE(ts.records.find("export interface MockupDocumentInput {\n"), std::string::npos);
    // A clearable member reads as an optional one.
    EXPECT_NE(ts.records.find("  calibrationPxPerMm?: number | null;\n"), std::string::npos);
}

}  // namespace
}  // namespace pv::commands
