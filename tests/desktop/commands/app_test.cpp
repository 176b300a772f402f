/*
 * Drives the four app commands for revealing a target, opening an address, closing and reporting
 * facts, first through their functions and then through the command table. The function tests fill
 * a struct of sources with small stubs, pass a typed target and read what a fake host recorded, so
 * no file manager or browser starts. The close tests use a real job registry and runtime, because
 * the exit depends on which jobs are active and whether they can be cancelled. The table tests
 * send JSON and check the kind and exact body of each answer.
 */
#include "desktop/commands/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/app/context.h"
#include "core/error/display.h"
#include "core/handles/handles.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "core/settings/store.h"
#include "desktop/boot/startup_config.h"
#include "desktop/commands/table.h"
#include "desktop/shell/fake_host.h"
#include "tests/desktop/commands/call_support.h"
#include "tests/support/env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_context.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv::commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test::TempDir;

using test::put;

// Falls back to a text naming the actual kind, so an error of another kind shows up in the failed
// comparison instead of dereferencing a null pointer.
auto internal_message(const AppError& e) -> std::string {
    auto* internal = e.get_if<AppError::Internal>();
    return internal ? internal->message : "not internal: " + std::string(e.kind());
}

// ---- app_reveal ------------------------------------------------------------------

// A data folder with every kind of target the page can name.
class RevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder is made without its logs and setup subfolders, so a test can tell that
        // revealing them creates them.
        data = tmp.path() / "data";
        fs::create_directories(data);
        put(tmp.path() / "export/print.png", "x");
        put(tmp.path() / "programs/Tool.AppImage", "x");
        put(tmp.path() / "projects/summer/Motive/logo.svg", "x");
        put(tmp.path() / "library/shirts/front.png", "x");
        // The link has to exist before the next line registers a file through it. The handle is
        // thus given a path that differs from the real one under export.
        fs::create_directory_symlink(tmp.path() / "export", tmp.path() / "linked");
        handle_id = register_file_handle(handles, tmp.path() / "linked/print.png", FileSource::Export)->id;

        // The settings source is left unset here. The library root then counts as not configured
        // until a test assigns one.
        sources.data_dir = data;
        sources.logs_dir = data / "logs";
        sources.setup_dir = data / "setup";
        sources.handles = &handles;
        sources.list_installations = [this] {
            return std::vector<ListedInstallation>{{"manual:tool", (tmp.path() / "programs/Tool.AppImage").string()}};
        };
        // This stub and the next know one id each and answer others with the core's not-found
        // error, which the reveal must pass on with its entity and id intact.
        sources.project_dir = [this](std::string_view id) -> std::expected<fs::path, CoreError> {
            if (id != "summer") return std::unexpected(not_found_error(EntityKind::Project, id));
            return tmp.path() / "projects/summer";
        };
        sources.library_entry_path = [this](std::string_view id) -> std::expected<fs::path, CoreError> {
            if (id != "e1") return std::unexpected(not_found_error(EntityKind::LibraryEntry, id));
            return tmp.path() / "library/shirts/front.png";
        };
        sources.pack_loaded = [](std::string_view id) { return id == "krita-basis"; };
    }

    TempDir tmp;
    fs::path data;
    FileHandleRegistry handles;
    std::string handle_id;
    // Holds a pointer to the registry and callbacks that read the temporary folder through the
    // fixture, so it is declared after both and destroyed before them.
    RevealSources sources;
    shell::FakeHost host;
};

