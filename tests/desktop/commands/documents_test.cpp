// The document commands, templates_list and project_new_file through the real
// command table, over one project and a packs folder written here.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/catalog/load.h"
#include "core/catalog/store.h"
#include "core/projects/documents.h"
#include "core/settings/store.h"
#include "desktop/commands/projects.h"
#include "tests/core/projects/fixture.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::testing {
namespace {

// Records the project ids of ProjectsChanged events and drops the other kinds, so a test can
// compare exactly which projects were announced and how often. The mutex covers both sides, since
// a command may emit from a thread other than the one that checks.
class ChangedEvents final : public AppEventSink {
public:
    void emit(AppEvent event) override {
        std::lock_guard lock(mutex);
        // An event without a project id is kept as an empty string, so it still shows up as a
        // surplus entry instead of vanishing.
        if (auto* changed = std::get_if<ProjectsChanged>(&event)) ids.push_back(changed->project_id.value_or(""));
    }
    // Hands over the ids and leaves the list empty, so each check sees only what was emitted since
    // the last one.
    auto take() -> std::vector<std::string> {
        std::lock_guard lock(mutex);
        return std::exchange(ids, {});
    }
    std::mutex mutex;
    std::vector<std::string> ids;
};

using test::put;

constexpr const char* k_id = "11111111-1111-4111-8111-111111111111";

// The keys x, y and z belong to no known field and have to be gone from the stored file. The
// design key is left out on purpose of the input, and the read answers it as null.
constexpr std::string_view k_mockup_data =
    R"({"templateId":"tee","colorId":"black","placement":{"widthMm":40,"offsetTopMm":5,"offsetCenterMm":-2.5,"x":1},)"
    R"("background":{"kind":"color","hex":"#fff","y":2},"exportSizePx":{"width":2000,"height":2400},"z":3})";
// The texts stand in the order b, a and the format is the number 1; the read gives them back as a,
// b and "jpeg".
constexpr std::string_view k_social_data =
    R"({"templateId":"s","format":"story","texts":{"b":"2","a":"1"},"images":{"hero":null},)"
    R"("colorOverrides":{},"exportFormat":1})";

// The data is spliced in as raw JSON, so a caller can pair a module name with data of the other
// module's shape or with an unsupported version.
auto document(std::string_view module, std::string_view data, int version = 1) -> std::string {
    return R"({"schemaVersion":)" + std::to_string(version) + R"(,"module":")" + std::string(module) +
           R"(","data":)" + std::string(data) + "}";
}

class DocumentsCommandsTest : public FamilyTest {
protected:
    DocumentsCommandsTest() {
        table = commands::CommandTable::from({commands::projects_commands()});
        // The project is on disk before load() runs, and the recording sink is set after it, so
        // the events counted are those of the commands that follow.
        project = home / "Dokumente" / "Plovan Studio" / "Projekte" / "Innen";
        test::make_project(project, k_id, "Innen");
        load();
        app->events = events;
    }

    // The document goes in as raw JSON, while the path and id are put between quotes without
    // escaping. A backslash in a path must therefore arrive already escaped for JSON.
    auto write(std::string_view rel, const std::string& doc, std::string id = k_id) -> shell::Answer {
        return call("project_write_document", R"({"req":{"projectId":")" + id + R"(","relPath":")" +
                                                  std::string(rel) + R"(","document":)" + doc + "}}");
    }
    auto read_doc(std::string_view rel, std::string id = k_id) -> shell::Answer {
        return call("project_read_document",
                    R"({"req":{"projectId":")" + id + R"(","relPath":")" + std::string(rel) + R"("}})");
    }

    fs::path project;
    std::shared_ptr<ChangedEvents> events = std::make_shared<ChangedEvents>();
};

