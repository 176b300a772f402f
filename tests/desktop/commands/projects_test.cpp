/*
 * Runs the project commands through the command table against a temporary home with three prepared
 * projects: one inside the projects folder, one outside it and one whose folder is gone. A test
 * sends JSON arguments, checks the kind and text of the answer, then looks at the recorded events,
 * the project index and the files on disk. The event recorder is shared by all steps of a test and
 * emptied by reading it, so the order of the checks matters. Index order matters too, since
 * opening a project moves its entry to the end.
 */
#include "desktop/commands/projects.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/app/projects_env.h"
#include "core/handles/handles.h"
#include "core/projects/registry.h"
#include "tests/core/projects/fixture.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::testing {
namespace {

// Stands in for the app's event sink and keeps the project ids in order of arrival. The mutex
// covers both emitting and taking, so events may come from another thread.
class RecordingEvents final : public AppEventSink {
public:
    void emit(AppEvent event) override {
        std::lock_guard lock(mutex);
        // A change event without a project id is stored as an empty string, so it still shows up
        // and breaks a comparison with an expected id.
        if (auto* changed = std::get_if<ProjectsChanged>(&event)) changed_ids.push_back(changed->project_id.value_or(""));
        else ++others;
    }
    auto take() -> std::vector<std::string> {
        std::lock_guard lock(mutex);
        // Leaves the list empty, so the next take sees nothing but later events. Comparing the
        // result with a one-element list therefore proves exactly one event since the last take.
        return std::exchange(changed_ids, {});
    }
    std::mutex mutex;
    std::vector<std::string> changed_ids;
    int others = 0;
};

// A file with the folders above it.
using test::put;

// The inside project exists on disk but starts outside the index, the outside one is on disk and
// indexed, and the gone one is an index entry without a folder.
constexpr const char* k_inside_id = "11111111-1111-4111-8111-111111111111";
constexpr const char* k_outside_id = "22222222-2222-4222-8222-222222222222";
constexpr const char* k_gone_id = "33333333-3333-4333-8333-333333333333";

class ProjectsCommandsTest : public FamilyTest {
protected:
    // Both the project folders and the state file are written before load(), so the app starts
    // from them. The sink is attached afterwards, which keeps anything emitted during loading out
    // of the record.
    ProjectsCommandsTest() {
        table = commands::CommandTable::from({commands::projects_commands()});
        projects = home / "Dokumente" / "Plovan Studio" / "Projekte";
        outside = dir / "elsewhere" / "Alt";
        test::make_project(projects / "Innen", k_inside_id, "Innen");
        test::make_project(outside, k_outside_id, "Alt");
        // The starting index order is outside, then gone. The opening test relies on it: the
        // outside entry has to travel from the front to the back.
        put(data / "state.json",
                         std::string(R"({"schemaVersion":1,"projectIndex":[)") + R"({"id":")" + k_outside_id +
                             R"(","dir":")" + outside.string() + R"(","lastOpenedAt":null},)" + R"({"id":")" +
                             k_gone_id + R"(","dir":")" + (dir / "gone").string() +
                             R"(","lastOpenedAt":null}],"libraryRoot":null})");
        load();
        app->events = events;
    }

    // Returns the ids in stored order, so callers can check position as well as membership.
    auto index_ids() const -> std::vector<std::string> {
        std::vector<std::string> ids;
        for (const auto& e : app->state->snapshot().project_index) ids.push_back(e.id);
        return ids;
    }
    // Builds the expected projects_list answer from the core listing, without going through the
    // command. The text starts as "[" with length 1, so the first entry gets no comma and later
    // ones do.
    auto listing_text() const -> std::string {
        std::string out = "[";
        for (const auto& p : list_projects(projects_env(*app)))
            out += (out.size() > 1 ? "," : "") + serialize_project_info(p.info);
        return out + "]";
    }
    // Wraps a body under the key the commands read: ["a"] becomes {"req":["a"]}. The body must
    // already be valid JSON, either an object or an array of the fields in order.
    auto req(std::string body) const -> std::string { return R"({"req":)" + body + "}"; }

    fs::path projects, outside;
    // Initialised here so that it already exists when the constructor body hands it to the app.
    // The test and the app then share one recorder.
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
};

