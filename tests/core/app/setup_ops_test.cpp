/*
 * Checks how setup manifests become what a user is shown: a status row for a scope, a history list
 * and single history entries. It also checks how a running program is tied to an installation and
 * how the plan store drops old plans. Small builders make Krita manifests, packs and scopes whose
 * ids match by default, so a test varies just the field its rule depends on. Status and history
 * tests pass these values straight to the functions, while the process test starts a real child
 * and the plan test drives its own clock.
 */
#include "core/app/setup_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/platform/processes.h"
#include "core/plans/plan_store.h"
#include "tests/support/env.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// The defaults describe a setup that counts for scope "s1" of the "krita" pack: applied, version
// 1.0.0, one component. The sequence has no default because history order depends on it, while
// applied_at is the same in every manifest and so cannot decide the order.
auto manifest(std::string id, std::uint64_t sequence, std::string version = "1.0.0",
              ManifestStatus status = ManifestStatus::Applied, std::string scope = "s1") -> Manifest {
    Manifest m;
    m.setup_id = std::move(id);
    m.pack_id = "krita";
    m.program_id = "krita";
    m.pack_version = std::move(version);
    m.scope_id = std::move(scope);
    m.applied_at = "2026-01-01T00:00:00Z";
    m.status = status;
    m.sequence = sequence;
    m.components = {"palette"};
    return m;
}

// The id equals the pack_id that manifest() writes, which is what lets the status code pair the
// two. Changing one without the other would turn the expected results into NotApplied.
auto pack(std::string version) -> SetupPack {
    SetupPack p;
    p.id = "krita";
    p.program_id = "krita";
    p.title = "Krita";
    p.version = std::move(version);
    return p;
}

// With no reason given the scope counts as supported, and its status then comes from the manifests
// alone.
auto scope(std::string id, std::optional<SetupUnsupportedReason> reason = std::nullopt) -> SetupScope {
    SetupScope s;
    s.scope_id = std::move(id);
    s.installation_ids = {"i1"};
    s.program_id = "krita";
    s.roots = {{RootKind::KritaResources, "/k"}, {RootKind::ProjectTemplates, "/t"}};
    s.unsupported_reason = reason;
    return s;
}

// An undo that began and was killed before it ended.
auto interrupted(Manifest m) -> Manifest {
    // The status stays Applied while undone_at is set. That mix is what marks an unfinished undo,
    // and the status test expects it to read as Partial.
    m.undone_at = "2026-01-02T00:00:00Z";
    return m;
}

