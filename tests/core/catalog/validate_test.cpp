/*
 * Checks the rules that validate_catalog applies to a catalog already held in memory, from version
 * compatibility down to single fields of programs, links, print profiles and models. Most tests
 * are tables: run takes a new copy of a passing catalog, lets the row change it, validates it
 * against a fixed host policy, app version and time, and compares the displayed error. Validation
 * stops at the first fault, so the expected texts also pin down the order of the rules. An expired
 * catalog is no error; it succeeds and returns a warning.
 */
#include "core/catalog/validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error/display.h"
#include "core/error/path_error.h"
#include "core/platform/rel_path.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;
using pv::test::IsOkWhen;

namespace pv {
namespace {

using namespace std::chrono;

// Downloads from both hosts are accepted: the base artifact lies on download.kde.org and the base
// model on github.com. Neither entry covers another port, so github.com:8443 is refused.
const HostPolicy k_policy{{{"download.kde.org", true}, {"github.com", false}}, false};
// Lies between the base catalog's generated_at and expires_at, so the base counts as current on
// whatever day the tests run.
const auto k_now = sys_days{2026y / 12 / 1};
// Sits between the 0.1.0 the base catalog asks for and the 0.3.0 used to provoke an incompatible
// catalog.
const SemVer k_app = parse_semver("0.2.0").value();

// Builds a catalog that passes every rule without a warning. Each call returns an independent
// object, so a row can spoil it freely. Several values are the reference point for rows elsewhere:
// changing the size, the dpi values, the pixel limits or the version means adjusting the rows that
// step just past them.
auto base() -> Catalog {
    Catalog c;
    c.schema_version = 1;
    c.sequence = 7;
    c.generated_at = "2026-10-16T12:00:00Z";
    c.expires_at = "2027-04-16T00:00:00Z";
    c.min_app_version = "0.1.0";
    ProgramSpec p;
    p.id = "krita";
    p.name = "Krita";
    p.homepage = "https://krita.org";
    p.license = {"GPL-3.0-or-later", "GPL", "https://www.gnu.org/licenses/gpl-3.0.html"};
    p.description = "Malen";
    // Filled in so that rows can write through setup-> without checking for a value first.
    p.setup = SetupSpec{"krita", ">=5.2, <6", {RootKind::KritaResources}, ConfigVersionDir::None};
    ArtifactSpec a;
    a.os = Os::Linux;
    a.arch = Arch::X86_64;
    a.kind = ArtifactKind::AppImage;
    a.url = "https://download.kde.org/stable/krita/krita-5.3.4.1-x86_64.AppImage";
    a.file_name = "krita-5.3.4.1-x86_64.AppImage";
    a.size = 100;
    a.sha256 = std::string(64, 'a');
    a.checksum_source = "https://download.kde.org/stable/krita/sums.txt";
    // Equal to size, which is the smallest permitted value; the row that sets 99 is refused.
    a.unpacked_size_max = 100;
    a.launch.exe = "krita-5.3.4.1-x86_64.AppImage";
    p.releases = {ReleaseSpec{"5.3.4.1", ReleaseChannel::Stable, std::nullopt, {a}}};
    c.programs = {p};
    c.links = {LinkSpec{"affinity", "Affinity", "https://example.com/affinity", "Verweis", std::nullopt}};
    PrintProfile q;
    q.id = "shirtigo-tee-front";
    q.techniques = {PrintTechnique::Dtg};
    q.print_area_mm = {330, 450};
    q.target_dpi = 300;
    q.error_below_dpi = 150;
    q.min_px_per_side = 1000;
    q.max_px_per_side = 10500;
    q.alpha = {13, 252, 12, 2, 0.001, 0.01, Severity::Info, Severity::Error};
    c.print_profiles = {q};
    c.models = {ModelSpec{"u2net", "U2Net", {}, "https://github.com/m/u2net.onnx", 1, std::string(64, 'b'), "x"}};
    return c;
}

// These helpers return references into the catalog passed in, so a row changes the object that is
// validated afterwards. They take the first element without a check and therefore need non-empty
// lists. A push_back on one of those lists can invalidate a reference obtained earlier, so call
// the helper again instead of keeping the result.
auto program(Catalog& c) -> ProgramSpec& { return c.programs[0]; }
auto release(Catalog& c) -> ReleaseSpec& { return c.programs[0].releases[0]; }
auto artifact(Catalog& c) -> ArtifactSpec& { return c.programs[0].releases[0].artifacts[0]; }
// The base artifact has no signature. This installs one that passes and returns it, so that a row
// can break a single field. Calling it again starts over from the valid signature. The fingerprint
// is 40 capital letters A, which also shows that capitals are accepted there, unlike in sha256.
auto with_signature(Catalog& c) -> SignatureSpec& {
    artifact(c).signature = SignatureSpec{SignatureType::Pgp, true, "https://download.kde.org/a.sig", {"KEY"},
                                          {std::string(40, 'A')}};
    return *artifact(c).signature;
}

// Path prefixes as they appear in error texts: programs are named by id, releases by version and
// artifacts by index. They hold only while a row leaves id and version alone; a row that sets the
// id to Krita must expect programs[Krita] instead. Each constant builds on the one before it, so
// their order matters.
const std::string P = "programs[krita]";
const std::string R = P + ".releases[5.3.4.1]";
const std::string A = R + ".artifacts[0]";

// One table row: change edits a new base catalog in place, and name identifies the row in a
// failure message.
struct Case {
    std::string name;
    std::function<void(Catalog&)> change;
    std::string expected;  // the display of the error; empty: accepted
};

auto display(const CatalogError& e) -> std::string {
    std::string out;
    fmt_catalog_error(out, e);
    return out;
}
// Wraps a path and a reason in the wording for schema faults. Refused hosts and incompatible
// versions are displayed without this frame, so their rows spell out the whole text.
auto schema(const std::string& path, const std::string& reason) -> std::string {
    return "Katalog verletzt das Schema bei " + path + ": " + reason;
}

// SCOPED_TRACE ties a failure to its row. A wrong text is recorded and the loop goes on, but a row
// that is accepted against expectation returns from this function through ASSERT_THAT, so the rows
// after it do not run.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalog catalog = base();
        c.change(catalog);
        auto result = validate_catalog(catalog, k_policy, k_app, k_now);
        if (c.expected.empty()) {
            EXPECT_THAT(result, IsOk());
        } else {
            // Must stop here on failure, since a successful result holds no error to display.
            ASSERT_THAT(result, IsError());
            EXPECT_EQ(display(result.error()), c.expected);
        }
    }
}

