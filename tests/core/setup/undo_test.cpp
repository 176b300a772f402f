/*
 * Undoes setups in a temporary setup folder and root, then compares the root's files with the
 * manifests and backups left on disk. World::apply lays down files, backups and a manifest itself,
 * and World::undo hands that state to undo_setup. A test puts its original files first, because
 * apply decides between create and update by what it finds. One test also kills an undo at each
 * checkpoint and repeats it.
 */
#include "core/setup/undo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/error/display.h"
#include "core/setup/journal.h"
#include "core/setup/manifest.h"
#include "core/setup/rollback.h"
#include "core/util/digest.h"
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

// Accepts each request and changes nothing, so no undo here can touch the fonts of the machine
// that runs the tests.
class NoFonts final : public FontRegistry {
public:
    auto register_font(const fs::path&, const std::string&) -> std::expected<std::optional<std::string>, IoError> override {
        return std::optional<std::string>{};
    }
    auto unregister_font(const fs::path&, const std::optional<std::string>&) -> std::expected<void, IoError> override {
        return {};
    }
    void flush() override {}
};

// A setup folder and one root with manifests written as an apply writes them.
struct World {
    test::TempDir dir;
    fs::path setup = dir / "setup";
    fs::path root = dir / "krita";
    NoFonts fonts;
    ProcessRunner runner;
    // Tests that need no hook leave this empty, so undo_setup has to cope with an empty function.
    // It must be set before undo is called, which passes it on.
    std::function<void()> checkpoint;

    World() {
        fs::create_directories(setup);
        fs::create_directories(root);
    }

    // A setup `id` of `pack` and `scope` that wrote `files` (rel -> content),
    // backing up what was there.
    auto apply(std::string id, std::uint64_t sequence, std::map<std::string, std::string> files,
               std::string pack = "krita", std::string scope = "s1") -> Manifest {
        Manifest m;
        m.setup_id = std::move(id);
        m.pack_id = std::move(pack);
        m.pack_version = "1.0.0";
        m.scope_id = std::move(scope);
        m.applied_at = "2026-01-01T00:00:00Z";
        m.sequence = sequence;
        m.roots = {{RootKind::KritaResources, root.string()}};
        for (const auto& [rel, content] : files) {
            std::optional<BackupRef> backup;
            EntryOp op = EntryOp::Create;
            // An existing file becomes an update with a backup, taken before put overwrites it; a
            // missing one becomes a create without. With "original" in a.gpl, the setup "old"
            // backs up "original" and the later "new" backs up "v1", so undoing both in turn walks
            // back step by step.
            if (fs::exists(root / rel)) {
                auto ref = backup_path(setup, m.setup_id, RootKind::KritaResources, rel, root / rel);
                EXPECT_THAT(ref, IsOk());
                backup = *ref;
                op = EntryOp::Update;
            }
            put(root / rel, content);
            m.entries.push_back(ManifestEntry{"c", RootKind::KritaResources, rel, op, digest(content), content.size(), backup});
        }
        EXPECT_THAT(write_manifest(setup, m), IsOk());
        return m;
    }

    auto undo(const std::string& id) -> std::expected<SetupUndoResult, CoreError> {
        return undo_setup(UndoEnvironment{setup, fonts, runner, checkpoint}, id);
    }
};

auto read(const fs::path& p) -> std::string { return test::read_file(p); }

TEST(UndoSetup, NewestFirstAndOnlyOnce) {
    World w;
    put(w.root / "a.gpl", "original");
    w.apply("old", 1, {{"a.gpl", "v1"}});
    w.apply("new", 2, {{"a.gpl", "v2"}, {"b/c.gpl", "c"}});
    // Setup 2 is still applied, and restoring "original" now would pull the file out from under
    // it.
    auto older = w.undo("old");
    ASSERT_THAT(older, IsError());
    EXPECT_EQ(display_text(older.error()),
              "ungültige Eingabe `setupId`: Nur die jüngste Einrichtung dieses Bereichs lässt sich zurücknehmen");
    auto newer = w.undo("new");
    ASSERT_THAT(newer, IsOk());
    // a.gpl had a backup and is restored; b/c.gpl was created and is removed, and its folder goes
    // with it.
    EXPECT_EQ(newer->restored, 1u);
    EXPECT_EQ(newer->removed, 1u);
    EXPECT_EQ(read(w.root / "a.gpl"), "v1");
    EXPECT_FALSE(fs::exists(w.root / "b"));
    EXPECT_FALSE(fs::exists(w.setup / "backups/new"));
    auto manifest = **read_manifest(w.setup, "new");
    EXPECT_EQ(manifest.status, ManifestStatus::Undone);
    EXPECT_TRUE(manifest.undone_at);
    auto again = w.undo("new");
    ASSERT_THAT(again, IsError());
    EXPECT_EQ(display_text(again.error()), "ungültige Eingabe `setupId`: Diese Einrichtung ist schon zurückgenommen");
    ASSERT_THAT(w.undo("old"), IsOk());
    EXPECT_EQ(read(w.root / "a.gpl"), "original");
    auto missing = w.undo("nie");
    ASSERT_THAT(missing, IsError());
    EXPECT_TRUE(missing.error().get_if<CoreError::NotFound>());
}

