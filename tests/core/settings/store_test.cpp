/*
 * Checks the rules for valid settings, loading them from disk, changing them through a store, and
 * their form for display. Loading falls back to defaults and moves an unusable file aside under a
 * settings.json.corrupt- name, so that its content survives. A change edits a copy, validates it,
 * saves it and then publishes it, and a failure at one of these steps must leave the published
 * value and the file untouched. The later tests put that order under pressure with parallel
 * writers, a reader during a change, a folder without write permission and a process killed while
 * saving.
 */
#include "core/settings/store.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <future>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/log.h"
#include "tests/core/settings/test_support.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace fs = std::filesystem;

namespace {

using pv::Settings;
using pv::test::folders_in;
using pv::test::read_file;
using pv::test::TempDir;
using pv::test::write_file;

// Gives two empty strings for success, which is how a passing Rule is written, so passing and
// failing rows go through the same comparison. Another kind of error gives "?" and matches no row.
auto invalid_input(const std::expected<void, pv::CoreError>& result) -> std::pair<std::string, std::string> {
    if (result)
        return {"", ""};
    const auto* e = result.error().get_if<pv::CoreError::InvalidInput>();
    if (!e)
        return {"?", "?"};
    return {e->field, e->reason};
}

auto corrupt_copies(const fs::path& folder) -> std::vector<fs::path> {
    return pv::test::entries_with_prefix(folder, "settings.json.corrupt-");
}

// One row of the validation table: change is applied to a fresh copy of the defaults, and what
// labels the row when it fails. It is a plain function pointer, so the lambdas in the table cannot
// capture anything.
struct Rule {
    const char* what;
    void (*change)(Settings&);
    const char* field;   // "" when the value passes
    const char* reason;
};

TEST(SettingsValidation, EachRuleWithItsText) {
    // The ranges include both ends, so rows sit on a limit and just outside it, such as zoom 50
    // and 49. NaN has a row of its own because it compares false with everything: a check written
    // as "below 1 or above 100" would let it pass.
    const Rule rules[] = {
        {"defaults", [](Settings&) {}, "", ""},
        {"schema 0", [](Settings& s) { s.schema_version = 0; }, "schemaVersion", "unbekannte Version"},
        {"schema 2", [](Settings& s) { s.schema_version = 2; }, "schemaVersion",
         "settings.json stammt von einer neueren App-Version (Schema 2); bitte die App aktualisieren"},
        {"parallel 0", [](Settings& s) { s.downloads.max_parallel = 0; }, "downloads.maxParallel",
         "muss 1, 2 oder 3 sein"},
        {"parallel 4", [](Settings& s) { s.downloads.max_parallel = 4; }, "downloads.maxParallel",
         "muss 1, 2 oder 3 sein"},
        {"parallel 1", [](Settings& s) { s.downloads.max_parallel = 1; }, "", ""},
        {"parallel 3", [](Settings& s) { s.downloads.max_parallel = 3; }, "", ""},
        {"zoom 49", [](Settings& s) { s.ui.zoom_percent = 49; }, "ui.zoomPercent", "muss zwischen 50 und 200 liegen"},
        {"zoom 201", [](Settings& s) { s.ui.zoom_percent = 201; }, "ui.zoomPercent",
         "muss zwischen 50 und 200 liegen"},
        {"zoom 50", [](Settings& s) { s.ui.zoom_percent = 50; }, "", ""},
        {"zoom 200", [](Settings& s) { s.ui.zoom_percent = 200; }, "", ""},
        {"calibration 1", [](Settings& s) { s.ui.calibration_px_per_mm = 1.0; }, "", ""},
        {"calibration 100", [](Settings& s) { s.ui.calibration_px_per_mm = 100.0; }, "", ""},
        {"calibration 0.5", [](Settings& s) { s.ui.calibration_px_per_mm = 0.5; }, "ui.calibrationPxPerMm",
         "muss zwischen 1 und 100 liegen"},
        {"calibration 100.5", [](Settings& s) { s.ui.calibration_px_per_mm = 100.5; }, "ui.calibrationPxPerMm",
         "muss zwischen 1 und 100 liegen"},
        {"calibration NaN", [](Settings& s) { s.ui.calibration_px_per_mm = std::nan(""); }, "ui.calibrationPxPerMm",
         "muss zwischen 1 und 100 liegen"},
        {"calibration inf",
         [](Settings& s) { s.ui.calibration_px_per_mm = std::numeric_limits<double>::infinity(); },
         "ui.calibrationPxPerMm", "muss zwischen 1 und 100 liegen"},
        {"80 characters", [](Settings& s) {
             // In UTF-8 this letter takes two bytes, so 80 of them make 160 bytes and still pass.
             // The limit counts characters, not bytes.
             for (int i = 0; i < 80; ++i) s.profile.display_name += "ä";
         }, "", ""},
        {"81 characters", [](Settings& s) {
             for (int i = 0; i < 81; ++i) s.profile.display_name += "ä";
         }, "profile.displayName", "höchstens 80 Zeichen"},
        {"step 6", [](Settings& s) { s.onboarding.step = 6; }, "", ""},
        {"step 7", [](Settings& s) { s.onboarding.step = 7; }, "onboarding.step", "muss zwischen 0 und 6 liegen"},
        {"first rule wins", [](Settings& s) {
             // Three rules are broken at once and the version is the one reported. The number in
             // the message follows the value, Schema 3 here and Schema 2 above.
             s.schema_version = 3;
             s.downloads.max_parallel = 0;
             s.onboarding.step = 9;
         }, "schemaVersion",
         "settings.json stammt von einer neueren App-Version (Schema 3); bitte die App aktualisieren"},
        {"zoom before step", [](Settings& s) {
             // Both fields are out of range, and the zoom is checked before the step.
             s.ui.zoom_percent = 1;
             s.onboarding.step = 9;
         }, "ui.zoomPercent", "muss zwischen 50 und 200 liegen"},
    };
    const Settings defaults = pv::default_settings({"/c", "/d", "/e"});
    for (const auto& rule : rules) {
        Settings s = defaults;
        rule.change(s);
        auto [field, reason] = invalid_input(pv::validate_settings(s));
        EXPECT_EQ(field, rule.field) << rule.what;
        EXPECT_EQ(reason, rule.reason) << rule.what;
    }
}

TEST(SettingsValidation, SizeRuleCountsUiAndOnboardingCompact) {
    // The defaults of both sections, written by hand so that the writer is not
    // checked against itself.
    const std::string ui =
        R"({"theme":"system","density":"normal","motion":"system","zoomPercent":100,"measureColor":"cyan",)"
        R"("surround":{"paper":"light","ink":"dark"},"calibrationPxPerMm":null,"singleKeyShortcuts":true,)"
        R"("shortcutOverrides":{}})";
    const std::string onboarding =
        R"({"status":"notStarted","step":0,"selectedPrograms":["krita","inkscape"],"applySetup":true,)"
        R"("updatedAt":null})";
    // The three extra bytes stand before, between and after the sections, as in [ui,onboarding].
    // With 212 and 107 bytes of text this gives 322.
    const std::size_t base = 1 + ui.size() + 1 + onboarding.size() + 1;
    Settings s = pv::default_settings({"/c", "/d", "/e"});
    EXPECT_EQ(pv::ui_onboarding_compact_size(s), base);

    // One override adds {"k":"<value>"} minus the {} already counted.
    const std::size_t value_len = 65536 - base - std::string(R"("k":"")").size();
    s.ui.shortcut_overrides["k"] = std::string(value_len, 'v');
    EXPECT_EQ(pv::ui_onboarding_compact_size(s), 65536u);
    EXPECT_THAT(pv::validate_settings(s), IsOk());

    // One more byte makes 65537, the smallest size that is refused. The error names ui although
    // onboarding counts towards the same sum.
    s.ui.shortcut_overrides["k"].push_back('v');
    auto [field, reason] = invalid_input(pv::validate_settings(s));
    EXPECT_EQ(field, "ui");
    EXPECT_EQ(reason, "Einstellungen zu groß (höchstens 64 KB)");

    // Escapes count as written: a line feed is two bytes.
    s.ui.shortcut_overrides["k"] = std::string(value_len / 2, '\n');
    // Half as many characters at two bytes each, 32604 * 2 = 65208, reach the same size as the
    // longest plain value.
    EXPECT_EQ(pv::ui_onboarding_compact_size(s), base + 6 + (value_len / 2) * 2);
}

TEST(SettingsLoad, MissingFileGivesDefaultsAndWritesNothing) {
    TempDir dir;
    // The sink has to exist before the load, or a message written during it would be missed.
    pv::log::CapturingSink log;
    auto store = pv::load_settings(folders_in(dir));
    EXPECT_EQ(store.snapshot(), pv::default_settings(folders_in(dir)));
    EXPECT_EQ(store.path(), dir / "config" / "settings.json");
    // Not even the folder is created. The first successful save has to do that.
    EXPECT_FALSE(fs::exists(dir / "config"));
    EXPECT_TRUE(log.records().empty());
}

TEST(SettingsLoad, ValidFileIsTakenAndEmptyFoldersGetDefaults) {
    TempDir dir;
    fs::create_directories(dir / "config");
    Settings stored = pv::default_settings(folders_in(dir));
    // An empty folder is filled in with its default, while the other one, which has a value, must
    // be left alone even though it does not exist under this test's folder.
    stored.programs_dir = "";
    stored.projects_dir = "/elsewhere";
    stored.ui.theme = pv::Theme::Ink;
    const std::string text = pv::settings_to_json_pretty(stored) + "\n";
    write_file(dir / "config" / "settings.json", text);

    auto store = pv::load_settings(folders_in(dir));
    Settings expected = stored;
    expected.programs_dir = (dir / "data" / "programs").string();
    EXPECT_EQ(store.snapshot(), expected);
    EXPECT_EQ(read_file(dir / "config" / "settings.json"), text);  // filled in memory only
    EXPECT_TRUE(corrupt_copies(dir / "config").empty());
}

TEST(SettingsLoad, UnusableFileIsMovedAsideAndDefaultsUsed) {
    const Settings reference = pv::default_settings({"/c", "/d", "/e"});
    // Still complete and readable, but with a version this code does not know. It has to be kept
    // as a copy, since a later save would otherwise overwrite it.
    std::string newer = pv::settings_to_json_pretty(reference);
    // The 18 characters are the whole search text including the digit. If the writer's spacing
    // ever changes, find returns npos and replace throws instead of testing an unchanged file.
    newer.replace(newer.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 2");
    std::string no_ui = R"({"schemaVersion": 1})";
    // Parses without trouble and fails a range rule, so loading has to validate as well as parse.
    std::string bad_parallel = pv::settings_to_json_pretty(reference);
    bad_parallel.replace(bad_parallel.find("\"maxParallel\": 2"), 16, "\"maxParallel\": 9");
    const std::string contents[] = {"{}", "  \n\t ", "not json", newer, no_ui, bad_parallel, ""};

    for (const auto& content : contents) {
        // A new folder for every content, so that exactly one copy can be expected below.
        TempDir dir;
        fs::create_directories(dir / "config");
        write_file(dir / "config" / "settings.json", content);
        pv::log::CapturingSink log;

        auto store = pv::load_settings(folders_in(dir));
        EXPECT_EQ(store.snapshot(), pv::default_settings(folders_in(dir))) << content;
        EXPECT_FALSE(fs::exists(dir / "config" / "settings.json")) << content;
        auto copies = corrupt_copies(dir / "config");
        ASSERT_EQ(copies.size(), 1u) << content;
        // The copy must hold the original bytes, including for the empty and the blank file.
        EXPECT_EQ(read_file(copies[0]), content);
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].level, pv::log::Level::Warn);
        EXPECT_EQ(log.records()[0].message, "settings.json war ungültig und liegt jetzt in " + copies[0].string());
    }
}

