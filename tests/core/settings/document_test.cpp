/*
 * Pins down the text form of the settings document: what is written for given settings and what
 * the reader accepts or refuses. Most tests start from default_pretty, change one spot with
 * replaced() and pass the result to parse_settings. Accepted texts are compared as settings or
 * written out again, and refused ones are checked by the start of their message. Because files
 * already on disk depend on this form, the defaults are compared byte for byte.
 */
#include "core/settings/settings.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace {

using pv::Settings;

// The second folder is the base of programsDir and the third that of projectsDir. The expected
// text below contains both, so they have to be changed together.
const pv::SettingsFolders folders{"/cfg", "/home/u/.local/share/plovan", "/home/u/Dokumente"};

// The default document byte for byte, as "settings.json" holds it (the saver
// adds the final line feed).
constexpr std::string_view default_pretty = R"({
  "schemaVersion": 1,
  "updates": {
    "frequency": "weekly",
    "lastCheckAt": null
  },
  "catalog": {
    "autoRefresh": true
  },
  "programsDir": "/home/u/.local/share/plovan/programs",
  "projectsDir": "/home/u/Dokumente/Plovan Studio/Projekte",
  "libraryRoot": null,
  "downloads": {
    "keepCache": false,
    "maxParallel": 2
  },
  "linux": {
    "appImageMode": "auto",
    "graphicsCompat": false
  },
  "profile": {
    "displayName": ""
  },
  "ui": {
    "theme": "system",
    "density": "normal",
    "motion": "system",
    "zoomPercent": 100,
    "measureColor": "cyan",
    "surround": {
      "paper": "light",
      "ink": "dark"
    },
    "calibrationPxPerMm": null,
    "singleKeyShortcuts": true,
    "shortcutOverrides": {}
  },
  "onboarding": {
    "status": "notStarted",
    "step": 0,
    "selectedPrograms": [
      "krita",
      "inkscape"
    ],
    "applySetup": true,
    "updatedAt": null
  }
})";

// Changes the first occurrence only. A text that is not found fails the test, since an unchanged
// document would otherwise be checked as if it had been edited. EXPECT is used because ASSERT
// cannot stand in a function that returns a value.
auto replaced(std::string text, std::string_view from, std::string_view to) -> std::string {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

auto compact(const Settings& s) -> std::string {
    std::string out;
    pv::serialize_settings(s, out);
    return out;
}

TEST(SettingsDocument, DefaultsAreWrittenExactly) {
    const Settings defaults = pv::default_settings(folders);
    EXPECT_EQ(pv::settings_to_json_pretty(defaults), default_pretty);

    const std::string text = compact(defaults);
    EXPECT_THAT(text, ::testing::StartsWith(R"({"schemaVersion":1,"updates":{"frequency":"weekly","lastCheckAt":null},)"
                                            R"("catalog":{"autoRefresh":true},"programsDir":)"));
    EXPECT_THAT(text, ::testing::EndsWith(R"("applySetup":true,"updatedAt":null}})"));
    // The one blank of the default document is inside the projects folder's text.
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 1);
    EXPECT_EQ(text.find_first_of("\t\n\r"), std::string::npos);
}

TEST(SettingsDocument, BothFormsReadBack) {
    Settings s = pv::default_settings(folders);
    s.library_root = "/bib";
    s.updates.last_check_at = "2026-12-18T10:00:00Z";
    // Needs all 17 significant digits, so equality after reading back shows that no precision is
    // lost.
    s.ui.calibration_px_per_mm = 3.7795275590551185;
    // Given in the order b, a but kept in a sorted map, so "a" is written first. Its value
    // combines a quote, a backslash, a line feed, a control character and a letter outside ASCII.
    s.ui.shortcut_overrides = {{"b", "Strg+B"}, {"a", "\"\\\n\x01ü"}};
    // The same program twice must come back twice; the list is not reduced to distinct entries.
    s.onboarding.selected_programs = {"blender", "blender"};
    // Not a time at all. The reader takes this member as plain text and leaves its meaning alone.
    s.onboarding.updated_at = "gestern";
    s.profile.display_name = "Jörg";
    for (const std::string& text : {pv::settings_to_json_pretty(s), compact(s)}) {
        auto back = pv::parse_settings(text);
        ASSERT_THAT(back, IsOk());
        EXPECT_EQ(*back, s);
    }
    EXPECT_THAT(compact(s), ::testing::HasSubstr(R"("shortcutOverrides":{"a":"\"\\\n\u0001ü","b":"Strg+B"})"));
}

