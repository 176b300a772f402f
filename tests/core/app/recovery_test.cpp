/*
 * Checks what recover_after_crash puts in order at the next start after a run was killed halfway.
 * Start builds a small context of settings, state and setup folder and leaves the open setup
 * journal s1 in it. A test lays down the folders, journals, manifests and records that the
 * interrupted step would have left, runs the recovery, and then looks at the disk, the state and
 * the log. The first two tests hand in an install recovery that fails; the others use the default
 * one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app/programs_ops.h"
#include "core/install/commit.h"
#include "core/setup/manifest.h"
#include "core/log/log.h"
#include "core/settings/store.h"
#include "core/setup/journal.h"
#include "core/setup/undo.h"
#include "core/state/state_store.h"
#include "tests/support/digest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

auto lines(const log::CapturingSink& logs) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& r : logs.records()) out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    return out;
}

// dir comes before ctx on purpose: members are destroyed in reverse order, so the stores are gone
// before their folder is.
struct Start {
    test::TempDir dir;
    AppContext ctx;
    std::vector<fs::path> asked;

    explicit Start(const fs::path& programs_dir) {
        Settings settings = default_settings(SettingsFolders{dir / "config", dir / "data", dir / "docs"});
        // Replaces the default programs folder, since that path decides whether the install
        // recovery is called.
        settings.programs_dir = programs_dir.string();
        ctx.settings = std::make_unique<SettingsStore>(dir / "config/settings.json", settings);
        ctx.state = std::make_unique<StateStore>(dir / "data/state.json", empty_persisted_state());
        ctx.setup_dir = dir / "data/setup";
        // An interrupted setup is present in every test here, so the recovery always has s1 to
        // roll back.
        EXPECT_THAT(write_setup_journal(ctx.setup_dir, Journal{.setup_id = "s1"}), IsOk());
    }
    auto failing_installs() -> InstallRecovery {
        // Notes the folder it was called with and then fails. It holds a pointer to this Start,
        // which must therefore outlive the recovery run.
        return [this](const fs::path& programs, StateStore&) -> std::expected<void, std::string> {
            asked.push_back(programs);
            return std::unexpected(std::string("Journal unlesbar"));
        };
    }
};

TEST(CrashRecovery, FailingInstallRecoveryIsLoggedAndTheSetupsAreStillRolledBack) {
    test::TempDir programs;
    Start start(programs.path());
    // Not passed to the recovery, so it has to exist before the call to catch its log lines.
    log::CapturingSink logs;
    recover_after_crash(start.ctx, start.failing_installs());
    EXPECT_EQ(start.asked, std::vector<fs::path>{programs.path()});
    // The order shows the sequence: installations first, their failure just a warning, then the
    // setup, then the count of setups rolled back.
    EXPECT_EQ(lines(logs), (std::vector<std::string>{"WARN Aufräumen der Installationen nach Absturz: Journal unlesbar",
                                                     "WARN Einrichtung s1 nach Abbruch zurückgerollt",
                                                     "WARN 1 unterbrochene Einrichtung(en) zurückgerollt"}));
    // With the journal gone, the next start does not roll s1 back again.
    EXPECT_FALSE(fs::exists(journal_path(start.ctx.setup_dir, "s1")));
}

TEST(CrashRecovery, ProgramsFolderThatIsNoFolderSkipsTheInstallRecoverySilently) {
    test::TempDir other;
    test::write_file(other / "a-file", "");
    // One path that does not exist and one that is a plain file; both must count as no programs
    // folder.
    for (const fs::path& programs : {other / "missing", other / "a-file"}) {
        SCOPED_TRACE(programs);
        Start start(programs);
        log::CapturingSink logs;
        recover_after_crash(start.ctx, start.failing_installs());
        EXPECT_TRUE(start.asked.empty());
        // The two lines left are those about s1; a skipped install recovery logs nothing.
        EXPECT_EQ(lines(logs).size(), 2U);
        EXPECT_FALSE(fs::exists(journal_path(start.ctx.setup_dir, "s1")));
    }
}

TEST(CrashRecovery, TheStartFinishesARemovalFromItsJournal) {
    test::TempDir programs;
    Start start(programs.path());
    StoredInstallation record;
    record.id = "plovan:krita:1.0";
    record.program_id = "krita";
    record.version = "1.0";
    record.path = (programs / "krita/1.0").string();
    record.programs_root = programs.path().string();
    // The record is still in the state, pointing at a folder that is no longer at its place.
    ASSERT_THAT(start.ctx.state->change([&](PersistedState& s) { s.installations.push_back(record); }), IsOk());
    // Killed after the folder was moved aside: the record is still there.
    const fs::path moved = removal_moved_path(programs.path(), "r1");
    // A folder inside makes the moved one non-empty, so finishing the removal means deleting a
    // whole tree.
    fs::create_directories(moved / "bin");
    // Ties the record's id to its old path and to the place the folder was moved to, which is what
    // the recovery needs to finish the job.
    ASSERT_THAT(write_removal_journal(removal_journal_path(programs.path(), "r1"),
                                      RemovalJournal{record.id, record.path, moved.string()}), IsOk());
    Manifest manifest;
    manifest.setup_id = "m1";
    manifest.pack_id = "krita";
    // The setup's root lies inside the installation being removed, so its manifest has to end up
    // as undone too.
    manifest.roots = {{RootKind::KritaResources, record.path + "/share"}};
    ASSERT_THAT(write_manifest(start.ctx.setup_dir, manifest), IsOk());

    log::CapturingSink logs;
    recover_after_crash(start.ctx);
    EXPECT_TRUE(start.ctx.state->snapshot().installations.empty());
    // Neither the moved folder nor anything else may remain in the staging folder.
    EXPECT_TRUE(fs::is_empty(programs / ".staging"));
    EXPECT_FALSE(fs::exists(programs / "krita"));
    auto read = read_manifest(start.ctx.setup_dir, "m1");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->status, ManifestStatus::Undone);
}

TEST(CrashRecovery, TheStartFinishesAnUndoAKillCutOff) {
    test::TempDir programs;
    Start start(programs.path());
    const fs::path root = start.dir / "krita";
    test::write_file(root / "a.gpl", "vom Paket");
    test::write_file(root / "b.gpl", "auch vom Paket");
    Manifest manifest;
    manifest.setup_id = "s2";
    manifest.pack_id = "krita";
    manifest.scope_id = "u";
    manifest.roots = {{RootKind::KritaResources, root.string()}};
    // The digests are taken while both files are still there, so a.gpl counts as unchanged when
    // the undo goes on.
    for (const char* rel : {"a.gpl", "b.gpl"})
        manifest.entries.push_back(ManifestEntry{"c", RootKind::KritaResources, rel, EntryOp::Create,
                                                 test::sha256_hex(test::read_file(root / rel)), 0, std::nullopt});
    // Killed after the mark and the first delete.
    manifest.undone_at = "2026-01-01T00:00:00Z";
    ASSERT_THAT(write_manifest(start.ctx.setup_dir, manifest), IsOk());
    // Deleted after the manifest was written: the undo finds one file already gone and must still
    // finish with the other.
    fs::remove(root / "b.gpl");
    // The state still says applied, because the kill came before it was brought up to date.
    ASSERT_THAT(start.ctx.state->change([](PersistedState& s) {
        s.setups.push_back(StoredSetup{.setup_id = "s2", .pack_id = "krita", .program_id = std::nullopt, .scope_id = "u", .pack_version = "", .applied_at = "", .status = "applied"});
    }), IsOk());

    log::CapturingSink logs;
    recover_after_crash(start.ctx);
    EXPECT_FALSE(fs::exists(root / "a.gpl"));
    auto read = read_manifest(start.ctx.setup_dir, "s2");
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->status, ManifestStatus::Undone);
    EXPECT_EQ(start.ctx.state->snapshot().setups.at(0).status, "undone");
    // The last line, since the rollback of s1 logs its own lines before it.
    EXPECT_EQ(lines(logs).back(), "INFO Abgebrochenes Zurücknehmen der Einrichtung s2 beendet");
    // Nothing is left marked as interrupted, so a further start has no undo to finish.
    EXPECT_TRUE(interrupted_undos(start.ctx.setup_dir).empty());
}

}  // namespace
}  // namespace pv
