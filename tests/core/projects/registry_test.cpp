/*
 * Exercises the project registry against real folders in a temporary tree: listing, finding,
 * recording, and the reading and writing of projekt.json. A test plants project folders, fixes
 * file times where order matters, puts entries into the persisted index with index(), and then
 * calls the registry with the environment from f.env(). Listing merges the projects folder with
 * that index, so where a project is planted decides by which way it is found. Tests that look at
 * warnings create their CapturingSink before the call they observe.
 */
#include "core/projects/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error/debug.h"
#include "core/log/log.h"
#include "tests/core/projects/fixture.h"
#include "tests/support/as_user.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;
using pv::test::IsOkWhen;

namespace pv {
namespace {

using test::make_project;
using test::ProjectsFixture;
using test::read_file;
using test::set_mtime;
using test::write_file;

// Keeps the order of the list, so one comparison checks which projects are there and how they are
// sorted.
auto ids(const std::vector<LocatedProject>& list) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.info.id);
    return out;
}

// Replaces the whole index instead of adding to it. A failed assertion returns from this helper
// only; the calling test goes on.
void index(ProjectsFixture& f, std::vector<ProjectIndexEntry> entries) {
    ASSERT_THAT(f.state->change([&](PersistedState& s) { s.project_index = std::move(entries); }), IsOk());
}

TEST(ProjectRegistry, ListsTheFolderThenTheIndexAndMarksWhatIsGone) {
    ProjectsFixture f;
    make_project(f.projects() / "Sommer", "p-sommer", "Sommer");
    // None of the next three adds an entry: a dot folder, a folder without projekt.json, and a
    // project in the folder with format version 2. The count of 4 below is made up of p-sommer,
    // p-alt, p-gone and p-future.
    make_project(f.projects() / ".versteckt", "p-hidden", "Versteckt");
    std::filesystem::create_directories(f.projects() / "ohne-datei");
    make_project(f.projects() / "neuer", "p-new", "Neu", 2);
    make_project(f.tmp / "elsewhere/Alt", "p-alt", "Alt");
    // Also format version 2, but known to the index. Such a project stays in the list and is
    // marked missing, where the one in the projects folder is left out.
    make_project(f.tmp / "elsewhere/Zukunft", "p-future", "Zukunft", 2);
    std::filesystem::create_directory_symlink(f.tmp / "elsewhere/Alt", f.projects() / "alt-link");
    for (auto name : {"Sommer", "alt-link"}) set_mtime(f.projects() / name / "projekt.json", 3000);
    // The same file that was just reached through alt-link, so p-sommer and p-alt share the time
    // 3000 whichever path is used.
    set_mtime(f.tmp / "elsewhere/Alt/projekt.json", 3000);
    // p-sommer stands in the folder and in the index and must still be listed once. Only the last
    // two entries carry an opening time, which the listing needs as a stand-by date for a project
    // it cannot read.
    index(f, {{"p-sommer", (f.projects() / "Sommer").string(), std::nullopt},
              {"p-alt", (f.tmp / "elsewhere/Alt").string(), std::nullopt},
              {"p-gone", (f.tmp / "elsewhere/Weg").string(), "2026-02-01T00:00:00Z"},
              {"p-future", (f.tmp / "elsewhere/Zukunft").string(), "2026-02-02T00:00:00Z"}});

    const auto list = list_projects(f.env());
    // Outside the library a link to a project folder is a project; it has p-alt's id,
    // so the index entry of that id is skipped. Equal times sort by name.
    ASSERT_EQ(list.size(), 4u);
    const auto future = std::find_if(list.begin(), list.end(), [](auto& p) { return p.info.id == "p-future"; });
    ASSERT_NE(future, list.end());
    EXPECT_TRUE(future->info.missing);
    const auto gone = std::find_if(list.begin(), list.end(), [](auto& p) { return p.info.id == "p-gone"; });
    ASSERT_NE(gone, list.end());
    // With no project file to read, the name is the last part of the path, "Weg", and both dates
    // are the opening time from the index. The home folder is the fixture's temporary folder,
    // hence "~/elsewhere/Weg".
    EXPECT_EQ(serialize_project_info(gone->info),
              R"({"id":"p-gone","name":"Weg","collection":null,"dir":"~/elsewhere/Weg","inLibrary":false,)"
              R"("fileCount":0,"lastFile":null,"createdAt":"2026-02-01T00:00:00Z",)"
              R"("updatedAt":"2026-02-01T00:00:00Z","missing":true,"unreadable":null})");
    const auto alt = std::find_if(list.begin(), list.end(), [](auto& p) { return p.info.id == "p-alt"; });
    // The path is the link as found in the projects folder, not its target, while the name comes
    // from the file behind it.
    EXPECT_EQ(alt->path, f.projects() / "alt-link");
    EXPECT_EQ(alt->info.name, "Alt");
    EXPECT_EQ(alt->info.dir, "~/projects/alt-link");
}