TEST_F(ProjectsCommandsTest, ListsWhatTheCoreListsInItsWrittenFormAndEmitsNothing) {
    // The command takes no input, and an unexpected argument must not make it fail.
    auto a = call("projects_list", R"({"req":{"anything":1}})");
    ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
    EXPECT_EQ(a.body, listing_text());
    auto v = parsed(a);
    // Three entries means the listing joins the projects folder with the index, and that an
    // indexed project whose folder is missing is still listed.
    ASSERT_EQ(v.size(), 3u) << a.body;
    EXPECT_TRUE(events->take().empty());
}

// The rows build on each other: each leaves a folder behind that forces the next number, so
// reordering them changes the expected folder names.
TEST_F(ProjectsCommandsTest, CreatesNumberedFoldersRecordsThemAndEmitsOnceEach) {
    struct Case {
        std::string req;
        std::string folder;
        bool has_collection;
    };
    // Both request forms are covered. A collection that is left out, null or empty comes back as
    // null, and an unknown extra key is ignored.
    const Case cases[] = {
        {R"({"name":"  Sommer  "})", "Sommer", false},
        {R"(["Sommer"])", "Sommer (2)", false},
        {R"(["Sommer",""])", "Sommer (3)", false},
        {R"({"name":"Sommer","collection":null})", "Sommer (4)", false},
        {R"({"name":"Sommer","collection":"herbst","extra":[1]})", "Sommer (5)", true},
    };
    for (const auto& c : cases) {
        auto a = call("project_create", req(c.req));
        ASSERT_EQ(a.kind, shell::AnswerKind::Result) << c.req << " " << a.body;
        auto v = parsed(a);
        const std::string id = v.find("id")->as_string();
        // The surrounding spaces are trimmed, and the number goes to the folder alone: the project
        // in "Sommer (3)" is still named "Sommer".
        EXPECT_EQ(v.find("name")->as_string(), "Sommer");
        EXPECT_EQ(v.find("collection")->is_null(), !c.has_collection) << a.body;
        EXPECT_TRUE(fs::is_regular_file(projects / c.folder / "projekt.json")) << c.folder;
        EXPECT_TRUE(fs::is_directory(projects / c.folder / "Export/Druck")) << c.folder;
        // Draining here in each round ties the single event to this creation and its new id.
        EXPECT_EQ(events->take(), std::vector<std::string>{id});
        // A new project is appended to the index even though it lies in the projects folder.
        EXPECT_EQ(index_ids().back(), id);
        // The answer is the project as the list shows it.
        auto listed = list_projects(projects_env(*app));
        auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& p) { return p.info.id == id; });
        // Stops the test before the iterator is dereferenced if the new project is not listed.
        ASSERT_NE(it, listed.end());
        EXPECT_EQ(a.body, serialize_project_info(it->info));
    }
}

