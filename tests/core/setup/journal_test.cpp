/*
 * Checks the records that let a setup be undone: the journal file, the backup copies and the list
 * of applied setups in the state store. The journal is written as JSON and read back by a strict
 * parser. Backups are copied below the setup folder by setup id and root kind, and the returned
 * reference carries a relative path and a digest. Each test works in its own temporary folder and
 * compares bytes, names and permission bits on disk, so a change of layout shows up here.
 */
#include "core/setup/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/state/state_store.h"
#include "core/util/digest.h"
#include "tests/core/setup/setup_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::digest;
using test::bits;

// Only id and status vary between the records, so a test on order or replacement differs in
// nothing else.
auto stored(std::string id, std::string status = "applied") -> StoredSetup {
    return StoredSetup{.setup_id = std::move(id),
                       .pack_id = "krita",
                       .program_id = "krita",
                       .scope_id = "sc",
                       .pack_version = "1.0.0",
                       .applied_at = "2026-12-01T10:00:00Z",
                       .status = std::move(status),
                       .files_written = 2,
                       .backups_taken = 1};
}

// Joins id and status, as in "s1:partial", so one comparison covers order, number and status of
// the setups.
auto setup_ids(const PersistedState& state) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& s : state.setups) out.push_back(s.setup_id + ":" + s.status);
    return out;
}

TEST(SetupJournal, FreshJournalIsWrittenInItsExactLayoutAndReadsBack) {
    test::TempDir dir;
    // The roots are listed with userFonts first, but the file has kritaResources first: the order
    // written does not follow the order given here.
    Journal journal{.state = JournalState::Applying,
                    .setup_id = "s1",
                    .entries = {},
                    .fonts = {},
                    .roots = {{RootKind::UserFonts, "/h/.local/share/fonts"}, {RootKind::KritaResources, "/h/k"}}};
    ASSERT_THAT(write_setup_journal(dir.path(), journal), IsOk());
    // The whole text is compared, including indentation, the empty lists and the final line break,
    // so any change to the format fails here.
    EXPECT_EQ(test::read_file(dir / "journal/s1.json"), R"({
  "state": "applying",
  "setupId": "s1",
  "entries": [],
  "fonts": [],
  "roots": {
    "kritaResources": "/h/k",
    "userFonts": "/h/.local/share/fonts"
  }
}
)");
    auto back = parse_journal(test::read_file(dir / "journal/s1.json"));
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(back->state, JournalState::Applying);
    EXPECT_EQ(back->setup_id, "s1");
    EXPECT_TRUE(back->entries.empty() && back->fonts.empty());
    // Reading back must restore the root kinds and paths, not just parse without an error.
    EXPECT_EQ(back->roots, journal.roots);
    // Written through the atomic writer: nothing temporary is left beside it.
    EXPECT_TRUE(test::entries_with_prefix(dir / "journal", ".plovan-").empty());
}