// A "projekt.json" that is there but cannot be read: a project of the index is
// listed as unreadable with the reason and the path, one of the projects
// folder is left out; each with a warning that names it.
TEST(ProjectRegistry, UnreadableProjectFilesAreNamed) {
    namespace fs = std::filesystem;
    ProjectsFixture f;
    const auto elsewhere = f.tmp / "elsewhere";
    std::vector<ProjectIndexEntry> entries;
    // Must return nothing, because a failing ASSERT_EQ leaves the function with a plain return.
    const auto plant = [](const fs::path& folder, int kind) {
        fs::create_directories(folder);
        const auto file = folder / "projekt.json";
        switch (kind) {
            // Opening a FIFO for reading normally blocks until a writer comes, and none ever does
            // here, so a listing that simply opened the file would hang the test.
            case 0: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
            // The subfolder makes projekt.json a folder that is not empty.
            case 1: fs::create_directories(file / "inside"); break;
            // The link names itself, so resolving it ends in an error instead of at a file.
            case 2: fs::create_symlink("projekt.json", file); break;
            // 2 << 20 is 2,097,152, so the id alone takes up 2 MiB.
            default: write_file(file, "{\"id\": \"" + std::string(2 << 20, 'x') + "\"}"); break;
        }
    };
    for (int kind = 0; kind < 4; ++kind) {
        const auto folder = elsewhere / ("P" + std::to_string(kind));
        plant(folder, kind);
        entries.push_back({"p-" + std::to_string(kind), folder.string(), std::nullopt});
    }
    // Passed by copy, since the ids in entries are needed again for the warnings below.
    index(f, entries);
    // The fifth unreadable file is the only one in the projects folder. It must not raise the
    // count of 4, but it must be warned about.
    plant(f.projects() / "Synchronisiert", 0);

    log::CapturingSink sink;
    const auto list = list_projects(f.env());
    ASSERT_EQ(list.size(), 4u);
    for (const auto& p : list) {
        SCOPED_TRACE(p.info.id);
        EXPECT_TRUE(p.info.missing);
        // Has to be an ASSERT, as the next line dereferences the optional.
        ASSERT_TRUE(p.info.unreadable);
        EXPECT_NE(p.info.unreadable->find((p.path / "projekt.json").string()), std::string::npos) << *p.info.unreadable;
    }
    const auto warned = [&](const std::string& text) {
        for (const auto& r : sink.records())
            if (r.level == log::Level::Warn && r.message.find(text) != std::string::npos) return true;
        return false;
    };
    for (const auto& e : entries) EXPECT_TRUE(warned("Projekt " + e.id + " als nicht lesbar gelistet")) << e.id;
    EXPECT_TRUE(warned("Projektordner " + (f.projects() / "Synchronisiert").string() + " nicht gelistet"));
}

