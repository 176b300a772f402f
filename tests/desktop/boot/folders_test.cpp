/*
 * Checks how the folders of one run are derived from the environment and from the desktop's
 * user-dirs.dirs file. The tests install their own variables or write their own file, call
 * resolve_user_folders or documents_folder, and compare the resulting paths. Variables are set
 * through scoped EnvOverride objects, so an override has to be alive while the resolver runs. The
 * resolver hands back either folders or an error, and the last test accepts both outcomes because
 * the result depends on the machine.
 */
#include "desktop/boot/folders.h"

#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::boot {
namespace {

namespace fs = std::filesystem;

using test::EnvOverride;
using Vars = EnvOverride::Vars;

TEST(RunFolders, XdgVariablesCountOnlyWhenAbsolute) {
    struct Row {
        // nullopt stands for an unset variable and "" for one set to empty text; both must lead to
        // the default below HOME.
        std::optional<std::string> config, data, cache;
        std::string want_config, want_data, want_cache;
    } rows[] = {
        {std::nullopt, std::nullopt, std::nullopt, "/h/.config/de.tarnwick.studio",
         "/h/.local/share/de.tarnwick.studio", "/h/.cache/de.tarnwick.studio"},
        {"/x/c", "/x/d", "/x/k", "/x/c/de.tarnwick.studio", "/x/d/de.tarnwick.studio", "/x/k/de.tarnwick.studio"},
        {"", "rel/data", "./k", "/h/.config/de.tarnwick.studio", "/h/.local/share/de.tarnwick.studio",
         "/h/.cache/de.tarnwick.studio"},
    };
    for (const auto& row : rows) {
        // The override lives for one pass, so each row is resolved under its own variables. In the
        // third row "rel/data" is not absolute, so the data folder becomes /h/.local/share plus
        // the identity.
        EnvOverride env(Vars{{"HOME", "/h"}, {"XDG_CONFIG_HOME", row.config}, {"XDG_DATA_HOME", row.data},
                      {"XDG_CACHE_HOME", row.cache}});
        auto f = resolve_user_folders();
        ASSERT_THAT(f, IsOk());
        EXPECT_EQ(f->home_dir, "/h");
        EXPECT_EQ(f->config_dir, row.want_config);
        EXPECT_EQ(f->data_dir, row.want_data);
        EXPECT_EQ(f->cache_dir, row.want_cache);
        // Logs have no variable of their own; they follow the data folder, so moving XDG_DATA_HOME
        // to /x/d moves them too.
        EXPECT_EQ(f->logs_dir, fs::path(row.want_data) / "logs");
        EXPECT_EQ(f->documents_dir, "/h");  // no user-dirs.dirs there
        EXPECT_EQ(f->resource_dir, "");     // the set-up hook adds the layer's
    }
    // Another identity keeps its own subfolders.
    EnvOverride env(Vars{{"HOME", "/h"}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", "/x/d"},
                         {"XDG_CACHE_HOME", std::nullopt}});
    auto other = resolve_user_folders("de.tarnwick.studio.probe");
    ASSERT_THAT(other, IsOk());
    EXPECT_EQ(other->config_dir, "/h/.config/de.tarnwick.studio.probe");
    EXPECT_EQ(other->data_dir, "/x/d/de.tarnwick.studio.probe");
    EXPECT_EQ(other->cache_dir, "/h/.cache/de.tarnwick.studio.probe");
    EXPECT_EQ(other->logs_dir, "/x/d/de.tarnwick.studio.probe/logs");
}

TEST(RunFolders, DocumentsFromUserDirs) {
    const test::TempDir temp("pv-boot");
    const fs::path& dir = temp.path();
    struct Row {
        std::string content;
        fs::path want;
    } rows[] = {
        {"# kommentar\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/h/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/srv/dok\"\n", "/srv/dok"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/h"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/h"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "/h/B"},
    };
    for (const auto& row : rows) {
        // The temporary stream truncates the previous row's text and closes at the end of this
        // statement, so the content is on disk before the next line reads it.
        std::ofstream(dir / "user-dirs.dirs") << row.content;
        EXPECT_EQ(documents_folder("/h", dir), row.want) << row.content;
    }
    // With the whole folder gone the file cannot be opened, and the home folder is the answer
    // instead of an error.
    fs::remove_all(dir);
    EXPECT_EQ(documents_folder("/h", dir), "/h");
}

TEST(RunFolders, NoHomeIsAStartError) {
    // A relative HOME counts as unset; the user database then decides. Running as
    // root there is always an entry, so only the fallback path is checked here.
    EnvOverride env(Vars{{"HOME", "relativ"}});
    auto f = resolve_user_folders();
    if (!f) {
        EXPECT_EQ(f.error().op, IoOp::Metadata);
        // The error carries no path, since no particular file failed.
        EXPECT_FALSE(f.error().path);
        EXPECT_EQ(f.error().source.description(), "kein Heimatverzeichnis gefunden");
    } else {
        EXPECT_TRUE(f->home_dir.is_absolute());
    }
}

}  // namespace
}  // namespace pv::boot
