/*
 * Drives the settings, network and diagnostics commands by name with JSON arguments, then checks
 * the answer against the live settings, the file on disk and the dialogs that the host recorded.
 * Answers come in three shapes: a result, an error whose JSON body carries a kind, and plain text
 * when the arguments cannot be decoded. Dialog answers must be queued before the call that opens
 * the dialog; with nothing queued the dialog counts as cancelled. The app, its folders and the
 * call helpers come from the shared fixture.
 */
#include "desktop/commands/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/json/record.h"
#include "core/settings/settings_json.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/desktop/dialogs/recording_host.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::commands {
namespace {

namespace fs = std::filesystem;
using shell::AnswerKind;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using pv::testing::parsed;

// Walks nested objects by key and returns the value found by value, so callers may pass a
// temporary such as parsed(a). A missing key yields a null value, which means absent and null look
// the same to the caller.
auto member(const json::Value& v, std::initializer_list<std::string_view> path) -> json::Value {
    const json::Value* at = &v;
    for (auto name : path) {
        // A string or number in the middle of the path ends the walk here, since find is only
        // asked of objects.
        at = at->is_object() ? at->find(name) : nullptr;
        if (!at) return json::Value();
    }
    return *at;
}

// The placeholder turns a missing or non-string value into a readable mismatch in the test output.
auto text_of(const json::Value& v) -> std::string { return v.is_string() ? v.as_string() : std::string("<none>"); }

struct SettingsCommands : pv::testing::FamilyTest {
    // Returns a copy, so a value taken before a command still shows the old state afterwards. Call
    // it again to see the new one.
    auto live() -> Settings { return settings_snapshot(*app->settings); }
    // The ASSERT leaves only this helper; the calling test carries on after a wrong answer kind.
    void expect_invalid(const shell::Answer& a, std::string_view field, std::string_view reason) {
        ASSERT_EQ(a.kind, AnswerKind::Error) << a.body;
        auto v = parsed(a);
        EXPECT_EQ(text_of(member(v, {"kind"})), "invalidInput") << a.body;
        EXPECT_EQ(text_of(member(v, {"field"})), field) << a.body;
        EXPECT_EQ(text_of(member(v, {"reason"})), reason) << a.body;
    }
};

TEST_F(SettingsCommands, GetAnswersTheDisplayFormWithTheHomeShortened) {
    ASSERT_THAT(app->settings->change([&](Settings& s) { s.programs_dir = (home / "Programme").string(); }), IsOk());
    auto a = call("settings_get");
    ASSERT_EQ(a.kind, AnswerKind::Result) << a.body;
    auto v = parsed(a);
    EXPECT_EQ(text_of(member(v, {"programsDir"})), "~/Programme");
    // Comparing the whole text also pins the order of the fields and every value not looked at
    // singly.
    EXPECT_EQ(a.body, json::to_text(settings_for_display(live()), json::Style::Compact));
    // Shortening belongs to the answer only. The file keeps the full path, so "~/Programme" must
    // never be what gets stored.
    EXPECT_THAT(read(settings_file()), HasSubstr((home / "Programme").string()));
}

// Each case starts from theme System and zoom 100, sends one request and then compares three
// things: the live settings, the answer and the rewritten file.
TEST_F(SettingsCommands, UpdateAppliesTheFieldsAndRewritesTheFileEvenWhenEmpty) {
    struct Case {
        std::string args;
        std::function<void(const Settings&)> check;
    };
    // A null section acts like an absent one, so the first two cases both stay at zoom 100. The
    // values 50 and 200 are the two ends of the accepted zoom range.
    const Case cases[] = {
        {R"({"req":{}})", [](const Settings& s) { EXPECT_EQ(s.ui.zoom_percent, 100u); }},
        {R"({"req":{"updates":null,"catalog":null,"downloads":null,"linux":null,"profile":null,"ui":null,"onboarding":null}})",
         [](const Settings& s) { EXPECT_EQ(s.ui.zoom_percent, 100u); }},
        {R"({"req":{"ui":{"zoomPercent":50,"theme":"ink"}}})",
         [](const Settings& s) {
             EXPECT_EQ(s.ui.zoom_percent, 50u);
             EXPECT_EQ(s.ui.theme, Theme::Ink);
         }},
        {R"({"req":{"ui":{"zoomPercent":200},"downloads":{"maxParallel":3}}})",
         [](const Settings& s) {
             EXPECT_EQ(s.ui.zoom_percent, 200u);
             EXPECT_EQ(s.downloads.max_parallel, 3u);
         }},
        // Unknown sections and fields at the wrong level change nothing.
        {R"({"req":{"theme":"ink","extra":{"a":1}}})", [](const Settings& s) { EXPECT_EQ(s.ui.theme, Theme::System); }},
        {R"({"req":{"profile":{"displayName":"Ünal Ä"}}})",
         [](const Settings& s) { EXPECT_EQ(s.profile.display_name, "Ünal Ä"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        load();
        // Fixes the values that the cases count from. The unknown-key case, for example, can only
        // prove that "theme" at the top level is ignored if the theme is known to be System
        // beforehand.
        ASSERT_THAT(app->settings->change([](Settings& s) { s.ui.theme = Theme::System; s.ui.zoom_percent = 100; }), IsOk());
        // The change above may have written the file already. Removing it makes its later
        // existence proof that the command itself wrote, even for an empty request.
        fs::remove(settings_file());
        auto a = call("settings_update", c.args);
        ASSERT_EQ(a.kind, AnswerKind::Result) << a.body;
        c.check(live());
        EXPECT_EQ(a.body, json::to_text(settings_for_display(live()), json::Style::Compact));
        ASSERT_TRUE(fs::exists(settings_file()));
        auto stored = parse_settings(read(settings_file()));
        ASSERT_THAT(stored, IsOk());
        // Compares both sides as compact JSON, so a field lost between writing and parsing shows
        // up as a text difference.
        EXPECT_EQ(json::to_text(*stored, json::Style::Compact), json::to_text(live(), json::Style::Compact));
    }
}

// Optional fields have three request states: left out keeps the value, null clears it, and a value
// sets it. Both fields are filled first so that keeping and clearing can be told apart.
TEST_F(SettingsCommands, NullClearsCalibrationAndTimeButAnEmptySectionKeepsThem) {
    ASSERT_THAT(app->settings->change([](Settings& s) {
        s.ui.calibration_px_per_mm = 3.5;
        s.onboarding.updated_at = "gestern";
    }), IsOk());
    ASSERT_EQ(call("settings_update", R"({"req":{"ui":{},"onboarding":{}}})").kind, AnswerKind::Result);
    EXPECT_EQ(live().ui.calibration_px_per_mm, 3.5);
    EXPECT_EQ(live().onboarding.updated_at, "gestern");
    auto a = call("settings_update", R"({"req":{"ui":{"calibrationPxPerMm":null},"onboarding":{"updatedAt":null}}})");
    ASSERT_EQ(a.kind, AnswerKind::Result) << a.body;
    // Checks that the optional holds nothing, which differs from holding zero or an empty string.
    EXPECT_FALSE(live().ui.calibration_px_per_mm);
    EXPECT_FALSE(live().onboarding.updated_at);
    EXPECT_TRUE(member(parsed(a), {"ui", "calibrationPxPerMm"}).is_null());
}

TEST_F(SettingsCommands, BrokenRulesAnswerTheFirstFieldAndChangeNothing) {
    struct Case {
        std::string args;
        std::string field;
        std::string reason;
    };
    // The values lie one step outside their ranges: 49 below 50, 0 below 1, 81 above 80 and 7
    // above 6. The first case also carries a valid theme, so applying fields before all are
    // checked would show up in the live settings.
    const Case cases[] = {
        {R"({"req":{"ui":{"zoomPercent":49,"theme":"ink"}}})", "ui.zoomPercent", "muss zwischen 50 und 200 liegen"},
        {R"({"req":{"downloads":{"maxParallel":0}}})", "downloads.maxParallel", "muss 1, 2 oder 3 sein"},
        {R"({"req":{"profile":{"displayName":")" + std::string(81, 'x') + R"("}}})", "profile.displayName",
         "höchstens 80 Zeichen"},
        {R"({"req":{"onboarding":{"step":7}}})", "onboarding.step", "muss zwischen 0 und 6 liegen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // An empty update makes sure that the settings file exists, giving the comparison below
        // something to read.
        ASSERT_EQ(call("settings_update", R"({"req":{}})").kind, AnswerKind::Result);
        const auto before_file = read(settings_file());
        const auto before = json::to_text(live(), json::Style::Compact);
        expect_invalid(call("settings_update", c.args), c.field, c.reason);
        EXPECT_EQ(json::to_text(live(), json::Style::Compact), before);
        EXPECT_EQ(read(settings_file()), before_file);
    }
    // Eighty characters of any script are accepted.
    std::string eighty;
    // This letter takes two bytes in UTF-8, so the name is 160 bytes long. It passes only while
    // the limit counts characters and not bytes.
    for (int i = 0; i < 80; ++i) eighty += "ä";
    ASSERT_EQ(call("settings_update", R"({"req":{"profile":{"displayName":")" + eighty + R"("}}})").kind,
              AnswerKind::Result);
}

TEST_F(SettingsCommands, UndecodableRequestsAreRefusedByTheTableBeforeRunning) {
    ASSERT_EQ(call("settings_update", R"({"req":{}})").kind, AnswerKind::Result);
    const auto before = read(settings_file());
    // These fail while being decoded, before any range rule is looked at. A maxParallel of 0
    // decodes and then breaks a rule, whereas 256 is already refused here; the other cases have an
    // incomplete object, an unknown theme name, text in place of a boolean, and no req at all.
    const std::string cases[] = {
        R"({"req":{"downloads":{"maxParallel":256}}})",
        R"({"req":{"ui":{"surround":{"paper":"light"}}}})",
        R"({"req":{"ui":{"theme":"dunkel"}}})",
        R"({"req":{"catalog":{"autoRefresh":"ja"}}})",
        R"({})",
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args);
        auto a = call("settings_update", args);
        // Decoding failures answer with plain text, so there is no JSON body with a kind or field
        // to parse.
        EXPECT_EQ(a.kind, AnswerKind::Text) << a.body;
        EXPECT_THAT(a.body, StartsWith("invalid args `req` for command `settings_update`: "));
    }
    EXPECT_EQ(read(settings_file()), before);
}

TEST_F(SettingsCommands, UnwritableFileAnswersIoAndKeepsTheLiveSettings) {
    // A file where the configuration folder was: the write cannot happen.
    fs::remove_all(config);
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // command runs.
    std::ofstream(config) << "kein Ordner";
    auto a = call("settings_update", R"({"req":{"ui":{"theme":"ink"}}})");
    ASSERT_EQ(a.kind, AnswerKind::Error) << a.body;
    EXPECT_EQ(text_of(member(parsed(a), {"kind"})), "io") << a.body;
    // The request asked for Ink, so a failed write must not leave the new theme in memory.
    EXPECT_EQ(live().ui.theme, Theme::System);
}

// Four requests set only the theme and four only the zoom. If a command wrote back a copy taken
// before another one finished, it would undo the other field, and one of the final checks would
// see the old value.
TEST_F(SettingsCommands, ConcurrentUpdatesBothTakeEffect) {
    std::vector<std::shared_ptr<shell::FakeCall>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(shell::FakeCall::json(
            "settings_update", i % 2 ? R"({"req":{"ui":{"theme":"paper"}}})" : R"({"req":{"ui":{"zoomPercent":150}}})"));
    }
    // All calls are dispatched before the first is waited for; waiting inside this loop would run
    // them one after another and prove nothing about overlap.
    for (auto& c : calls) ASSERT_TRUE(dispatch(table, host, c, state));
    for (auto& c : calls) {
        // Polls with 1 ms pauses for up to 20000 rounds, so a call that never answers fails after
        // 20 seconds or more instead of hanging the test.
        for (int i = 0; i < 20000 && !c->answer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(c->answer());
        EXPECT_EQ(c->answer()->kind, AnswerKind::Result);
    }
    EXPECT_EQ(live().ui.theme, Theme::Paper);
    EXPECT_EQ(live().ui.zoom_percent, 150u);
    // The file is checked as well, because a late write of an older state could leave memory right
    // and the disk wrong.
    auto stored = parse_settings(read(settings_file()));
    ASSERT_THAT(stored, IsOk());
    EXPECT_EQ(stored->ui.theme, Theme::Paper);
    EXPECT_EQ(stored->ui.zoom_percent, 150u);
}

TEST_F(SettingsCommands, ChooseDirCancelledAnswersNullAndWritesNothing) {
    // No dialog answer is queued, which the host treats as the user cancelling.
    auto a = call("settings_choose_dir", R"({"req":{"which":"projectsDir"}})");
    EXPECT_EQ(a.kind, AnswerKind::Result);
    EXPECT_EQ(a.body, "null");
    EXPECT_FALSE(fs::exists(settings_file()));
    // The host notes a folder dialog as "folder:" followed by its title, so this also pins the
    // title for projectsDir.
    EXPECT_THAT(host.operations(), ::testing::Contains("folder:Ordner für Projekte wählen"));
}

TEST_F(SettingsCommands, ChooseDirStoresTheFullPathAndShowsTheHomeShortened) {
    const auto chosen = home / "Meine Programme";
    // The folder has to exist before it is chosen; a missing one is refused as "kein Ordner".
    fs::create_directories(chosen);
    host.queue_dialog_answer({chosen});
    auto a = call("settings_choose_dir", R"({"req":{"which":"programsDir"}})");
    ASSERT_EQ(a.kind, AnswerKind::Result) << a.body;
    EXPECT_EQ(text_of(member(parsed(a), {"programsDir"})), "~/Meine Programme");
    // Memory and file hold the full path, while the answer above shows "~/Meine Programme".
    EXPECT_EQ(live().programs_dir, chosen.string());
    auto stored = parse_settings(read(settings_file()));
    ASSERT_THAT(stored, IsOk());
    EXPECT_EQ(stored->programs_dir, chosen.string());
    EXPECT_THAT(host.operations(), ::testing::Contains("folder:Ordner für Programme wählen"));
    // No write-test file is left behind.
    for (const auto& e : fs::directory_iterator(chosen)) ADD_FAILURE() << e.path();
}

TEST_F(SettingsCommands, ChooseDirRefusesWhatIsNoUsableFolder) {
    fs::create_directories(dir / "usrdata");
    std::ofstream(dir / "datei") << "x";
    struct Case {
        fs::path chosen;
        std::string field;
        std::string reason;
    };
    // The third path leads back to an existing folder, so it is the ".." itself that gets refused
    // and not a missing target.
    const Case cases[] = {
        {dir / "fehlt", "path", "kein Ordner"},
        {dir / "datei", "path", "kein Ordner"},
        {dir / "usrdata" / ".." / "usrdata", "path", "`..` im Pfad"},
        {"/usr", "path", "Systemordner sind nicht erlaubt"},
        {"/usr/share", "path", "Systemordner sind nicht erlaubt"},
        {"/", "path", "Systemordner sind nicht erlaubt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.string());
        // Every round opens one dialog and so needs its own queued answer.
        host.queue_dialog_answer({c.chosen});
        expect_invalid(call("settings_choose_dir", R"({"req":{"which":"projectsDir"}})"), c.field, c.reason);
        // No refused choice may create the file, and this holds across rounds only because the
        // accepted choice comes after the loop.
        EXPECT_FALSE(fs::exists(settings_file()));
    }
    // Only the folder itself or below it is a system folder, not a name that begins alike.
    host.queue_dialog_answer({dir / "usrdata"});
    EXPECT_EQ(call("settings_choose_dir", R"({"req":{"which":"projectsDir"}})").kind, AnswerKind::Result);
}

TEST_F(SettingsCommands, ChooseDirRefusesAnUnknownTargetAndAnswersDialogFailuresUnchanged) {
    // The target name is checked during decoding, hence a text answer that lists the two accepted
    // names.
    auto refused = call("settings_choose_dir", R"({"req":{"which":"libraryRoot"}})");
    EXPECT_EQ(refused.kind, AnswerKind::Text);
    EXPECT_THAT(refused.body, HasSubstr("unknown variant `libraryRoot`, expected `programsDir` or `projectsDir`"));

    // A separate host fails its dialog, and call_on runs the command against it in place of the
    // fixture's host.
    pv::testing::RecordingHost failing;
    failing.queue(pv::testing::RecordingHost::Failure{"kein Fenster"});
    auto a = call_on(failing, "settings_choose_dir", R"({"req":{"which":"programsDir"}})");
    ASSERT_EQ(a.kind, AnswerKind::Error);
    auto v = parsed(a);
    EXPECT_EQ(text_of(member(v, {"kind"})), "internal");
    // The host's own text "kein Fenster" is kept and only gains the prefix "Dialog: ".
    EXPECT_EQ(text_of(member(v, {"message"})), "Dialog: kein Fenster");
    // The id differs between runs, so only its shape is checked: a version 4 UUID in lower-case
    // hex, with 4 as the version digit and 8, 9, a or b starting the fourth group.
    EXPECT_TRUE(std::regex_match(text_of(member(v, {"correlationId"})),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST(TaskFailure, NamesTheCauseAfterItsOwnPrefix) {
    // The old prefix up to the colon is replaced and the cause after it kept: "Arbeitsthread
    // abgebrochen: verworfen" becomes "Aufgabe abgebrochen: verworfen".
    auto e = task_failure(internal_error("Arbeitsthread abgebrochen: verworfen"));
    ASSERT_TRUE(e.get_if<AppError::Internal>());
    EXPECT_EQ(e.get_if<AppError::Internal>()->message, "Aufgabe abgebrochen: verworfen");
}

TEST_F(SettingsCommands, NetworkInfoFollowsTheSettingsAndCopiesTheLog) {
    struct Case {
        std::string patch;
        std::string catalog_when;
        bool catalog_enabled;
        std::string update_when;
        bool update_enabled;
    };
    // The order matters, since settings carry over between cases. The third patch leaves the
    // catalog out and relies on autoRefresh still being true from the second.
    const Case cases[] = {
        {R"({"catalog":{"autoRefresh":false},"updates":{"frequency":"never"}})", "onDemand", false, "onDemand", false},
        {R"({"catalog":{"autoRefresh":true},"updates":{"frequency":"daily"}})", "onStart", true, "onStart", true},
        {R"({"updates":{"frequency":"weekly"}})", "onStart", true, "onStart", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch);
        ASSERT_EQ(call("settings_update", R"({"req":)" + c.patch + "}").kind, AnswerKind::Result);
        auto a = call("network_info");
        ASSERT_EQ(a.kind, AnswerKind::Result) << a.body;
        EXPECT_EQ(a.body, json_network_info_compact(current_network_info(*app)));
        auto v = parsed(a);
        // The copy needs a name of its own, because the reference taken from it below would dangle
        // if it pointed into a temporary.
        const auto listed = member(v, {"endpoints"});
        const auto& endpoints = listed.as_array();
        // One catalog entry, one app update entry and seven program downloads at indexes 2 to 8.
        ASSERT_EQ(endpoints.size(), 9u) << a.body;
        EXPECT_EQ(text_of(*endpoints[0].find("purpose")), "catalog");
        EXPECT_EQ(text_of(*endpoints[0].find("urlPattern")), "https://studio.tarnwick.de/catalog/v1/catalog.json");
        EXPECT_EQ(text_of(*endpoints[0].find("when")), c.catalog_when);
        EXPECT_EQ(endpoints[0].find("enabled")->as_bool(), c.catalog_enabled);
        EXPECT_EQ(text_of(*endpoints[1].find("purpose")), "appUpdate");
        EXPECT_EQ(text_of(*endpoints[1].find("urlPattern")), "https://studio.tarnwick.de/releases/latest.json");
        EXPECT_EQ(text_of(*endpoints[1].find("when")), c.update_when);
        EXPECT_EQ(endpoints[1].find("enabled")->as_bool(), c.update_enabled);
        // Downloads depend on consent and not on these settings, so they stay enabled in all the
        // cases.
        for (std::size_t i = 2; i < endpoints.size(); ++i) {
            EXPECT_EQ(text_of(*endpoints[i].find("purpose")), "programDownload");
            EXPECT_EQ(text_of(*endpoints[i].find("when")), "afterConsent");
            EXPECT_TRUE(endpoints[i].find("enabled")->as_bool());
            EXPECT_NE(text_of(*endpoints[i].find("host")), "studio.tarnwick.de");
            EXPECT_NE(text_of(*endpoints[i].find("host")), "raw.githubusercontent.com");
        }
        EXPECT_EQ(text_of(*endpoints[2].find("urlPattern")), "https://download.blender.org/\u2026");
        EXPECT_TRUE(member(v, {"recent"}).as_array().empty());
        EXPECT_FALSE(member(v, {"telemetry"}).as_bool());
    }

    // The log keeps the newest 200 entries. Of host0 to host204 the first five drop out, which
    // leaves host5 at the front and host204 at the back.
    for (int i = 0; i < 205; ++i)
        append_network_log(*app->clients->network_log, "host" + std::to_string(i), RequestPurpose::Catalog,
                           i % 2 ? std::optional<std::uint16_t>(200) : std::nullopt, 10);
    auto v = parsed(call("network_info"));
    const auto logged = member(v, {"recent"});
    const auto& recent = logged.as_array();
    ASSERT_EQ(recent.size(), 200u);
    EXPECT_EQ(text_of(*recent.front().find("host")), "host5");
    EXPECT_EQ(text_of(*recent.back().find("host")), "host204");
    // Odd numbers were logged with status 200 and even ones without a status. The first entry is
    // host5 and has 200; the second is host6 and has null.
    EXPECT_EQ(recent[0].find("status")->as_u64(), 200u);
    EXPECT_TRUE(recent[1].find("status")->is_null());
}

TEST_F(SettingsCommands, DiagnosticsExportCancelledWritesNothing) {
    auto a = call("diagnostics_export");
    EXPECT_EQ(a.kind, AnswerKind::Result);
    EXPECT_EQ(a.body, "null");
    EXPECT_THAT(host.operations(), ::testing::Contains("save:Diagnose speichern"));
    // Anything found in the home folder counts as a failure, so nothing may be put there before
    // this loop.
    for (const auto& e : fs::directory_iterator(home)) ADD_FAILURE() << e.path();
}

TEST_F(SettingsCommands, DiagnosticsExportReplacesTheChosenFileAndAnswersItsHandle) {
    // Gives the export a log file to pick up; its entry name is looked for in the archive below.
    std::ofstream(data / "logs" / "plovan-studio.2026-12-18.log") << "Plovan Studio 0.1.0 startet in " << home.string()
                                                                   << "\n";
    const auto target = home / "diagnose.zip";
    // The chosen file already exists with other content. If it were kept, the signature check
    // below would fail.
    std::ofstream(target) << "alt";
    // Uses its own recording host so that the proposed name and the filter of the save dialog can
    // be inspected.
    pv::testing::RecordingHost dialogs;
    dialogs.queue(std::vector<fs::path>{target});
    auto a = call_on(dialogs, "diagnostics_export");
    ASSERT_EQ(a.kind, AnswerKind::Result) << a.body;
    ASSERT_EQ(dialogs.saves.size(), 1u);
    EXPECT_EQ(dialogs.saves[0].proposed_name, "plovan-studio-diagnose.zip");
    ASSERT_TRUE(dialogs.saves[0].filter);
    EXPECT_EQ(dialogs.saves[0].filter->name, "ZIP-Datei");
    EXPECT_EQ(dialogs.saves[0].filter->extensions, std::vector<std::string>{"zip"});

    auto v = parsed(a);
    EXPECT_EQ(text_of(member(v, {"source"})), "export");
    EXPECT_EQ(text_of(member(v, {"displayPath"})), "~/diagnose.zip");
    const auto bytes = read(target);
    // The size in the answer must match the finished file, so it has to be taken after the archive
    // is complete.
    EXPECT_EQ(member(v, {"size"}).as_u64(), bytes.size());
    ASSERT_GE(bytes.size(), 4u);
    // These four bytes are the local file header signature that opens a ZIP archive with entries.
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    // ZIP stores entry names uncompressed in its headers, so a plain search of the bytes finds
    // them without unpacking.
    for (const char* entry : {"app-info.json", "settings.json", "state.json", "catalog-status.json", "network.json",
                              "jobs.json", "packs.txt", "logs/plovan-studio.2026-12-18.log"})
        EXPECT_NE(bytes.find(entry), std::string::npos) << entry;
    // The id in the answer must be registered with the app, or later commands could not resolve
    // the handle.
    EXPECT_TRUE(lookup_file_handle(app->handles, text_of(member(v, {"id"}))));
}

TEST_F(SettingsCommands, DiagnosticsExportIntoAMissingFolderIsAnIoErrorAndLeavesNothing) {
    // The parent folder is missing and the command must not create it, so opening the target
    // fails.
    const auto target = dir / "fehlt" / "diagnose.zip";
    host.queue_dialog_answer({target});
    auto a = call("diagnostics_export");
    ASSERT_EQ(a.kind, AnswerKind::Error) << a.body;
    EXPECT_EQ(text_of(member(parsed(a), {"kind"})), "io") << a.body;
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace pv::commands