TEST(ProjectRegistry, InTheLibraryLinksAreNotProjects) {
    // With true the projects folder lies in the library, which the in_library check at the end
    // confirms. The first test uses the default and gets its linked project listed.
    ProjectsFixture f(true);
    make_project(f.projects() / "Echt", "p-real", "Echt");
    make_project(f.tmp / "outside/Fremd", "p-foreign", "Fremd");
    std::filesystem::create_directory_symlink(f.tmp / "outside/Fremd", f.projects() / "fremd");
    const auto list = list_projects(f.env());
    EXPECT_EQ(ids(list), std::vector<std::string>{"p-real"});
    EXPECT_TRUE(list[0].info.in_library);
}

// Newest first. For equal times the names are compared as bytes, where "S" (0x53) comes before "s"
// (0x73), so "Sommer" with id 2 precedes "sommer" with id 1.
TEST(ProjectRegistry, SortsByUpdateTimeThenByNameInByteOrder) {
    ProjectsFixture f;
    make_project(f.projects() / "a", "1", "sommer");
    make_project(f.projects() / "b", "2", "Sommer");
    make_project(f.projects() / "c", "3", "Winter");
    set_mtime(f.projects() / "a/projekt.json", 1000);
    set_mtime(f.projects() / "b/projekt.json", 1000);
    // By its own project file "c" would be last with 500; the inner file's 2000 lifts it above the
    // two with 1000.
    set_mtime(f.projects() / "c/projekt.json", 500);
    // A newer file inside the project makes it the most recently updated.
    std::filesystem::create_directories(f.projects() / "c/Motive");
    write_file(f.projects() / "c/Motive/x.svg", "<svg/>");
    set_mtime(f.projects() / "c/Motive/x.svg", 2000);
    const auto list = list_projects(f.env());
    EXPECT_EQ(ids(list), (std::vector<std::string>{"3", "2", "1"}));
    // File times are seconds since 1970: 2000 s are 33 min 20 s, and 1000 s are 16 min 40 s.
    EXPECT_EQ(list[0].info.updated_at, "1970-01-01T00:33:20Z");
    EXPECT_EQ(list[0].info.last_file->program_id, "inkscape");
    EXPECT_EQ(list[1].info.updated_at, "1970-01-01T00:16:40Z");
}

TEST(ProjectRegistry, ReadsTheProjectFileStrictly) {
    struct Case {
        std::string text;
        bool readable;
    };
    // A missing optional member is fine, and so is an unknown one. Null is accepted for collection
    // but refused for createdBy and formats, although both may be left out. A repeated key, a
    // negative version, a missing createdAt and text after the closing brace are refused too.
    const std::vector<Case> cases = {
        {R"({"formatVersion":1,"id":"a","name":"n","createdAt":"t"})", true},
        {R"({"formatVersion":0,"id":"a","name":"n","collection":null,"createdAt":"t","extra":1})", true},
        {R"({"formatVersion":1,"id":"a","name":"n","createdAt":"t","createdBy":null})", false},
        {R"({"formatVersion":1,"id":"a","name":"n","createdAt":"t","formats":null})", false},
        {R"({"formatVersion":1,"id":"a","id":"b","name":"n","createdAt":"t"})", false},
        {R"({"formatVersion":-1,"id":"a","name":"n","createdAt":"t"})", false},
        {R"({"formatVersion":1,"id":"a","name":"n"})", false},
        {R"({"formatVersion":1,"id":"a","name":"n","createdAt":"t"} x)", false},
    };
    ProjectsFixture f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(f.tmp / "projekt.json", c.text);
        auto parsed = parse_project_file_data(f.tmp / "projekt.json");
        EXPECT_THAT(parsed, IsOkWhen(c.readable));
        if (!parsed) {
            // Malformed content is reported as a failed read as well, not as an error kind of its
            // own.
            EXPECT_EQ(parsed.error().op, IoOp::Read);
        }
    }
    // An absent file is no error: the result is a success holding an empty optional, so callers
    // must check both layers.
    auto missing = parse_project_file_data(f.tmp / "nothing.json");
    ASSERT_THAT(missing, IsOk());
    EXPECT_FALSE(*missing);

    make_project(f.tmp / "v2", "x", "x", 2);
    auto v2 = read_project_file(f.tmp / "v2", false, f.env());
    ASSERT_THAT(v2, IsError());
    EXPECT_EQ(debug_text(v2.error()),
              debug_text(ProjectError(ProjectError::InvalidInput{"projekt.json", "stammt von einer neueren App-Version"})));
}

