/*
 * Builds small folder trees with chosen file times and checks which files list_project_files
 * counts and which one it reports as newest. The listing tests go through put, which makes the
 * folders, the file and its time in one step, so a test's outcome hangs on the times it sets and
 * not on when it runs. The last test needs no disk: it maps bare path strings to a document module
 * or a program id, and checks the entry and JSON text made from them.
 */
#include "core/projects/files.h"

#include <gtest/gtest.h>

#include "tests/core/projects/fixture.h"

namespace pv {
namespace {

using test::set_mtime;
using test::TempDir;
using test::write_file;

// The time is set after the write, because writing stamps the file with the current time.
void put(const std::filesystem::path& path, std::int64_t mtime) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, "x");
    set_mtime(path, mtime);
}

TEST(ProjectFiles, CountsWhatTheProjectShowsAndFindsTheNewest) {
    struct Case {
        std::string path;  // relative to the project folder
        bool counted;
    };
    const std::vector<Case> cases = {
        {"projekt.json", false},
        {"Mockups/projekt.json", true},
        {"Motive/a.svg", true},
        {"Export/Druck/print.png", false},
        {"Export/Social/post.png", false},
        {"Motive/Export/inner.png", true},
        {".hidden/a.png", false},
        {"Motive/.cache/a.png", false},
        {"Motive/.dotfile", false},
        {"a/b/c/d/depth5.png", true},
        {"a/b/c/d/e/depth6.png", false},
        {"Social/a\\b.png", true},
    };
    TempDir tmp;
    const auto project = tmp / "p";
    std::int64_t t = 1'000'000;
    // Each row is one second newer than the row before it, so the last row, at 1'000'011, is the
    // newest. Row order therefore matters: a counted row must stay last for the final check to
    // hold.
    for (const auto& c : cases) put(project / c.path, t++);
    // The link's own time is the moment of its creation, far later than the rows' times, so
    // counting it would spoil both the count and the newest file.
    std::filesystem::create_symlink(project / "Motive/a.svg", project / "Motive/link.svg");
    std::filesystem::create_directories(tmp / "outside");
    // At 2'000'000 this file is newer than each row, so a walk that entered the linked folder
    // would report it as newest.
    put(tmp / "outside/far.png", 2'000'000);
    std::filesystem::create_directory_symlink(tmp / "outside", project / "Motive/outside");

    const auto listing = list_project_files(project);
    std::uint32_t expected = 0;
    for (const auto& c : cases) expected += c.counted ? 1 : 0;
    EXPECT_EQ(listing.file_count, expected);
    ASSERT_TRUE(listing.newest);
    EXPECT_EQ(listing.newest->rel_path, "Social/a/b.png");  // the newest counted file, "\" shown as "/"
}

TEST(ProjectFiles, EqualTimesKeepTheFirstInWalkOrderAndFractionsCount) {
    TempDir tmp;
    put(tmp / "p/Motive/a.png", 5000);
    // Both files share the second 5000 and differ in nanoseconds, 10 against 20, so comparing
    // whole seconds would see a tie.
    set_mtime(tmp / "p/Motive/a.png", 5000, 10);
    put(tmp / "p/Motive/b.png", 5000);
    set_mtime(tmp / "p/Motive/b.png", 5000, 20);
    EXPECT_EQ(list_project_files(tmp / "p").newest->rel_path, "Motive/b.png");

    // Now the times are fully equal. Directory order depends on the file system, so the test fixes
    // no winner and asks for the same answer on repeated calls.
    set_mtime(tmp / "p/Motive/a.png", 5000, 20);
    const auto first = list_project_files(tmp / "p").newest->rel_path;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list_project_files(tmp / "p").newest->rel_path, first);
}

TEST(ProjectFiles, AnEmptyOrMissingFolderHasNoFiles) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "p/Motive");
    // The project's own file at the top level is not counted, so a folder holding it and an empty
    // subfolder has no files.
    write_file(tmp / "p/projekt.json", "{}");
    EXPECT_EQ(list_project_files(tmp / "p").file_count, 0u);
    EXPECT_FALSE(list_project_files(tmp / "p").newest);
    EXPECT_EQ(list_project_files(tmp / "none").file_count, 0u);
}

TEST(ProjectFiles, AProjectFolderThatIsALinkIsWalked) {
    TempDir tmp;
    put(tmp / "real/Motive/a.png", 100);
    // A link given as the root is followed, unlike the links found inside a project.
    std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
    EXPECT_EQ(list_project_files(tmp / "link").file_count, 1u);
}

TEST(ProjectFiles, DocumentModulesAndProgramsByName) {
    struct Case {
        std::string_view path;
        std::optional<DocumentModule> module;
        std::optional<std::string> program;
    };
    const std::vector<Case> cases = {
        {"Mockups/a.mockup.json", DocumentModule::Mockup, std::nullopt},
        {"Social/POST.SOCIAL.JSON", DocumentModule::Social, std::nullopt},
        {".mockup.json", DocumentModule::Mockup, std::nullopt},
        {"Mockups/a.mockup.json/", DocumentModule::Mockup, std::nullopt},
        {"Mockups/a.mockup.json/.", DocumentModule::Mockup, std::nullopt},
        {"a.mockup.json/..", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"Motive/BILD.SVG", std::nullopt, "inkscape"},
        {"3D/shirt.blend", std::nullopt, "blender"},
        {"Motive/a.png", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(document_module_for(c.path), c.module);
        // These paths name no file, so no entry is built from them.
        if (c.path.empty() || c.path.ends_with("..")) continue;
        // 86400 seconds are one day after the epoch, hence 1970-01-02 in the expected text.
        const auto entry = project_file_entry(c.path, FileTime(std::chrono::seconds(86400)));
        EXPECT_EQ(entry.program_id, c.program);
        EXPECT_EQ(entry.modified_at, "1970-01-02T00:00:00Z");
    }
    EXPECT_EQ(serialize_project_file_entry(project_file_entry("Social\\x.social.json", FileTime{})),
              R"({"relPath":"Social/x.social.json","modifiedAt":"1970-01-01T00:00:00Z","programId":null,"module":"social"})");
}

}  // namespace
}  // namespace pv