TEST(SetupStatus, RulesInOrder) {
    struct Case {
        std::string name;
        std::vector<Manifest> manifests;
        std::string pack_version;
        std::optional<SetupUnsupportedReason> reason;
        ScopeStatus status;
        bool record;
    };
    // The rows fix which rule wins. An unsupported scope beats any manifest but still shows its
    // record, and Partial beats Outdated. Outdated needs two comparable versions: "1.1" is not
    // semver, so it stays Applied against 1.1.0, whereas 1.1.0-rc.1 sorts before 1.1.0 and is
    // Outdated. Build metadata breaks ties too, so 1.1.0+a is older than 1.1.0+b, although semver
    // itself gives build metadata no precedence.
    const std::vector<Case> cases = {
        {"none", {}, "1.1.0", std::nullopt, ScopeStatus::NotApplied, false},
        {"all undone", {manifest("a", 1, "1.0.0", ManifestStatus::Undone)}, "1.1.0", std::nullopt,
         ScopeStatus::NotApplied, false},
        {"older", {manifest("a", 1, "1.0.0")}, "1.1.0", std::nullopt, ScopeStatus::Outdated, true},
        {"same", {manifest("a", 1, "1.1.0")}, "1.1.0", std::nullopt, ScopeStatus::Applied, true},
        {"newer", {manifest("a", 1, "2.0.0")}, "1.1.0", std::nullopt, ScopeStatus::Applied, true},
        {"not semver", {manifest("a", 1, "1.1")}, "1.1.0", std::nullopt, ScopeStatus::Applied, true},
        {"pre-release", {manifest("a", 1, "1.1.0-rc.1")}, "1.1.0", std::nullopt, ScopeStatus::Outdated, true},
        {"build tie-break", {manifest("a", 1, "1.1.0+a")}, "1.1.0+b", std::nullopt, ScopeStatus::Outdated, true},
        {"partial over outdated", {manifest("a", 1, "1.0.0", ManifestStatus::Partial)}, "1.1.0", std::nullopt,
         ScopeStatus::Partial, true},
        {"undo cut off", {interrupted(manifest("a", 1, "1.1.0"))}, "1.1.0", std::nullopt, ScopeStatus::Partial, true},
        {"other scope", {manifest("a", 1, "1.0.0", ManifestStatus::Applied, "s2")}, "1.1.0", std::nullopt,
         ScopeStatus::NotApplied, false},
        {"unsupported keeps its record", {manifest("a", 1)}, "1.0.0", SetupUnsupportedReason::InstallKind,
         ScopeStatus::Unsupported, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = setup_pack_status(pack(c.pack_version), {scope("s1", c.reason)}, c.manifests);
        // Stops here on a wrong size, because the next line indexes the first row.
        ASSERT_EQ(status.scopes.size(), 1U);
        const auto& row = status.scopes[0];
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.record.has_value(), c.record);
        EXPECT_EQ(row.components_applied, c.record ? std::vector<std::string>{"palette"} : std::vector<std::string>{});
        if (row.record) {
            // Holds for every row with a record, so Partial and Unsupported scopes can still be
            // undone.
            EXPECT_TRUE(row.record->undo_available);
        }
    }
}

TEST(SetupStatus, TargetRootsAndJson) {
    test::EnvOverride home;
    // A fixed HOME makes the shortened paths predictable: "/h/b/4.2" must come out as "~/b/4.2".
    home.set("HOME", "/h");
    SetupScope blender = scope("b");
    // Of five roots only two are shown. Scripts and extensions lie below the config root and are
    // left out, as is the project templates root. The extension config also lies below the config
    // root but is still listed, so nesting alone does not decide.
    blender.roots = {{RootKind::BlenderConfig, "/h/b/4.2"},
                     {RootKind::BlenderScripts, "/h/b/4.2/scripts"},
                     {RootKind::BlenderExtensions, "/h/b/4.2/extensions"},
                     {RootKind::BlenderExtensionConfig, "/h/b/4.2/extensions/.user/user_default/plovan_export"},
                     {RootKind::ProjectTemplates, "/t"}};
    SetupScope kdenlive = scope("k");
    // Both Kdenlive roots name the same folder, which must appear once. It lies outside HOME, so
    // it keeps its absolute form.
    kdenlive.roots = {{RootKind::KdenliveData, "/x/kdenlive"}, {RootKind::KdenliveLocalData, "/x/kdenlive"},
                      {RootKind::ProjectTemplates, "/t"}};
    auto status = setup_pack_status(pack("1.0.0"), {blender, kdenlive}, std::vector<Manifest>{});
    EXPECT_EQ(status.scopes[0].target_roots,
              (std::vector<std::string>{"~/b/4.2", "~/b/4.2/extensions/.user/user_default/plovan_export"}));
    EXPECT_EQ(status.scopes[1].target_roots, std::vector<std::string>{"/x/kdenlive"});
    auto fonts = pack("1.0.0");
    // A pack without a program must be written as a null programId, not with the key left out.
    // Empty lists likewise stay in the text as [].
    fonts.program_id.reset();
    EXPECT_EQ(json::to_text(setup_pack_status(fonts, {}, std::vector<Manifest>{})),
              R"({"packId":"krita","programId":null,"title":"Krita","packVersion":"1.0.0","requiresPacks":[],"scopes":[]})");
}

