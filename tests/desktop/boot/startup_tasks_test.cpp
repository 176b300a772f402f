// The start-up task with fake steps on a real context, and the automatic
// update check on a fake host with an injected clock and no delay.

#include "desktop/boot/startup_tasks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/app/context.h"
#include "core/error/display.h"
#include "core/log/log.h"
#include "core/settings/store.h"
#include "core/util/path_text.h"
#include "core/util/time.h"
#include "desktop/lib/app_state.h"
#include "desktop/shell/fake_host.h"
#include "tests/core/app/context_support.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::boot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One captured log line without its target. The defaulted comparison lets whole vectors be
// compared, so order and count are checked along with the text.
struct Line {
    log::Level level;
    std::string text;
    friend auto operator==(const Line&, const Line&) -> bool = default;
};

// Lets the test library print readable lines when such a comparison fails.
auto operator<<(std::ostream& out, const Line& line) -> std::ostream& {
    return out << log::level_name(line.level) << " " << line.text;
}

// The lines of the two tasks; the operations they call log under their own targets.
class LogCapture {
public:
    LogCapture() {
        // The sink captures this, so the object must stay in place and outlive the logging it
        // observes. The previous sink is kept to be put back later.
        previous_ = log::set_sink(std::make_shared<const log::Sink>([this](const log::Record& r) {
            if (r.target != "plovan_studio::boot" && r.target != "plovan_core::library") return;
            // Records can arrive from the runtime's worker threads, so the list is guarded here
            // and in lines().
            std::lock_guard lock(mutex_);
            lines_.push_back(Line{r.level, std::string(r.message)});
        }));
    }
    // Runs before the members are destroyed, so the sink is replaced while the mutex and the list
    // still exist.
    ~LogCapture() { log::set_sink(previous_); }
    // Returns a copy made under the lock, so the caller can compare it while logging goes on.
    auto lines() -> std::vector<Line> {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::shared_ptr<const log::Sink> previous_;
    std::mutex mutex_;
    std::vector<Line> lines_;
};

// A real application context in a folder of its own. The folder is declared first, so this
// object's reference to the context is dropped before the folder object is destroyed.
struct StartRun {
    testing::ContextDir dir;
    std::shared_ptr<AppContext> ctx;

    StartRun() {
        auto loaded = load_app_context(testing::test_config(dir.root()), std::make_shared<testing::RecordingSink>(),
                                       testing::test_runtime());
        if (!loaded) {
            // The fatal assertion macros cannot be used in a constructor, so the failure is
            // recorded by hand and ctx stays null.
            ADD_FAILURE() << display_text(loaded.error());
            return;
        }
        ctx = std::move(*loaded);
    }
    // Changes go through the real settings store and must be made before the task under test
    // starts. A failed assertion leaves only this method, not the calling test.
    void settings(const std::function<void(Settings&)>& change) {
        auto changed = change_settings(*ctx->settings, change);
        ASSERT_THAT(changed, IsOk());
    }
};

auto failed(std::string text) -> std::expected<void, CoreError> {
    return std::unexpected(CoreError(CoreError::Internal{std::move(text)}));
}

// Collects the order of the steps. The mutex is needed because steps may run on different threads.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> steps;
    void note(std::string step) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
    }
};

// Fakes that note their turn; `programs` and `catalog` answer as told.
auto fake_steps(Recorder& seen, bool recovery_dies, std::expected<void, CoreError> programs,
                std::expected<void, CoreError> catalog) -> StartupSteps {
    StartupSteps steps;
    // The note also records the state of the gate: plain "recover" means it was still closed. The
    // fake notes its turn before it throws, so a dying recovery still appears in the list.
    steps.recover = [&seen, recovery_dies](const AppContext& ctx) {
        seen.note(ctx.install_gate.is_open() ? "recover, gate open" : "recover");
        if (recovery_dies) throw std::runtime_error("Speicher erschöpft");
    };
    // For this step plain "library" means the gate was open, so the two notes together prove that
    // it opens between recovery and library. The coroutine reads its captures through the lambda
    // object, so the steps must stay alive until their tasks have finished.
    steps.library = [&seen](std::shared_ptr<AppContext> ctx) -> Task<void> {
        seen.note(ctx->install_gate.is_open() ? "library" : "library, gate closed");
        co_return;
    };
    steps.programs = [&seen, programs](std::shared_ptr<AppContext>) -> Task<std::expected<void, CoreError>> {
        seen.note("programs");
        co_return programs;
    };
    steps.catalog = [&seen, catalog](std::shared_ptr<AppContext>) -> Task<std::expected<void, CoreError>> {
        seen.note("catalog");
        co_return catalog;
    };
    return steps;
}

