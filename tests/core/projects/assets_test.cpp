/*
 * Tests copying a source file into a project folder through add_project_asset, with real files,
 * threads and processes. Each test builds its own AssetProject; handle() writes and registers a
 * source, and add() passes the resulting id on with a target folder. Results are judged by the
 * returned path, the bytes on disk, the recorded events and whatever else is left in the folder.
 * Beyond naming and refusals, the tests cover folder swaps, parallel adds, missing read permission
 * and copies killed midway.
 */
#include "core/projects/assets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "core/error/mapping.h"
#include "core/platform/guards.h"
#include "core/platform/temp_file.h"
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
using test::read_file;
using test::write_file;

using test::answer;

// Member order matters: folder and sources are initialised from f, so f has to be declared before
// them.
struct AssetProject {
    test::ProjectsFixture f;
    FileHandleRegistry handles;
    fs::path folder = f.projects() / "P";
    fs::path sources = f.tmp / "quellen";
    AssetProject() {
        make_project(folder, "p1", "P");
        fs::create_directories(sources);
    }
    // Returns a fresh environment that points at this object's registry, so it must not outlive
    // the AssetProject.
    auto env() {
        ProjectsEnv e = f.env();
        e.handles = &handles;
        return e;
    }
    // A source file registered as a handle.
    auto handle(std::string_view name, std::string_view content = "bild") -> std::string {
        write_file(sources / name, content);
        return register_file_handle(handles, sources / name, FileSource::Dialog)->id;
    }
    // The parameter hides the member of the same name: here folder is the target inside the
    // project, not the project's path. The id "p1" matches the one given to make_project.
    auto add(const std::string& handle_id, ProjectFolder folder = ProjectFolder::Motive) {
        return add_project_asset(env(), "p1", handle_id, folder);
    }
};

// The project's folder swapped for a link to outside and back, over and
// over, while files are added: neither a copy nor its temporary file ever
// lands outside the project.
TEST(ProjectAssets, AFolderSwappedForALinkDuringAddsNeverLeadsOut) {
    constexpr int k_adds = 200;
    AssetProject p;
    const auto outside = p.f.tmp / "draussen";
    fs::create_directories(outside);
    fs::create_directories(p.folder / "Motive");
    fs::create_directory_symlink(outside, p.folder / "tausch");
    const std::string id = p.handle("bild.png");
    const auto run = test::run_while_swapped(p.folder / "Motive", p.folder / "tausch", outside, [&] {
        // Results are dropped because an add may be refused while the link is in place; what
        // counts is that nothing lands outside.
        for (int i = 0; i < k_adds; ++i) (void)p.add(id);
    });
    // Without a single swap the empty leak list would prove nothing.
    EXPECT_GT(run.swaps, 0);
    EXPECT_EQ(run.leaked, std::vector<std::string>{}) << run.swaps << " swaps";
}