TEST(UndoSetup, ProtectsWhatOtherPacksAndScopesRecorded) {
    struct Case {
        const char* name;
        std::string other_pack;
        std::string other_scope;
        bool is_protected;
    };
    // The first two rows undo mine although a later setup shares its scope or its pack, so the
    // newest setup is judged by pack and scope together.
    for (const auto& c : std::vector<Case>{{"other pack", "inkscape", "s1", true},
                                           {"other scope", "krita", "s2", true},
                                           {"same pack and scope", "krita", "s1", false}}) {
        SCOPED_TRACE(c.name);
        World w;
        auto mine = w.apply("mine", 1, {{"shared.gpl", "x"}});
        // Another setup recorded the same file after mine, with the same content.
        Manifest other = mine;
        other.setup_id = "other";
        other.pack_id = c.other_pack;
        other.scope_id = c.other_scope;
        // Where the file is protected the other setup is newer, 2 against 1. In the last row it
        // gets 0, because a newer setup of the same pack and scope would make the undo of mine
        // fail.
        other.sequence = c.is_protected ? 2 : 0;
        ASSERT_THAT(write_manifest(w.setup, other), IsOk());
        auto result = w.undo("mine");
        ASSERT_THAT(result, IsOk());
        EXPECT_EQ(fs::exists(w.root / "shared.gpl"), c.is_protected);
        EXPECT_TRUE(result->kept_modified.empty());
    }
}

TEST(UndoSetup, RemovesOnlyBlenderExtensionsItMayRun) {
    World w;
    const auto blender = test::install_fake_program(w.dir / "bin", "blender", "exit 0\n");
    auto m = w.apply("s", 1, {});
    // Just the first entry passes. Each other row breaks one condition: a nonzero or absent exit
    // code, no executable, no extension id, an id that starts with a dash and would be read as an
    // option, a folder as executable, or another action type.
    m.actions = {
        ActionEntry{"blenderExtensionInstall", "x", 0, blender.string(), "plovan_export"},
        ActionEntry{"blenderExtensionInstall", "x", 1, blender.string(), "failed_install"},
        ActionEntry{"blenderExtensionInstall", "x", std::nullopt, blender.string(), "signalled"},
        ActionEntry{"blenderExtensionInstall", "x", 0, std::nullopt, "no_exe"},
        ActionEntry{"blenderExtensionInstall", "x", 0, blender.string(), std::nullopt},
        ActionEntry{"blenderExtensionInstall", "x", 0, blender.string(), "--factory-startup"},
        ActionEntry{"blenderExtensionInstall", "x", 0, (w.dir / "bin").string(), "a_folder"},
        ActionEntry{"other", "x", 0, blender.string(), "other_kind"},
    };
    ASSERT_THAT(write_manifest(w.setup, m), IsOk());
    auto result = w.undo("s");
    ASSERT_THAT(result, IsOk());
    EXPECT_EQ(result->extensions_removed, 1u);
    const auto calls = test::fake_calls(blender);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{blender.string(), "--command", "extension", "remove",
                                                        "plovan_export"}));
}