// Several cases break more than one rule at once, and the error that comes back shows which check
// runs first: project, then file ending, then folder, then schema version, then module.
TEST_F(DocumentsCommandsTest, BothCommandsRefuseInTheirOrder) {
    const std::string mockup = document("mockup", k_mockup_data);
    const auto invalid = [](std::string field, std::string reason) {
        return R"({"kind":"invalidInput","field":")" + field + R"(","reason":")" + reason + R"("})";
    };
    struct Case {
        std::string rel;
        std::string doc;  // empty: only the read is tried
        std::string id;
        std::string write_error;
        std::string read_error;
    };
    const std::string folder_mockups = invalid("relPath", "Dokumente dieser Art liegen direkt im Ordner Mockups");
    // The first case has an unknown project and a wrong ending and answers notFound; the second
    // keeps the ending but names a known project, and only then is the path refused.
    // Mockups/b.social.json also carries the wrong module, yet the folder is reported. Version 2
    // with a mockup in Social reports the version. The last case names the right module, but its
    // data has the social shape, which counts as a mismatch too. A read looks at the path alone,
    // so a path in order with no file behind it answers null.
    const Case cases[] = {
        {"Mockups/b.json", mockup, "nope", R"({"kind":"notFound","entity":"project","id":"nope"})",
         R"({"kind":"notFound","entity":"project","id":"nope"})"},
        {"Mockups/b.json", mockup, k_id, invalid("relPath", "Kein Mockup- oder Social-Dokument"),
         invalid("relPath", "Kein Mockup- oder Social-Dokument")},
        {"mockups/b.mockup.json", mockup, k_id, folder_mockups, folder_mockups},
        {"Mockups/a/b.mockup.json", mockup, k_id, folder_mockups, folder_mockups},
        {"/Mockups/b.mockup.json", mockup, k_id, folder_mockups, folder_mockups},
        {"Mockups/b.social.json", mockup, k_id,
         invalid("relPath", "Dokumente dieser Art liegen direkt im Ordner Social"),
         invalid("relPath", "Dokumente dieser Art liegen direkt im Ordner Social")},
        {"Social/b.social.json", document("mockup", k_mockup_data, 2), k_id,
         invalid("document", "Nur schemaVersion 1 wird unterstützt"), "null"},
        {"Social/b.social.json", document("mockup", k_mockup_data, 0), k_id,
         invalid("document", "Nur schemaVersion 1 wird unterstützt"), "null"},
        {"Social/b.social.json", mockup, k_id, invalid("document", "Das Modul passt nicht zur Dateiendung"), "null"},
        {"Mockups/b.mockup.json", document("mockup", k_social_data), k_id,
         invalid("document", "Das Modul passt nicht zur Dateiendung"), "null"},
    };
    for (const auto& c : cases) {
        auto w = write(c.rel, c.doc, c.id);
        EXPECT_EQ(w.body, c.write_error) << c.rel;
        auto r = read_doc(c.rel, c.id);
        EXPECT_EQ(r.body, c.read_error) << c.rel;
    }
    // Refused writes announce nothing and leave no trace on disk, not even the Social folder that
    // a successful write would need.
    EXPECT_TRUE(events->take().empty());
    EXPECT_FALSE(fs::exists(project / "Mockups/b.mockup.json"));
    EXPECT_FALSE(fs::exists(project / "Social"));
}