// The expected prefix tells the two host calls apart: "open-path:" shows the inside of a folder,
// "reveal:" shows a file selected in its parent. RevealProjectFile can lead to either, depending
// on what the relative path names: Motive is a folder, Motive/logo.svg a file.
TEST_F(RevealTest, FoldersAreOpenedAndFilesShownSelectedAtTheirCanonicalPath) {
    struct Case {
        RevealTarget target;
        std::string operation;
    };
    const fs::path t = tmp.path();
    const std::vector<Case> cases = {
        {RevealInstallation{"manual:tool"}, "reveal:" + (t / "programs/Tool.AppImage").string()},
        {RevealProject{"summer"}, "open-path:" + (t / "projects/summer").string()},
        {RevealProjectFile{"summer", "Motive/logo.svg"}, "reveal:" + (t / "projects/summer/Motive/logo.svg").string()},
        {RevealProjectFile{"summer", "Motive"}, "open-path:" + (t / "projects/summer/Motive").string()},
        {RevealLibraryEntry{"e1"}, "reveal:" + (t / "library/shirts/front.png").string()},
        // Registered through a linked folder, shown where the file really is.
        {RevealFileHandle{handle_id}, "reveal:" + (t / "export/print.png").string()},
        {RevealLogs{}, "open-path:" + (data / "logs").string()},
        {RevealPrintProfiles{}, "open-path:" + (data / "catalog").string()},
        {RevealSetupBackups{"krita-basis"}, "open-path:" + (data / "setup/backups").string()},
    };
    for (const auto& c : cases) {
        // A new host per case keeps its record to a single entry, so ElementsAre also proves that
        // nothing else was opened.
        shell::FakeHost fresh;
        auto shown = reveal_target(sources, fresh, c.target);
        ASSERT_THAT(shown, IsOk());
        EXPECT_THAT(fresh.operations(), ElementsAre(c.operation));
    }
    // The application's own folders were made so that there is something to show.
    EXPECT_TRUE(fs::is_directory(data / "logs"));
    // Neither setup nor backups existed before, so both levels had to be created for this one
    // target.
    EXPECT_TRUE(fs::is_directory(data / "setup/backups"));
}

// Each case fails while its target is still being resolved, at a different source: handle
// registry, pack check, installation list, library lookup, relative path and settings.
TEST_F(RevealTest, ResolutionErrorsAreTheCoresAndNothingIsShown) {
    struct Case {
        RevealTarget target;
        std::string expected;  // compact AppError text
    };
    const std::vector<Case> cases = {
        {RevealFileHandle{"nope"}, R"({"kind":"notFound","entity":"fileHandle","id":"nope"})"},
        {RevealSetupBackups{"unknown"}, R"({"kind":"notFound","entity":"setupPack","id":"unknown"})"},
        {RevealInstallation{"plovan:x:1"}, R"({"kind":"notFound","entity":"installation","id":"plovan:x:1"})"},
        {RevealLibraryEntry{"gone"}, R"({"kind":"notFound","entity":"libraryEntry","id":"gone"})"},
        {RevealProjectFile{"summer", ".plovan/x"},
         R"({"kind":"invalidInput","field":"relPath","reason":"Versteckte Ordner sind nicht erreichbar"})"},
        {RevealLibraryRoot{}, R"({"kind":"libraryNotConfigured"})"},
    };
    // The cases share one host on purpose. The single check after the loop then covers every one
    // of them.
    for (const auto& c : cases) {
        auto shown = reveal_target(sources, host, c.target);
        ASSERT_THAT(shown, IsError()) << c.expected;
        EXPECT_EQ(app_error_compact_text(shown.error()), c.expected);
    }
    EXPECT_THAT(host.operations(), IsEmpty());
}

TEST_F(RevealTest, ALibraryRootThatVanishedIsADesktopFailureWithTheSystemText) {
    // The root is stored while its folder exists and the folder is removed afterwards. That way
    // the setting is accepted and the failure arises when the folder is to be shown.
    auto settings = load_settings(SettingsFolders{tmp.path() / "config", data, tmp.path() / "docs"});
    fs::create_directories(tmp.path() / "old-root");
    auto changed = settings.change([&](Settings& s) { s.library_root = (tmp.path() / "old-root").string(); });
    ASSERT_THAT(changed, IsOk());
    fs::remove(tmp.path() / "old-root");
    // Points to a local object. That is enough because the last use of the sources is inside this
    // test body.
    sources.settings = &settings;

    // Installed before the call, so that a record written during the failure would be caught. The
    // failure is returned to the caller and leaves no record.
    log::CapturingSink log;
    auto shown = reveal_target(sources, host, RevealLibraryRoot{});
    ASSERT_THAT(shown, IsError());
    EXPECT_EQ(internal_message(shown.error()),
              "Im Dateimanager nicht gezeigt: No such file or directory (os error 2)");
    // Checked by its length because the value is different for each failure.
    EXPECT_EQ(shown.error().get_if<AppError::Internal>()->correlation_id.size(), 36u);
    EXPECT_THAT(host.operations(), IsEmpty());
    EXPECT_THAT(log.records(), IsEmpty());
}

