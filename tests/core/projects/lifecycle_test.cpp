/*
 * Creates projects, changes their collection and forgets them on real folders, then compares three
 * things: the files on disk, the project index in the state store, and the recorded events.
 * Projects are reached in two ways, by lying in the projects folder or by an index entry that
 * points elsewhere, and several tests turn on that difference. Tests that need an existing project
 * write its file by hand and, for one outside the projects folder, put the index entry in before
 * the call. Refusals are compared as debug text, which covers the error's kind, field and reason
 * together.
 */
#include "core/projects/lifecycle.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/error/debug.h"
#include "core/json/reader.h"
#include "tests/core/projects/fixture.h"
#include "tests/support/as_user.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

using test::make_project;
using test::ProjectsFixture;
using test::read_file;
using test::write_file;

auto invalid_name(std::string reason) -> std::string {
    return debug_text(CoreError(ProjectError::InvalidInput{"name", std::move(reason)}));
}

TEST(ProjectLifecycle, NamesAreTrimmedCountedAndTurnedIntoFolders) {
    struct Case {
        std::string name;
        std::string folder;  // empty: refused
        std::string refusal;
    };
    // Eighty times "ä" is 80 characters but 160 bytes in UTF-8. The name limit counts characters,
    // so this passes and one more letter is refused. The folder limit counts bytes: 120 bytes keep
    // 60 whole letters.
    const std::string umlauts = [] { std::string s; for (int i = 0; i < 80; ++i) s += "ä"; return s; }();
    const std::vector<Case> cases = {
        {"  Sommer 2026 \t", "Sommer 2026", ""},
        {umlauts, umlauts.substr(0, 120), ""},  // the folder name keeps at most 120 bytes
        {umlauts + "a", "", "Der Name ist zu lang (höchstens 80 Zeichen)"},
        {" \u3000 ", "", "Der Name darf nicht leer sein"},
        {"a/b", "a-b", ""},
        {"...", "Unbenannt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each row keeps folders of earlier rows from forcing a number onto
        // the name.
        ProjectsFixture f;
        auto made = create_project(f.env(), c.name, std::nullopt);
        EXPECT_TRUE(std::filesystem::is_directory(f.projects()));  // made before the name is judged
        if (c.folder.empty()) {
            ASSERT_THAT(made, IsError());
            EXPECT_EQ(debug_text(made.error()), invalid_name(c.refusal));
            continue;
        }
        ASSERT_THAT(made, IsOk());
        EXPECT_TRUE(std::filesystem::exists(f.projects() / c.folder / "projekt.json"));
    }
}

TEST(ProjectLifecycle, ANewProjectHasItsFileSubfoldersIndexEntryAndEvent) {
    ProjectsFixture f;
    // An empty collection counts as none, which the check for nullopt below confirms.
    auto made = create_project(f.env(), "Herbst", std::string(""));
    ASSERT_THAT(made, IsOk());
    const auto folder = f.projects() / "Herbst";
    for (auto sub : {"Motive", "Mockups", "Social", "Video", "3D", "Export/Druck", "Export/Social"})
        EXPECT_TRUE(std::filesystem::is_directory(folder / sub)) << sub;
    auto data = parse_project_file_data(folder / "projekt.json");
    ASSERT_TRUE(data && *data);
    EXPECT_EQ((*data)->format_version, 1u);
    EXPECT_EQ((*data)->name, "Herbst");
    EXPECT_EQ((*data)->collection, std::nullopt);
    EXPECT_EQ((*data)->created_by, "Anna");
    // Thirty-six characters with a '4' at index 14 fit the text form of a version 4 UUID: eight
    // digits, a dash, four digits, a dash, then the version digit.
    EXPECT_EQ((*data)->id.size(), 36u);
    EXPECT_EQ((*data)->id[14], '4');
    EXPECT_EQ(made->id, (*data)->id);
    EXPECT_EQ(made->dir, "~/projects/Herbst");
    EXPECT_EQ(made->file_count, 0u);
    const auto idx = f.state->snapshot().project_index;
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_EQ(idx[0].id, made->id);
    EXPECT_EQ(f.events, std::vector<std::optional<std::string>>{made->id});
}

TEST(ProjectLifecycle, NumbersPastAnythingInTheWay) {
    ProjectsFixture f;
    // Three different obstacles take the first three names: a folder without a project file, a
    // plain file, and a link to nothing. A test for existence that follows links would take the
    // third name for free.
    std::filesystem::create_directories(f.projects() / "Neu");
    write_file(f.projects() / "Neu (2)", "a file");
    std::filesystem::create_symlink(f.tmp / "nowhere", f.projects() / "Neu (3)");
    auto made = create_project(f.env(), "Neu", std::nullopt);
    ASSERT_THAT(made, IsOk());
    EXPECT_EQ(made->dir, "~/projects/Neu (4)");
    // The folder that was already there is passed over, not turned into the project.
    EXPECT_FALSE(std::filesystem::exists(f.projects() / "Neu/projekt.json"));
}

TEST(ProjectLifecycle, SixteenCreationsOfOneNameGetSixteenFolders) {
    ProjectsFixture f;
    const auto env = f.env();
    // Each slot starts as an error, so a thread that stored no result would fail the check below.
    std::vector<std::expected<ProjectInfo, CoreError>> results(16, std::unexpected(internal_error("not run")));
    std::vector<std::thread> threads;
    // Each thread writes its own slot of a vector that no longer grows, so the results need no
    // lock. The vector is read after the joins.
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = create_project(env, "Gleich", std::nullopt); });
    for (auto& t : threads) t.join();
    std::set<std::string> dirs;
    for (const auto& r : results) {
        ASSERT_THAT(r, IsOk());
        dirs.insert(r->dir);
        // Dropping the leading "~/" leaves a path relative to the home folder, which is the
        // fixture's temporary folder.
        auto data = parse_project_file_data(f.tmp / (r->dir.substr(2)) / "projekt.json");
        ASSERT_TRUE(data && *data);
        EXPECT_EQ((*data)->id, r->id);  // no project's file replaced by another's
    }
    // The set merges equal paths, so sixteen entries mean sixteen different folders.
    EXPECT_EQ(dirs.size(), 16u);
    EXPECT_EQ(f.state->snapshot().project_index.size(), 16u);
}