TEST(SettingsLoad, AFolderInPlaceOfTheFileIsMovedAsideToo) {
    TempDir dir;
    fs::create_directories(dir / "config" / "settings.json");
    // Nothing can be parsed here, but a rename works on a folder as on a file. This clears the way
    // for a later save.
    auto store = pv::load_settings(folders_in(dir));
    EXPECT_EQ(store.snapshot(), pv::default_settings(folders_in(dir)));
    auto copies = corrupt_copies(dir / "config");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(fs::is_directory(copies[0]));
}

TEST(SettingsLoad, DamagedStartsInOneSecondKeepEveryCopy) {
    TempDir dir;
    const fs::path config = dir / "config";
    fs::create_directories(config);
    // Occupy the plain names of the next minute, so that both moves below
    // collide whatever the clock says.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    for (auto s = now; s < now + 60; ++s)
        write_file(config / ("settings.json.corrupt-" + std::to_string(s)), "older");

    // Each round stands for one start of the program that finds a damaged file.
    for (const char* content : {"first damage", "second damage"}) {
        write_file(config / "settings.json", content);
        auto store = pv::load_settings(folders_in(dir));
        EXPECT_EQ(store.snapshot(), pv::default_settings(folders_in(dir)));
    }
    std::vector<std::string> moved;
    for (const auto& copy : corrupt_copies(config)) {
        if (read_file(copy) != "older") {
            moved.push_back(read_file(copy));
            // Since the plain names are taken, the copy must carry a further number after the
            // seconds, and no "older" file may be overwritten.
            EXPECT_THAT(copy.filename().string(), ::testing::MatchesRegex(R"(settings\.json\.corrupt-[0-9]+-[0-9]+)"));
        }
    }
    EXPECT_THAT(moved, ::testing::UnorderedElementsAre("first damage", "second damage"));
    // 60 occupied names plus the two copies just made.
    EXPECT_EQ(corrupt_copies(config).size(), 62u);
}