TEST_F(RevealTest, AnOpenerFailureNamesTheDesktopsText) {
    host.fail_opener("Kein Dateimanager");
    // One target is a folder and the other a file, so both ways of showing something are seen to
    // wrap the host's text in the same message.
    for (const RevealTarget& target : {RevealTarget{RevealLogs{}}, RevealTarget{RevealFileHandle{handle_id}}}) {
        auto shown = reveal_target(sources, host, target);
        ASSERT_THAT(shown, IsError());
        EXPECT_EQ(internal_message(shown.error()), "Im Dateimanager nicht gezeigt: Kein Dateimanager");
    }
    // The same target fails twice with the same message. The ids must still differ, or two reports
    // of it could not be told apart.
    auto first = reveal_target(sources, host, RevealLogs{});
    auto second = reveal_target(sources, host, RevealLogs{});
    EXPECT_NE(first.error().get_if<AppError::Internal>()->correlation_id,
              second.error().get_if<AppError::Internal>()->correlation_id);
}

// ---- app_open_external -----------------------------------------------------------

class OpenExternalTest : public ::testing::Test {
protected:
    void SetUp() override {
        sources.own = OwnAddresses{"https://site.example", "https://code.example/org/repo"};
        // Each program covers one situation: krita has an address for every page, plain has just
        // its homepage, and old has one that is not https.
        sources.program = [](std::string_view id) -> std::optional<ProgramAddresses> {
            if (id == "krita") return ProgramAddresses{"https://krita.example/", "https://krita.example/lizenz", "https://krita.example/neu"};
            if (id == "plain") return ProgramAddresses{"https://plain.example/", std::nullopt, std::nullopt};
            if (id == "old") return ProgramAddresses{"http://old.example/", std::nullopt, std::nullopt};
            return std::nullopt;
        };
        // The forum address is deliberately untidy, with capitals, the default port and a raw
        // space, so that a test can see it normalised. The others each break a different
        // requirement: a scheme other than https, or https without a host.
        sources.link_url = [](std::string_view id) -> std::optional<std::string> {
            if (id == "forum") return std::string("HTTPS://Forum.Example:443/a b?x=1");
            if (id == "insecure") return std::string("http://forum.example/");
            if (id == "script") return std::string("javascript:alert(1)");
            if (id == "file") return std::string("file:///etc/passwd");
            if (id == "nohost") return std::string("https:");
            return std::nullopt;
        };
        // An empty list and nullopt mean different things. The profile "ohne" is known but names
        // no address, which is invalid input, while an unknown profile is not found.
        sources.profile_urls = [](std::string_view id) -> std::optional<std::vector<std::string>> {
            if (id == "tee") return std::vector<std::string>{"https://druck.example/tee", "https://druck.example/regeln"};
            if (id == "ohne") return std::vector<std::string>{};
            return std::nullopt;
        };
    }
    ExternalSources sources;
    shell::FakeHost host;
};

TEST_F(OpenExternalTest, OpensTheNormalisedHttpsAddressOfEachTarget) {
    struct Case {
        ExternalTarget target;
        std::string url;
    };
    const std::vector<Case> cases = {
        {ExternalAppPage{AppPage::Help}, "https://site.example/anleitung/"},
        {ExternalAppPage{AppPage::SourceCode}, "https://code.example/org/repo"},
        {ExternalAppPage{AppPage::ThirdParty}, "https://code.example/org/repo/tree/main/docs/third-party"},
        {ExternalAppPage{AppPage::ReleaseNotes}, "https://site.example/releases/"},
        {ExternalAppPage{AppPage::Downloads}, "https://site.example/"},
        {ExternalProgramPage{"krita", ProgramPage::Homepage}, "https://krita.example/"},
        {ExternalProgramPage{"krita", ProgramPage::License}, "https://krita.example/lizenz"},
        {ExternalProgramPage{"krita", ProgramPage::ReleaseNotes}, "https://krita.example/neu"},
        {ExternalProgramPage{"plain", ProgramPage::License}, "https://plain.example/"},
        {ExternalCatalogLink{"forum"}, "https://forum.example/a%20b?x=1"},
        {ExternalPrintProfileSource{"tee"}, "https://druck.example/tee"},
    };
    for (const auto& c : cases) {
        // The record starts empty for each case, so exactly one address may have been opened.
        shell::FakeHost fresh;
        auto opened = open_external_target(sources, fresh, c.target);
        ASSERT_THAT(opened, IsOk());
        EXPECT_THAT(fresh.operations(), ElementsAre("open-url:" + c.url));
    }
}

