/*
 * Exercises how mockup and social documents are named, written as JSON, parsed, and stored under a
 * project folder. Two sample documents and their exact stored texts are shared by the writer tests
 * and the storage tests, while short data fragments wrapped in an envelope feed the parser tests.
 * Pure text checks come first; the storage tests then go through a project on disk, where a
 * document is written or read by project id and relative path. The last tests put that storage
 * under strain with links, folder permissions and killed writers, and look at what is left on
 * disk.
 */
#include "core/projects/documents.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "core/error/mapping.h"
#include "core/json/reader.h"
#include "core/platform/under_root.h"
#include "tests/core/projects/fixture.h"
#include "tests/support/as_user.h"
#include "tests/support/expected.h"
#include "tests/support/folder_swap.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::make_project;
using test::ProjectsFixture;
using test::read_file;
using test::write_file;

using test::answer;

// Must stay in step with k_mockup_file, which holds the bytes this value is stored as. The
// placement mixes a whole number, a fraction and a negative, so 120 has to come out as 120.0 and
// -3 as -3.0.
auto mockup_document() -> ProjectDocument {
    MockupDocument data;
    data.template_id = "tee-front";
    data.color_id = "schwarz";
    data.design = MockupDesignRef{"Motive/logo.png"};
    data.placement = {120, 40.5, -3};
    data.background = background::Color{"#1A1A1A"};
    data.export_size_px = {2000, 2400};
    return {1, DocumentModule::Mockup, data};
}

// Paired with k_social_file. The texts hold quotes, a line break and non-ASCII letters: the first
// two must be escaped, while the umlaut and ß are written as plain UTF-8. The image without a
// value must be stored as null and not dropped.
auto social_document() -> ProjectDocument {
    SocialDocument data;
    data.template_id = "post-launch";
    data.format = SocialFormat::ReelCover;
    data.texts = {{"title", "Neu \"da\"\n"}, {"Body", "größer"}};
    data.images = {{"hero", SocialImageRef{"Motive/a.jpg", {512, 0.25}}}, {"gone", std::nullopt}};
    data.export_format = ExportFormat::Jpeg;
    return {1, DocumentModule::Social, data};
}

// Compared byte for byte, so key order, the two-space indent, the decimals and the missing line
// break after the last brace are all part of the expectation.
const std::string k_mockup_file = R"({
  "schemaVersion": 1,
  "module": "mockup",
  "data": {
    "templateId": "tee-front",
    "colorId": "schwarz",
    "design": {
      "relPath": "Motive/logo.png"
    },
    "placement": {
      "widthMm": 120.0,
      "offsetTopMm": 40.5,
      "offsetCenterMm": -3.0
    },
    "background": {
      "kind": "color",
      "hex": "#1A1A1A"
    },
    "exportSizePx": {
      "width": 2000.0,
      "height": 2400.0
    }
  }
})";

// "Body" stands before "title" although the sample lists it second, because map keys are written
// in byte order and capitals sort before small letters. Color overrides that were never set still
// appear, as an empty object on one line.
const std::string k_social_file = R"({
  "schemaVersion": 1,
  "module": "social",
  "data": {
    "templateId": "post-launch",
    "format": "reelCover",
    "texts": {
      "Body": "größer",
      "title": "Neu \"da\"\n"
    },
    "images": {
      "gone": null,
      "hero": {
        "relPath": "Motive/a.jpg",
        "focal": {
          "x": 512.0,
          "y": 0.25
        }
      }
    },
    "colorOverrides": {},
    "exportFormat": "jpeg"
  }
})";

// The smallest mockup data the readers accept: "design" is left out, and a missing design reads as
// none. The cases below edit this text by search, so its exact spelling and spacing matter to
// them.
const std::string k_mockup_data =
    R"({"templateId": "t", "colorId": "c", "placement": {"widthMm": 1, "offsetTopMm": 2, "offsetCenterMm": 3},
        "background": {"kind": "transparent"}, "exportSizePx": {"width": 10, "height": 20}})";
// The social counterpart, with its maps present but empty. Tests replace pieces such as "texts":
// {} with their own content.
const std::string k_social_data =
    R"({"templateId": "s", "format": "post", "texts": {}, "images": {}, "colorOverrides": {}, "exportFormat": "png"})";