TEST(SettingsLoad, AFailedMoveIsLoggedAndTheFileStays) {
    TempDir dir;
    const fs::path config = dir / "config";
    fs::create_directories(config);
    write_file(config / "settings.json", "{damaged");
    // Other users may list and enter the folder but not write to it. A rename needs write
    // permission on the folder, so the file can be read and found damaged, yet not moved.
    fs::permissions(config, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Without this the other user could not pass through the temporary folder to reach config at
    // all.
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    const auto folders = folders_in(dir);
    int status = pv::test::run_as_nobody([&] {
        pv::log::CapturingSink log;
        auto store = pv::load_settings(folders);
        auto records = log.records();
        // The start must still succeed with defaults, and the failed move leaves one message
        // instead of an error.
        return store.snapshot() == pv::default_settings(folders) && records.size() == 1 &&
               records[0].message.starts_with("settings.json konnte nicht beiseite gelegt werden: Rename ");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(config / "settings.json"), "{damaged");
    EXPECT_TRUE(corrupt_copies(config).empty());
}

TEST(SettingsChange, ValidatedSavedThenPublished) {
    TempDir dir;
    auto store = pv::load_settings(folders_in(dir));
    auto changed = pv::change_settings(store, [](Settings& s) { s.ui.zoom_percent = 150; });
    ASSERT_THAT(changed, IsOk());
    EXPECT_EQ(changed->ui.zoom_percent, 150u);
    EXPECT_EQ(pv::settings_snapshot(store), *changed);
    EXPECT_EQ(read_file(store.path()), pv::settings_to_json_pretty(*changed) + "\n");

    // Refused: neither memory nor file move.
    const std::string before = read_file(store.path());
    // The theme alone would be accepted. It must not slip through when the step in the same edit
    // is refused.
    auto refused = pv::change_settings(store, [](Settings& s) {
        s.ui.theme = pv::Theme::Paper;
        s.onboarding.step = 7;
    });
    ASSERT_THAT(refused, IsError());
    // The helper expects a result without a value, so the error is wrapped again to fit its
    // parameter.
    EXPECT_EQ(invalid_input(std::unexpected(refused.error())),
              std::make_pair(std::string("onboarding.step"), std::string("muss zwischen 0 und 6 liegen")));
    EXPECT_EQ(pv::settings_snapshot(store), *changed);
    EXPECT_EQ(read_file(store.path()), before);

    // An edit that declines leaves everything alone as well.
    auto declined = store.try_change([](Settings& s) -> std::expected<void, pv::CoreError> {
        s.ui.theme = pv::Theme::Paper;
        return std::unexpected(pv::internal_error("nein"));
    });
    EXPECT_THAT(declined, IsError());
    EXPECT_EQ(pv::settings_snapshot(store), *changed);
}

TEST(SettingsChange, AFailedSaveChangesNothing) {
    TempDir dir;
    // A folder where the file belongs: the final rename cannot replace it.
    fs::create_directories(dir / "config" / "settings.json");
    const Settings initial = pv::default_settings(folders_in(dir));
    // The store is built directly, because load_settings would move the folder aside and the save
    // would then succeed.
    pv::SettingsStore blocked(dir / "config" / "settings.json", initial);
    auto failed = pv::change_settings(blocked, [](Settings& s) { s.ui.zoom_percent = 120; });
    ASSERT_THAT(failed, IsError());
    ASSERT_TRUE(failed.error().is<pv::CoreError::Io>());
    EXPECT_EQ(pv::settings_snapshot(blocked), initial);
    EXPECT_TRUE(fs::is_directory(dir / "config" / "settings.json"));

    // An existing file in a folder this user may not write: its bytes stay.
    fs::remove(dir / "config" / "settings.json");
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    auto store = pv::load_settings(folders_in(dir));
    ASSERT_THAT(pv::change_settings(store, [](Settings& s) { s.profile.display_name = "Alt"; }), IsOk());
    const std::string before = read_file(store.path());
    int status = pv::test::run_as_nobody([&] {
        auto result = pv::change_settings(store, [](Settings& s) { s.profile.display_name = "Neu"; });
        // Saving comes before publishing, so after a failed write the snapshot must still show the
        // old name.
        return !result && result.error().is<pv::CoreError::Io>() &&
               pv::settings_snapshot(store).profile.display_name == "Alt";
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(store.path()), before);
}

TEST(SettingsChange, ConcurrentChangesAllLand) {
    TempDir dir;
    auto store = pv::load_settings(folders_in(dir));
    std::vector<std::thread> writers;
    // Eight threads with ten changes each append 80 characters, exactly the longest name that
    // validation accepts. Raising either number would make changes fail for that reason.
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&store, t] {
            for (int i = 0; i < 10; ++i)
                ASSERT_THAT(pv::change_settings(store, [t](Settings& s) {
                    s.profile.display_name.push_back(static_cast<char>('a' + t));
                }), IsOk());
        });
    for (auto& w : writers)
        w.join();
    const Settings last = pv::settings_snapshot(store);
    // Two changes starting from the same old value would lose a character and leave the name
    // shorter than 80.
    EXPECT_EQ(last.profile.display_name.size(), 80u);
    auto on_disk = pv::parse_settings(read_file(store.path()));
    ASSERT_THAT(on_disk, IsOk());
    // The file must match the last published value, so saves may not reach the disk in a different
    // order from their publication.
    EXPECT_EQ(*on_disk, last);
}

TEST(SettingsChange, ReadersAnswerWhileAChangeHoldsItsLock) {
    // A change holds its lock from its copy to the end of its save; a reader
    // (the window's thread answering `settings_get`) must answer meanwhile,
    // with the value that is on disk.
    TempDir dir;
    auto store = pv::load_settings(folders_in(dir));
    ASSERT_THAT(pv::change_settings(store, [](Settings& s) { s.profile.display_name = "Alt"; }), IsOk());
    // The two promises fix the order: the edit signals that it is running, the main thread reads,
    // and only then may the edit return.
    std::promise<void> editing;
    std::promise<void> read;
    auto read_done = read.get_future().share();
    bool read_while_held = false;
    std::thread writer([&] {
        ASSERT_THAT(pv::change_settings(store, [&](Settings& s) {
            s.profile.display_name = "Neu";
            editing.set_value();
            // Bounded only so that a reader that does wait cannot hang the test.
            read_while_held = read_done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        }), IsOk());
    });
    editing.get_future().wait();
    // If this read waited for the lock, the edit would run into its 20 second limit,
    // read_while_held would stay false and the name seen would already be "Neu".
    const Settings seen = pv::settings_snapshot(store);
    const auto shared = store.current();
    read.set_value();
    writer.join();
    EXPECT_TRUE(read_while_held);
    EXPECT_EQ(seen.profile.display_name, "Alt");
    EXPECT_EQ(shared->profile.display_name, "Alt");  // a held value never changes under its reader
    EXPECT_EQ(pv::settings_snapshot(store).profile.display_name, "Neu");
    EXPECT_EQ(read_file(store.path()), pv::settings_to_json_pretty(pv::settings_snapshot(store)) + "\n");
}

TEST(SettingsChange, KilledWhileSavingNeverLeavesAPartialFile) {
    TempDir dir;
    const auto folders = folders_in(dir);
    {
        // Puts a complete file in place before the first round, and the store is gone again before
        // the first fork.
        auto store = pv::load_settings(folders);
        ASSERT_THAT(pv::change_settings(store, [](Settings& s) { s.profile.display_name = "0"; }), IsOk());
    }
    // A fixed seed gives the same sequence of delays on every run, though the moment the signal
    // lands still depends on scheduling.
    std::mt19937 random(20261218);
    std::uint64_t last_seen = 0;
    for (std::uint64_t round = 1; round <= 40; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            auto store = pv::load_settings(folders);
            // The child saves until it is killed. The modulo keeps the value below 60000 bytes, so
            // the size limit of 65536 is not reached. It leaves through _exit alone, which skips
            // destructors and exit handlers that belong to the parent.
            for (std::uint64_t i = 0;; ++i) {
                auto saved = pv::change_settings(store, [&](Settings& s) {
                    // Sizes that differ a lot, so that a torn or short file shows.
                    s.ui.shortcut_overrides["x"] = std::string((i * 7919) % 60000, 'k');
                    // Numbers every save in rising order across rounds: the save with i = 12 in
                    // round 3 is called 3000012.
                    s.profile.display_name = std::to_string(round * 1000000 + i);
                });
                if (!saved)
                    ::_exit(1);
                // Reports the first finished save, so the parent never kills a child that has not
                // yet written something in this round.
                if (i == 0 && ::write(ready[1], "r", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own write end, so a child that exits early makes this read
        // return 0 instead of blocking forever.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the saver failed in round " << round;
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(random() % 15000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A normal exit would mean that a save failed, for example because of what the previous
        // kill left behind.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver failed on its own in round " << round;

        // The trailing line feed is the last byte written, so its absence would reveal a file that
        // was cut short.
        const std::string text = read_file(dir / "config" / "settings.json");
        ASSERT_FALSE(text.empty()) << round;
        ASSERT_EQ(text.back(), '\n') << round;
        auto read = pv::parse_settings(text);
        ASSERT_THAT(read, IsOk());
        ASSERT_THAT(pv::validate_settings(*read), IsOk()) << round;
        // Never older than a version already seen: no completed save is lost.
        const std::uint64_t generation = std::stoull(read->profile.display_name);
        ASSERT_GE(generation, last_seen) << round;
        // The byte from the pipe promised that save 0 of this round was complete, so its number is
        // the least that may be on disk.
        ASSERT_GE(generation, round * 1000000) << "the first save of round " << round << " is missing";
        last_seen = generation;
    }
}

TEST(SettingsDisplay, HomeFolderShownAsTilde) {
    Settings s = pv::default_settings({"/c", "/d", "/e"});
    s.programs_dir = "/home/a/x/programs";
    s.projects_dir = "/home/a";
    // Begins with the same characters as the home folder but is a different one, so the comparison
    // has to respect whole path components.
    s.library_root = "/home/ab";
    const Settings shown = pv::settings_for_display(s, fs::path("/home/a"));
    EXPECT_EQ(shown.programs_dir, "~/x/programs");
    EXPECT_EQ(shown.projects_dir, "~");
    EXPECT_EQ(shown.library_root, "/home/ab");

    // Without a known home folder the paths are shown as they are stored.
    const Settings no_home = pv::settings_for_display(s, std::nullopt);
    EXPECT_EQ(no_home, s);
    // An unset library folder must stay unset and not turn into an empty path.
    s.library_root.reset();
    EXPECT_EQ(pv::settings_for_display(s, fs::path("/home/a")).library_root, std::nullopt);
}

}  // namespace
