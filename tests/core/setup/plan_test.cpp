/*
 * Checks what plan_setup proposes for a pack, given the files on disk and the manifests of earlier
 * setups: the steps, the status of each component, the conflicts, and the content of config and
 * extension steps. A test builds a Fixture, adds files to its pack, may record an earlier setup
 * with applied() and place files in the target folders, and then calls plan(). Planning looks at
 * the state at the time of the call, so changes to disk, pack or scope have to come first. Tests
 * that expect a refusal call plan_setup themselves.
 */
#include "core/setup/plan.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/error/display.h"
#include "core/setup/manifest.h"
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

// Adds planning and the recording of earlier setups to the shared folders. Tests change `pack` and
// `scope` directly, so the next plan() sees whatever they were last set to.
struct Fixture : test::PackFolders {
    Fixture() : PackFolders("aaaaaaaaaaaa") {}

    auto plan(std::optional<std::string> library_root = std::nullopt, std::optional<std::string> version = std::nullopt)
        -> SetupPlan {
        // The platform is fixed to Linux, so the platform filter gives the same result whatever
        // system runs the tests.
        auto out = plan_setup(PlanInput{pack, scope, setup, Os::Linux, std::move(version), std::move(library_root), false});
        // EXPECT and not ASSERT, because ASSERT macros work just in functions that return void. On
        // failure the test goes on with an empty plan, which is why callers check sizes with
        // ASSERT before they index.
        EXPECT_THAT(out, IsOk());
        return out ? std::move(*out) : SetupPlan{};
    }

    // An earlier setup of this pack and scope that wrote `rel` with `content`.
    void applied(std::string rel, std::string_view content, ManifestStatus status = ManifestStatus::Applied,
                 std::uint64_t sequence = 1, std::vector<FontEntry> fonts_done = {}) {
        // Writes the manifest alone and leaves the target untouched. The caller decides with put()
        // whether the file on disk still matches the recorded digest, and that match is what the
        // planner judges by.
        Manifest m;
        // The id is built from the sequence, so a test that records two setups must give them
        // different sequences to keep them apart.
        m.setup_id = "setup" + std::to_string(sequence);
        m.pack_id = pack.id;
        m.pack_version = "1.0.0";
        m.scope_id = scope.scope_id;
        m.applied_at = "2026-01-01T00:00:00Z";
        m.status = status;
        m.sequence = sequence;
        // Names just the Krita root, even when the caller passes font entries for another root.
        m.roots = {{RootKind::KritaResources, krita.string()}};
        m.entries.push_back(ManifestEntry{"palette", RootKind::KritaResources, std::move(rel), EntryOp::Create,
                                          digest(content), content.size(), std::nullopt});
        m.fonts = std::move(fonts_done);
        ASSERT_THAT(write_manifest(setup, m), IsOk());
    }
};

// Reduces a component to its item kinds in order, so one comparison covers both their number and
// their sequence.
auto item_kinds(const PlanComponent& c) -> std::vector<SetupPlanItemKind> {
    std::vector<SetupPlanItemKind> out;
    for (const auto& item : c.operations) out.push_back(item.kind);
    return out;
}

