/*
 * Exercises the walk that takes back what a setup recorded: created files are deleted, replaced
 * ones get their backup back, and a file that no longer matches its recorded digest is kept and
 * listed. Tree provides the folders and builds entries and backups, which must be on disk before
 * the walk starts. Each walk returns a summary that the tests compare with the files, while
 * RecordingFonts notes the font calls made along the way. Where a child process runs the walk, the
 * summary is judged inside the child and only a status comes back.
 */
#include "core/setup/rollback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/setup/journal.h"
#include "core/util/digest.h"
#include "tests/support/as_user.h"
#include "tests/core/setup/setup_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::digest;
using test::bits;

// Records what the walk asks of the font machinery.
class RecordingFonts final : public FontRegistry {
public:
    // Reports success without a font name and records nothing, since the tests here look only at
    // removal.
    auto register_font(const fs::path&, const std::string&) -> std::expected<std::optional<std::string>, IoError> override {
        return std::optional<std::string>{};
    }
    // The call is noted before the refusal, so a refused font shows up in the list as well. A
    // missing name is written as "-", giving "refused.ttf=-".
    auto unregister_font(const fs::path& path, const std::optional<std::string>& name)
        -> std::expected<void, IoError> override {
        std::lock_guard lock(mutex);
        unregistered.push_back(path.filename().string() + "=" + name.value_or("-"));
        if (path.filename() == "refused.ttf") return std::unexpected(io_error_write(path, SystemError::from_errno(EACCES)));
        return {};
    }
    void flush() override {
        std::lock_guard lock(mutex);
        ++flushes;
    }
    // Guards the list and the counter while the walk calls in. The tests read both without it,
    // once the walk has returned.
    std::mutex mutex;
    std::vector<std::string> unregistered;
    int flushes = 0;
};

// A setup folder and one krita root, with what a run left behind.
struct Tree {
    // Members are initialised in the order of declaration: the paths are built from dir, and roots
    // from root. Moving dir or root further down would make the others read an unset value.
    test::TempDir dir;
    fs::path setup = dir / "setup";
    fs::path root = dir / "krita";
    ManifestRoots roots{{RootKind::KritaResources, root.string()}};
    RecordingFonts fonts;

    // Digest and size come from the text the setup is meant to have written, not from the disk. A
    // test gets an edited file by putting other content at the path than it passes here.
    auto entry(std::string rel, EntryOp op, std::string_view written, std::optional<BackupRef> backup = {}) const
        -> ManifestEntry {
        return ManifestEntry{.component = "c",
                             .root = RootKind::KritaResources,
                             .rel = std::move(rel),
                             .op = op,
                             .sha256 = digest(written),
                             .bytes = written.size(),
                             .backup = std::move(backup)};
    }
    // A copy as backup_path stores it.
    auto backup(std::string_view rel, std::string_view old) const -> BackupRef {
        // The reference is relative to the setup folder, so the copy is found at setup / rel. The
        // id s1 is fixed because the tests here use just one setup.
        const std::string copy_rel = "backups/s1/kritaResources/" + std::string(rel);
        put(setup / copy_rel, old);
        return BackupRef{copy_rel, digest(old)};
    }
    // Passes no fonts. Tests that need a font list call walk_recorded_entries themselves.
    auto walk(const std::vector<ManifestEntry>& entries, const std::set<fs::path>& protect = {}) {
        return walk_recorded_entries(setup, fonts, roots, entries, {}, protect);
    }
};

// What lies at the recorded path when the walk begins.
enum class Found { AsWritten, Edited, Absent, Folder };
// Missing means the entry still refers to a copy that has been deleted, None that it has no
// reference at all.
enum class Backup { Usable, Missing, None };

