/*
 * Runs apply_setup against real files in a temporary folder and checks what is left on disk, in
 * the manifest, in the journal and in the events. A test fills a Fixture with pack files and user
 * files, makes a plan, often changes the disk after that to stand for the time since the preview,
 * and then applies the plan. The checkpoint callback lets a test act at a chosen point inside the
 * run, such as cancelling it, damaging a source or killing the process. Failures of single targets
 * end in a partial setup, while a damaged source or a cancel ends in an error with the files put
 * back. Further tests drive the Blender extension step with a scripted process runner, and the
 * crash tests fork a child and recover from its death in the parent.
 */
#include "core/setup/apply.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "core/error/display.h"
#include "core/setup/journal.h"
#include "core/setup/rollback.h"
#include "core/util/digest.h"
#include "tests/support/as_user.h"
#include "tests/support/fake_program.h"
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

// Stands in for the system's font registration and keeps the file names it was called with. The
// name refused.otf gets a permission error, so a test picks the outcome by naming its font file.
class RecordingFonts final : public FontRegistry {
public:
    auto register_font(const fs::path& path, const std::string&) -> std::expected<std::optional<std::string>, IoError> override {
        std::lock_guard lock(mutex);
        // Recorded ahead of the refusal below, so a refused font still shows up in `registered` as
        // an attempt.
        registered.push_back(path.filename().string());
        if (path.filename() == "refused.otf") return std::unexpected(io_error_write(path, SystemError::from_errno(EACCES)));
        return std::optional<std::string>{};
    }
    auto unregister_font(const fs::path& path, const std::optional<std::string>&) -> std::expected<void, IoError> override {
        std::lock_guard lock(mutex);
        unregistered.push_back(path.filename().string());
        return {};
    }
    void flush() override {}
    std::mutex mutex;
    std::vector<std::string> registered;
    std::vector<std::string> unregistered;
};