// The other tests build on this: if the base itself failed, a row could report the base's fault
// instead of its own.
TEST(CatalogValidation, BaseCatalogPasses) {
    auto result = validate_catalog(base(), k_policy, k_app, k_now);
    ASSERT_THAT(result, IsOk());
    EXPECT_TRUE(result->empty());
}

// Each row makes one change and expects the full text of the resulting error. The number in front
// of a name is just a label for finding the row. Where the reason comes from the version or path
// parser, the expected text is taken from that parser, so its wording may change without touching
// the table.
TEST(CatalogValidation, OneRowPerRule) {
    // The message shows the catalog's own schema version. Here schema 1 is fine and 0.3.0 is too
    // new for app 0.2.0; in the schema row above it 2 is shown, although the 0.1.0 beside it would
    // suit this app.
    const std::string incompatible1 = "Katalog braucht eine neuere App (Schema 1, mindestens 0.3.0)";
    // Several rows sit one step past a limit: 401 characters against 400, unpacked size 99 against
    // size 100, error dpi 301 against target 300, minimum pixels 10501 against 10500, and 39
    // fingerprint digits against 40. In the expiry row, 14:00 at +02:00 is 12:00 UTC, exactly
    // generated_at, which is not after it. A second artifact for the same system and architecture
    // is reported at the later index, artifacts[1].
    run({
        {"1 minAppVersion", [](Catalog& c) { c.min_app_version = "0.1.x"; },
         schema("minAppVersion", parse_semver("0.1.x").error())},
        {"2 schema", [](Catalog& c) { c.schema_version = 2; },
         "Katalog braucht eine neuere App (Schema 2, mindestens 0.1.0)"},
        {"3 newer app", [](Catalog& c) { c.min_app_version = "0.3.0"; }, incompatible1},
        {"4 schema 0", [](Catalog& c) { c.schema_version = 0; }, schema("schemaVersion", "muss mindestens 1 sein")},
        {"5 sequence 0", [](Catalog& c) { c.sequence = 0; }, schema("sequence", "muss mindestens 1 sein")},
        {"6 generatedAt", [](Catalog& c) { c.generated_at = "2026-10-16"; },
         schema("generatedAt", "kein RFC-3339-Zeitpunkt")},
        {"7 expiresAt", [](Catalog& c) { c.expires_at = "morgen"; }, schema("expiresAt", "kein RFC-3339-Zeitpunkt")},
        {"8 expires before", [](Catalog& c) { c.expires_at = "2026-10-16T14:00:00+02:00"; },
         schema("expiresAt", "muss nach generatedAt liegen")},
        {"9 duplicate program", [](Catalog& c) { c.programs.push_back(c.programs[0]); }, schema(P + ".id", "doppelt")},
        {"10 program id", [](Catalog& c) { program(c).id = "Krita"; },
         schema("programs[Krita].id", "kebab-case mit höchstens 40 Zeichen erwartet")},
        {"11 homepage", [](Catalog& c) { program(c).homepage = "http://krita.org"; },
         schema(P + ".homepage", "nur https erlaubt")},
        {"12 licence url", [](Catalog& c) { program(c).license.url = "https://"; },
         schema(P + ".license.url", "ungültige Adresse: empty host")},
        {"13 release notes", [](Catalog& c) { program(c).release_notes_url = "https://a:b@krita.org"; },
         schema(P + ".releaseNotesUrl", "Zugangsdaten in der Adresse")},
        {"14 description", [](Catalog& c) { program(c).description = std::string(401, 'x'); },
         schema(P + ".description", "höchstens 400 Zeichen")},
        {"15 pack id", [](Catalog& c) { program(c).setup->pack_id = "krita_"; },
         schema(P + ".setup.packId", "kebab-case erwartet")},
        {"16 range", [](Catalog& c) { program(c).setup->version_range = "^5"; },
         schema(P + ".setup.versionRange", "ungültiger Versionsbereich")},
        {"17 roots", [](Catalog& c) { program(c).setup->roots.clear(); },
         schema(P + ".setup.roots", "mindestens eine Wurzel")},
        {"18 releases", [](Catalog& c) { program(c).releases.clear(); }, schema(P + ".releases", "mindestens ein Release")},
        {"19 version", [](Catalog& c) { release(c).version = "5"; },
         schema(P + ".releases[5].version", "punktnumerische Version mit mindestens zwei Gruppen erwartet")},
        {"20 duplicate version",
         [](Catalog& c) {
             // A copy, not a reference: clearing the artifacts below must not empty the original
             // release. An empty artifact list is allowed, which leaves the repeated version as
             // the fault.
             auto r = release(c);
             r.artifacts.clear();
             program(c).releases.push_back(r);
         },
         schema(R + ".version", "doppelt")},
        {"21 two linux x86_64", [](Catalog& c) { release(c).artifacts.push_back(artifact(c)); },
         schema(R + ".artifacts[1]", "mehr als ein Artefakt für linux X86_64")},
        {"22 url host", [](Catalog& c) { artifact(c).url = "https://evil.example/a"; },
         "Host nicht erlaubt: evil.example"},
        {"23 file name", [](Catalog& c) { artifact(c).file_name = "krita 5.AppImage"; },
         schema(A + ".fileName", "nur Buchstaben, Ziffern und . _ + -")},
        {"24 sha256", [](Catalog& c) { artifact(c).sha256 = std::string(64, 'A'); },
         schema(A + ".sha256", "64 Hex-Zeichen in Kleinbuchstaben erwartet")},
        {"25 size", [](Catalog& c) { artifact(c).size = 0; }, schema(A + ".size", "muss größer als 0 sein")},
        {"26 unpacked", [](Catalog& c) { artifact(c).unpacked_size_max = 99; },
         schema(A + ".unpackedSizeMax", "darf nicht kleiner als size sein")},
        {"27 checksum source", [](Catalog& c) { artifact(c).checksum_source = "http://download.kde.org/s"; },
         schema(A + ".checksumSource", "unsichere Adresse: http://download.kde.org/s")},
        {"28 strip 4", [](Catalog& c) { artifact(c).strip_components = 4; },
         schema(A + ".stripComponents", "höchstens 3")},
        {"29 exe", [](Catalog& c) { artifact(c).launch.exe = "../krita"; },
         schema(A + ".launch.exe",
                "unsicherer Pfad `../krita`: " + std::string(path_error_text(parse_relative_path("../krita").error())))},
        {"30 glob", [](Catalog& c) { artifact(c).launch.exe_glob = "/usr/bin/*"; },
         schema(A + ".launch.exeGlob", "unsicheres Muster")},
        {"31 args", [](Catalog& c) { artifact(c).launch.args = {"--Template"}; },
         schema(A + ".launch.args", "höchstens 4 einfache Optionen wie --app-template=name")},
        {"32 portable", [](Catalog& c) { artifact(c).launch.portable_marker = "/portable"; },
         schema(A + ".launch.portableMarker",
                "unsicherer Pfad `/portable`: " + std::string(path_error_text(parse_relative_path("/portable").error())))},
        {"33 installer type", [](Catalog& c) { artifact(c).kind = ArtifactKind::ExeInstaller; },
         schema(A + ".installerType", "exeInstaller braucht nsis oder inno")},
        {"34 dmg name", [](Catalog& c) { artifact(c).kind = ArtifactKind::Dmg; },
         schema(A + ".macAppName", "dmg braucht den Namen des .app")},
        {"35 app name", [](Catalog& c) { artifact(c).mac_app_name = "Krita"; },
         schema(A + ".macAppName", "ein einzelner Name, der auf .app endet, ohne Pfadteile")},
        {"36 signature url", [](Catalog& c) { with_signature(c).url = "https://github.com:8443/a.sig"; },
         "Host nicht erlaubt: github.com:8443"},
        {"37 no fingerprints", [](Catalog& c) { with_signature(c).fingerprints.clear(); },
         schema(A + ".signature", "Schlüssel und Fingerprints fehlen")},
        {"38 tab in key", [](Catalog& c) { with_signature(c).public_keys = {"KEY\tTAB"}; },
         schema(A + ".signature.publicKeys", "höchstens 8 Schlüssel aus druckbarem ASCII (bis 32 KiB)")},
        {"39 fingerprint", [](Catalog& c) { with_signature(c).fingerprints = {std::string(39, 'a')}; },
         schema(A + ".signature.fingerprints", "40 Hex-Zeichen erwartet")},
        {"40 link id", [](Catalog& c) { c.links[0].id = "Affinity"; },
         schema("links[Affinity].id", "kebab-case und eindeutig erwartet")},
        {"41 link url", [](Catalog& c) { c.links[0].url = "ftp://example.com"; },
         schema("links[affinity].url", "nur https erlaubt")},
        {"42 duplicate profile", [](Catalog& c) { c.print_profiles.push_back(c.print_profiles[0]); },
         schema("printProfiles[shirtigo-tee-front].id", "doppelt")},
        {"43 techniques", [](Catalog& c) { c.print_profiles[0].techniques.clear(); },
         schema("printProfiles[shirtigo-tee-front].techniques", "mindestens ein Verfahren")},
        {"44 area", [](Catalog& c) { c.print_profiles[0].print_area_mm.height = 0; },
         schema("printProfiles[shirtigo-tee-front].printAreaMm", "Maße müssen positiv sein")},
        {"45 dpi", [](Catalog& c) { c.print_profiles[0].error_below_dpi = 301; },
         schema("printProfiles[shirtigo-tee-front].targetDpi", "targetDpi >= errorBelowDpi > 0 erwartet")},
        {"46 pixels", [](Catalog& c) { c.print_profiles[0].min_px_per_side = 10501; },
         schema("printProfiles[shirtigo-tee-front].minPxPerSide", "0 < min <= max erwartet")},
        {"47 alpha", [](Catalog& c) { c.print_profiles[0].alpha.semi_min = 253; },
         schema("printProfiles[shirtigo-tee-front].alpha", "semiMin darf nicht größer als semiMax sein")},
        {"48 model id", [](Catalog& c) { c.models.push_back(c.models[0]); },
         schema("models[u2net].id", "kebab-case und eindeutig erwartet")},
        {"49 model url", [](Catalog& c) { c.models[0].url = "https://example.org/m"; }, "Host nicht erlaubt: example.org"},
        {"50 model digest", [](Catalog& c) { c.models[0].size = 0; }, schema("models[u2net]", "sha256 und size erwartet")},
    });
}

