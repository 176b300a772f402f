/*
 * Covers the way a folder becomes a library root: check_library_root refuses unsuitable folders,
 * probe_root_candidate describes a folder to the user with counts and problems, and
 * lay_out_library creates the structure. Between probe and choice stands a list of candidates that
 * are looked up by id and expire. The tests work on real folders made by the fixture, while time
 * is passed in, as a clock function or a time point, so that no test has to wait.
 */
#include "core/library/root.h"
#include "core/library/state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/core/library/library_fixture.h"
#include "tests/support/as_user.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::put;

// nullopt stands for success, but also for an error other than RootInvalid.
auto reason_of(const std::expected<void, LibraryError>& r) -> std::optional<RootInvalidReason> {
    if (r) return std::nullopt;
    const auto* invalid = r.error().get_if<LibraryError::RootInvalid>();
    return invalid ? std::optional(invalid->reason) : std::nullopt;
}

// Sorted, because a directory iterator gives its entries in no fixed order.
auto names_in(const fs::path& dir) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Creates four app folders, which the checks must keep a library out of, and "frei" as a folder
// that is allowed.
class RootTest : public ::testing::Test {
protected:
    RootTest() {
        for (const char* d : {"app/data", "app/cache", "app/config", "app/logs", "frei"}) fs::create_directories(tmp.path() / d);
        folders.app_folders = {tmp.path() / "app/data", tmp.path() / "app/cache", tmp.path() / "app/config", tmp.path() / "app/logs"};
    }
    test::TempDir tmp{"pv-root"};
    RootCheckFolders folders;
};