// Three contents decide the outcome: the pack's "neu", the file on disk, and what the active setup
// recorded. Disk equal to the pack means Skip, even with no earlier setup. Disk equal to the
// record means Update. A file that matches neither is a conflict: UserModified if the active setup
// wrote that target, ForeignFile if it did not.
TEST(PlanSetup, ClassifiesEachTargetAgainstDiskAndActiveSetup) {
    using K = SetupPlanItemKind;
    struct Case {
        const char* name;
        bool active_wrote_old;   // the active setup wrote "old"
        const char* on_disk;     // nullptr: absent
        bool folder_on_disk;
        K item;
        PlanComponentStatus status;
        // No value means that the plan must contain no conflict at all.
        std::optional<ConflictReason> reason;
    };
    const std::vector<Case> cases = {
        {"absent", false, nullptr, false, K::Create, PlanComponentStatus::New, std::nullopt},
        {"identical, no setup", false, "neu", false, K::Skip, PlanComponentStatus::Current, std::nullopt},
        {"written and unchanged", true, "old", false, K::Update, PlanComponentStatus::Outdated, std::nullopt},
        {"written, then changed", true, "user", false, K::Conflict, PlanComponentStatus::UserModified,
         ConflictReason::UserModified},
        {"there before", false, "fremd", false, K::Conflict, PlanComponentStatus::UserModified,
         ConflictReason::ForeignFile},
        {"folder in its place", false, nullptr, true, K::Conflict, PlanComponentStatus::UserModified,
         ConflictReason::ForeignFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.add_file("pal", "palettes/brand.gpl", "neu");
        if (c.active_wrote_old) f.applied("palettes/brand.gpl", "old");
        if (c.on_disk) put(f.krita / "palettes/brand.gpl", c.on_disk);
        // A folder where the file should go cannot be compared by content and counts as a foreign
        // file.
        if (c.folder_on_disk) fs::create_directories(f.krita / "palettes/brand.gpl");
        auto plan = f.plan();
        ASSERT_EQ(plan.components.size(), 1u);
        EXPECT_EQ(item_kinds(plan.components[0]), std::vector<K>{c.item});
        EXPECT_EQ(plan.components[0].status, c.status);
        ASSERT_EQ(plan.conflicts.size(), c.reason ? 1u : 0u);
        EXPECT_EQ(plan.previous.has_value(), c.active_wrote_old);
        if (c.reason) {
            EXPECT_EQ(plan.conflicts[0].reason, *c.reason);
            // The id is derived from the root and the relative path alone, with no random or time
            // part, so a choice made for a conflict can be matched to a later plan.
            EXPECT_EQ(plan.conflicts[0].conflict_id, short_hash_id("kritaResources:palettes/brand.gpl"));
            EXPECT_EQ(plan.conflicts[0].keep_both_name, "brand (Plovan 1.2.0).gpl");
            EXPECT_EQ(plan.components[0].operations[0].conflict_id, plan.conflicts[0].conflict_id);
            // The conflict list carries the bare file name, while the operation carries the path
            // below the root, here with `palettes/` in front.
            const auto& kind = std::get<OperationConflict>(plan.operations[0].kind);
            EXPECT_EQ(kind.keep_both_name, "palettes/brand (Plovan 1.2.0).gpl");
        }
    }
}

TEST(PlanSetup, ComponentWithCreatesAndSkipsIsPartialAndConflictIdsAreStable) {
    Fixture f;
    f.add_file("a", "a.gpl", "a");
    f.add_file("b", "b.gpl", "b");
    f.add_file("c", "c.gpl", "c");
    // Gives one component three different outcomes: `a` is absent, `b` is identical and `c` is
    // foreign. The conflict outweighs the rest, so the status is UserModified.
    put(f.krita / "b.gpl", "b");
    put(f.krita / "c.gpl", "fremd");
    auto first = f.plan();
    auto second = f.plan();
    EXPECT_EQ(first.components[0].status, PlanComponentStatus::UserModified);
    ASSERT_EQ(first.conflicts.size(), 1u);
    // A plan gets a new id on every call even when nothing has changed, whereas its conflicts keep
    // theirs.
    EXPECT_NE(first.plan_id, second.plan_id);
    EXPECT_EQ(first.conflicts[0].conflict_id, second.conflicts[0].conflict_id);
    // With the foreign file gone, `a` and `c` are to be created and `b` is skipped. That mix is
    // what Partial stands for.
    fs::remove(f.krita / "c.gpl");
    EXPECT_EQ(f.plan().components[0].status, PlanComponentStatus::Partial);
}

TEST(PlanSetup, AnUndoneSetupNeverCounts) {
    Fixture f;
    f.add_file("pal", "p.gpl", "neu");
    // The undone setup has the higher sequence, so picking the latest by number alone would choose
    // it. The "v1" on disk would then differ from the recorded "v2" and be a conflict; skipping
    // the undone one gives Update and `setup1` as the previous setup.
    f.applied("p.gpl", "v1", ManifestStatus::Applied, 1);
    f.applied("p.gpl", "v2", ManifestStatus::Undone, 2);
    put(f.krita / "p.gpl", "v1");
    auto plan = f.plan();
    EXPECT_EQ(plan.components[0].operations[0].kind, SetupPlanItemKind::Update);
    ASSERT_TRUE(plan.previous);
    EXPECT_EQ(plan.previous->setup_id, "setup1");

    Fixture g;
    g.add_file("pal", "p.gpl", "neu");
    // With an undone setup as the sole record there is no previous setup, and the "v2" it once
    // recorded is treated as a foreign file.
    g.applied("p.gpl", "v2", ManifestStatus::Undone, 2);
    put(g.krita / "p.gpl", "v2");
    auto undone = g.plan();
    EXPECT_FALSE(undone.previous);
    ASSERT_EQ(undone.conflicts.size(), 1u);
    EXPECT_EQ(undone.conflicts[0].reason, ConflictReason::ForeignFile);
}

// The label goes before the last dot, so `a.tar.gz` splits into `a.tar` and `.gz`. A dot at the
// very start, as in `.bashrc`, does not begin an extension.
TEST(KeepBothName, TakesTheFirstFreeNameWithoutLimit) {
    test::TempDir dir;
    struct Case {
        const char* rel;
        const char* expected;
    };
    for (const auto& c : std::vector<Case>{{"palettes/brand.gpl", "palettes/brand (Plovan 1.2.0).gpl"},
                                           {".bashrc", ".bashrc (Plovan 1.2.0)"},
                                           {"a.tar.gz", "a.tar (Plovan 1.2.0).gz"},
                                           {"noext", "noext (Plovan 1.2.0)"}})
        EXPECT_EQ(keep_both_name(c.rel, "1.2.0", dir.path()), c.expected) << c.rel;
    // Names are tested against the files in the given folder. The first name carries no number, so
    // counting starts at 2 and goes up until a name is free.
    put(dir / "palettes/brand (Plovan 1.2.0).gpl", "x");
    EXPECT_EQ(keep_both_name("palettes/brand.gpl", "1.2.0", dir.path()), "palettes/brand (Plovan 1.2.0, 2).gpl");
    put(dir / "palettes/brand (Plovan 1.2.0, 2).gpl", "x");
    EXPECT_EQ(keep_both_name("palettes/brand.gpl", "1.2.0", dir.path()), "palettes/brand (Plovan 1.2.0, 3).gpl");
}

TEST(PlanSetup, FontsRunUnlessTheActiveSetupRegisteredTheUnchangedFile) {
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered);
        Fixture f;
        f.add_file("sans", "Sans.otf", "font", RootKind::UserFonts, "fonts");
        f.pack.actions.emplace_back(std::in_place_type<InstallFont>, "sans", "Sans");
        // No file has this id. The action is dropped without an error, which leaves two
        // operations: the file and the font `sans`.
        f.pack.actions.emplace_back(std::in_place_type<InstallFont>, "unplanned", "Fehlt");
        if (registered) {
            // The recorded file has nothing to do with the pack; the entry that matters is the
            // font, matched with the unchanged file placed below.
            f.applied("other.gpl", "x", ManifestStatus::Applied, 1,
                      {FontEntry{RootKind::UserFonts, "Sans.otf", "Sans", std::nullopt}});
            put(f.fonts_root / "Sans.otf", "font");
        }
        auto plan = f.plan();
        ASSERT_EQ(plan.operations.size(), 2u);
        const auto& font = plan.operations[1];
        EXPECT_EQ(font.source_id, "font:sans");
        EXPECT_EQ(font.component_id, "fonts");
        // A font already registered keeps its operation, just with the flag off, so the number of
        // operations is 2 either way. The component's item list, by contrast, leaves the step out,
        // and the status can be Current.
        EXPECT_EQ(std::get<InstallFontAction>(font.action).run_flag, !registered);
        const auto expected = registered ? std::vector<SetupPlanItemKind>{SetupPlanItemKind::Skip}
                                         : std::vector<SetupPlanItemKind>{SetupPlanItemKind::Create,
                                                                          SetupPlanItemKind::InstallFont};
        EXPECT_EQ(item_kinds(plan.components[0]), expected);
        EXPECT_EQ(plan.components[0].status,
                  registered ? PlanComponentStatus::Current : PlanComponentStatus::New);
    }
}