TEST(SetupHistory, NewestFirstWithOneUndo) {
    // Sequences 1, 2 and 4 belong to "s1" and must come back as c, b, a; number 3 is filtered out
    // by its scope. The newest entry, c, is already undone, so the single undo moves on to b and a
    // gets none.
    std::vector<Manifest> list = {manifest("a", 1), manifest("b", 2), manifest("other", 3, "1.0.0",
                                                                                 ManifestStatus::Applied, "s2"),
                                  manifest("c", 4, "1.0.0", ManifestStatus::Undone)};
    auto entries = setup_history_entries(list, "krita", "s1");
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].setup_id, "c");
    EXPECT_EQ(entries[0].status, ManifestStatus::Undone);
    EXPECT_FALSE(entries[0].undo_available);
    EXPECT_TRUE(entries[1].undo_available);
    EXPECT_FALSE(entries[2].undo_available);
    // Once everything is undone, no entry may offer an undo, but the entries themselves remain in
    // the history.
    for (auto& m : list) m.status = ManifestStatus::Undone;
    for (const auto& e : setup_history_entries(list, "krita", "s1")) EXPECT_FALSE(e.undo_available);
    EXPECT_TRUE(setup_history_entries(list, "krita", "none").empty());
}

TEST(SetupHistory, EntryFromManifest) {
    test::EnvOverride home;
    home.set("HOME", "/h");
    auto m = manifest("a", 1);
    m.program_id.reset();
    m.roots = {{RootKind::KritaResources, "/h/k"}};
    // Both entries count as written files, but only the update carries a backup, which gives 2
    // files and 1 backup.
    m.entries = {ManifestEntry{"c", RootKind::KritaResources, "a", EntryOp::Create, "x", 1, std::nullopt},
                 ManifestEntry{"c", RootKind::KritaResources, "b", EntryOp::Update, "x", 1, BackupRef{"r", "s"}}};
    // The text before the colon selects the error type. "io: disk full" becomes an Io error with
    // "disk full" as its detail, and "permission: " becomes PermissionDenied. The match is
    // case-sensitive, so "Permission: refused" falls through to Internal with its whole text kept.
    // UserFonts is missing from m.roots, so that target stays relative.
    m.failures = {FailureEntry{RootKind::KritaResources, "p/io.gpl", "io: disk full"},
                  FailureEntry{RootKind::KritaResources, "p/perm.gpl", "permission: refused"},
                  FailureEntry{RootKind::KritaResources, "p/cap.gpl", "Permission: refused"},
                  FailureEntry{RootKind::UserFonts, "f/x.ttf", "Blender lief nicht"}};
    auto e = history_entry_from_manifest(m, true);
    EXPECT_EQ(e.program_id, std::nullopt);
    EXPECT_EQ(e.files_written, 2U);
    EXPECT_EQ(e.backups_taken, 1U);
    ASSERT_EQ(e.failures.size(), 4U);
    EXPECT_EQ(e.failures[0].target, "~/k/p/io.gpl");
    EXPECT_EQ(e.failures[0].error, AppError(AppError::Io{IoOp::Write, "~/k/p/io.gpl", "disk full"}));
    EXPECT_EQ(e.failures[1].error, AppError(AppError::PermissionDenied{"~/k/p/perm.gpl"}));
    const auto* internal = e.failures[2].error.get_if<AppError::Internal>();
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(internal->message, "Permission: refused");
    EXPECT_EQ(internal->correlation_id.size(), 36U);
    EXPECT_EQ(e.failures[3].target, "f/x.ttf");
    // Converting the same manifest twice must give different correlation ids, which is why the id
    // is checked by length and not by value.
    auto again = history_entry_from_manifest(m, true);
    EXPECT_NE(again.failures[3].error.get_if<AppError::Internal>()->correlation_id,
              e.failures[3].error.get_if<AppError::Internal>()->correlation_id);
    EXPECT_EQ(history_entry_from_manifest(m, false).undo_available, false);
    auto empty = history_entry_from_manifest(manifest("z", 1), true);
    EXPECT_EQ(empty.files_written, 0U);
    EXPECT_EQ(empty.backups_taken, 0U);
}

