/*
 * Drives the start-up pass that undoes setups an earlier run left unfinished. The helper struct
 * lays out the files such a run leaves behind and writes a journal describing them, under a name
 * and state the test chooses. The tests then call roll_back_interrupted_setups and compare its
 * count, the captured log lines and what remains on disk. A capturing sink has to exist before the
 * call whose messages it should hold, and the journal is placed only after the files it describes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/setup/journal.h"
#include "core/setup/rollback.h"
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

// Joins level and message into one string per record, so a single comparison covers severity,
// wording and order.
auto lines(const log::CapturingSink& logs) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& r : logs.records()) out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    return out;
}

// A setup folder and a krita root holding what an apply had done when it was
// interrupted: one file created in a new folder, one replaced with a backup.
struct Interrupted {
    test::TempDir dir;
    fs::path setup = dir / "setup";
    fs::path root = dir / "krita";
    FontconfigRegistry fonts{std::nullopt, nullptr};

    // Replays the apply on disk in its real order: the user's file is written, backed up and only
    // then overwritten, so the backup holds the user's text. The entries carry digest and size of
    // what the setup wrote, for example 13 bytes for "from the pack". The journal itself is not
    // stored here; place does that.
    auto journal(std::string id, JournalState state = JournalState::Applying) -> Journal {
        put(root / "kritarc", "the user's settings");
        auto ref = backup_path(setup, id, RootKind::KritaResources, "kritarc", root / "kritarc");
        EXPECT_THAT(ref, IsOk());
        EXPECT_THAT(write_atomic(root / "kritarc", std::string_view("from the pack")), IsOk());
        put(root / "Farben/Palette.gpl", "palette");
        Journal j{.state = state, .setup_id = id, .roots = {{RootKind::KritaResources, root.string()}}};
        j.entries.push_back({"c", RootKind::KritaResources, "kritarc", EntryOp::Update, digest("from the pack"), 13,
                             *ref});
        j.entries.push_back(
            {"c", RootKind::KritaResources, "Farben/Palette.gpl", EntryOp::Create, digest("palette"), 7, std::nullopt});
        return j;
    }
    // A given name changes only where the text is stored, not the id inside it. That lets a test
    // separate the file name from the setup id.
    void place(const Journal& j, std::string_view file_name = "") {
        const fs::path file =
            file_name.empty() ? journal_path(setup, j.setup_id) : setup / "journal" / std::string(file_name);
        put(file, journal_text(j));
    }
    // The whole folder must be gone, not just the palette, because the apply created it and the
    // rollback empties it.
    void expect_rolled_back() const {
        EXPECT_EQ(test::read_file(root / "kritarc"), "the user's settings");
        EXPECT_FALSE(fs::exists(root / "Farben"));
    }
    void expect_untouched() const {
        EXPECT_EQ(test::read_file(root / "kritarc"), "from the pack");
        EXPECT_EQ(test::read_file(root / "Farben/Palette.gpl"), "palette");
    }
};

TEST(SetupRecovery, NoJournalFolderLogsNothing) {
    // Constructing the struct only sets paths. Without a call to journal or place, no journal
    // folder is made.
    Interrupted t;
    log::CapturingSink logs;
    EXPECT_EQ(roll_back_interrupted_setups(t.setup, t.fonts), 0U);
    EXPECT_TRUE(logs.records().empty());
}

TEST(SetupRecovery, InterruptedApplyIsRolledBackWithItsManifestBackupsAndJournal) {
    Interrupted t;
    auto j = t.journal("s1");
    t.place(j);
    // Written already, as when the Journal's removal failed after the manifest.
    Manifest m;
    m.setup_id = "s1";
    ASSERT_THAT(write_manifest(t.setup, m), IsOk());
    log::CapturingSink logs;
    EXPECT_EQ(roll_back_interrupted_setups(t.setup, t.fonts), 1U);
    t.expect_rolled_back();
    EXPECT_FALSE(fs::exists(manifest_path(t.setup, "s1")));
    EXPECT_FALSE(fs::exists(t.setup / "backups/s1"));
    EXPECT_FALSE(fs::exists(journal_path(t.setup, "s1")));
    // One line names the setup and a second gives the total, which agrees with the returned 1.
    EXPECT_EQ(lines(logs), (std::vector<std::string>{"WARN Einrichtung s1 nach Abbruch zurückgerollt",
                                                     "WARN 1 unterbrochene Einrichtung(en) zurückgerollt"}));
}

TEST(SetupRecovery, UndoingJournalIsDeletedAndNothingTouched) {
    Interrupted t;
    // The files are the same as for an Applying journal, so the state alone decides that only the
    // journal goes. The backups stay, and the pass returns 0.
    t.place(t.journal("s1", JournalState::Undoing));
    log::CapturingSink logs;
    EXPECT_EQ(roll_back_interrupted_setups(t.setup, t.fonts), 0U);
    t.expect_untouched();
    EXPECT_FALSE(fs::exists(journal_path(t.setup, "s1")));
    EXPECT_TRUE(fs::exists(t.setup / "backups/s1"));
    EXPECT_TRUE(logs.records().empty());
}

TEST(SetupRecovery, DamagedJournalStaysUnloggedAtEveryStart) {
    Interrupted t;
    // Three kinds of bad input: a text that breaks off before its closing brace, a repeated
    // setupId key, and a folder carrying a journal's file name.
    put(t.setup / "journal/broken.json", R"({"state":"applying","setupId":"b")");
    put(t.setup / "journal/twice.json",
             R"({"state":"applying","setupId":"t","setupId":"t","entries":[],"roots":{}})");
    fs::create_directories(t.setup / "journal/folder.json");
    // The second round meets the same files, so it shows that the first one neither removed them
    // nor started to log them.
    for (int start = 0; start < 2; ++start) {
        log::CapturingSink logs;
        EXPECT_EQ(roll_back_interrupted_setups(t.setup, t.fonts), 0U);
        EXPECT_TRUE(logs.records().empty());
    }
    EXPECT_TRUE(fs::exists(t.setup / "journal/broken.json"));
    EXPECT_TRUE(fs::exists(t.setup / "journal/twice.json"));
}

TEST(SetupRecovery, FileNamedUnlikeItsIdIsDeletedAfterOneRollback) {
    Interrupted t;
    auto j = t.journal("s1");
    // The text says s1 but the file is called something else. Deleting only the path derived from
    // the id would leave this file behind, and each start would roll back again.
    t.place(j, "copied by hand.json");
    {
        log::CapturingSink logs;
        EXPECT_EQ(roll_back_interrupted_setups(t.setup, t.fonts), 1U);
        EXPECT_EQ(lines(logs).size(), 2U);
    }
    t.expect_rolled_back();
    EXPECT_TRUE(fs::is_empty(t.setup / "journal"));

    // A later setup that happens to write the same files is left alone.
    put(t.root / "Farben/Palette.gpl", "palette");
    // The palette is back with the recorded content, so a journal still lying there would match
    // its digest and delete it.
    log::CapturingSink logs;
    EXPECT_EQ(roll_back_interrupted_setups(t.setup, t.fonts), 0U);
    EXPECT_EQ(test::read_file(t.root / "Farben/Palette.gpl"), "palette");
    EXPECT_TRUE(logs.records().empty());
}

TEST(SetupRecovery, OnlyTheWritersOwnNamesAreJournals) {
    Interrupted t;
    auto j = t.journal("s1");
    // A killed writer's temporary file, a hidden copy and a note, each holding a
    // valid Journal: none of them may roll anything back.
    t.place(j, ".plovan-tmp-Ab12Cd");
    t.place(j, ".s1.json");
    t.place(j, "s1.json.bak");
    log::CapturingSink logs;
    EXPECT_EQ(roll_back_interrupted_setups(t.setup, t.fonts), 0U);
    t.expect_untouched();
    // The temporary name is cleaned up although its content is a valid journal, while the hidden
    // copy stays where it is.
    EXPECT_FALSE(fs::exists(t.setup / "journal/.plovan-tmp-Ab12Cd"));
    EXPECT_TRUE(fs::exists(t.setup / "journal/.s1.json"));
    EXPECT_TRUE(logs.records().empty());
}

TEST(SetupRecovery, HalfWrittenTemporaryFilesBesideRecordedEntriesGo) {
    Interrupted t;
    auto j = t.journal("s1");
    t.place(j);
    put(t.root / "Farben/.plovan-tmp-Zz99Yy", "half a palette");
    // Shares the start of the temporary prefix but not "tmp-", so a cleanup matching too loosely
    // would delete it. It also keeps the folder from becoming empty.
    put(t.root / "Farben/.plovan-keep", "not a temporary file");
    EXPECT_EQ(roll_back_interrupted_setups(t.setup, t.fonts), 1U);
    EXPECT_FALSE(fs::exists(t.root / "Farben/.plovan-tmp-Zz99Yy"));
    EXPECT_EQ(test::read_file(t.root / "Farben/.plovan-keep"), "not a temporary file");
    EXPECT_FALSE(fs::exists(t.root / "Farben/Palette.gpl"));
}

TEST(SetupRecovery, FailedRestoreKeepsBackupsAndJournalForTheNextStart) {
    Interrupted t;
    auto j = t.journal("s1");
    t.place(j);
    // The child may change the setup folder but not the program's folder.
    for (const auto& p : fs::recursive_directory_iterator(t.setup)) fs::permissions(p.path(), fs::perms::all);
    // The iterator above yields what lies inside the folder but not the folder itself, so it needs
    // its own call.
    fs::permissions(t.setup, fs::perms::all);
    const int status = test::run_as_nobody([&] {
        FontconfigRegistry fonts(std::nullopt, nullptr);
        // A rollback that could not finish is not counted, hence 0 despite the valid journal.
        return roll_back_interrupted_setups(t.setup, fonts) == 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_file(t.root / "kritarc"), "from the pack");
    EXPECT_TRUE(fs::exists(journal_path(t.setup, "s1")));
    EXPECT_EQ(test::read_file(t.setup / "backups/s1/kritaResources/kritarc"), "the user's settings");

    // Once the folder can be written again, the next start finishes the job.
    EXPECT_EQ(roll_back_interrupted_setups(t.setup, t.fonts), 1U);
    t.expect_rolled_back();
    EXPECT_FALSE(fs::exists(journal_path(t.setup, "s1")));
}

}  // namespace
}  // namespace pv