// Pastes its arguments in unquoted and unchecked, apart from the quotes around the module. The
// version is text for that reason: "256", "1.5" or "null" can be put where a number belongs.
auto envelope(std::string_view module, std::string_view data, std::string_view version = "1") -> std::string {
    return "{\"schemaVersion\": " + std::string(version) + ", \"module\": \"" + std::string(module) +
           "\", \"data\": " + std::string(data) + "}";
}

// A mockup document whose stored form has exactly `bytes` bytes.
auto document_of_size(std::size_t bytes) -> ProjectDocument {
    // Works by padding the template id. The result is compared against the size limit, so it has
    // to be exact to the byte.
    ProjectDocument doc = mockup_document();
    auto& data = std::get<MockupDocument>(doc.data);
    data.template_id.clear();
    // Measured with an empty id, so the quotes around it are already counted. Each 'x' then adds
    // one byte, as it needs no escaping. `bytes` must not be below this base, because the
    // subtraction is unsigned and would wrap to a huge length.
    const std::size_t base = project_document_json(doc)->size();
    data.template_id.assign(bytes - base, 'x');
    return doc;
}

// The suffix alone picks the module, and only then is the folder compared with it.
// "Social/a.mockup.json" is therefore refused with the text about Mockups, not the one about
// Social.
TEST(DocumentPath, TheSuffixChoosesTheFolderWhichMustHoldTheFileDirectly) {
    const std::string mockups = "relPath: Dokumente dieser Art liegen direkt im Ordner Mockups";
    const std::string social = "relPath: Dokumente dieser Art liegen direkt im Ordner Social";
    struct Case {
        std::string path;
        std::string expected;  // "mockup", "social" or the refusal
    };
    // Backslashes count as separators and the suffix ignores case, but the folder name does not:
    // "Mockups/B.MOCKUP.JSON" passes while "mockups/a.mockup.json" is refused. A leading or
    // doubled slash is refused too, so it is not quietly tidied away.
    const std::vector<Case> cases = {
        {"Mockups/a.mockup.json", "mockup"},
        {"Social/a.social.json", "social"},
        {"Mockups\\a.mockup.json", "mockup"},
        {"Mockups/B.MOCKUP.JSON", "mockup"},
        {"Social/x.Social.Json", "social"},
        {"Mockups/sub/a.mockup.json", mockups},
        {"Mockups\\sub/a.mockup.json", mockups},
        {"a.mockup.json", mockups},
        {"/Mockups/a.mockup.json", mockups},
        {"Mockups//a.mockup.json", mockups},
        {"Social/a.mockup.json", mockups},
        {"mockups/a.mockup.json", mockups},
        {"MOCKUPS/a.mockup.json", mockups},
        {"Mockups/b.social.json", social},
        {"Mockups/a.json", "relPath: Kein Mockup- oder Social-Dokument"},
        {"Mockups/", "relPath: Kein Mockup- oder Social-Dokument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto module = check_document_path(c.path);
        // Folds both outcomes into one string, the module's name on success or the refusal's text,
        // so that a single column in the table can state either.
        EXPECT_EQ(module ? std::string(json::to_name(*module)) : answer(module.error()), c.expected);
    }
}

TEST(DocumentWriter, WritesTheIndentedFileFormByteForByte) {
    EXPECT_EQ(*project_document_json(mockup_document()), k_mockup_file);
    EXPECT_EQ(*project_document_json(social_document()), k_social_file);

    // Covers the two forms the samples lack: a design that is not set, and a background made of
    // nothing but its kind.
    ProjectDocument bare = mockup_document();
    auto& data = std::get<MockupDocument>(bare.data);
    data.design.reset();
    data.background = background::Template{};
    const std::string text = *project_document_json(bare);
    // The unset design has to be written as null. Reading would accept a missing key as well, so
    // only a look at the text can tell the two apart.
    EXPECT_NE(text.find("\n    \"design\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("\"background\": {\n      \"kind\": \"template\"\n    },"), std::string::npos);
    // The file ends with the closing brace and no line break, which the exact size checks further
    // down also count on.
    EXPECT_EQ(text.back(), '}');
}

// Compares both the value and the second text. Equal values alone would not show a change in
// number format or key order, and equal texts alone would not show a field that is lost on
// writing.
TEST(DocumentWriter, WriteReadWriteGivesTheSameBytes) {
    for (const ProjectDocument& doc : {mockup_document(), social_document()}) {
        const std::string first = *project_document_json(doc);
        auto read = parse_project_document(first);
        ASSERT_THAT(read, IsOk());
        EXPECT_EQ(*read, doc);
        EXPECT_EQ(*project_document_json(*read), first);
    }
}

// The file reader and the page's request reader on the same texts; "ok" or
// the reader's message (the file's with line and column).
TEST(DocumentReaders, FileAndRequestFormsAcceptAndRefuseAsDeclared) {
    // Ends right before the line number because the file reader appends a position. The request
    // reader works on a parsed value, which has no positions, so its message is the bare sentence.
    const std::string untagged_file_end = "data did not match any variant of untagged enum ProjectDocumentData at line ";
    const std::string untagged = "data did not match any variant of untagged enum ProjectDocumentData";
    // Replaces the first occurrence of `from` in a copy of the data. `from` must occur in it,
    // since a failed search gives npos and replace then throws std::out_of_range.
    auto with_data = [](std::string_view from, std::string_view to, const std::string& data) {
        std::string out = data;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    struct Case {
        std::string name;
        std::string text;
        std::string file;     // "ok", or the start of the message
        std::string request;  // "ok", or the message; empty: not read as a request (no JSON value)
    };
    // The two readers differ mainly on repeated keys and on enum values given as a number. In a
    // file a repeated envelope key is named as a duplicate, one inside the data fails with the
    // general "untagged enum" message, and one inside a map such as "texts" is accepted; a request
    // accepts all three. Numbers for format, exportFormat and kind pass only in a request and only
    // within range: format 3 is read, 4 is refused. The module refuses a number in both. Versions
    // 0 and 2 are read here, as only the storage functions insist on version 1.
    const std::vector<Case> cases = {
        {"mockup", envelope("mockup", k_mockup_data), "ok", "ok"},
        {"social", envelope("social", k_social_data), "ok", "ok"},
        {"version 0 and 2 are read", envelope("mockup", k_mockup_data, "0"), "ok", "ok"},
        {"version 2", envelope("mockup", k_mockup_data, "2"), "ok", "ok"},
        {"version 256", envelope("mockup", k_mockup_data, "256"), "invalid value: integer `256`, expected u8 at line 1",
         "invalid value: integer `256`, expected u8"},
        {"version 1.5", envelope("mockup", k_mockup_data, "1.5"),
         "invalid type: floating point `1.5`, expected u8 at line 1", "invalid type: floating point `1.5`, expected u8"},
        {"version 1.0", envelope("mockup", k_mockup_data, "1.0"),
         "invalid type: floating point `1.0`, expected u8 at line 1", "invalid type: floating point `1.0`, expected u8"},
        {"version -1", envelope("mockup", k_mockup_data, "-1"), "invalid value: integer `-1`, expected u8 at line 1",
         "invalid value: integer `-1`, expected u8"},
        {"version null", envelope("mockup", k_mockup_data, "null"), "invalid type: null, expected u8 at line 1",
         "invalid type: unit value, expected u8"},
        {"missing keys in declared order", R"({"module": "social"})",
         "missing field `schemaVersion` at line 1", "missing field `schemaVersion`"},
        {"module of another name", envelope("Mockup", k_mockup_data),
         "unknown variant `Mockup`, expected `mockup` or `social` at line 1",
         "unknown variant `Mockup`, expected `mockup` or `social`"},
        {"module as an index", R"({"schemaVersion": 1, "module": 0, "data": )" + k_mockup_data + "}",
         "invalid type: integer `0`, expected string or map at line 1",
         "invalid type: integer `0`, expected string or map"},
        {"module as a one-key object", R"({"schemaVersion": 1, "module": {"social": null}, "data": )" + k_social_data + "}",
         "ok", "ok"},
        {"envelope as an array", "[1, \"social\", " + k_social_data + "]", "ok", "ok"},
        {"envelope array too short", "[1, \"social\"]",
         "invalid length 2, expected struct ProjectDocument with 3 elements at line 1",
         "invalid length 2, expected struct ProjectDocument with 3 elements"},
        {"envelope of the wrong type", "\"doc\"", "invalid type: string \"doc\", expected struct ProjectDocument at line 1",
         "invalid type: string \"doc\", expected struct ProjectDocument"},
        {"unknown keys anywhere", R"({"x": [1], "schemaVersion": 1, "module": "mockup", "data": )" +
                                      with_data("\"widthMm\": 1", "\"widthMm\": 1, \"extra\": {}", k_mockup_data) + "}",
         "ok", "ok"},
        {"repeated envelope key", R"({"schemaVersion": 1, "schemaVersion": 1, "module": "mockup", "data": )" +
                                      k_mockup_data + "}",
         "duplicate field `schemaVersion` at line 1", "ok"},
        {"repeated key inside the data", envelope("mockup", with_data("\"colorId\": \"c\"",
                                                                      "\"colorId\": \"c\", \"colorId\": \"d\"", k_mockup_data)),
         untagged_file_end, "ok"},
        {"repeated key inside a map", envelope("social", with_data("\"texts\": {}", "\"texts\": {\"a\": \"1\", \"a\": \"2\"}",
                                                                   k_social_data)),
         "ok", "ok"},
        {"kind after hex", envelope("mockup", with_data("{\"kind\": \"transparent\"}", "{\"hex\": \"#fff\", \"kind\": \"color\"}", k_mockup_data)),
         "ok", "ok"},
        {"a second kind", envelope("mockup", with_data("{\"kind\": \"transparent\"}", "{\"kind\": \"template\", \"kind\": \"transparent\"}", k_mockup_data)),
         untagged_file_end, "ok"},
        {"color without hex", envelope("mockup", with_data("\"transparent\"", "\"color\"", k_mockup_data)),
         untagged_file_end, untagged},
        {"images entry without focal", envelope("social", with_data("\"images\": {}", "\"images\": {\"a\": {\"relPath\": \"x\"}}", k_social_data)),
         untagged_file_end, untagged},
        {"texts value null", envelope("social", with_data("\"texts\": {}", "\"texts\": {\"a\": null}", k_social_data)),
         untagged_file_end, untagged},
        {"format reel", envelope("social", with_data("\"post\"", "\"reel\"", k_social_data)), untagged_file_end, untagged},
        {"exportFormat jpg", envelope("social", with_data("\"png\"", "\"jpg\"", k_social_data)), untagged_file_end,
         untagged},
        {"exportFormat by index", envelope("social", with_data("\"png\"", "1", k_social_data)), untagged_file_end, "ok"},
        {"format by index", envelope("social", with_data("\"post\"", "3", k_social_data)), untagged_file_end, "ok"},
        {"format index past the end", envelope("social", with_data("\"post\"", "4", k_social_data)), untagged_file_end,
         untagged},
        {"kind by index", envelope("mockup", with_data("\"transparent\"", "2", k_mockup_data)), untagged_file_end, "ok"},
        {"background as an array", envelope("mockup", with_data("{\"kind\": \"transparent\"}", "[\"color\", \"#000\"]", k_mockup_data)),
         "ok", "ok"},
        {"byte-order mark", "\xEF\xBB\xBF" + envelope("mockup", k_mockup_data), "expected value at line 1", ""},
        {"text after the value", envelope("mockup", k_mockup_data) + " x", "trailing characters at line", ""},
        {"white space around the value", " \r\n\t" + envelope("mockup", k_mockup_data) + "\n\t \r\n", "ok", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto from_file = parse_project_document(c.text);
        const std::string file = from_file ? "ok" : from_file.error().to_string();
        // Only the start is compared, so the cases need not give the line and column at which each
        // file text fails. The request message below is compared whole.
        EXPECT_TRUE(file.starts_with(c.file)) << file;
        if (c.request.empty()) continue;
        auto value = json::parse(c.text);
        ASSERT_THAT(value, IsOk());
        // Takes the path of a page request: the text is parsed into a generic value first, and the
        // document is decoded from that under its own reading rules.
        auto from_request = json::decode<ProjectDocument>(*value, k_document_request_reading);
        EXPECT_EQ(from_request ? "ok" : from_request.error().to_string(), c.request);
    }
}

TEST(DocumentReaders, WhatIsReadIsWhatTheTextSaid) {
    // A later map key wins; keys come out in byte order; 120 becomes 120.0.
    auto doc = parse_project_document(envelope(
        "social", R"({"templateId": "s", "format": "story", "texts": {"b": "2", "a": "1", "b": "3"},
        "images": {"hero": null}, "colorOverrides": {"background": "#000", "Z": "#fff"}, "exportFormat": "png"})"));
    ASSERT_THAT(doc, IsOk());
    const auto& social = std::get<SocialDocument>(doc->data);
    // "b" occurs twice in the text, as "2" and then "3", and the later one is kept.
    EXPECT_EQ(social.texts, (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}}));
    EXPECT_EQ(social.images.at("hero"), std::nullopt);
    const std::string written = *project_document_json(*doc);
    // "Z" was given after "background" but is written before it, since a capital Z has the smaller
    // byte value.
    EXPECT_LT(written.find("\"Z\""), written.find("\"background\""));

    // Data with every key of both shapes is mockup data; a template keeps no hex.
    auto both = parse_project_document(envelope(
        "social", R"({"templateId": "t", "colorId": "c", "format": "post", "texts": {}, "images": {},
        "colorOverrides": {}, "exportFormat": "png", "placement": {"widthMm": 120, "offsetTopMm": 0,
        "offsetCenterMm": 0}, "background": {"hex": "#fff", "kind": "template"}, "exportSizePx": [1, 2]})"));
    // The envelope says social, yet the data is read as a mockup, so parsing does not hold the
    // module against the shape of the data. Reading and writing through a project do make that
    // check.
    ASSERT_THAT(both, IsOk());
    const auto& mockup = std::get<MockupDocument>(both->data);
    EXPECT_EQ(mockup.background, MockupBackground(background::Template{}));
    EXPECT_EQ(mockup.design, std::nullopt);
    // A size may also be given as an array, taken in the order width, height.
    EXPECT_EQ(mockup.export_size_px, (Size{1, 2}));
    EXPECT_EQ(project_document_json(*both)->find("hex"), std::string::npos);

    auto value = json::parse(envelope("social", R"({"templateId": "s", "format": 1, "texts": {}, "images": {},
        "colorOverrides": {}, "exportFormat": 1})"));
    auto by_index = json::decode<ProjectDocument>(*value, k_document_request_reading);
    ASSERT_THAT(by_index, IsOk());
    // Numbers count from zero in declared order, so 1 means the second value of each enum.
    // Reordering either enum would change what such a request means.
    EXPECT_EQ(std::get<SocialDocument>(by_index->data).format, SocialFormat::PostTall);
    EXPECT_EQ(std::get<SocialDocument>(by_index->data).export_format, ExportFormat::Jpeg);
}

TEST(DocumentParseError, NamesTheFileAndThePlace) {
    auto failed = parse_project_document("{\n  \"schemaVersion\": 1,\n  x");
    ASSERT_THAT(failed, IsError());
    EXPECT_EQ(answer(document_parse_error(failed.error())),
              "relPath: Dokument nicht lesbar: key must be a string at line 3 column 3");
}

// A fresh project with id "p1" and both document folders, for one test at a time. `f` has to stay
// declared before `folder`, because members are initialised in that order and the folder's path is
// taken from `f`.
struct DocumentProject {
    ProjectsFixture f;
    fs::path folder = f.projects() / "P";
    DocumentProject() {
        make_project(folder, "p1", "P");
        fs::create_directories(folder / "Mockups");
        fs::create_directories(folder / "Social");
    }
    auto write(std::string_view rel, const ProjectDocument& doc) {
        return write_project_document(f.env(), "p1", rel, doc);
    }
    auto read(std::string_view rel) { return read_project_document(f.env(), "p1", rel); }
};

TEST(DocumentBodies, RefusalsComeInTheirOrderAndChangeNothing) {
    DocumentProject p;
    // Wrong twice over for a Social path: an unsupported version and a module of the other kind.
    // The expected message is the one about the version, which fixes the order of the two checks.
    ProjectDocument v2 = social_document();
    v2.schema_version = 2;
    v2.module = DocumentModule::Mockup;
    // The module agrees with a Mockups path, but the data is still social, so only a check of the
    // data's own shape can refuse it.
    ProjectDocument shape = social_document();
    shape.module = DocumentModule::Mockup;
    struct Case {
        std::string name;
        std::string project;
        std::string rel;
        ProjectDocument doc;
        std::string expected;
    };
    // Several cases break a later rule as well, to pin the order. The first has an unknown project
    // and a path that is no document path, and must answer notFound; the second has a wrong folder
    // and a module that does not fit the suffix, and must name the folder. "CON" is a device name
    // reserved on Windows, refused although the path is otherwise well formed.
    const std::vector<Case> cases = {
        {"project first", "nope", "x.json", mockup_document(), "notFound"},
        {"path", "p1", "Mockups/a.social.json", mockup_document(),
         "relPath: Dokumente dieser Art liegen direkt im Ordner Social"},
        {"version before module", "p1", "Social/a.social.json", v2, "document: Nur schemaVersion 1 wird unterstützt"},
        {"module", "p1", "Social/a.social.json", mockup_document(), "document: Das Modul passt nicht zur Dateiendung"},
        {"shape of the data", "p1", "Mockups/a.mockup.json", shape, "document: Das Modul passt nicht zur Dateiendung"},
        {"size", "p1", "Mockups/a.mockup.json", document_of_size(k_max_document_bytes + 1),
         "document: Das Dokument ist größer als 1 MB"},
        {"unsafe name", "p1", "Mockups/CON.mockup.json", mockup_document(), "path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto written = write_project_document(p.f.env(), c.project, c.rel, c.doc);
        ASSERT_THAT(written, IsError());
        const std::string got = answer(written.error());
        // A prefix is enough here because the last case states only the start of its message.
        EXPECT_TRUE(got.starts_with(c.expected)) << got;
    }
    // Empty folders rule out a leftover temporary file as well as a document, and the empty event
    // list shows that a refused write is not announced.
    EXPECT_TRUE(fs::is_empty(p.folder / "Mockups"));
    EXPECT_TRUE(fs::is_empty(p.folder / "Social"));
    EXPECT_TRUE(p.f.events.empty());
}

TEST(DocumentBodies, WritesReadsBackAndTellsThePage) {
    DocumentProject p;
    auto entry = p.write("Social\\Launch.social.json", social_document());
    ASSERT_THAT(entry, IsOk());
    // The path went in with a backslash and comes back with a slash, so callers should use the
    // returned form from here on.
    EXPECT_EQ(entry->rel_path, "Social/Launch.social.json");
    EXPECT_EQ(entry->module, DocumentModule::Social);
    EXPECT_EQ(entry->program_id, std::nullopt);
    EXPECT_EQ(read_file(p.folder / "Social/Launch.social.json"), k_social_file);
    // Exactly one event, carrying the project's id. The count is checked again after the read,
    // which must not add another.
    EXPECT_EQ(p.f.events, (std::vector<std::optional<std::string>>{"p1"}));

    auto back = p.read("Social/Launch.social.json");
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(*back, social_document());
    EXPECT_EQ(p.f.events.size(), 1u);

    // Nothing there, and no folder there, read as none.
    EXPECT_EQ(*p.read("Mockups/neu.mockup.json"), std::nullopt);
    // Works only because the folder is empty, the document above having gone to Social; fs::remove
    // does not delete a folder with content.
    fs::remove(p.folder / "Mockups");
    EXPECT_EQ(*p.read("Mockups/neu.mockup.json"), std::nullopt);
}

// Puts the files on disk directly, since the write function would refuse such content. Messages
// start with relPath here, not with document as on writing, because the fault lies in the stored
// file.
TEST(DocumentBodies, StoredFilesAreCheckedOnReading) {
    DocumentProject p;
    struct Case {
        std::string name;
        std::string rel;
        std::string content;
        std::string expected;
    };
    // "nope" fails at column 2 because its n could still begin null. The oversized file holds
    // nothing but spaces, so the answer about size also shows that the size is looked at before
    // the content is parsed.
    const std::vector<Case> cases = {
        {"not json", "Social/a.social.json", "nope", "relPath: Dokument nicht lesbar: expected ident at line 1 column 2"},
        {"version 2", "Social/a.social.json", envelope("social", k_social_data, "2"),
         "relPath: Dokumentversion wird nicht unterstützt"},
        {"module", "Social/a.social.json", envelope("mockup", k_mockup_data), "relPath: Das Dokument gehört zu einem anderen Modul"},
        {"shape", "Social/a.social.json", envelope("social", k_mockup_data),
         "relPath: Das Dokument gehört zu einem anderen Modul"},
        {"too large", "Mockups/a.mockup.json", std::string(k_max_document_bytes + 1, ' '),
         "relPath: Das Dokument ist größer als 1 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(p.folder / c.rel, c.content);
        auto read = p.read(c.rel);
        ASSERT_THAT(read, IsError());
        EXPECT_EQ(answer(read.error()), c.expected);
    }
}

TEST(DocumentBodies, TheLimitIsTwoToTheTwentiethBytesInclusive) {
    DocumentProject p;
    const auto path = p.folder / "Mockups/big.mockup.json";
    const ProjectDocument exact = document_of_size(k_max_document_bytes);
    ASSERT_THAT(p.write("Mockups/big.mockup.json", exact), IsOk());
    // The file holds just the JSON text. One added byte, such as a final line break, would push
    // this document over the limit.
    EXPECT_EQ(fs::file_size(path), k_max_document_bytes);
    auto read = p.read("Mockups/big.mockup.json");
    // There are two layers to pass: the outer one is false on an error, the inner one when there
    // is no file.
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, exact);

    const std::string before = read_file(path);
    auto refused = p.write("Mockups/big.mockup.json", document_of_size(k_max_document_bytes + 1));
    ASSERT_THAT(refused, IsError());
    EXPECT_EQ(answer(refused.error()), "document: Das Dokument ist größer als 1 MB");
    // A refused write must leave the earlier document as it was, and no entry starting with a dot
    // may stay behind in the folder.
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(test::entries_with_prefix(p.folder / "Mockups", ".").size(), 0u);

    // One byte more on disk, here white space after the value, is refused unread.
    write_file(path, before + " ");
    // White space after the value is fine for the parser, so nothing but the size can cause this
    // refusal.
    auto too_large = p.read("Mockups/big.mockup.json");
    ASSERT_THAT(too_large, IsError());
    EXPECT_EQ(answer(too_large.error()), "relPath: Das Dokument ist größer als 1 MB");
}

TEST(DocumentBodies, ALinkedFolderIsRefusedOnBothWays) {
    DocumentProject p;
    const auto elsewhere = p.f.tmp / "elsewhere";
    fs::create_directories(elsewhere);
    fs::remove(p.folder / "Mockups");
    fs::create_directory_symlink(elsewhere, p.folder / "Mockups");
    auto written = p.write("Mockups/a.mockup.json", mockup_document());
    ASSERT_THAT(written, IsError());
    EXPECT_TRUE(answer(written.error()).starts_with("path: ")) << answer(written.error());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // Places a valid document behind the link. Were the link followed, the read would succeed, so
    // the error can only come from the link itself.
    write_file(elsewhere / "a.mockup.json", k_mockup_file);
    auto read = p.read("Mockups/a.mockup.json");
    ASSERT_THAT(read, IsError());
    EXPECT_TRUE(answer(read.error()).starts_with("path: ")) << answer(read.error());
    EXPECT_EQ(read_file(elsewhere / "a.mockup.json"), k_mockup_file);
}

// The documents' folder swapped for a link to outside and back, over and
// over, while documents are written: none of them, nor a temporary file of
// theirs, lands outside the project. Both ways of opening below the root are
// raced.
TEST(DocumentBodies, AFolderSwappedForALinkDuringWritesNeverLeadsOut) {
    constexpr int k_writes = 500;
    DocumentProject p;
    const auto outside = p.f.tmp / "draussen";
    fs::create_directories(outside);
    // The link is made beforehand and inside the project, ready to trade places with the real
    // folder while the writes run.
    fs::create_directory_symlink(outside, p.folder / "tausch");
    for (const auto way : {detail::BeneathWay::Native, detail::BeneathWay::NameByName}) {
        detail::set_beneath_way(way);
        const auto run = test::run_while_swapped(p.folder / "Mockups", p.folder / "tausch", outside, [&] {
            // Each write gets its own name from the way and the counter. Results are dropped on
            // purpose: a write that meets the link may fail, and only where files end up matters.
            for (int i = 0; i < k_writes; ++i)
                (void)p.write(fmt::format("Mockups/{}-{}.mockup.json", static_cast<int>(way), i), mockup_document());
        });
        // Without at least one swap the leak check below would pass without having tested
        // anything.
        EXPECT_GT(run.swaps, 0);
        EXPECT_EQ(run.leaked, std::vector<std::string>{}) << run.swaps << " swaps";
    }
    // The chosen way is a process-wide setting, so it is put back for later tests. The checks in
    // the loop are EXPECT, not ASSERT, so a failure there does not skip this line.
    detail::set_beneath_way(detail::BeneathWay::Native);
}

TEST(DocumentBodies, AFolderTheUserMayNotChangeRefusesTheWrite) {
    DocumentProject p;
    const auto path = p.folder / "Mockups/a.mockup.json";
    ASSERT_THAT(p.write("Mockups/a.mockup.json", mockup_document()), IsOk());
    // Mode 0555 still lets everyone list and enter the folder, but takes away the right to create,
    // rename or delete entries in it.
    fs::permissions(p.folder / "Mockups", fs::perms(0555));
    ProjectDocument changed = mockup_document();
    // The attempted document has to differ from the stored one, or the comparison at the end could
    // not tell whether the write went through.
    std::get<MockupDocument>(changed.data).color_id = "weiss";
    // Root is not held back by mode bits, so the attempt has to run as another user to meet the
    // refusal at all.
    const int status = test::run_as_nobody([&] {
        auto written = p.write("Mockups/a.mockup.json", changed);
        return !written && answer(written.error()) == "permissionDenied";
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(path), k_mockup_file);
}

// A writer killed at any moment leaves one of the two documents, whole.
TEST(DocumentBodies, AKilledWriterLeavesOneWholeDocument) {
    DocumentProject p;
    const std::string rel = "Mockups/crash.mockup.json";
    // Both documents are large, to give the kill a fair chance of landing in the middle of a
    // write, and they differ in length and color so that a mixture equals neither. The second ends
    // up at 1,039,996 bytes, as "rot" is four letters shorter than "schwarz".
    const ProjectDocument first = document_of_size(1'000'000);
    ProjectDocument second = document_of_size(1'040'000);
    std::get<MockupDocument>(second.data).color_id = "rot";
    ASSERT_THAT(p.write(rel, first), IsOk());
    // A fixed seed repeats the same series of delays on each run, between 0 and 20 milliseconds.
    // The point each kill hits still varies with the machine.
    std::mt19937 random(20261219);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int round = 0; round < 200; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Never ends by itself, so the child leaves only through the kill or through _exit.
            // That call skips destructors and the test framework, which belong to the parent; a
            // normal return would clean up the shared project folder.
            for (int i = 0;; ++i) {
                auto written = p.write(rel, i % 2 == 0 ? second : first);
                if (!written) {
                    std::fprintf(stderr, "%s\n", answer(written.error()).c_str());
                    ::_exit(1);
                }
            }
        }
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting comes before reading: once the child is reaped, nothing can still be changing
        // the file.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // True only if the signal ended the child. A failed write exits with 1 instead and is
        // reported here, so it cannot pass for a successful round.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own in round " << round;
        auto read = p.read(rel);
        // The file must be there after each round, even if the kill came before the child's first
        // write, because a whole document was stored before the loop began.
        ASSERT_TRUE(read && *read) << "round " << round;
        ASSERT_TRUE(**read == first || **read == second) << "round " << round;
    }
}

}  // namespace
}  // namespace pv
