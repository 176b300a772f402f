/*
 * Checks how a JSON patch to the settings is parsed, merged, validated and saved, and how a chosen
 * folder is taken over. The plain tests stay in memory: text goes through parse_settings_patch and
 * merge_settings_patch, and the result is compared with a complete Settings value, so a field
 * changed by mistake shows up too. The SettingsApply fixture adds a store on a temporary folder,
 * where the returned value, the snapshot in memory and the file on disk can be compared. A refused
 * patch or folder must leave memory and disk as they were.
 */
#include "core/settings/patch.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/core/settings/test_support.h"
#include "tests/support/env.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace fs = std::filesystem;

namespace {

using pv::Settings;
using pv::test::folders_in;
using pv::test::read_file;
using pv::test::TempDir;

// Falls back to a pair of "?" when the error is of another kind, so the comparison in the caller
// fails with readable output instead of dereferencing null.
auto field_and_reason(const pv::CoreError& e) -> std::pair<std::string, std::string> {
    const auto* ii = e.get_if<pv::CoreError::InvalidInput>();
    return ii ? std::make_pair(ii->field, ii->reason) : std::make_pair(std::string("?"), std::string("?"));
}

// Takes the settings by value, so the caller's base stays unchanged for the next case. A parse
// failure is recorded with EXPECT, because ASSERT cannot be used in a function that returns a
// value, and the settings then come back unmerged.
auto patched(Settings s, std::string_view patch) -> Settings {
    auto p = pv::parse_settings_patch(patch);
    EXPECT_THAT(p, IsOk());
    if (p)
        pv::merge_settings_patch(s, *p);
    return s;
}

TEST(SettingsPatch, EverySectionIsMerged) {
    const Settings before = pv::default_settings({"/c", "/d", "/e"});
    // The calibration is written as the integer 3 and must still arrive as the floating point
    // value 3.0.
    const Settings after = patched(before, R"({
        "updates": {"frequency": "daily"},
        "catalog": {"autoRefresh": false},
        "downloads": {"keepCache": true, "maxParallel": 3},
        "linux": {"appImageMode": "extract", "graphicsCompat": true},
        "profile": {"displayName": "Jana"},
        "ui": {"theme": "ink", "density": "large", "motion": "reduced", "zoomPercent": 125,
               "measureColor": "magenta", "surround": {"paper": "mid", "ink": "light"},
               "calibrationPxPerMm": 3, "singleKeyShortcuts": false, "shortcutOverrides": {"z": "Strg+Z"}},
        "onboarding": {"status": "done", "step": 6, "selectedPrograms": ["blender"], "applySetup": false,
                       "updatedAt": "2026-12-18T12:00:00Z"}
    })");
    // Starting from the unpatched value means that whatever the patch does not name, such as the
    // folders and the schema version, has to come through unchanged.
    Settings expected = before;
    expected.updates.frequency = pv::UpdateFrequency::Daily;
    expected.catalog.auto_refresh = false;
    // The braced lists here and below fill members by position, so a member inserted or moved in
    // one of these structs needs the same change here.
    expected.downloads = {true, 3};
    expected.linux_settings = {pv::AppImageMode::Extract, true};
    expected.profile.display_name = "Jana";
    expected.ui = {pv::Theme::Ink,     pv::Density::Large, pv::Motion::Reduced,       125,
                   pv::MeasureColor::Magenta, {pv::SurroundTone::Mid, pv::SurroundTone::Light},
                   3.0,                false,              {{"z", "Strg+Z"}}};
    expected.onboarding = {pv::OnboardingStatus::Done, 6, {"blender"}, false, "2026-12-18T12:00:00Z"};
    EXPECT_EQ(after, expected);
}

