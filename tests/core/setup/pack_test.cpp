/*
 * Checks the reader for pack documents: which JSON it refuses, with which message and position,
 * and what it yields for the documents it accepts. Small helpers build one-line texts around the
 * part under test, so the expected columns can be counted by hand. The first test goes through a
 * table of refused texts and compares whole messages. The others read valid documents and check
 * how null, absent, unknown and repeated keys end up in the pack.
 */
#include "core/setup/pack.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// A one-line document, so that the column of a message is easy to read off.
auto doc(std::string_view components, std::string_view files = "[]", std::string_view rest = "") -> std::string {
    // The fixed start is 53 characters long, so the components begin at column 54. The expected
    // columns depend on it; changing even one character here shifts them all. The rest argument
    // has to bring its own leading comma.
    return std::string(R"({"id":"p","version":"1.0.0","title":"T","components":)") + std::string(components) +
           R"(,"files":)" + std::string(files) + std::string(rest) + "}";
}

// One valid component of 66 characters. With the start it reaches column 119, and the empty file
// list ends at column 130, where the text in rest begins to count.
constexpr std::string_view k_component = R"([{"id":"c","kind":"fonts","label":"L","optional":true,"files":[]}])";

auto action_doc(std::string_view action) -> std::string {
    // The key and its bracket add 12 characters to the 130 before them, so the first action opens
    // at column 143.
    return doc(k_component, "[]", std::string(R"(,"actions":[)") + std::string(action) + "]");
}