TEST_F(OpenExternalTest, RefusesEverythingButHttpsAndUnknownIdsWithoutOpening) {
    const std::string https_only = R"({"kind":"invalidInput","field":"target","reason":"Nur https-Adressen werden geöffnet"})";
    struct Case {
        ExternalTarget target;
        std::string expected;
    };
    // The first four have a known id and are refused for their scheme, the last three have an id
    // that the source does not know. The field is "target" in the first group, since the page
    // sends a target and not an address.
    const std::vector<Case> cases = {
        {ExternalCatalogLink{"insecure"}, https_only},
        {ExternalCatalogLink{"script"}, https_only},
        {ExternalCatalogLink{"file"}, https_only},
        {ExternalProgramPage{"old", ProgramPage::Homepage}, https_only},
        {ExternalCatalogLink{"missing"}, R"({"kind":"notFound","entity":"catalogLink","id":"missing"})"},
        {ExternalProgramPage{"nobody", ProgramPage::Homepage}, R"({"kind":"notFound","entity":"program","id":"nobody"})"},
        {ExternalPrintProfileSource{"fehlt"}, R"({"kind":"notFound","entity":"printProfile","id":"fehlt"})"},
    };
    for (const auto& c : cases) {
        auto opened = open_external_target(sources, host, c.target);
        ASSERT_THAT(opened, IsError()) << c.expected;
        EXPECT_EQ(app_error_compact_text(opened.error()), c.expected);
    }
    // No address at all: the parser's reason, still for the field "target".
    for (const ExternalTarget& target :
         {ExternalTarget{ExternalCatalogLink{"nohost"}}, ExternalTarget{ExternalProgramPage{"plain", ProgramPage::ReleaseNotes}},
          ExternalTarget{ExternalPrintProfileSource{"ohne"}}}) {
        auto opened = open_external_target(sources, host, target);
        ASSERT_THAT(opened, IsError());
        auto* invalid = opened.error().get_if<AppError::InvalidInput>();
        // The compact text goes into the failure message, as the pointer alone would not say which
        // error came instead.
        ASSERT_NE(invalid, nullptr) << app_error_compact_text(opened.error());
        EXPECT_EQ(invalid->field, "target");
    }
    // The host is shared by both loops, so this covers the scheme refusals, the unknown ids and
    // the missing addresses together.
    EXPECT_THAT(host.operations(), IsEmpty());
}

TEST_F(OpenExternalTest, AnOpenerFailureIsInternalAndNotLogged) {
    host.fail_opener("Kein Browser eingerichtet");
    // Set up before the call so that it would catch any record. The host's text reaches the caller
    // inside the message and is not written to the log as well.
    log::CapturingSink log;
    auto opened = open_external_target(sources, host, ExternalAppPage{AppPage::Help});
    ASSERT_THAT(opened, IsError());
    EXPECT_EQ(internal_message(opened.error()), "Adresse nicht geöffnet: Kein Browser eingerichtet");
    EXPECT_EQ(opened.error().get_if<AppError::Internal>()->correlation_id.size(), 36u);
    EXPECT_THAT(log.records(), IsEmpty());
}

