/*
 * Checks the parts an install plan is built from: its JSON form, the target directory, free space,
 * the bytes an interrupted download can resume from, version order and the lookup of
 * installations. Several tests run a table of cases through one function, so a new rule usually
 * means a new row. The space, resume and refusal tests need real files, links and folders and
 * create them in a temporary directory. The view helper feeds both the JSON test and the lookup
 * test.
 */
#include "core/install/plan.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/download/part_meta.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();

// The managed flag sets kind and managed_by_plovan together, so the two can't disagree. Location
// and time are fixed because the JSON test repeats them word for word; changing them here breaks
// it.
auto view(std::string id, std::string program, bool managed) -> InstallationView {
    InstallationView v{.id = std::move(id), .program_id = std::move(program), .launchable = true};
    v.kind = managed ? InstallKind::Plovan : InstallKind::System;
    v.managed_by_plovan = managed;
    v.location = "~/p";
    v.detected_at = "2026-01-01T00:00:00Z";
    return v;
}

// Compares the whole text, so a renamed key, a new order or a different escape fails. Members that
// view leaves unset must appear as null or an empty list, not vanish.
TEST(InstallPlanJson, EveryMemberInOrderByteForByte) {
    InstallPlan plan;
    plan.plan_id = "0f8e1c2a-1111-4222-8333-444455556666";
    plan.program_id = "krita";
    plan.program_name = "Kri\"ta\\ \x01";
    plan.version = "5.2.2";
    plan.channel = ReleaseChannel::Lts;
    plan.source = InstallSource{.label = source_label("dl.example.org", true), .host = "dl.example.org",
                                .url = "https://dl.example.org/k.AppImage", .mirror_redirects = true};
    plan.artifact = InstallArtifact{.kind = ArtifactKind::AppImage, .file_name = "k.AppImage", .size = 12,
                                    .sha256 = "AB", .checksum_source = "upstream.txt",
                                    .checksum_origin = ChecksumOrigin::PlovanPinned,
                                    .signature = SignatureSummary{.type = SignatureType::Minisign, .enforced = false,
                                                                  .url = "https://dl.example.org/k.minisig",
                                                                  .signer_fingerprints = {"F1", "F2"}}};
    plan.license = LicenseInfo{"GPL-3.0", "GNU GPL", "https://gnu.example/gpl"};
    ArtifactSpec huge;
    // A plain sum would wrap: k_max - 1 plus 5 is 3 in 64-bit arithmetic. The result has to stop
    // at k_max, which the expected text shows as 18446744073709551615, with no digit lost.
    huge.size = k_max - 1;
    huge.unpacked_size_max = 5;
    plan.target = InstallTarget{.dir = "~/Programme/krita/5.2.2", .required_bytes = required_bytes(huge),
                                .available_bytes = 7, .portable = true, .needs_admin = false};
    plan.replaces = std::nullopt;
    plan.existing = {view("system:krita:abc", "krita", false)};
    // linuxFuseMissing occurs twice with different fallbacks: notes must come out in this order,
    // neither merged nor sorted.
    plan.notes = {NoteResumeAvailable{3}, NoteLinuxFuseMissing{FuseFallback::ExtractAndRun},
                  NoteMacosNotarizationCheck{}, NoteMacosNotNotarized{}, NoteIntelMacOldRelease{"5.1"},
                  NoteLinuxFuseMissing{FuseFallback::Extracted}, NoteWindowsSmartScreenNotExpected{},
                  NoteLargeDownload{104857600}, NoteCatalogExpired{}};
    plan.created_at = "2026-12-19T10:00:00Z";
    plan.expires_at = "2026-12-19T10:10:00Z";
    // Kept members never reach the page.
    plan.installation_id = "plovan:krita:5.2.2";
    plan.target_path = "/home/u/Programme/krita/5.2.2";
    plan.catalog_sequence = 99;

    // The label ends in a parenthesis followed by a quote, which would close a plain raw string,
    // hence the x delimiter on that line. The control character must come out as a six-character
    // escape.
    const std::string expected =
        R"({"planId":"0f8e1c2a-1111-4222-8333-444455556666","programId":"krita","programName":"Kri\"ta\\ )" "\\u0001" R"(",)"
        R"("version":"5.2.2","channel":"lts",)"
        R"x("source":{"label":"dl.example.org (offizielle Quelle, Spiegelserver möglich)","host":"dl.example.org",)x"
        R"("url":"https://dl.example.org/k.AppImage","mirrorRedirects":true},)"
        R"("artifact":{"kind":"appImage","fileName":"k.AppImage","size":12,"sha256":"AB",)"
        R"("checksumSource":"upstream.txt","checksumOrigin":"plovanPinned","signature":{"type":"minisign",)"
        R"("enforced":false,"url":"https://dl.example.org/k.minisig","signerFingerprints":["F1","F2"]}},)"
        R"("license":{"spdx":"GPL-3.0","name":"GNU GPL","url":"https://gnu.example/gpl"},)"
        R"("target":{"dir":"~/Programme/krita/5.2.2","requiredBytes":18446744073709551615,"availableBytes":7,)"
        R"("portable":true,"needsAdmin":false},"replaces":null,)"
        R"("existing":[{"id":"system:krita:abc","programId":"krita","version":null,"kind":"system",)"
        R"("managedByPlovan":false,"location":"~/p","launchable":true,"problems":[],"installedAt":null,)"
        R"("detectedAt":"2026-01-01T00:00:00Z","verified":null,"setupScopeId":null}],)"
        R"("notes":[{"kind":"resumeAvailable","bytesDone":3},{"kind":"linuxFuseMissing","fallback":"extractAndRun"},)"
        R"({"kind":"macosNotarizationCheck"},{"kind":"macosNotNotarized"},)"
        R"({"kind":"intelMacOldRelease","version":"5.1"},{"kind":"linuxFuseMissing","fallback":"extracted"},)"
        R"({"kind":"windowsSmartScreenNotExpected"},{"kind":"largeDownload","bytes":104857600},)"
        R"({"kind":"catalogExpired"}],"createdAt":"2026-12-19T10:00:00Z","expiresAt":"2026-12-19T10:10:00Z"})";
    EXPECT_EQ(serialize_install_plan(plan), expected);

    // Second pass for the empty forms: a missing signature becomes null, cleared lists become [],
    // and without redirects the label no longer mentions mirrors.
    plan.artifact.signature = std::nullopt;
    plan.source.label = source_label("dl.example.org", false);
    plan.existing.clear();
    plan.notes.clear();
    const std::string bare = serialize_install_plan(plan);
    EXPECT_NE(bare.find(R"("checksumOrigin":"plovanPinned","signature":null},)"), std::string::npos);
    EXPECT_NE(bare.find(R"x("label":"dl.example.org (offizielle Quelle)")x"), std::string::npos);
    EXPECT_NE(bare.find(R"("replaces":null,"existing":[],"notes":[],)"), std::string::npos);
}