TEST(PackDocument, RefusesWithTheReadersMessageAndPosition) {
    // The name is printed when a case fails; the long text alone would not show which one it was.
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    };
    // A missing key is reported at the closing brace: {"id":"p"} gives column 10. A repeated key
    // is reported at the end of its second name, and a wrong scalar at its last character: 130
    // plus the 19 characters of ,"description":null gives 149. A wrong list or object is reported
    // just before its opening bracket, so the same place gives 211 for [] and 212 for 1. The
    // document with one brace too many tokens, " {}", has 131 valid characters, a space, and the
    // error at 133.
    const std::vector<Case> cases = {
        {"EmptyObject", "{}", "missing field `id` at line 1 column 2"},
        {"OnlyId", R"({"id":"p"})", "missing field `version` at line 1 column 10"},
        {"MissingInTableOrder", R"({"files":[],"components":[],"id":"p","version":"1.0.0"})",
         "missing field `title` at line 1 column 55"},
        {"ComponentWithoutOptional", doc(R"([{"files":[],"label":"L","kind":"fonts","id":"c"}])"),
         "missing field `optional` at line 1 column 102"},
        {"DuplicateAfterNull", R"({"id":"p","programId":null,"programId":"krita"})",
         "duplicate field `programId` at line 1 column 38"},
        {"DuplicateFileId", doc(k_component, R"([{"id":"a","id":"b","src":"s","root":"userFonts","rel":"r"}])"),
         "duplicate field `id` at line 1 column 143"},
        {"NullDescription", doc(k_component, "[]", R"(,"description":null)"),
         "invalid type: null, expected a string at line 1 column 149"},
        {"NullRequiresPacks", doc(k_component, "[]", R"(,"requiresPacks":null)"),
         "invalid type: null, expected a sequence at line 1 column 151"},
        {"NullActions", doc(k_component, "[]", R"(,"actions":null)"),
         "invalid type: null, expected a sequence at line 1 column 145"},
        {"NullSha256", doc(k_component, "[]", R"(,"sha256":null)"),
         "invalid type: null, expected a map at line 1 column 144"},
        {"NullRequiresProgramClosed", doc(k_component, "[]", R"(,"requiresProgramClosed":null)"),
         "invalid type: null, expected a boolean at line 1 column 159"},
        {"NullComponentFiles", doc(R"([{"id":"c","kind":"fonts","label":"L","optional":true,"files":null}])"),
         "invalid type: null, expected a sequence at line 1 column 119"},
        {"NumberAsText", R"({"id":7})", "invalid type: integer `7`, expected a string at line 1 column 7"},
        {"NumberAsBoolean", doc(R"([{"id":"c","kind":"fonts","label":"L","optional":1,"files":[]}])"),
         "invalid type: integer `1`, expected a boolean at line 1 column 103"},
        {"NumberInSha256", doc(k_component, "[]", R"(,"sha256":{"a":1})"),
         "invalid type: integer `1`, expected a string at line 1 column 146"},
        {"PlatformWithCapital",
         doc(k_component, R"([{"id":"a","src":"s","root":"userFonts","rel":"r","platforms":["Linux"]}])"),
         "unknown variant `Linux`, expected one of `windows`, `macos`, `linux` at line 1 column 198"},
        {"UnknownRoot", doc(k_component, R"([{"id":"a","src":"s","root":"fonts","rel":"r"}])"),
         "unknown variant `fonts`, expected one of `kritaResources`, `inkscapeProfile`, `blenderConfig`, "
         "`blenderScripts`, `blenderExtensions`, `blenderExtensionConfig`, `kdenliveData`, `kdenliveLocalData`, "
         "`userFonts`, `projectTemplates` at line 1 column 163"},
        {"UnknownKind", doc(R"([{"id":"c","kind":"Fonts","label":"L","optional":true,"files":[]}])"),
         "unknown variant `Fonts`, expected one of `palette`, `fonts`, `templates`, `workspace`, `bundle`, "
         "`appTemplate`, `extension`, `assetLibrary`, `titles`, `videoProfiles`, `renderPreset` at line 1 column 78"},
        {"ActionTypeNumber", action_doc(R"({"type":3,"file":"f","displayName":"F"})"),
         "invalid type: integer `3`, expected variant identifier at line 1 column 151"},
        {"ActionTypeUnknown", action_doc(R"({"file":"f","type":"copy"})"),
         "unknown variant `copy`, expected one of `installFont`, `writeConfig`, `blenderExtensionInstall` at line 1 "
         "column 167"},
        {"ActionTypeTwice", action_doc(R"({"type":"installFont","type":"installFont","file":"f","displayName":"F"})"),
         "duplicate field `type` at line 1 column 170"},
        {"ActionWithoutType", action_doc(R"({"file":"f","displayName":"F"})"),
         "missing field `type` at line 1 column 172"},
        {"ActionKindKeyMissing", action_doc(R"({"type":"writeConfig","root":"blenderConfig","rel":"a.json"})"),
         "missing field `fields` at line 1 column 202"},
        {"ActionKindKeyTwice", action_doc(R"({"type":"blenderExtensionInstall","zip":"a.zip","zip":"b.zip"})"),
         "duplicate field `zip` at line 1 column 195"},
        {"FieldsValueNumber", action_doc(R"({"type":"writeConfig","root":"blenderConfig","rel":"a","fields":{"k":1}})"),
         "invalid type: integer `1`, expected a string at line 1 column 212"},
        {"FieldsValueBoolean",
         action_doc(R"({"type":"writeConfig","root":"blenderConfig","rel":"a","fields":{"k":true}})"),
         "invalid type: boolean `true`, expected a string at line 1 column 215"},
        {"FieldsValueList", action_doc(R"({"type":"writeConfig","root":"blenderConfig","rel":"a","fields":{"k":[]}})"),
         "invalid type: sequence, expected a string at line 1 column 211"},
        {"FieldsValueObject",
         action_doc(R"({"type":"writeConfig","root":"blenderConfig","rel":"a","fields":{"k":{}}})"),
         "invalid type: map, expected a string at line 1 column 211"},
        {"FieldsValueNull",
         action_doc(R"({"type":"writeConfig","root":"blenderConfig","rel":"a","fields":{"k":null}})"),
         "invalid type: null, expected a string at line 1 column 215"},
        {"ByteOrderMark", "\xEF\xBB\xBF" + doc(k_component), "expected value at line 1 column 1"},
        {"SecondValue", doc(k_component) + " {}", "trailing characters at line 1 column 133"},
        {"TrailingText", doc(k_component) + "\n x", "trailing characters at line 2 column 2"},
        {"Malformed", R"({"id":"p",)", "EOF while parsing a value at line 1 column 10"},
    };
    for (const auto& c : cases) {
        auto pack = read_pack_document(c.text);
        ASSERT_THAT(pack, IsError()) << c.name;
        // The whole message is compared, because a pack author finds the mistake through the
        // column and the list of allowed names.
        EXPECT_EQ(pack.error(), c.message) << c.name;
    }
}