// The command looks its ids up in the catalog it runs with.
TEST(CatalogSources, FindTheProgramsLinksAndProfilesOfTheLoadedCatalog) {
    // Without a catalog the callbacks stay empty. Code using these sources has to test a callback
    // before calling it.
    EXPECT_FALSE(catalog_sources(nullptr).link_url);
    // Holds one program, one link and one profile, with just the fields the lookups need.
    auto catalog = std::make_shared<Catalog>();
    ProgramSpec program;
    program.id = "krita";
    program.homepage = "https://krita.example/";
    program.license.url = "https://krita.example/lizenz";
    catalog->programs = {program};
    catalog->links = {LinkSpec{"forum", "Forum", "https://forum.example/", "Verweis", std::nullopt}};
    PrintProfile profile;
    profile.id = "tee";
    profile.source.urls = {"https://druck.example/tee"};
    catalog->print_profiles = {profile};
    auto loaded = std::make_shared<LoadedCatalog>();
    loaded->catalog = catalog;
    auto sources = catalog_sources(loaded);
    // Expected is either an address or a compact error text, so found and unknown ids share one
    // table.
    struct Case {
        ExternalTarget target;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {ExternalProgramPage{"krita", ProgramPage::License}, "https://krita.example/lizenz"},
        {ExternalCatalogLink{"forum"}, "https://forum.example/"},
        {ExternalPrintProfileSource{"tee"}, "https://druck.example/tee"},
        {ExternalCatalogLink{"shop"}, R"({"kind":"notFound","entity":"catalogLink","id":"shop"})"},
    };
    for (const auto& c : cases) {
        // Resolving needs no host and returns the core's error, which is converted to an AppError
        // before it can be compared as text.
        auto url = resolve_external_target(sources, c.target);
        EXPECT_EQ(url ? *url : app_error_compact_text(app_error_from_core(url.error())), c.expected);
    }
}

// Page addresses are made by appending paths such as /anleitung/ to these bases. A slash at the
// end would double it, and another scheme would make the application's own pages fail the https
// rule.
TEST(OwnAddresses, AreHttpsWithoutATrailingSlash) {
    const auto own = own_addresses(boot::builtin_endpoints());
    for (const auto& address : {own.site, own.repository}) {
        EXPECT_TRUE(address.starts_with("https://")) << address;
        EXPECT_FALSE(address.ends_with("/")) << address;
    }
}

TEST(OpenExternalReqJson, ReadsTheTaggedTargetsAndRefusesWhatDoesNotFit) {
    // The page comes before the kind tag here, so reading must not depend on the tag being the
    // first key.
    auto req = json::from_text<OpenExternalReq>(R"({"target":{"page":"license","kind":"programPage","programId":"krita"}})");
    ASSERT_THAT(req, IsOk());
    auto* page = std::get_if<ExternalProgramPage>(&req->target);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->program_id, "krita");
    EXPECT_EQ(page->page, ProgramPage::License);
    // In order: a page name that does not exist, a missing id, an unknown kind, an id of the wrong
    // type and a missing target. A free address cannot be sent, as there is no target kind that
    // carries one.
    for (const char* bad : {R"({"target":{"kind":"appPage","page":"home"}})", R"({"target":{"kind":"catalogLink"}})",
                            R"({"target":{"kind":"url","url":"https://x"}})", R"({"target":{"kind":"catalogLink","linkId":5}})",
                            R"({})"})
        EXPECT_THAT(json::from_text<OpenExternalReq>(bad), IsError()) << bad;
}

// ---- app_close -------------------------------------------------------------------

class CloseTest : public ::testing::Test {
protected:
    // The returned handle is the worker's side of the job. A test uses it to see whether the job
    // was cancelled and, where needed, to end it.
    auto start(JobKind kind, std::string key, bool cancellable) -> JobHandle {
        auto handle = start_job(jobs, kind, "Arbeit", std::move(key), cancellable);
        EXPECT_THAT(handle, IsOk());
        return std::move(*handle);
    }
    // Blocks the test thread until the close is done. A job that is to end meanwhile must
    // therefore be ended from another thread.
    auto close(AppCloseReq req, CloseWait wait = {}) -> std::expected<void, AppError> {
        return runtime.block_on(close_application(*jobs, close_allowed, host, req, wait));
    }

    // The order matters on destruction, which runs from the bottom up: the runtime goes first,
    // while the host, the flag and the registry it works on still exist, and the folder with the
    // job history goes last.
    TempDir tmp;
    std::shared_ptr<JobRegistry> jobs =
        std::make_shared<JobRegistry>(tmp.path() / "jobs-history.json", std::make_shared<JobsChangeForwarder>(std::make_shared<pv::testing::NoEvents>()));
    std::atomic<bool> close_allowed{false};
    shell::FakeHost host;
    Runtime runtime{RuntimeOptions{2}};
};

TEST_F(CloseTest, WithoutForceAndNoJobItExitsWithZero) {
    ASSERT_THAT(close(AppCloseReq{false}), IsOk());
    EXPECT_EQ(host.exit_status(), 0);
    // An exit without force leaves the flag alone. The forced close sets it, as the later tests
    // show.
    EXPECT_FALSE(close_allowed.load());
}

