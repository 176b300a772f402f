/*
 * Checks how the programs view is put together from the catalog, the saved state, the detected
 * list and the loaded setup packs, and then what the program commands change. The view tests fill
 * a ViewContext, build the view and compare it as a one-line summary or as JSON text. The command
 * tests rescan, choose a preferred installation or add one by hand, and look at the result, the
 * state and the events together. That way a refused or failed command that still changed something
 * shows up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/app/programs_ops.h"
#include "core/catalog/status.h"
#include "core/detect/version.h"
#include "core/error/display.h"
#include "core/error/mapping.h"
#include "core/json/record.h"
#include "tests/core/app/programs_support.h"
#include "tests/support/as_user.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::ContextDir;
using testing::ViewContext;
using testing::artifact;
using testing::program;
using testing::release;
using testing::stored;
using testing::view;

// The facts of one program that the cases check, as one line.
auto summary(const ProgramView& p) -> std::string {
    // Stays "none" if the view names no release; otherwise version, channel, size and place, such
    // as 4.2/lts/42/here.
    std::string latest = "none";
    if (p.latest)
        latest = fmt::format("{}/{}/{}/{}", p.latest->version, json::to_name(p.latest->channel),
                             p.latest->download_size, p.latest->available_for_this_platform ? "here" : "elsewhere");
    std::string installs;
    // An id is followed by @scope if a setup scope is linked and by !reason for a setup that is
    // not supported; other problems are left out. The closing space after an id is why expected
    // lines end in " ]".
    for (const auto& i : p.installations) {
        installs += i.id;
        if (i.setup_scope_id) installs += "@scope";
        for (const auto& problem : i.problems)
            if (const auto* n = std::get_if<ProblemSetupNotSupported>(&problem))
                installs += fmt::format("!{}", json::to_name(n->reason));
        installs += " ";
    }
    return fmt::format("latest={} supported={} update={} preferred={} setup={} [{}]", latest,
                       p.supported_on_this_platform, p.update_available, p.preferred_installation_id.value_or("-"),
                       p.setup ? p.setup->pack_id : "-", installs);
}

TEST(ProgramsView, EmptyCatalogGivesEmptyListsWithTheCatalogStatus) {
    ViewContext t;
    t.set_catalog({});
    const auto v = build_programs_view(*t.ctx);
    EXPECT_TRUE(v.programs.empty());
    EXPECT_TRUE(v.links.empty());
    EXPECT_EQ(v.catalog.sequence, 7u);
    // The 35 characters end right behind the catalog key, so this fixes the order of the three
    // keys and leaves the status value out.
    EXPECT_EQ(json::to_text(v).substr(0, 35), R"({"programs":[],"links":[],"catalog")");
}

TEST(ProgramsView, OneRowPerCase) {
    struct Case {
        std::string name;
        std::vector<ReleaseSpec> releases;
        std::vector<StoredInstallation> stored;
        std::vector<InstallationView> detected;
        std::map<std::string, std::string> preferred;
        std::string expected;
    };
    // The size comes back as the third part of latest, which tells the releases apart: 42 means
    // the lts 4.2 was picked, 45 would be the stable 4.5.
    const auto linux_ = [](std::uint64_t size) { return std::vector{artifact(Os::Linux, size)}; };
    // Size 9 is expected nowhere: a release for another system has to show 0 instead of its
    // artifact's size.
    const auto windows = std::vector{artifact(Os::Windows, 9)};
    // The built-in catalog's unchecked value: one byte with the empty file's digest.
    const auto stand_in = [] {
        auto a = artifact(Os::Linux, 1);
        // The digest makes the difference, not the size: rows with linux_(1) expect size 1, the
        // row with this artifact expects 0.
        a.sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        return std::vector{a};
    }();
    // Rules behind the rows: a release for this platform comes first, and there lts 4.2 beats
    // stable 4.5. Without one, the highest readable version that is no preview is shown as
    // elsewhere, so 4.3 wins over 4.1 and the preview 5.0. An update needs a release for this
    // platform and an older installation made by the app: 4.0 below 4.2 raises it, 1.0 below a 4.3
    // for elsewhere does not. A stored preference holds while its installation is listed; after
    // that the first launchable one is taken.
    const std::vector<Case> cases = {
        {"artifacts only for other systems: newest non-preview, size 0",
         {release("5.0", ReleaseChannel::Preview, windows), release("4.1", ReleaseChannel::Stable, windows),
          release("4.3", ReleaseChannel::Lts, windows)},
         {stored("p", "1.0")},
         {},
         {},
         "latest=4.3/lts/0/elsewhere supported=false update=false preferred=- setup=- [plovan:p:1.0 ]"},
        {"only previews here and nowhere else",
         {release("5.0", ReleaseChannel::Preview, linux_(5))},
         {},
         {},
         {},
         "latest=none supported=false update=false preferred=- setup=- []"},
        {"lts before a newer stable",
         {release("4.2", ReleaseChannel::Lts, linux_(42)), release("4.5", ReleaseChannel::Stable, linux_(45))},
         {},
         {},
         {},
         "latest=4.2/lts/42/here supported=true update=false preferred=- setup=- []"},
        {"unparsable versions are never chosen nor the fallback",
         {release("nightly", ReleaseChannel::Stable, linux_(1)), release("3.0", ReleaseChannel::Stable, windows),
          release("latest", ReleaseChannel::Stable, windows)},
         {},
         {},
         {},
         "latest=3.0/stable/0/elsewhere supported=false update=false preferred=- setup=- []"},
        {"a stand-in size is shown as unknown",
         {release("4.2", ReleaseChannel::Stable, stand_in)},
         {},
         {},
         {},
         "latest=4.2/stable/0/here supported=true update=false preferred=- setup=- []"},
        {"a stored preference that is not launchable holds",
         {release("4.2", ReleaseChannel::Stable, linux_(1))},
         {},
         {view("system:p:a", "p", true, "4.2"), view("manual:p:b", "p", false, "4.2", InstallKind::Manual)},
         {{"p", "manual:p:b"}},
         "latest=4.2/stable/1/here supported=true update=false preferred=manual:p:b setup=- "
         "[system:p:a manual:p:b ]"},
        {"a stored preference no longer listed falls back to the first launchable",
         {release("4.2", ReleaseChannel::Stable, linux_(1))},
         {},
         {view("manual:p:b", "p", true, "4.2", InstallKind::Manual), view("flatpak:p", "p", true, std::nullopt,
                                                                          InstallKind::Flatpak)},
         {{"p", "system:p:gone"}},
         "latest=4.2/stable/1/here supported=true update=false preferred=flatpak:p setup=- "
         "[flatpak:p manual:p:b ]"},
        {"nothing launchable gives no preference",
         {release("4.2", ReleaseChannel::Stable, linux_(1))},
         {},
         {view("system:p:a", "p", false, "4.2")},
         {{"p", "system:p:gone"}},
         "latest=4.2/stable/1/here supported=true update=false preferred=- setup=- [system:p:a ]"},
        {"an older detected installation raises no update",
         {release("4.2", ReleaseChannel::Stable, linux_(1))},
         {},
         {view("system:p:a", "p", true, "4.0")},
         {},
         "latest=4.2/stable/1/here supported=true update=false preferred=system:p:a setup=- [system:p:a ]"},
        {"an older app-made installation raises an update",
         {release("4.2", ReleaseChannel::Stable, linux_(1))},
         {stored("p", "4.0")},
         {view("system:p:a", "p", true, "4.0"), view("system:q:a", "q", true, "1.0")},
         {},
         "latest=4.2/stable/1/here supported=true update=true preferred=system:p:a setup=- "
         "[plovan:p:4.0 system:p:a ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context for each row, so no state, detected list or event of the row before can
        // leak in.
        ViewContext t;
        t.set_catalog({program("p", c.releases)});
        t.set_state(c.stored, c.preferred);
        // The order given here is not the order shown: app-made installations are expected first,
        // and manual ones behind system and flatpak ones, even where the row lists the manual one
        // first.
        t.set_detected(c.detected);
        const auto v = build_programs_view(*t.ctx);
        // Guards the access to programs[0]. It matters for the last row too, which detects an
        // installation of q: q is not in the catalog, so it may neither add a program nor turn up
        // under p.
        ASSERT_EQ(v.programs.size(), 1u);
        EXPECT_EQ(summary(v.programs[0]), c.expected);
    }
}

TEST(ProgramsView, SetupScopesMarkTheInstallationsOfALoadedPackOnly) {
    ViewContext t;
    const auto releases = std::vector{release("4.2", ReleaseChannel::Stable, {artifact(Os::Linux, 1)})};
    // Both programs name a pack, but just blender-pack is loaded below. The second program must
    // therefore look as if it had no setup at all.
    t.set_catalog({program("blender", releases, "blender-pack"), program("krita", releases, "missing-pack")});
    // One installation found twice with two versions: two scopes list it.
    t.set_detected({view("system:blender:x", "blender", true, "4.1"), view("system:blender:x", "blender", true, "4.2"),
                    view("system:krita:y", "krita", true, "5.2")});
    auto packs = std::make_shared<LoadedPacks>();
    SetupPack pack;
    pack.id = "blender-pack";
    pack.program_id = "blender";
    pack.title = "Blender";
    pack.version = "1.0.0";
    // Of the two detected versions, 4.1 lies outside this range and 4.2 inside it.
    pack.program_versions = *parse_version_range(">=4.2");
    packs->packs.push_back(pack);
    // The packs have to be in place before the view is built, since the view reads them from the
    // context.
    t.ctx->packs.replace(packs);

    const auto v = build_programs_view(*t.ctx);
    ASSERT_EQ(v.programs.size(), 2u);
    const auto& blender = v.programs[0];
    ASSERT_TRUE(blender.setup);
    ASSERT_EQ(blender.setup->scopes.size(), 2u);
    // Both installations carry the same id, so a lookup by id cannot tell them apart. The expected
    // result is that the later scope wins for both.
    const auto second_scope = blender.setup->scopes[1].scope_id;
    for (const auto& i : blender.installations) EXPECT_EQ(i.setup_scope_id, second_scope);
    // Cut at the bracket to compare just the installations. The programVersion problem is expected
    // on both entries, because they share the id, although 4.2 by itself fits the range.
    EXPECT_EQ(summary(blender).substr(summary(blender).find('[')),
              "[system:blender:x@scope!programVersion system:blender:x@scope!programVersion ]");
    // A pack that is not loaded gives setup=-, no scope mark and no problem on the installation.
    EXPECT_EQ(summary(v.programs[1]).substr(summary(v.programs[1]).find("setup=")), "setup=- [system:krita:y ]");
}

TEST(ProgramsView, WritesEveryKeyInOrderWithNulls) {
    ViewContext t;
    // A program without releases and a link without a note, so that the optional values are empty
    // and have to be written as null.
    t.set_catalog({program("p", {})}, {LinkSpec{"l", "Link", "https://example.org", "Text", std::nullopt}});
    const auto text = json::to_text(build_programs_view(*t.ctx));
    // Searched as one unbroken piece of text, so a missing, added or moved key fails the test. The
    // category is "other" because program() sets none.
    EXPECT_NE(text.find(R"({"id":"p","name":"Name p","vendor":"Hersteller","category":"other",)"
                        R"("description":"Beschreibung","license":{"spdx":"GPL-3.0-or-later","name":"GPL",)"
                        R"("url":"https://example.org/gpl"},"supportedOnThisPlatform":false,"latest":null,)"
                        R"("installations":[],"preferredInstallationId":null,"updateAvailable":false,"setup":null})"),
              std::string::npos)
        << text;
    // The link's address is part of the catalog entry but must not appear among the keys of the
    // view.
    EXPECT_NE(text.find(R"("links":[{"id":"l","name":"Link","description":"Text","note":null}])"), std::string::npos);
}

// ---- the program commands' core ---------------------------------------------

// A detection over a temporary folder: one search-path folder and a home.
auto folder_detection(const fs::path& root) -> std::shared_ptr<const DetectContext> {
    auto d = std::make_shared<DetectContext>();
    d->home = root / "home";
    d->data_home = root / "home/.local/share";
    // The one folder searched for programs. Tests that leave root/bin empty get their finds from
    // elsewhere, such as a file added by hand.
    d->search_path = {root / "bin"};
    // Looks at the files a test has laid down under root; the failing-rescan test puts a
    // DyingProbe in its place.
    d->fs_probe = std::make_shared<FsProbe>();
    d->uninstall_registry = std::make_shared<UninstallRegistry>();
    d->system_folders = SystemFolders{{}, root / "dev/fuse", {root / "lib"}};
    return d;
}

TEST(ProgramCommands, RescanWithNothingFoundStillEmits) {
    ViewContext t;
    t.set_catalog({program("p", {})});
    // An old find that the rescan must drop, next to an app-made installation that lives in the
    // state and must survive.
    t.set_detected({view("system:p:a", "p", true, "1.0")});
    t.set_state({stored("p", "1.0")}, {});
    auto v = t.ctx->runtime->block_on(rescan_programs(t.ctx));
    ASSERT_THAT(v, IsOk());
    // The detected list is replaced by the empty result, not merged with what was there.
    EXPECT_TRUE(t.ctx->installations.snapshot()->empty());
    ASSERT_EQ(v->programs.size(), 1u);
    ASSERT_EQ(v->programs[0].installations.size(), 1u);
    EXPECT_EQ(v->programs[0].installations[0].id, "plovan:p:1.0");
    // The event is due even when the scan finds nothing, since the list may have lost entries, as
    // it does here.
    EXPECT_EQ(t.events(), std::vector<std::string>{"rescanned"});
}

TEST(ProgramCommands, SetPreferredSavesAndEmitsEveryTimeAndRefusesForeignInstallations) {
    ViewContext t;
    t.set_catalog({program("p", {}), program("q", {})});
    t.set_detected({view("system:p:a", "p", true, "1.0"), view("system:p:b", "p", true, "1.0"),
                    view("system:q:a", "q", true, "1.0")});
    // The second round stores the value that is already there. It must succeed and send its event
    // again, which is why two events are expected.
    for (int round = 0; round < 2; ++round) {
        auto chosen = set_preferred_task(*t.ctx, "p", "system:p:b");
        ASSERT_THAT(chosen, IsOk());
        EXPECT_EQ(chosen->preferred_installation_id, "system:p:b");
    }
    EXPECT_EQ(t.events(), (std::vector<std::string>{"preferredChanged", "preferredChanged"}));
    // Read anew from the file, because the snapshot in memory would not prove that the choice was
    // saved.
    const auto on_disk = load_state(t.ctx->state->path());
    ASSERT_THAT(on_disk, IsOk());
    EXPECT_EQ((*on_disk)->snapshot().preferred.at("p"), "system:p:b");

    // One refused call and the NotFound it must give: which kind of thing was not found, and under
    // which id.
    struct Refusal {
        std::string program;
        std::string installation;
        EntityKind entity;
        std::string id;
    };
    // An installation of another program counts as not found, just like one that is gone. In the
    // last row system:p:a does exist, but the unknown program is what gets reported.
    for (const auto& r : std::vector<Refusal>{{"p", "system:q:a", EntityKind::Installation, "system:q:a"},
                                              {"p", "system:p:gone", EntityKind::Installation, "system:p:gone"},
                                              {"nope", "system:p:a", EntityKind::Program, "nope"}}) {
        auto refused = set_preferred_task(*t.ctx, r.program, r.installation);
        ASSERT_THAT(refused, IsError());
        const auto* nf = refused.error().get_if<CoreError::NotFound>();
        ASSERT_NE(nf, nullptr) << display_text(refused.error());
        EXPECT_EQ(nf->entity, r.entity);
        EXPECT_EQ(nf->id, r.id);
    }
    // Still the two events from the rounds above, and the earlier choice stands: a refusal leaves
    // no trace.
    EXPECT_EQ(t.events().size(), 2u);
    EXPECT_EQ(t.ctx->state->snapshot().preferred.at("p"), "system:p:b");
}

// The data folder read-only for an unprivileged child: the save is refused,
// the held preference and the events stay as they were.
TEST(ProgramCommands, RefusedSaveChangesNothing) {
    ViewContext t;
    t.set_catalog({program("p", {})});
    t.set_detected({view("system:p:a", "p", true, "1.0"), view("system:p:b", "p", true, "1.0")});
    ASSERT_THAT(set_preferred_task(*t.ctx, "p", "system:p:a"), IsOk());
    // Counted after the first, successful choice, so its event is part of the number to be kept.
    const auto before = t.events().size();
    const auto folder = t.ctx->state->path().parent_path();
    ::chmod(t.dir.root().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // Permission bits do not hold back root, so the attempt runs as an unprivileged user, who can
    // enter the root folder at 0755 but cannot create files in the state folder at 0555. The
    // numbers tell which check failed, as just this one value comes back; 0 means all held.
    const auto outcome = test::run_as_nobody([&]() -> int {
        auto refused = set_preferred_task(*t.ctx, "p", "system:p:b");
        if (refused) return 1;
        if (!refused.error().is<CoreError::Io>()) return 2;
        // The core's Io error is not enough by itself: turned into an application error, it must
        // come out as a refused permission.
        if (!std::holds_alternative<AppError::PermissionDenied>(app_error_from_core(refused.error()).value))
            return 3;
        // Checked in here because the child works on its own memory; the parent's copy would look
        // unchanged whatever happened.
        if (t.ctx->state->snapshot().preferred.at("p") != "system:p:a") return 4;
        if (t.events().size() != before) return 5;
        return 0;
    });
    ::chmod(folder.c_str(), 0755);
    // Compared after the folder is writable again, so a failure here does not get in the way of
    // removing the temporary folder.
    EXPECT_EQ(outcome, 0);
}

TEST(ProgramCommands, ManualAdditionKeepsOneEntryAtTheEndAndRefusesUnknownFiles) {
    ContextDir files;
    // The search path exists but stays empty, so anything listed later comes from the manual
    // additions.
    fs::create_directories(files.root() / "bin");
    // All three can be run, yet just two are called p; the name of q-tool is what sets it apart.
    for (const auto* rel : {"tools/p", "tools/other/p", "tools/q-tool"})
        fs::permissions(files.file(rel, "#!/bin/sh\n"), fs::perms::owner_all);
    ViewContext t(folder_detection(files.root()));
    t.set_catalog({program("p", {})});

    auto first = t.ctx->runtime->block_on(add_manual_installation(t.ctx, "p", files.root() / "tools/p"));
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(first->kind, InstallKind::Manual);
    ASSERT_THAT(t.ctx->runtime->block_on(add_manual_installation(t.ctx, "p", files.root() / "tools/other/p")), IsOk());
    // The first file once more. The list goes from [tools/p] to [tools/p, tools/other/p] and then
    // to [tools/other/p, tools/p]: the old entry is taken out and put back at the end.
    ASSERT_THAT(t.ctx->runtime->block_on(add_manual_installation(t.ctx, "p", files.root() / "tools/p")), IsOk());
    auto manual = t.ctx->state->snapshot().manual_installations;
    ASSERT_EQ(manual.size(), 2u);
    // The same file gets the same id again, so whatever refers to the first addition stays valid.
    EXPECT_EQ(manual[1].id, first->id);
    EXPECT_EQ(manual[1].path, (files.root() / "tools/p").string());
    // Adding a file that is already known sends its event as well.
    EXPECT_EQ(t.events(), (std::vector<std::string>{"rescanned", "rescanned", "rescanned"}));
    const auto listed = detected_installations(*t.ctx);
    // The entry is in the saved list and in the detected one, and still may be listed just once.
    EXPECT_EQ(std::ranges::count_if(listed, [&](const InstallationView& v) { return v.id == first->id; }), 1);

    auto refused = t.ctx->runtime->block_on(add_manual_installation(t.ctx, "p", files.root() / "tools/q-tool"));
    ASSERT_THAT(refused, IsError());
    const auto page = app_error_from_core(refused.error());
    const auto* input = std::get_if<AppError::InvalidInput>(&page.value);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->field, "detect");
    // The message names the program by its display name, Name p, and gives the full path that was
    // refused.
    EXPECT_EQ(input->reason, fmt::format("keine Name p-Installation erkannt in {}", (files.root() / "tools/q-tool").string()));
    EXPECT_EQ(t.ctx->state->snapshot().manual_installations.size(), 2u);

    // The file itself would be accepted for p, so the unknown program is the sole reason for this
    // refusal.
    auto unknown = t.ctx->runtime->block_on(add_manual_installation(t.ctx, "nope", files.root() / "tools/p"));
    ASSERT_THAT(unknown, IsError());
    EXPECT_TRUE(unknown.error().is<CoreError::NotFound>());
    // Neither refusal has sent an event; the three are from the additions.
    EXPECT_EQ(t.events().size(), 3u);
}

// Detection that dies on the search path once the addition is saved: the
// command fails with the worker's error and the entry stays saved.
class DyingProbe final : public FsProbe {
public:
    explicit DyingProbe(fs::path poisoned) : poisoned_(std::move(poisoned)) {}
    auto exists(const fs::path& p) const -> bool override {
        // Compares the path as text from its start, so the folder itself and whatever lies below
        // it throws. Other paths get the normal answer, which lets the check of the added file
        // pass before the rescan fails.
        if (p.string().starts_with(poisoned_.string())) throw std::runtime_error("Sonde gestorben");
        return FsProbe::exists(p);
    }

private:
    fs::path poisoned_;
};

TEST(ProgramCommands, FailedRescanAfterAdditionKeepsTheEntry) {
    ContextDir files;
    fs::create_directories(files.root() / "bin");
    const auto tool = files.file("tools/p", "#!/bin/sh\n");
    fs::permissions(tool, fs::perms::owner_all);
    // folder_detection hands out a const object, so a copy is made to exchange the probe.
    auto detection = std::make_shared<DetectContext>(*folder_detection(files.root()));
    detection->fs_probe = std::make_shared<DyingProbe>(files.root() / "bin");
    ViewContext t(detection);
    t.set_catalog({program("p", {})});
    auto outcome = t.ctx->runtime->block_on(add_manual_installation(t.ctx, "p", tool));
    ASSERT_THAT(outcome, IsError());
    // The exception thrown in the worker comes back as an error value instead of leaving block_on.
    // Just the start of the text is compared.
    EXPECT_TRUE(display_text(outcome.error()).starts_with("Arbeitsthread abgebrochen: ")) << display_text(outcome.error());
    // The entry is saved before the rescan and is not taken back when that fails.
    EXPECT_EQ(t.ctx->state->snapshot().manual_installations.size(), 1u);
    // The event belongs to a finished rescan, so none is sent although the state has changed.
    EXPECT_TRUE(t.events().empty());
}

}  // namespace
}  // namespace pv