// These requests fail while the arguments are turned into the request type, before the command
// looks at anything. The answer is then plain Text and not a structured Error, and the project
// "a", which was not made here, is never reported as missing.
TEST_F(DocumentsCommandsTest, RequestsThatDoNotFitAreRefusedByTheFrame) {
    const std::string prefix_w = "invalid args `req` for command `project_write_document`: ";
    struct Case {
        std::string command;
        std::string args;
        std::string reason;  // empty: any reason
    };
    // Neither shape of the data fits: in one case a text is null, in the other everything but
    // templateId is missing. The message names the type as a whole and not the field at fault.
    const std::string untagged = "data did not match any variant of untagged enum ProjectDocumentData";
    // A struct may also come as an array of its fields in order, so an array is refused for its
    // length and not for being an array: [] stops at length 0, ["a"] at length 1. The schema
    // version must be a whole number in range: 1.0, -1 and 256 fail here, whereas 0 and 2 get
    // through to the command's own check in the test above. With both schemaVersion and data
    // absent, the first one is named.
    const Case cases[] = {
        {"project_write_document",
         R"({"req":{"projectId":"a","relPath":"Social/a.social.json","document":)" +
             document("social", R"({"templateId":"s","format":"post","texts":{"a":null},"images":{},"colorOverrides":{},"exportFormat":"png"})") +
             "}}",
         untagged},
        {"project_write_document",
         R"({"req":{"projectId":"a","relPath":"Mockups/a.mockup.json","document":)" +
             document("mockup", R"({"templateId":"tee"})") + "}}",
         untagged},
        {"project_write_document", R"({"req":[]})", "invalid length 0, expected struct ProjectWriteDocumentReq with 3 elements"},
        {"project_write_document", R"({"req":["a","b",[]]})", "invalid length 0, expected struct ProjectDocument with 3 elements"},
        {"project_write_document", R"({"req":["a","b",{"schemaVersion":1.0,"module":"mockup","data":{}}]})", ""},
        {"project_write_document", R"({"req":["a","b",{"schemaVersion":-1,"module":"mockup","data":{}}]})", ""},
        {"project_write_document", R"({"req":["a","b",{"schemaVersion":256,"module":"mockup","data":{}}]})", ""},
        {"project_write_document", R"({"req":["a","b",{"schemaVersion":1,"module":1,"data":{}}]})", ""},
        {"project_write_document", R"({"req":["a","b",{"module":"mockup"}]})", "missing field `schemaVersion`"},
        {"project_read_document", R"({"req":["a"]})", "invalid length 1, expected struct ProjectReadDocumentReq with 2 elements"},
        {"project_read_document", R"({})", "command project_read_document missing required key req"},
        {"project_new_file", R"({"req":{"projectId":"a","templateId":"t","fileName":"x","fileName":"y"}})",
         "duplicate field `fileName`"},
        {"project_new_file", R"({"req":["a","t"]})", "invalid length 2, expected struct ProjectNewFileReq with 3 elements"},
        {"project_new_file", R"({"req":{"projectId":"a","templateId":1,"fileName":"x"}})",
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto a = call(c.command, c.args);
        EXPECT_EQ(a.kind, shell::AnswerKind::Text) << c.args << " " << a.body;
        const std::string prefix = "invalid args `req` for command `" + c.command + "`: ";
        EXPECT_TRUE(a.body.starts_with(prefix)) << a.body;
        // Where no reason is given, only the prefix and the Text kind are pinned and the wording
        // stays open.
        if (!c.reason.empty()) {
            EXPECT_EQ(a.body, prefix + c.reason);
        }
    }
    EXPECT_TRUE(events->take().empty());
}

TEST_F(DocumentsCommandsTest, WritesTheIndentedFileReadsBackTheWrittenFormAndEmitsOncePerWrite) {
    EXPECT_EQ(read_doc("Mockups/neu.mockup.json").body, "null");  // no Mockups folder
    // A missing folder and a missing file in an existing folder answer alike: null, not an error.
    fs::create_directories(project / "Social");
    EXPECT_EQ(read_doc("Social/neu.social.json").body, "null");

    // Four backslashes in the source are two in the JSON and one after parsing, so the path sent
    // is Mockups\b.mockup.json. The entry has to name it with a forward slash, and the file has to
    // lie in the Mockups folder.
    auto w = write("Mockups\\\\b.mockup.json", document("mockup", k_mockup_data));
    ASSERT_EQ(w.kind, shell::AnswerKind::Result) << w.body;
    auto entry = parsed(w);
    EXPECT_EQ(entry.find("relPath")->as_string(), "Mockups/b.mockup.json");
    EXPECT_TRUE(entry.find("programId")->is_null());
    EXPECT_EQ(entry.find("module")->as_string(), "mockup");
    EXPECT_EQ(events->take(), std::vector<std::string>{k_id});
    const std::string stored = read(project / "Mockups/b.mockup.json");
    EXPECT_TRUE(stored.starts_with("{\n  \"schemaVersion\": 1,\n  \"module\": \"mockup\",\n  \"data\": {\n")) << stored;
    // Unknown keys are dropped on the way to disk, so the file holds only what the types know.
    EXPECT_EQ(stored.find("\"x\""), std::string::npos);
    // The file is indented but the answer is compact. Numbers with a fraction type come back as
    // such, 40 as 40.0, and the absent design is spelled out as null.
    EXPECT_EQ(read_doc("Mockups/b.mockup.json").body,
              R"({"schemaVersion":1,"module":"mockup","data":{"templateId":"tee","colorId":"black","design":null,)"
              R"("placement":{"widthMm":40.0,"offsetTopMm":5.0,"offsetCenterMm":-2.5},)"
              R"("background":{"kind":"color","hex":"#fff"},"exportSizePx":{"width":2000.0,"height":2400.0}}})");

    ASSERT_EQ(write("Social/b.social.json", document("social", k_social_data)).kind, shell::AnswerKind::Result);
    EXPECT_EQ(read_doc("Social/b.social.json").body,
              R"({"schemaVersion":1,"module":"social","data":{"templateId":"s","format":"story",)"
              R"("texts":{"a":"1","b":"2"},"images":{"hero":null},"colorOverrides":{},"exportFormat":"jpeg"}})");
    EXPECT_EQ(events->take(), std::vector<std::string>{k_id});

    // Writing the file directly gets round the check in the write command, so this mismatch is
    // left for the read to find. The error names relPath, since a read request has no document
    // field.
    put(project / "Social/m.social.json", document("mockup", k_mockup_data));
    EXPECT_EQ(read_doc("Social/m.social.json").body,
              R"({"kind":"invalidInput","field":"relPath","reason":"Das Dokument gehört zu einem anderen Modul"})");
    EXPECT_TRUE(events->take().empty());
}

// Measured on the indented form that is stored, not on what the page sent.
TEST_F(DocumentsCommandsTest, TheLimitHoldsForTheStoredFormOnEitherSide) {
    // The text is n letters that need no escaping, so each adds exactly one byte to the stored
    // file. The extra members land inside the data object, where an unknown key is dropped.
    const auto social = [](std::size_t n, std::string_view extra = "") {
        return document("social", R"({"templateId":"s","format":"post","texts":{"t":")" + std::string(n, 'x') +
                                      R"("},"images":{},"colorOverrides":{},"exportFormat":"png")" +
                                      std::string(extra) + "}");
    };
    ASSERT_EQ(write("Social/a.social.json", social(1)).kind, shell::AnswerKind::Result);
    // The file with one letter, less that letter, gives the bytes of everything around the text.
    // Were that 200 and the limit 1000, 800 letters would fill the file exactly and 801 would be
    // one too many.
    const std::size_t base = fs::file_size(project / "Social/a.social.json") - 1;
    const std::size_t exact = k_max_document_bytes - base;
    // Throws away the event of the measuring write, so the check after the refused one starts from
    // nothing.
    events->take();

    const std::string over = social(exact + 1);
    ASSERT_LT(over.size(), k_max_document_bytes);  // the page sent fewer bytes than the limit
    EXPECT_EQ(write("Social/a.social.json", over).body,
              R"({"kind":"invalidInput","field":"document","reason":"Das Dokument ist größer als 1 MB"})");
    // The refused write leaves the earlier file as it was, still with its single letter.
    EXPECT_EQ(fs::file_size(project / "Social/a.social.json"), base + 1);
    EXPECT_TRUE(events->take().empty());

    // The padding alone is as long as the limit, so the request is well over it. As the key is
    // dropped, the stored file has exactly the limit's size, which is still allowed.
    const std::string padded = social(exact, R"(,"pad":")" + std::string(k_max_document_bytes, 'p') + "\"");
    ASSERT_GT(padded.size(), k_max_document_bytes);
    auto w = write("Social/a.social.json", padded);
    ASSERT_EQ(w.kind, shell::AnswerKind::Result) << w.body.substr(0, 200);
    EXPECT_EQ(fs::file_size(project / "Social/a.social.json"), k_max_document_bytes);
    EXPECT_EQ(events->take(), std::vector<std::string>{k_id});
    EXPECT_EQ(read_doc("Social/a.social.json").kind, shell::AnswerKind::Result);

    // One trailing space keeps the JSON valid but makes the file one byte too long, so only the
    // size can be the cause of the refusal. The read therefore measures the file's bytes, whatever
    // their content.
    test::write_file(project / "Social/a.social.json", read(project / "Social/a.social.json") + " ");
    EXPECT_EQ(read_doc("Social/a.social.json").body,
              R"({"kind":"invalidInput","field":"relPath","reason":"Das Dokument ist größer als 1 MB"})");
}