TEST(StartupTasks, StepsInOrderTheirSkipsAndTheirLogLines) {
    const auto ok = std::expected<void, CoreError>();
    struct Case {
        const char* name;
        bool recovery_dies;
        std::expected<void, CoreError> programs;
        std::expected<void, CoreError> catalog;
        bool auto_refresh;
        std::vector<std::string> steps;
        std::vector<Line> lines;
    };
    // A dead recovery skips library and programs but not the catalog. That is why "everything
    // fails" logs no "keine Liste": the programs step never ran. A failed detection does not hold
    // back the refresh. Failures of recovery and detection are logged as errors, a failed refresh
    // only as information.
    const std::vector<Case> cases = {
        {"all good", false, ok, ok, true, {"recover", "library", "programs", "catalog"}, {}},
        {"no automatic refresh", false, ok, ok, false, {"recover", "library", "programs"}, {}},
        {"dead recovery worker",
         true,
         ok,
         ok,
         true,
         {"recover", "catalog"},
         {{log::Level::Error, "Start im Hintergrund: Arbeitsthread abgebrochen: Speicher erschöpft"}}},
        {"detection fails",
         false,
         failed("keine Liste"),
         ok,
         true,
         {"recover", "library", "programs", "catalog"},
         {{log::Level::Error, "Start im Hintergrund: keine Liste"}}},
        {"refresh fails", false, ok, failed("kein Netz"), true, {"recover", "library", "programs", "catalog"},
         {{log::Level::Info, "Katalog-Aktualisierung beim Start: kein Netz"}}},
        {"everything fails",
         true,
         failed("keine Liste"),
         failed("kein Netz"),
         true,
         {"recover", "catalog"},
         {{log::Level::Error, "Start im Hintergrund: Arbeitsthread abgebrochen: Speicher erschöpft"},
          {log::Level::Info, "Katalog-Aktualisierung beim Start: kein Netz"}}},
    };
    for (const auto& c : cases) {
        // Declared before the context and so destroyed after it; the test's own reference to the
        // context is gone before the old sink returns.
        LogCapture log;
        StartRun run;
        run.settings([&](Settings& s) { s.catalog.auto_refresh = c.auto_refresh; });
        Recorder seen;
        // The gate must start closed, or the check after the run would prove nothing.
        ASSERT_FALSE(run.ctx->install_gate.is_open());
        // Blocks until the whole task is done, so the notes and log lines are complete when they
        // are compared. The recorder is borrowed by the steps and outlives this call.
        run.ctx->runtime->block_on(run_startup_tasks(run.ctx, fake_steps(seen, c.recovery_dies, c.programs, c.catalog)));
        EXPECT_EQ(seen.steps, c.steps) << c.name;
        EXPECT_EQ(log.lines(), c.lines) << c.name;
        // The gate must open even when recovery threw; otherwise operations waiting for it would
        // never go on.
        EXPECT_TRUE(run.ctx->install_gate.is_open()) << c.name;
    }
}