TEST_F(ProjectsCommandsTest, SetsAndClearsTheCollectionAndForgetsOnlyWhatLiesOutside) {
    // Sets a value first so that the first clearing form below has something to remove.
    auto set = call("project_set_collection", req(std::string(R"({"projectId":")") + k_inside_id +
                                                   R"(","collection":"herbst"})"));
    ASSERT_EQ(set.kind, shell::AnswerKind::Result) << set.body;
    EXPECT_EQ(parsed(set).find("collection")->as_string(), "herbst");
    EXPECT_EQ(events->take(), std::vector<std::string>{k_inside_id});
    // Leaving the key out, null and an empty string all clear the collection. The second and third
    // rounds act on a project that has none any more, and still answer normally and emit one
    // event.
    for (std::string form : {std::string(R"({"projectId":")") + k_inside_id + R"("})",
                             std::string(R"([")") + k_inside_id + R"(",null])",
                             std::string(R"([")") + k_inside_id + R"(",""])"}) {
        auto cleared = call("project_set_collection", req(form));
        ASSERT_EQ(cleared.kind, shell::AnswerKind::Result) << form << " " << cleared.body;
        EXPECT_TRUE(parsed(cleared).find("collection")->is_null()) << cleared.body;
        EXPECT_EQ(events->take(), std::vector<std::string>{k_inside_id});
    }

    // Forgetting works by index entry, so it succeeds although the project's folder does not
    // exist. Success is answered with a JSON null.
    auto forget = call("project_forget", req(std::string(R"([")") + k_gone_id + R"("])"));
    EXPECT_EQ(forget.kind, shell::AnswerKind::Result);
    EXPECT_EQ(forget.body, "null");
    EXPECT_EQ(events->take(), std::vector<std::string>{k_gone_id});
    // This also shows that setting a collection did not put the inside project into the index.
    EXPECT_EQ(index_ids(), std::vector<std::string>{k_outside_id});
    // The removal must have reached the state file by the time the command answers, not just the
    // copy in memory.
    EXPECT_EQ(read(data / "state.json").find(k_gone_id), std::string::npos);
    EXPECT_EQ(listing_text().find(k_gone_id), std::string::npos);
}

// Arguments that cannot be decoded are answered as plain text, unlike the structured errors of the
// next test. The wording is compared exactly, prefix included.
TEST_F(ProjectsCommandsTest, RefusesRequestsThatDoNotFitWithTheFramesText) {
    struct Case {
        std::string command;
        std::string args;
        std::string reason;
    };
    const std::string id = k_inside_id;
    // For arrays, the "expected" part names the full field count even where fewer are accepted: an
    // empty project_create array is told 2 elements, while ["Sommer"] is a valid request. Too many
    // elements get a different text. Repeated keys are refused even with equal values, and folder
    // names are case-sensitive, so "motive" does not match "Motive".
    const Case cases[] = {
        {"project_create", "{}", "command project_create missing required key req"},
        {"project_create", R"({"req":{"name":1}})", "invalid type: integer `1`, expected a string"},
        {"project_create", R"({"req":{"name":"a","name":"b"}})", "duplicate field `name`"},
        {"project_create", R"({"req":{"collection":"x"}})", "missing field `name`"},
        {"project_create", R"({"req":[]})", "invalid length 0, expected struct ProjectCreateReq with 2 elements"},
        {"project_create", R"({"req":["a",null,1]})", "invalid length 3, expected fewer elements in array"},
        {"project_create", R"({"req":{"name":null}})", "invalid type: unit value, expected a string"},
        {"project_forget", R"({"other":1})", "command project_forget missing required key req"},
        {"project_forget", R"({"req":{"projectId":"a","projectId":"a"}})", "duplicate field `projectId`"},
        {"project_forget", R"({"req":[]})", "invalid length 0, expected struct ProjectRef with 1 element"},
        {"project_forget", R"({"req":["a","b"]})", "invalid length 2, expected fewer elements in array"},
        {"project_open_last", R"({"req":{"projectId":7}})", "invalid type: integer `7`, expected a string"},
        {"project_set_collection", R"({"req":["a"]})",
         "invalid length 1, expected struct ProjectSetCollectionReq with 2 elements"},
        {"project_set_collection", R"({"req":["a",null,null]})", "invalid length 3, expected fewer elements in array"},
        {"project_set_collection", R"({"req":{"projectId":"a","collection":1}})",
         "invalid type: integer `1`, expected a string"},
        {"project_add_asset", R"({"req":{"projectId":"a","handleId":"h","folder":"motive"}})",
         "unknown variant `motive`, expected one of `Motive`, `Mockups`, `Social`, `Video`, `3D`, `Export/Druck`, "
         "`Export/Social`"},
        {"project_add_asset", R"({"req":["a"]})",
         "invalid length 1, expected struct ProjectAddAssetReq with 3 elements"},
        {"project_add_asset", R"({"req":["a","h",null,1]})", "invalid length 4, expected fewer elements in array"},
        {"project_add_asset", R"({"req":{"projectId":"a","handleId":"h","handleId":"h"}})",
         "duplicate field `handleId`"},
        {"project_file_handle", R"({"req":{"projectId":"a"}})", "missing field `relPath`"},
        {"project_file_handle", R"({"req":["a"]})", "invalid length 1, expected struct ProjectFileReq with 2 elements"},
        {"project_open_file", R"({"req":["a","b","c"]})", "invalid length 3, expected fewer elements in array"},
        {"project_open_file", R"({"req":{"projectId":"a","relPath":"x","relPath":"y"}})", "duplicate field `relPath`"},
        {"project_open_file", "{\"req\":\"" + id + "\"}", "invalid type: string \"" + id + "\", expected struct ProjectFileReq"},
    };
    // Comparing the file's bytes before and after the loop shows that no refused request wrote
    // anything.
    const std::string before = read(data / "state.json");
    for (const auto& c : cases) {
        auto a = call(c.command, c.args);
        EXPECT_EQ(a.kind, shell::AnswerKind::Text) << c.command << " " << c.args;
        EXPECT_EQ(a.body, "invalid args `req` for command `" + c.command + "`: " + c.reason) << c.args;
    }
    EXPECT_TRUE(events->take().empty());
    EXPECT_EQ(read(data / "state.json"), before);
}

// These requests decode correctly and fail later, inside the command, so the answer is a
// structured error instead of text.
TEST_F(ProjectsCommandsTest, EveryFailureAnswersItsAppErrorAndEmitsNothing) {
    auto handle = register_file_handle(app->handles, outside / "projekt.json", FileSource::Dialog);
    ASSERT_THAT(handle, IsOk());
    // The hidden file and the video really exist. Their refusals therefore come from the hidden
    // folder and the file type, not from a missing file.
    put(projects / "Innen/.cache/a.png", "x");
    put(projects / "Innen/Video/clip.mp4", "x");
    // Motive exists as a folder, so asking for a handle to it shows that a directory counts as not
    // found.
    fs::create_directories(projects / "Innen/Motive");
    test::make_project(dir / "elsewhere" / "Leer", "44444444-4444-4444-8444-444444444444", "Leer");
    // The project's one added file lies in the export folder, and project_open_last must still say
    // that there are no files: exports do not count as something to open.
    put(dir / "elsewhere/Leer/Export/Druck/a.png", "x");
    // This project lies outside the projects folder, so it needs an index entry before the
    // commands can find it by id.
    ASSERT_THAT(app->state->change([&](PersistedState& s) {
        s.project_index.push_back({"44444444-4444-4444-8444-444444444444", (dir / "elsewhere/Leer").string(), {}});
    }), IsOk());
    const std::string in = k_inside_id;
    struct Case {
        std::string command;
        std::string req;
        std::string error;
    };
    // The name limit is tested one past its edge, with 81 characters against 80. When both project
    // and handle are unknown, the project is reported, so it is looked up first. A missing file is
    // reported with entity "project" and its relative path as the id. The R"x( delimiter is needed
    // where the expected text itself contains a bracket followed by a quote.
    const Case cases[] = {
        {"project_create", R"({"name":"   "})",
         R"({"kind":"invalidInput","field":"name","reason":"Der Name darf nicht leer sein"})"},
        {"project_create", "{\"name\":\"" + std::string(81, 'a') + "\"}",
         R"x({"kind":"invalidInput","field":"name","reason":"Der Name ist zu lang (höchstens 80 Zeichen)"})x"},
        {"project_forget", R"({"projectId":"nope"})", R"({"kind":"notFound","entity":"project","id":"nope"})"},
        {"project_forget", "{\"projectId\":\"" + in + "\"}",
         R"({"kind":"invalidInput","field":"projectId","reason":"Projekte im Projektordner lassen sich nur löschen, nicht vergessen"})"},
        {"project_set_collection", R"({"projectId":"nope"})", R"({"kind":"notFound","entity":"project","id":"nope"})"},
        {"project_add_asset", R"({"projectId":"nope","handleId":"h"})",
         R"({"kind":"notFound","entity":"project","id":"nope"})"},
        {"project_add_asset", "{\"projectId\":\"" + in + "\",\"handleId\":\"h\"}",
         R"({"kind":"notFound","entity":"fileHandle","id":"h"})"},
        {"project_file_handle", R"({"projectId":"nope","relPath":"a"})",
         R"({"kind":"notFound","entity":"project","id":"nope"})"},
        {"project_file_handle", "{\"projectId\":\"" + in + "\",\"relPath\":\".cache/a.png\"}",
         R"({"kind":"invalidInput","field":"relPath","reason":"Versteckte Ordner sind nicht erreichbar"})"},
        {"project_file_handle", "{\"projectId\":\"" + in + "\",\"relPath\":\"Motive\"}",
         R"({"kind":"notFound","entity":"project","id":"Motive"})"},
        {"project_file_handle", "{\"projectId\":\"" + in + "\",\"relPath\":\"Motive/../x\"}", ""},
        {"project_open_file", R"({"projectId":"nope","relPath":"a"})",
         R"({"kind":"notFound","entity":"project","id":"nope"})"},
        {"project_open_file", "{\"projectId\":\"" + in + "\",\"relPath\":\"Video/clip.mp4\"}",
         R"({"kind":"invalidInput","field":"relPath","reason":"Für diese Dateiart gibt es kein Programm in Plovan Studio"})"},
        {"project_open_file", "{\"projectId\":\"" + in + "\",\"relPath\":\"Motive/fehlt.kra\"}",
         R"({"kind":"notFound","entity":"project","id":"Motive/fehlt.kra"})"},
        {"project_open_last", R"({"projectId":"nope"})", R"({"kind":"notFound","entity":"project","id":"nope"})"},
        {"project_open_last", R"({"projectId":"44444444-4444-4444-8444-444444444444"})",
         R"({"kind":"invalidInput","field":"projectId","reason":"Das Projekt hat noch keine Dateien"})"},
    };
    // Taken after the extra entry was added, so that entry belongs to the expected state.
    const auto index_before = app->state->snapshot().project_index;
    for (const auto& c : cases) {
        auto a = call(c.command, req(c.req));
        EXPECT_EQ(a.kind, shell::AnswerKind::Error) << c.command << " " << c.req << " " << a.body;
        // An empty expected text means that just the kind and field are checked, leaving the
        // reason's wording open. The ".." path is reported under "path", where the other path
        // errors use "relPath".
        if (c.error.empty()) {
            auto v = parsed(a);
            EXPECT_EQ(v.find("kind")->as_string(), "invalidInput") << a.body;
            EXPECT_EQ(v.find("field")->as_string(), "path") << a.body;
        } else {
            EXPECT_EQ(a.body, c.error) << c.command << " " << c.req;
        }
    }
    EXPECT_TRUE(events->take().empty());
    // The opening commands are among the failures, so an open that ends in an error must not
    // reorder the index.
    EXPECT_EQ(app->state->snapshot().project_index, index_before);
}

TEST_F(ProjectsCommandsTest, AddsAssetsUnderFreeNamesAndHandsOutNewHandles) {
    put(dir / "src/Foto.png", "png-bytes");
    auto handle = register_file_handle(app->handles, dir / "src/Foto.png", FileSource::Dialog);
    ASSERT_THAT(handle, IsOk());
    const std::string in = k_inside_id;
    // An omitted key, a null and a two-element array all leave the folder open, and the image then
    // lands in Motive.
    const std::string forms[] = {
        "{\"projectId\":\"" + in + "\",\"handleId\":\"" + handle->id + "\"}",
        "[\"" + in + "\",\"" + handle->id + "\",null]",
        "[\"" + in + "\",\"" + handle->id + "\"]",
    };
    // A taken name gets its number before the extension, starting at 2. The same source handle
    // serves all three calls, so adding an asset does not use it up.
    const char* expected[] = {"Motive/Foto.png", "Motive/Foto-2.png", "Motive/Foto-3.png"};
    for (int i = 0; i < 3; ++i) {
        auto a = call("project_add_asset", req(forms[i]));
        ASSERT_EQ(a.kind, shell::AnswerKind::Result) << a.body;
        auto v = parsed(a);
        EXPECT_EQ(v.find("relPath")->as_string(), expected[i]);
        EXPECT_EQ(v.find("handle")->find("source")->as_string(), "project");
        // Reading the copy back shows that the contents arrived under the new name, not merely
        // that the name was reserved.
        EXPECT_EQ(read(projects / "Innen" / expected[i]), "png-bytes");
        EXPECT_EQ(events->take(), std::vector<std::string>{in});
    }
    // Numbering looks at the target folder alone: Foto.png is still free in Export/Druck although
    // Motive already holds three copies.
    auto druck = call("project_add_asset", req("{\"projectId\":\"" + in + "\",\"handleId\":\"" + handle->id +
                                               "\",\"folder\":\"Export/Druck\"}"));
    EXPECT_EQ(parsed(druck).find("relPath")->as_string(), "Export/Druck/Foto.png") << druck.body;
    EXPECT_EQ(events->take(), std::vector<std::string>{in});

    // After C++ and JSON unescaping the path holds a single backslash, which must be accepted as a
    // folder separator.
    const std::string file_req = req("{\"projectId\":\"" + in + "\",\"relPath\":\"Motive\\\\Foto-2.png\"}");
    auto first = call("project_file_handle", file_req);
    auto second = call("project_file_handle", file_req);
    ASSERT_EQ(first.kind, shell::AnswerKind::Result) << first.body;
    auto f = parsed(first), s = parsed(second);
    // Asking twice for the same file registers two handles, so callers cannot use the id to tell
    // whether two handles mean one file.
    EXPECT_NE(f.find("id")->as_string(), s.find("id")->as_string());
    EXPECT_EQ(f.find("source")->as_string(), "project");
    EXPECT_EQ(f.find("name")->as_string(), "Foto-2.png");
    // Apart from its id, the handle is what the registry makes of the file.
    auto own = register_file_handle(app->handles, fs::canonical(projects / "Innen/Motive/Foto-2.png"),
                                    FileSource::Project);
    ASSERT_THAT(own, IsOk());
    FileHandleInfo answered = *json::decode<FileHandleInfo>(f, json::k_from_value);
    // Decoding the answer and writing it again must give the same bytes, which would fail if the
    // decoder dropped a field or the order differed.
    EXPECT_EQ(json::to_text(answered, json::Style::Compact), first.body);
    EXPECT_EQ(answered.url, "pvfile://localhost/" + answered.id) << first.body;
    // The id is new for each registration and the url contains it, so both are replaced before the
    // remaining fields are compared.
    answered.id = own->id;
    answered.url = own->url;
    EXPECT_EQ(answered, *own) << first.body << " " << json::to_text(*own, json::Style::Compact);
    EXPECT_TRUE(events->take().empty());
}

TEST_F(ProjectsCommandsTest, OpensRecordTheProjectAsOpenedWhateverTheOutcome) {
    put(outside / "Mockups/Plakat.mockup.json", "{}");
    put(outside / "Motive/bild.kra", "kra");
    // The image is made 100 seconds newer than the mockup, so project_open_last has to choose it.
    // The export written afterwards has a current time and is newer still, but must be passed
    // over.
    test::set_mtime(outside / "Mockups/Plakat.mockup.json", 1'700'000'000);
    test::set_mtime(outside / "Motive/bild.kra", 1'700'000'100);
    put(outside / "Export/Druck/neu.png", "x");
    const std::string out = k_outside_id;

    auto module = call("project_open_file",
                       req("{\"projectId\":\"" + out + "\",\"relPath\":\"Mockups\\\\Plakat.mockup.json\"}"));
    // The request used a backslash, while the answer gives the path with a forward slash.
    EXPECT_EQ(module.body, R"({"outcome":{"kind":"module","module":"mockup","projectId":")" + out +
                               R"(","relPath":"Mockups/Plakat.mockup.json"}})");
    // The outside project was first in the index and is now last, with a time of opening set.
    EXPECT_EQ(index_ids(), (std::vector<std::string>{k_gone_id, k_outside_id}));
    const auto stamp = app->state->snapshot().project_index.back().last_opened_at;
    EXPECT_TRUE(stamp.has_value());

    // Moving the other entry last shows that each open moves this one back.
    record_project_opened(projects_env(*app), k_gone_id, dir / "gone");
    // The required program is not available in this setup. That is an outcome, not an error, and
    // the project still counts as opened.
    auto missing = call("project_open_file", req("[\"" + out + "\",\"Motive/bild.kra\"]"));
    EXPECT_EQ(missing.body, R"({"outcome":{"kind":"programMissing","programId":"krita"}})");
    EXPECT_EQ(index_ids(), (std::vector<std::string>{k_gone_id, k_outside_id}));

    record_project_opened(projects_env(*app), k_gone_id, dir / "gone");
    auto last = call("project_open_last", req("[\"" + out + "\"]"));
    // The same answer as for opening the image by name, so the newest file outside the export
    // folder was chosen.
    EXPECT_EQ(last.body, missing.body);
    EXPECT_EQ(index_ids(), (std::vector<std::string>{k_gone_id, k_outside_id}));
    EXPECT_NE(read(data / "state.json").find(out), std::string::npos);

    // An inside project enters the index on its first open.
    put(projects / "Innen/Social/a.social.json", "{}");
    auto social = call("project_open_last", req(std::string(R"({"projectId":")") + k_inside_id + "\"}"));
    EXPECT_EQ(social.body, std::string(R"({"outcome":{"kind":"module","module":"social","projectId":")") +
                               k_inside_id + R"(","relPath":"Social/a.social.json"}})");
    EXPECT_EQ(index_ids().back(), k_inside_id);
    // Opening changes the index without announcing it: none of the four opens in this test emits a
    // change event.
    EXPECT_TRUE(events->take().empty());
}

}  // namespace
}  // namespace pv::testing
