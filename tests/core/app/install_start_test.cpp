/*
 * Runs the install start task from consent to installed program against a local HTTPS server and
 * real temporary folders. The fixture puts a context together by hand; a plan it makes is both
 * served by the server and stored in the context, so a start request needs just the plan's id and
 * a consent. Starting takes the plan out of the context, whether the start succeeds or is refused.
 * Installations also wait for a gate in the context, which the fixture opens at once unless a test
 * wants to hold them back.
 */
#include <gtest/gtest.h>


#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app/programs_ops.h"
#include "core/error/mapping.h"
#include "core/runtime/runtime.h"
#include "core/settings/store.h"
#include "core/state/network_log.h"
#include "core/state/state_store.h"
#include "tests/core/app/context_support.h"
#include "tests/core/install/make_archive.h"
#include "tests/support/digest.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Progress sink that drops the events and keeps their number. The counter is atomic because a
// spawned task may send from a worker thread while the test thread reads it.
class Discard final : public ProgressSink<InstallEvent> {
public:
    void send(const InstallEvent&) override { ++count; }
    std::atomic<int> count{0};
};

// Member order matters: members are destroyed in reverse, so the context with its runtime and
// clients goes before the folder and the server it uses.
struct Start {
    test::HttpsServer server;
    test::TempDir dir;
    AppContext ctx;
    fs::path programs = dir / "programs";
    std::shared_ptr<testing::RecordingSink> events = std::make_shared<testing::RecordingSink>();

