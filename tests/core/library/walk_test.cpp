#include "core/platform/walk.h"

#include <gtest/gtest.h>

#include <set>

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
    walk_tree(dir / "via-link", {std::nullopt, HiddenFolders::Skip}, [&](const WalkEntry& e) {
        seen.insert(std::string(e.rel_path));
        if (e.type == WalkType::Link) links.insert(std::string(e.rel_path));
        return WalkControl::Continue;
    });
    EXPECT_EQ(seen, (std::set<std::string>{"", "a", "a/b", "a/b/c", "a/b/c/deep.txt", "a/out", ".top.txt"}));
    EXPECT_EQ(links, std::set<std::string>{"a/out"});

    seen.clear();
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
    EXPECT_FALSE(walk_tree(root, {}, [&](const WalkEntry&) { return ++calls == 2 ? WalkControl::Stop : WalkControl::Continue; }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(walk_tree(dir / "missing", {}, [](const WalkEntry&) { return WalkControl::Continue; }));
}

}  // namespace
}  // namespace pv