// Fields come out in key order because they are held in a std::map, and quotes are escaped. The
// library root has its backslashes turned into slashes and its trailing one removed, so
// `{libraryRoot}/x` does not end up with a double slash. A file that needs the root is left out
// when none is given.
TEST(PlanSetup, WriteConfigContentAndLibraryRoot) {
    struct Case {
        std::map<std::string, std::string> fields;
        std::optional<std::string> library_root;
        std::optional<std::string> content;  // none: left out
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, "{}\n"},
        {{{"b", "2"}, {"a", "x\"y"}}, std::nullopt, "{\n  \"a\": \"x\\\"y\",\n  \"b\": \"2\"\n}\n"},
        {{{"root", "{libraryRoot}/x"}}, std::string("C:\\Daten\\Bibliothek\\"),
         "{\n  \"root\": \"C:/Daten/Bibliothek/x\"\n}\n"},
        {{{"root", "{libraryRoot}"}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.add_file("pal", "p.gpl", "p");
        // The backslash in the path is turned into a slash in both the source id and the relative
        // path.
        f.pack.actions.push_back(WriteConfig{RootKind::KritaResources, "conf\\settings.json", c.fields});
        // The scope has no such root, and a config file for it is left out quietly. A pack file on
        // the same root makes the whole plan fail, as the last test shows.
        f.pack.actions.push_back(WriteConfig{RootKind::KdenliveData, "nowhere.json", {}});
        auto plan = f.plan(c.library_root);
        ASSERT_EQ(plan.operations.size(), c.content ? 2u : 1u);
        if (!c.content) continue;
        const auto& op = plan.operations[1];
        EXPECT_EQ(std::get<WriteConfigAction>(op.action).content, *c.content);
        EXPECT_EQ(op.source_id, "config:conf/settings.json");
        EXPECT_EQ(op.rel, "conf/settings.json");
        // There is no source file to hash, so digest and size come from the generated text,
        // including its final newline.
        EXPECT_EQ(op.sha256, digest(*c.content));
        EXPECT_EQ(op.bytes, c.content->size());
        EXPECT_EQ(plan.components[0].operations[1].kind, SetupPlanItemKind::WriteConfig);
    }
}

TEST(PlanSetup, BlenderExtensionStep) {
    Fixture f;
    f.add_file("pal", "p.gpl", "p");
    put(f.pack.dir / "ext.zip", "zip");
    // Lists no files, and still the extension step is assigned to it and not to the palette
    // component that comes first.
    f.pack.components.push_back(
        PackComponent{"ext", ComponentKind::Extension, "Erweiterung", true, std::nullopt, std::nullopt, {}, std::nullopt});
    f.pack.actions.push_back(BlenderExtensionInstall{"ext.zip"});
    auto plan = f.plan();
    ASSERT_EQ(plan.operations.size(), 2u);
    const auto& op = plan.operations[1];
    EXPECT_EQ(op.component_id, "ext");
    EXPECT_EQ(op.source_id, "extension:ext.zip");
    EXPECT_EQ(op.target, fs::path());  // the scope has no blenderExtensions root
    EXPECT_EQ(op.sha256, digest("zip"));  // undeclared: hashed at planning time
    EXPECT_EQ(op.bytes, 3u);
    EXPECT_TRUE(std::get<BlenderExtensionAction>(op.action).run_flag);
    ASSERT_EQ(plan.components.size(), 2u);
    EXPECT_EQ(plan.components[1].operations[0].kind, SetupPlanItemKind::BlenderExtension);
    // The component is marked optional, so it starts out unselected.
    EXPECT_FALSE(plan.components[1].default_selected);
    // Nothing installed yet: the extension is new, not current.
    EXPECT_EQ(plan.components[1].status, PlanComponentStatus::New);

    // For a Flatpak installation the extension step is dropped, and the palette file is the one
    // operation left.
    f.scope.install_kind = InstallKind::Flatpak;
    EXPECT_EQ(f.plan().operations.size(), 1u);
}

TEST(PlanSetup, LeavesOutFilesForOtherPlatformsVersionsOrNoComponent) {
    Fixture f;
    f.add_file("pal", "p.gpl", "p");
    f.add_file("none", "n.gpl", "n");
    // An empty list allows no platform at all, unlike an absent one, which sets no limit.
    f.pack.files[1].platforms = std::vector<Os>{};
    f.add_file("win", "w.gpl", "w");
    f.pack.files[2].platforms = std::vector<Os>{Os::Windows};
    f.add_file("old", "o.gpl", "o");
    f.pack.files[3].program_versions = "<5";
    f.add_file("broken-range", "b.gpl", "b");
    // A range that cannot be parsed does not exclude the file. read_pack refuses such a pack, so
    // this state is reached here by setting the field directly.
    f.pack.files[4].program_versions = "nonsense";
    // In no component and on a root the scope lacks: never looked up.
    put(f.pack.dir / "orphan.src", "x");
    f.pack.sha256["orphan.src"] = digest("x");
    f.pack.files.push_back(PackFile{"orphan", "orphan.src", RootKind::KdenliveData, "o", std::nullopt, std::nullopt});

    // Source ids in plan order, enough to see which files were kept.
    auto ids = [](const SetupPlan& plan) {
        std::vector<std::string> out;
        for (const auto& op : plan.operations) out.push_back(op.source_id);
        return out;
    };
    // Against 5.1 the range `<5` excludes "old". With no version, or one that cannot be parsed as
    // in the last call, the range is not applied and "old" stays.
    EXPECT_EQ(ids(f.plan(std::nullopt, "5.1")), (std::vector<std::string>{"pal", "broken-range"}));
    EXPECT_EQ(ids(f.plan(std::nullopt, std::nullopt)), (std::vector<std::string>{"pal", "old", "broken-range"}));
    EXPECT_EQ(ids(f.plan(std::nullopt, "kaputt")), (std::vector<std::string>{"pal", "old", "broken-range"}));
}

TEST(PlanSetup, RefusesWithTheFirstFault) {
    {
        Fixture f;
        // The scope's reason alone is enough for a refusal, even though the pack has no files to
        // plan.
        f.scope.unsupported_reason = SetupUnsupportedReason::ProgramVersion;
        auto out = plan_setup(PlanInput{f.pack, f.scope, f.setup, Os::Linux, std::nullopt, std::nullopt, false});
        ASSERT_THAT(out, IsError());
        EXPECT_TRUE(std::holds_alternative<SetupError::Unsupported>(out.error().value));
    }
    {
        Fixture f;
        // This file belongs to a component, so its missing root is an error. The orphan file in
        // the test above uses the same root and is passed over because no component names it.
        f.add_file("t", "t.kdenlivetitle", "t", RootKind::KdenliveData);
        auto out = plan_setup(PlanInput{f.pack, f.scope, f.setup, Os::Linux, std::nullopt, std::nullopt, false});
        ASSERT_THAT(out, IsError());
        EXPECT_EQ(display_text(out.error()), "Paket ungültig: brand: Wurzel kdenliveData gibt es für diese Installation nicht");
    }
    {
        Fixture f;
        f.add_file("t", "t.gpl", "t");
        // Changed after add_file has set up a valid entry, so the path that leaves the packs
        // folder is what the plan trips over.
        f.pack.files[0].src = "../../outside";
        auto out = plan_setup(PlanInput{f.pack, f.scope, f.setup, Os::Linux, std::nullopt, std::nullopt, false});
        ASSERT_THAT(out, IsError());
        EXPECT_EQ(display_text(out.error()), "Paket ungültig: brand: Quelle `../../outside` ungültig");
    }
}

}  // namespace
}  // namespace pv
