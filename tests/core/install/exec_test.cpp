/*
 * Runs run_install from download to commit against a local HTTPS server, with real archives, a
 * real runtime and a state store in a temporary folder. In the Exec fixture plan_for() serves some
 * bytes and builds the matching plan, and run() blocks until the install ends; tests then compare
 * the recorded events, the stored record and what is left on disk. Two tests install in a forked
 * child, one to cap its memory and one to kill it at chosen points and recover in the parent. The
 * rest cover the sink that turns install events into job progress and the parsing of the start
 * request.
 */
#include "core/install/exec.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error/display.h"
#include "core/error/mapping.h"
#include "core/log/log.h"
#include "core/verify/tools/signing.h"
#include "core/runtime/runtime.h"
#include "core/state/network_log.h"
#include "tests/core/install/make_archive.h"
#include "tests/support/digest.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;
using pv::test::IsOkWhen;

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode, since archives are read with it and their digest must match byte for byte.
auto slurp(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mutex is needed because a test may read the events from a second thread while an install is
// still sending, as the cancel test does.
class Recording final : public ProgressSink<InstallEvent> {
public:
    void send(const InstallEvent& e) override {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
    }
    // "started phase:download downloadProgress ..." with repeats of one kind folded.
    auto order() -> std::string {
        std::lock_guard lock(mutex_);
        std::string out;
        std::string last;
        for (const auto& e : events_) {
            std::string name = json::to_text(e);
            // Cuts the event's name out of its JSON: it starts at character 9 and ends at the next
            // quote. This breaks if the name is no longer the first value or the key before it
            // changes its length.
            name = name.substr(9, name.find('"', 9) - 9);
            // Phase events all share one name, so the phase is added to it, as in phase:download.
            if (const auto* p = std::get_if<InstallPhaseReached>(&e)) name += ":" + std::string(json::to_name(p->phase));
            // How many progress events arrive depends on how the data is split up, so a run of
            // them counts once. Only direct neighbours are folded; anything in between starts a
            // new entry.
            if (name == last && (name == "downloadProgress" || name == "extractProgress")) continue;
            out += (out.empty() ? "" : " ") + name;
            last = name;
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // Hands out a copy taken under the lock, so the caller can walk through it while more events
    // arrive.
    auto events() -> std::vector<InstallEvent> {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<InstallEvent> events_;
};

// The server and the folder are declared first because the members after them and the constructor
// body use both. They are also the last to be destroyed.
struct Exec {
    test::HttpsServer server;
    test::TempDir dir;
    std::shared_ptr<Runtime> runtime = make_runtime({.worker_threads = 2});
    std::shared_ptr<HttpClients> clients;
    fs::path programs = dir / "programs";
    StateStore state{dir / "data/state.json", empty_persisted_state()};
    Recording events;
    bool keep_cache = false;

    Exec() {
        clients = make_clients();
        fs::create_directories(programs);
    }
    // A method of its own because a forked child cannot use the clients of its parent and has to
    // build new ones.
    auto make_clients() -> std::shared_ptr<HttpClients> {
        HttpClientOptions options;
        // The plans can carry ordinary https addresses: connect_to leads the host name to the
        // local server, whose own certificate authority is trusted here.
        options.trust_anchors = server.ca_file();
        options.connect_to = server.connect_to({"dl.example.org"});
        options.read_timeout = 2000ms;
        auto policy = std::make_shared<const HostPolicy>(HostPolicy{{{"dl.example.org", false}}, false});
        return build_http_clients("1.0.0", policy, load_network_log(dir / "network-log.json"),
                                  std::make_shared<const HttpClientOptions>(options))
            .value();
    }

    // Takes size and digest from the same bytes it serves, so an unchanged plan passes
    // verification. A test that wants a mismatch alters the plan afterwards, and a later route for
    // the same path replaces the answer.
    auto plan_for(ArtifactKind kind, const std::string& bytes, const std::string& path) -> InstallPlan {
        server.route(path, test::Route{.body = bytes});
        InstallPlan plan;
        plan.plan_id = "p";
        plan.program_id = "krita";
        plan.version = "5.2.2";
        plan.installation_id = "plovan:krita:5.2.2";
        plan.programs_root = programs;
        plan.target_path = programs / "krita" / "5.2.2";
        plan.catalog_sequence = 7;
        ArtifactSpec& a = plan.artifact_spec;
        a.kind = kind;
        a.url = "https://dl.example.org" + path;
        a.file_name = fs::path(path).filename().string();
        a.size = bytes.size();
        a.sha256 = test::sha256_hex(bytes);
        // 1 << 20 is 1,048,576 bytes, ample for the tiny archives used here.
        a.unpacked_size_max = 1 << 20;
        a.launch.exe = "bin/krita";
        return plan;
    }

    // The job id also names the staging folder, so two runs in one fixture use different ids to
    // stay apart. No process runner is given, so only kinds that need no outside tool can get
    // through.
    auto run(const InstallPlan& plan, const std::string& job = "job1", CancellationToken cancel = {})
        -> std::expected<InstallationView, CoreError> {
        InstallContext context{.downloads_dir = dir / "cache/downloads",
                               .clients = clients.get(),
                               .pool = &runtime->blocking_pool(),
                               .state = &state,
                               .keep_cache = keep_cache,
                               .process_runner = nullptr,
                               .job_id = job,
                               .view_of = [](const StoredInstallation& s) {
                                   // Fills just the fields the tests look at.
                                   return InstallationView{.id = s.id, .program_id = s.program_id, .launchable = true};
                               },
                               .observer = {}};
        return runtime->block_on(run_install(events, staging_area(programs) / job, context, plan, cancel));
    }
};

auto zip_bytes(const fs::path& dir) -> std::string {
    // bin/krita has to be in the archive, because plan_for() names it as the program to launch.
    test::make_archive(dir / "k.zip", test::Format::Zip, test::Filter::None,
                       {{"bin/krita", "#!/bin/sh\n", AE_IFREG, 0755}, {"share/readme.txt", "hallo"}});
    return slurp(dir / "k.zip");
}

TEST(RunInstall, ZipInstallInEventOrderWithItsRecord) {
    Exec e;
    auto plan = e.plan_for(ArtifactKind::Zip, zip_bytes(e.dir.path()), "/k.zip");
    // Asks for a folder named portable inside the installation, which is looked for further down.
    plan.artifact_spec.launch.portable_marker = "portable";
    auto view = e.run(plan);
    ASSERT_THAT(view, IsOk());
    EXPECT_EQ(view->id, "plovan:krita:5.2.2");
    // The whole path of a good install: the checksum is verified before anything is unpacked, the
    // content is checked before the commit, and finished comes last.
    EXPECT_EQ(e.events.order(),
              "started phase:download downloadProgress phase:verifyChecksum verified phase:extract extractProgress "
              "phase:checkContent phase:register finished");
    const auto s = e.state.snapshot();
    ASSERT_EQ(s.installations.size(), 1U);
    EXPECT_EQ(s.installations[0].kind, "plovan");
    EXPECT_EQ(s.installations[0].artifact.kind, "Zip");
    // 7 is the catalog sequence from the plan, and false says that no signature was checked, as
    // the plan has none.
    EXPECT_EQ(s.installations[0].verified, (StoredVerified{plan.artifact_spec.sha256, 7, false}));
    EXPECT_EQ(s.preferred.at("krita"), "plovan:krita:5.2.2");
    EXPECT_TRUE(fs::is_directory(plan.target_path / "portable"));
    // keep_cache is off, so the download goes once the install has succeeded. The staging folder
    // must be empty too.
    EXPECT_TRUE(fs::is_empty(e.dir / "cache/downloads"));
    EXPECT_TRUE(fs::is_empty(staging_area(e.programs)));
    // Zip archives tell their entry count.
    for (const auto& ev : e.events.events())
        if (const auto* x = std::get_if<InstallExtractProgress>(&ev)) {
            EXPECT_TRUE(x->entries_total.has_value());
        }
}

TEST(RunInstall, TarXzReportsNoEntryTotalAndTheCacheIsReused) {
    Exec e;
    e.keep_cache = true;
    test::make_archive(e.dir / "k.tar.xz", test::Format::Tar, test::Filter::Xz, {{"bin/krita", "x", AE_IFREG, 0755}});
    auto plan = e.plan_for(ArtifactKind::TarXz, slurp(e.dir / "k.tar.xz"), "/k.tar.xz");
    // An upper-case digest decodes; file names keep the text as written.
    for (auto& c : plan.artifact_spec.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_THAT(e.run(plan), IsOk());
    for (const auto& ev : e.events.events())
        if (const auto* x = std::get_if<InstallExtractProgress>(&ev)) {
            // A tar archive has no index, so its number of entries is unknown until the end is
            // reached, unlike a zip.
            EXPECT_FALSE(x->entries_total.has_value());
        }
    EXPECT_EQ(e.state.snapshot().installations[0].artifact.kind, "TarXz");
    // The kept file is named after the digest exactly as the plan spells it, here in upper case,
    // plus the ending for its kind.
    const fs::path kept = e.dir / "cache/downloads" / (plan.artifact_spec.sha256 + ".tar.xz");
    ASSERT_TRUE(fs::is_regular_file(kept));
    // Remembered before the second run, which must be served from the cache and leave the number
    // unchanged.
    const auto requests = e.server.requests().size();
    e.events.clear();
    ASSERT_THAT(e.run(plan, "job2"), IsOk());
    EXPECT_EQ(e.server.requests().size(), requests);  // no request for a matching download
    // The download phase and a progress event come even when nothing is fetched, so a listener
    // sees the same order, and the checksum phase is gone through again for the cached file.
    EXPECT_TRUE(e.events.order().starts_with("started phase:download downloadProgress phase:verifyChecksum"));
    const auto* progress = std::get_if<InstallDownloadProgress>(&e.events.events()[2]);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->downloaded_bytes, plan.artifact_spec.size);
    EXPECT_EQ(progress->bytes_per_second, 0U);
}

// Each refusal must leave no target folder and no record. The table also fixes how far the install
// got before it stopped.
TEST(RunInstall, RefusalsBeforeAndAfterTheDownload) {
    struct Case {
        std::string name;
        std::function<void(InstallPlan&, Exec&)> change;
        std::string error;
        // True once the install has reached unpacking. run_install then leaves the staging folder
        // behind on failure, and clearing it is up to the caller.
        bool staging_made;
    };
    // Apart from the unsafe archive, the served bytes stay a good zip with a matching digest, so
    // the refusals come from the changed plan or the blocked path. The digest is turned down
    // before any request is sent. A missing bundle name or installer type, and a file name that
    // climbs out with "..", only show after the download.
    const std::vector<Case> cases = {
        {"63-digit digest", [](InstallPlan& p, Exec&) { p.artifact_spec.sha256.pop_back(); }, "keine gültige SHA-256",
         false},
        {"dmg without bundle name", [](InstallPlan& p, Exec&) { p.artifact_spec.kind = ArtifactKind::Dmg; },
         "macAppName fehlt im Katalog", true},
        {"installer without type", [](InstallPlan& p, Exec&) { p.artifact_spec.kind = ArtifactKind::ExeInstaller; },
         "installerType fehlt im Katalog", true},
        {"AppImage named with ..",
         [](InstallPlan& p, Exec&) {
             p.artifact_spec.kind = ArtifactKind::AppImage;
             p.artifact_spec.file_name = "../k.AppImage";
         },
         "Inhalt unerwartet", true},
        {"unsafe archive",
         [](InstallPlan& p, Exec& e) {
             // Builds a whole new plan, so the digest fits the bad archive and it passes
             // verification; only the entry "../evil" is left to refuse.
             test::make_archive(e.dir / "bad.zip", test::Format::Zip, test::Filter::None, {{"../evil", "x"}});
             p = e.plan_for(ArtifactKind::Zip, slurp(e.dir / "bad.zip"), "/bad.zip");
         },
         "unsicherer Eintrag", true},
        {"folder at the download path",
         [](InstallPlan& p, Exec& e) {
             // The download cannot be written where a folder stands. The expected text is empty,
             // so any error will do.
             fs::create_directories(e.dir / "cache/downloads" / download_file_name(p.artifact_spec));
         },
         "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exec e;
        auto plan = e.plan_for(ArtifactKind::Zip, zip_bytes(e.dir.path()), "/k.zip");
        // Runs after the plan is built and may alter it or replace it entirely.
        c.change(plan, e);
        auto result = e.run(plan);
        ASSERT_THAT(result, IsError());
        if (!c.error.empty()) {
            EXPECT_NE(display_text(result.error()).find(c.error), std::string::npos) << display_text(result.error());
        }
        EXPECT_EQ(fs::exists(staging_area(e.programs) / "job1"), c.staging_made);
        EXPECT_FALSE(fs::exists(plan.target_path));
        EXPECT_TRUE(e.state.snapshot().installations.empty());
        // Shows that a malformed digest is noticed before the network is touched, though the
        // download phase has already been announced.
        if (c.name == "63-digit digest") {
            EXPECT_EQ(e.events.order(), "started phase:download");
            EXPECT_TRUE(e.server.requests().empty());
        }
    }
}

TEST(RunInstall, AGoodAppImageIsExecutable) {
    Exec e;
    // The literal is split in two because E is a hex digit: written as one, \x7fE would be read as
    // a single escape.
    auto plan = e.plan_for(ArtifactKind::AppImage, "\x7f" "ELF appimage", "/krita.AppImage");
    // An AppImage is not unpacked but put into the target under its file name, so the program to
    // launch has to be that name.
    plan.artifact_spec.launch.exe = "krita.AppImage";
    auto view = e.run(plan);
    ASSERT_THAT(view, IsOk());
    struct stat st {};
    ASSERT_EQ(::stat((plan.target_path / "krita.AppImage").c_str(), &st), 0);
    // A download carries no file mode, so the install has to set the execute bits itself.
    EXPECT_EQ(st.st_mode & 0777, 0755U);
}

TEST(RunInstall, CancelledBeforeTheFirstCheckpoint) {
    Exec e;
    auto plan = e.plan_for(ArtifactKind::Zip, zip_bytes(e.dir.path()), "/k.zip");
    CancellationToken cancel;
    // The token is cancelled before the run starts, so the install must notice it by itself and
    // leave no target.
    cancel.cancel();
    auto result = e.run(plan, "job1", cancel);
    ASSERT_THAT(result, IsError());
    EXPECT_EQ(display_text(result.error()), "abgebrochen");
    EXPECT_FALSE(fs::exists(plan.target_path));
}

// Counts how often listeners are told of a change, which tells stored progress from announced
// progress.
class CountingJobs final : public JobsChangeSink {
public:
    void jobs_changed(JobsChanged) override { ++count; }
    int count = 0;
};

TEST(InstallProgress, FormulasCapAndTheHalfSecondRule) {
    test::TempDir dir;
    auto sink = std::make_shared<CountingJobs>();
    // The registry reads the time through the lambda below, so the half-second rule is tested by
    // moving now forward, without waiting.
    auto now = std::chrono::steady_clock::time_point{};
    auto jobs = std::make_shared<JobRegistry>(dir / "jobs.json", sink, LoadedJobHistory{}, [&] { return now; });
    auto job = start_job(jobs, JobKind::Install, "Krita", "install:krita", true);
    ASSERT_THAT(job, IsOk());
    Recording page;
    InstallProgressSink progress(jobs, job->id(), page);
    auto info = [&] { return active_jobs(*jobs).at(0); };
    // Starting the job may already have told listeners, so later counts are taken relative to this
    // one.
    const int started = sink->count;

    progress.send(InstallDownloadProgress{300, 1000, 5});
    // The numbers fit a download that fills 0.6 of the bar and an extraction that fills the other
    // 0.4: 300 of 1000 bytes give 0.3 * 0.6 = 0.18, and 50 of 200 give 0.6 + 0.25 * 0.4 = 0.7.
    EXPECT_DOUBLE_EQ(info().progress.value(), 0.18);
    EXPECT_EQ(info().phase, "download");
    // The first event is announced at once; the waiting time only holds back later ones.
    EXPECT_EQ(sink->count, started + 1);
    progress.send(InstallExtractProgress{50, 200, 9});  // within 500 ms: stored, not emitted
    EXPECT_DOUBLE_EQ(info().progress.value(), 0.7);
    EXPECT_EQ(info().phase, "extract");
    EXPECT_EQ(sink->count, started + 1);
    // Without a total, or with a total of 0, no share can be worked out, so the last value of 0.7
    // stays.
    progress.send(InstallExtractProgress{5, std::nullopt, 9});  // untouched
    progress.send(InstallDownloadProgress{5, 0, 0});            // untouched
    EXPECT_DOUBLE_EQ(info().progress.value(), 0.7);
    // Exactly 500 ms is enough for the next announcement.
    now += 500ms;
    // 2500 of 1000 bytes would give 1.5, so the value is held at 1.0.
    progress.send(InstallDownloadProgress{2500, 1000, 0});  // capped
    EXPECT_DOUBLE_EQ(info().progress.value(), 1.0);
    EXPECT_EQ(sink->count, started + 2);
    now += 1s;
    progress.send(InstallPhaseReached{InstallPhase::VerifyChecksum});
    // A phase without measurable progress clears the value instead of keeping the old one.
    EXPECT_FALSE(info().progress.has_value());
    EXPECT_EQ(info().phase, "verifyChecksum");
    progress.send(InstallVerified{"ab", false});
    // Still three: the verified event changes nothing in the job and is only passed on to the
    // page.
    EXPECT_EQ(sink->count, started + 3);
    complete_job(std::move(*job), NoResult{});
    progress.send(InstallPhaseReached{InstallPhase::Register});  // after the end: the page only
    EXPECT_EQ(page.events().size(), 8U);  // every event reaches the page
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// Kills the process at the n-th phase event.
class KillingSink final : public ProgressSink<InstallEvent> {
public:
    explicit KillingSink(int phase) : phase_(phase) {}
    void send(const InstallEvent& e) override {
        // SIGKILL cannot be caught, so no destructor and no clean-up runs, as in a real crash.
        // seen_ grows only on phase events, because the check on the left comes first, and it is
        // at least 1 when compared, so a phase_ of 0 never kills.
        if (std::holds_alternative<InstallPhaseReached>(e) && ++seen_ == phase_) ::raise(SIGKILL);
    }

private:
    int phase_;
    int seen_ = 0;
};

// The 7z headers fuzzing found, whose announced sizes made the archive library
// ask for terabytes at once, through the whole install in a child that may map
// 2 GB at most: the install fails with the extraction's message, and the
// caller's clean-up leaves nothing in the programs folder.
TEST(RunInstall, SevenZHeadersFoundByFuzzingFailInBoundedMemory) {
    const fs::path corpus = PV_FUZZ_CORPUS "/fuzz_extract";
    for (const char* name : {"7z-alloc-1.bin", "7z-alloc-2.bin"}) {
        SCOPED_TRACE(name);
        Exec e;
        auto plan = e.plan_for(ArtifactKind::SevenZ, slurp(corpus / name), "/k.7z");
        // The child cannot hand its result back through memory, so it writes the message and its
        // peak memory into this file for the parent.
        const fs::path report = e.dir / "report.txt";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // 2UL << 30 is 2 GiB of address space, set as soft and hard limit. An allocation of
            // terabytes then fails at once instead of being granted on paper.
            const rlimit limit{2UL << 30, 2UL << 30};
            // The child leaves with _exit throughout, so it runs neither the test framework's
            // ending nor the destructors of objects copied from the parent. Status 3 marks a
            // failed setup.
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
            // Everything the child uses is made after the fork: the parent's threads do not exist here.
            auto runtime = make_runtime({.worker_threads = 1});
            auto clients = e.make_clients();
            Recording events;
            InstallContext context{.downloads_dir = e.dir / "cache/downloads",
                                   .clients = clients.get(),
                                   .pool = &runtime->blocking_pool(),
                                   .state = &e.state,
                                   .keep_cache = false,
                                   .process_runner = nullptr,
                                   .job_id = "job1",
                                   .view_of = {},
                                   .observer = {}};
            const fs::path staging = staging_area(e.programs) / "job1";
            auto done = runtime->block_on(run_install(events, staging, context, plan, {}));
            // run_install leaves its staging folder behind on failure; this stands in for the
            // caller that clears it.
            if (!done) clear_staging(e.programs, staging, "job1");
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            // The stream is a temporary, so it is closed and its text written at the end of this
            // statement. That has to happen before _exit, which flushes nothing.
            std::ofstream(report) << (done ? std::string("ok") : display_text(done.error())) << "\n"
                                  << usage.ru_maxrss << "\n";
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::ifstream in(report);
        std::string text;
        long max_rss_kib = 0;
        std::getline(in, text);
        in >> max_rss_kib;
        EXPECT_EQ(text.rfind("Archiv ungültig: 7z: ", 0), 0u) << text;
        // Linux gives ru_maxrss in KiB, so the limit is 512 << 10 = 524,288 KiB, or 512 MiB, well
        // below the address space allowed above.
        EXPECT_LT(max_rss_kib, 512L << 10);
        // Only empty folders may be left, such as the staging area itself; a file or a folder with
        // content fails.
        for (const auto& entry : fs::recursive_directory_iterator(e.programs))
            EXPECT_TRUE(entry.is_directory() && fs::is_empty(entry.path())) << entry.path();
    }
}

// Each round installs in a child that kills itself at one point, then acts as the next start in
// the parent: load the state, recover, compare disk and record, and install again. Whatever the
// point of the kill, the program must be both present and recorded, or neither.
TEST(RunInstallCrash, KilledAfterEachPhaseAndCommitStepTheNextStartAgrees) {
    struct Kill {
        int phase;  // 0: none
        int step;   // 0: none
    };
    // Twelve rounds: one for each of the five phases, and one for each commit step from 3 to 9.
    std::vector<Kill> kills;
    for (int phase = 1; phase <= 5; ++phase) kills.push_back({phase, 0});
    for (int step = 3; step <= 9; ++step) kills.push_back({0, step});
    for (const auto& kill : kills) {
        SCOPED_TRACE(::testing::Message() << "phase " << kill.phase << " step " << kill.step);
        Exec e;
        e.keep_cache = true;
        auto plan = e.plan_for(ArtifactKind::Zip, zip_bytes(e.dir.path()), "/k.zip");
        // The child and the parent each load the state from disk, so an empty one must be there
        // even if the child dies before it saves anything.
        ASSERT_THAT(save_state(e.dir / "data/state.json", empty_persisted_state()), IsOk());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Everything the child uses is made after the fork: the parent's threads do not exist here.
            auto runtime = make_runtime({.worker_threads = 1});
            auto clients = e.make_clients();
            // Loaded in the child, so that what it commits reaches the parent only through the
            // file.
            auto loaded = load_state(e.dir / "data/state.json");
            if (!loaded) ::_exit(3);
            KillingSink sink(kill.phase);
            InstallContext context{.downloads_dir = e.dir / "cache/downloads",
                                   .clients = clients.get(),
                                   .pool = &runtime->blocking_pool(),
                                   .state = loaded->get(),
                                   .keep_cache = true,
                                   .process_runner = nullptr,
                                   .job_id = "crash",
                                   .view_of = {},
                                   .observer = [&](int step) {
                                       if (step == kill.step) ::raise(SIGKILL);
                                   }};
            auto done = runtime->block_on(run_install(sink, staging_area(e.programs) / "crash", context, plan, {}));
            ::_exit(done ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A first install has no old folder, so steps 4 and 8 never come.
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

        // Read only after the child has ended, so this is the state a restarted program would
        // find.
        auto loaded = load_state(e.dir / "data/state.json");
        ASSERT_THAT(loaded, IsOk());
        ASSERT_THAT(recover_installs(e.programs, **loaded), IsOk());
        EXPECT_TRUE(!fs::exists(staging_area(e.programs)) || fs::is_empty(staging_area(e.programs)));
        const auto s = (*loaded)->snapshot();
        // The record and the program file must come as a pair. The next check is stricter about
        // the folder: even one without bin/krita may not stand in the target unrecorded.
        EXPECT_EQ(s.installations.size() == 1, fs::exists(plan.target_path / "bin/krita"));
        EXPECT_FALSE(fs::exists(plan.target_path) && s.installations.empty());

        // The next install of the same artifact reuses or resumes what was left.
        StateStore& state = **loaded;
        // Uses the parent's own runtime and clients, the recovered state and a new job id, so
        // nothing of the dead job is shared except the download cache and the programs folder.
        InstallContext again{.downloads_dir = e.dir / "cache/downloads",
                             .clients = e.clients.get(),
                             .pool = &e.runtime->blocking_pool(),
                             .state = &state,
                             .keep_cache = true,
                             .process_runner = nullptr,
                             .job_id = "again",
                             .view_of = {},
                             .observer = {}};
        auto second = e.runtime->block_on(run_install(e.events, staging_area(e.programs) / "again", again, plan, {}));
        ASSERT_THAT(second, IsOk());
        // Still one, also when the killed install had already been recorded, because the second
        // has the same id and replaces it.
        EXPECT_EQ(state.snapshot().installations.size(), 1U);
        EXPECT_LE(e.server.requests().size(), 2U);  // one download at most, plus none or one more
    }
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// An enforced signature that is wrong or missing stops the install before unpacking. One that is
// not enforced only leaves a warning, and the record then says that no signature was checked.
TEST(RunInstall, SignatureRulesEnforcedOrOnlyLogged) {
    const auto key = generate_minisign_key();
    const auto other = generate_minisign_key();
    struct Case {
        std::string name;
        bool enforce;
        int signature_status;  // 0: a good signature, 1: a signature by another key, 404: missing
        std::string outcome;   // "ok" or a text of the error
        std::string warning;
        bool checked;
        // Looked at only when the install fails. A signature by the wrong key discards the
        // download, while one that cannot be fetched leaves it for another try.
        bool download_kept;
    };
    const std::vector<Case> cases = {
        {"good", true, 0, "ok", "", true, false},
        {"wrong key, enforced", true, 1, "Schlüssel nicht erlaubt", "", false, false},
        {"wrong key, not enforced", false, 1, "ok", "Upstream-Signatur nicht gültig, nicht durchgesetzt: ", false, false},
        {"missing, not enforced", false, 404, "ok", "Signatur (https://dl.example.org/k.minisig) nicht ladbar, nicht durchgesetzt: ",
         false, false},
        {"missing, enforced", true, 404, "404", "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exec e;
        const std::string zip = zip_bytes(e.dir.path());
        auto plan = e.plan_for(ArtifactKind::Zip, zip, "/k.zip");
        if (c.signature_status == 404) {
            e.server.route("/k.minisig", test::Route{.status = 404, .body = "weg"});
        } else {
            // Signed over the exact bytes that are served. The plan lists only the first key, so a
            // signature by the other one is well formed but not allowed.
            e.server.route("/k.minisig", test::Route{.body = minisign_sign(c.signature_status == 0 ? key : other, zip, "t")});
        }
        plan.artifact_spec.signature = SignatureSpec{.type = SignatureType::Minisign, .enforce = c.enforce,
                                                     .url = "https://dl.example.org/k.minisig",
                                                     .public_keys = {minisign_public_key_text(key)},
                                                     .fingerprints = {}};
        // Made after the setup, so that only warnings from the install itself are collected.
        log::CapturingSink logs;
        auto result = e.run(plan);
        if (c.outcome == "ok") {
            ASSERT_THAT(result, IsOk());
            EXPECT_EQ(e.state.snapshot().installations[0].verified.signature_checked, c.checked);
        } else {
            ASSERT_THAT(result, IsError());
            EXPECT_NE(display_text(result.error()).find(c.outcome), std::string::npos) << display_text(result.error());
            // No staging folder means that the signature was judged before anything was unpacked.
            EXPECT_FALSE(fs::exists(staging_area(e.programs) / "job1"));
            EXPECT_EQ(fs::exists(e.dir / "cache/downloads" / download_file_name(plan.artifact_spec)), c.download_kept);
        }
        std::string warnings;
        for (const auto& r : logs.records())
            if (r.level == log::Level::Warn) warnings += r.message + "\n";
        if (c.warning.empty()) {
            EXPECT_EQ(warnings, "");
        } else {
            // Only the start is compared, since the reason that follows it varies. Where no
            // warning is expected, there must be none at all.
            EXPECT_TRUE(warnings.starts_with(c.warning)) << warnings;
        }
        for (const auto& ev : e.events.events())
            if (const auto* v = std::get_if<InstallVerified>(&ev)) {
                EXPECT_EQ(v->signature_checked, c.checked);
            }
    }
}

TEST(RunInstall, ACancelDuringTheWaitBetweenAttemptsEndsAtOnce) {
    Exec e;
    auto plan = e.plan_for(ArtifactKind::Zip, zip_bytes(e.dir.path()), "/k.zip");
    // Replaces the route made by plan_for(), so every request gets a 503, which is tried again
    // after a wait.
    e.server.route("/k.zip", test::Route{.status = 503, .body = "später"});
    CancellationToken cancel;
    // Waits for the retrying event, so the cancel falls into the pause between two attempts. After
    // 500 rounds of 10 ms, about five seconds, it cancels anyway, so the test cannot hang.
    std::thread canceller([&] {
        for (int i = 0; i < 500; ++i) {
            const auto order = e.events.order();
            if (order.find("retrying") != std::string::npos) break;
            std::this_thread::sleep_for(10ms);
        }
        cancel.cancel();
    });
    auto result = e.run(plan, "job1", cancel);
    // Joined before the checks, because a failing ASSERT returns at once and destroying a thread
    // that was not joined ends the process.
    canceller.join();
    ASSERT_THAT(result, IsError());
    EXPECT_EQ(json::to_text(app_error_from_core(result.error())), R"({"kind":"cancelled"})");
    // One request shows that the install did not start a second attempt after the cancel.
    EXPECT_EQ(e.server.requests().size(), 1U);
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

TEST(RunInstall, AFailingCommitKeepsTheDownload) {
    Exec e;
    auto plan = e.plan_for(ArtifactKind::Zip, zip_bytes(e.dir.path()), "/k.zip");
    // A file where the program's folder must go: the commit cannot make the target's parent.
    std::ofstream(e.programs / "krita") << "im Weg";
    auto result = e.run(plan);
    ASSERT_THAT(result, IsError());
    EXPECT_TRUE(std::holds_alternative<InstallError::Io>(std::get<CoreError::Install>(result.error().value).error.value));
    // keep_cache is off, yet the file is still there: the download is dropped only after a commit
    // that worked, so another try need not fetch it again.
    EXPECT_TRUE(fs::is_regular_file(e.dir / "cache/downloads" / download_file_name(plan.artifact_spec)));
    EXPECT_TRUE(e.state.snapshot().installations.empty());
}

TEST(InstallStartReq, ObjectsOrArraysOfExactlyTwoAndFiveEveryMemberRequired) {
    // The array form of a consent with its five members in order: planId, sha256, licenseSpdx,
    // targetDir and acceptedAt. The last one is empty, which is allowed.
    const std::string consent = R"(["p","ab","MIT","~/P/k/1",""])";
    struct Case {
        std::string text;
        bool ok;
    };
    // Objects and arrays may be mixed, but an array needs its exact length: one item too few or
    // too many is refused, in the request as in the consent. A null, a repeated key and a missing
    // acceptedAt are refused as well.
    const Case cases[] = {
        {R"({"planId":"p","consent":{"planId":"p","sha256":"ab","licenseSpdx":"MIT","targetDir":"~","acceptedAt":""}})", true},
        {R"(["p",)" + consent + "]", true},
        {R"(["p"])", false},
        {R"(["p",)" + consent + R"(,1])", false},
        {R"(["p",["p","ab","MIT","~/P/k/1"]])", false},
        {R"(["p",["p","ab","MIT","~/P/k/1","",""]])", false},
        {R"({"planId":"p","consent":null})", false},
        {R"({"planId":null,"consent":)" + consent + "}", false},
        {R"({"planId":"p","planId":"p","consent":)" + consent + "}", false},
        {R"({"planId":"p","consent":{"planId":"p","sha256":"ab","licenseSpdx":"MIT","targetDir":"~"}})", false},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(json::from_text<InstallStartReq>(c.text), IsOkWhen(c.ok)) << c.text;
    }
}

}  // namespace
}  // namespace pv
