/*
 * Checks the version text and the program lookup on made-up input, so the results do not depend on
 * the machine running them. The version text is built from two optional file contents passed in as
 * strings. The lookup has two halves that meet in a list of folders: one splits a search path into
 * that list, the other walks it in order, here over real files in a temporary folder.
 */
#include "desktop/boot/system_info.h"

#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

namespace pv::boot {
namespace {

namespace fs = std::filesystem;

TEST(LinuxVersion, FromReleaseFiles) {
    // The first text wins once it gives a name or a version. With just ID=x it gives neither, so
    // the second one is used, and an empty text counts like an absent one.
    struct Row {
        std::optional<std::string_view> os, lsb;
        std::string want;
    } rows[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", std::nullopt, "Linux (Debian GNU/Linux 12)"},
        {"NAME=Arch\n", std::nullopt, "Linux (Arch)"},
        {"VERSION_ID=3.19\n", std::nullopt, "Linux (unknown 3.19)"},
        {"ID=x\n", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=24.04\n", "Linux (Ubuntu 24.04)"},
        {std::nullopt, "DISTRIB_ID=Ubuntu\n", "Linux (Ubuntu)"},
        {std::nullopt, std::nullopt, "Linux"},
        {"", "", "Linux"},
    };
    for (const auto& row : rows) EXPECT_EQ(linux_version_text(row.os, row.lsb), row.want);
}

TEST(SearchPath, SplitsAndSkipsRelativeEntries) {
    using V = std::vector<fs::path>;
    EXPECT_EQ(split_search_path(std::nullopt), V{});
    EXPECT_EQ(split_search_path(""), V{});
    EXPECT_EQ(split_search_path("/usr/bin:/bin"), (V{"/usr/bin", "/bin"}));
    // Splits into "", /a, "", bin, ./x, /b and "". The two entries starting with a slash remain,
    // so the current folder cannot slip into the search.
    EXPECT_EQ(split_search_path(":/a::bin:./x:/b:"), (V{"/a", "/b"}));
}

TEST(SearchPath, FindsFirstExecutableRegularFile) {
    const test::TempDir temp("pv-path");
    const fs::path& dir = temp.path();
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b/fc-cache");  // a folder of that name does not count
    fs::create_directories(dir / "c");
    fs::create_directories(dir / "d");
    std::ofstream(dir / "a/fc-cache") << "#!/bin/sh\n";  // not executable
    std::ofstream(dir / "c/fc-cache") << "#!/bin/sh\n";
    ::chmod((dir / "c/fc-cache").c_str(), 0755);
    std::ofstream(dir / "d/fc-cache") << "#!/bin/sh\n";
    ::chmod((dir / "d/fc-cache").c_str(), 0755);
    const std::vector<fs::path> folders = {dir / "a", dir / "b", dir / "c", dir / "d"};
    // The order decides: a fails on its mode, b is a folder, and c comes before the equally good
    // d.
    EXPECT_EQ(find_program("fc-cache", folders), dir / "c/fc-cache");
    EXPECT_EQ(find_program("fehlt", folders), std::nullopt);
    // Joined to folder a this would reach the executable in c, so the empty result shows that
    // names containing a path are refused.
    EXPECT_EQ(find_program("../c/fc-cache", folders), std::nullopt);
    EXPECT_EQ(find_program("fc-cache", {}), std::nullopt);
}

}  // namespace
}  // namespace pv::boot