// The real library step: a root that is gone is one warning, and the steps after it run.
TEST(StartupTasks, MissingLibraryRootIsWarnedAndTheStartGoesOn) {
    LogCapture log;
    StartRun run;
    // This folder is never created, so opening the library there has to fail.
    const fs::path root = run.dir.root() / "Weg";
    run.settings([&](Settings& s) {
        s.library_root = root.string();
        s.catalog.auto_refresh = true;
    });
    Recorder seen;
    auto steps = fake_steps(seen, false, std::expected<void, CoreError>(), std::expected<void, CoreError>());
    // An empty step makes the task use its built-in one; the other three stay fake.
    steps.library = nullptr;
    run.ctx->runtime->block_on(run_startup_tasks(run.ctx, std::move(steps)));
    // The replaced step leaves no note, so "library" is missing although the real one ran.
    EXPECT_EQ(seen.steps, (std::vector<std::string>{"recover", "programs", "catalog"}));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    // Only the start is compared, because the reason after the colon comes from the failed
    // operation.
    EXPECT_TRUE(lines[0].text.starts_with("Bibliothek " + path_display_text(root) + " nicht geöffnet: ")) << lines[0];
}

TEST(OnceGate, WaitersResumeWhenItOpensAndLaterOnesPassAtOnce) {
    StartRun run;
    std::promise<void> passed;
    // The lambda is a temporary that is gone after this statement, so the coroutine takes
    // parameters instead of captures: parameters are kept in its frame. Both are references, to
    // objects that live until the end of the test.
    run.ctx->runtime->spawn([](AppContext& ctx, std::promise<void>& passed) -> Task<void> {
        co_await ctx.install_gate.wait();
        passed.set_value();
    }(*run.ctx, passed));
    auto future = passed.get_future();
    // A timeout is the expected result here: the waiter must still be suspended while the gate is
    // closed.
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    run.ctx->install_gate.open();
    // No time limit, so a waiter that is not resumed makes the test hang instead of fail.
    future.wait();
    // A second opening must have no effect, and the wait on the next line must pass without
    // another one.
    run.ctx->install_gate.open();
    run.ctx->runtime->block_on([](AppContext& ctx) -> Task<void> { co_await ctx.install_gate.wait(); }(*run.ctx));
}

// A fixed noon, so that the due times do not depend on when the tests run.
const auto k_now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 19} + 12h;

// Writes the moment d before k_now in the form the settings store: 20h gives 2026-12-18T16:00:00Z.
// A negative duration gives a time in the future.
auto ago(std::chrono::system_clock::duration d) -> std::optional<std::string> {
    return format_rfc3339_utc(std::chrono::time_point_cast<std::chrono::seconds>(k_now - d));
}

TEST(AutomaticUpdateCheck, FrequencyTableAtItsBoundaries) {
    struct Case {
        UpdateFrequency frequency;
        std::optional<std::string> last;
        bool due;
    };
    // Daily becomes due at exactly 20 hours, weekly at 6 days and 12 hours, or 156 hours; one
    // second less than 20 hours is still too early. A missing or unreadable time counts as due,
    // while one in the future does not. Never wins over all of this, even if no check was ever
    // made.
    const Case cases[] = {
        {UpdateFrequency::Daily, ago(19h), false},
        {UpdateFrequency::Daily, ago(20h - 1s), false},
        {UpdateFrequency::Daily, ago(20h), true},
        {UpdateFrequency::Weekly, ago(6 * 24h + 11h), false},
        {UpdateFrequency::Weekly, ago(6 * 24h + 12h), true},
        {UpdateFrequency::Weekly, ago(20h), false},
        {UpdateFrequency::Daily, std::nullopt, true},
        {UpdateFrequency::Weekly, "gestern Abend", true},
        {UpdateFrequency::Daily, ago(-1h), false},
        {UpdateFrequency::Never, std::nullopt, false},
        {UpdateFrequency::Never, ago(365 * 24h), false},
    };
    for (const auto& c : cases) {
        const UpdatesSettings updates{c.frequency, c.last};
        EXPECT_EQ(update_check_due(updates, k_now), c.due)
            << static_cast<int>(c.frequency) << " " << c.last.value_or("null");
    }
}

// One automatic check with a counter and a prepared answer. The context is declared before the
// host because the constructor hands it to the host's state.
struct UpdateRun {
    StartRun run;
    shell::FakeHost host;
    int checks = 0;
    std::expected<UpdateInfo, AppError> answer = UpdateInfo{};