    // With recovered set to false the gate stays closed, and installations wait until the test
    // opens it.
    explicit Start(bool recovered = true) {
        fs::create_directories(programs);
        Settings settings = default_settings(SettingsFolders{dir / "config", dir / "data", dir / "docs"});
        settings.programs_dir = programs.string();
        ctx.settings = std::make_unique<SettingsStore>(dir / "config/settings.json", settings);
        ctx.state = std::make_unique<StateStore>(dir / "data/state.json", empty_persisted_state());
        ctx.downloads_dir = dir / "cache/downloads";
        ctx.events = events;
        ctx.runtime = make_runtime({.worker_threads = 2});
        ctx.jobs = std::make_shared<JobRegistry>(dir / "data/jobs-history.json", nullptr);
        HttpClientOptions options;
        // The plans' URLs name dl.example.org. Trusting the server's own certificate and sending
        // that host to it keeps the download on this machine, so the name here, in the policy
        // below and in the URL must stay the same.
        options.trust_anchors = server.ca_file();
        options.connect_to = server.connect_to({"dl.example.org"});
        auto policy = std::make_shared<const HostPolicy>(HostPolicy{{{"dl.example.org", false}}, false});
        ctx.clients = build_http_clients("1.0.0", policy, load_network_log(dir / "network-log.json"),
                                         std::make_shared<const HttpClientOptions>(options))
                          .value();
        if (recovered) ctx.install_gate.open();
    }
    // Makes a one-file archive, serves it and stores a matching plan. Two calls with the default
    // program give two plans for the same program, which the busy check relies on.
    auto plan(std::string id, std::string program = "krita") -> InstallPlan {
        // Each program its own file: two artifacts never share a download.
        test::make_archive(dir / (program + ".zip"), test::Format::Zip, test::Filter::None,
                           {{"bin/krita", program, AE_IFREG, 0755, ""}});
        // The archive is read back so that the size and digest in the plan describe exactly the
        // bytes the server sends.
        std::ifstream in(dir / (program + ".zip"), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        server.route("/" + program + ".zip", test::Route{.body = bytes});
        InstallPlan p;
        p.plan_id = std::move(id);
        p.program_id = program;
        p.program_name = "Krita";
        p.version = "5.2.2";
        p.license.spdx = "GPL-3.0";
        p.target.dir = "~/Programme/" + program + "/5.2.2";
        // The id is derived from the same program and version as the target path, so the three
        // must be changed together.
        p.installation_id = stored_installation_id(program, "5.2.2");
        p.programs_root = programs;
        p.target_path = programs / program / "5.2.2";
        p.artifact_spec.kind = ArtifactKind::Zip;
        p.artifact_spec.url = "https://dl.example.org/" + program + ".zip";
        p.artifact_spec.file_name = program + ".zip";
        p.artifact_spec.size = bytes.size();
        p.artifact_spec.sha256 = test::sha256_hex(bytes);
        // 1 << 20 is 1048576 bytes, far above the few bytes the archive unpacks to.
        p.artifact_spec.unpacked_size_max = 1 << 20;
        p.artifact_spec.launch.exe = "bin/krita";
        ctx.install_plans.insert(p.plan_id, p);
        return p;
    }
    // Repeats the plan's own values, so a test can spoil one of them at a time. The target is the
    // form with the tilde, not the absolute target_path.
    static auto consent(const InstallPlan& p) -> InstallConsent {
        return InstallConsent{p.plan_id, p.artifact_spec.sha256, p.license.spdx, p.target.dir, ""};
    }
    // The sink may live on this stack frame because block_on returns after the task has ended.
    auto start(InstallStartReq req) -> std::expected<InstallationView, AppError> {
        Discard sink;
        return ctx.runtime->block_on(install_start_task(ctx, std::move(req), sink));
    }
    auto installed_events() -> int {
        int n = 0;
        for (const auto& e : events->events())
            if (const auto* c = std::get_if<ProgramsChanged>(&e); c && c->reason == ProgramsChangeReason::Installed) ++n;
        return n;
    }
};

// Cuts the kind out of the error's JSON text, which is expected to open with nine characters
// before it. In {"kind":"busy"} the next quote is at 13, so substr(9, 4) gives busy.
auto kind_of(const std::expected<InstallationView, AppError>& r) -> std::string {
    if (r) return "ok";
    const auto text = json::to_text(r.error());
    return text.substr(9, text.find('"', 9) - 9);
}

TEST(InstallStart, ConsentRowsAndThePlanUsedOnce) {
    struct Case {
        std::string name;
        std::function<void(InstallConsent&)> change;
        std::string kind;
    };
    // Letter case is forgiven in the digest alone. The licence must match exactly, and an absolute
    // path does not stand for the plan's tilde form.
    const std::vector<Case> cases = {
        {"exact", [](InstallConsent&) {}, "ok"},
        {"upper-case digest", [](InstallConsent& c) {
             // toupper is undefined for negative values, hence the cast to unsigned char first.
             for (auto& ch : c.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         }, "ok"},
        {"digest with a space", [](InstallConsent& c) { c.sha256 += " "; }, "consentMismatch"},
        {"licence in other case", [](InstallConsent& c) { c.license_spdx = "gpl-3.0"; }, "consentMismatch"},
        {"absolute target", [](InstallConsent& c) { c.target_dir = "/home/x/Programme/krita/5.2.2"; }, "consentMismatch"},
        {"another plan's id", [](InstallConsent& c) { c.plan_id = "other"; }, "consentMismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per row, so that the job list and the events below hold nothing from the
        // row before.
        Start s;
        const auto p = s.plan("p1");
        auto consent = Start::consent(p);
        c.change(consent);
        auto result = s.start(InstallStartReq{p.plan_id, consent});
        EXPECT_EQ(kind_of(result), c.kind) << (result ? "" : json::to_text(result.error()));
        EXPECT_EQ(s.installed_events(), c.kind == "ok" ? 1 : 0);
        // A refused consent leaves a job in the history too, marked as failed.
        const auto recent = recent_jobs(*s.ctx.jobs);
        ASSERT_EQ(recent.size(), 1U);
        EXPECT_EQ(recent[0].outcome, c.kind == "ok" ? JobOutcome::Succeeded : JobOutcome::Failed);
        // The plan is gone whatever happened.
        EXPECT_EQ(kind_of(s.start(InstallStartReq{p.plan_id, Start::consent(p)})), "planExpired");
        // Neither a finished nor a refused start may leave files in the staging area; the empty
        // folder itself may remain.
        EXPECT_TRUE(!fs::exists(staging_area(s.programs)) || fs::is_empty(staging_area(s.programs)));
    }
}

using Outcome = std::expected<std::expected<InstallationView, AppError>, CoreError>;

TEST(InstallStart, OneProgramAtATimeAndTheStartUpGate) {
    Start s(false);  // the start-up recovery still runs
    const auto first = s.plan("p1");
    const auto second = s.plan("p2");
    const auto other = s.plan("p3", "gimp");
    Discard sink1, sink3;
    std::promise<std::expected<InstallationView, AppError>> one, three;
    // The outer expected tells whether the task delivered a result at all. Its failure becomes an
    // ordinary app error, so the check on the future shows it instead of hanging.
    s.ctx.runtime->spawn<std::expected<InstallationView, AppError>>(install_start_task(s.ctx, InstallStartReq{first.plan_id, Start::consent(first)}, sink1),
                         [&](Outcome r) { one.set_value(r ? std::move(*r) : std::unexpected(internal_app_error("lost"))); });
    s.ctx.runtime->spawn<std::expected<InstallationView, AppError>>(install_start_task(s.ctx, InstallStartReq{other.plan_id, Start::consent(other)}, sink3),
                         [&](Outcome r) { three.set_value(r ? std::move(*r) : std::unexpected(internal_app_error("lost"))); });
    // Both wait for the recovery; the same program is busy meanwhile.
    for (int i = 0; i < 2000 && active_jobs(*s.ctx.jobs).size() < 2; ++i) std::this_thread::sleep_for(10ms);
    // The polling above gives up after 2000 rounds of 10 ms, about 20 seconds.
    ASSERT_EQ(active_jobs(*s.ctx.jobs).size(), 2U);
    EXPECT_EQ(sink1.count.load(), 0);
    EXPECT_EQ(kind_of(s.start(InstallStartReq{second.plan_id, Start::consent(second)})), "busy");
    // Being refused as busy has already used up the second plan.
    EXPECT_EQ(kind_of(s.start(InstallStartReq{second.plan_id, Start::consent(second)})), "planExpired");
    s.ctx.install_gate.open();
    EXPECT_EQ(kind_of(one.get_future().get()), "ok");
    EXPECT_EQ(kind_of(three.get_future().get()), "ok");
    // One krita and one gimp; the refused second krita plan added nothing.
    EXPECT_EQ(s.ctx.state->snapshot().installations.size(), 2U);
    EXPECT_EQ(s.installed_events(), 2);
}

}  // namespace
}  // namespace pv