TEST(SettingsPatch, AbsentNullAndValue) {
    // The optional fields get values first, because clearing one that is already empty would look
    // the same as ignoring the null.
    Settings base = pv::default_settings({"/c", "/d", "/e"});
    base.ui.calibration_px_per_mm = 4.5;
    base.onboarding.updated_at = "früher";
    base.profile.display_name = "Jana";
    base.ui.shortcut_overrides = {{"a", "b"}};
    base.updates.last_check_at = "2026-01-01T00:00:00Z";
    base.library_root = "/bib";

    struct Case {
        const char* patch;
        void (*expect)(Settings&);
    };
    // An absent key changes nothing. A null clears the two nullable fields, calibrationPxPerMm and
    // updatedAt, but counts as absent for a section or for a field such as theme or displayName.
    // Maps and lists are replaced whole, so {} empties the overrides instead of merging nothing
    // into them. With a repeated key the last one wins, here 120 over 110, and updatedAt is kept
    // as plain text even when it is no date.
    const Case cases[] = {
        {R"({})", [](Settings&) {}},
        {R"({"ui": null, "profile": null, "future": {"x": 1}})", [](Settings&) {}},
        {R"({"ui": {"unknown": 1}})", [](Settings&) {}},
        {R"({"ui": {"calibrationPxPerMm": null}})", [](Settings& s) { s.ui.calibration_px_per_mm.reset(); }},
        {R"({"ui": {"theme": "paper"}})", [](Settings& s) { s.ui.theme = pv::Theme::Paper; }},  // keeps calibration
        {R"({"ui": {"theme": null, "zoomPercent": null, "surround": null}})", [](Settings&) {}},
        {R"({"ui": {"shortcutOverrides": {}}})", [](Settings& s) { s.ui.shortcut_overrides.clear(); }},
        {R"({"profile": {"displayName": null}})", [](Settings&) {}},
        {R"({"profile": {"displayName": ""}})", [](Settings& s) { s.profile.display_name.clear(); }},
        {R"({"onboarding": {"updatedAt": null}})", [](Settings& s) { s.onboarding.updated_at.reset(); }},
        {R"({"onboarding": {"updatedAt": "kein Datum"}})", [](Settings& s) { s.onboarding.updated_at = "kein Datum"; }},
        {R"({"onboarding": {"selectedPrograms": []}})", [](Settings& s) { s.onboarding.selected_programs.clear(); }},
        {R"({"ui": {"zoomPercent": 110, "zoomPercent": 120}})", [](Settings& s) { s.ui.zoom_percent = 120; }},
        // No field reaches the version, the last check or the folders.
        {R"({"schemaVersion": 7, "programsDir": "/x", "libraryRoot": null, "updates": {"lastCheckAt": null}})",
         [](Settings&) {}},
    };
    for (const auto& c : cases) {
        Settings expected = base;
        c.expect(expected);
        EXPECT_EQ(patched(base, c.patch), expected) << c.patch;
    }
}

TEST(SettingsPatch, ReaderRefusesWrongTypes) {
    struct Case {
        const char* patch;
        const char* message;
    };
    // A wrong JSON type gives "invalid type", while a number of the right type that does not fit
    // gives "invalid value": 300 is too large for u8, and 4294967296 is one above the largest u32.
    // Variant names are case sensitive, so "Ink" fails. A surround object must carry both tones,
    // unlike the sections, where missing keys are fine.
    const Case cases[] = {
        {"null", "invalid type: null, expected struct SettingsPatch"},
        {"5", "invalid type: integer `5`, expected struct SettingsPatch"},
        {"\"ui\"", "invalid type: string \"ui\", expected struct SettingsPatch"},
        {R"({"ui": 1})", "invalid type: integer `1`, expected struct UiPreferencesPatch"},
        {R"({"downloads": true})", "invalid type: boolean `true`, expected struct DownloadsPatch"},
        {R"({"ui": {"surround": "mid"}})", "invalid type: string \"mid\", expected struct Surround"},
        {R"({"ui": {"zoomPercent": 120.5}})", "invalid type: floating point `120.5`, expected u32"},
        {R"({"downloads": {"maxParallel": -1}})", "invalid value: integer `-1`, expected u8"},
        {R"({"downloads": {"maxParallel": 300}})", "invalid value: integer `300`, expected u8"},
        {R"({"onboarding": {"step": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"ui": {"surround": {"paper": "light"}}})", "missing field `ink`"},
        {R"({"ui": {"shortcutOverrides": {"a": 1}}})", "invalid type: integer `1`, expected a string"},
        {R"({"ui": {"theme": "Ink"}})", "unknown variant `Ink`, expected one of `system`, `paper`, `ink`"},
        {R"({"catalog": {"autoRefresh": "ja"}})", "invalid type: string \"ja\", expected a boolean"},
        {R"({"onboarding": {"selectedPrograms": "krita"}})", "invalid type: string \"krita\", expected a sequence"},
        {R"({"onboarding": {"updatedAt": 5}})", "invalid type: integer `5`, expected a string"},
        {R"({"ui": {"calibrationPxPerMm": "3"}})", "invalid type: string \"3\", expected f64"},
    };
    for (const auto& c : cases) {
        auto p = pv::parse_settings_patch(c.patch);
        ASSERT_THAT(p, IsError()) << c.patch;
        // Compares the beginning alone, so the message may go on after this text.
        EXPECT_THAT(p.error().message, ::testing::StartsWith(c.message)) << c.patch;
    }
}