TEST_F(RootTest, ChecksRefuseInTheirOrderAndLeaveNoTrace) {
    put(tmp.path() / "datei.txt");
    // A link that lies outside the app folders but leads into one: comparing the path as written
    // would let it through.
    fs::create_symlink(tmp.path() / "app/cache", tmp.path() / "zum-cache");
    for (const char* d : {"data", "cache", "config", "logs"}) fs::create_directories(tmp.path() / "app" / d / "Bibliothek");
    struct Case {
        fs::path root;
        std::optional<RootInvalidReason> reason;
    };
    // An app folder is refused itself and so is what lies inside it, but "app", which merely
    // contains the four, is accepted.
    const Case cases[] = {
        {tmp.path() / "datei.txt", RootInvalidReason::NotADirectory},
        {tmp.path() / "fehlt", RootInvalidReason::NotADirectory},
        {"/usr/share", RootInvalidReason::SystemDirectory},
        {tmp.path() / "app/data/Bibliothek", RootInvalidReason::InsideAppData},
        {tmp.path() / "app/cache", RootInvalidReason::InsideAppData},
        {tmp.path() / "app/config/Bibliothek", RootInvalidReason::InsideAppData},
        {tmp.path() / "app/logs/Bibliothek", RootInvalidReason::InsideAppData},
        {tmp.path() / "zum-cache", RootInvalidReason::InsideAppData},
        {tmp.path() / "app", std::nullopt},
        {tmp.path() / "frei", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(reason_of(check_library_root(folders, c.root)), c.reason) << c.root;
    // However the check finds out whether it may write, nothing of it may stay in the folder.
    EXPECT_TRUE(names_in(tmp.path() / "frei").empty());

    // Others may enter and read but not write, so for another user the folder passes the earlier
    // checks and fails on writing alone.
    fs::permissions(tmp.path() / "frei", fs::perms(0755));
    const int status = test::run_as_nobody([&] {
        return reason_of(check_library_root(folders, tmp.path() / "frei")) == RootInvalidReason::NotWritable;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(RootTest, ProbeCountsFilesBytesAndProjectsAndSkipsHiddenFolders) {
    const auto root = tmp.path() / "frei";
    // Four files of 2 bytes and a.png with 5 give the expected 5 files and 13 bytes. Projects are
    // the folders directly below Projekte that hold a projekt.json, so the one in "alt" and the
    // one in Archiv count as files but not as projects.
    put(root / "Projekte/Herbst/projekt.json", "{}");
    put(root / "Projekte/Winter/projekt.json", "{}");
    put(root / "Projekte/Herbst/alt/projekt.json", "{}");
    put(root / "Archiv/Herbst/projekt.json", "{}");
    put(root / "Motive/a.png", "12345");
    put(root / "Thumbs.db", "xx");
    put(root / "desktop.ini", "xx");
    put(root / ".versteckt", "xx");
    for (int i = 0; i < 300; ++i) put(root / fmt::format(".git/objects/{}", i), "x");
    // Unreadable as JSON, yet the folder counts as initialized: for the probe it is enough that
    // the file is there.
    put(root / ".plovan/library.json", "{kaputt");
    // Links are not counted, or a.png would add its 5 bytes twice.
    fs::create_symlink(root / "Motive/a.png", root / "Motive/link.png");
    // The last argument serves as the home folder, so the path shown becomes "~/frei" while
    // `folder` keeps the full one.
    auto probed = probe_root_candidate(folders, root, tmp.path());
    ASSERT_THAT(probed, IsOk());
    EXPECT_EQ(probed->file_count, 5u);
    EXPECT_EQ(probed->total_bytes, 13u);
    EXPECT_EQ(probed->project_count, 2u);
    EXPECT_TRUE(probed->initialized);
    EXPECT_TRUE(probed->problems.empty());
    EXPECT_EQ(probed->path, "~/frei");
    EXPECT_EQ(probed->folder, root);
    EXPECT_EQ(probed->candidate_id.size(), 36u);
    // Each probe makes a new id, also for the same folder.
    auto again = probe_root_candidate(folders, root, tmp.path());
    EXPECT_NE(again->candidate_id, probed->candidate_id);
    const auto text = json::to_text(*probed);
    EXPECT_EQ(text, fmt::format(R"({{"candidateId":"{}","path":"~/frei","fileCount":5,"totalBytes":13,"projectCount":2,)"
                                R"("initialized":true,"syncToolPlatform":null,"problems":[]}})",
                                probed->candidate_id));

    // A forbidden folder is still a successful probe that carries a problem, and its files are not
    // counted. A path that is no folder is an error instead.
    const auto system = probe_root_candidate(folders, "/usr/share", std::nullopt);
    ASSERT_THAT(system, IsOk());
    EXPECT_EQ(system->problems, std::vector<RootProblem>{RootProblem::SystemDirectory});
    EXPECT_EQ(system->file_count, 0u);
    const auto inside = probe_root_candidate(folders, tmp.path() / "app/data", std::nullopt);
    ASSERT_THAT(inside, IsOk());
    EXPECT_EQ(inside->problems, std::vector<RootProblem>{RootProblem::InsideAppData});
    const auto file = probe_root_candidate(folders, root / "Motive/a.png", std::nullopt);
    ASSERT_THAT(file, IsError());
    EXPECT_TRUE(file.error().get_if<LibraryError::RootInvalid>());
}

TEST_F(RootTest, ProbeStopsAfterItsTimeBudgetAndMarksLargeFolders) {
    const auto root = tmp.path() / "frei";
    for (int i = 0; i < 1000; ++i) put(root / fmt::format("d{}/f{}", i % 10, i));
    // The clock moves on four seconds with every reading after the first.
    auto start = std::chrono::steady_clock::now();
    int readings = 0;
    // Returns the start at the first reading and four seconds more at the second, which already
    // exceeds the budget; the probe stops before it has counted a file.
    auto late = [&] { return start + std::chrono::seconds(4 * readings++); };
    auto stopped = probe_root_candidate(folders, root, std::nullopt, late);
    ASSERT_THAT(stopped, IsOk());
    EXPECT_EQ(stopped->problems, std::vector<RootProblem>{RootProblem::VeryLarge});
    EXPECT_EQ(stopped->file_count, 0u);
    // The clock is read at every multiple of 256 files only.
    readings = 0;
    int frozen_readings = 0;
    auto frozen = [&] { ++frozen_readings; return start; };
    auto whole = probe_root_candidate(folders, root, std::nullopt, frozen);
    EXPECT_EQ(whole->file_count, 1000u);
    EXPECT_TRUE(whole->problems.empty());
    // 1000 files contain the multiples 0, 256, 512 and 768. The bound leaves room for further
    // readings while the count stands still, but would catch one per file.
    EXPECT_LT(frozen_readings, 30);
}

TEST_F(RootTest, ProbeMarksTwoHundredThousandFilesVeryLarge) {
    const auto root = tmp.path() / "frei";
    // 200 folders of 1000 would make 200,000 files; the condition leaves out the very last, so the
    // count ends one below the limit.
    for (int d = 0; d < 200; ++d) {
        fs::create_directories(root / std::to_string(d));
        for (int i = 0; i < 1000; ++i)
            if (d * 1000 + i < 199'999) std::ofstream(root / std::to_string(d) / std::to_string(i));
    }
    // The clock stands still, so VeryLarge can come from the number of files alone, however slow
    // the disk is.
    const auto frozen = [t = std::chrono::steady_clock::now()] { return t; };
    auto below = probe_root_candidate(folders, root, std::nullopt, frozen);
    EXPECT_EQ(below->file_count, 199'999u);
    EXPECT_TRUE(below->problems.empty());
    // One more file reaches 200,000 exactly, and the limit itself already counts as very large.
    std::ofstream(root / "letzte");
    auto at = probe_root_candidate(folders, root, std::nullopt, frozen);
    EXPECT_EQ(at->file_count, 200'000u);
    EXPECT_EQ(at->problems, std::vector<RootProblem>{RootProblem::VeryLarge});
}

TEST_F(RootTest, LayoutIsMadeOnceAndKeepsWhatExists) {
    const auto root = tmp.path() / "frei";
    // The library takes its name from the folder, starts with three collections and is written in
    // format 1.
    ASSERT_THAT(lay_out_library(root), IsOk());
    EXPECT_EQ(names_in(root), (std::vector<std::string>{".plovan", "3D", "LIESMICH.txt", "Motive", "Paletten", "Projekte",
                                                        "Schriften", "Vorlagen"}));
    EXPECT_EQ(names_in(root / ".plovan"), (std::vector<std::string>{"library.json", "meta"}));
    EXPECT_EQ(test::read_file(root / "LIESMICH.txt"), k_readme_text);
    EXPECT_EQ(k_readme_text.size(), 377u);
    auto file = read_library_file(root);
    ASSERT_TRUE(file && *file);
    EXPECT_EQ((*file)->name, "frei");
    EXPECT_EQ((*file)->format_version, 1u);
    EXPECT_EQ(json::to_text((*file)->collections),
              R"([{"id":"kern","name":"Kern","hex":"#0b0b0a"},{"id":"signal","name":"Signal","hex":"#1f2bd0"},)"
              R"({"id":"messing","name":"Messing","hex":"#c9a03f"}])");
    const auto library_json = test::read_file(root / ".plovan/library.json");
    EXPECT_EQ(library_json, library_json_text(**file));

    // The second run must neither restore the readme the user has changed nor rewrite
    // library.json, whose creation time would otherwise move.
    test::write_file(root / "LIESMICH.txt", "eigener Text");
    ASSERT_THAT(lay_out_library(root), IsOk());
    EXPECT_EQ(test::read_file(root / "LIESMICH.txt"), "eigener Text");
    EXPECT_EQ(test::read_file(root / ".plovan/library.json"), library_json);

    // A library.json that cannot be read stops the layout and stays as it is, so its content is
    // not lost to a fresh file.
    const auto broken = tmp.path() / "kaputt";
    put(broken / ".plovan/library.json", "{kaputt");
    EXPECT_THAT(lay_out_library(broken), IsError());
    EXPECT_EQ(test::read_file(broken / ".plovan/library.json"), "{kaputt");
    // A file already has the name of a folder the layout needs, which is an error and not
    // something to replace.
    const auto blocked = tmp.path() / "blockiert";
    put(blocked / "Motive", "eine Datei");
    EXPECT_THAT(lay_out_library(blocked), IsError());
}

TEST(RootCandidateList, EntriesExpireAtSixHundredWholeSecondsAndIdsCompareExactly) {
    using namespace std::chrono;
    const auto t0 = steady_clock::now();
    RootCandidates list;
    // The time in the entry is when it was made; the last argument is the current time.
    remember_root_candidate(list, {"abc", "/a", t0}, t0);
    remember_root_candidate(list, {"def", "/b", t0 + seconds(100)}, t0 + seconds(100));
    EXPECT_EQ(find_root_candidate(list, "ABC", t0), std::nullopt);
    // Age is counted in whole seconds: 599.999 s is 599 and still valid, 600 s is not. The failed
    // lookup also removes the expired entry, which leaves one. "def" was made 100 s later and is
    // 500 s old at that moment.
    EXPECT_EQ(find_root_candidate(list, "abc", t0 + milliseconds(599'999)), fs::path("/a"));
    EXPECT_EQ(find_root_candidate(list, "abc", t0 + seconds(600)), std::nullopt);
    EXPECT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(find_root_candidate(list, "def", t0 + seconds(600)), fs::path("/b"));
    // Once the list is marked unusable, lookups find nothing and new candidates are not taken in,
    // so the size stays at 1.
    list.unusable = true;
    EXPECT_EQ(find_root_candidate(list, "def", t0), std::nullopt);
    remember_root_candidate(list, {"ghi", "/c", t0}, t0);
    EXPECT_EQ(list.entries.size(), 1u);
}

}  // namespace
}  // namespace pv
