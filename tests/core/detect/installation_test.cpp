/*
 * Checks the data that describes found installations: its JSON form, its sort order, the lookup of
 * setup targets by program, and the test for FUSE support. The JSON and sorting tests build their
 * views by hand and touch no disk, while the FUSE test adds and removes files in a DetectTree and
 * asks again after each step. JSON is compared as exact text, so key order and spelling are part
 * of what is fixed here.
 */
#include "core/detect/installation.h"

#include <gtest/gtest.h>

#include "tests/core/detect/detect_tree.h"

namespace pv {
namespace {

using test::DetectTree;
using test::put;

// serialize_installation_view writes a complete object, braces included, so no begin_object is
// needed around it.
auto view_json(const InstallationView& view) -> std::string {
    json::Writer w;
    serialize_installation_view(view, w);
    return w.take();
}

// The first view leaves four optional fields unset: version, installedAt, verified and
// setupScopeId. Their keys must still appear, with null as the value.
TEST(InstallationJson, WritesEveryKeyInOrderWithNulls) {
    InstallationView bare;
    bare.id = "flatpak:org.kde.krita";
    bare.program_id = "krita";
    bare.kind = InstallKind::Flatpak;
    bare.location = "org.kde.krita";
    bare.launchable = true;
    bare.problems = {ProblemVersionUnknown{}};
    bare.detected_at = "2026-10-16T12:00:00Z";
    EXPECT_EQ(view_json(bare),
              R"({"id":"flatpak:org.kde.krita","programId":"krita","version":null,"kind":"flatpak",)"
              R"("managedByPlovan":false,"location":"org.kde.krita","launchable":true,)"
              R"("problems":[{"kind":"versionUnknown"}],"installedAt":null,"detectedAt":"2026-10-16T12:00:00Z",)"
              R"("verified":null,"setupScopeId":null})");

    InstallationView full = bare;
    full.version = "5.2.2";
    full.kind = InstallKind::Plovan;
    full.managed_by_plovan = true;
    full.installed_at = "2026-10-01T08:00:00Z";
    full.verified = StoredVerified{"ab12", 7, true};
    full.setup_scope_id = "scope-1";
    // ProblemFuseMissing is listed twice because its fallback has two spellings to check,
    // "extracted" and "extractAndRun".
    full.problems = {ProblemExecutableMissing{}, ProblemFuseMissing{ArchiveMode::Extracted}, ProblemNotNotarized{},
                     ProblemSetupNotSupported{SetupUnsupportedReason::NoPack},
                     ProblemStaleCatalogVersion{"5.3.0"}, ProblemEndOfSupportSoon{"2027-01-01"},
                     ProblemFuseMissing{ArchiveMode::ExtractAndRun}};
    json::Writer w;
    // The json_field functions write a key with its value, so they need an object that is already
    // open.
    w.begin_object();
    json_field_installation_problems(full.problems, w);
    json_field_verified(full.verified, w);
    // An empty list is written as [], not as null and not left out.
    json_field_installation_views("existing", {}, w);
    w.end_object();
    EXPECT_EQ(w.take(),
              R"({"problems":[{"kind":"executableMissing"},{"kind":"fuseMissing","fallback":"extracted"},)"
              R"({"kind":"notNotarized"},{"kind":"setupNotSupported","reason":"noPack"},)"
              R"({"kind":"staleCatalogVersion","latest":"5.3.0"},{"kind":"endOfSupportSoon","until":"2027-01-01"},)"
              R"({"kind":"fuseMissing","fallback":"extractAndRun"}],)"
              R"("verified":{"sha256":"ab12","catalogSequence":7,"signatureChecked":true},"existing":[]})");
    // Searching for both keys as one piece of text also checks that they are neighbours.
    EXPECT_NE(view_json(full).find(R"("kind":"plovan","managedByPlovan":true)"), std::string::npos);
    EXPECT_NE(view_json(full).find(R"("installedAt":"2026-10-01T08:00:00Z")"), std::string::npos);
    EXPECT_TRUE(view_json(full).ends_with(R"("setupScopeId":"scope-1"})"));
}

TEST(SortInstallations, OwnFirstThenKindKeepingOrder) {
    auto view = [](std::string id, InstallKind kind, bool own) {
        InstallationView v;
        v.id = std::move(id);
        v.kind = kind;
        v.managed_by_plovan = own;
        return v;
    };
    std::vector<InstallationView> list = {view("m", InstallKind::Manual, false), view("s2", InstallKind::System, false),
                                          view("f", InstallKind::Flatpak, false), view("p1", InstallKind::Plovan, true),
                                          view("s1", InstallKind::System, false), view("p2", InstallKind::Plovan, true)};
    // The sort must be stable. The input order is m s2 f p1 s1 p2; s2 stays ahead of s1 because it
    // came first, although its id would sort later.
    sort_installations(list);
    std::string order;
    for (const auto& v : list) order += v.id + " ";
    EXPECT_EQ(order, "p1 p2 s2 s1 f m ");
}

TEST(TargetsOfProgram, StepsThroughTheMatches) {
    const std::vector<SetupTarget> targets = {{"a", "krita", "/a", {}, {}, InstallKind::System},
                                              {"b", "gimp", "/b", {}, {}, InstallKind::System},
                                              {"c", "krita", "/c", {}, {}, InstallKind::Manual}};
    // The caller holds the place between calls and starts at 0. The first call returns a, the
    // second skips b because it belongs to gimp and returns c, and the third finds nothing left.
    std::size_t position = 0;
    EXPECT_EQ(targets_of_program(targets, position, "krita")->installation_id, "a");
    EXPECT_EQ(targets_of_program(targets, position, "krita")->installation_id, "c");
    EXPECT_EQ(targets_of_program(targets, position, "krita"), std::nullopt);
}

TEST(FuseAvailable, NeedsTheDeviceAndOneLibrary) {
    DetectTree tree;
    const auto& folders = tree.context.system_folders;
    // This is the second of the two library folders. The first, usr/lib, does not exist yet, and
    // its absence must not keep the search from going on.
    put(tree.dir / "lib/libfuse.so.2", "");
    EXPECT_FALSE(fuse_available(folders));  // no device, whatever libraries exist
    // An ordinary empty file is enough here, so the check is about the path existing and not about
    // its being a device.
    put(folders.dev_fuse, "");
    EXPECT_TRUE(fuse_available(folders));
    std::filesystem::remove(tree.dir / "lib/libfuse.so.2");
    EXPECT_FALSE(fuse_available(folders));
    std::filesystem::create_directories(tree.dir / "usr/lib");
    // A library may be a symbolic link. The link points at the dev_fuse file simply because that
    // file exists.
    std::filesystem::create_symlink(folders.dev_fuse, tree.dir / "usr/lib/libfuse.so.2");
    EXPECT_TRUE(fuse_available(folders));
}

}  // namespace
}  // namespace pv