TEST(ProjectAssets, CopiesTakeTheFirstFreeNumberedName) {
    struct Case {
        std::string source;
        std::vector<std::string> taken;  // already in Motive; ending "@" makes it a dangling link
        std::string expected;
    };
    // The number goes before the last extension only, gaps are filled first, a leading dot is
    // dropped and a colon becomes a hyphen.
    const std::vector<Case> cases = {
        {"photo.png", {}, "Motive/photo.png"},
        {"photo.png", {"photo.png"}, "Motive/photo-2.png"},
        {"photo.png", {"photo.png", "photo-2.png", "photo-3.png"}, "Motive/photo-4.png"},
        {"photo.png", {"photo.png", "photo-3.png"}, "Motive/photo-2.png"},
        {"archive.tar.gz", {"archive.tar.gz"}, "Motive/archive.tar-2.gz"},
        {"README", {"README", "README-2"}, "Motive/README-3"},
        {".bashrc", {}, "Motive/bashrc"},
        {"a:b.png", {}, "Motive/a-b.png"},
        {"photo.png", {"photo.png@"}, "Motive/photo-2.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " " + c.expected);
        // A new project per case keeps taken names and events from carrying over.
        AssetProject p;
        fs::create_directories(p.folder / "Motive");
        for (const auto& name : c.taken) {
            // The link's target does not exist, so a check that follows links would call the name
            // free. It must count as taken all the same.
            if (name.ends_with('@')) fs::create_symlink(p.f.tmp / "nirgends", p.folder / "Motive" / name.substr(0, name.size() - 1));
            else write_file(p.folder / "Motive" / name, "alt");
        }
        auto added = p.add(p.handle(c.source));
        ASSERT_THAT(added, IsOk());
        EXPECT_EQ(added->rel_path, c.expected);
        EXPECT_EQ(read_file(p.folder / c.expected), "bild");
        EXPECT_EQ(added->handle.source, FileSource::Project);
        // The returned handle has to resolve to the copy in the project, not to the source the
        // user picked.
        EXPECT_EQ(*lookup_file_handle(p.handles, added->handle.id), p.folder / c.expected);
        for (const auto& name : c.taken)
            if (!name.ends_with('@')) {
                EXPECT_EQ(read_file(p.folder / "Motive" / name), "alt");
            }
        EXPECT_EQ(p.f.events, (std::vector<std::optional<std::string>>{"p1"}));
        // A copy written through the dangling link would have created this target.
        EXPECT_FALSE(fs::exists(p.f.tmp / "nirgends"));
        // The dot prefix also catches temporary files left behind by the copy.
        EXPECT_TRUE(test::entries_with_prefix(p.folder / "Motive", ".").empty());
    }
}

TEST(ProjectAssets, FoldersAreMadeAndRefusalsLeaveNothing) {
    AssetProject p;
    // Neither Export nor Druck is created beforehand, so the add has to make both levels.
    auto druck = p.add(p.handle("plakat.pdf"), ProjectFolder::ExportDruck);
    ASSERT_THAT(druck, IsOk());
    EXPECT_EQ(druck->rel_path, "Export/Druck/plakat.pdf");

    EXPECT_EQ(answer(p.add("unbekannt").error()), "notFound");
    EXPECT_EQ(answer(add_project_asset(p.env(), "nope", p.handle("x.png"), ProjectFolder::Motive).error()), "notFound");
    // The root path has no file name, so no name for the copy can be derived from it.
    const std::string root = register_file_handle(p.handles, "/", FileSource::Dialog)->id;
    EXPECT_EQ(answer(p.add(root).error()), "handleId: Datei ohne Namen");

    fs::create_directories(p.sources / "ordner");
    // A plain blocking open of a pipe for reading waits for a writer. None exists here, so such an
    // open would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((p.sources / "pipe").c_str(), 0644), 0);
    for (std::string name : {"ordner", "pipe"}) {
        SCOPED_TRACE(name);
        // Registering a directory or a pipe succeeds; the refusal only comes with the add.
        const std::string id = register_file_handle(p.handles, p.sources / name, FileSource::Dialog)->id;
        auto added = p.add(id, ProjectFolder::Video);
        ASSERT_THAT(added, IsError());
        // The error is nested, CoreError around ProjectError around Io. These pointers reach into
        // added, so it has to stay alive while they are used.
        const auto* project = added.error().get_if<CoreError::Project>();
        ASSERT_TRUE(project);
        const auto* io = project->error.get_if<ProjectError::Io>();
        ASSERT_TRUE(io);
        // Operation and path must name the source being read, not the target in the project.
        EXPECT_EQ(io->error.op, IoOp::Read);
        EXPECT_EQ(io->error.path, p.sources / name);
    }
    // is_empty throws for a missing path, so this also shows that the Video folder exists although
    // both adds into it were refused.
    EXPECT_TRUE(fs::is_empty(p.folder / "Video"));
    // The single event belongs to plakat.pdf; the refused adds report no change.
    EXPECT_EQ(p.f.events.size(), 1u);
}

TEST(ProjectAssets, AThousandTakenNamesAreRefusedWithNothingNew) {
    AssetProject p;
    fs::create_directories(p.folder / "Motive");
    // Number 1 is the plain name, so photo.png and photo-2.png up to photo-1000.png are all taken.
    for (int n = 1; n <= 1000; ++n) write_file(p.folder / "Motive" / numbered_file_name("photo.png", n), "");
    auto added = p.add(p.handle("photo.png"));
    ASSERT_THAT(added, IsError());
    EXPECT_EQ(answer(added.error()), "handleId: Zu viele gleichnamige Dateien");
    std::size_t count = 0;
    // The iterator lists dot files too, so a leftover temporary file would raise the count to
    // 1001.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(p.folder / "Motive")) ++count;
    EXPECT_EQ(count, 1000u);
    EXPECT_TRUE(p.f.events.empty());
}

TEST(ProjectAssets, SixteenAddsOfOneNameGiveSixteenFiles) {
    AssetProject p;
    // The content is large enough to make the copies overlap, and comparing all of it below
    // exposes a file that was only partly written.
    const std::string content(300'000, 'q');
    const std::string id = p.handle("photo.png", content);
    // The barrier releases the threads together, so they compete for the same first free name.
    std::barrier start(16);
    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed.
    std::vector<std::string> paths(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto added = p.add(id);
            // A failed add leaves an empty string, which then shows up as a missing name in the
            // checks below.
            if (added) paths[i] = added->rel_path;
        });
    for (auto& t : threads) t.join();
    const std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), 16u);
    for (int n = 1; n <= 16; ++n) {
        const std::string rel = "Motive/" + numbered_file_name("photo.png", n);
        EXPECT_TRUE(distinct.contains(rel)) << rel;
        EXPECT_EQ(read_file(p.folder / rel), content) << rel;
    }
    EXPECT_TRUE(test::entries_with_prefix(p.folder / "Motive", ".").empty());
}