// ---- templates_list and project_new_file -------------------------------

constexpr std::string_view k_brand = R"({"collections":[],"garmentColors":[],"palettes":[],"fonts":[],"logos":[]})";

// The body is spliced in after a comma, so it must be at least one member without a comma at
// either end. The format can be swapped for templates that need other measures.
auto template_json(std::string_view id, std::string_view body,
                   std::string_view format = R"({"label":"L","widthPx":1080,"heightPx":1350})") -> std::string {
    return R"({"id":")" + std::string(id) + R"(","title":"T )" + std::string(id) + R"(","description":"D","format":)" +
           std::string(format) + "," + std::string(body) + "}";
}

// Adds to the project of the base fixture a packs folder with mockup, social and project
// templates, and a library with a template of its own. Some templates point at things that are not
// there, for the refusals.
class NewFileCommandsTest : public DocumentsCommandsTest {
protected:
    NewFileCommandsTest() {
        packs = app->packs_dir;
        put(packs / "shared/brand/brand.json", k_brand);
        put(packs / "mockups/tee/template.json",
            R"({"id":"tee","title":"T","product":"tee","view":"front","canvas":{"width":1200,"height":1400},)"
            R"("printProfileId":"p-300","printArea":{"quad":[{"x":0,"y":0},{"x":1,"y":0},{"x":1,"y":1},{"x":0,"y":1}]},)"
            R"("displaceStrengthPx":0,"variants":[)"
            R"({"exposure":"light","layers":{"mask":"m.png","shade":"s.png","light":"l.png"},"colorIds":[]},)"
            R"({"exposure":"dark","layers":{"mask":"m.png","shade":"s.png","light":"l.png"},"colorIds":["navy","black"]}]})");
        // The canvas and the corner points are arrays here and objects in the tee template; both
        // spellings have to load. Its print profile p-none is in neither catalog the tests set up.
        put(packs / "mockups/blank/template.json",
            R"({"id":"blank","title":"B","product":"hoodie","view":"back","canvas":[600,700],)"
            R"("printProfileId":"p-none","printArea":{"quad":[[0,0],[1,0],[1,1],[0,1]]},"displaceStrengthPx":0,)"
            R"("variants":[{"exposure":"light","layers":{"mask":"m.png","shade":"s.png","light":"l.png"},"colorIds":[]}]})");
        // The shared members end with a comma, so defaultText has to follow directly where this is
        // used.
        const std::string text = R"("rect":[0,0,1,1],"fontFamily":"F","fontWeight":400,"sizePx":1,"minSizePx":1,)"
                                 R"("lineHeight":1,"letterSpacingEm":0,"color":"#000","align":"left","valign":"top",)"
                                 R"("transform":"none","maxLines":1,)";
        // Two text layers share the slot titel with different defaults, and a third names alt
        // after them. The expected file thus pins what a repeated slot starts with and how the
        // slots are ordered. The image layer has a slot too, the grain layer has none.
        put(packs / "social/s/template.json",
            R"({"id":"s","title":"S","format":"story","size":[1080,1920],"background":{"type":"solid","color":"#000"},)"
            R"("layers":[{"type":"text","id":"t1","slot":"titel",)" + text + R"("defaultText":"erst"},)"
            R"({"type":"image","id":"i","slot":"foto","rect":[0,0,1,1],"fit":"cover","radiusPx":0,"required":true},)"
            R"({"type":"grain","id":"g","opacity":0.1,"seed":1},)"
            R"({"type":"text","id":"t2","slot":"titel",)" + text + R"("defaultText":"zweit"},)"
            R"({"type":"text","id":"t3","slot":"alt",)" + text + R"("defaultText":"A"}],"safeZones":[]})");
        put(packs / "social/leer/template.json",
            R"({"id":"leer","title":"L","format":"post","size":[1,1],"background":{"type":"solid","color":"#000"},)"
            R"("layers":[],"safeZones":[]})");

        const fs::path builtin = packs / "projects";
        // The extension is given with a dot and in capitals, yet the files made from it end in
        // .kdenlive.
        put(builtin / "prog/template.json",
            template_json("prog", R"("target":"program","programId":"kdenlive","fileExtension":".KDENLIVE",)"
                                  R"("folder":"Video","file":"start.kdenlive","preview":"p.png","tags":["a"])"));
        // The length is passed because the constructor would otherwise stop at the null byte. It
        // covers 5 + 1 + 1 + 6 characters and the literal's closing null, 14 bytes. The 0xff is
        // not valid UTF-8, so the copy only matches if the bytes are carried over untouched.
        put(builtin / "prog/start.kdenlive", std::string("<mlt>\0\xff</mlt>", 14));
        put(builtin / "prog/p.png", "png");
        // The preview file is not written, which must not keep a document from being made from
        // this template.
        put(builtin / "B-mock/template.json",
            template_json("B-mock", R"("target":"mockup","fileExtension":"mockup.json","folder":"Mockups",)"
                                    R"("mockupTemplateId":"tee","printProfileId":"p-300","preview":"fehlt.png")"));
        put(builtin / "blank/template.json",
            template_json("blank", R"("target":"mockup","fileExtension":"mockup.json","folder":"Mockups",)"
                                   R"("mockupTemplateId":"blank")"));
        put(builtin / "soc/template.json",
            template_json("soc", R"("target":"social","fileExtension":"social.json","folder":"Social",)"
                                 R"("socialTemplateId":"s","requiresSetup":true)"));
        put(builtin / "leer/template.json",
            template_json("leer", R"("target":"social","fileExtension":"social.json","folder":"Social",)"
                                  R"("socialTemplateId":"leer")"));
        // The template itself is in order, but the mockup it names does not exist; making a file
        // from it reports that inner name.
        put(builtin / "kein-mockup/template.json",
            template_json("kein-mockup", R"("target":"mockup","fileExtension":"mockup.json","folder":"Mockups",)"
                                         R"("mockupTemplateId":"fehlt")"));
        put(builtin / "kein-social/template.json",
            template_json("kein-social", R"("target":"social","fileExtension":"social.json","folder":"Social",)"
                                         R"("socialTemplateId":"fehlt")"));
        // This template has the same id as the built-in prog. The source in front, builtin: or
        // library:, keeps the two apart.
        const fs::path library = dir / "bibliothek";
        put(library / "Vorlagen/prog/template.json",
            template_json("prog", R"("target":"program","fileExtension":"txt","folder":"Motive","file":"a.txt",)"
                                  R"("preview":"p.png")",
                          R"({"label":"Breit","widthPx":1080,"heightPx":0,"dpi":300,"widthMm":91.44})"));
        put(library / "Vorlagen/prog/a.txt", "bibliothek");
        put(library / "Vorlagen/prog/p.png", "png");
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_THAT(app->settings->change([&](Settings& s) { s.library_root = library.string(); }), IsOk());
        // With a library the projects folder moves there; this one stays known by the index.
        EXPECT_THAT(app->state->change([&](PersistedState& s) { s.project_index.push_back({k_id, project.string(), {}}); }), IsOk());
    }