TEST_F(CloseTest, WithoutForceRunningJobsMakeItBusyWithTheOldestAndNothingChanges) {
    // Started first, so its id is the one the busy answer must name.
    auto first = start(JobKind::LibraryScan, "library", true);
    auto second = start(JobKind::PackExport, "pack", true);
    auto closed = close(AppCloseReq{false});
    ASSERT_THAT(closed, IsError());
    EXPECT_EQ(app_error_compact_text(closed.error()),
              R"({"kind":"busy","reason":"jobRunning","jobId":")" + first.id() + R"("})");
    // A refused close must have no side effect: no token cancelled, no flag set, no exit and both
    // jobs still active.
    EXPECT_FALSE(first.is_cancelled());
    EXPECT_FALSE(second.is_cancelled());
    EXPECT_FALSE(close_allowed.load());
    EXPECT_FALSE(host.exit_status().has_value());
    EXPECT_EQ(active_jobs(*jobs).size(), 2u);
}

TEST_F(CloseTest, WithForceOnlyJobsThatCannotBeCancelledDoNotHoldTheExit) {
    // Not cancellable, so a forced close neither cancels it nor waits for it, and it is still
    // active after the exit.
    auto update = start(JobKind::AppUpdate, "update", false);
    // A wait of any length would hang this test: the update never ends here.
    ASSERT_THAT(close(AppCloseReq{true}, CloseWait{100, std::chrono::hours(1)}), IsOk());
    EXPECT_EQ(host.exit_status(), 0);
    EXPECT_TRUE(close_allowed.load());
    EXPECT_FALSE(update.is_cancelled());
    EXPECT_EQ(active_jobs(*jobs).size(), 1u);
}

// The forced close cancels the scan, the worker notices this and ends it as cancelled, the
// finisher sees that record and completes the update, and then the close may return. Two extra
// threads are needed because the close blocks this one.
TEST_F(CloseTest, WithForceACancelledJobIsWaitedForUntilItHasEnded) {
    auto scan = start(JobKind::LibraryScan, "library", true);
    auto update = start(JobKind::AppUpdate, "update", false);
    std::thread worker([scan = std::move(scan)]() mutable {
        while (!scan.is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Several times longer than the 5 ms pause between passes, so a close that exits right
        // after cancelling, without waiting, would be noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        fail_job(std::move(scan), AppError::Cancelled{});
    });
    std::thread finisher([&] {
        // The update ends only once the scan is recorded, so an exit before
        // the scan has ended would leave both jobs listed.
        while (recent_jobs(*jobs).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        complete_job(std::move(update), NoResult{});
    });
    // Up to 1000 passes with 5 ms between them, about five seconds, which leaves ample room for
    // the 30 ms the worker takes.
    ASSERT_THAT(close(AppCloseReq{true}, CloseWait{1000, std::chrono::milliseconds(5)}), IsOk());
    // Has to come before the joins. After them both jobs have ended in any case and the check
    // would prove nothing about the waiting.
    EXPECT_THAT(active_jobs(*jobs), IsEmpty());
    worker.join();
    finisher.join();
    EXPECT_EQ(host.exit_status(), 0);
    EXPECT_TRUE(close_allowed.load());
    auto recent = recent_jobs(*jobs);
    ASSERT_FALSE(recent.empty());
    // The history lists the newest job first, so the scan, which ended before the update, is at
    // the back.
    EXPECT_EQ(recent.back().outcome, JobOutcome::Cancelled);
}

TEST_F(CloseTest, WithForceAJobThatIgnoresItsTokenIsLeftAfterTheLastPass) {
    auto stubborn = start(JobKind::PrintExport, "print", true);
    // Three passes of 1 ms keep the test short. A job that stays active after the last one does
    // not prevent the exit, which still reports status 0.
    ASSERT_THAT(close(AppCloseReq{true}, CloseWait{3, std::chrono::milliseconds(1)}), IsOk());
    EXPECT_EQ(host.exit_status(), 0);
    // The token was cancelled even though nobody acts on it, which sets this job apart from one
    // that cannot be cancelled.
    EXPECT_TRUE(stubborn.is_cancelled());
    EXPECT_EQ(active_jobs(*jobs).size(), 1u);
}

// A missing value is refused instead of being read as false, and neither 1, "yes" nor null is
// converted to a boolean.
TEST(AppCloseReqJson, ForceIsRequiredAndABoolean) {
    EXPECT_TRUE(json::from_text<AppCloseReq>(R"({"force":true})")->force);
    for (const char* bad : {R"({})", R"({"force":"yes"})", R"({"force":1})", R"({"force":null})"})
        EXPECT_THAT(json::from_text<AppCloseReq>(bad), IsError()) << bad;
}

// ---- through the command table ----------------------------------------------------

class AppCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the home folder at the temporary folder, so that paths below it can be shortened
        // to a tilde and the expected text stays the same on every machine.
        env.set("HOME", tmp.path().string());
        auto c = pv::testing::test_config(tmp.path());
        c.folders.home_dir = tmp.path();
        c.app_version = "1.4.2";
        c.platform.os_version = "Linux (Testsystem 12)";
        c.endpoints = boot::builtin_endpoints();
        app = pv::testing::make_test_context(std::move(c), nullptr,
                                             make_runtime(RuntimeOptions{2, 4, std::chrono::milliseconds(1000)}));
        // A fatal failure here skips the test body, but TearDown still runs. That is why it checks
        // the pointer before stopping the runtime.
        ASSERT_NE(app, nullptr);
        state = std::make_shared<desktop::AppState>(desktop::AppState{app});
    }
    void TearDown() override {
        if (app) app->runtime->shutdown();
    }

    // Takes the whole way from JSON to answer: the table finds the command, its arguments are
    // decoded and the result or error is encoded again.
    auto call(std::string name, std::string body) -> shell::Answer {
        return pv::testing::answer_of(table, host, shell::FakeCall::json(std::move(name), std::move(body)), state);
    }

    TempDir tmp;
    test::EnvOverride env;
    std::shared_ptr<AppContext> app;
    std::shared_ptr<desktop::AppState> state;
    shell::FakeHost host;
    CommandTable table = CommandTable::from({app_commands()});
};