// Covers values on both sides of a limit and combinations that look wrong but pass.
TEST(CatalogValidation, EdgesOfThePart) {
    // The pre-release 0.2.0-rc1 ranks below app 0.2.0 and passes. 0.2.0+b1 is refused, so this
    // check does count build metadata, although compare_semver treats versions differing only
    // there as equal. The description limit counts characters: 400 times ä is 800 bytes in UTF-8
    // and still passes. Links may point to any https host, while downloads must match the policy,
    // port included. The refusal of a download with credentials shows the address without them.
    run({
        {"min app two groups", [](Catalog& c) { c.min_app_version = "0.1"; },
         schema("minAppVersion", parse_semver("0.1").error())},
        {"pre-release of own version passes", [](Catalog& c) { c.min_app_version = "0.2.0-rc1"; }, ""},
        {"build metadata is the last tie-break", [](Catalog& c) { c.min_app_version = "0.2.0+b1"; },
         "Katalog braucht eine neuere App (Schema 1, mindestens 0.2.0+b1)"},
        {"same instant with offsets", [](Catalog& c) { c.expires_at = "2026-10-16T14:00:00+02:00"; },
         schema("expiresAt", "muss nach generatedAt liegen")},
        {"id of 40 passes", [](Catalog& c) { program(c).id = std::string(40, 'k'); }, ""},
        {"id of 41", [](Catalog& c) { program(c).id = std::string(41, 'k'); },
         schema("programs[" + std::string(41, 'k') + "].id", "kebab-case mit höchstens 40 Zeichen erwartet")},
        {"doubled dash", [](Catalog& c) { program(c).id = "kri--ta"; },
         schema("programs[kri--ta].id", "kebab-case mit höchstens 40 Zeichen erwartet")},
        {"400 umlauts pass", [](Catalog& c) { program(c).description.clear(); for (int i = 0; i < 400; ++i) program(c).description += "ä"; }, ""},
        {"401 umlauts", [](Catalog& c) { program(c).description.clear(); for (int i = 0; i < 401; ++i) program(c).description += "ä"; },
         schema(P + ".description", "höchstens 400 Zeichen")},
        {"https link to any host", [](Catalog& c) { program(c).homepage = "https://irgendwo.example.net/x"; }, ""},
        {"link with user name", [](Catalog& c) { c.links[0].url = "https://user@example.com"; },
         schema("links[affinity].url", "Zugangsdaten in der Adresse")},
        {"listed host on 8443", [](Catalog& c) { artifact(c).url = "https://download.kde.org:8443/a"; },
         "Host nicht erlaubt: download.kde.org:8443"},
        {"download with credentials", [](Catalog& c) { artifact(c).url = "https://u:p@download.kde.org/a"; },
         schema(A + ".url", "unsichere Adresse: https://download.kde.org/a")},
        {"same pair in two releases",
         [](Catalog& c) {
             // The rule against two artifacts for one system and architecture applies within a
             // release, so a second release may offer the same pair again.
             auto r = release(c);
             r.version = "5.3.4";
             program(c).releases.push_back(r);
         },
         ""},
        {"5.3 and 5.3.0 both pass",
         [](Catalog& c) {
             // Set before copying, so that the two releases differ only in the trailing .0. The
             // duplicate check does not treat 5.3 and 5.3.0 as the same version.
             release(c).version = "5.3";
             auto r = release(c);
             r.version = "5.3.0";
             program(c).releases.push_back(r);
         },
         ""},
        {"empty artifacts pass", [](Catalog& c) { release(c).artifacts.clear(); }, ""},
        {"upper-case fingerprint passes", [](Catalog& c) { with_signature(c); }, ""},
        {"strip 3 passes", [](Catalog& c) { artifact(c).strip_components = 3; }, ""},
        {"nine keys", [](Catalog& c) { with_signature(c).public_keys.assign(9, "K"); },
         schema(A + ".signature.publicKeys", "höchstens 8 Schlüssel aus druckbarem ASCII (bis 32 KiB)")},
        {"keys without fingerprints", [](Catalog& c) { with_signature(c).fingerprints.clear(); },
         schema(A + ".signature", "Schlüssel und Fingerprints fehlen")},
        {"glob with star passes", [](Catalog& c) { artifact(c).launch.exe_glob = "bin/krita*.exe"; }, ""},
        {"app name in capitals passes",
         [](Catalog& c) {
             // A dmg requires an app name, so both fields are set. The name passes in capitals
             // because the .app ending is matched without regard to case.
             artifact(c).kind = ArtifactKind::Dmg;
             artifact(c).mac_app_name = "BLENDER.APP";
         },
         ""},
        {"dpi equal passes", [](Catalog& c) { c.print_profiles[0].error_below_dpi = 300; }, ""},
        {"pixels equal pass", [](Catalog& c) { c.print_profiles[0].min_px_per_side = 10500; }, ""},
        {"ids shared across lists",
         [](Catalog& c) {
             // Uniqueness holds within a list, not across lists; the program already uses this id
             // as well.
             c.links[0].id = "krita";
             c.models[0].id = "krita";
             c.print_profiles[0].id = "krita";
         },
         ""},
        {"safe area negative passes", [](Catalog& c) { c.print_profiles[0].safe_area_mm = SizeMm{-1, 5}; }, ""},
    });

    // A candidate value and whether the catalog should be accepted with it.
    struct Text {
        std::string text;
        bool ok;
    };
    // Accepted are a short option such as -v and a long one with an optional value after the
    // equals sign. Bare dashes, a missing dash, an empty value, and spaces, capitals in the name
    // or non-ASCII letters are refused.
    for (const auto& t : {Text{"--app-template=name", true}, Text{"-v", true}, Text{"--x=1.2_a-b", true},
                          Text{"--", false}, Text{"-", false}, Text{"x", false}, Text{"--a=", false},
                          Text{"--a=b c", false}, Text{"--A", false}, Text{"--a=ä", false}}) {
        SCOPED_TRACE(t.text);
        Catalog c = base();
        artifact(c).launch.args = {t.text};
        EXPECT_THAT(validate_catalog(c, k_policy, k_app, k_now), IsOkWhen(t.ok));
    }
    // Four options are the maximum. The fifth has the same shape as --e, which passes, so the
    // count alone causes the refusal.
    Catalog four = base();
    artifact(four).launch.args = {"-a", "--b", "--c=d", "--e"};
    EXPECT_THAT(validate_catalog(four, k_policy, k_app, k_now), IsOk());
    artifact(four).launch.args.push_back("--f");
    EXPECT_THAT(validate_catalog(four, k_policy, k_app, k_now), IsError());

    // Refused are a leading backslash, a .. segment in the middle and a drive prefix. An empty
    // pattern is refused too, while the base catalog, which sets none, passes; unset and empty are
    // therefore different states.
    for (const auto& t : {Text{"", false}, Text{"\\bin\\*", false}, Text{"a/../b*", false}, Text{"C:*", false},
                          Text{"*.AppImage", true}}) {
        SCOPED_TRACE(t.text);
        Catalog c = base();
        artifact(c).launch.exe_glob = t.text;
        EXPECT_THAT(validate_catalog(c, k_policy, k_app, k_now), IsOkWhen(t.ok));
    }
    // The base artifact is an AppImage, which needs no app name, yet a name that is given is still
    // checked. A bare .app fails because nothing stands before the ending.
    for (const auto& t : {Text{".app", false}, Text{"a/B.app", false}, Text{"Blender", false}, Text{"Blender.app", true}}) {
        SCOPED_TRACE(t.text);
        Catalog c = base();
        artifact(c).mac_app_name = t.text;
        EXPECT_THAT(validate_catalog(c, k_policy, k_app, k_now), IsOkWhen(t.ok));
    }
    // Calls the id check directly. Groups of lower-case ASCII letters and digits are joined by
    // single dashes, so an empty text and a leading, trailing or doubled dash all fail.
    EXPECT_TRUE(is_kebab_id("a1-b2"));
    for (auto bad : {"", "-a", "a-", "a--b", "a_b", "ä", "A"}) EXPECT_FALSE(is_kebab_id(bad)) << bad;
}

