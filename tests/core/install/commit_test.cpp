/*
 * Exercises commit_install, recover_installs and remove_dir_forced on real folders below a
 * temporary directory. The Programs fixture ties a programs folder to a state store; its commit()
 * stages a one-file build whose content is the record's installed_at, so reading bin/krita later
 * tells which build stands in the target. The recovery tests skip the commit and lay out by hand
 * the journal, folders and records that a commit broken off midway would leave, then compare
 * report, disk and state. The last test changes file owners and drops to another user, so it has
 * to start as root.
 */
#include "core/install/commit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/remove_forced.h"
#include "tests/support/as_user.h"
#include "tests/support/sleeping_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

using test::put;

// Ties id, path and version together: version 1.0 gives the id plovan:krita:1.0 and the path
// krita/1.0 below the programs folder. Two records of one version share id and target, which makes
// the second commit a reinstall; installed_at is then the only field that tells them apart.
auto record(const fs::path& programs, std::string version, std::string installed_at = "A") -> StoredInstallation {
    StoredInstallation r;
    r.id = stored_installation_id("krita", version);
    r.program_id = "krita";
    r.version = version;
    r.kind = "plovan";
    r.path = (programs / "krita" / version).string();
    r.launcher = LauncherExe{"bin/krita"};
    r.programs_root = programs.string();
    r.installed_at = std::move(installed_at);
    r.verified = StoredVerified{"ab", 1, false};
    r.artifact = StoredArtifact{"https://dl.example.org/k.zip", "Zip"};
    return r;
}

// Members are initialised in the order they are declared, so dir must stay first: root and
// state_file are built from it, and state from state_file. Destruction runs the other way round,
// so the store goes before the folder it writes into.
struct Programs {
    test::TempDir dir;
    fs::path root = dir / "programs";
    fs::path state_file = dir / "data/state.json";
    std::unique_ptr<StateStore> state = std::make_unique<StateStore>(state_file, empty_persisted_state());

    Programs() { fs::create_directories(root / ".staging"); }

    // A staging folder holding one marker file.
    auto stage(const std::string& job, const std::string& marker) -> fs::path {
        const fs::path staging = staging_area(root) / job;
        put(staging / "bin/krita", marker);
        return staging;
    }
    // The record's installed_at doubles as the marker in the staged bin/krita, so committing a
    // record with "B" must leave "B" on disk. The staging folder is made afresh on each call; a
    // test that needs it missing has to call commit_install itself.
    auto commit(const std::string& job, const StoredInstallation& r, const StepObserver& observer = {}) {
        return commit_install(CommitTarget{job, root, fs::path(r.path)}, stage(job, r.installed_at), r, *state,
                              observer);
    }
    // Reads the state back from disk, so comparing it with the live store's snapshot shows that a
    // change was saved and not only held in memory. A failed load fails the test and gives null.
    auto reload() -> std::unique_ptr<StateStore> {
        auto loaded = load_state(state_file);
        EXPECT_THAT(loaded, IsOk());
        return loaded ? std::move(*loaded) : nullptr;
    }
    // The error_code forms keep a missing staging folder from throwing; it gives an empty list,
    // the same as an empty folder.
    auto staging_entries() const -> std::vector<std::string> {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(staging_area(root), ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        return out;
    }
    // Lists the folders set aside beside the target, such as 1.0.old-1700000000. They have to sit
    // directly in the program's own folder to be found, and a missing folder gives an empty list.
    auto olds() const -> std::vector<std::string> {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(root / "krita", ec), end; !ec && it != end; it.increment(ec)) {
            const auto name = it->path().filename().string();
            if (name.find(".old-") != std::string::npos) out.push_back(name);
        }
        return out;
    }
};