// Keeps each event as its JSON text, in order of arrival, so tests can compare the exact wire form
// and not just the fields.
class Events final : public ProgressSink<SetupEvent> {
public:
    void send(const SetupEvent& e) override {
        std::lock_guard lock(mutex);
        events.push_back(json::to_text(e));
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// A pack, a plan and the folders of one run, all in one temporary folder.
struct Fixture : test::PackFolders {
    RecordingFonts fonts;
    Events events;
    ProcessRunner runner;
    // Empty unless a test sets it. It is handed to the environment inside apply(), so set it
    // before that call.
    std::function<void()> checkpoint;

    Fixture() : PackFolders("scope1") {}

    // A failed plan is reported by the EXPECT but does not stop the test; the caller then goes on
    // with an empty plan. Tests that depend on conflicts therefore check their number or use
    // at(0).
    auto plan() -> SetupPlan {
        auto out = plan_setup(PlanInput{pack, scope, setup, Os::Linux, std::nullopt, std::string("/bib"), false});
        EXPECT_THAT(out, IsOk());
        return out ? std::move(*out) : SetupPlan{};
    }

    // The plan is separate from this call so that a test can change the disk between planning and
    // applying. The job id is fixed because the expected event texts contain it.
    auto apply(SetupPlan plan, ApplyRequest request = {}, CancellationToken cancel = {})
        -> std::expected<SetupHistoryEntry, SetupError> {
        ApplyEnvironment env{setup, runner, fonts, "job-1", checkpoint};
        return apply_setup(std::move(plan), request, env, events, cancel);
    }

    auto conflict_id(const SetupPlan& plan) -> std::string { return plan.conflicts.at(0).conflict_id; }
    // Names those of the two working folders that still hold something. A missing folder and an
    // empty one count the same, so an empty result means no journal and no backup is left, whether
    // or not the folders were ever made.
    auto leftovers() -> std::vector<std::string> {
        std::vector<std::string> out;
        for (const char* folder : {"journal", "backups"})
            if (fs::exists(setup / folder) && !fs::is_empty(setup / folder)) out.push_back(folder);
        return out;
    }
};

auto read(const fs::path& p) -> std::string { return test::read_file(p); }

TEST(ApplySetup, WritesCreatesUpdatesAndResolvedConflicts) {
    Fixture f;
    f.add_file("new", "neu.gpl", "neu");
    f.add_file("over", "fremd.gpl", "pack");
    f.add_file("both", "beide.gpl", "pack2");
    f.add_file("skip", "lassen.gpl", "pack3");
    f.add_file("asked", "offen.gpl", "pack4");
    put(f.krita / "fremd.gpl", "user");
    put(f.krita / "beide.gpl", "user2");
    put(f.krita / "lassen.gpl", "user3");
    put(f.krita / "offen.gpl", "user4");
    auto plan = f.plan();
    ASSERT_EQ(plan.conflicts.size(), 4u);
    ApplyRequest request;
    // The conflicts come in the order the files were added: fremd, beide, lassen, offen. The
    // fourth gets no resolution on purpose, and its user file must survive just like the skipped
    // one.
    request.resolutions[plan.conflicts[0].conflict_id] = ConflictResolution::Overwrite;
    request.resolutions[plan.conflicts[1].conflict_id] = ConflictResolution::KeepBoth;
    request.resolutions[plan.conflicts[2].conflict_id] = ConflictResolution::Skip;
    auto entry = f.apply(std::move(plan), request);
    ASSERT_THAT(entry, IsOk());
    EXPECT_EQ(entry->status, ManifestStatus::Applied);
    // The three writes are neu.gpl, the overwritten fremd.gpl and the renamed copy of beide.gpl.
    // Only the overwrite replaces user content, so there is one backup.
    EXPECT_EQ(entry->files_written, 3u);
    EXPECT_EQ(entry->backups_taken, 1u);
    EXPECT_EQ(read(f.krita / "neu.gpl"), "neu");
    EXPECT_EQ(read(f.krita / "fremd.gpl"), "pack");
    EXPECT_EQ(read(f.krita / "beide.gpl"), "user2");
    EXPECT_EQ(read(f.krita / "beide (Plovan 1.2.0).gpl"), "pack2");
    EXPECT_EQ(read(f.krita / "lassen.gpl"), "user3");
    EXPECT_EQ(read(f.krita / "offen.gpl"), "user4");
    EXPECT_EQ(read(f.setup / "backups" / entry->setup_id / "kritaResources/fremd.gpl"), "user");
    auto manifest = read_manifest(f.setup, entry->setup_id);
    ASSERT_TRUE(manifest && *manifest);
    ASSERT_EQ((*manifest)->entries.size(), 3u);
    EXPECT_EQ((*manifest)->entries[2].rel, "beide (Plovan 1.2.0).gpl");
    EXPECT_EQ((*manifest)->entries[2].op, EntryOp::KeepBoth);
    // The journal is emptied once the setup is complete, but the backup stays because an undo
    // needs it.
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{"backups"});
    // started, three steps (the two undecided conflicts send nothing), finished.
    ASSERT_EQ(f.events.events.size(), 5u);
    EXPECT_EQ(f.events.events[0], R"({"type":"started","jobId":"job-1","total":3})");
    // Index 0 is the started event, so index 2 is the second of the three steps.
    EXPECT_NE(f.events.events[2].find(R"("kind":"conflict")"), std::string::npos);
    EXPECT_TRUE(f.events.events[4].starts_with(R"({"type":"finished","record":{"setupId":")"));
}

TEST(ApplySetup, ComponentChoiceAndFallback) {
    Fixture f;
    f.add_file("base", "base.gpl", "b", RootKind::KritaResources, "base");
    f.add_file("extra", "extra.gpl", "e", RootKind::KritaResources, "extra", true);
    f.add_file("alt", "alt.gpl", "a", RootKind::KritaResources, "alt", true);
    // Components are numbered in the order their first file was added, so index 2 is `alt`.
    f.pack.components[2].fallback_for = "base";
    auto bad = f.apply(f.plan(), ApplyRequest{{"gibtsnicht"}, {}});
    ASSERT_THAT(bad, IsError());
    EXPECT_EQ(display_text(bad.error()), "ungültige Eingabe `components`: Baustein `gibtsnicht` gibt es in diesem Plan nicht");
    // The unknown component is turned down before a journal folder is even created, so there is
    // nothing to recover.
    EXPECT_FALSE(fs::exists(f.setup / "journal"));

    // An empty request selects just the required component; `extra` and `alt` were added as
    // optional and stay out.
    auto only_required = f.apply(f.plan(), ApplyRequest{});
    ASSERT_THAT(only_required, IsOk());
    EXPECT_EQ(only_required->components, std::vector<std::string>{"base"});

    // A second fixture is needed because the first one now has an applied setup, which would
    // affect the next plan.
    Fixture g;
    g.add_file("base", "base.gpl", "b", RootKind::KritaResources, "base");
    g.add_file("alt", "alt.gpl", "a", RootKind::KritaResources, "alt", true);
    g.pack.components[1].fallback_for = "base";
    // Both the component and its fallback are requested. The fallback takes the place of `base`,
    // so only `alt` is applied and base.gpl is not written.
    auto fallback = g.apply(g.plan(), ApplyRequest{{"alt", "base"}, {}});
    ASSERT_THAT(fallback, IsOk());
    EXPECT_EQ(fallback->components, std::vector<std::string>{"alt"});
    EXPECT_TRUE(fs::exists(g.krita / "alt.gpl"));
    EXPECT_FALSE(fs::exists(g.krita / "base.gpl"));
}

TEST(ApplySetup, FailuresOfOneTargetMakeThePartialSetup) {
    Fixture f;
    f.add_file("ok", "ok.gpl", "ok");
    f.add_file("folder", "ordner.gpl", "x");
    f.add_file("gone", "weg.gpl", "y");
    f.add_file("appeared", "neu.gpl", "z");
    put(f.krita / "ordner.gpl", "user");
    put(f.krita / "weg.gpl", "user");
    auto plan = f.plan();
    ASSERT_EQ(plan.conflicts.size(), 2u);
    ApplyRequest request;
    // Both conflicts must be resolved, since an undecided one is left out of the run and could not
    // produce a failure.
    for (const auto& c : plan.conflicts) request.resolutions[c.conflict_id] = ConflictResolution::Overwrite;
    // After the preview: a folder takes one target's place, another target
    // vanishes, and a file appears where the plan creates one.
    fs::remove(f.krita / "ordner.gpl");
    fs::create_directories(f.krita / "ordner.gpl");
    fs::remove(f.krita / "weg.gpl");
    put(f.krita / "neu.gpl", "erschienen");
    auto entry = f.apply(std::move(plan), request);
    ASSERT_THAT(entry, IsOk());
    EXPECT_EQ(entry->status, ManifestStatus::Partial);
    EXPECT_EQ(entry->files_written, 1u);
    auto manifest = **read_manifest(f.setup, entry->setup_id);
    // Four targets minus three failures gives the one written file. The failures keep the order of
    // the targets: folder in the way, file gone, file appeared.
    ASSERT_EQ(manifest.failures.size(), 3u);
    EXPECT_EQ(manifest.failures[0].message, "io: an dieser Stelle liegt ein Ordner");
    EXPECT_TRUE(manifest.failures[1].message.starts_with("io: No such file or directory")) << manifest.failures[1].message;
    EXPECT_TRUE(manifest.failures[2].message.starts_with("io: File exists")) << manifest.failures[2].message;
    // A planned create must not replace a file that turned up later. It fails with File exists and
    // the foreign content stays.
    EXPECT_EQ(read(f.krita / "neu.gpl"), "erschienen");
    EXPECT_EQ(read(f.krita / "ok.gpl"), "ok");
    // A partial setup is still a finished one, so its journal file goes just as after a full
    // success.
    EXPECT_FALSE(fs::exists(f.setup / "journal" / (entry->setup_id + ".json")));
}

TEST(ApplySetup, ALinkOnTheWayIsAFailureAndNothingIsWritten) {
    Fixture f;
    f.add_file("linked", "sub/a.gpl", "a");
    f.add_file("self", "b.gpl", "b");
    fs::create_directories(f.dir / "outside");
    fs::create_directories(f.krita);
    // Two kinds of link are covered: a folder link in the middle of the path and, below, a link at
    // the target itself.
    fs::create_directory_symlink(f.dir / "outside", f.krita / "sub");
    // The link's target does not exist, so a write that followed the link would create the file in
    // `outside`.
    fs::create_symlink(f.dir / "outside/b.gpl", f.krita / "b.gpl");
    auto plan = f.plan();
    auto entry = f.apply(std::move(plan));
    ASSERT_THAT(entry, IsOk());
    EXPECT_EQ(entry->files_written, 0u);
    auto manifest = **read_manifest(f.setup, entry->setup_id);
    ASSERT_EQ(manifest.failures.size(), 2u);
    for (const auto& failure : manifest.failures) EXPECT_TRUE(failure.message.starts_with("io: ")) << failure.message;
    // Proves that neither write went through its link, which the failure messages alone would not
    // show.
    EXPECT_TRUE(fs::is_empty(f.dir / "outside"));
}

TEST(ApplySetup, PermissionRefusalIsRecordedForAnUnprivilegedUser) {
    Fixture f;
    f.add_file("p", "zu/p.gpl", "p");
    fs::create_directories(f.krita / "zu");
    // The folder may be read and entered but not written to. Root is not held back by these bits,
    // which is why the run below happens as an unprivileged user.
    fs::permissions(f.krita / "zu", fs::perms(0555));
    auto plan = f.plan();
    // The unprivileged run must still reach the source and write its journal and manifest. These
    // folders are opened up so that `zu` is the only place that refuses.
    for (const auto& p : {f.dir.path(), f.setup, f.packs, f.pack.dir, f.krita})
        ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((f.pack.dir / "p.src").c_str(), 0644), 0);
    // Each number names the check that failed: 2 for the apply itself, 3 for a missing manifest or
    // a wrong number of failures, 4 for a message of the wrong kind. Only 0 passes.
    const int status = test::run_as_nobody([&] {
        auto entry = f.apply(plan);
        if (!entry) return 2;
        auto manifest = read_manifest(f.setup, entry->setup_id);
        if (!manifest || !*manifest || (*manifest)->failures.size() != 1) return 3;
        return (*manifest)->failures[0].message.starts_with("permission: ") ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
}

TEST(ApplySetup, SkipsAndEmptySelections) {
    // Everything skipped, no earlier setup: an empty applied manifest.
    Fixture f;
    f.add_file("same", "same.gpl", "s");
    // The same content is already in place, so the plan turns this file into a skip and not a
    // conflict.
    put(f.krita / "same.gpl", "s");
    auto plan = f.plan();
    // A skip's source that changed since the preview is not looked at.
    put(f.pack.dir / "same.src", "geändert");
    auto first = f.apply(std::move(plan));
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(first->status, ManifestStatus::Applied);
    EXPECT_EQ(first->files_written, 0u);
    EXPECT_TRUE(*read_manifest(f.setup, first->setup_id));
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
    EXPECT_EQ(f.events.events.front(), R"({"type":"started","jobId":"job-1","total":0})");

    // With an active setup: its entry, no new manifest.
    put(f.pack.dir / "same.src", "s");
    auto again = f.apply(f.plan());
    ASSERT_THAT(again, IsOk());
    // A run with nothing to do on top of an active setup returns the existing entry. Writing
    // another manifest would add a setup that changed nothing.
    EXPECT_EQ(again->setup_id, first->setup_id);
    EXPECT_EQ(read_manifests(f.setup).size(), 1u);

    // Two runs in one millisecond still get increasing sequences.
    std::vector<Manifest> two = {Manifest{}, Manifest{}};
    two[0].sequence = 9'999'999'999'999;
    // The clock value 5 lies below the highest stored sequence 9,999,999,999,999, so the result is
    // that sequence plus one and not the clock value. This keeps the order of setups even if the
    // clock stands still or goes back.
    EXPECT_EQ(next_setup_sequence(two, 5), 10'000'000'000'000u);
}

TEST(ApplySetup, ADamagedSourceChangesNothing) {
    Fixture f;
    f.add_file("a", "a.gpl", "a");
    f.add_file("b", "b.gpl", "b");
    auto plan = f.plan();
    put(f.pack.dir / "b.src", "verändert");
    auto out = f.apply(std::move(plan));
    ASSERT_THAT(out, IsError());
    EXPECT_EQ(display_text(out.error()),
              "Paket ungültig: brand: Quelldatei " + (f.pack.dir / "b.src").string() +
                  " ist beschädigt (Prüfsumme stimmt nicht)");
    // The file a.gpl comes first and its source is intact. Its absence shows that one bad source
    // stops the whole run, unlike a bad target, which only makes the setup partial.
    EXPECT_FALSE(fs::exists(f.krita / "a.gpl"));
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
}

// An earlier setup that wrote `rel` with `content`, which is still there.
void applied_before(Fixture& f, const std::string& rel, std::string_view content) {
    Manifest m;
    m.setup_id = "earlier";
    m.pack_id = f.pack.id;
    m.pack_version = "1.0.0";
    // Pack and scope must be those of the fixture, so that the next plan finds this manifest as
    // its own earlier setup.
    m.scope_id = f.scope.scope_id;
    m.applied_at = "2026-01-01T00:00:00Z";
    m.sequence = 1;
    m.roots = {{RootKind::KritaResources, f.krita.string()}};
    // Digest and size match the file put in place below. The plan can thus tell that the user has
    // not touched the file and update it without raising a conflict.
    m.entries.push_back(ManifestEntry{"palette", RootKind::KritaResources, rel, EntryOp::Create, digest(content),
                                      content.size(), std::nullopt});
    ASSERT_THAT(write_manifest(f.setup, m), IsOk());
    put(f.krita / rel, content);
}

TEST(ApplySetup, ASourceChangedDuringTheRunIsDiscardedAndTheRunRolledBack) {
    Fixture f;
    f.add_file("a", "a.gpl", "a");
    f.add_file("b", "b.gpl", "b");
    applied_before(f, "a.gpl", "alt");
    auto plan = f.plan();
    int calls = 0;
    // After the first target is written the pack's second source changes.
    f.checkpoint = [&] {
        // The source is still intact when the run starts, so the damage can only be noticed while
        // the file is being copied. The number 4 depends on how many checkpoints the run passes
        // before that; adding or moving checkpoints means adjusting it.
        if (++calls == 4) put(f.pack.dir / "b.src", "verändert");
    };
    auto out = f.apply(std::move(plan));
    ASSERT_THAT(out, IsError());
    EXPECT_EQ(display_text(out.error()),
              "Paket ungültig: brand: Quelldatei " + (f.pack.dir / "b.src").string() +
                  " ist beschädigt (Prüfsumme stimmt nicht)");
    // The first target had already been replaced by the pack's content, so the old text can only
    // come back from the backup.
    EXPECT_EQ(read(f.krita / "a.gpl"), "alt");
    EXPECT_FALSE(fs::exists(f.krita / "b.gpl"));
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
    // The discarded copy of b.gpl must not stay behind under its temporary name.
    EXPECT_TRUE(test::entries_with_prefix(f.krita, ".plovan-tmp-").empty());
}

TEST(ApplySetup, CancelRollsBackWhatWasWritten) {
    Fixture f;
    f.add_file("a", "a.gpl", "a");
    f.add_file("b", "neu/b.gpl", "b");
    f.add_file("c", "c.gpl", "c");
    applied_before(f, "a.gpl", "alt");
    auto plan = f.plan();
    CancellationToken cancel;
    int calls = 0;
    f.checkpoint = [&] {
        if (++calls == 6) cancel.cancel();  // after b is written
    };
    // The token is passed by value while the callback cancels the local one, so the test relies on
    // copies of a token sharing their state.
    auto out = f.apply(std::move(plan), {}, cancel);
    ASSERT_THAT(out, IsError());
    EXPECT_EQ(display_text(out.error()), "abgebrochen");
    EXPECT_EQ(read(f.krita / "a.gpl"), "alt");
    // The folder itself was created by the run, so the rollback has to remove it along with the
    // file in it.
    EXPECT_FALSE(fs::exists(f.krita / "neu"));
    EXPECT_FALSE(fs::exists(f.krita / "c.gpl"));
    EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
    // Only the earlier manifest remains; a cancelled run leaves none of its own.
    EXPECT_EQ(read_manifests(f.setup).size(), 1u);
    EXPECT_FALSE(f.events.events.back().starts_with(R"({"type":"finished")"));
}

TEST(ApplySetup, FontsFollowTheirFileStep) {
    Fixture f;
    f.add_file("ok", "ok.otf", "1", RootKind::UserFonts, "fonts");
    f.add_file("declined", "nein.otf", "2", RootKind::UserFonts, "fonts");
    f.add_file("refused", "refused.otf", "3", RootKind::UserFonts, "fonts");
    f.add_file("vanishing", "weg.otf", "4", RootKind::UserFonts, "fonts");
    // Each font file gets its own registration step, tied to the file by its id. These steps must
    // do nothing when the file was not put in place.
    for (const char* id : {"ok", "declined", "refused", "vanishing"})
        f.pack.actions.emplace_back(std::in_place_type<InstallFont>, id, id);
    put(f.fonts_root / "nein.otf", "fremd");
    auto plan = f.plan();
    int calls = 0;
    f.checkpoint = [&] {
        // The last font file goes before its font step.
        if (++calls == 8) fs::remove(f.fonts_root / "weg.otf");
    };
    auto entry = f.apply(std::move(plan));
    ASSERT_THAT(entry, IsOk());
    // nein.otf is an undecided conflict and was never written, and weg.otf is gone by the time of
    // its step, so neither reaches the registry. refused.otf is listed because the fake records
    // before it refuses.
    EXPECT_EQ(f.fonts.registered, (std::vector<std::string>{"ok.otf", "refused.otf"}));
    auto manifest = **read_manifest(f.setup, entry->setup_id);
    ASSERT_EQ(manifest.fonts.size(), 1u);
    EXPECT_EQ(manifest.fonts[0].rel, "ok.otf");
    // Only the refusal by the registry counts as a failure; the declined and the vanished font are
    // passed over in silence.
    ASSERT_EQ(manifest.failures.size(), 1u);
    EXPECT_TRUE(manifest.failures[0].message.starts_with("permission: "));
}

// A process runner that answers as the test says.
class ScriptedRunner final : public ProcessRunner {
public:
    explicit ScriptedRunner(std::expected<ProcessOutput, SystemError> answer) : answer_(std::move(answer)) {}
    auto run(const fs::path&, const std::vector<std::string>& arguments, std::chrono::seconds limit) const
        -> std::expected<ProcessOutput, SystemError> override {
        // The call is stored in mutable members because run() is const in the base class.
        last_arguments = arguments;
        last_limit = limit;
        return answer_;
    }
    mutable std::vector<std::string> last_arguments;
    mutable std::chrono::seconds last_limit{};

private:
    std::expected<ProcessOutput, SystemError> answer_;
};

// Builds only the parts of a plan that the extension step needs. Passing no executable gives the
// case where Blender was not found.
auto extension_plan(const fs::path& zip, std::optional<fs::path> exe) -> std::pair<SetupPlan, SetupOperation> {
    SetupPlan plan;
    plan.scope.executable = std::move(exe);
    SetupOperation op;
    op.rel = "ext.zip";
    op.root = RootKind::BlenderExtensions;
    op.sha256 = "abc";
    op.action = BlenderExtensionAction{zip, "ext.zip", true};
    return {std::move(plan), std::move(op)};
}

TEST(BlenderExtension, RecordsFailuresAndTheAction) {
    test::TempDir dir;
    // This is the real extension from the source tree, because the package name expected below is
    // read from the manifest inside it.
    const auto zip = PV_SOURCE_DIR "/resources/packs/blender/plovan_export.zip";
    struct Case {
        const char* name;
        std::expected<ProcessOutput, SystemError> answer;
        std::optional<std::string> failure;
        bool action;
        std::optional<std::int32_t> exit_code;
    };
    // An action is recorded whenever the process came to an end, even with exit code 1 or by a
    // signal, so those two cases yield both an action and a failure. After a time-out or a failed
    // start there is only the failure.
    const std::vector<Case> cases = {
        {"exit 0", ProcessOutput{"", "", 0}, std::nullopt, true, 0},
        {"exit 1", ProcessOutput{"", "", 1}, "Blender hat die Erweiterung nicht installiert (Exit-Code Some(1))", true, 1},
        {"signal", ProcessOutput{"", "", std::nullopt}, "Blender hat die Erweiterung nicht installiert (Exit-Code None)",
         true, std::nullopt},
        {"time-out", std::unexpected(time_limit_error()), "Blender hat nicht innerhalb von 120 Sekunden geantwortet",
         false, std::nullopt},
        {"no start", std::unexpected(SystemError::from_errno(ENOENT)),
         "Blender ließ sich nicht starten: " + SystemError::from_errno(ENOENT).description(), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRunner runner(c.answer);
        auto [plan, op] = extension_plan(zip, fs::path("/opt/blender/blender"));
        std::vector<ActionEntry> actions;
        std::vector<FailureEntry> failures;
        install_blender_extension(plan, op, runner, actions, failures);
        EXPECT_EQ(runner.last_arguments, (std::vector<std::string>{"--command", "extension", "install-file", "--repo",
                                                                    "user_default", "--enable", zip}));
        // The same 120 seconds appear in the time-out message, so the limit and the text have to
        // change together.
        EXPECT_EQ(runner.last_limit, std::chrono::seconds(120));
        ASSERT_EQ(failures.size(), c.failure ? 1u : 0u);
        if (c.failure) {
            EXPECT_EQ(failures[0].message, *c.failure);
        }
        ASSERT_EQ(actions.size(), c.action ? 1u : 0u);
        if (c.action) {
            EXPECT_EQ(actions[0].kind, "blenderExtensionInstall");
            EXPECT_EQ(actions[0].exit_code, c.exit_code);
            EXPECT_EQ(actions[0].package, "plovan_export");
            EXPECT_EQ(actions[0].exe, "/opt/blender/blender");
            EXPECT_EQ(actions[0].sha256, "abc");
        }
    }
    ScriptedRunner runner(ProcessOutput{});
    auto [plan, op] = extension_plan(zip, std::nullopt);
    std::vector<ActionEntry> actions;
    std::vector<FailureEntry> failures;
    install_blender_extension(plan, op, runner, actions, failures);
    EXPECT_TRUE(actions.empty());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "Keine Blender-Startdatei bekannt; die Erweiterung wurde nicht installiert");
}

// A zip of the given entries, stored, written by libarchive.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, path.c_str());
    for (const auto& [name, data] : entries) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // The size has to be set before the header is written, since libarchive accepts no more
        // data for an entry than its header announced.
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    // Closing writes the zip's directory at the end of the file; only then can a reader open it.
    archive_write_close(a);
    archive_write_free(a);
}

TEST(BlenderExtension, IdOfTheTopLevelManifest) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::optional<std::string> id;
    };
    // The key must match as a whole, so `identifier` is passed over, and the first `id` line wins
    // over a later one. The too large case starts with a valid id line followed by 71,680 filler
    // bytes; it still yields nothing, so the size limit applies to the whole manifest and not just
    // to the part before the id.
    const std::vector<Case> cases = {
        {"quoted", {{"blender_manifest.toml", "schema_version = \"1.0.0\"\nid = \"plovan_export\"\n"}}, "plovan_export"},
        {"blanks", {{"blender_manifest.toml", "  id\t=   \"x\"  \n"}}, "x"},
        {"no quotes", {{"blender_manifest.toml", "id=bare"}}, "bare"},
        {"other key first", {{"blender_manifest.toml", "identifier = \"no\"\nid = \"yes\"\nid = \"later\"\n"}}, "yes"},
        {"in a subfolder", {{"sub/blender_manifest.toml", "id = \"x\"\n"}}, std::nullopt},
        {"no id line", {{"blender_manifest.toml", "name = \"x\"\n"}}, std::nullopt},
        {"not UTF-8", {{"blender_manifest.toml", "id = \"\xff\"\n"}}, std::nullopt},
        {"too large", {{"blender_manifest.toml", "id = \"x\"\n" + std::string(70 * 1024, '#')}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto zip = dir / (std::string(c.name) + ".zip");
        write_zip(zip, c.entries);
        EXPECT_EQ(read_blender_extension_id(zip), c.id) << c.name;
    }
    // A file that is no zip and a file that is missing both give an empty result, the same as a
    // zip without an id.
    put(dir / "plain.zip", "kein zip");
    EXPECT_EQ(read_blender_extension_id(dir / "plain.zip"), std::nullopt);
    EXPECT_EQ(read_blender_extension_id(dir / "missing.zip"), std::nullopt);
}

// Every entry below a folder: its kind, bits and content.
auto snapshot(const fs::path& root) -> std::map<std::string, std::string> {
    std::map<std::string, std::string> out;
    // A missing root gives an empty map, so it compares equal to an empty folder.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // The entry itself is examined and not the target of a link, so a file replaced by a link
        // would show up as a difference.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        auto rel = e.path().lexically_relative(root).string();
        // The mode holds both the file type and the permission bits. A regular file with mode 0600
        // and the content `meins` becomes `33152:meins`, so a restore with the wrong bits fails
        // the comparison too. Times are left out because a restored file may have new ones.
        out[rel] = std::to_string(st.st_mode) + ":" + (S_ISREG(st.st_mode) ? test::read_file(e.path()) : "");
    }
    return out;
}

// The world of the crash test: a create, an update with backup, an overwrite
// of a user file with its own bits, a font and a configuration file.
void crash_world(Fixture& f) {
    f.add_file("new", "neu/a.gpl", "neu");
    f.add_file("upd", "alt.gpl", "v2");
    f.add_file("own", "eigen.gpl", "pack");
    f.add_file("font", "Sans.otf", "font", RootKind::UserFonts, "fonts");
    f.pack.actions.emplace_back(std::in_place_type<InstallFont>, "font", "Sans");
    f.pack.actions.emplace_back(std::in_place_type<WriteConfig>, RootKind::KritaResources, "conf/settings.json",
                                std::map<std::string, std::string>{{"root", "{libraryRoot}"}});
    applied_before(f, "alt.gpl", "v1");
    // The narrow mode set below differs from what a new file would usually get, so a rollback that
    // restores only the content is noticed.
    put(f.krita / "eigen.gpl", "meins");
    ::chmod((f.krita / "eigen.gpl").c_str(), 0600);
}

TEST(ApplySetup, KilledAtEveryCheckpointRecoversToBeforeOrAfter) {
    std::map<std::string, std::string> after_krita, after_fonts;
    int checkpoints = 0;
    {
        Fixture f;
        crash_world(f);
        // The first run is not interrupted. It counts the checkpoints and records the final state,
        // against which the killed runs are compared.
        f.checkpoint = [&] { ++checkpoints; };
        auto plan = f.plan();
        ApplyRequest request;
        request.resolutions[plan.conflicts.at(0).conflict_id] = ConflictResolution::Overwrite;
        ASSERT_THAT(f.apply(std::move(plan), request), IsOk());
        after_krita = snapshot(f.krita);
        after_fonts = snapshot(f.fonts_root);
    }
    // Guards the loop below: with few or no checkpoints it would pass without having tested much.
    ASSERT_GT(checkpoints, 8);
    for (int n = 1; n <= checkpoints; ++n) {
        SCOPED_TRACE(n);
        Fixture f;
        crash_world(f);
        // Taken after the world is built and before the fork, so it includes the user's file and
        // the earlier setup's file.
        const auto before_krita = snapshot(f.krita);
        const auto before_fonts = snapshot(f.fonts_root);
        auto plan = f.plan();
        ApplyRequest request;
        request.resolutions[plan.conflicts.at(0).conflict_id] = ConflictResolution::Overwrite;
        // The child has its own copy of the memory but works on the same folders, so the parent
        // finds on disk exactly what the kill left there. The child leaves by the kill or by
        // _exit, so the fixture is destroyed only in the parent.
        const pid_t child = ::fork();
        if (child == 0) {
            int seen = 0;
            f.checkpoint = [&] {
                if (++seen == n) ::kill(::getpid(), SIGKILL);
            };
            (void)f.apply(std::move(plan), request);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that ended normally never reached checkpoint n, which would mean that this run
        // passed fewer checkpoints than the counted one.
        ASSERT_TRUE(WIFSIGNALED(status));
        roll_back_interrupted_setups(f.setup, f.fonts);
        const auto manifests = read_manifests(f.setup);
        // The manifest decides which side the run fell on. Two manifests are the earlier setup and
        // this one, so the files must be in the final state; with one, the run must have been
        // undone completely.
        if (manifests.size() == 2) {
            EXPECT_EQ(snapshot(f.krita), after_krita);
            EXPECT_EQ(snapshot(f.fonts_root), after_fonts);
            // Only the journal has to be empty here, as a completed setup keeps its backups.
            EXPECT_FALSE(fs::exists(f.setup / "journal") && !fs::is_empty(f.setup / "journal"));
        } else {
            ASSERT_EQ(manifests.size(), 1u);
            EXPECT_EQ(snapshot(f.krita), before_krita);
            EXPECT_EQ(snapshot(f.fonts_root), before_fonts);
            EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// The creates of a run are listed in the Journal ahead of their writes; a kill
// anywhere among them, with one target taken by a foreign file after the plan
// and an update between the creates, still recovers to before or after.
TEST(ApplySetup, KilledAmongCreatesListedAheadRecoversToBeforeOrAfter) {
    auto world = [](Fixture& f) {
        for (const char* rel : {"reihe/a.gpl", "reihe/b.gpl", "c.gpl", "reihe/tief/d.gpl"})
            f.add_file(fs::path(rel).stem().string(), rel, rel);
        f.add_file("upd", "alt.gpl", "v2");
        f.add_file("e", "e.gpl", "e");
        applied_before(f, "alt.gpl", "v1");
        auto plan = f.plan();
        // Put in place after the plan was made, so the plan still holds a create for c.gpl. That
        // target fails and the setup becomes partial.
        put(f.krita / "c.gpl", "fremd");
        return plan;
    };
    std::map<std::string, std::string> after;
    int checkpoints = 0;
    {
        Fixture f;
        auto plan = world(f);
        f.checkpoint = [&] { ++checkpoints; };
        auto entry = f.apply(std::move(plan));
        ASSERT_THAT(entry, IsOk());
        EXPECT_EQ(entry->status, ManifestStatus::Partial);
        EXPECT_EQ(read(f.krita / "c.gpl"), "fremd");
        after = snapshot(f.krita);
    }
    for (int n = 1; n <= checkpoints; ++n) {
        SCOPED_TRACE(n);
        Fixture f;
        auto plan = world(f);
        // Contains the foreign c.gpl as well. A rollback that removed every create listed in the
        // journal would delete it and fail the comparison.
        const auto before = snapshot(f.krita);
        const pid_t child = ::fork();
        if (child == 0) {
            int seen = 0;
            f.checkpoint = [&] {
                if (++seen == n) ::kill(::getpid(), SIGKILL);
            };
            (void)f.apply(std::move(plan));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        roll_back_interrupted_setups(f.setup, f.fonts);
        const bool applied = read_manifests(f.setup).size() == 2;
        // One comparison covers both outcomes, including the folders the run created: after a
        // rollback neither reihe nor reihe/tief may be left.
        EXPECT_EQ(snapshot(f.krita), applied ? after : before);
        // An applied setup keeps its backups for the undo.
        if (!applied) {
            EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace pv