TEST(UndoSetup, AFailedRestoreKeepsManifestAndBackupsForTheNextUndo) {
    World w;
    put(w.root / "sub/a.gpl", "original");
    w.apply("s", 1, {{"sub/a.gpl", "new"}, {"b.gpl", "b"}});
    // The folder of the replaced file has become a file: the restore cannot write.
    fs::remove_all(w.root / "sub");
    put(w.root / "sub", "im Weg");
    auto result = w.undo("s");
    ASSERT_THAT(result, IsError());
    const auto* io = result.error().get_if<CoreError::Setup>();
    ASSERT_NE(io, nullptr);
    EXPECT_TRUE(io->error.get_if<SetupError::Io>());
    // The failed undo must not be recorded as done, and the backup checked next is the one
    // remaining copy of "original".
    EXPECT_EQ((**read_manifest(w.setup, "s")).status, ManifestStatus::Applied);
    EXPECT_TRUE(fs::exists(w.setup / "backups/s/kritaResources/sub/a.gpl"));
    // Once the way is free again, undoing again finishes the work.
    fs::remove(w.root / "sub");
    ASSERT_THAT(w.undo("s"), IsOk());
    EXPECT_EQ(read(w.root / "sub/a.gpl"), "original");
}

// Maps each relative path to its mode and, for a regular file, its content. lstat does not follow
// links, and folders appear with empty content, so a leftover folder or a changed permission also
// makes two snapshots differ.
auto snapshot(const fs::path& root) -> std::map<std::string, std::string> {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        out[e.path().lexically_relative(root).string()] =
            std::to_string(st.st_mode) + ":" + (S_ISREG(st.st_mode) ? test::read_file(e.path()) : "");
    }
    return out;
}

TEST(UndoSetup, KilledAtEveryCheckpointIsMarkedAndFinishedByUndoingAgain) {
    // Prepares two files that get replaced and two that are created in a new folder, and returns
    // the root as it was before the apply. The mode 0600 checks that a restore brings back
    // permissions too.
    auto world = [](World& w) {
        put(w.root / "eigen.gpl", "meins");
        ::chmod((w.root / "eigen.gpl").c_str(), 0600);
        put(w.root / "alt.gpl", "v1");
        const auto before = snapshot(w.root);
        w.apply("s", 1, {{"eigen.gpl", "pack"}, {"alt.gpl", "v2"}, {"neu/a.gpl", "a"}, {"neu/b.gpl", "b"}});
        return before;
    };
    // A first, undisturbed undo counts the checkpoints, so the loop below adapts when their number
    // changes.
    int checkpoints = 0;
    {
        World w;
        world(w);
        w.checkpoint = [&] { ++checkpoints; };
        ASSERT_THAT(w.undo("s"), IsOk());
    }
    ASSERT_GE(checkpoints, 6);
    for (int n = 1; n <= checkpoints; ++n) {
        SCOPED_TRACE(n);
        World w;
        const auto before = world(w);
        const pid_t child = ::fork();
        // The child works on the same folders as the parent. SIGKILL ends it without destructors,
        // as a crash would, and _exit keeps a child that gets through from running them on the
        // shared folders.
        if (child == 0) {
            int seen = 0;
            w.checkpoint = [&] {
                if (++seen == n) ::kill(::getpid(), SIGKILL);
            };
            (void)w.undo("s");
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit would mean checkpoint n was never reached and the round had tested
        // nothing.
        ASSERT_TRUE(WIFSIGNALED(status));
        // The rollback of interrupted setups must leave an interrupted undo alone, hence zero.
        EXPECT_EQ(roll_back_interrupted_setups(w.setup, w.fonts), 0u);
        const auto left = **read_manifest(w.setup, "s");
        const auto status_now = left.status;
        // The manifest never claims the whole setup once files went: it is
        // undone, or marked as an undo the next start finishes.
        EXPECT_TRUE(status_now == ManifestStatus::Undone || undo_interrupted(left));
        EXPECT_EQ(interrupted_undos(w.setup),
                  status_now == ManifestStatus::Undone ? std::vector<std::string>{} : std::vector<std::string>{"s"});
        w.checkpoint = {};
        // A kill after the undone status was written leaves nothing to do, so this call is
        // refused; after an earlier kill it has to finish the rest.
        auto again = w.undo("s");
        if (status_now == ManifestStatus::Undone) {
            EXPECT_THAT(again, IsError());
        } else {
            EXPECT_THAT(again, IsOk());
        }
        EXPECT_EQ(snapshot(w.root), before);
    }
}

}  // namespace
}  // namespace pv