// Member order matters: store_ is built from dir_, so dir_ has to be declared before it. The store
// is loaded before a test body runs, when the folder holds no settings file yet, and therefore
// starts with defaults.
class SettingsApply : public ::testing::Test {
protected:
    pv::test::EnvOverride env_;
    TempDir dir_;
    pv::SettingsStore store_ = pv::load_settings(folders_in(dir_));
};

TEST_F(SettingsApply, RefusedPatchLeavesFileAndMemory) {
    // Saves one accepted change first, so that there is a file to compare and the memory differs
    // from the defaults. A refusal that reset either of them would be noticed.
    ASSERT_THAT(pv::apply_settings_patch(store_, *pv::parse_settings_patch(R"({"ui": {"zoomPercent": 150}})")), IsOk());
    const Settings before = pv::settings_snapshot(store_);
    const std::string file_before = read_file(store_.path());

    struct Case {
        const char* patch;
        const char* field;
        const char* reason;
    };
    // These values fit their integer or float types, so the parser accepts them and the range
    // rules refuse them on apply. In the last case the valid theme must be dropped together with
    // the bad maxParallel.
    const Case cases[] = {
        {R"({"ui": {"zoomPercent": 250}})", "ui.zoomPercent", "muss zwischen 50 und 200 liegen"},
        {R"({"ui": {"calibrationPxPerMm": 0.5}})", "ui.calibrationPxPerMm", "muss zwischen 1 und 100 liegen"},
        {R"({"onboarding": {"step": 7}})", "onboarding.step", "muss zwischen 0 und 6 liegen"},
        {R"({"downloads": {"maxParallel": 0}, "ui": {"theme": "ink"}})", "downloads.maxParallel",
         "muss 1, 2 oder 3 sein"},
    };
    for (const auto& c : cases) {
        auto result = pv::apply_settings_patch(store_, *pv::parse_settings_patch(c.patch));
        ASSERT_THAT(result, IsError()) << c.patch;
        EXPECT_EQ(field_and_reason(result.error()), std::make_pair(std::string(c.field), std::string(c.reason)));
        EXPECT_EQ(pv::settings_snapshot(store_), before) << c.patch;
        EXPECT_EQ(read_file(store_.path()), file_before) << c.patch;
    }
}

TEST_F(SettingsApply, EmptyPatchRewritesTheFile) {
    EXPECT_FALSE(fs::exists(store_.path()));
    for (const char* patch : {"{}", R"({"later": {"a": 1}})", R"({"ui": {"later": 1}})"}) {
        // Removing the file before each patch proves that the call writes it even though no
        // setting changes. In the first round there is nothing to remove, which fs::remove does
        // not treat as an error.
        fs::remove(store_.path());
        auto result = pv::apply_settings_patch(store_, *pv::parse_settings_patch(patch));
        ASSERT_THAT(result, IsOk()) << patch;
        EXPECT_EQ(read_file(store_.path()), pv::settings_to_json_pretty(pv::settings_snapshot(store_)) + "\n");
    }
    auto step6 = pv::apply_settings_patch(store_, *pv::parse_settings_patch(R"({"onboarding": {"step": 6}})"));
    ASSERT_THAT(step6, IsOk());
    EXPECT_EQ(step6->onboarding.step, 6u);
}

TEST_F(SettingsApply, AnswerIsTheDisplayForm) {
    // HOME is pointed at the data folder after the store was loaded, so the home folder has to be
    // looked up when the answer is built.
    env_.set("HOME", (dir_ / "data").string());
    auto result = pv::apply_settings_patch(store_, {});
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->programs_dir, "~/programs");
    // The tilde belongs to the answer alone. Memory keeps the absolute path, which stays valid if
    // HOME changes later.
    EXPECT_EQ(pv::settings_snapshot(store_).programs_dir, (dir_ / "data" / "programs").string());
}