TEST(CommitInstall, FirstInstallThenReinstallKeepingOtherPreferences) {
    Programs p;
    const auto first = record(p.root, "5.2.2", "A");
    std::string journal_text;
    // The journal is read from inside the commit, at step 3, when it is written but still says
    // "extracting".
    auto observe = [&](int step) {
        if (step == 3) journal_text = test::read_file(install_journal_path(p.root, "job1"));
    };
    ASSERT_THAT(p.commit("job1", first, observe), IsOk());
    // These checks pin the text itself: two-space indent, state first, then targetDir, oldDir and
    // installation, and a newline at the end. oldDir is null because a first install has nothing
    // to set aside.
    EXPECT_TRUE(journal_text.starts_with("{\n  \"state\": \"extracting\",\n  \"stagingDir\": "));
    EXPECT_TRUE(journal_text.ends_with("}\n"));
    EXPECT_LT(journal_text.find("\"targetDir\""), journal_text.find("\"oldDir\": null"));
    EXPECT_LT(journal_text.find("\"oldDir\""), journal_text.find("\"installation\""));
    EXPECT_EQ(test::read_file(fs::path(first.path) / "bin/krita"), "A");
    EXPECT_TRUE(p.staging_entries().empty());
    auto state = p.state->snapshot();
    ASSERT_EQ(state.installations.size(), 1U);
    // The first installation of a program becomes the preferred one without being asked for.
    EXPECT_EQ(state.preferred.at("krita"), first.id);
    EXPECT_EQ(p.reload()->snapshot(), state);

    // Another installation is preferred; a reinstall of the same id keeps that.
    const auto other = record(p.root, "5.3.0", "C");
    ASSERT_THAT(p.commit("job2", other), IsOk());
    // The preference is set by hand, so the check after the reinstall does not depend on what the
    // second commit did with it.
    ASSERT_THAT(p.state->change([&](PersistedState& s) { s.preferred["krita"] = other.id; }), IsOk());
    const auto again = record(p.root, "5.2.2", "B");
    std::vector<std::string> old_names;
    // The set-aside folder exists only for part of a reinstall, so it is caught from the observer
    // at step 4; after the commit olds() must be empty again.
    ASSERT_THAT(p.commit("job3", again, [&](int step) {
        if (step == 4) old_names = p.olds();
    }), IsOk());
    ASSERT_EQ(old_names.size(), 1U);
    // Whole seconds: ten digits today.
    EXPECT_EQ(old_names[0].size(), std::string("5.2.2.old-").size() + 10) << old_names[0];
    EXPECT_TRUE(p.olds().empty());
    EXPECT_EQ(test::read_file(fs::path(first.path) / "bin/krita"), "B");
    state = p.state->snapshot();
    ASSERT_EQ(state.installations.size(), 2U);
    // The reinstalled record goes to the end of the list instead of keeping its place: 5.2.2 was
    // first and now stands behind 5.3.0.
    EXPECT_EQ(state.installations[0].id, other.id);
    EXPECT_EQ(state.installations[1], again);
    EXPECT_EQ(state.preferred.at("krita"), other.id);
}

// commit_install is called directly here, because the fixture's commit() would create the very
// staging folder that has to be missing. By the time the rename fails, the earlier build has
// already been set aside, so success means it is back under its own name, with no ".old-" folder
// and an unchanged state.
TEST(CommitInstall, FailuresPutTheEarlierInstallationBack) {
    Programs p;
    const auto first = record(p.root, "5.2.2", "A");
    ASSERT_THAT(p.commit("job1", first), IsOk());
    const auto before = p.state->snapshot();

    // The staging folder is gone: its rename fails and the old folder returns.
    auto missing = commit_install(CommitTarget{"job2", p.root, fs::path(first.path)}, staging_area(p.root) / "none",
                                  record(p.root, "5.2.2", "B"), *p.state);
    ASSERT_THAT(missing, IsError());
    EXPECT_TRUE(std::holds_alternative<InstallError::Io>(missing.error().value));
    EXPECT_EQ(test::read_file(fs::path(first.path) / "bin/krita"), "A");
    EXPECT_TRUE(p.olds().empty());
    EXPECT_EQ(p.state->snapshot(), before);
    // The journal stays for the next start; the staging leftovers go.
    EXPECT_TRUE(fs::exists(install_journal_path(p.root, "job2")));
    // Both calls find no staging folder, the second not even a job. They must pass quietly and
    // leave the journal of job2 in place.
    clear_staging(p.root, staging_area(p.root) / "none", "job2");
    clear_staging(p.root, staging_area(p.root) / "never-made", "job9");
    EXPECT_TRUE(fs::exists(install_journal_path(p.root, "job2")));
}

