/*
 * Pins how the catalog records read from JSON and write back, down to the whole error message with
 * its line and column. The reading tests hand tables of rows to run_cases, which parses each text
 * and compares either the record or the message. Text fragments and base records come in pairs
 * that must stay in step; a row then states its difference twice, as an extra or dropped key in
 * the text and as a change made by with() on the record. The later tests cover the enum spellings,
 * the helpers that read or write single members, and a full document compared with a stored file
 * and read back.
 */
#include "core/catalog/catalog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// One row: a JSON text and either the record it reads as or the reader's whole
// message with its position.
template <class T> struct Case {
    std::string text;
    // The type held decides the test: a T means the text must read and compare equal, a string
    // means it must fail with exactly that message. T can therefore not be std::string itself,
    // since std::get_if by type needs the type to occur once among the alternatives.
    std::variant<T, std::string> expected;
};

// An ASSERT inside a helper returns from the helper alone. A row that reads when it should fail,
// or the reverse, therefore ends this table, while later run_cases calls in the same test still
// run. A wrong record or a wrong message is an EXPECT and lets the following rows go on. The trace
// adds the row's text to a failure, which is how to tell which row of a table it came from.
template <class T> void run_cases(const std::vector<Case<T>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = json::from_text<T>(c.text);
        if (const auto* want = std::get_if<T>(&c.expected)) {
            ASSERT_THAT(got, IsOk());
            EXPECT_EQ(*got, *want);
        } else {
            // The streamed part is evaluated when the assertion fails, which is exactly when `got`
            // holds a record, so dereferencing it there is valid.
            ASSERT_THAT(got, IsError()) << json::to_text(*got);
            EXPECT_EQ(got.error().to_string(), std::get<std::string>(c.expected));
        }
    }
}

// The text with the first occurrence of `part` taken out.
auto drop(std::string text, std::string_view part) -> std::string {
    auto at = text.find(part);
    // A part that does not occur leaves the text as it was. Rows use this to replace a key:
    // `"arch":"universal",` is put in front, the standard `"arch":"x86_64",` is taken out, and the
    // key is left once instead of running into the duplicate check.
    if (at != std::string::npos) text.erase(at, part.size());
    return text;
}

// `base` is a copy, so a record shared by several rows is not changed by any of them. T has to be
// named at the call, as in with<Catalog>, because the compiler cannot deduce it from a lambda
// through std::function.
template <class T> auto with(T base, const std::function<void(T&)>& change) -> T {
    change(base);
    return base;
}

// ---- catalog, programs, links, models ------------------------------------

const std::string k_program_members =
    R"("id":"krita","name":"Krita","vendor":"KDE","category":"raster","description":"Malen",)"
    R"("homepage":"https://krita.org","license":{"spdx":"GPL-3.0-or-later","name":"GPL","url":"https://l"},)"
    R"("detect":{},"releases":[])";

// The record that k_program_members reads as. detect, releases, setup and release_notes_url are
// left at their defaults, which match the empty `detect` and `releases` in the text and the
// optional keys it leaves out. A value changed on one side needs the same change on the other.
auto base_program() -> ProgramSpec {
    ProgramSpec p;
    p.id = "krita";
    p.name = "Krita";
    p.vendor = "KDE";
    p.category = ProgramCategory::Raster;
    p.description = "Malen";
    p.homepage = "https://krita.org";
    p.license = {"GPL-3.0-or-later", "GPL", "https://l"};
    return p;
}

// A document around one program object text.
auto doc_with_program(const std::string& program) -> std::string {
    // The text ahead of `program` is 102 characters long, so the program object starts at column
    // 103 and the expected positions count from there. In `{"detect":null,` the brace is at 103,
    // the key with its colon runs to 112 and null ends at 116. A longer prefix would shift each
    // column expected in rows built with this function.
    return R"({"schemaVersion":1,"sequence":1,"generatedAt":"g","expiresAt":"e","minAppVersion":"0.1.0",)"
           R"("programs":[)" +
           program + R"(],"links":[],"printProfiles":[]})";
}

// The dates are the single letters g and e, since reading a record keeps them as text and does not
// check their form. The lists stay empty, which makes this the record for doc() with schemaVersion
// and sequence 1, also when the text has no `models` key.
auto base_catalog() -> Catalog {
    Catalog c;
    c.schema_version = 1;
    c.sequence = 1;
    c.generated_at = "g";
    c.expires_at = "e";
    c.min_app_version = "0.1.0";
    return c;
}

const std::string k_doc_tail = R"("links":[],"printProfiles":[])";
auto doc(const std::string& head) -> std::string {
    return "{" + head + R"("generatedAt":"g","expiresAt":"e","minAppVersion":"0.1.0","programs":[],)" + k_doc_tail +
           "}";
}