TEST(ProjectLifecycle, AProjectsFolderThatCannotBeWrittenFailsAsCreateDir) {
    ProjectsFixture f;
    std::filesystem::create_directories(f.projects());
    // Reading and entering stay allowed, but nothing can be made inside the folder.
    std::filesystem::permissions(f.projects(), std::filesystem::perms(0555));
    // Root ignores permission bits, so the call has to run as an ordinary user. The returned
    // number names the step that failed: 2 for a creation that succeeded, 3 for an error of
    // another family, 4 for a project error that is no failed folder creation.
    const int status = test::run_as_nobody([&] {
        auto made = create_project(f.env(), "X", std::nullopt);
        if (made) return 2;
        const auto* project = made.error().get_if<CoreError::Project>();
        if (!project) return 3;
        const auto* io = project->error.get_if<ProjectError::Io>();
        return io && io->error.op == IoOp::CreateDir ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
}

TEST(ProjectLifecycle, SettingTheCollectionKeepsTheRestAndRefusesNewerFiles) {
    ProjectsFixture f;
    const auto folder = f.projects() / "P";
    std::filesystem::create_directories(folder);
    write_file(folder / "projekt.json",
               R"({"formatVersion":1,"id":"p1","name":"P","formats":["a4"],"createdAt":"t","createdBy":"Bo","x":1})");
    // The index is empty here, so the project is found by its id in the projects folder.
    auto set = set_project_collection(f.env(), "p1", std::string("kern"));
    ASSERT_THAT(set, IsOk());
    EXPECT_EQ(set->collection, "kern");
    auto data = **parse_project_file_data(folder / "projekt.json");
    EXPECT_EQ(data.formats, std::vector<std::string>{"a4"});
    EXPECT_EQ(data.created_by, "Bo");
    // The file is written anew from the known fields, so a key the format does not know is lost.
    EXPECT_EQ(read_file(folder / "projekt.json").find("\"x\""), std::string::npos);
    // An empty string clears the collection instead of storing an empty name.
    ASSERT_THAT(set_project_collection(f.env(), "p1", std::string("")), IsOk());
    EXPECT_EQ((**parse_project_file_data(folder / "projekt.json")).collection, std::nullopt);
    EXPECT_TRUE(f.state->snapshot().project_index.empty());  // not recorded as opened

    // This project has format version 2 and lies outside the projects folder, so the index entry
    // set next is what makes it reachable.
    make_project(f.tmp / "old/V2", "p2", "V2", 2);
    ASSERT_THAT(f.state->change([&](PersistedState& s) { s.project_index = {{"p2", (f.tmp / "old/V2").string(), {}}}; }), IsOk());
    const auto before = read_file(f.tmp / "old/V2/projekt.json");
    auto refused = set_project_collection(f.env(), "p2", std::string("kern"));
    ASSERT_THAT(refused, IsError());
    EXPECT_EQ(debug_text(refused.error()),
              debug_text(CoreError(ProjectError::InvalidInput{"projekt.json", "stammt von einer neueren App-Version"})));
    // The refusal comes before any write, so the newer file keeps its exact text.
    EXPECT_EQ(read_file(f.tmp / "old/V2/projekt.json"), before);
}

TEST(ProjectLifecycle, ForgettingTakesIndexEntriesButNeverLiveProjectsOfTheFolder) {
    ProjectsFixture f;
    make_project(f.projects() / "Hier", "here", "Hier");
    make_project(f.tmp / "old/Dort", "there", "Dort");
    // The four entries are a live project in the projects folder, a live one outside it, one whose
    // folder does not exist, and a second entry with the id "there" for another path.
    ASSERT_THAT(f.state->change([&](PersistedState& s) {
        s.project_index = {{"here", (f.projects() / "Hier").string(), {}},
                           {"there", (f.tmp / "old/Dort").string(), {}},
                           {"gone", (f.projects() / "Weg").string(), {}},
                           {"there", "/elsewhere/Dort", {}}};
    }), IsOk());
    const auto refusal = debug_text(CoreError(CoreError::InvalidInput{
        "projectId", "Projekte im Projektordner lassen sich nur löschen, nicht vergessen"}));

    auto here = forget_project(f.env(), "here");
    ASSERT_THAT(here, IsError());
    EXPECT_EQ(debug_text(here.error()), refusal);

    // Forgetting goes by id, so both entries for "there" disappear; with "gone" removed as well,
    // one of the four is left.
    ASSERT_THAT(forget_project(f.env(), "there"), IsOk());
    // The folder of the projects folder that is gone can be forgotten, or it would stay listed for ever.
    ASSERT_THAT(forget_project(f.env(), "gone"), IsOk());
    const auto idx = f.state->snapshot().project_index;
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_EQ(idx[0].id, "here");
    // Only the index entry goes; the project's files stay on disk.
    EXPECT_TRUE(std::filesystem::exists(f.tmp / "old/Dort/projekt.json"));
    // One event for each successful call, even where two entries were removed, and none for the
    // refused one.
    EXPECT_EQ(f.events, (std::vector<std::optional<std::string>>{"there", "gone"}));

    auto unknown = forget_project(f.env(), "nope");
    ASSERT_THAT(unknown, IsError());
    EXPECT_EQ(debug_text(unknown.error()), debug_text(not_found_error(EntityKind::Project, "nope")));
}

TEST(ProjectLifecycle, AProjectOfTheFolderWithTheIdOfAnOldOneIsFoundAndRefused) {
    ProjectsFixture f;
    make_project(f.projects() / "Neu", "same", "Neu");
    make_project(f.tmp / "old/Alt", "same", "Alt");
    // The index knows the id only by the old folder, while a live project in the projects folder
    // carries it too. The live one decides, so forgetting is refused and the entry stays.
    ASSERT_THAT(f.state->change([&](PersistedState& s) { s.project_index = {{"same", (f.tmp / "old/Alt").string(), {}}}; }), IsOk());
    EXPECT_THAT(forget_project(f.env(), "same"), IsError());
    EXPECT_EQ(f.state->snapshot().project_index.size(), 1u);
}

}  // namespace
}  // namespace pv