// The check for running programs has to come before the journal and before any rename. Otherwise a
// refusal would leave something for the next start to undo.
TEST(CommitInstall, ARunningProgramInTheTargetStopsItBeforeAnythingIsWritten) {
    Programs p;
    const auto first = record(p.root, "5.2.2", "A");
    ASSERT_THAT(p.commit("job1", first), IsOk());
    const fs::path exe = fs::path(first.path) / "schlaf";
    test::copy_sleep_to(exe);
    // The child lives exactly as long as this lambda: it sleeps from inside the target while the
    // commit runs and is gone before the checks below.
    auto refused = [&] {
        const test::SleepingChild child(exe);
        return p.commit("job2", record(p.root, "5.2.2", "B"));
    }();
    ASSERT_THAT(refused, IsError());
    EXPECT_TRUE(std::holds_alternative<InstallError::ProgramRunning>(refused.error().value));
    EXPECT_FALSE(fs::exists(install_journal_path(p.root, "job2")));
    EXPECT_EQ(test::read_file(fs::path(first.path) / "bin/krita"), "A");
}

// A journal as the commit writes it, with every path given.
void put_journal(const fs::path& file, const std::string& state, const fs::path& staging, const fs::path& target,
                 std::optional<fs::path> old_dir, const StoredInstallation& installation) {
    // The members are filled by position: state, staging folder, target, old folder, record. An
    // absent old_dir stays absent, as in the journal of a first install.
    InstallJournal j{state, staging.string(), target.string(),
                     old_dir ? std::optional(old_dir->string()) : std::nullopt, installation};
    // A failing ASSERT leaves only this helper, not the calling test, and it is the reason the
    // helper has to return void.
    ASSERT_THAT(write_install_journal(file, j), IsOk());
}