// Only a Dmg with a bundle name goes directly under the root, as /opt/p/Blender.app. A Dmg without
// one, or a Zip that carries one, gets root, program id and version.
TEST(InstallTargetDir, DmgWithBundleNameElseProgramAndVersion) {
    struct Case {
        ArtifactKind kind;
        std::optional<std::string> app;
        fs::path expected;
    };
    const Case cases[] = {
        {ArtifactKind::Dmg, "Blender.app", "/opt/p/Blender.app"},
        {ArtifactKind::Dmg, std::nullopt, "/opt/p/blender/4.2.0"},
        {ArtifactKind::Zip, "Blender.app", "/opt/p/blender/4.2.0"},
    };
    for (const auto& c : cases) {
        ArtifactSpec a;
        a.kind = c.kind;
        a.mac_app_name = c.app;
        EXPECT_EQ(install_target_dir("/opt/p", "blender", "4.2.0", a), c.expected);
        auto checked = checked_install_target_dir("/opt/p", "blender", "4.2.0", a);
        ASSERT_THAT(checked, IsOk());
        EXPECT_EQ(*checked, c.expected);
    }
}

// Slashes, climbing with .. and an empty version must be refused with an error that names the
// field at fault and gives a reason.
TEST(InstallTargetDir, HostileCatalogTextsAreRefused) {
    test::TempDir dir;
    const fs::path programs = dir / "programs";
    fs::create_directories(programs);
    fs::create_directories(dir / "outside");
    // As text, linked is an ordinary single name. Only a look at the disk shows that
    // programs/linked/1.0 would land in outside, so the check can't work on strings alone.
    fs::create_directory_symlink(dir / "outside", programs / "linked");
    struct Case {
        std::string program;
        std::string version;
        std::string field;
    };
    const Case cases[] = {
        {"krita", "../../etc", "version"}, {"krita", "1/2", "version"}, {"krita", "..", "version"},
        {"krita", "", "version"},          {"../x", "1.0", "programId"}, {"a/b", "1.0", "programId"},
        {"linked", "1.0", "programId"},
    };
    ArtifactSpec a;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.version);
        auto checked = checked_install_target_dir(programs, c.program, c.version, a);
        ASSERT_THAT(checked, IsError());
        const auto* invalid = std::get_if<InstallError::InvalidInput>(&checked.error().value);
        ASSERT_NE(invalid, nullptr);
        EXPECT_EQ(invalid->field, c.field);
        EXPECT_FALSE(invalid->reason.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

// The target need not exist yet: the query climbs from a/b/c/d over four missing levels to the
// temporary directory.
TEST(AvailableSpace, ClimbsToTheNearestExistingAncestorAndSaturates) {
    test::TempDir dir;
    auto deep = available_space(dir / "a/b/c/d");
    auto here = available_space(dir.path());
    ASSERT_THAT(deep, IsOk());
    ASSERT_THAT(here, IsOk());
    EXPECT_GT(*here, 0U);
    // No component of this relative path exists, so climbing runs out of named parents; the query
    // must still succeed, as it does for the current directory.
    auto relative = available_space("pv-missing-relative/x/y");
    auto dot = available_space(".");
    ASSERT_THAT(relative, IsOk());
    ASSERT_THAT(dot, IsOk());

    struct Case {
        unsigned long frsize;
        unsigned long bsize;
        std::uint64_t bavail;
        std::uint64_t expected;
    };
    // f_bavail counts in units of f_frsize, so 4096 * 10 gives 40960 and f_bsize is ignored. With
    // f_frsize 0, f_bsize steps in: 512 * 10 = 5120. The third product exceeds 64 bits and is held
    // at k_max.
    const Case cases[] = {
        {4096, 512, 10, 40960},
        {0, 512, 10, 5120},
        {4096, 4096, k_max / 1024, k_max},
        {0, 0, 10, 0},
    };
    for (const auto& c : cases) {
        // The struct keyword is required, because the function of the same name hides the type.
        // The braces zero the fields not set here.
        struct statvfs s {};
        s.f_frsize = c.frsize;
        s.f_bsize = c.bsize;
        s.f_bavail = static_cast<fsblkcnt_t>(c.bavail);
        EXPECT_EQ(space_from_statvfs(s), c.expected) << c.frsize << " " << c.bsize << " " << c.bavail;
    }
}

// Resuming needs a readable record with the same URL and expected size, and a part file neither
// empty nor complete. Of 10 bytes, 9 on disk return 9, while 10 return 0.
TEST(ResumableBytes, OnlyAMatchingShorterPartFile) {
    test::TempDir dir;
    const fs::path part = dir / "abc.part";
    const std::string url = "https://dl.example.org/k.zip";
    struct Case {
        std::string name;
        std::optional<std::string> record;  // none: no record file
        std::optional<std::size_t> part_size;
        std::uint64_t expected;
    };
    const std::string good = R"({"url":"https://dl.example.org/k.zip","etag":null,"expectedSize":10})";
    // Unknown members, surrounding blanks and absent tags are accepted. A repeated key or trailing
    // text makes the record useless even though URL and size could still be read from it.
    const Case cases[] = {
        {"one byte short", good, 9, 9},
        {"exactly complete", good, 10, 0},
        {"empty part", good, 0, 0},
        {"no part file", good, std::nullopt, 0},
        {"no record", std::nullopt, 5, 0},
        {"url differs in case", R"({"url":"https://dl.example.org/K.zip","expectedSize":10})", 5, 0},
        {"size differs", R"({"url":"https://dl.example.org/k.zip","expectedSize":11})", 5, 0},
        {"extra members and absent tags",
         R"( {"url":"https://dl.example.org/k.zip","more":[1,2],"lastModified":null,"expectedSize":10} )", 4, 4},
        {"missing size", R"({"url":"https://dl.example.org/k.zip"})", 5, 0},
        {"repeated key", R"({"url":"https://dl.example.org/k.zip","expectedSize":10,"expectedSize":10})", 5, 0},
        {"trailing text", good + "x", 5, 0},
        {"half written", good.substr(0, 20), 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Files left by the previous case would spoil the rows that want no part or no record.
        // Removing a missing path is not an error.
        fs::remove(part);
        fs::remove(part_meta_path(part));
        if (c.record) test::write_file(part_meta_path(part), *c.record);
        if (c.part_size) test::write_file(part, std::string(*c.part_size, 'x'));
        EXPECT_EQ(resumable_bytes(part, url, 10), c.expected);
    }
}

TEST(Versions, CompareAndNewestRelease) {
    struct Order {
        const char* a;
        const char* b;
        int sign;
    };
    // Numbers compare as numbers, so 1.10 beats 1.9, and missing ones count as zero. A suffix
    // ranks below the plain version. Suffixes compare as text: rc10 comes before rc2 because 1
    // sorts before 2.
    const Order orders[] = {
        {"1.10", "1.9", 1}, {"2.0", "2.0.0", 0}, {"4.2.0", "4.2.0-rc1", 1}, {"1.0-alpha", "1.0-beta", -1},
        {"1.0-rc10", "1.0-rc2", -1}, {"1.0-rc", "1.0-rc1", -1},
    };
    for (const auto& o : orders) {
        const auto a = parse_version(o.a);
        const auto b = parse_version(o.b);
        ASSERT_TRUE(a && b) << o.a << " " << o.b;
        const auto c = compare_versions(*a, *b);
        EXPECT_EQ(c < 0 ? -1 : (c > 0 ? 1 : 0), o.sign) << o.a << " vs " << o.b;
    }

    auto releases = [](std::vector<std::string> versions) {
        std::vector<ReleaseSpec> out;
        for (auto& v : versions) out.push_back(ReleaseSpec{.version = std::move(v)});
        return out;
    };
    struct Newest {
        std::vector<std::string> versions;
        std::optional<std::string> text;
    };
    // An unreadable version such as kaputt is skipped without spoiling the others; if nothing
    // readable is left, the result is empty.
    const Newest cases[] = {
        {{"4.1.1", "4.2.0-beta", "4.2.0"}, "4.2.0"},
        {{"4.2.0", "kaputt", "4.1"}, "4.2.0"},
        {{"2.0", "2.0.0"}, "2.0.0"},  // the later of two equal ones
        {{"kaputt"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto newest = newest_release(releases(c.versions));
        ASSERT_EQ(newest.has_value(), c.text.has_value());
        if (newest) {
            EXPECT_EQ(newest->text, *c.text);
        }
    }
}

// find_installation works as a cursor: it starts at the caller's position and moves it past the
// match, so repeated calls walk the list. Only managed installations count.
TEST(PlanHelpers, FindInstallationSkipsDetectedOnes) {
    const std::vector<InstallationView> views = {
        view("system:krita:1", "krita", false), view("plovan:gimp:2", "gimp", true),
        view("plovan:krita:5", "krita", true), view("plovan:krita:6", "krita", true)};
    std::size_t position = 0;
    auto first = find_installation(views, position, "krita");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "plovan:krita:5");
    // The detected krita at 0 and gimp at 1 are passed over and the match sits at 2. Were the
    // position left there, the next call would find the same entry again.
    EXPECT_EQ(position, 3U);
    auto second = find_installation(views, position, "krita");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, "plovan:krita:6");
    EXPECT_FALSE(find_installation(views, position, "krita"));
    // Here the detected installation counts too, hence 3 and not 2. The program id is compared
    // with its case.
    EXPECT_EQ(installations_of_program(views, "krita").size(), 3U);
    EXPECT_TRUE(installations_of_program(views, "Krita").empty());

    SignatureSpec spec{.type = SignatureType::Pgp, .enforce = true, .url = "u", .public_keys = {"KEY"},
                       .fingerprints = {"A", "B"}};
    EXPECT_EQ(signature_summary(spec), (SignatureSummary{SignatureType::Pgp, true, "u", {"A", "B"}}));
}

}  // namespace
}  // namespace pv