TEST_F(AppCommandsTest, AppInfoAnswersTheRecordedFactsWithTheHomeFolderAsTilde) {
    auto answer = call("app_info", "{}");
    EXPECT_EQ(answer.kind, shell::AnswerKind::Result);
    // The raw strings use the delimiter x because the text contains a closing bracket followed by
    // a quote, in "Linux (Testsystem 12)", which would end a plain raw string early.
    EXPECT_EQ(answer.body,
              R"x({"appVersion":"1.4.2","contractVersion":"0.3.0","os":"linux","arch":"x86_64",)x"
              R"x("osVersion":"Linux (Testsystem 12)","dataDir":"~/data","logsDir":"~/data/logs","buildChannel":"stable"})x");
    // A data folder outside the home folder is shown in full.
    env.set("HOME", "/nonexistent-home");
    // The configured home_dir is unchanged, so the different answer comes from the environment,
    // which is read again for this call.
    EXPECT_NE(call("app_info", "{}").body.find(R"("dataDir":")" + (tmp.path() / "data").string() + "\""),
              std::string::npos);
}

TEST_F(AppCommandsTest, AppCloseAnswersNullOrBusyAndRefusesAMissingForce) {
    // Arguments that cannot be decoded are answered as plain text with a fixed prefix, while
    // failures of the command itself come back as Error with a JSON body.
    auto missing = call("app_close", R"({"req":{}})");
    EXPECT_EQ(missing.kind, shell::AnswerKind::Text);
    EXPECT_TRUE(missing.body.starts_with("invalid args `req` for command `app_close`: ")) << missing.body;
    EXPECT_EQ(call("app_close", R"({"req":{"force":"ja"}})").kind, shell::AnswerKind::Text);
    EXPECT_FALSE(host.exit_status().has_value());

    // Started in the context's own registry, the one the command looks at, so its id must appear
    // in the busy answer.
    auto job = std::move(*start_job(app->jobs, JobKind::LibraryScan, "Bibliothek", "library", true));
    auto busy = call("app_close", R"({"req":{"force":false}})");
    EXPECT_EQ(busy.kind, shell::AnswerKind::Error);
    EXPECT_EQ(busy.body, R"({"kind":"busy","reason":"jobRunning","jobId":")" + job.id() + R"("})");
    EXPECT_FALSE(host.exit_status().has_value());
    EXPECT_FALSE(app->close_allowed.load());

    // Ends the job first, so the forced close has nothing to cancel or wait for.
    complete_job(std::move(job), NoResult{});
    auto closed = call("app_close", R"({"req":{"force":true}})");
    EXPECT_EQ(closed.kind, shell::AnswerKind::Result);
    EXPECT_EQ(closed.body, "null");
    EXPECT_EQ(host.exit_status(), 0);
    EXPECT_TRUE(app->close_allowed.load());
}