TEST(ProjectAssets, ASourceTheUserCannotReadCreatesNothing) {
    AssetProject p;
    const std::string id = p.handle("geheim.png");
    // Only the owner may read the source, while the target folder is opened to everyone. The
    // refusal can therefore come only from reading the source, not from writing the copy.
    fs::permissions(p.sources / "geheim.png", fs::perms(0600));
    fs::create_directories(p.folder / "Motive");
    fs::permissions(p.folder / "Motive", fs::perms(0777));
    const int status = test::run_as_nobody([&] {
        auto added = p.add(id);
        // Testing !added first means error() is read only from a failed result.
        return !added && answer(added.error()) == "permissionDenied";
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::is_empty(p.folder / "Motive"));
}

// A copy killed at any moment leaves no file under any candidate name; only
// its unlocked temporary file may stay, and the next copy sweeps it.
TEST(ProjectAssets, AKilledCopyLeavesNoNamedFile) {
    AssetProject p;
    // 256 MiB, widened to off_t before the shift. Such a size keeps the copy running long enough
    // for many kills to land in its middle.
    constexpr off_t k_size = off_t(256) << 20;
    const std::string id = p.handle("gross.bin", "");
    // Extending the empty file with truncate sets its size without writing the data.
    ASSERT_EQ(::truncate((p.sources / "gross.bin").c_str(), k_size), 0);
    fs::create_directories(p.folder / "Motive");
    std::mt19937 random(20261219);
    // Delays run from 0 to a quarter of a second, so kills can fall early, midway or after the
    // copy.
    std::uniform_int_distribution<int> delay_us(0, 250'000);
    std::vector<fs::path> leftovers;
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, which skips destructors and exit handlers, so it cannot
        // tear down the fixture the parent still uses. SIGKILL cannot be caught, so a killed copy
        // gets no chance to clean up.
        if (child == 0) {
            auto added = p.add(id);
            if (!added) std::fprintf(stderr, "%s\n", answer(added.error()).c_str());
            ::_exit(added ? 0 : 1);
        }
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure the child is gone before the folder is inspected. Until then its
        // process id stays reserved, so the kill cannot hit another process.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!WIFSIGNALED(status)) {
            // The copy was done before the kill: it stands whole under the first name.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            ASSERT_EQ(fs::file_size(p.folder / "Motive/gross.bin"), std::uintmax_t(k_size));
            // Frees the first name again; otherwise the next round would produce gross-2.bin and
            // fail the name check below.
            fs::remove(p.folder / "Motive/gross.bin");
            continue;
        }
        // A kill that lands after the name was taken but before the exit finds the copy whole
        // under its name; what may never be is a named file that is not whole.
        // A copy killed before its rename leaves its unfinished temporary file.
        // Twenty of them could fill a small disk, so only the newest stays: the
        // copies at the end must sweep it.
        for (const auto& path : leftovers) fs::remove(path);
        // fs::remove simply returns false for a path that is already gone, so a leftover swept by
        // a later copy does no harm here.
        leftovers.clear();
        std::vector<fs::path> named;
        // The conditional picks one of the two vectors by reference, sorting temporary files from
        // named ones.
        for (const auto& e : fs::directory_iterator(p.folder / "Motive"))
            (e.path().filename().string().starts_with(k_temp_prefix) ? leftovers : named).push_back(e.path());
        for (const auto& path : named) {
            ASSERT_EQ(path.filename(), "gross.bin") << path << " round " << round;
            ASSERT_EQ(fs::file_size(path), std::uintmax_t(k_size)) << "round " << round;
            fs::remove(path);
        }
    }
    auto added = p.add(p.handle("klein.bin", "k"));
    ASSERT_THAT(added, IsOk());
    EXPECT_EQ(added->rel_path, "Motive/klein.bin");
    // Each round removed its finished copy, so the first name is free and no number may appear.
    auto big = p.add(id);
    ASSERT_THAT(big, IsOk());
    EXPECT_EQ(big->rel_path, "Motive/gross.bin");
    EXPECT_EQ(fs::file_size(p.folder / big->rel_path), std::uintmax_t(k_size));
    EXPECT_TRUE(test::entries_with_prefix(p.folder / "Motive", k_temp_prefix).empty());
}

}  // namespace
}  // namespace pv