TEST(SetupJournal, ReaderIsStrictAboutRequiredAndRepeatedKeys) {
    // A complete entry with a null backup, as a newly created file has no earlier content to keep.
    const std::string entry =
        R"({"component":"c","root":"kritaResources","rel":"a.txt","op":"create","sha256":"ab","bytes":2,"backup":null})";
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    // The first case leaves out fonts, which is allowed. The second has an unknown key and
    // trailing white space, which are allowed too. The others each break one rule: a required key
    // is absent, a key is repeated, the state is unknown, the document is no object, or text
    // follows it.
    const std::vector<Case> cases = {
        {R"({"state":"applying","setupId":"s","entries":[)" + entry + R"(],"roots":{}})", ""},
        {R"({"state":"undoing","setupId":"s","entries":[],"fonts":[],"roots":{},"later":1}  )" "\n", ""},
        {R"({"setupId":"s","entries":[],"roots":{}})", "missing field `state`"},
        {R"({"state":"applying","entries":[],"roots":{}})", "missing field `setupId`"},
        {R"({"state":"applying","setupId":"s","roots":{}})", "missing field `entries`"},
        {R"({"state":"applying","setupId":"s","entries":[]})", "missing field `roots`"},
        {R"({"state":"applying","setupId":"s","setupId":"t","entries":[],"roots":{}})", "duplicate field `setupId`"},
        {R"({"state":"done","setupId":"s","entries":[],"roots":{}})", "unknown variant `done`"},
        {R"("applying")", "expected struct Journal"},
        {R"({"state":"applying","setupId":"s","entries":[],"roots":{}} x)", "at line 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = parse_journal(c.text);
        if (c.error.empty()) {
            ASSERT_THAT(read, IsOk());
        } else {
            ASSERT_THAT(read, IsError());
            // Only a part of the message is searched for, so the position and wording around it
            // may differ.
            EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
        }
    }
    // The checks below pick the first two cases by index, so new cases belong after them.
    auto read = parse_journal(cases[0].text);
    ASSERT_THAT(read, IsOk());
    EXPECT_TRUE(read->fonts.empty());
    ASSERT_EQ(read->entries.size(), 1U);
    EXPECT_EQ(parse_journal(cases[1].text)->state, JournalState::Undoing);
}

// Ids that fail the check are all mapped to one fixed name. A backup folder under that name may
// hold copies of several setups, so removing by such an id must leave it alone, while the journal
// file of that name is removed.
TEST(SetupJournal, InvalidSetupIdsShareTheGuardedNameAndTheirBackupsAreNeverRemoved) {
    test::TempDir dir;
    put(dir / "home/k/p.gpl", "alt");
    // One id contains a path separator, and the other is one character over the limit of 64.
    for (std::string id : {std::string("a/b"), std::string(65, 'x')}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(journal_path(dir.path(), id), dir / "journal/_ungueltig.json");
        ASSERT_THAT(write_setup_journal(dir.path(), Journal{.setup_id = id}), IsOk());
        EXPECT_TRUE(fs::exists(dir / "journal/_ungueltig.json"));
        // In the second round the copy from the first is still there, since it was not removed;
        // the target has the same content, so the result is the same.
        auto ref = backup_path(dir.path(), id, RootKind::KritaResources, "p.gpl", dir / "home/k/p.gpl");
        ASSERT_THAT(ref, IsOk());
        EXPECT_EQ(ref->rel, "backups/_ungueltig/kritaResources/p.gpl");
        remove_setup_backups(dir.path(), id);
        EXPECT_EQ(test::read_file(dir / "backups/_ungueltig/kritaResources/p.gpl"), "alt");
        remove_setup_journal(dir.path(), id);
        EXPECT_FALSE(fs::exists(dir / "journal/_ungueltig.json"));
    }
    remove_setup_journal(dir.path(), "missing");  // a missing file is no error
}

// The path of a copy is built from setup id, root kind and relative path: s1, kritaResources and
// Farben/Palette.gpl give backups/s1/kritaResources/Farben/Palette.gpl. The reference leaves out
// the setup folder itself, so it does not depend on where that folder lies.
TEST(SetupBackups, CopyLiesUnderTheRootKindAndNamesItselfRelativeToTheSetupFolder) {
    test::TempDir dir;
    const fs::path target = dir / "home/krita/Farben/Palette.gpl";
    put(target, "GIMP Palette\n");
    auto ref = backup_path(dir / "setup", "s1", RootKind::KritaResources, "Farben/Palette.gpl", target);
    ASSERT_THAT(ref, IsOk());
    EXPECT_EQ(ref->rel, "backups/s1/kritaResources/Farben/Palette.gpl");
    EXPECT_EQ(ref->sha256, digest("GIMP Palette\n"));
    EXPECT_EQ(test::read_file(dir / "setup/backups/s1/kritaResources/Farben/Palette.gpl"), "GIMP Palette\n");
    // Only the owner may enter the folder, whatever the permissions of the files copied into it.
    EXPECT_EQ(bits(dir / "setup/backups/s1"), 0700U);
    EXPECT_TRUE(test::entries_with_prefix(dir / "setup/backups/s1/kritaResources/Farben", ".plovan-").empty());

    remove_setup_backups(dir / "setup", "s1");
    EXPECT_FALSE(fs::exists(dir / "setup/backups/s1"));
    // Removing the backups must not reach the file they were taken from.
    EXPECT_TRUE(fs::exists(target));
}

// A target that cannot be read must yield an error and not an empty backup, which an undo could
// take for the original content.
TEST(SetupBackups, VanishedTargetFailsWithReadAndLeavesNoCopy) {
    test::TempDir dir;
    const fs::path target = dir / "home/k/gone.gpl";
    auto ref = backup_path(dir / "setup", "s1", RootKind::KritaResources, "gone.gpl", target);
    ASSERT_THAT(ref, IsError());
    EXPECT_EQ(ref.error().op, IoOp::Read);
    // The error names the target that was to be read, not the place of the copy.
    EXPECT_EQ(ref.error().path, target);
    EXPECT_FALSE(fs::exists(dir / "setup/backups/s1/kritaResources/gone.gpl"));

    // A folder exists but is no regular file, so it ends in the same read error as a missing one.
    fs::create_directories(dir / "home/k/folder");
    auto folder = backup_path(dir / "setup", "s1", RootKind::KritaResources, "folder", dir / "home/k/folder");
    ASSERT_THAT(folder, IsError());
    EXPECT_EQ(folder.error().op, IoOp::Read);
}

// Two steps of one setup can write the same path. The first copy holds what was there before the
// setup, so it has to survive the second call, or undo would restore the pack's content.
TEST(SetupBackups, SecondCopyOfOneTargetKeepsTheFirst) {
    test::TempDir dir;
    const fs::path target = dir / "home/k/kritarc";
    put(target, "original");
    auto first = backup_path(dir.path(), "s1", RootKind::KritaResources, "kritarc", target);
    ASSERT_THAT(first, IsOk());
    // The file step wrote the pack's content; the config step on the same path
    // must not take that content for the original.
    ASSERT_THAT(write_atomic(target, std::string_view("from the pack")), IsOk());
    auto second = backup_path(dir.path(), "s1", RootKind::KritaResources, "kritarc", target);
    ASSERT_THAT(second, IsOk());
    EXPECT_EQ(second->rel, first->rel);
    // The digest belongs to the copy that was kept. The target holds "from the pack" by now, so a
    // digest taken from it would not match the backup.
    EXPECT_EQ(second->sha256, digest("original"));
    EXPECT_EQ(test::read_file(dir / "backups/s1/kritaResources/kritarc"), "original");
    EXPECT_TRUE(test::entries_with_prefix(dir / "backups/s1/kritaResources", ".plovan-").empty());
}

// A private file must not become readable to others through its backup, so the copy takes over
// mode 0600 from the target.
TEST(SetupBackups, CopyKeepsThePermissionBitsOfThePrivateFile) {
    test::TempDir dir;
    const fs::path target = dir / "home/k/secret.rc";
    put(target, "token=1");
    fs::permissions(target, fs::perms(0600));
    auto ref = backup_path(dir.path(), "s1", RootKind::KritaResources, "secret.rc", target);
    ASSERT_THAT(ref, IsOk());
    EXPECT_EQ(bits(dir / "backups/s1/kritaResources/secret.rc"), 0600U);
    EXPECT_EQ(bits(dir / "backups/s1"), 0700U);
}

// The list a, s1, b becomes a, b, s1: the partial record is taken out and the new one is appended,
// so an id occurs once and the latest setup is last.
TEST(SetupState, RecordReplacesTheSameSetupIdAtTheEnd) {
    test::TempDir dir;
    PersistedState initial = empty_persisted_state();
    initial.setups = {stored("a"), stored("s1", "partial"), stored("b")};
    StateStore store(dir / "state.json", initial);
    record_applied_setup(store, stored("s1"));
    EXPECT_EQ(setup_ids(store.snapshot()), (std::vector<std::string>{"a:applied", "b:applied", "s1:applied"}));
    // Loading the file again shows that the change reached the disk and not just the memory of the
    // store.
    auto loaded = load_state(dir / "state.json");
    ASSERT_THAT(loaded, IsOk());
    EXPECT_EQ((*loaded)->snapshot(), store.snapshot());
}

// A regular file stands where the parent folder should be, so the save cannot succeed. The store
// must then keep its old list, or memory and disk would disagree.
TEST(SetupState, FailedSaveIsLoggedAndLeavesTheHeldStateAsItWas) {
    test::TempDir dir;
    put(dir / "blocker", "a file where the folder of state.json should be");
    PersistedState initial = empty_persisted_state();
    initial.setups = {stored("a")};
    StateStore store(dir / "blocker/state.json", initial);
    // The sink has to exist before the call below, so that the warning lands in it.
    log::CapturingSink logs;
    record_applied_setup(store, stored("s1"));
    // s1 is absent: the record was not kept in memory after the failed save.
    EXPECT_EQ(setup_ids(store.snapshot()), (std::vector<std::string>{"a:applied"}));
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_TRUE(records[0].message.starts_with("state.json nicht gespeichert: ")) << records[0].message;
}

}  // namespace
}  // namespace pv