TEST_F(AppCommandsTest, AppRevealAnswersNullOnceShownAndTheErrorOtherwise) {
    // The first call succeeds and leaves one entry in the host's record. The count at the end of
    // the test is measured against it.
    auto logs = call("app_reveal", R"({"req":{"target":{"kind":"logs"}}})");
    EXPECT_EQ(logs.kind, shell::AnswerKind::Result);
    EXPECT_EQ(logs.body, "null");
    EXPECT_THAT(host.operations(), ElementsAre("open-path:" + (tmp.path() / "data/logs").string()));

    struct Case {
        std::string body, kind, text;
    };
    const std::vector<Case> cases = {
        {R"({"req":{"target":{"kind":"fileHandle","handleId":"h-1"}}})", "error",
         R"({"kind":"notFound","entity":"fileHandle","id":"h-1"})"},
        // No library is open: the lock is awaited and the answer says so.
        {R"({"req":{"target":{"kind":"libraryEntry","entryId":"e-1"}}})", "error", R"({"kind":"libraryNotConfigured"})"},
        {R"({"req":{"target":{"kind":"setupBackups","packId":"krita-basis"}}})", "error",
         R"({"kind":"notFound","entity":"setupPack","id":"krita-basis"})"},
    };
    // These requests have a valid shape and fail when the target is resolved, so they are answered
    // as Error.
    for (const auto& c : cases) {
        auto answer = call("app_reveal", c.body);
        EXPECT_EQ(answer.kind, shell::AnswerKind::Error) << c.body;
        EXPECT_EQ(answer.body, c.text);
    }
    // An unknown kind, a missing handle id and a missing target already fail while being decoded.
    // A plain path is among them, so the page cannot name any folder it likes.
    for (const char* bad : {R"({"req":{"target":{"kind":"path","path":"/etc"}}})",
                            R"({"req":{"target":{"kind":"fileHandle"}}})", R"({"req":{}})"}) {
        auto answer = call("app_reveal", bad);
        EXPECT_EQ(answer.kind, shell::AnswerKind::Text) << bad;
        EXPECT_TRUE(answer.body.starts_with("invalid args `req` for command `app_reveal`: ")) << answer.body;
    }
    // Still the one entry from the logs folder, so none of the refused requests reached the host.
    EXPECT_EQ(host.operations().size(), 1u);
}

TEST_F(AppCommandsTest, AppOpenExternalOpensTheOwnPagesAndRefusesOtherShapes) {
    auto help = call("app_open_external", R"({"req":{"target":{"kind":"appPage","page":"help"}}})");
    EXPECT_EQ(help.kind, shell::AnswerKind::Result);
    EXPECT_EQ(help.body, "null");
    // Built from the context's endpoints, so the test holds whatever site address is built in.
    EXPECT_THAT(host.operations(), ElementsAre("open-url:" + app->endpoints.site + "/anleitung/"));

    host.fail_opener("kein Browser");
    auto failed = call("app_open_external", R"({"req":{"target":{"kind":"appPage","page":"downloads"}}})");
    EXPECT_EQ(failed.kind, shell::AnswerKind::Error);
    // Compared by its beginning, since the correlation id in the body changes with each failure.
    EXPECT_TRUE(failed.body.starts_with(R"({"kind":"internal","message":"Adresse nicht geöffnet: kein Browser",)"))
        << failed.body;

    auto bad = call("app_open_external", R"({"req":{"target":{"kind":"url","url":"http://x"}}})");
    // The opener is still set to fail, yet the answer is Text and not Error, so the request was
    // refused before anything was opened.
    EXPECT_EQ(bad.kind, shell::AnswerKind::Text);
    EXPECT_TRUE(bad.body.starts_with("invalid args `req` for command `app_open_external`: ")) << bad.body;
}

}  // namespace
}  // namespace pv::commands
