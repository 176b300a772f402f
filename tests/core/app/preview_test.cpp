/*
 * Checks how an install preview turns gathered facts into a plan or a refusal. Most tests use the
 * Preview fixture, whose run method fills in the request, the free space and a plan id, calls
 * plan_install, and stores the plan only when one was made. Tests change the fixture's facts
 * between runs to reach one rule at a time. The last test takes the longer way, through an
 * AppContext with files on disk, gather_install_facts and install_preview_task.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app/programs_ops.h"
#include "core/download/part_meta.h"
#include "core/error/display.h"
#include "core/error/mapping.h"
#include "core/settings/store.h"
#include "core/state/state_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// 2 to the power of 50 bytes, far above the sizes used here, so free space refuses a plan only
// where a test lowers it.
constexpr std::uint64_t k_plenty = std::uint64_t{1} << 50;

// Artifacts share one checksum and one set of sizes unless a test changes them. The download of
// 1000 bytes and the unpacked limit of 5000 give the 6000 required bytes expected later, and aa11
// is also the key under which part files are found.
auto artifact(Os os, Arch arch, ArtifactKind kind, std::string url) -> ArtifactSpec {
    ArtifactSpec a;
    a.os = os;
    a.arch = arch;
    a.kind = kind;
    a.url = std::move(url);
    a.file_name = "k.zip";
    a.size = 1000;
    a.sha256 = "aa11";
    a.checksum_source = "sums";
    a.unpacked_size_max = 5000;
    return a;
}

auto release(std::string version, ReleaseChannel channel, std::vector<ArtifactSpec> artifacts) -> ReleaseSpec {
    return ReleaseSpec{.version = std::move(version), .channel = channel, .released_at = std::nullopt,
                       .artifacts = std::move(artifacts)};
}

// The planner's facts as a preview on Linux x86-64 gathers them, without FUSE.
struct Preview {
    // Must stay the first member: members are initialised in order of declaration, and the
    // programs path below is built from this folder.
    test::TempDir dir;
    fs::path programs = dir / "programs";
    // Both free space values are copied into the facts on each run, so a test sets them here.
    // Writing to facts.programs_free directly would be overwritten.
    std::uint64_t programs_free = k_plenty;
    std::uint64_t downloads_free = k_plenty;
    InstallFacts facts;
    PlanStore<InstallPlan> plans;  // what the preview stores into
    int planned = 0;

    Preview() {
        fs::create_directories(programs);
        facts.platform = Platform{Os::Linux, HostArch::X86_64};
        facts.programs_root = programs;
        facts.downloads_dir = dir / "cache/downloads";
        // The flag beside each host decides whether its source is marked as redirecting to
        // mirrors: dl.example.org gets the mirror wording in its label, plain.example.org the
        // short one.
        facts.host_policy = std::make_shared<const HostPolicy>(
            HostPolicy{{{"dl.example.org", true}, {"plain.example.org", false}}, false});
        set_catalog(programs_list(), {});
    }

    // The list covers the choices a request can meet: a newer stable release beside an older
    // long-term one, a preview release, a version whose text climbs out of its folder, and one
    // without a file for this processor. Tests reach into it by index, so the order of releases
    // and artifacts matters.
    static auto programs_list() -> std::vector<ProgramSpec> {
        ProgramSpec krita;
        krita.id = "krita";
        krita.name = "Krita";
        krita.license = LicenseInfo{"GPL-3.0", "GNU GPL", "https://gnu.example"};
        const std::string url = "https://DL.example.org:443/k/../krita.zip";
        krita.releases = {
            release("5.3.0", ReleaseChannel::Stable, {artifact(Os::Linux, Arch::X86_64, ArtifactKind::Zip, url)}),
            release("5.2.9", ReleaseChannel::Lts,
                    {artifact(Os::Linux, Arch::X86_64, ArtifactKind::Zip, url),
                     artifact(Os::Windows, Arch::X86_64, ArtifactKind::Zip, url),
                     artifact(Os::Macos, Arch::X86_64, ArtifactKind::Dmg, url)}),
            release("6.0.0-beta", ReleaseChannel::Preview,
                    {artifact(Os::Linux, Arch::X86_64, ArtifactKind::AppImage,
                              "https://plain.example.org/krita.AppImage")}),
            release("1.0-x/../../../evil", ReleaseChannel::Stable, {artifact(Os::Linux, Arch::X86_64, ArtifactKind::Zip, url)}),
            release("5.0", ReleaseChannel::Stable, {artifact(Os::Linux, Arch::Aarch64, ArtifactKind::Zip, url)}),
        };
        // Index 2 is 6.0.0-beta. Its AppImage is raised to the size that brings the largeDownload
        // note, which the other artifacts with 1000 bytes do not get.
        krita.releases[2].artifacts[0].size = k_large_download_bytes;
        // A program with nothing but a preview release, which a request without version and
        // channel must refuse instead of falling back to it.
        ProgramSpec preview_only;
        preview_only.id = "nightly";
        preview_only.name = "Nightly";
        preview_only.releases = {
            release("1.0", ReleaseChannel::Preview, {artifact(Os::Linux, Arch::X86_64, ArtifactKind::Zip, url)})};
        return {krita, preview_only};
    }

    // Builds a new catalog and swaps it in whole, so later runs see only the new one. A warning
    // passed here shows up as the catalogExpired note of a plan.
    void set_catalog(std::vector<ProgramSpec> programs_in, std::vector<std::string> warnings) {
        auto catalog = std::make_shared<Catalog>();
        catalog->sequence = 42;
        catalog->programs = std::move(programs_in);
        auto loaded = std::make_shared<LoadedCatalog>();
        loaded->catalog = catalog;
        loaded->warnings = std::move(warnings);
        facts.catalog = loaded;
    }

    auto run(const std::string& program, std::optional<std::string> version = std::nullopt,
             std::optional<ReleaseChannel> channel = std::nullopt) -> std::expected<InstallPlan, CoreError> {
        facts.request = InstallPreviewReq{program, std::move(version), channel};
        facts.programs_free = programs_free;
        facts.downloads_free = downloads_free;
        // The counter is padded to twelve digits, which makes an id of 36 characters like a real
        // UUID. It also grows on refused runs, so no two runs of one fixture share an id and no
        // stored plan replaces another.
        facts.plan_id = fmt::format("00000000-0000-4000-8000-{:012}", ++planned);
        auto plan = plan_install(facts);
        // Mirrors the rule that a refusal leaves the store untouched, which the tests check
        // through the size of plans.
        if (plan) plans.insert(plan->plan_id, *plan);
        return plan;
    }
};

auto kinds(const std::vector<InstallNote>& notes) -> std::string {
    std::string out;
    for (const auto& n : notes) {
        // Cuts the eight characters {"kind": from the front of each note. The closing brace stays,
        // so a note without further members reads "catalogExpired"} followed by a space, and the
        // expected strings contain those braces.
        out += std::string(json::to_text(n).substr(8));
        out += " ";
    }
    return out;
}

TEST(InstallPreview, ReleaseByVersionOrChannelAndTheKeptMembers) {
    Preview p;
    // Without version and channel the long-term release 5.2.9 is chosen, although the stable 5.3.0
    // is newer.
    auto lts = p.run("krita");
    ASSERT_THAT(lts, IsOk());
    EXPECT_EQ(lts->version, "5.2.9");
    EXPECT_EQ(lts->channel, ReleaseChannel::Lts);
    EXPECT_EQ(lts->installation_id, "plovan:krita:5.2.9");
    EXPECT_EQ(lts->target_path, p.programs / "krita" / "5.2.9");
    EXPECT_EQ(lts->programs_root, p.programs);
    EXPECT_EQ(lts->catalog_sequence, 42U);
    // Release 1, artifact 0 is the Linux file of 5.2.9. The plan must carry it unchanged, not the
    // Windows or macOS file standing beside it.
    EXPECT_EQ(lts->artifact_spec, p.facts.catalog->catalog->programs[0].releases[1].artifacts[0]);
    // The host is shown in small letters and without the port, while the address itself is kept
    // exactly as the catalog spells it.
    EXPECT_EQ(lts->source.host, "dl.example.org");
    EXPECT_EQ(lts->source.url, "https://DL.example.org:443/k/../krita.zip");
    EXPECT_EQ(lts->source.label, "dl.example.org (offizielle Quelle, Spiegelserver möglich)");
    EXPECT_TRUE(lts->source.mirror_redirects);
    // Download and unpacked limit together, 1000 + 5000. This is the total that is displayed; the
    // free space checks compare each folder with its own share.
    EXPECT_EQ(lts->target.required_bytes, 6000U);
    EXPECT_EQ(lts->target.available_bytes, k_plenty);
    EXPECT_EQ(lts->plan_id.size(), 36U);

    auto stable = p.run("krita", std::nullopt, ReleaseChannel::Stable);
    ASSERT_THAT(stable, IsOk());
    EXPECT_EQ(stable->version, "5.3.0");
    auto exact = p.run("krita", "5.3.0", ReleaseChannel::Lts);  // the version wins
    ASSERT_THAT(exact, IsOk());
    EXPECT_EQ(exact->version, "5.3.0");
    auto preview = p.run("krita", std::nullopt, ReleaseChannel::Preview);
    ASSERT_THAT(preview, IsOk());
    EXPECT_EQ(preview->source.label, "plain.example.org (offizielle Quelle)");
    // Each of the four successful runs above stored a plan of its own.
    EXPECT_EQ(p.plans.size(), 4U);
}

TEST(InstallPreview, RefusalsStoreNothing) {
    Preview p;
    struct Case {
        std::string name;
        std::string program;
        std::optional<std::string> version;
        std::optional<ReleaseChannel> channel;
        std::string kind;
    };
    // The last case differs from the others in kind: the catalog does offer that version, but its
    // text would lead the target path out of the programs folder, so the input is refused and not
    // the platform. Version 5.0 exists too, but only for Aarch64.
    const Case cases[] = {
        {"unknown program", "gimp", std::nullopt, std::nullopt, "notFound"},
        {"only preview releases", "nightly", std::nullopt, std::nullopt, "unsupportedPlatform"},
        {"version without a linux x86 file", "krita", "5.0", std::nullopt, "unsupportedPlatform"},
        {"version not offered", "krita", "9.9", std::nullopt, "unsupportedPlatform"},
        {"version that does not parse", "krita", "kaputt", std::nullopt, "unsupportedPlatform"},
        {"hostile version text", "krita", "1.0-x/../../../evil", std::nullopt, "invalidInput"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = p.run(c.program, c.version, c.channel);
        ASSERT_THAT(plan, IsError());
        const auto app = app_error_from_core(plan.error());
        // The text {"kind":" has nine characters, so the comparison covers the start of the JSON
        // up to the end of the expected kind and leaves out what follows.
        EXPECT_EQ(json::to_text(app).substr(0, 9 + c.kind.size()), R"({"kind":")" + c.kind);
        if (c.kind == "invalidInput") {
            EXPECT_NE(json::to_text(app).find(R"("field":"version")"), std::string::npos) << json::to_text(app);
        }
    }
    EXPECT_EQ(p.plans.size(), 0U);
    // Planning must not create folders either, neither for the program nor for the hostile
    // version.
    EXPECT_TRUE(fs::is_empty(p.programs));
}

TEST(InstallPreview, FreeSpaceAtTheBoundaryOfEachFolder) {
    struct Case {
        std::uint64_t programs;
        std::uint64_t downloads;
        std::optional<std::string> full;  // none: passes
    };
    Preview probe;
    const fs::path downloads = probe.facts.downloads_dir;
    // Exactly enough is enough: 5000 bytes for unpacking and 1000 for the download both pass, and
    // one byte less fails. Each folder is compared on its own, so 5000 free in the programs folder
    // passes even though the plan reports 6000 required bytes.
    const Case cases[] = {
        {5000, 1000, std::nullopt},
        {4999, 1000, "programs"},
        {5000, 999, "downloads"},
        {4999, 999, "programs"},  // the programs folder is tested first
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so that the empty store checked at the end cannot be
        // affected by the plan of the passing case.
        Preview p;
        p.programs_free = c.programs;
        p.downloads_free = c.downloads;
        auto plan = p.run("krita");
        if (!c.full) {
            ASSERT_THAT(plan, IsOk());
            // The plan reports the free space of the programs folder, not that of the downloads
            // folder.
            EXPECT_EQ(plan->target.available_bytes, c.programs);
            continue;
        }
        ASSERT_THAT(plan, IsError());
        // The error is nested: the core error holds an install error, which holds DiskFull. Each
        // level is tested before the next is read, since get_if gives a null pointer for another
        // alternative.
        const auto* install = std::get_if<CoreError::Install>(&plan.error().value);
        ASSERT_NE(install, nullptr);
        const auto* full = std::get_if<InstallError::DiskFull>(&install->error.value);
        ASSERT_NE(full, nullptr);
        if (*c.full == "programs") {
            EXPECT_EQ(full->path, p.programs);
            EXPECT_EQ(full->needed, 5000U);
            EXPECT_EQ(full->available, 4999U);
        } else {
            EXPECT_EQ(full->path, p.facts.downloads_dir);
            EXPECT_EQ(full->needed, 1000U);
        }
        EXPECT_EQ(p.plans.size(), 0U);
    }
}

TEST(InstallPreview, NotesInTheirOrderPerSystem) {
    Preview p;
    // A resumable part file of the lts artifact, its record naming the normalised address.
    p.facts.partial_downloads.emplace(
        "aa11", PartFileState{PartMeta{"https://dl.example.org/krita.zip", std::nullopt, std::nullopt, 1000}, 300});
    p.set_catalog(Preview::programs_list(), {"abgelaufen"});
    auto linux_plan = p.run("krita");
    ASSERT_THAT(linux_plan, IsOk());
    // The part file is recognised although its record and the catalog spell the address
    // differently. The 300 bytes are its present size out of the expected 1000.
    EXPECT_EQ(kinds(linux_plan->notes), R"("catalogExpired"} "resumeAvailable","bytesDone":300} )");

    // A large AppImage without FUSE.
    auto appimage = p.run("krita", std::nullopt, ReleaseChannel::Preview);
    ASSERT_THAT(appimage, IsOk());
    // The AppImage has the checksum aa11 as well but gets no resume note, because the record names
    // another address and another size. The size note comes before the expired catalog, and the
    // system's own note comes last.
    EXPECT_EQ(kinds(appimage->notes),
              R"("largeDownload","bytes":104857600} "catalogExpired"} "linuxFuseMissing","fallback":"extractAndRun"} )");

    // The warning and the part file are taken away so that only the notes tied to the system
    // remain.
    p.set_catalog(Preview::programs_list(), {});
    p.facts.partial_downloads.clear();
    p.facts.platform.os = Os::Windows;
    auto windows = p.run("krita");
    ASSERT_THAT(windows, IsOk());
    EXPECT_EQ(kinds(windows->notes), R"("windowsSmartScreenNotExpected"} )");

    p.facts.platform.os = Os::Macos;
    auto mac = p.run("krita");
    ASSERT_THAT(mac, IsOk());
    // 6.0.0-beta is the newest of all releases, whatever its channel or system.
    EXPECT_EQ(kinds(mac->notes), R"("macosNotarizationCheck"} "intelMacOldRelease","version":"5.2.9"} )");
    // The same x86-64 file is still offered on an Aarch64 Mac, but the note about an old release
    // for Intel machines goes away.
    p.facts.platform.arch = HostArch::Aarch64;
    auto arm = p.run("krita");
    ASSERT_THAT(arm, IsOk());
    EXPECT_EQ(kinds(arm->notes), R"("macosNotarizationCheck"} )");
}

TEST(InstallPreview, ReplacesAndExistingOverThreeKindsOfInstallations) {
    Preview p;
    PersistedState state = empty_persisted_state();
    // Both versions lie below the planned 5.2.9, so either could be replaced; the test expects
    // 5.1.0, the lower and first listed one.
    for (const char* version : {"5.1.0", "5.2.0"}) {
        StoredInstallation s;
        s.id = stored_installation_id("krita", version);
        s.program_id = "krita";
        s.version = version;
        s.kind = "Zip";
        s.path = (p.programs / "krita" / version).string();
        s.launcher = LauncherExe{"krita"};
        state.installations.push_back(s);
    }
    InstallationView detected{.id = "system:krita:abc", .program_id = "krita", .launchable = true};
    InstallationView manual{.id = "manual:krita:def", .program_id = "krita", .launchable = true};
    manual.kind = InstallKind::Manual;
    InstallationView other{.id = "system:gimp:1", .program_id = "gimp", .launchable = true};
    // The stored records are turned into views and the detected ones follow. The gimp entry stands
    // between the two krita entries to show that filtering by program keeps the order of the rest.
    p.facts.installations = list_installations(state.installations, p.facts.catalog->catalog.get(), p.facts.platform,
                                               {detected, other, manual}, SystemFolders{{}, p.dir / "no-fuse", {}},
                                               std::nullopt);
    auto plan = p.run("krita");
    ASSERT_THAT(plan, IsOk());
    // Tested before it is read, because a plan may have nothing to replace.
    ASSERT_TRUE(plan->replaces);
    EXPECT_EQ(plan->replaces->id, "plovan:krita:5.1.0");
    std::vector<std::string> ids;
    // All krita installations are listed, including the one already named in replaces and those
    // found on the system or added by hand.
    for (const auto& v : plan->existing) ids.push_back(v.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"plovan:krita:5.1.0", "plovan:krita:5.2.0", "system:krita:abc",
                                             "manual:krita:def"}));
}

TEST(InstallPreview, TheTwentyFirstPlanPushesOutTheFirst) {
    Preview p;
    std::vector<std::string> ids;
    // One more than the store holds: with a limit of 20 the plan from the first pass is pushed
    // out, and the one from the second is still there.
    for (int i = 0; i < 21; ++i) {
        auto plan = p.run("krita");
        ASSERT_THAT(plan, IsOk());
        ids.push_back(plan->plan_id);
    }
    EXPECT_EQ(p.plans.size(), 20U);
    EXPECT_THAT(p.plans.take(ids.front()), IsError());
    EXPECT_THAT(p.plans.take(ids[1]), IsOk());
    EXPECT_THAT(p.plans.take(ids.back()), IsOk());
}

// The gathering through a whole context: what it asks in which order, the part
// file it reads, and the preview storing only a plan that was made.
TEST(InstallPreview, GatheringAsksTheContextAndThePreviewStoresOnlyAPlan) {
    test::TempDir dir;
    const fs::path programs = dir / "programs";
    fs::create_directories(programs);
    AppContext ctx;
    Settings settings = default_settings(SettingsFolders{dir / "config", dir / "data", dir / "docs"});
    // Set before the settings go into the store, since the gathering reads the programs folder
    // from there.
    settings.programs_dir = programs.string();
    ctx.settings = std::make_unique<SettingsStore>(dir / "config/settings.json", settings);
    ctx.state = std::make_unique<StateStore>(dir / "data/state.json", empty_persisted_state());
    ctx.downloads_dir = dir / "cache/downloads";
    ctx.host_policy = std::make_shared<const HostPolicy>(HostPolicy{{{"dl.example.org", true}}, false});
    auto detect = std::make_shared<DetectContext>();
    // The path no-fuse is never created, which is why the gathered facts say that FUSE is absent.
    detect->system_folders = SystemFolders{{}, dir / "no-fuse", {}};
    ctx.detect_env = detect;
    auto catalog = std::make_shared<Catalog>();
    catalog->sequence = 42;
    catalog->programs = Preview::programs_list();
    auto loaded = std::make_shared<LoadedCatalog>();
    loaded->catalog = catalog;
    ctx.catalog = std::make_shared<CatalogStore>(dir / "catalog", std::vector<TrustedKey>{}, SemVer{}, loaded, 42);
    fs::create_directories(ctx.downloads_dir);
    // The part file is named after the artifact's checksum. Its 300 bytes and the record written
    // beside it, with the matching address and the expected 1000 bytes, make the download
    // resumable.
    const fs::path part = ctx.downloads_dir / "aa11.part";
    test::write_file(part, std::string(300, 'x'));
    test::write_file(part_meta_path(part), R"({"url":"https://dl.example.org/krita.zip","expectedSize":1000})");

    std::vector<fs::path> asked;
    // Stands in for the real disk query: it notes each folder it is asked about and always reports
    // plenty. Later calls in this test add to the same list, so the order is checked right after
    // the first gathering.
    const FreeSpaceQuery free_space = [&](const fs::path& p) -> std::expected<std::uint64_t, IoError> {
        asked.push_back(p);
        return k_plenty;
    };
    const auto facts = gather_install_facts(ctx, InstallPreviewReq{"krita", std::nullopt, std::nullopt}, free_space);
    // Programs folder first, then downloads.
    EXPECT_EQ(asked, (std::vector<fs::path>{programs, ctx.downloads_dir}));
    EXPECT_EQ(facts.programs_root, programs);
    EXPECT_FALSE(facts.fuse);
    EXPECT_EQ(facts.plan_id.size(), 36U);
    ASSERT_EQ(facts.partial_downloads.size(), 1U);
    EXPECT_EQ(facts.partial_downloads.at("aa11").size, 300U);

    // The task gathers its facts again from the context and stores the plan there itself, so no
    // fixture takes part in this.
    auto plan = install_preview_task(ctx, "krita", std::nullopt, std::nullopt, free_space);
    ASSERT_THAT(plan, IsOk());
    EXPECT_EQ(kinds(plan->notes), R"("resumeAvailable","bytesDone":300} )");
    // Taking a plan also removes it. The store is therefore empty before the refused gimp request,
    // and a size of zero afterwards shows that the refusal stored nothing.
    EXPECT_THAT(ctx.install_plans.take(plan->plan_id), IsOk());
    EXPECT_THAT(install_preview_task(ctx, "gimp", std::nullopt, std::nullopt, free_space), IsError());
    EXPECT_EQ(ctx.install_plans.size(), 0U);

    // A link standing at <programs>/krita that leads out of the programs folder.
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", programs / "krita");
    const auto linked = gather_install_facts(ctx, InstallPreviewReq{"krita", std::nullopt, std::nullopt}, free_space);
    // The path is reported as linked although no folder 5.2.9 exists behind the link: a link at a
    // parent folder is enough.
    EXPECT_TRUE(linked.linked_targets.contains(programs / "krita" / "5.2.9"));
    auto refused = install_preview_task(ctx, "krita", std::nullopt, std::nullopt, free_space);
    ASSERT_THAT(refused, IsError());
    // The refusal blames the program id, because the link stands at the program's folder and not
    // at the version's.
    EXPECT_NE(json::to_text(app_error_from_core(refused.error())).find(R"("field":"programId")"), std::string::npos);
    EXPECT_EQ(ctx.install_plans.size(), 0U);
    // Nothing may have been written through the link into the folder it points to.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace pv