    explicit UpdateRun(bool registered = true) {
        // Without this the host has no AppState, which is the case of a start that did not get
        // that far.
        if (registered) host.manage(std::make_shared<desktop::AppState>(desktop::AppState{run.ctx}));
    }
    // Settings and answer must be in place before this call. It returns only when the task has
    // ended, so the lambdas may hold this and the counters can be read without a lock.
    void start() {
        AutoUpdateSeams seams;
        seams.delay = 0s;
        seams.now = [] { return std::chrono::system_clock::time_point(k_now); };
        seams.check = [this](shell::Host&, desktop::AppState& state) -> Task<std::expected<UpdateInfo, AppError>> {
            // The check must receive the state registered with the host, not another one.
            EXPECT_EQ(state.ctx, run.ctx);
            ++checks;
            co_return answer;
        };
        run.ctx->runtime->block_on(check_updates_automatically(host, std::move(seams)));
    }
    // Filters by name, so other events of the host do not disturb the count.
    auto update_events() -> std::vector<shell::EmittedEvent> {
        std::vector<shell::EmittedEvent> out;
        for (auto& e : host.events())
            if (e.name == "update:available") out.push_back(e);
        return out;
    }
};

TEST(AutomaticUpdateCheck, ChecksOnlyWhenDueAndAnnouncesOnlyAnAvailableUpdate) {
    {
        UpdateRun due;
        // Exactly at the daily limit, so the check has to run.
        due.run.settings([](Settings& s) { s.updates = {UpdateFrequency::Daily, ago(20h)}; });
        due.answer = UpdateInfo{true, "0.1.0", "0.2.0", "2026-12-01T10:00:00Z", "Neu", "2026-12-19T12:00:00Z"};
        due.start();
        EXPECT_EQ(due.checks, 1);
        const auto events = due.update_events();
        ASSERT_EQ(events.size(), 1u);
        // The payload is searched for the new version only, which leaves the order of the other
        // fields open.
        EXPECT_NE(events[0].payload.find(R"("version":"0.2.0")"), std::string::npos) << events[0].payload;
    }
    {
        UpdateRun early;
        // One hour short of the daily limit; the settings alone must prevent the check.
        early.run.settings([](Settings& s) { s.updates = {UpdateFrequency::Daily, ago(19h)}; });
        early.start();
        EXPECT_EQ(early.checks, 0);
    }
    {
        UpdateRun current;
        current.run.settings([](Settings& s) { s.updates = {UpdateFrequency::Weekly, std::nullopt}; });
        // The check runs because no earlier one is stored, but its answer says that no update is
        // available, so no event may follow.
        current.answer = UpdateInfo{false, "0.1.0", std::nullopt, std::nullopt, std::nullopt, "2026-12-19T12:00:00Z"};
        current.start();
        EXPECT_EQ(current.checks, 1);
        EXPECT_TRUE(current.update_events().empty());
    }
    {
        // With no state on the host the task must end quietly before the check.
        UpdateRun unregistered(false);
        unregistered.start();
        EXPECT_EQ(unregistered.checks, 0);
    }
}

TEST(AutomaticUpdateCheck, FailedCheckIsOneInfoLineWithTheErrorAsJson) {
    LogCapture log;
    UpdateRun failing;
    failing.run.settings([](Settings& s) { s.updates = {UpdateFrequency::Daily, std::nullopt}; });
    // A failed check is no reason to bother the user: no event is sent, and the log line has the
    // level Info.
    failing.answer = std::unexpected(AppError::UpdateFailed{"Server nicht erreichbar"});
    failing.start();
    EXPECT_EQ(failing.checks, 1);
    EXPECT_TRUE(failing.update_events().empty());
    std::string json;
    fmt_app_error_json(json, AppError::UpdateFailed{"Server nicht erreichbar"});
    // Makes sure the formatted error really contains the message; otherwise the comparison below
    // could pass with an empty text on both sides.
    EXPECT_NE(json.find("Server nicht erreichbar"), std::string::npos) << json;
    EXPECT_EQ(log.lines(), (std::vector<Line>{{log::Level::Info, "Automatische Update-Prüfung ohne Ergebnis: " + json}}));
}

}  // namespace
}  // namespace pv::boot