// Shows how tolerant the reader is: unknown keys are passed over at each level, optional keys may
// be null where the type has an empty state, and white space may follow the document.
TEST(PackDocument, ReadsOptionalKeysNullAndUnknownKeysAtEveryLevel) {
    // The raw strings are joined without line breaks into a single document. The key x stands for
    // something unknown and has a different type in each place, so skipping it must work for
    // objects, numbers and lists.
    const std::string text =
        R"({"x":{"deep":[1,null]},"id":"p","programId":null,"version":"1.0.0","title":"T","x":2,)"
        R"("programVersions":null,"components":[{"id":"c","kind":"extension","label":"L","optional":true,"files":[],)"
        R"("defaultSelected":null,"fallbackFor":null,"preview":null,"x":3},)"
        R"({"id":"d","kind":"palette","label":"M","optional":false,"files":["a"],"preview":{"colors":["#fff"],"x":4}}],)"
        R"("files":[{"id":"a","src":"s","root":"userFonts","rel":"r","platforms":null,"programVersions":null,"x":5},)"
        R"({"id":"b","src":"t","root":"projectTemplates","rel":"r","platforms":[]}],)"
        R"("actions":[{"file":"a","displayName":"A","zip":"z.zip","zip":1,"type":"installFont"},)"
        R"({"type":"writeConfig","root":"blenderExtensionConfig","rel":"c.json","x":[],)"
        R"("fields":{"z":"1","b":"2","z":"3"}}],)"
        R"("sha256":{"t":"x","s":"1","t":"y"}})"
        "\r\n\t ";
    auto pack = read_pack_document(text);
    ASSERT_THAT(pack, IsOk());
    EXPECT_FALSE(pack->program_id);
    EXPECT_FALSE(pack->program_versions);
    // An absent description becomes an empty string. Writing null for it is an error, as the table
    // above shows, so the two are not interchangeable.
    EXPECT_EQ(pack->description, "");
    EXPECT_TRUE(pack->requires_packs.empty());
    EXPECT_FALSE(pack->requires_program_closed);
    ASSERT_EQ(pack->components.size(), 2u);
    const auto& c = pack->components[0];
    EXPECT_EQ(c.kind, ComponentKind::Extension);
    // Here null and an absent key mean the same; all three optional component keys were given as
    // null.
    EXPECT_FALSE(c.default_selected);
    EXPECT_FALSE(c.fallback_for);
    EXPECT_FALSE(c.preview);
    ASSERT_TRUE(pack->components[1].preview);
    EXPECT_EQ(pack->components[1].preview->colors, std::vector<std::string>{"#fff"});
    // A preview may name colors alone; the absent font list is empty.
    EXPECT_TRUE(pack->components[1].preview->fonts.empty());
    ASSERT_EQ(pack->files.size(), 2u);
    // An absent list and an empty one must stay apart: treating [] as no restriction would install
    // the file on all platforms instead of none.
    EXPECT_FALSE(pack->files[0].platforms);  // null: every platform
    ASSERT_TRUE(pack->files[1].platforms);   // empty: no platform
    EXPECT_TRUE(pack->files[1].platforms->empty());
    EXPECT_EQ(pack->files[1].root, RootKind::ProjectTemplates);
    ASSERT_EQ(pack->actions.size(), 2u);
    // The type comes last in this action, so the reader cannot settle on a kind before it has seen
    // all the keys. The key zip belongs to another kind; it is skipped here, even though it occurs
    // twice and once as a number.
    ASSERT_TRUE(std::holds_alternative<InstallFont>(pack->actions[0]));
    EXPECT_EQ(std::get<InstallFont>(pack->actions[0]).display_name, "A");
    const auto& config = std::get<WriteConfig>(pack->actions[1]);
    EXPECT_EQ(config.root, RootKind::BlenderExtensionConfig);
    // Copying the map into a vector makes its order part of the comparison.
    const std::vector<std::pair<const std::string, std::string>> fields(config.fields.begin(), config.fields.end());
    // z was given as "1" and then as "3": the later value wins, and b comes first although it
    // stood between them. In these free maps a repeated key is no error, unlike the fixed keys of
    // the document.
    EXPECT_EQ(fields, (std::vector<std::pair<const std::string, std::string>>{{"b", "2"}, {"z", "3"}}));
    const std::vector<std::pair<const std::string, std::string>> sums(pack->sha256.begin(), pack->sha256.end());
    // The checksum map follows the same rules: t keeps "y", and s is sorted before it.
    EXPECT_EQ(sums, (std::vector<std::pair<const std::string, std::string>>{{"s", "1"}, {"t", "y"}}));
}

// The order follows the bytes and not an alphabet of some language: B is 0x42, a is 0x61, b is
// 0x62, and the escaped letter starts with 0xC3 in UTF-8. The result is therefore the same under
// any locale.
TEST(PackDocument, MapKeysAreInByteOrder) {
    auto pack = read_pack_document(doc(k_component, "[]", R"(,"sha256":{"b":"","\u00e4":"","B":"","a":""})"));
    ASSERT_THAT(pack, IsOk());
    std::vector<std::string> keys;
    for (const auto& [k, v] : pack->sha256) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xC3\xA4"}));
}

}  // namespace
}  // namespace pv
