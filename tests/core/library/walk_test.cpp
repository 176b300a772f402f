/*
 * Builds small folder trees on disk and checks which entries two walks report: walk_tree against
 * fixed lists in the first test, walk_tree_ahead against walk_tree in the second. The callbacks
 * collect the entries and return a WalkControl that lets the walk go on, pass over a folder or
 * end. Sets hold the results where only membership matters, vectors where the order must match
 * too. As the second test takes its expected values from walk_tree, the rules themselves are
 * pinned down only by the first.
 */
#include "core/platform/walk.h"
#include "core/library/walk_ahead.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

TEST(Walk, LinksHiddenFoldersAndDepth) {
    test::TempDir dir;
    const auto root = dir / "root";
    fs::create_directories(root / "a/b/c");
    fs::create_directories(root / ".hidden");
    fs::create_directories(root / "a/.git");
    test::write_file(root / "a/b/c/deep.txt", "x");
    test::write_file(root / ".hidden/in.txt", "x");
    test::write_file(root / "a/.git/index", "x");
    test::write_file(root / ".top.txt", "x");
    test::TempDir outside;
    test::write_file(outside / "secret.txt", "x");
    fs::create_directory_symlink(outside.path(), root / "a/out");
    fs::create_directory_symlink(root, dir / "via-link");

    std::set<std::string> seen;
    std::set<std::string> links;
    // The start path is itself a link and is followed, giving "" for the root, while the link
    // a/out is reported as a Link and not entered, so secret.txt never shows up. Skip drops
    // .hidden and a/.git with their contents, but the hidden file .top.txt stays.
    walk_tree(dir / "via-link", {std::nullopt, HiddenFolders::Skip}, [&](const WalkEntry& e) {
        seen.insert(std::string(e.rel_path));
        if (e.type == WalkType::Link) links.insert(std::string(e.rel_path));
        return WalkControl::Continue;
    });
    EXPECT_EQ(seen, (std::set<std::string>{"", "a", "a/b", "a/b/c", "a/b/c/deep.txt", "a/out", ".top.txt"}));
    EXPECT_EQ(links, std::set<std::string>{"a/out"});

    seen.clear();
    // Depth counts from the root: a/b and .hidden/in.txt lie at 2 and are reported, a/b/c at 3 is
    // not.
    walk_tree(root, {2, HiddenFolders::Include}, [&](const WalkEntry& e) {
        seen.insert(std::string(e.rel_path));
        return WalkControl::Continue;
    });
    EXPECT_TRUE(seen.contains("a/b"));
    EXPECT_TRUE(seen.contains(".hidden/in.txt"));
    EXPECT_FALSE(seen.contains("a/b/c"));

    // Folders only: files and links (also a link to a folder) are left out.
    seen.clear();
    walk_tree(root, {std::nullopt, HiddenFolders::Include, WalkEntries::FoldersOnly}, [&](const WalkEntry& e) {
        EXPECT_EQ(e.type, WalkType::Folder) << e.rel_path;
        seen.insert(std::string(e.rel_path));
        return WalkControl::Continue;
    });
    EXPECT_EQ(seen, (std::set<std::string>{"", "a", "a/b", "a/b/c", "a/.git", ".hidden"}));

    int calls = 0;
    // Stop on the second entry makes the walk return false with no third call. A missing start
    // folder, below, still counts as a finished walk and returns true.
    EXPECT_FALSE(walk_tree(root, {}, [&](const WalkEntry&) { return ++calls == 2 ? WalkControl::Stop : WalkControl::Continue; }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(walk_tree(dir / "missing", {}, [](const WalkEntry&) { return WalkControl::Continue; }));
}

// The iterator's own descriptor is counted as well. That adds the same to each call, so two
// results can be compared directly.
auto open_descriptors() -> std::size_t {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The walk listed ahead on other threads gives walk_tree's entries in walk_tree's
// order, stops and skips where the callback says, and leaves no descriptor open.
TEST(Walk, ListedAheadIsTheSameWalk) {
    test::TempDir dir;
    const auto root = dir / "root";
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 4; ++b) {
            const auto folder = root / ("a" + std::to_string(a)) / ("b" + std::to_string(b));
            fs::create_directories(folder / "c");
            // The files are 0, 1 and 2 bytes long, so a size taken from the wrong entry shows up
            // in the comparison.
            for (int f = 0; f < 3; ++f) test::write_file(folder / ("f" + std::to_string(f) + ".txt"), std::string(f, 'x'));
            test::write_file(folder / "c/deep.txt", "y");
        }
    fs::create_directories(root / ".hidden/inner");
    test::write_file(root / ".hidden/inner/in.txt", "x");
    fs::create_directories(root / "a3/.git");
    test::write_file(root / "a3/.git/index", "x");
    test::write_file(root / ".top.txt", "x");
    test::TempDir outside;
    test::write_file(outside / "secret.txt", "x");
    fs::create_directory_symlink(outside.path(), root / "a1/out");
    fs::create_symlink(outside / "secret.txt", root / "a2/b0/link.txt");
    fs::create_directory_symlink(root, dir / "via-link");

    struct Seen {
        std::string rel_path;
        int depth;
        WalkType type;
        off_t size;
        auto operator==(const Seen&) const -> bool = default;
    };
    // Only files have their stat read; other types record size 0. The root has an empty rel_path,
    // so its name must be empty too for ends_with to hold.
    const auto record = [](std::vector<Seen>& out, const WalkEntry& e) {
        EXPECT_TRUE(e.rel_path.ends_with(e.name)) << e.rel_path;
        out.push_back({std::string(e.rel_path), e.depth, e.type, e.type == WalkType::File ? e.stat->st_size : 0});
    };
    const auto descriptors = open_descriptors();
    // Also with the helpers held back after every few entries listed ahead.
    struct Helpers {
        unsigned threads;
        std::size_t max_ahead;
    };
    for (const auto hidden : {HiddenFolders::Skip, HiddenFolders::Include})
        for (const auto [threads, max_ahead] : {Helpers{1, 65536}, Helpers{8, 65536}, Helpers{8, 5}}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads << ", ahead " << max_ahead << ", hidden "
                                            << static_cast<int>(hidden));
            std::vector<Seen> expected, seen;
            walk_tree(dir / "via-link", {std::nullopt, hidden}, [&](const WalkEntry& e) {
                record(expected, e);
                return WalkControl::Continue;
            });
            EXPECT_TRUE(walk_tree_ahead(
                dir / "via-link", hidden, threads,
                [&](const WalkEntry& e) {
                    record(seen, e);
                    return WalkControl::Continue;
                },
                max_ahead));
            EXPECT_EQ(seen, expected);
            // Even with Skip there are 304 entries: the root, 12 + 48 folders, 48 times five
            // entries below them, .top.txt and two links. The bound guards against two equal but
            // nearly empty lists.
            EXPECT_GT(seen.size(), 300u);

            // Skipping every "b1" folder and stopping at the 150th entry.
            const auto skip_and_stop = [&](std::vector<Seen>& out) {
                return [&](const WalkEntry& e) {
                    record(out, e);
                    // Tested before the name, so the 150th entry stops the walk even if it is a
                    // "b1". Skipping takes 12 times 5 entries away, which leaves at least 244, so
                    // the 150th is reached.
                    if (out.size() == 150) return WalkControl::Stop;
                    return e.name == "b1" ? WalkControl::SkipFolder : WalkControl::Continue;
                };
            };
            expected.clear();
            seen.clear();
            EXPECT_FALSE(walk_tree(root, {std::nullopt, hidden}, skip_and_stop(expected)));
            EXPECT_FALSE(walk_tree_ahead(root, hidden, threads, skip_and_stop(seen), max_ahead));
            EXPECT_EQ(seen, expected);
            // The baseline was taken before the loops, so a descriptor left behind by a stopped
            // walk would show here.
            EXPECT_EQ(open_descriptors(), descriptors);
        }
    EXPECT_TRUE(walk_tree_ahead(dir / "missing", HiddenFolders::Skip, 8, [](const WalkEntry&) {
        ADD_FAILURE() << "nothing to visit";
        return WalkControl::Continue;
    }));
}

}  // namespace
}  // namespace pv
