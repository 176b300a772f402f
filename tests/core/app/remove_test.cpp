/*
 * Runs remove_installation_task against a context in a temporary folder and checks its effects on
 * the files, the saved state, the setup manifests and the events. Removal prepares the same
 * starting point for each test: two managed installations, a manual one, a detected one and three
 * manifests. Deleting has to change all four places together, forgetting leaves files and
 * manifests alone, and a refusal must leave everything as it was.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app/programs_ops.h"
#include "core/error/mapping.h"
#include "core/settings/store.h"
#include "core/setup/manifest.h"
#include "core/state/state_store.h"
#include "tests/core/app/context_support.h"
#include "tests/support/sleeping_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

using test::put;

struct Removal {
    test::TempDir dir;
    AppContext ctx;
    // Built from dir, so it must stay declared after it.
    fs::path programs = dir / "programs";
    std::shared_ptr<testing::RecordingSink> events = std::make_shared<testing::RecordingSink>();

    Removal() {
        fs::create_directories(programs);
        ctx.state = std::make_unique<StateStore>(dir / "data/state.json", empty_persisted_state());
        ctx.setup_dir = dir / "data/setup";
        ctx.events = events;
        PersistedState s = empty_persisted_state();
        // The order matters: the refusal cases bend installations[0], which is 5.2.2, while 5.3.0
        // loses its programs folder in the next line and serves as the case that cannot be
        // deleted.
        s.installations = {stored("5.2.2"), stored("5.3.0")};
        s.installations[1].programs_root = std::nullopt;
        s.manual_installations = {StoredManual{"manual:krita:abc", "krita", "/opt/krita"}};
        // The gimp entry points at a krita installation on purpose. It shows that a removal clears
        // preferences by installation id and not by program.
        s.preferred = {{"krita", "plovan:krita:5.2.2"}, {"gimp", "manual:krita:abc"}};
        ctx.state = std::make_unique<StateStore>(dir / "data/state.json", s);
        // Only 5.2.2 has files; 5.3.0 exists as a record alone. Deleting 5.2.2 thus empties the
        // krita folder.
        put(programs / "krita/5.2.2/bin/krita", "x");
        InstallationView detected{.id = "system:krita:1", .program_id = "krita", .launchable = true};
        // A detected installation lives in the context's list and not in the saved state, so the
        // task has to look in both to tell it from an unknown id.
        ctx.installations.replace(std::make_shared<const std::vector<InstallationView>>(std::vector{detected}));
        // One manifest inside the folder to be deleted, one already undone, one elsewhere.
        // Deleting 5.2.2 may mark the first as undone, must keep the date of the second and must
        // not touch the third.
        manifest("inside", (programs / "krita/5.2.2/share").string(), ManifestStatus::Applied);
        manifest("gone", (programs / "krita/5.2.2").string(), ManifestStatus::Undone);
        manifest("outside", (dir / "elsewhere").string(), ManifestStatus::Applied);
    }
    auto stored(const std::string& version) -> StoredInstallation {
        StoredInstallation r;
        r.id = stored_installation_id("krita", version);
        r.program_id = "krita";
        r.version = version;
        r.kind = "plovan";
        r.path = (programs / "krita" / version).string();
        r.launcher = LauncherExe{"bin/krita"};
        r.programs_root = programs.string();
        return r;
    }
    // A method of its own because the ASSERT macros return from the function they stand in, which
    // a constructor does not permit.
    void manifest(const std::string& id, const std::string& root, ManifestStatus status) {
        Manifest m;
        m.setup_id = id;
        m.pack_id = "krita";
        m.roots = {{RootKind::KritaResources, root}};
        m.status = status;
        if (status == ManifestStatus::Undone) m.undone_at = "2020-01-01T00:00:00Z";
        ASSERT_THAT(write_manifest(ctx.setup_dir, m), IsOk());
    }
    // Status and date in one text, for example "applied -" when no date is set. A manifest that
    // cannot be read counts as "missing", like one that does not exist.
    auto manifest_state(const std::string& id) -> std::string {
        auto m = read_manifest(ctx.setup_dir, id);
        if (!m || !*m) return "missing";
        return std::string(json::to_name((*m)->status)) + " " + (*m)->undone_at.value_or("-");
    }
    auto error_text(const std::expected<void, CoreError>& r) -> std::string {
        return r ? "ok" : json::to_text(app_error_from_core(r.error()));
    }
};

TEST(InstallationRemove, DeletesAManagedInstallationWithItsEmptyProgramFolder) {
    Removal r;
    put(r.programs / "krita/5.2.2/lib/ro/file", "x");
    // Without write permission on the folder a normal user cannot delete the file in it, so the
    // removal has to cope with read-only folders.
    fs::permissions(r.programs / "krita/5.2.2/lib/ro", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_THAT(remove_installation_task(r.ctx, "plovan:krita:5.2.2", RemoveMode::DeleteFiles), IsOk());
    EXPECT_FALSE(fs::exists(r.programs / "krita"));
    EXPECT_TRUE(fs::is_directory(r.programs));
    // is_empty throws for a missing path, so this also demands that the staging folder exists.
    // Nothing of the deleted installation may be left in it.
    EXPECT_TRUE(fs::is_empty(r.programs / ".staging"));
    const auto s = r.ctx.state->snapshot();
    ASSERT_EQ(s.installations.size(), 1U);
    EXPECT_EQ(s.installations[0].id, "plovan:krita:5.3.0");
    EXPECT_FALSE(s.preferred.contains("krita"));
    EXPECT_EQ(load_state(r.dir / "data/state.json").value()->snapshot(), s);
    // "20" is the start of the year: the date is set at the time of the removal, so it cannot be
    // compared in full.
    EXPECT_TRUE(r.manifest_state("inside").starts_with("undone 20")) << r.manifest_state("inside");
    EXPECT_EQ(r.manifest_state("gone"), "undone 2020-01-01T00:00:00Z");
    EXPECT_EQ(r.manifest_state("outside"), "applied -");
    const auto events = r.events->events();
    ASSERT_EQ(events.size(), 1U);
    const auto* changed = std::get_if<ProgramsChanged>(&events[0]);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->reason, ProgramsChangeReason::Removed);
}

// With the files already gone there is nothing to delete, yet the record must go and the change be
// announced. Otherwise the entry could not be removed at all.
TEST(InstallationRemove, ARecordWhoseFolderIsGoneIsForgotten) {
    Removal r;
    fs::remove_all(r.programs / "krita");
    ASSERT_THAT(remove_installation_task(r.ctx, "plovan:krita:5.2.2", RemoveMode::DeleteFiles), IsOk());
    EXPECT_EQ(r.ctx.state->snapshot().installations.size(), 1U);
    EXPECT_EQ(r.events->events().size(), 1U);
}

TEST(InstallationRemove, ForgettingTouchesNoFile) {
    Removal r;
    ASSERT_THAT(remove_installation_task(r.ctx, "plovan:krita:5.2.2", RemoveMode::Forget), IsOk());
    EXPECT_TRUE(fs::exists(r.programs / "krita/5.2.2/bin/krita"));
    EXPECT_EQ(r.manifest_state("inside"), "applied -");
    ASSERT_THAT(remove_installation_task(r.ctx, "manual:krita:abc", RemoveMode::Forget), IsOk());
    const auto s = r.ctx.state->snapshot();
    EXPECT_TRUE(s.manual_installations.empty());
    // The first call dropped krita's preference and the second gimp's, each because it named the
    // forgotten id.
    EXPECT_TRUE(s.preferred.empty());
    EXPECT_EQ(r.events->events().size(), 2U);
}

TEST(InstallationRemove, RefusalsChangeNothing) {
    struct Case {
        std::string name;
        std::string id;
        RemoveMode mode;
        std::function<void(Removal&)> arrange;
        // Part of the expected error text; error_text() returns JSON, so a kind can be searched
        // for as well.
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a detected installation", "system:krita:1", RemoveMode::DeleteFiles, {},
         "Von Plovan Studio nicht installierte Programme werden nie gelöscht"},
        {"an unknown id", "plovan:gimp:1", RemoveMode::DeleteFiles, {}, R"("kind":"notFound")"},
        {"forgetting a detected installation", "system:krita:1", RemoveMode::Forget, {},
         "Nur Plovan-Installationen und manuell hinzugefügte lassen sich vergessen"},
        {"no programs folder recorded", "plovan:krita:5.3.0", RemoveMode::DeleteFiles, {},
         "Programmordner der Installation unbekannt"},
        {"the programs folder itself", "plovan:krita:5.2.2", RemoveMode::DeleteFiles,
         [](Removal& r) {
             // The recorded path is the programs folder itself. Deleting it would take every other
             // installation along.
             ASSERT_THAT(r.ctx.state->change([&](PersistedState& s) { s.installations[0].path = r.programs.string(); }), IsOk());
         },
         "der verwaltete Ordner selbst wird nie gelöscht"},
        {"a path through a link out of the programs folder", "plovan:krita:5.2.2", RemoveMode::DeleteFiles,
         [](Removal& r) {
             put(r.dir / "outside/bin/krita", "x");
             // By its text the path lies below the programs folder, but the link leads out of it.
             // The check has to follow links before it compares.
             fs::create_directory_symlink(r.dir / "outside", r.programs / "link");
             ASSERT_THAT(r.ctx.state->change(
                 [&](PersistedState& s) { s.installations[0].path = (r.programs / "link").string(); }), IsOk());
         },
         "außerhalb des verwalteten Ordners: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Removal r;
        if (c.arrange) c.arrange(r);
        // Taken after arrange, so the change made by the case itself does not count as one made by
        // the task.
        const auto before = r.ctx.state->snapshot();
        const auto result = remove_installation_task(r.ctx, c.id, c.mode);
        EXPECT_NE(r.error_text(result).find(c.text), std::string::npos) << r.error_text(result);
        EXPECT_EQ(r.ctx.state->snapshot(), before);
        EXPECT_TRUE(r.events->events().empty());
        EXPECT_TRUE(fs::exists(r.programs / "krita/5.2.2/bin/krita"));
        // Most cases have no outside folder and pass here. Where it exists, the file behind the
        // link must have survived.
        EXPECT_FALSE(fs::exists(r.dir / "outside") && !fs::exists(r.dir / "outside/bin/krita"));
        EXPECT_EQ(r.manifest_state("inside"), "applied -");
    }
}

TEST(InstallationRemove, ARunningProgramKeepsItsFolderAndManifests) {
    Removal r;
    const fs::path exe = r.programs / "krita/5.2.2/schlaf";
    test::copy_sleep_to(exe);
    // The child runs only inside the lambda: the result is made first, then the child ends. The
    // checks below therefore see what was left after the attempt, with no process still running
    // from the folder.
    const auto result = [&] {
        const test::SleepingChild child(exe);
        return remove_installation_task(r.ctx, "plovan:krita:5.2.2", RemoveMode::DeleteFiles);
    }();
    EXPECT_NE(r.error_text(result).find(R"("kind":"busy")"), std::string::npos) << r.error_text(result);
    EXPECT_TRUE(fs::exists(exe));
    // Manifests may be marked only once the folder can really go, so a busy program leaves them
    // applied.
    EXPECT_EQ(r.manifest_state("inside"), "applied -");
    EXPECT_EQ(r.ctx.state->snapshot().installations.size(), 2U);
}

}  // namespace
}  // namespace pv