// Each case arranges a broken-off state in its own programs folder, runs the recovery once and
// compares the counts before its own checks. The journal's state alone does not settle the
// outcome; which of the staging, target and old folders exist decides as well.
TEST(RecoverInstalls, JournalsStagingAndOldFolders) {
    struct Case {
        std::string name;
        std::function<void(Programs&)> arrange;
        // By position: cleaned, restored, recorded. Deleting an ".old-" folder counts in none of
        // them.
        RecoveryReport report;
        std::function<void(Programs&)> verify;
    };
    const std::vector<Case> cases = {
        {"nothing to do", [](Programs&) {}, {0, 0, 0}, [](Programs& p) { EXPECT_TRUE(p.staging_entries().empty()); }},
        {"renamed, record missing: recorded, old removed",
         [](Programs& p) {
             // The new build is in the target and the journal says "renamed", so only the record
             // was lost. Recovery adds it, makes it preferred as a first install would, and drops
             // the old folder.
             const auto r = record(p.root, "1.0", "N");
             put(fs::path(r.path) / "bin/krita", "N");
             put(p.root / "krita/1.0.old-1700000000/bin/krita", "O");
             put_journal(install_journal_path(p.root, "j"), "renamed", staging_area(p.root) / "j", r.path,
                         p.root / "krita/1.0.old-1700000000", r);
         },
         {0, 0, 1},
         [](Programs& p) {
             EXPECT_EQ(p.state->snapshot().installations.size(), 1U);
             EXPECT_EQ(p.state->snapshot().preferred.at("krita"), "plovan:krita:1.0");
             EXPECT_TRUE(p.olds().empty());
             EXPECT_EQ(p.reload()->snapshot(), p.state->snapshot());
         }},
        {"renamed, record present: nothing added",
         [](Programs& p) {
             const auto r = record(p.root, "1.0", "N");
             // The record is pushed without a preference. That preferred is still empty afterwards
             // shows that recovery leaves it alone when there is nothing to record.
             ASSERT_THAT(p.state->change([&](PersistedState& s) { s.installations.push_back(r); }), IsOk());
             put(fs::path(r.path) / "bin/krita", "N");
             put(p.root / "krita/1.0.old-1700000000/x", "O");
             put_journal(install_journal_path(p.root, "j"), "renamed", staging_area(p.root) / "j", r.path,
                         p.root / "krita/1.0.old-1700000000", r);
         },
         {0, 0, 0},
         [](Programs& p) {
             EXPECT_EQ(p.state->snapshot().installations.size(), 1U);
             EXPECT_TRUE(p.state->snapshot().preferred.empty());
             EXPECT_TRUE(p.olds().empty());
         }},
        {"renamed, target deleted: old folder back",
         [](Programs& p) {
             // With no target on disk the journal's record would point to nothing. The old folder
             // gets its name back, and the record is not added, since "O" is not the build it
             // describes.
             const auto r = record(p.root, "1.0", "N");
             put(p.root / "krita/1.0.old-1700000000/bin/krita", "O");
             put_journal(install_journal_path(p.root, "j"), "renamed", staging_area(p.root) / "j", r.path,
                         p.root / "krita/1.0.old-1700000000", r);
         },
         {0, 1, 0},
         [](Programs& p) {
             EXPECT_EQ(test::read_file(p.root / "krita/1.0/bin/krita"), "O");
             EXPECT_TRUE(p.state->snapshot().installations.empty());
         }},
        {"extracting, target moved aside: restored and staging cleaned",
         [](Programs& p) {
             // Broken off between the two renames: the old build is set aside and the new one
             // still waits in staging. The old one returns and the staged one is thrown away,
             // hence one cleaned and one restored.
             const auto r = record(p.root, "1.0", "N");
             put(p.root / "krita/1.0.old-1700000000/bin/krita", "O");
             put(staging_area(p.root) / "j/bin/krita", "N");
             put_journal(install_journal_path(p.root, "j"), "extracting", staging_area(p.root) / "j", r.path,
                         p.root / "krita/1.0.old-1700000000", r);
         },
         {1, 1, 0}, [](Programs& p) { EXPECT_EQ(test::read_file(p.root / "krita/1.0/bin/krita"), "O"); }},
        {"extracting, staging folder already moved in: the commit is finished",
         [](Programs& p) {
             // Broken off after the second rename but before the journal said "renamed". The
             // missing staging folder is the proof that the target is the new build, so the record
             // "O" is replaced by "N" under the same id and the count of installations stays at 1.
             const auto r = record(p.root, "1.0", "N");
             ASSERT_THAT(p.state->change([&](PersistedState& s) { s.installations.push_back(record(p.root, "1.0", "O")); }), IsOk());
             put(p.root / "krita/1.0/bin/krita", "N");
             put(p.root / "krita/1.0.old-1700000000/bin/krita", "O");
             put_journal(install_journal_path(p.root, "j"), "extracting", staging_area(p.root) / "j", r.path,
                         p.root / "krita/1.0.old-1700000000", r);
         },
         {0, 0, 1},
         [](Programs& p) {
             EXPECT_EQ(test::read_file(p.root / "krita/1.0/bin/krita"), "N");
             EXPECT_TRUE(p.olds().empty());
             ASSERT_EQ(p.state->snapshot().installations.size(), 1U);
             EXPECT_EQ(p.state->snapshot().installations[0].installed_at, "N");
         }},
        {"extracting, target and old folder both there: old removed, target stays unrecorded",
         [](Programs& p) {
             // The staging folder is still there, so the target cannot have come from it. Recovery
             // keeps the target as it is and adds no record for it.
             const auto r = record(p.root, "1.0", "N");
             put(p.root / "krita/1.0/bin/krita", "N");
             put(p.root / "krita/1.0.old-1700000000/bin/krita", "O");
             put(staging_area(p.root) / "j/bin/krita", "N");
             put_journal(install_journal_path(p.root, "j"), "extracting", staging_area(p.root) / "j", r.path,
                         p.root / "krita/1.0.old-1700000000", r);
         },
         {1, 0, 0},
         [](Programs& p) {
             EXPECT_EQ(test::read_file(p.root / "krita/1.0/bin/krita"), "N");
             EXPECT_TRUE(p.olds().empty());
             EXPECT_TRUE(p.state->snapshot().installations.empty());
         }},
        {"damaged journal, stray file and folder",
         [](Programs& p) {
             // The journal lacks its closing brace and cannot be parsed. Besides it lie two
             // folders and a file, and the loop below wants all of them gone, yet only 2 are
             // counted as cleaned.
             put(install_journal_path(p.root, "j"), "{\"state\": \"renamed\"");
             put(staging_area(p.root) / "j/bin/krita", "N");
             put(staging_area(p.root) / "j-mnt/x", "");
             put(staging_area(p.root) / "stray.txt", "");
         },
         {2, 0, 0}, [](Programs&) {}},
        {"repeated key refused, array form read",
         [](Programs& p) {
             const auto r = record(p.root, "1.0", "N");
             put(fs::path(r.path) / "bin/krita", "N");
             put(install_journal_path(p.root, "dup"),
                              R"({"state":"renamed","state":"renamed","stagingDir":"x","targetDir":"y","installation":{}})");
             // The array form lists the journal's members in order, with null for the old folder.
             // It accounts for the one record counted; the journal with "state" twice adds
             // nothing.
             const std::string array = "[\"renamed\",\"" + (staging_area(p.root) / "arr").string() + "\",\"" + r.path +
                                       "\",null," + json::to_text(r) + "]";
             put(install_journal_path(p.root, "arr"), array);
         },
         {0, 0, 1}, [](Programs& p) { EXPECT_EQ(p.state->snapshot().installations.size(), 1U); }},
        {"recorded installation missing its folder: the first old folder back, the other removed",
         [](Programs& p) {
             // No journal is involved: the record in the state, whose folder is missing, leads to
             // the ".old-" folders beside it. One is renamed back and counted, the other is
             // deleted without a count.
             const auto r = record(p.root, "1.0", "N");
             ASSERT_THAT(p.state->change([&](PersistedState& s) { s.installations.push_back(r); }), IsOk());
             put(p.root / "krita/1.0.old-1700000000/bin/krita", "O");
             put(p.root / "krita/1.0.old-1700000001/bin/krita", "O");
         },
         {0, 1, 0},
         [](Programs& p) {
             EXPECT_EQ(test::read_file(p.root / "krita/1.0/bin/krita"), "O");
             EXPECT_TRUE(p.olds().empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Programs p;
        c.arrange(p);
        auto report = recover_installs(p.root, *p.state);
        ASSERT_THAT(report, IsOk());
        EXPECT_EQ(*report, c.report) << report->cleaned << " " << report->restored << " " << report->recorded;
        // Holds for every case, whether its journal was acted on or refused.
        EXPECT_TRUE(p.staging_entries().empty());
        c.verify(p);
    }
}

// Recovery renames and deletes folders named in files, so it must check each path first. The
// journals and the record below would lead to a deletion or a rename in the outside folder if they
// were taken at their word.
TEST(RecoverInstalls, JournalsThatDoNotFitTheProgramsFolderTouchNothing) {
    Programs p;
    const fs::path outside = p.dir / "outside";
    put(outside / "keep/x", "x");
    put(outside / "target/x", "x");
    const auto r = record(p.root, "1.0", "N");
    // An old folder named outside.
    put_journal(install_journal_path(p.root, "a"), "renamed", staging_area(p.root) / "a", r.path, outside / "keep", r);
    // With its target in place, journal "a" would normally be recorded and its old folder deleted.
    // The single installation expected at the end is the one pushed below, so a bad old folder
    // voids the whole journal.
    put(fs::path(r.path) / "bin/krita", "N");
    // A journal whose name and staging folder differ.
    put_journal(install_journal_path(p.root, "b"), "extracting", outside / "keep", r.path, std::nullopt, r);
    // A target outside the programs folder.
    auto far = r;
    far.path = (outside / "target").string();
    put_journal(install_journal_path(p.root, "c"), "extracting", staging_area(p.root) / "c", far.path,
                outside / "target.old-1", far);
    put(outside / "target.old-1/x", "x");
    // A removal journal naming an outside folder.
    RemovalJournal removal{"plovan:krita:9", (outside / "keep").string(), std::nullopt};
    ASSERT_THAT(write_removal_journal(removal_journal_path(p.root, "r"), removal), IsOk());
    // An ".old-" beside a record outside the programs folder.
    ASSERT_THAT(p.state->change([&](PersistedState& s) { s.installations.push_back(far); }), IsOk());
    // Leaves a recorded path without its folder but with an ".old-" beside it. Inside the programs
    // folder that would be restored; out here target.old-1 has to stay where it is.
    fs::remove_all(outside / "target");

    auto report = recover_installs(p.root, *p.state);
    ASSERT_THAT(report, IsOk());
    EXPECT_EQ(*report, (RecoveryReport{0, 0, 0}));
    // Journals that are refused are still cleared away, so they do not come up again at the next
    // start.
    EXPECT_TRUE(p.staging_entries().empty());
    EXPECT_TRUE(fs::exists(outside / "keep/x"));
    EXPECT_TRUE(fs::exists(outside / "target.old-1/x"));
    EXPECT_FALSE(fs::exists(outside / "target"));
    EXPECT_EQ(p.state->snapshot().installations.size(), 1U);
}

TEST(RemoveDirForced, ReadOnlyTreesAndWhatAnUnprivilegedUserCannotDelete) {
    test::TempDir dir;
    put(dir / "ro/a/file", "x");
    fs::permissions(dir / "ro/a/file", fs::perms::owner_read);
    fs::permissions(dir / "ro/a", fs::perms::owner_read | fs::perms::owner_exec);
    // The link points back to the folder that holds the tree. Following it would delete far more
    // than ro, so only the link itself may go.
    fs::create_directory_symlink(dir.path(), dir / "ro/a/loop");
    ASSERT_THAT(remove_dir_forced(dir / "ro"), IsOk());
    EXPECT_FALSE(fs::exists(dir / "ro"));
    // A folder that does not exist counts as removed.
    EXPECT_THAT(remove_dir_forced(dir / "missing"), IsOk());

    // nobody owns the tree except one folder of root's with a file in it.
    const fs::path tree = dir / "tree";
    put(tree / "mine/file", "x");
    put(tree / "roots/file", "x");
    // Removing tree also takes write access to the folder that holds it, so that is opened to
    // everyone.
    fs::permissions(dir.path(), fs::perms::all);
    // Changing owners needs root. The folder roots and its file are left out and stay root's, so
    // the other user can neither empty that folder nor change its mode.
    for (const fs::path& p : {tree, tree / "mine", tree / "mine/file"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    ::chmod((tree / "mine/file").c_str(), 0444);
    ::chmod((tree / "mine").c_str(), 0555);
    // 0 stands for the expected failure; a removal that went through would give 1.
    const int status = test::run_as_nobody([&] { return remove_dir_forced(tree).has_value() ? 1 : 0; });
    EXPECT_EQ(status, 0);  // the second attempt fails on root's folder
    struct stat st {};
    // The order of deletion is not fixed, so mine may be gone before the failure on roots. The
    // modes are checked only if it is still there: 0555 may become 0755 and 0444 may become 0644,
    // which adds the owner's write bit alone.
    if (::stat((tree / "mine").c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 0777, 0755U);
    }
    if (::stat((tree / "mine/file").c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 0777, 0644U);  // never group- or world-writable
    }
    EXPECT_TRUE(fs::exists(tree / "roots/file"));
}

}  // namespace
}  // namespace pv