    // The catalog snapshot: one profile of 300 mm, or none at all.
    void catalog_with(bool profile) {
        // A whole new store replaces the one in the app, so this has to be called before the
        // command that should see it. The tee template asks for p-300: with the profile it finds a
        // default width of 300 mm, without it the command has to fall back, which a second
        // expected file pins.
        auto catalog = std::make_shared<Catalog>();
        if (profile) {
            PrintProfile p;
            p.id = "p-300";
            p.default_width_mm = 300;
            catalog->print_profiles.push_back(p);
        }
        auto loaded = std::make_shared<LoadedCatalog>();
        loaded->catalog = catalog;
        app->catalog = std::make_shared<CatalogStore>(dir / "catalog", std::vector<TrustedKey>{},
                                                      parse_semver("0.1.0").value(), loaded, 1);
    }

    auto new_file(std::string tmpl, std::string name, std::string id = k_id) -> shell::Answer {
        return call("project_new_file", R"({"req":{"projectId":")" + id + R"(","templateId":")" + tmpl +
                                            R"(","fileName":")" + name + R"("}})");
    }

    fs::path packs;
};

// The req of 42 fits no request type, so the list can only come back if the arguments are not
// read.
TEST_F(NewFileCommandsTest, TemplatesListIsTheListInItsWrittenForm) {
    auto a = call("templates_list", R"({"req":42})");
    ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
    EXPECT_EQ(a.body, testdata_text("templates_list.json"));
    // Both sources have to go before the list is empty: the packs' own project templates and the
    // library. A missing folder counts as no templates, not as an error.
    fs::remove_all(packs / "projects");
    ASSERT_THAT(app->settings->change([&](Settings& s) { s.library_root.reset(); }), IsOk());
    EXPECT_EQ(call("templates_list").body, "[]");
    EXPECT_TRUE(events->take().empty());
}