// Each row carries more than one fault or a repeated entry, and the expected text tells which is
// reported. Moving a check inside validate_catalog can break these rows even when every single
// rule still works.
TEST(CatalogValidation, OrderOfFaults) {
    run({
        {"two faults in one program",
         [](Catalog& c) {
             // The homepage is checked before the description, so the overlong description goes
             // unmentioned.
             program(c).homepage = "http://krita.org";
             program(c).description = std::string(401, 'x');
         },
         schema(P + ".homepage", "nur https erlaubt")},
        {"duplicate id that is also malformed",
         [](Catalog& c) {
             // The first entry already fails on its form, so the duplicate behind it is never
             // reached.
             program(c).id = "Krita";
             c.programs.push_back(c.programs[0]);
         },
         schema("programs[Krita].id", "kebab-case mit höchstens 40 Zeichen erwartet")},
        {"schema 2 with a too new app", [](Catalog& c) {
             // Both the schema and the app version are too new; one message covers both and shows
             // the two values.
             c.schema_version = 2;
             c.min_app_version = "9.0.0";
         },
         "Katalog braucht eine neuere App (Schema 2, mindestens 9.0.0)"},
        {"schema 2 with a bad generatedAt", [](Catalog& c) {
             // Compatibility is decided before the timestamps are parsed, so a catalog with a
             // newer schema is reported as such and not for a field it may write differently.
             c.schema_version = 2;
             c.generated_at = "x";
         },
         "Katalog braucht eine neuere App (Schema 2, mindestens 0.1.0)"},
        {"link refused once, then the same id",
         [](Catalog& c) {
             // Links use one message for a malformed and for a repeated id, so the text alone does
             // not tell which of the two was found. Here the first entry already fails.
             c.links[0].id = "Affinity";
             c.links.push_back(c.links[0]);
         },
         schema("links[Affinity].id", "kebab-case und eindeutig erwartet")},
        {"a well-formed link id seen once, then again",
         [](Catalog& c) { c.links.push_back(c.links[0]); },
         schema("links[affinity].id", "kebab-case und eindeutig erwartet")},
        {"program faults before link faults",
         [](Catalog& c) {
             // The link id is malformed as well, but programs are validated first.
             c.links[0].id = "X";
             artifact(c).size = 0;
         },
         schema(A + ".size", "muss größer als 0 sein")},
        {"host refusal ends before a later artifact fault",
         [](Catalog& c) {
             // The address is checked before the digest, and the refused host ends validation
             // there.
             artifact(c).url = "https://evil.example/a";
             artifact(c).sha256 = "x";
         },
         "Host nicht erlaubt: evil.example"},
    });
    // The first of two equal ids goes through every rule; the second is "doppelt"
    // before any of its own faults.
    Catalog twice = base();
    // The bad address is set before copying and then repaired in the first entry, so only the
    // second one carries it. The helper returns index 0 and is called again after push_back, which
    // may have moved the elements.
    program(twice).homepage = "http://x";
    twice.programs.push_back(twice.programs[0]);
    program(twice).homepage = "https://krita.org";
    EXPECT_EQ(display(validate_catalog(twice, k_policy, k_app, k_now).error()), schema(P + ".id", "doppelt"));
}

// Expiry is measured against the time passed in and leaves the result successful, so callers must
// look at the returned warnings to notice it.
TEST(CatalogValidation, ExpiredCatalogLoadsWithOneWarning) {
    Catalog c = base();
    // One second before k_now, and still after generated_at, so the rule on the order of the two
    // timestamps is met.
    c.expires_at = "2026-11-30T23:59:59Z";
    auto warnings = validate_catalog(c, k_policy, k_app, k_now);
    ASSERT_THAT(warnings, IsOk());
    // The warning is the expiry text exactly as the catalog gives it, not a finished sentence.
    EXPECT_EQ(*warnings, std::vector<std::string>{"2026-11-30T23:59:59Z"});
    c.expires_at = "2026-12-01T00:00:00Z";  // not strictly later
    EXPECT_TRUE(validate_catalog(c, k_policy, k_app, k_now)->empty());
}

}  // namespace
}  // namespace pv