TEST(SettingsDocument, OptionalMembersMayBeMissing) {
    std::string text(default_pretty);
    // Each member goes together with one comma, the one before it if it is the last of its object
    // and the one after it otherwise, so the text remains valid JSON.
    text = replaced(text, "\n  \"libraryRoot\": null,", "");
    text = replaced(text, ",\n    \"lastCheckAt\": null", "");
    text = replaced(text, "\n    \"calibrationPxPerMm\": null,", "");
    text = replaced(text, ",\n    \"updatedAt\": null", "");
    auto read = pv::parse_settings(text);
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(*read, pv::default_settings(folders));
    EXPECT_EQ(pv::settings_to_json_pretty(*read), default_pretty);  // written back as null
}

TEST(SettingsDocument, UnknownMembersAreDroppedAtEveryLevel) {
    std::string text(default_pretty);
    // Once at the top and once inside ui.surround. Reading succeeds, but the extra members are
    // lost when the settings are written again.
    text = replaced(text, "\"schemaVersion\": 1,", "\"schemaVersion\": 1, \"future\": {\"x\": [1, 2]},");
    text = replaced(text, "\"paper\": \"light\",", "\"paper\": \"light\", \"print\": \"mid\",");
    auto read = pv::parse_settings(text);
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(pv::settings_to_json_pretty(*read), default_pretty);
}

TEST(SettingsDocument, NumbersReadWithTheirClass) {
    // A whole number is accepted where a fraction is allowed and is written as 4.0 afterwards. The
    // opposite direction is refused, see "float for integer" below.
    auto read = pv::parse_settings(replaced(std::string(default_pretty), "\"calibrationPxPerMm\": null",
                                            "\"calibrationPxPerMm\": 4"));
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(read->ui.calibration_px_per_mm, 4.0);
    EXPECT_THAT(pv::settings_to_json_pretty(*read), ::testing::HasSubstr("\"calibrationPxPerMm\": 4.0,"));

    // Range is validation's business, not the reader's.
    read = pv::parse_settings(replaced(std::string(default_pretty), "\"zoomPercent\": 100", "\"zoomPercent\": 20"));
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(read->ui.zoom_percent, 20u);

    // A value that is not finite is written as null.
    Settings s = pv::default_settings(folders);
    // JSON has no notation for NaN. Written as null, the value reads back as not set.
    s.ui.calibration_px_per_mm = std::nan("");
    EXPECT_THAT(compact(s), ::testing::HasSubstr("\"calibrationPxPerMm\":null,"));
}

// Differs from the fixed members of the document, where a repeated key is an error: here "a" is
// first 2, then 3, and 3 stays.
TEST(SettingsDocument, OverridesKeepTheLastOfARepeatedKey) {
    auto read = pv::parse_settings(replaced(std::string(default_pretty), "\"shortcutOverrides\": {}",
                                            R"("shortcutOverrides": {"b": "1", "a": "2", "a": "3"})"));
    ASSERT_THAT(read, IsOk());
    const std::map<std::string, std::string> expected{{"a", "3"}, {"b", "1"}};
    EXPECT_EQ(read->ui.shortcut_overrides, expected);
    EXPECT_THAT(compact(*read), ::testing::HasSubstr(R"("shortcutOverrides":{"a":"3","b":"1"})"));
}

// One edit of the default document and the refusal it must cause. The text in from has to occur
// there, or replaced() reports it.
struct Refusal {
    const char* what;
    std::string_view from;
    std::string_view to;
    const char* message;  // the reader's message, before its position
};