// The expected columns follow one scheme. A refused scalar is reported at its last character, a
// repeated key at its closing quote, before its value is read, and a missing key at the closing
// brace of its object. For example, `{"schemaVersion":1,"sequence":1,` takes 32 characters, so a
// second `"sequence"` after it ends at column 42, and `"models":null` in the same place ends at
// 45.
TEST(CatalogRecords, TopLevelPresenceWidthsAndUnknownKeys) {
    run_cases<Catalog>({
        // models absent is empty; null is refused although it has a default
        {doc(R"("schemaVersion":1,"sequence":1,)"), base_catalog()},
        {doc(R"("schemaVersion":1,"sequence":1,"models":null,)"),
         "invalid type: null, expected a sequence at line 1 column 45"},
        // unknown keys, also holding nested objects and arrays, are skipped
        {doc(R"("schemaVersion":1,"x":{"a":[1,{"b":null}]},"sequence":1,"Models":7,)"), base_catalog()},
        // u32 and u64 at and past their bounds; fractions, exponents and huge integers are floats
        {doc(R"("schemaVersion":4294967295,"sequence":18446744073709551615,)"),
         with<Catalog>(base_catalog(),
                       [](Catalog& c) {
                           // Both are the largest values of their width, 2^32 - 1 and 2^64 - 1.
                           // One more fails in two different ways: 4294967296 is still an integer,
                           // but too large for u32, while 18446744073709551616 fits no integer
                           // type of the reader, becomes the floating point number
                           // 1.8446744073709552e19 and is refused for its type.
                           c.schema_version = 4294967295u;
                           c.sequence = 18446744073709551615u;
                       })},
        {doc(R"("schemaVersion":4294967296,"sequence":1,)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {doc(R"("schemaVersion":1,"sequence":-1,)"), "invalid value: integer `-1`, expected u64 at line 1 column 32"},
        {doc(R"("schemaVersion":1,"sequence":1.0,)"),
         "invalid type: floating point `1.0`, expected u64 at line 1 column 33"},
        {doc(R"("schemaVersion":1e0,"sequence":1,)"),
         "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
        {doc(R"("schemaVersion":1,"sequence":18446744073709551616,)"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 50"},
        {doc(R"("schemaVersion":"1","sequence":1,)"), "invalid type: string \"1\", expected u32 at line 1 column 20"},
        // a key twice, also with equal values
        {doc(R"("schemaVersion":1,"sequence":1,"sequence":1,)"), "duplicate field `sequence` at line 1 column 42"},
        // the first missing key in table order
        {R"({"programs":[],"links":[],"printProfiles":[]})",
         "missing field `schemaVersion` at line 1 column 45"},
        {R"({"schemaVersion":1,"sequence":1,"generatedAt":"g","expiresAt":"e","minAppVersion":"0.1.0"})",
         "missing field `programs` at line 1 column 90"},
        {"[]", "invalid length 0, expected struct Catalog with 9 elements at line 1 column 2"},
        {"7", "invalid type: integer `7`, expected struct Catalog at line 1 column 1"},
        {doc(R"("schemaVersion":1,"sequence":1,)") + " x", "trailing characters at line 1 column 136"},
    });
}

TEST(CatalogRecords, ProgramsLinksAndModels) {
    // A value that cannot be read fails at once, while missing keys are looked for when the object
    // closes, in the order of the record and not of the text. So `{"category":"Raster","id":"k"}`
    // reports the unknown variant although name and vendor are missing too, and with a valid
    // category the first missing key would be the one named.
    run_cases<Catalog>({
        {doc_with_program("{" + k_program_members + "}"),
         with<Catalog>(base_catalog(), [](Catalog& c) { c.programs = {base_program()}; })},
        // optional keys null read as none; an unknown key holding an object with an array is skipped
        {doc_with_program(R"({"setup":null,"releaseNotesUrl":null,"comment":{"a":[1,[2]]},)" + k_program_members +
                          "}"),
         with<Catalog>(base_catalog(), [](Catalog& c) { c.programs = {base_program()}; })},
        {doc_with_program(R"({"releaseNotesUrl":"https://n",)" + k_program_members + "}"),
         with<Catalog>(base_catalog(),
                       [](Catalog& c) {
                           c.programs = {with<ProgramSpec>(base_program(), [](ProgramSpec& p) {
                               p.release_notes_url = "https://n";
                           })};
                       })},
        // keys are case-sensitive: Id is unknown, so id is missing
        {doc_with_program(R"({"Id":"krita","name":"K","vendor":"V","category":"raster"})"),
         "missing field `id` at line 1 column 160"},
        // of name and vendor, name comes first in the table
        {doc_with_program(R"({"id":"krita","category":"raster"})"), "missing field `name` at line 1 column 136"},
        {doc_with_program(R"({"id":"k","name":"K","vendor":"V","category":"raster","description":"d",)"
                          R"("homepage":"h","license":{"spdx":"s","name":"n","url":"u"},"releases":[]})"),
         "missing field `detect` at line 1 column 247"},
        {doc_with_program(R"({"detect":null,)" + k_program_members + "}"),
         "invalid type: null, expected struct DetectSpec at line 1 column 116"},
        {doc_with_program(R"({"category":"Raster","id":"k"})"),
         "unknown variant `Raster`, expected one of `raster`, `vector`, `3d`, `video`, `audio`, `upscale`, `other` "
         "at line 1 column 122"},
        {doc_with_program(R"({"license":"GPL","id":"k"})"),
         "invalid type: string \"GPL\", expected struct LicenseInfo at line 1 column 118"},
        {doc_with_program(R"({"license":{"spdx":"s","url":"u"},"id":"k"})"),
         "missing field `name` at line 1 column 135"},
        {doc_with_program(R"("krita")"), "invalid type: string \"krita\", expected struct ProgramSpec at line 1 column 109"},
        {doc_with_program("{" + k_program_members + R"(,"releases":[]})"),
         "duplicate field `releases` at line 1 column 324"},
    });

    // Left open on purpose: each row adds `links`, sometimes `models`, and the closing brace. It
    // is 123 characters long, so a row's own text starts at column 124; in
    // `"links":[{"id":"a","id"` the second key then ends at 146. printProfiles comes before links
    // here and the rows still read, so the order of keys in the text is free.
    const std::string head =
        R"({"schemaVersion":1,"sequence":1,"generatedAt":"g","expiresAt":"e","minAppVersion":"0.1.0",)"
        R"("programs":[],"printProfiles":[],)";
    // The empty last member is the note. The row with `"note":null` has to read as this record,
    // and the row with a note changes a copy of it.
    LinkSpec link{"affinity", "A", "https://a", "Verweis", std::nullopt};
    // The size is the largest u64, to show that it survives reading without passing through a
    // floating point number, which could not hold all its digits. A later row goes one higher and
    // is refused.
    ModelSpec model{"u2net", "U2Net", {"Apache-2.0", "Apache", "https://l"}, "https://m", 18446744073709551615u,
                    "ab", "Freistellen"};
    run_cases<Catalog>({
        {head + R"("links":[{"id":"affinity","name":"A","url":"https://a","description":"Verweis","note":null}]})",
         with<Catalog>(base_catalog(), [&](Catalog& c) { c.links = {link}; })},
        {head + R"("links":[{"id":"affinity","name":"A","url":"https://a","description":"Verweis","note":"n"}]})",
         with<Catalog>(base_catalog(),
                       [&](Catalog& c) { c.links = {with<LinkSpec>(link, [](LinkSpec& l) { l.note = "n"; })}; })},
        {head + R"("links":[{"id":"a","id":"a","name":"A","url":"u","description":"d"}]})",
         "duplicate field `id` at line 1 column 146"},
        {head + R"("links":[{"id":"a","name":"A","description":"d"}]})", "missing field `url` at line 1 column 171"},
        {head + R"("links":[],"models":[{"id":"u2net","name":"U2Net","license":{"spdx":"Apache-2.0","name":"Apache",)"
                R"("url":"https://l"},"url":"https://m","size":18446744073709551615,"sha256":"ab","purpose":"Freistellen"}]})",
         with<Catalog>(base_catalog(), [&](Catalog& c) { c.models = {model}; })},
        {head + R"("links":[],"models":[{"id":"u","name":"U","license":{"spdx":"s","name":"n","url":"u"},"url":"m",)"
                R"("size":18446744073709551616,"sha256":"ab","purpose":"p"}]})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 246"},
        {head + R"("links":[],"models":[{"id":"u","name":"U","url":"m","size":1,"sha256":"ab","purpose":"p"}]})",
         "missing field `license` at line 1 column 212"},
    });
}

// ---- detection ---------------------------------------------------------------

TEST(CatalogRecords, DetectionRules) {
    // The known path holds single backslashes. They are doubled here as C++ escapes, and doubled
    // again in the raw string further down as JSON escapes, so both sides mean the same path.
    WindowsDetect windows{{"Blender"}, {"blender.exe"}, {"{ProgramFiles}\\Blender*\\blender.exe"}, 365670, "Pkg"};
    // A system that is absent or null reads as no value, while `"linux":{}` reads as a LinuxDetect
    // with its defaults, and the two compare as different. Null is accepted for the optional
    // members such as steamAppId, but refused for versionProbe and the lists, which have a default
    // without being optional. Lists keep repeated entries, as the two `blender` names show. A key
    // set to null still counts as seen, so a second `linux` after `"linux":null` is a duplicate.
    run_cases<DetectSpec>({
        {"{}", DetectSpec{}},
        {R"({"windows":null,"macos":null,"linux":null})", DetectSpec{}},
        // another system's key and a capitalised key are unknown
        {R"({"android":{"x":1},"Linux":{}})", DetectSpec{}},
        {R"({"linux":{}})", DetectSpec{std::nullopt, std::nullopt, LinuxDetect{}}},
        {R"({"linux":{"versionProbe":true,"binNames":["blender","blender"]}})",
         DetectSpec{std::nullopt, std::nullopt, LinuxDetect{{}, {}, {"blender", "blender"}, {}, true}}},
        {R"({"windows":{"uninstallDisplayNamePrefixes":["Blender"],"exeNames":["blender.exe"],)"
         R"("knownPaths":["{ProgramFiles}\\Blender*\\blender.exe"],"steamAppId":365670,"msStorePackageFamily":"Pkg"}})",
         DetectSpec{windows, std::nullopt, std::nullopt}},
        {R"({"windows":{"steamAppId":null,"msStorePackageFamily":null}})", DetectSpec{WindowsDetect{}, {}, {}}},
        {R"({"macos":{"bundleIds":["org.b"],"appNames":["Blender.app"]}})",
         DetectSpec{std::nullopt, MacDetect{{"org.b"}, {"Blender.app"}}, std::nullopt}},
        {R"({"linux":{"versionProbe":"true"}})", "invalid type: string \"true\", expected a boolean at line 1 column 31"},
        {R"({"linux":{"versionProbe":null}})", "invalid type: null, expected a boolean at line 1 column 29"},
        {R"({"windows":{"steamAppId":"365670"}})", "invalid type: string \"365670\", expected u64 at line 1 column 33"},
        {R"({"windows":{"steamAppId":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 27"},
        {R"({"windows":{"steamAppId":365670.0}})",
         "invalid type: floating point `365670.0`, expected u64 at line 1 column 33"},
        {R"({"windows":{"exeNames":null}})", "invalid type: null, expected a sequence at line 1 column 27"},
        {R"({"windows":{"exeNames":[1]}})", "invalid type: integer `1`, expected a string at line 1 column 25"},
        {R"({"macos":{"appNames":null}})", "invalid type: null, expected a sequence at line 1 column 25"},
        {R"({"linux":{},"linux":{}})", "duplicate field `linux` at line 1 column 19"},
        {R"({"linux":null,"linux":{}})", "duplicate field `linux` at line 1 column 21"},
        // the toolkit's positional form, which no catalog uses: trailing defaults may be left out
        {R"({"linux":[]})", DetectSpec{std::nullopt, std::nullopt, LinuxDetect{}}},
        {R"({"macos":true})", "invalid type: boolean `true`, expected struct MacDetect at line 1 column 13"},
        {"null", "invalid type: null, expected struct DetectSpec at line 1 column 4"},
    });
}

// ---- releases and artifacts -----------------------------------------------------

const std::string k_artifact_members =
    R"("os":"linux","arch":"x86_64","kind":"appImage","url":"https://d/a","fileName":"a.AppImage","size":1,)"
    R"("sha256":"ab","checksumSource":"https://d/s","unpackedSizeMax":2,"launch":{"exe":"a.AppImage"})";

// Sets just the members that k_artifact_members spells out. Installer type, checksum origin,
// signature, strip count, mac app name and the rest of launch keep the defaults of the struct, so
// a changed default would not show up in a comparison with this record.
auto base_artifact() -> ArtifactSpec {
    ArtifactSpec a;
    a.os = Os::Linux;
    a.arch = Arch::X86_64;
    a.kind = ArtifactKind::AppImage;
    a.url = "https://d/a";
    a.file_name = "a.AppImage";
    a.size = 1;
    a.sha256 = "ab";
    a.checksum_source = "https://d/s";
    a.unpacked_size_max = 2;
    a.launch.exe = "a.AppImage";
    return a;
}

// `extra` goes first and must end in a comma. Errors inside it then have small columns that do not
// depend on the standard members: in `{"stripComponents":-1` the number ends at 21. If `extra`
// repeats a standard key with a valid value, the error comes at the later, standard one, as for
// `url` at column 73; a refused value such as `"arch":"X86_64"` stops the reader before it gets
// that far.
auto artifact(const std::string& extra) -> std::string { return "{" + extra + k_artifact_members + "}"; }

TEST(CatalogRecords, ReleasesAndArtifacts) {
    run_cases<ArtifactSpec>({
        // the defaults of an artifact with only its required keys
        {artifact(""), base_artifact()},
        {artifact(R"("installerType":null,"signature":null,"macAppName":null,"extra":{"n":[{}]},)"), base_artifact()},
        {artifact(R"("installerType":"inno","checksumOrigin":"plovanPinned","stripComponents":4294967295,)"
                  R"("macAppName":"Blender.app",)"),
         with<ArtifactSpec>(base_artifact(),
                            [](ArtifactSpec& a) {
                                // This row sets the optional and defaulted keys to values that
                                // base_artifact() does not have, so each of them has to be picked
                                // up from the text. The strip count is the largest u32; the row
                                // with 4294967296 shows the next number being refused.
                                a.installer_type = InstallerType::Inno;
                                a.checksum_origin = ChecksumOrigin::PlovanPinned;
                                a.strip_components = 4294967295u;
                                a.mac_app_name = "Blender.app";
                            })},
        {drop(artifact(R"("arch":"universal",)"), R"("arch":"x86_64",)"),
         with<ArtifactSpec>(base_artifact(), [](ArtifactSpec& a) { a.arch = Arch::Universal; })},
        {artifact(R"("checksumOrigin":null,)"),
         "invalid type: null, expected string or map at line 1 column 22"},
        {artifact(R"("stripComponents":4294967296,)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
        {artifact(R"("stripComponents":-1,)"), "invalid value: integer `-1`, expected u32 at line 1 column 21"},
        {artifact(R"("stripComponents":1.0,)"),
         "invalid type: floating point `1.0`, expected u32 at line 1 column 22"},
        {artifact(R"("stripComponents":null,)"), "invalid type: null, expected u32 at line 1 column 23"},
        {artifact(R"("installerType":"msi",)"),
         "unknown variant `msi`, expected `nsis` or `inno` at line 1 column 22"},
        // "x86_64" is written exactly; other spellings are other values
        {artifact(R"("arch":"X86_64",)"),
         "unknown variant `X86_64`, expected one of `x86_64`, `aarch64`, `universal` at line 1 column 16"},
        {artifact(R"("os":"Linux",)"),
         "unknown variant `Linux`, expected one of `windows`, `macos`, `linux` at line 1 column 13"},
        {artifact(R"("kind":"7Z",)"),
         "unknown variant `7Z`, expected one of `zip`, `7z`, `tarXz`, `tarGz`, `dmg`, `appImage`, `sfx7z`, "
         "`exeInstaller` at line 1 column 12"},
        {artifact(R"("url":"https://d/a",)"), "duplicate field `url` at line 1 column 73"},
        // a key that differs from size only in letter case is unknown
        {R"({"os":"linux","arch":"x86_64","kind":"zip","url":"u","fileName":"f","Size":1,"sha256":"s",)"
         R"("checksumSource":"c","unpackedSizeMax":2,"launch":{"exe":"e"}})",
         "missing field `size` at line 1 column 152"},
        {R"({"os":"linux","arch":"x86_64","kind":"zip","url":"u","fileName":"f","size":1,"sha256":"s",)"
         R"("checksumSource":"c","unpackedSizeMax":2})",
         "missing field `launch` at line 1 column 131"},
        {artifact(R"("launch":null,)"), "invalid type: null, expected struct LaunchSpec at line 1 column 14"},
        {R"({"size":18446744073709551615})", "missing field `os` at line 1 column 29"},
    });

    // The version has four parts and is compared as plain text; a further row reads the version
    // `1` just as well. The one artifact is the same pair of text and record used above, now
    // nested in a list.
    ReleaseSpec release{"5.3.4.1", ReleaseChannel::Lts, "2026-09-15", {base_artifact()}};
    // releasedAt may be null or absent, but channel and artifacts are required. In the row without
    // a channel the error is at column 30, the closing brace. In the last row the list itself is
    // fine and its element is refused, at column 48, where the 7 stands.
    run_cases<ReleaseSpec>({
        {R"({"version":"5.3.4.1","channel":"lts","releasedAt":"2026-09-15","artifacts":[)" + artifact("") + "]}",
         release},
        {R"({"version":"1","channel":"preview","releasedAt":null,"artifacts":[]})",
         ReleaseSpec{"1", ReleaseChannel::Preview, std::nullopt, {}}},
        {R"({"version":"1","artifacts":[]})", "missing field `channel` at line 1 column 30"},
        {R"({"version":"1","channel":"Stable","artifacts":[]})",
         "unknown variant `Stable`, expected one of `stable`, `lts`, `preview` at line 1 column 33"},
        {R"({"version":"1","channel":"stable","artifacts":null})",
         "invalid type: null, expected a sequence at line 1 column 50"},
        {R"({"version":"1","channel":"stable","artifacts":[7]})",
         "invalid type: integer `7`, expected struct ArtifactSpec at line 1 column 48"},
    });
}

TEST(CatalogRecords, SignatureAndLaunchRules) {
    // No comma at either end, so the same members can stand alone in braces, follow an `enforce`
    // key, or be nested as the signature of an artifact.
    const std::string sig = R"("type":"pgp","url":"https://d/a.sig","publicKeys":["K"],"fingerprints":["F"])";
    // The `true` is enforce. The text in `sig` does not mention it, so this record also fixes the
    // default: a signature that says nothing about enforce reads as enforced, and null is refused
    // instead of falling back to that default.
    SignatureSpec base_sig{SignatureType::Pgp, true, "https://d/a.sig", {"K"}, {"F"}};
    run_cases<SignatureSpec>({
        {"{" + sig + "}", base_sig},
        {R"({"enforce":false,)" + sig + "}", with<SignatureSpec>(base_sig, [](SignatureSpec& s) { s.enforce = false; })},
        {R"({"enforce":null,)" + sig + "}", "invalid type: null, expected a boolean at line 1 column 15"},
        {R"({"type":"minisign","url":"u","publicKeys":[],"fingerprints":[]})",
         SignatureSpec{SignatureType::Minisign, true, "u", {}, {}}},
        {R"({"type":"PGP","url":"u"})", "unknown variant `PGP`, expected `pgp` or `minisign` at line 1 column 13"},
        {R"({"type":"minisign","url":"u","publicKeys":["K"]})", "missing field `fingerprints` at line 1 column 48"},
        {R"({"type":"pgp","url":"u","publicKeys":null,"fingerprints":[]})",
         "invalid type: null, expected a sequence at line 1 column 41"},
        {R"({"url":"u"})", "missing field `type` at line 1 column 11"},
    });
    // The same signature one level down. The object becomes a set optional in the artifact. A
    // plain string in its place is refused for its type, at the closing quote of `"none"` in
    // column 19.
    run_cases<ArtifactSpec>({
        {artifact(R"("signature":{)" + sig + "},"),
         with<ArtifactSpec>(base_artifact(), [&](ArtifactSpec& a) { a.signature = base_sig; })},
        {artifact(R"("signature":"none",)"),
         "invalid type: string \"none\", expected struct SignatureSpec at line 1 column 19"},
    });

    // The members are given in the order exe, exeGlob, args, fileArgs, portableMarker. Leaving out
    // fileArgs means Append. Null stands for no value in exeGlob and portableMarker, but is an
    // error for args and fileArgs, which have defaults and are not optional. The unknown
    // `workingDir` is skipped together with the object and list inside it.
    run_cases<LaunchSpec>({
        {R"({"exe":"bin/krita.exe"})", LaunchSpec{"bin/krita.exe", std::nullopt, {}, FileArgs::Append, std::nullopt}},
        {R"({"exe":"e","exeGlob":null,"portableMarker":null,"args":[],"workingDir":{"x":["y"]}})",
         LaunchSpec{"e", std::nullopt, {}, FileArgs::Append, std::nullopt}},
        {R"({"exe":"e","exeGlob":"krita*.exe","args":["--a=b"],"fileArgs":"none","portableMarker":"portable"})",
         LaunchSpec{"e", "krita*.exe", {"--a=b"}, FileArgs::None, "portable"}},
        {R"({"exe":"e","args":null})", "invalid type: null, expected a sequence at line 1 column 22"},
        {R"({"exe":"e","fileArgs":null})", "invalid type: null, expected string or map at line 1 column 26"},
        {R"({"exe":"e","fileArgs":"None"})",
         "unknown variant `None`, expected `append` or `none` at line 1 column 28"},
        {R"({"exeGlob":"x"})", "missing field `exe` at line 1 column 15"},
    });
}

TEST(CatalogRecords, SetupRules) {
    // The root appears twice on purpose: the list keeps both entries in order and reading it
    // removes no duplicates.
    SetupSpec blender{"blender", ">=4.2, <6", {RootKind::BlenderConfig, RootKind::BlenderConfig},
                      ConfigVersionDir::MajorMinor};
    // The version range is stored as text, so `not a range` reads without an error here. The names
    // of the roots are checked, though, and `userProfile` is refused with the full list of allowed
    // names. roots has to be present even if it is empty, whereas a missing configVersionDir means
    // None.
    run_cases<SetupSpec>({
        {R"({"packId":"krita","versionRange":">=5.2, <6","roots":[]})",
         SetupSpec{"krita", ">=5.2, <6", {}, ConfigVersionDir::None}},
        {R"({"packId":"blender","versionRange":">=4.2, <6","roots":["blenderConfig","blenderConfig"],)"
         R"("configVersionDir":"majorMinor","other":[{}]})",
         blender},
        {R"({"packId":"p","versionRange":"not a range","roots":[]})",
         SetupSpec{"p", "not a range", {}, ConfigVersionDir::None}},
        {R"({"packId":"p","versionRange":"r","roots":[],"configVersionDir":null})",
         "invalid type: null, expected string or map at line 1 column 67"},
        {R"({"packId":"p","versionRange":"r","roots":["userProfile"]})",
         "unknown variant `userProfile`, expected one of `kritaResources`, `inkscapeProfile`, `blenderConfig`, "
         "`blenderScripts`, `blenderExtensions`, `blenderExtensionConfig`, `kdenliveData`, `kdenliveLocalData`, "
         "`userFonts`, `projectTemplates` at line 1 column 55"},
        {R"({"packId":"p","roots":[]})", "missing field `versionRange` at line 1 column 25"},
        {R"({"packId":"p","versionRange":"r"})", "missing field `roots` at line 1 column 33"},
        {R"({"packId":"p","versionRange":"r","roots":null})",
         "invalid type: null, expected a sequence at line 1 column 45"},
        {R"({"packId":"p","versionRange":"r","roots":[],"configVersionDir":"MajorMinor"})",
         "unknown variant `MajorMinor`, expected `none` or `majorMinor` at line 1 column 75"},
    });
    run_cases<Catalog>({
        {doc_with_program(R"({"setup":{"packId":"krita","versionRange":">=5.2, <6","roots":["kritaResources"]},)" +
                          k_program_members + "}"),
         with<Catalog>(base_catalog(),
                       [](Catalog& c) {
                           c.programs = {with<ProgramSpec>(base_program(), [](ProgramSpec& p) {
                               // The `{}` in last place is the zero value of ConfigVersionDir,
                               // which is None, the same value the reader gives when the key is
                               // absent, as it is in this text.
                               p.setup = SetupSpec{"krita", ">=5.2, <6", {RootKind::KritaResources}, {}};
                           })};
                       })},
    });
}

// ---- print profiles ------------------------------------------------------------

const std::string k_profile_members =
    R"("id":"shirtigo-tee-front","provider":"shirtigo",)"
    R"("product":{"id":"tee","providerProductId":"organic-shirt","label":"Organic Shirt"},)"
    R"("placement":"front","techniques":["dtg","dtf"],"title":"T-Shirt Vorderseite",)"
    R"("printAreaMm":{"width":330,"height":450},"widthPresets":[],"defaultWidthMm":280,)"
    R"("targetDpi":300,"errorBelowDpi":150,"minPxPerSide":1000,"maxPxPerSide":10500,)"
    R"("warnFileBytes":50331648,"maxFileBytes":67108864,"acceptedUploadFormats":["png","jpeg"],)"
    R"("color":{"exportProfile":"adobeRgb","acceptedProfiles":["adobeRgb","srgb"]},)"
    R"("strokes":{"warnBelowPx":10,"criticalBelowPx":5},"source":{"urls":["https://p"]},"assumption":true)";
// Kept apart from k_profile_members, which has no `alpha` key. Rows that should read therefore put
// these rules in front themselves, and rows about faulty alpha rules can leave them out or replace
// them without having to drop anything.
const std::string k_alpha =
    R"("semiMin":13,"semiMax":252,"ghostMax":12,"edgeRadiusPx":2,"warnShare":0.001,"errorShare":0.01,)"
    R"("severityOnLightGarment":"info","severityForDtf":"error")";

// The record for k_profile_members together with k_alpha. Safe area, top margin hint, width
// presets and the checkedAt of the source are left unset or empty, so rows that give these keys
// have to set them through with().
auto base_profile() -> PrintProfile {
    PrintProfile p;
    p.id = "shirtigo-tee-front";
    p.provider = PrintProvider::Shirtigo;
    p.product = {PrintProductKind::Tee, "organic-shirt", "Organic Shirt"};
    p.placement = PrintPlacement::Front;
    p.techniques = {PrintTechnique::Dtg, PrintTechnique::Dtf};
    p.title = "T-Shirt Vorderseite";
    p.print_area_mm = {330, 450};
    p.default_width_mm = 280;
    p.target_dpi = 300;
    p.error_below_dpi = 150;
    p.min_px_per_side = 1000;
    p.max_px_per_side = 10500;
    p.warn_file_bytes = 50331648;
    p.max_file_bytes = 67108864;
    p.accepted_upload_formats = {UploadFormat::Png, UploadFormat::Jpeg};
    p.color = {PrintColorProfile::AdobeRgb, {PrintColorProfile::AdobeRgb, PrintColorProfile::Srgb}};
    // Positional, so the order must follow the struct: semiMin, semiMax, ghostMax and
    // edgeRadiusPx, then the warning and error shares, then the severity on light garments and the
    // one for DTF. Swapping the two shares or the two severities would still compile.
    p.alpha = {13, 252, 12, 2, 0.001, 0.01, Severity::Info, Severity::Error};
    p.strokes = {10, 5};
    p.source = {{"https://p"}, std::nullopt};
    p.assumption = true;
    return p;
}

auto profile(const std::string& extra) -> std::string { return "{" + extra + k_profile_members + "}"; }
// Wraps the rules in the `alpha` key of a whole profile, to show that positions count from the
// start of the document and not of the nested object. `"semiMin":13.0` ends at column 15 when the
// rules are read alone and at 24 here, nine further for the characters of `{"alpha":`.
auto profile_alpha(const std::string& alpha) -> std::string {
    return profile(R"("alpha":{)" + alpha + "},");
}

// Many failing rows are fragments with one or two keys. This works because a bad value is reported
// as soon as it is read, before the reader gets to the closing brace and looks for missing keys:
// `{"targetDpi":-300}` fails at column 17 on the number and not on the absent id. Where two things
// are wrong, the earlier position wins, so the empty `alpha` object reports semiMin at column 11
// before the missing assumption is noticed.
TEST(CatalogRecords, PrintProfiles) {
    const std::string alpha = R"("alpha":{)" + k_alpha + "},";
    run_cases<PrintProfile>({
        {profile(alpha), base_profile()},
        {profile(alpha + R"("safeAreaMm":null,"topMarginHintMm":null,"note":{"a":[{"b":1}]},)"), base_profile()},
        {drop(profile(alpha + R"("safeAreaMm":{"width":-1,"height":360.5,"unit":{"mm":[1]}},"topMarginHintMm":26,)"
                              R"("widthPresets":[{"id":"chestEmblem","label":"Brustemblem","widthMm":100,"maxWidthMm":150},)"
                              R"({"id":"c","label":"l","widthMm":1.5,"maxWidthMm":null}],)"),
              R"("widthPresets":[],)"),
         with<PrintProfile>(base_profile(),
                            [](PrintProfile& p) {
                                // The width is negative and reads all the same: the record takes
                                // any number here, whole or fractional. The `unit` key beside it
                                // is unknown and is skipped with its contents.
                                p.safe_area_mm = SizeMm{-1, 360.5};
                                p.top_margin_hint_mm = 26;
                                // The second preset has `"maxWidthMm":null`, which reads as no
                                // value. The standard text already holds an empty `widthPresets`,
                                // so this row drops that one to avoid a duplicate key.
                                p.width_presets = {{"chestEmblem", "Brustemblem", 100, 150}, {"c", "l", 1.5, {}}};
                            })},
        {profile(R"("widthPresets":null,)" + alpha), "invalid type: null, expected a sequence at line 1 column 20"},
        {R"({"id":"x","provider":"shirtigo"})", "missing field `product` at line 1 column 32"},
        {drop(profile(R"("alpha":{},)"), R"(,"assumption":true)"),
         "missing field `semiMin` at line 1 column 11"},
        {drop(profile(alpha), R"(,"assumption":true)"),
         "missing field `assumption` at line 1 column 772"},
        {profile(R"("provider":"other",)" + alpha),
         "unknown variant `other`, expected `shirtigo` at line 1 column 19"},
        {profile(R"("placement":"Front",)" + alpha), "unknown variant `Front`, expected one of `front`, `back`, `sleeveLeft`, `sleeveRight`, `backInside` "
         "at line 1 column 20"},
        {R"({"id":"x","provider":"shirtigo","product":{"id":"tee","providerProductId":"p","label":"l"},)"
         R"("placement":"sleeve_left"})",
         "unknown variant `sleeve_left`, expected one of `front`, `back`, `sleeveLeft`, `sleeveRight`, `backInside` "
         "at line 1 column 116"},
        {R"({"product":{"id":"Tee"}})", "unknown variant `Tee`, expected `tee` or `hoodie` at line 1 column 22"},
        {R"({"product":{"id":"tee","label":"l"}})", "missing field `providerProductId` at line 1 column 35"},
        {R"({"techniques":["dtg","screen"]})",
         "unknown variant `screen`, expected `dtg` or `dtf` at line 1 column 29"},
        {R"({"techniques":[],"acceptedUploadFormats":["jpg"]})",
         "unknown variant `jpg`, expected `png` or `jpeg` at line 1 column 47"},
        {R"({"targetDpi":-300})", "invalid value: integer `-300`, expected u32 at line 1 column 17"},
        {R"({"minPxPerSide":1000.5})", "invalid type: floating point `1000.5`, expected u32 at line 1 column 22"},
        {R"({"printAreaMm":{"width":330}})", "missing field `height` at line 1 column 28"},
        {R"({"printAreaMm":null})", "invalid type: null, expected struct SizeMm at line 1 column 19"},
        {R"({"widthPresets":[{"id":"a","widthMm":1}]})", "missing field `label` at line 1 column 39"},
        {R"({"color":{"exportProfile":"srgb","acceptedProfiles":["SRGB"]}})",
         "unknown variant `SRGB`, expected `adobeRgb` or `srgb` at line 1 column 59"},
        {R"({"color":{"exportProfile":"srgb"}})", "missing field `acceptedProfiles` at line 1 column 33"},
        {R"({"strokes":{"warnBelowPx":10,"warnBelowPx":10}})",
         "duplicate field `warnBelowPx` at line 1 column 42"},
        {R"({"strokes":"thin"})", "invalid type: string \"thin\", expected struct StrokeRules at line 1 column 17"},
        {R"({"source":{"checkedAt":"gestern"}})", "missing field `urls` at line 1 column 33"},
        {R"({"source":{"urls":null}})", "invalid type: null, expected a sequence at line 1 column 22"},
        {R"({"assumption":1})", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
    });

    run_cases<PrintProfile>({
        // a larger warning threshold than the maximum, and a checkedAt of any form, read
        {drop(profile(alpha + R"("warnFileBytes":2,)"), R"("warnFileBytes":50331648,)"),
         with<PrintProfile>(base_profile(), [](PrintProfile& p) { p.warn_file_bytes = 2; })},
    });

    // the alpha rules, alone
    run_cases<AlphaRules>({
        {"{" + k_alpha + "}", AlphaRules{13, 252, 12, 2, 0.001, 0.01, Severity::Info, Severity::Error}},
        {R"({"semiMin":0,"semiMax":255,"ghostMax":255,"edgeRadiusPx":4294967295,"warnShare":1,"errorShare":1e-3,)"
         R"("severityOnLightGarment":"warning","severityForDtf":"info"})",
         AlphaRules{0, 255, 255, 4294967295u, 1.0, 0.001, Severity::Warning, Severity::Info}},
        {R"({"semiMin":256})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
        {R"({"semiMin":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 13"},
        {R"({"semiMin":13.0})", "invalid type: floating point `13.0`, expected u8 at line 1 column 15"},
        {R"({"edgeRadiusPx":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 26"},
        {R"({"semiMin":1,"ghostMax":1})", "missing field `semiMax` at line 1 column 26"},
        {R"({"warnShare":null})", "invalid type: null, expected f64 at line 1 column 17"},
        {R"({"severityForDtf":"Error"})",
         "unknown variant `Error`, expected one of `info`, `warning`, `error` at line 1 column 25"},
    });
    // Integer fields are strict about how a number is written: 13.0 is refused for a u8 although
    // its value is whole. The other direction is open, and the table above reads `"warnShare":1`
    // as 1.0 and `1e-3` as 0.001.
    run_cases<PrintProfile>({{profile_alpha(R"("semiMin":13.0)"),
                              "invalid type: floating point `13.0`, expected u8 at line 1 column 24"}});
}

// ---- value sets ---------------------------------------------------------------

template <class E> void expect_names(const std::vector<std::pair<E, std::string>>& table) {
    // Comparing the sizes first means that a value added to the toolkit's table fails here until
    // the test's table has it too. It is an ASSERT because the rows below compare by index and
    // would say little if the tables differed in length.
    ASSERT_EQ(table.size(), json::detail::enum_table<E>().size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [value, text] = table[i];
        SCOPED_TRACE(text);
        EXPECT_EQ(static_cast<std::size_t>(value), i);  // declared order is the number held
        EXPECT_EQ(json::to_text(value), "\"" + text + "\"");
        // Reading back the written spelling closes the loop. Two values that shared one spelling
        // could not both pass, since the text would come back as one of them.
        auto back = json::from_text<E>("\"" + text + "\"");
        ASSERT_THAT(back, IsOk());
        EXPECT_EQ(*back, value);
    }
}

// Each table must list its values in the order in which the enum declares them, as expect_names
// compares the position in the table with the number behind the value. A new value in the middle
// of an enum thus means a new row at the same place here.
TEST(CatalogRecords, EveryValueOfEverySetReadsAndWrites) {
    // Spellings are separate from the C++ names. `3d` here and `7z` below start with a digit,
    // which an enumerator cannot, so they belong to ThreeD and SevenZ.
    expect_names<ProgramCategory>({{ProgramCategory::Raster, "raster"},
                                   {ProgramCategory::Vector, "vector"},
                                   {ProgramCategory::ThreeD, "3d"},
                                   {ProgramCategory::Video, "video"},
                                   {ProgramCategory::Audio, "audio"},
                                   {ProgramCategory::Upscale, "upscale"},
                                   {ProgramCategory::Other, "other"}});
    expect_names<Os>({{Os::Windows, "windows"}, {Os::Macos, "macos"}, {Os::Linux, "linux"}});
    expect_names<Arch>({{Arch::X86_64, "x86_64"}, {Arch::Aarch64, "aarch64"}, {Arch::Universal, "universal"}});
    expect_names<ArtifactKind>({{ArtifactKind::Zip, "zip"},
                                {ArtifactKind::SevenZ, "7z"},
                                {ArtifactKind::TarXz, "tarXz"},
                                {ArtifactKind::TarGz, "tarGz"},
                                {ArtifactKind::Dmg, "dmg"},
                                {ArtifactKind::AppImage, "appImage"},
                                {ArtifactKind::Sfx7z, "sfx7z"},
                                {ArtifactKind::ExeInstaller, "exeInstaller"}});
    expect_names<InstallerType>({{InstallerType::Nsis, "nsis"}, {InstallerType::Inno, "inno"}});
    expect_names<ChecksumOrigin>({{ChecksumOrigin::Upstream, "upstream"}, {ChecksumOrigin::PlovanPinned, "plovanPinned"}});
    expect_names<SignatureType>({{SignatureType::Pgp, "pgp"}, {SignatureType::Minisign, "minisign"}});
    expect_names<FileArgs>({{FileArgs::Append, "append"}, {FileArgs::None, "none"}});
    expect_names<ReleaseChannel>(
        {{ReleaseChannel::Stable, "stable"}, {ReleaseChannel::Lts, "lts"}, {ReleaseChannel::Preview, "preview"}});
    expect_names<ConfigVersionDir>({{ConfigVersionDir::None, "none"}, {ConfigVersionDir::MajorMinor, "majorMinor"}});
    expect_names<RootKind>({{RootKind::KritaResources, "kritaResources"},
                            {RootKind::InkscapeProfile, "inkscapeProfile"},
                            {RootKind::BlenderConfig, "blenderConfig"},
                            {RootKind::BlenderScripts, "blenderScripts"},
                            {RootKind::BlenderExtensions, "blenderExtensions"},
                            {RootKind::BlenderExtensionConfig, "blenderExtensionConfig"},
                            {RootKind::KdenliveData, "kdenliveData"},
                            {RootKind::KdenliveLocalData, "kdenliveLocalData"},
                            {RootKind::UserFonts, "userFonts"},
                            {RootKind::ProjectTemplates, "projectTemplates"}});
    // A set with a single value. The size of a set also decides the wording of the error in the
    // rows above: one name stands alone, as in expected `shirtigo`, two are joined by `or`, and
    // from three on the list starts with `one of`.
    expect_names<PrintProvider>({{PrintProvider::Shirtigo, "shirtigo"}});
    expect_names<PrintProductKind>({{PrintProductKind::Tee, "tee"}, {PrintProductKind::Hoodie, "hoodie"}});
    expect_names<PrintPlacement>({{PrintPlacement::Front, "front"},
                                  {PrintPlacement::Back, "back"},
                                  {PrintPlacement::SleeveLeft, "sleeveLeft"},
                                  {PrintPlacement::SleeveRight, "sleeveRight"},
                                  {PrintPlacement::BackInside, "backInside"}});
    expect_names<PrintTechnique>({{PrintTechnique::Dtg, "dtg"}, {PrintTechnique::Dtf, "dtf"}});
    expect_names<UploadFormat>({{UploadFormat::Png, "png"}, {UploadFormat::Jpeg, "jpeg"}});
    expect_names<PrintColorProfile>({{PrintColorProfile::AdobeRgb, "adobeRgb"}, {PrintColorProfile::Srgb, "srgb"}});
    expect_names<Severity>({{Severity::Info, "info"}, {Severity::Warning, "warning"}, {Severity::Error, "error"}});
}

// A placement has three spellings. The catalog's JSON uses sleeveLeft, file names use a hyphen and
// the provider uses an underscore. They cannot stand in for each other: the profile rows above
// show `sleeve_left` being refused when a catalog is read.
TEST(CatalogRecords, PlacementSpellingsForFilesAndTheProvider) {
    struct Row {
        PrintPlacement placement;
        std::string_view file;
        std::string_view provider;
    };
    // Covers the five placements in the catalog's table. front and back are one word and look the
    // same in each spelling, so the sleeves and the inside of the back are the rows that would
    // reveal a mix-up of the two functions.
    for (const Row& r : {Row{PrintPlacement::Front, "front", "front"}, Row{PrintPlacement::Back, "back", "back"},
                         Row{PrintPlacement::SleeveLeft, "sleeve-left", "sleeve_left"},
                         Row{PrintPlacement::SleeveRight, "sleeve-right", "sleeve_right"},
                         Row{PrintPlacement::BackInside, "back-inside", "back_inside"}}) {
        EXPECT_EQ(print_placement_file_name(r.placement), r.file);
        EXPECT_EQ(print_placement_provider_name(r.placement), r.provider);
    }
}

// These two functions read from a json::Value that already exists instead of from text. There is
// no position to report, so the expected messages end without the line and column that the errors
// from json::from_text carry.
TEST(CatalogRecords, SharedReadersOfOsAndRootKind) {
    EXPECT_EQ(deserialize_os(json::Value("macos")).value(), Os::Macos);
    EXPECT_EQ(deserialize_os(json::Value("MacOS")).error().message,
              "unknown variant `MacOS`, expected one of `windows`, `macos`, `linux`");
    // A number has the wrong type for an enum, not an unknown name, so the message is the
    // `expected string or map` that null gives for enum members in the tables above.
    EXPECT_EQ(deserialize_os(json::Value(std::uint64_t{1})).error().message,
              "invalid type: integer `1`, expected string or map");
    EXPECT_EQ(deserialize_root_kind(json::Value("userFonts")).value(), RootKind::UserFonts);
    EXPECT_EQ(deserialize_root_kind(json::Value("fonts")).error().message,
              "unknown variant `fonts`, expected one of `kritaResources`, `inkscapeProfile`, `blenderConfig`, "
              "`blenderScripts`, `blenderExtensions`, `blenderExtensionConfig`, `kdenliveData`, `kdenliveLocalData`, "
              "`userFonts`, `projectTemplates`");
}

// These writers add a key with its value to an object that the caller has opened and will close.
// Calling them between begin_object() and end_object() is what makes the output valid JSON.
TEST(CatalogRecords, MemberWritersJoinTheToolkitsObject) {
    // As the first member, the channel must come out without a comma in front of it.
    json::Writer first;
    first.begin_object();
    serialize_release_channel(first, ReleaseChannel::Lts);
    first.end_object();
    EXPECT_EQ(first.text(), R"({"channel":"lts"})");

    // Here an id is written through the Writer itself, so the comma before `channel` shows that
    // the member writer goes by the state of the object and not by its own calls alone. The
    // license follows as a nested object, and its name contains quotes to show that they are
    // escaped.
    json::Writer later;
    later.begin_object();
    later.key("id");
    later.value("krita");
    serialize_release_channel(later, ReleaseChannel::Stable);
    serialize_license_info(later, LicenseInfo{"GPL-3.0", "GNU \"GPL\"", "https://l"});
    later.end_object();
    EXPECT_EQ(later.text(),
              R"({"id":"krita","channel":"stable","license":{"spdx":"GPL-3.0","name":"GNU \"GPL\"","url":"https://l"}})");
}

// ---- a whole document ----------------------------------------------------------

auto testdata(const std::string& name) -> std::string {
    // The environment variable PV_TESTDATA must name the directory with the stored files before
    // the tests run. Binary mode keeps line ends as they are in the file, which matters because
    // the text is compared byte for byte. A file that cannot be opened gives an empty string, and
    // the comparison then fails.
    std::ifstream in(std::string(std::getenv("PV_TESTDATA")) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every record and every optional key, set.
auto full_catalog() -> Catalog {
    // Starts from the base records and fills what they leave empty, so that no key is covered
    // merely by its absence. Whatever is changed here also changes the written text and must be
    // changed in full_catalog.json as well.
    Catalog c = base_catalog();
    c.schema_version = 1;
    c.sequence = 42;
    c.generated_at = "2026-10-16T12:00:00Z";
    c.expires_at = "2027-04-16T00:00:00Z";
    ProgramSpec p = base_program();
    p.category = ProgramCategory::ThreeD;
    p.release_notes_url = "https://krita.org/notes";
    // The backslashes in the path and the braces around ProgramFiles have to pass through writing
    // and reading unharmed; the writer must escape each backslash for JSON.
    p.detect.windows = WindowsDetect{{"Krita"}, {"krita.exe"}, {"{ProgramFiles}\\Krita*\\bin\\krita.exe"}, 280680,
                                     "KDE.Krita"};
    p.detect.macos = MacDetect{{"org.krita"}, {"krita.app"}};
    p.detect.linux = LinuxDetect{{"org.kde.krita"}, {"krita"}, {"krita"}, {"krita-*.AppImage"}, true};
    p.setup = SetupSpec{"krita", ">=5.2, <6", {RootKind::KritaResources, RootKind::UserFonts},
                        ConfigVersionDir::MajorMinor};
    ArtifactSpec a = base_artifact();
    a.os = Os::Windows;
    a.kind = ArtifactKind::ExeInstaller;
    a.installer_type = InstallerType::Nsis;
    a.checksum_origin = ChecksumOrigin::PlovanPinned;
    // enforce is false because its default is true. If the key were lost on the way out or in, the
    // signature would come back as enforced and the round trip would fail; with true the loss
    // would go unnoticed.
    a.signature = SignatureSpec{SignatureType::Minisign, false, "https://d/a.minisig", {"RWQ"}, {"AB12"}};
    a.strip_components = 1;
    a.mac_app_name = "Krita.app";
    // For the same reason file arguments are set to None here, where a missing key would read as
    // Append.
    a.launch = LaunchSpec{"bin/krita.exe", "krita*.exe", {"--nosplash"}, FileArgs::None, "portable"};
    p.releases = {ReleaseSpec{"5.3.4.1", ReleaseChannel::Stable, "2026-09-15", {a}}};
    c.programs = {p};
    c.links = {LinkSpec{"affinity", "Affinity", "https://a", "Verweis", "nur ein Verweis"}};
    PrintProfile pp = base_profile();
    pp.safe_area_mm = SizeMm{280, 360};
    pp.top_margin_hint_mm = 26;
    pp.width_presets = {{"chestEmblem", "Brustemblem", 100, 150}};
    pp.source.checked_at = "2026-10-16T00:00:00Z";
    c.print_profiles = {pp};
    c.models = {ModelSpec{"u2net", "U2Net", {"Apache-2.0", "Apache", "https://l"}, "https://m", 176000000, "ab",
                          "Freistellen"}};
    return c;
}

// Two checks that complement each other. The comparison with the file catches a changed key order,
// spelling or layout, which reading back would accept, since the reader takes keys in any order.
// Reading back shows that no value is lost, which a look at the text alone would not prove.
TEST(CatalogRecords, FullDocumentWritesInDeclarationOrderAndReadsBack) {
    const Catalog full = full_catalog();
    const std::string text = json::to_text(full, json::Style::Indented);
    // The writer ends without a line break and the stored file has one, hence the added newline.
    EXPECT_EQ(text + "\n", testdata("full_catalog.json"));
    auto back = json::from_text<Catalog>(text);
    ASSERT_THAT(back, IsOk());
    // Equality includes the floating point shares 0.001 and 0.01. They have no exact binary form,
    // so the writer has to give digits that read back as the very same number.
    EXPECT_EQ(*back, full);
    // The same record once more in the default style, so that the result does not depend on the
    // white space of the indented form.
    auto compact = json::from_text<Catalog>(json::to_text(full));
    ASSERT_THAT(compact, IsOk());
    EXPECT_EQ(*compact, full);
}

}  // namespace
}  // namespace pv