// Compared byte for byte. A missing collection is written as null and an empty format list as [],
// so no member is dropped from the file.
TEST(ProjectRegistry, WritesTwoSpaceJsonWithOneNewline) {
    ProjectsFixture f;
    ProjectFileData data{1, "id-1", "Name", std::nullopt, {}, "2026-01-01T00:00:00Z", ""};
    ASSERT_THAT(write_project_file(f.tmp / "projekt.json", data), IsOk());
    EXPECT_EQ(read_file(f.tmp / "projekt.json"),
              "{\n  \"formatVersion\": 1,\n  \"id\": \"id-1\",\n  \"name\": \"Name\",\n  \"collection\": null,\n"
              "  \"formats\": [],\n  \"createdAt\": \"2026-01-01T00:00:00Z\",\n  \"createdBy\": \"\"\n}\n");
}

TEST(ProjectRegistry, RecordingMovesTheEntryToTheEndAndDropsDuplicates) {
    ProjectsFixture f;
    // "a" stands at both ends with different folders. Recording it must remove both entries and
    // append one with the new folder and an opening time, leaving "b" first.
    index(f, {{"a", "/x/a", std::nullopt}, {"b", "/x/b", std::nullopt}, {"a", "/old/a", std::nullopt}});
    record_project_opened(f.env(), "a", "/new/a");
    const auto idx = f.state->snapshot().project_index;
    ASSERT_EQ(idx.size(), 2u);
    EXPECT_EQ(idx[0].id, "b");
    EXPECT_EQ(idx[1].id, "a");
    EXPECT_EQ(idx[1].dir, "/new/a");
    EXPECT_TRUE(idx[1].last_opened_at);
}

TEST(ProjectRegistry, AFailedRecordingChangesNothingAndIsLogged) {
    ProjectsFixture f;
    std::filesystem::create_directories(f.tmp / "ro");
    // The store has to be replaced before f.env() is called, so that the recording goes to the
    // folder that is about to become read-only.
    f.state = std::make_unique<StateStore>(f.tmp / "ro/state.json", empty_persisted_state());
    std::filesystem::permissions(f.tmp / "ro", std::filesystem::perms(0555));
    // Root normally ignores permission bits, so the write would succeed despite mode 0555; hence
    // the other user. The codes tell the failures apart: 2 for a changed state in memory, 3 for a
    // file on disk, 4 for no warning.
    const int status = test::run_as_nobody([&] {
        log::CapturingSink sink;
        record_project_opened(f.env(), "a", "/x/a");
        if (!f.state->snapshot().project_index.empty()) return 2;
        if (std::filesystem::exists(f.tmp / "ro/state.json")) return 3;
        for (const auto& r : sink.records())
            if (r.level == log::Level::Warn) return 0;
        return 4;
    });
    EXPECT_EQ(status, 0);
}

TEST(ProjectRegistry, FindTakesTheFirstListedOfTwoWithOneId) {
    ProjectsFixture f;
    make_project(f.projects() / "alt", "same", "Alt");
    make_project(f.projects() / "neu", "same", "Neu");
    // "neu" is newer, 200 against 100, and therefore listed first, although "Alt" would win by
    // name. The lookup follows the order of the listing.
    set_mtime(f.projects() / "alt/projekt.json", 100);
    set_mtime(f.projects() / "neu/projekt.json", 200);
    auto found = find_project(f.env(), "same");
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(found->info.name, "Neu");
    auto none = find_project(f.env(), "nope");
    ASSERT_THAT(none, IsError());
    EXPECT_EQ(debug_text(none.error()), debug_text(not_found_error(EntityKind::Project, "nope")));
}

}  // namespace
}  // namespace pv