TEST(SettingsDocument, ReadingRulesRefuse) {
    // Renaming onboarding makes it an unknown member, which is dropped, so the section counts as
    // missing. 100.0 and 1e2 both equal 100 and are refused for their notation alone. 4294967296
    // is one more than 32 bits hold, and 256 one more than 8 bits hold.
    const Refusal cases[] = {
        {"section missing", ",\n  \"onboarding\": {", ",\n  \"onboardingX\": {", "missing field `onboarding`"},
        {"member missing", "\n    \"motion\": \"system\",", "", "missing field `motion`"},
        {"required member null", "\"frequency\": \"weekly\"", "\"frequency\": null", "invalid type: null"},
        {"value set is exact", "\"frequency\": \"weekly\"", "\"frequency\": \"Weekly\"", "unknown variant `Weekly`"},
        {"member twice", "\"frequency\": \"weekly\"", "\"frequency\": \"weekly\", \"frequency\": \"daily\"",
         "duplicate field `frequency`"},
        {"float for integer", "\"zoomPercent\": 100", "\"zoomPercent\": 100.0", "invalid type: floating point"},
        {"exponent for integer", "\"zoomPercent\": 100", "\"zoomPercent\": 1e2", "invalid type: floating point"},
        {"u32 overflow", "\"zoomPercent\": 100", "\"zoomPercent\": 4294967296", "invalid value: integer `4294967296`"},
        {"negative", "\"step\": 0", "\"step\": -1", "invalid value: integer `-1`"},
        {"u8 overflow", "\"maxParallel\": 2", "\"maxParallel\": 256", "invalid value: integer `256`"},
        {"schemaVersion float", "\"schemaVersion\": 1", "\"schemaVersion\": 1.0", "invalid type: floating point"},
        {"number for boolean", "\"keepCache\": false", "\"keepCache\": 0", "invalid type: integer `0`"},
        {"string for boolean", "\"autoRefresh\": true", "\"autoRefresh\": \"true\"", "invalid type: string"},
        {"number as text", "\"displayName\": \"\"", "\"displayName\": 5", "invalid type: integer `5`"},
        {"number as override", "\"shortcutOverrides\": {}", "\"shortcutOverrides\": {\"a\": 1}", "invalid type"},
        {"number in list", "\"krita\",", "7,", "invalid type: integer `7`"},
        {"section as string", "\"catalog\": {\n    \"autoRefresh\": true\n  }", "\"catalog\": \"x\"",
         "invalid type: string"},
    };
    for (const auto& c : cases) {
        auto read = pv::parse_settings(replaced(std::string(default_pretty), c.from, c.to));
        // Stops at the first case that reads successfully, because error() may only be used on a
        // failed result.
        ASSERT_THAT(read, IsError()) << c.what;
        EXPECT_THAT(read.error().message, ::testing::StartsWith(c.message)) << c.what;
        EXPECT_GT(read.error().line, 0u) << c.what;
    }
    // Texts that fail as a whole: empty or blank, an object without the required members, other
    // JSON values, an object cut off, and no JSON at all.
    for (std::string_view text : {"", "  \n\t", "{}", "[]", "null", "{\"schemaVersion\": 1", "x"}) {
        EXPECT_THAT(pv::parse_settings(text), IsError()) << text;
    }
    // After a complete document only white space may follow; even an empty second object is
    // refused.
    EXPECT_THAT(pv::parse_settings(std::string(default_pretty) + " {}").error().message,
                ::testing::HasSubstr("trailing characters"));
    EXPECT_THAT(pv::parse_settings(" \r\n\t" + std::string(default_pretty) + "\r\n \t"), IsOk());
}

TEST(SettingsDocument, FolderTextReplacesInvalidUtf8) {
    // The literal is split because "b" is a hex digit and would otherwise become part of the \xff
    // escape. The invalid byte turns into U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(pv::folder_text("/a/\xff" "b"), "/a/\xEF\xBF\xBD" "b");
    // The byte 0xFE never occurs in UTF-8. Replacing it already in the defaults keeps the settings
    // text valid for any folder name.
    pv::SettingsFolders odd{"/c", "/d\xfe", "/docs"};
    EXPECT_EQ(pv::default_settings(odd).programs_dir, "/d\xEF\xBF\xBD/programs");
}

}  // namespace