TEST_F(NewFileCommandsTest, MakesEachKindOfFileWithItsFixtureBytes) {
    struct Case {
        std::string tmpl;
        std::string name;
        bool profile;
        std::string rel;
        std::string fixture;  // empty: the starting file's bytes
    };
    // A typed ending is taken off whatever its case and the template's own is put on, so "Ohne
    // Profil.MOCKUP.JSON" becomes "Ohne Profil.mockup.json". With ".mockup.json" nothing is left
    // and the name falls back to Unbenannt. The B-mock template appears twice, with and without
    // the profile, and expects a different file each time. The first program file is made with an
    // empty catalog, as copying needs no profile.
    const Case cases[] = {
        {"builtin:prog", "Schnitt.KDENLIVE", false, "Video/Schnitt.kdenlive", ""},
        {"builtin:B-mock", "Mit Profil", true, "Mockups/Mit Profil.mockup.json", "new_tee.mockup.json"},
        {"builtin:B-mock", "Ohne Profil.MOCKUP.JSON", false, "Mockups/Ohne Profil.mockup.json", "new_tee_280.mockup.json"},
        {"builtin:blank", ".mockup.json", true, "Mockups/Unbenannt.mockup.json", "new_blank.mockup.json"},
        {"builtin:soc", "Drop", true, "Social/Drop.social.json", "new_s.social.json"},
        {"builtin:leer", "Leer", true, "Social/Leer.social.json", "new_leer.social.json"},
        {"library:prog", "notiz", true, "Motive/notiz.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl + " " + c.name);
        catalog_with(c.profile);
        auto a = new_file(c.tmpl, c.name);
        ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
        auto v = parsed(a);
        EXPECT_EQ(v.find("projectId")->as_string(), k_id);
        EXPECT_EQ(v.find("ref")->find("relPath")->as_string(), c.rel);
        EXPECT_EQ(v.find("handle")->find("source")->as_string(), "project");
        const std::string written = read(project / c.rel);
        if (c.fixture.empty())
            EXPECT_EQ(written, c.tmpl.starts_with("builtin") ? read(packs / "projects/prog/start.kdenlive") : "bibliothek");
        else
            EXPECT_EQ(written, testdata_text(c.fixture));
        // One file made is one event, and taking it here keeps the cases from counting each
        // other's.
        EXPECT_EQ(events->take(), std::vector<std::string>{k_id});
        EXPECT_EQ(app->state->snapshot().project_index.back().id, k_id);
    }
    // The new documents are what the document commands read.
    EXPECT_EQ(read_doc("Social/Drop.social.json").kind, shell::AnswerKind::Result);
}

TEST_F(NewFileCommandsTest, RefusesWithoutTouchingTheProject) {
    catalog_with(true);
    ASSERT_EQ(new_file("builtin:soc", "Zweimal").kind, shell::AnswerKind::Result);
    // The bytes are kept so that the end of the test can show that a refused second file of this
    // name did not overwrite the first.
    const std::string first = read(project / "Social/Zweimal.social.json");
    events->take();
    const auto invalid = [](std::string reason) {
        return R"({"kind":"invalidInput","field":"fileName","reason":")" + reason + R"("})";
    };
    struct Case {
        std::string tmpl;
        std::string name;
        std::string id;
        // An empty text marks the one case that is expected to succeed.
        std::string error;
    };
    // Template ids need their source prefix and exact case, so prog and builtin:PROG are both
    // unknown, and the error repeats the id as sent. A name of blanks is refused, unlike a bare
    // ending, which gets a default name. The last name loses its outer blanks and its ending,
    // leaving zweimal, which differs from Zweimal by one letter's case.
    const Case cases[] = {
        {"builtin:soc", "x", "nope", R"({"kind":"notFound","entity":"project","id":"nope"})"},
        {"prog", "x", k_id, R"({"kind":"notFound","entity":"template","id":"prog"})"},
        {"builtin:PROG", "x", k_id, R"({"kind":"notFound","entity":"template","id":"builtin:PROG"})"},
        {"builtin:kein-mockup", "x", k_id, R"({"kind":"notFound","entity":"mockupTemplate","id":"fehlt"})"},
        {"builtin:kein-social", "x", k_id, R"({"kind":"notFound","entity":"socialTemplate","id":"fehlt"})"},
        {"builtin:soc", "   ", k_id, invalid("Der Dateiname darf nicht leer sein")},
        {"builtin:soc", "Zweimal", k_id, invalid("Die Datei Zweimal.social.json gibt es in diesem Projekt schon")},
        {"builtin:soc", " zweimal.SOCIAL.json ", k_id, ""},
    };
    for (const auto& c : cases) {
        auto a = new_file(c.tmpl, c.name, c.id);
        if (c.error.empty()) {
            // Another case of the letters is another file on this file system.
            EXPECT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
            EXPECT_EQ(parsed(a).find("ref")->find("relPath")->as_string(), "Social/zweimal.social.json");
            // Clears the event of the successful case, so the final check speaks for the refused
            // ones.
            events->take();
            continue;
        }
        EXPECT_EQ(a.body, c.error) << c.tmpl << " " << c.name;
    }
    // Neither the refused duplicate nor the file whose name differs only in case has changed the
    // first one.
    EXPECT_EQ(read(project / "Social/Zweimal.social.json"), first);
    EXPECT_TRUE(events->take().empty());
}

}  // namespace
}  // namespace pv::testing