// The fake program started for real, so /proc/<pid>/exe names its file.
class RunningProgram {
public:
    // Returns once the child really runs exe. Between fork and exec the link still names the test
    // binary, so a check made at once could miss the program.
    explicit RunningProgram(const std::filesystem::path& exe) : exe_(exe) {
        pid_ = ::fork();
        // execl returns only on failure. The child then leaves through _exit, which skips the exit
        // handlers and stdio buffers copied from the test process.
        if (pid_ == 0) {
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto link = std::filesystem::path("/proc") / std::to_string(pid_) / "exe";
        // Waits at most about 10 seconds: 2000 tries of 5 ms.
        for (int i = 0; i < 2000; ++i) {
            std::error_code ec;
            if (std::filesystem::read_symlink(link, ec) == exe) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the program did not start";
    }
    ~RunningProgram() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    std::filesystem::path exe_;
    pid_t pid_ = -1;
};

TEST(SetupPreview, ProgramRunningByInstallationKind) {
    test::TempDir home;
    // HOME is the temporary folder, so "~/apps/krita/krita" expands to the fake program.
    test::EnvOverride env({{"HOME", home.path().string()}});
    const auto exe = test::install_fake_program(home / "apps/krita", "krita", "sleep 60\n");
    // Declared after the folder, so it is destroyed first and the child is gone before its file is
    // removed.
    RunningProgram running(exe);

    auto view = [](InstallKind kind, std::string location) {
        InstallationView v;
        v.id = "i1";
        v.program_id = "krita";
        v.kind = kind;
        v.location = std::move(location);
        return v;
    };
    struct Case {
        const char* name;
        InstallationView view;
        std::optional<std::filesystem::path> installed;
        bool running;
    };
    // Manual and System compare the full path of the executable, so its folder or a sibling file
    // does not match. Flatpak stays false even with the exact path. Plovan ignores the location
    // "x" and looks below the installed folder by whole path components: "apps/kri" is a text
    // prefix of "apps/krita" but not its parent.
    const std::vector<Case> cases = {
        {"manual, exact path", view(InstallKind::Manual, exe.string()), std::nullopt, true},
        {"manual, with ~", view(InstallKind::Manual, "~/apps/krita/krita"), std::nullopt, true},
        {"system, other file", view(InstallKind::System, (home / "apps/krita/other").string()), std::nullopt, false},
        {"system, the folder only", view(InstallKind::System, (home / "apps/krita").string()), std::nullopt, false},
        {"flatpak never", view(InstallKind::Flatpak, exe.string()), std::nullopt, false},
        {"made by us: under its folder", view(InstallKind::Plovan, "x"), home / "apps", true},
        {"made by us: a name that only begins alike", view(InstallKind::Plovan, "x"), home / "apps/kri", false},
    };
    for (const auto& c : cases) EXPECT_EQ(installation_running(c.view, c.installed), c.running) << c.name;
    // The trailing slash must not spoil the folder match.
    EXPECT_TRUE(program_running_in(home / "apps/krita/"));
}

TEST(SetupPreview, TheTwentyFirstPlanPushesOutTheFirst) {
    // The store reads this variable through the lambda's reference, so advancing it moves the
    // store's time without sleeping.
    auto now = std::chrono::steady_clock::time_point{};
    PlanStore<SetupPlan> store([&] { return now; });
    for (int i = 0; i < 21; ++i) {
        const auto id = "p" + std::to_string(i);
        SetupPlan plan;
        plan.plan_id = id;
        store.insert(id, std::move(plan));
        // Gives each plan its own insertion time, which makes p0 clearly the oldest.
        now += std::chrono::seconds(1);
    }
    // After 21 inserts p0 is gone, while p1, just one second younger, survives. The store
    // therefore holds 20 plans.
    EXPECT_THAT(store.take("p0"), IsError());
    EXPECT_THAT(store.take("p1"), IsOk());
    EXPECT_THAT(store.take("p20"), IsOk());
}

}  // namespace
}  // namespace pv