TEST(SetupRollback, EveryStateAndOperation) {
    struct Case {
        EntryOp op;
        Found found;
        Backup backup;
        std::optional<std::string> after;  // content afterwards; none: no file
        std::uint32_t restored;
        std::uint32_t removed;
        // Whether the path is expected in kept_modified.
        bool kept;
    };
    // Content decides first: an edited file, or a folder in its place, is kept whatever the
    // backup. A file as written, or an absent one, is restored if the backup is usable, so Update
    // with Absent and Usable ends with "old" and restored 1. Without a usable backup a file as
    // written is deleted, even for Update and Overwrite, and counts as removed, not as restored.
    // An absent file then changes no counter. Overwrite follows the same rules as Update.
    const std::vector<Case> cases = {
        {EntryOp::Create, Found::AsWritten, Backup::None, std::nullopt, 0, 1, false},
        {EntryOp::Create, Found::Edited, Backup::None, "edited", 0, 0, true},
        {EntryOp::Create, Found::Absent, Backup::None, std::nullopt, 0, 0, false},
        {EntryOp::Create, Found::Folder, Backup::None, std::nullopt, 0, 0, true},
        {EntryOp::KeepBoth, Found::AsWritten, Backup::None, std::nullopt, 0, 1, false},
        {EntryOp::KeepBoth, Found::Edited, Backup::None, "edited", 0, 0, true},
        {EntryOp::Update, Found::AsWritten, Backup::Usable, "old", 1, 0, false},
        {EntryOp::Update, Found::Absent, Backup::Usable, "old", 1, 0, false},
        {EntryOp::Update, Found::Edited, Backup::Usable, "edited", 0, 0, true},
        {EntryOp::Update, Found::Folder, Backup::Usable, std::nullopt, 0, 0, true},
        {EntryOp::Update, Found::AsWritten, Backup::Missing, std::nullopt, 0, 1, false},
        {EntryOp::Update, Found::Absent, Backup::Missing, std::nullopt, 0, 0, false},
        {EntryOp::Overwrite, Found::AsWritten, Backup::Usable, "old", 1, 0, false},
        {EntryOp::Overwrite, Found::Absent, Backup::Usable, "old", 1, 0, false},
        {EntryOp::Overwrite, Found::Edited, Backup::Missing, "edited", 0, 0, true},
        {EntryOp::Overwrite, Found::AsWritten, Backup::None, std::nullopt, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << json::to_name(c.op) << " found " << static_cast<int>(c.found)
                                          << " backup " << static_cast<int>(c.backup));
        Tree t;
        // The file sits one folder below the root, so that the removal of an emptied parent can be
        // observed.
        const fs::path path = t.root / "Farben/p.gpl";
        // The Absent rows put nothing under the root, yet the last check expects the root to
        // exist.
        fs::create_directories(t.root);
        switch (c.found) {
        case Found::AsWritten: put(path, "setup"); break;
        case Found::Edited: put(path, "edited"); break;
        case Found::Absent: break;
        // The inner folder gives the directory content, which must survive the walk too.
        case Found::Folder: fs::create_directories(path / "inside"); break;
        }
        std::optional<BackupRef> ref;
        if (c.backup != Backup::None) ref = t.backup("Farben/p.gpl", "old");
        // The reference is built first and the copy deleted afterwards, so the entry carries a
        // well-formed reference that leads nowhere.
        if (c.backup == Backup::Missing) fs::remove(t.setup / ref->rel);

        auto summary = t.walk({t.entry("Farben/p.gpl", c.op, "setup", ref)});
        EXPECT_EQ(summary.restored, c.restored);
        EXPECT_EQ(summary.removed, c.removed);
        // Holds for the Missing rows too: a lost copy is not counted as a failed restore.
        EXPECT_EQ(summary.restores_failed, 0U);
        EXPECT_EQ(summary.kept_modified, c.kept ? std::vector<fs::path>{path} : std::vector<fs::path>{});
        // A folder needs its own branch, because its row has no content in after and the check for
        // a nonexistent path would fail.
        if (c.found == Found::Folder) {
            EXPECT_TRUE(fs::is_directory(path / "inside"));
        } else if (c.after) {
            // In the Absent rows with a usable backup nothing has created Farben, so the restore
            // has to make the folder as well as the file.
            EXPECT_EQ(test::read_file(path), *c.after);
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
        // A deleted file takes its emptied folder with it; the root stays.
        EXPECT_EQ(fs::exists(t.root / "Farben"), c.after.has_value() || c.found == Found::Folder);
        EXPECT_TRUE(fs::is_directory(t.root));
    }
}

TEST(SetupRollback, RestoreKeepsTheBitsOfThePrivateFile) {
    Tree t;
    const fs::path path = t.root / "secret.rc";
    put(path, "token=1");
    fs::permissions(path, fs::perms(0600));
    // The backup is taken while the file is still 0600. The file is then widened to 0644, so a
    // restore that wrote only the content would leave the token readable to others.
    auto ref = backup_path(t.setup, "s1", RootKind::KritaResources, "secret.rc", path);
    ASSERT_THAT(ref, IsOk());
    test::write_file(path, "setup");
    fs::permissions(path, fs::perms(0644));
    auto summary = t.walk({t.entry("secret.rc", EntryOp::Update, "setup", *ref)});
    EXPECT_EQ(summary.restored, 1U);
    EXPECT_EQ(test::read_file(path), "token=1");
    EXPECT_EQ(bits(path), 0600U);
}

TEST(SetupRollback, NewestFirstSoTheOriginalContentWins) {
    Tree t;
    const fs::path path = t.root / "kritarc";
    put(path, "original");
    // The first copy holds "original", the second "file step", because each is taken just before
    // the next write.
    auto first = backup_path(t.setup, "s1", RootKind::KritaResources, "kritarc", path);
    test::write_file(path, "file step");
    auto second = backup_path(t.setup, "s1", RootKind::KritaResources, "kritarc", path);
    test::write_file(path, "config step");
    // Both results are dereferenced below, so the test has to stop here if either backup failed.
    ASSERT_TRUE(first && second);
    // The walk starts at the last entry: "config step" matches its digest and becomes "file step".
    // That matches the first entry, which brings back "original". Walking forwards, the first
    // entry would meet "config step", take it for an edit and keep it.
    auto summary = t.walk({t.entry("kritarc", EntryOp::Update, "file step", *first),
                           t.entry("kritarc", EntryOp::Update, "config step", *second)});
    // Both entries restore the same path, and it counts once.
    EXPECT_EQ(summary.restored, 1U);
    EXPECT_EQ(test::read_file(path), "original");
}

TEST(SetupRollback, PruneRemovesEmptiedFoldersAndLoneUuidsUpToTheRoot) {
    Tree t;
    put(t.root / "a/b/c/font.ttf", "setup");
    // After c is gone, b holds nothing but this file. It counts as empty, so b goes, and then a.
    put(t.root / "a/b/.uuid", "1234");
    put(t.root / "x/y/made.txt", "setup");
    // The user's file stops the pruning at x, so only y is removed.
    put(t.root / "x/keep.txt", "the user's");
    auto summary = t.walk({t.entry("a/b/c/font.ttf", EntryOp::Create, "setup"),
                           t.entry("x/y/made.txt", EntryOp::Create, "setup")});
    EXPECT_EQ(summary.removed, 2U);
    EXPECT_FALSE(fs::exists(t.root / "a"));
    EXPECT_FALSE(fs::exists(t.root / "x/y"));
    EXPECT_EQ(test::read_file(t.root / "x/keep.txt"), "the user's");
    EXPECT_TRUE(fs::is_directory(t.root));

    // Pruning never walks through a link, nor above the root.
    test::TempDir outside;
    fs::create_directories(outside / "linked");
    put(outside / "linked/.uuid", "1");
    fs::create_symlink(outside / "linked", t.root / "via");
    // The link's target holds only a .uuid, which pruning would treat as an empty folder if it
    // followed the link.
    prune_empty_parents(t.root / "via/gone.txt", t.root);
    EXPECT_TRUE(fs::exists(outside / "linked/.uuid"));
    // The path does not lie under the given root here, so climbing up from it would never meet the
    // folder meant to stop it.
    prune_empty_parents(t.root / "gone.txt", t.root / "other");
    EXPECT_TRUE(fs::is_directory(t.root));
}

TEST(SetupRollback, ProtectedPathsAreNeitherTouchedNorListed) {
    Tree t;
    put(t.root / "made.txt", "setup");
    put(t.root / "edited.txt", "edited");
    put(t.root / "fonts/f.ttf", "setup");
    const std::vector<FontEntry> fonts = {{RootKind::KritaResources, "fonts/f.ttf", "F", "F-Regular"}};
    // Without protection these would be deleted, listed as modified and unregistered, in that
    // order, so each path covers a different outcome. The set holds full paths, not the relative
    // ones from the entries.
    const std::set<fs::path> protect = {t.root / "made.txt", t.root / "edited.txt", t.root / "fonts/f.ttf"};
    auto summary = walk_recorded_entries(t.setup, t.fonts, t.roots,
                                         {t.entry("made.txt", EntryOp::Create, "setup"),
                                          t.entry("edited.txt", EntryOp::Create, "setup"),
                                          t.entry("fonts/f.ttf", EntryOp::Create, "setup")},
                                         fonts, protect);
    EXPECT_EQ(summary.removed, 0U);
    EXPECT_TRUE(summary.kept_modified.empty());
    EXPECT_EQ(summary.fonts_removed, 0U);
    EXPECT_TRUE(t.fonts.unregistered.empty());
    EXPECT_TRUE(fs::exists(t.root / "made.txt"));
    // The flush comes even though no font was touched.
    EXPECT_EQ(t.fonts.flushes, 1);
}

TEST(SetupRollback, FontsNewestFirstThenTheirFilesAndOneFlush) {
    Tree t;
    put(t.root / "fonts/a.ttf", "A");
    put(t.root / "fonts/refused.ttf", "R");
    // The last two never reach the registry: the tree has no UserFonts root, and the other path
    // climbs out of its root.
    const std::vector<FontEntry> fonts = {{RootKind::KritaResources, "fonts/a.ttf", "A", "A-Regular"},
                                          {RootKind::KritaResources, "fonts/refused.ttf", "R", std::nullopt},
                                          {RootKind::UserFonts, "fonts/no-root.ttf", "N", std::nullopt},
                                          {RootKind::KritaResources, "../escape.ttf", "E", std::nullopt}};
    auto summary = walk_recorded_entries(
        t.setup, t.fonts, t.roots,
        {t.entry("fonts/a.ttf", EntryOp::Create, "A"), t.entry("fonts/refused.ttf", EntryOp::Create, "R")}, fonts, {});
    // The reverse of the list order. The name handed over is the optional last field of the font
    // entry.
    EXPECT_EQ(t.fonts.unregistered, (std::vector<std::string>{"refused.ttf=-", "a.ttf=A-Regular"}));
    // The refused font is not counted, but its file is still deleted, so two files go while one
    // font does.
    EXPECT_EQ(summary.fonts_removed, 1U);
    EXPECT_EQ(summary.removed, 2U);
    EXPECT_FALSE(fs::exists(t.root / "fonts"));
    EXPECT_EQ(t.fonts.flushes, 1);
}

TEST(SetupRollback, EmptyRootsTouchNothingAndStillFlushOnce) {
    Tree t;
    put(t.root / "made.txt", "setup");
    // With no roots, neither the entry nor the font can be turned into a path, so both are passed
    // over.
    auto summary = walk_recorded_entries(t.setup, t.fonts, {}, {t.entry("made.txt", EntryOp::Create, "setup")},
                                         {{RootKind::KritaResources, "made.txt", "M", std::nullopt}}, {});
    EXPECT_EQ(summary.removed + summary.restored + summary.fonts_removed, 0U);
    EXPECT_TRUE(fs::exists(t.root / "made.txt"));
    EXPECT_TRUE(t.fonts.unregistered.empty());
    EXPECT_EQ(t.fonts.flushes, 1);
    // Empty lists also lead to a flush, which raises the count from 1 to 2.
    walk_recorded_entries(t.setup, t.fonts, t.roots, {}, {}, {});
    EXPECT_EQ(t.fonts.flushes, 2);
}

TEST(SetupRollback, LinkPlantedInTheRootAfterTheApplyLeavesTheFileBehindIt) {
    Tree t;
    test::TempDir outside;
    put(outside / "made.txt", "setup");
    put(outside / "kritarc", "setup");
    fs::create_directories(t.root);
    // Everything behind the links has the recorded content. A walk that followed them would find
    // matching digests and delete or overwrite files outside the root.
    fs::create_symlink(outside.path(), t.root / "sub");
    fs::create_symlink(outside / "kritarc", t.root / "kritarc");
    // Two entries share this reference. A usable backup has to be there, or the files could stay
    // unrestored for lack of one.
    auto ref = t.backup("sub/kritarc", "old");
    auto summary = t.walk({t.entry("sub/made.txt", EntryOp::Create, "setup"),
                           t.entry("sub/kritarc", EntryOp::Update, "setup", ref),
                           t.entry("kritarc", EntryOp::Overwrite, "setup", ref)});
    EXPECT_EQ(summary.removed + summary.restored, 0U);
    // Listed in the order of the walk, newest entry first, which is the reverse of the order
    // passed in.
    EXPECT_EQ(summary.kept_modified,
              (std::vector<fs::path>{t.root / "kritarc", t.root / "sub/kritarc", t.root / "sub/made.txt"}));
    EXPECT_EQ(test::read_file(outside / "made.txt"), "setup");
    EXPECT_EQ(test::read_file(outside / "kritarc"), "setup");
    EXPECT_TRUE(fs::is_symlink(t.root / "sub"));

    // The root itself may be a link.
    Tree linked;
    put(outside / "real/made.txt", "setup");
    // The root has not been created in this tree, so its name is free for the link. Only links
    // below the root block an entry.
    fs::create_symlink(outside / "real", linked.root);
    auto through = linked.walk({linked.entry("made.txt", EntryOp::Create, "setup")});
    EXPECT_EQ(through.removed, 1U);
    EXPECT_FALSE(fs::exists(outside / "real/made.txt"));
}

TEST(SetupRollback, FileTheUserCannotReadIsKeptAndNotOverwritten) {
    Tree t;
    put(t.root / "locked.txt", "setup");
    put(t.root / "locked.rc", "setup");
    fs::permissions(t.root / "locked.txt", fs::perms::none);
    fs::permissions(t.root / "locked.rc", fs::perms::none);
    // The folders are open to the child, so only the unreadable content stops it.
    fs::permissions(t.root, fs::perms(0777));
    // The copy and the entries are prepared before the child starts, so the child only has to
    // perform the walk.
    auto ref = t.backup("locked.rc", "old");
    const auto entries = std::vector{t.entry("locked.txt", EntryOp::Create, "setup"),
                                     t.entry("locked.rc", EntryOp::Update, "setup", ref)};
    const int status = test::run_as_nobody([&] {
        RecordingFonts fonts;
        auto summary = walk_recorded_entries(t.setup, fonts, t.roots, entries, {}, {});
        // A file that cannot be read cannot be compared with its digest, so it is treated like an
        // edited one: kept, listed and not counted as a failed restore.
        return summary.kept_modified == std::vector<fs::path>{t.root / "locked.rc", t.root / "locked.txt"} &&
               summary.removed == 0 && summary.restored == 0 && summary.restores_failed == 0;
    });
    EXPECT_EQ(status, 0);
    // The bits are opened again so that the content can be read for the comparison.
    fs::permissions(t.root / "locked.txt", fs::perms(0644));
    fs::permissions(t.root / "locked.rc", fs::perms(0644));
    EXPECT_EQ(test::read_file(t.root / "locked.txt"), "setup");
    EXPECT_EQ(test::read_file(t.root / "locked.rc"), "setup");
}

TEST(SetupRollback, RestoreThatFailsIsCounted) {
    Tree t;
    put(t.root / "kritarc", "setup");
    auto ref = t.backup("kritarc", "old");
    const auto entries = std::vector{t.entry("kritarc", EntryOp::Update, "setup", ref)};
    // Readable but not writable for the child: the restore is due and fails.
    const int status = test::run_as_nobody([&] {
        RecordingFonts fonts;
        auto summary = walk_recorded_entries(t.setup, fonts, t.roots, entries, {}, {});
        // The content matched its digest, so the file is not listed as modified. Only the failure
        // counter tells that the backup did not get back.
        return summary.restores_failed == 1 && summary.restored == 0 && summary.kept_modified.empty();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_file(t.root / "kritarc"), "setup");
}

}  // namespace
}  // namespace pv