TEST_F(SettingsApply, ChosenFolderIsRecordedAsChosen) {
    fs::create_directories(dir_ / "home" / "Programme");
    env_.set("HOME", (dir_ / "home").string());
    // A path through a link and with a "." stays exactly as chosen.
    fs::create_directory_symlink(dir_ / "home" / "Programme", dir_ / "home" / "link");
    const fs::path chosen = dir_ / "home" / "." / "link";
    auto result = pv::apply_settings_dir(store_, pv::SettingsDir::ProgramsDir, chosen);
    ASSERT_THAT(result, IsOk());
    // The display form drops the "." but does not resolve the link, which would have given
    // ~/Programme.
    EXPECT_EQ(result->programs_dir, "~/link");
    EXPECT_EQ(pv::settings_snapshot(store_).programs_dir, chosen.string());
    EXPECT_THAT(read_file(store_.path()), ::testing::HasSubstr("\"programsDir\": \"" + chosen.string() + "\""));
    // Programme is the target of the link, so a file left over from testing whether the folder is
    // writable would appear here.
    for (const auto& entry : fs::directory_iterator(dir_ / "home" / "Programme"))
        ADD_FAILURE() << "left behind: " << entry.path();

    // The second call changes the other folder, and its answer must still carry the first choice.
    auto projects = pv::apply_settings_dir(store_, pv::SettingsDir::ProjectsDir, dir_ / "home" / "Programme");
    ASSERT_THAT(projects, IsOk());
    EXPECT_EQ(projects->projects_dir, "~/Programme");
    EXPECT_EQ(projects->programs_dir, "~/link");
}

TEST_F(SettingsApply, ChosenFolderRefusals) {
    fs::create_directories(dir_ / "ok" / "sub");
    pv::test::write_file(dir_ / "file", "x");
    const Settings before = pv::settings_snapshot(store_);
    struct Case {
        fs::path path;
        const char* field;
        const char* reason;
    };
    const Case cases[] = {
        {dir_ / "file", "path", "kein Ordner"},
        {dir_ / "missing", "path", "kein Ordner"},
        {"/usr/share", "path", "Systemordner sind nicht erlaubt"},
        {"/", "path", "Systemordner sind nicht erlaubt"},
        {"/etc", "path", "Systemordner sind nicht erlaubt"},
    };
    for (const auto& c : cases) {
        auto result = pv::apply_settings_dir(store_, pv::SettingsDir::ProjectsDir, c.path);
        ASSERT_THAT(result, IsError()) << c.path;
        EXPECT_EQ(field_and_reason(result.error()), std::make_pair(std::string(c.field), std::string(c.reason)));
    }
    // This path exists and leads to a permitted folder, yet the ".." itself is refused. The error
    // is of the Path kind, so field_and_reason would give "?" for it.
    auto dotdot = pv::apply_settings_dir(store_, pv::SettingsDir::ProjectsDir, dir_ / "ok" / "sub" / "..");
    ASSERT_THAT(dotdot, IsError());
    const auto* path_error = dotdot.error().get_if<pv::CoreError::Path>();
    ASSERT_NE(path_error, nullptr);
    EXPECT_EQ(path_error->error, pv::PathError::ParentTraversal);
    EXPECT_EQ(pv::settings_snapshot(store_), before);
    EXPECT_FALSE(fs::exists(store_.path()));
}

TEST_F(SettingsApply, ReadOnlyFolderFailsTheWriteTest) {
    fs::create_directories(dir_ / "ro");
    ::chmod((dir_ / "ro").c_str(), 0555);
    ::chmod(dir_.path().c_str(), 0777);
    // The settings folder is open to everyone, so saving could succeed and the refusal has to come
    // from the chosen folder.
    fs::create_directories(dir_ / "config");
    ::chmod((dir_ / "config").c_str(), 0777);
    const fs::path ro = dir_ / "ro";
    // Permission bits do not stop root, so the call runs as an unprivileged user. A true result
    // from the lambda comes back as status 0.
    int status = pv::test::run_as_nobody([&] {
        auto result = pv::apply_settings_dir(store_, pv::SettingsDir::ProgramsDir, ro);
        if (result)
            return false;
        const auto* io = result.error().get_if<pv::CoreError::Io>();
        // The error must name the chosen folder itself, not some file inside it.
        return io && io->error.op == pv::IoOp::Write && io->error.path == ro && io->error.source.code() == EACCES &&
               pv::settings_snapshot(store_).programs_dir != ro.string();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::is_empty(ro));
    EXPECT_FALSE(fs::exists(store_.path()));
}

TEST(SettingsDirName, OnlyTheTwoFolders) {
    EXPECT_EQ(pv::parse_settings_dir("programsDir"), pv::SettingsDir::ProgramsDir);
    EXPECT_EQ(pv::parse_settings_dir("projectsDir"), pv::SettingsDir::ProjectsDir);
    // libraryRoot is a real setting, but it cannot be chosen through this call.
    EXPECT_EQ(pv::parse_settings_dir("libraryRoot"), std::nullopt);
}

}  // namespace
