/*
 * Checks the order in which the resource folder is looked up: beside the program, then the
 * installed folder of the prefix, then the source tree's. Each case builds its own temporary tree
 * from its flags and compares the folder found, or the error text, with the expected one.
 */
#include <gtest/gtest.h>

#include "desktop/shell/resource_dir.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv::shell {
namespace {

namespace fs = std::filesystem;

// One tree with every place a program may look, each made only where the case wants it.
TEST(ResourceDir, FindsTheFolderBesideTheInstalledOneAndTheSourceTreesInThatOrder) {
    struct Case {
        std::string name;
        // installed creates the packs subfolder too, while installed_without_packs stops at its
        // parent.
        bool beside, installed, installed_without_packs, in_build_tree;
        std::string expected;  // relative to the tree; empty: not found
    };
    const std::vector<Case> cases = {
        {"beside the program wins", true, true, false, true, "usr/bin/resources"},
        {"the installed folder of the prefix", false, true, false, true, "usr/share/plovan-studio"},
        {"an installed folder without packs is not one", false, false, true, false, ""},
        {"the source tree's for a program of the build tree", false, false, false, true, "src/resources"},
        {"nothing", false, false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tree;
        // No program file is created, but usr/bin has to exist for the installed path through
        // \"..\" to resolve on disk.
        fs::create_directories(tree / "usr/bin");
        fs::create_directories(tree / "src/resources");
        if (c.beside) fs::create_directories(tree / "usr/bin/resources");
        if (c.installed) fs::create_directories(tree / "usr/share/plovan-studio/packs");
        if (c.installed_without_packs) fs::create_directories(tree / "usr/share/plovan-studio");
        // With build_tree at usr the program path lies inside it; with build it lies outside, so
        // the source resources must not be offered.
        const ResourcePlaces places{.installed_relative = "../share/plovan-studio",
                                    .build_tree = c.in_build_tree ? tree / "usr" : tree / "build",
                                    .source_resources = tree / "src/resources"};
        const auto found = find_resource_dir(tree / "usr/bin/plovan-studio", places);
        if (c.expected.empty()) {
            ASSERT_THAT(found, IsError());
            EXPECT_EQ(found.error(), "Ressourcenordner nicht gefunden");
        } else {
            ASSERT_THAT(found, IsOk());
            EXPECT_EQ(*found, tree / c.expected);
        }
    }
}

}  // namespace
}  // namespace pv::shell
