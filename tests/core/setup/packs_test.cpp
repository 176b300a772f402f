/*
 * Checks how pack folders are read: read_pack must refuse a faulty pack.json with one exact German
 * message and accept what lies just inside the rules, and load_packs must sort a folder into
 * loaded packs and problems. Most cases take a Doc that is valid as it stands, change a member or
 * two through with(), and let PacksFolder write the text to disk before read_pack parses it.
 * Messages are compared whole, so rewording one in the reader breaks a table row here. Rows with
 * several faults pin the order in which the rules run. The path helpers resolve_pack_source and
 * normalize_rel_path are also tested directly.
 */
#include "core/setup/packs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error/display.h"
#include "core/log/log.h"
#include "core/util/unicode.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// The parts of a one-pack document; each case changes one or two of them.
struct Doc {
    // The defaults together make a pack that read_pack accepts as long as a.txt lies beside
    // pack.json, so a refusal comes from the member a case changed. Changing a default can
    // therefore shift the meaning of many rows at once.
    std::string id = "p";
    std::string version = "1.0.0";
    // Pasted in as it stands, so it must bring its own trailing comma. Left empty, the member is
    // absent, which is allowed; a present but empty range is refused, as EmptyRange shows.
    std::string program_versions;  // the whole `"programVersions":...,` member, or nothing
    std::string components = R"([{"id":"c","kind":"palette","label":"L","optional":false,"files":["f"]}])";
    std::string files = R"([{"id":"f","src":"a.txt","root":"kritaResources","rel":"palettes/a.gpl"}])";
    std::string actions = "[]";
    // The file a.txt holds "a", whose digest is not "x", and the pack is still accepted: reading
    // asks for an entry per source, not for a match.
    std::string sha256 = R"({"a.txt":"x"})";
    std::string requires_packs = "[]";

    auto text() const -> std::string {
        return R"({"id":")" + id + R"(","version":")" + version + R"(","title":"T",)" + program_versions +
               R"("components":)" + components + R"(,"files":)" + files + R"(,"actions":)" + actions + R"(,"sha256":)" +
               sha256 + R"(,"requiresPacks":)" + requires_packs + "}";
    }
};

// A packs folder holding pack "p" with its source a.txt, a sibling pack
// folder "q" with b.txt, and a sub-folder "d" in "p".
class PacksFolder {
public:
    PacksFolder() {
        // The folder `d` lets a source name something that exists but is no file; the reader
        // reports it as missing, just like a name that is not there.
        fs::create_directories(packs() / "p/d");
        fs::create_directories(packs() / "q");
        test::write_file(packs() / "p/a.txt", "a");
        // The ZipInPack case accepts this archive with two bytes of content and without an entry
        // in sha256, so neither is a condition for a blenderExtensionInstall action.
        test::write_file(packs() / "p/ext.zip", "PK");
        test::write_file(packs() / "q/b.txt", "b");
    }
    // One level below the temporary directory, so that `../../a.txt` seen from pack "p" leaves the
    // packs folder but still points into the test's own directory.
    auto packs() const -> fs::path { return dir_ / "packs"; }
    // Writes pack.json anew on every call, so one PacksFolder can serve a whole table. The folder
    // is "p" whatever id the document gives; the two need not agree, as the accepted id `-a-`
    // shows.
    auto read(const Doc& doc) const -> std::expected<SetupPack, SetupError> {
        test::write_file(packs() / "p/pack.json", doc.text());
        return read_pack(packs() / "p", packs());
    }

private:
    test::TempDir dir_;
};

// Starts from a fresh Doc every time, so no case inherits a change from the row before it.
// Returning by value lets the call stand inside a table's initializer.
auto with(auto change) -> Doc {
    Doc d;
    change(d);
    return d;
}

// The messages begin with the pack's id as the document gives it, even when that id is the faulty
// part: an empty id yields a message starting with a colon.
TEST(ReadPack, EachRuleRefusesWithItsMessage) {
    struct Case {
        std::string name;
        Doc doc;
        std::string message;
    };
    // Stops inside the string value of `rel`, so the case must supply the path and the closing
    // quote and brace. Inserting at size() - 1 puts the entry before the array's closing bracket.
    // The source repeats a.txt, which is allowed; just the target must differ.
    const std::string second_file = R"(,{"id":"g","src":"a.txt","root":"kritaResources","rel":")";
    // Range messages quote the whole range and then the part that failed. For `>=4.2, <x` that
    // part is `x` with its operator taken off; ` , ,` holds no comparator at all, so it is quoted
    // in full both times.
    const std::vector<Case> cases = {
        {"EmptyId", with([](Doc& d) { d.id = ""; }), ": Paket-ID muss aus a-z, 0-9 und - bestehen"},
        {"UpperCaseId", with([](Doc& d) { d.id = "Pa"; }), "Pa: Paket-ID muss aus a-z, 0-9 und - bestehen"},
        {"DotInId", with([](Doc& d) { d.id = "p.1"; }), "p.1: Paket-ID muss aus a-z, 0-9 und - bestehen"},
        {"TwoPartVersion", with([](Doc& d) { d.version = "1.0"; }), "p: Version `1.0` ist keine SemVer-Version"},
        {"VPrefixedVersion", with([](Doc& d) { d.version = "v1.0.0"; }),
         "p: Version `v1.0.0` ist keine SemVer-Version"},
        {"EmptyRange", with([](Doc& d) { d.program_versions = R"("programVersions":"",)"; }),
         "p: programVersions: Versionsbereich `` ungültig (ungültige Programmversion ``)"},
        {"OnlyCommasRange", with([](Doc& d) { d.program_versions = R"("programVersions":" , ,",)"; }),
         "p: programVersions: Versionsbereich ` , ,` ungültig (ungültige Programmversion ` , ,`)"},
        {"BadComparator", with([](Doc& d) { d.program_versions = R"("programVersions":">=4.2, <x",)"; }),
         "p: programVersions: Versionsbereich `>=4.2, <x` ungültig (ungültige Programmversion `x`)"},
        {"RuleOrderVersionBeforeComponents", with([](Doc& d) {
             // Two faults at once, a bad version and an empty component list. The version is the
             // one reported, so it must be checked first.
             d.version = "1";
             d.components = "[]";
         }),
         "p: Version `1` ist keine SemVer-Version"},
        {"NoComponentsBeforeFileFaults", with([](Doc& d) {
             // Four faults in one document: no components, a file with a bad source and target, a
             // font action on an unknown file and a pack that requires itself. The expected
             // message shows that the component check comes before the other three.
             d.components = "[]";
             d.files = R"([{"id":"f","src":"../../x","root":"kritaResources","rel":"a/../b"}])";
             d.actions = R"([{"type":"installFont","file":"nope","displayName":"N"}])";
             d.requires_packs = R"(["p"])";
         }),
         "p: keine Bausteine"},
        {"DuplicateFileId", with([](Doc& d) {
             // The second entry has another root and another target, so the shared id `f` is the
             // one clash left to report.
             d.files.insert(d.files.size() - 1, R"(,{"id":"f","src":"a.txt","root":"userFonts","rel":"x"})");
         }),
         "p: Datei-ID `f` doppelt"},
        {"ParentStepInRel", with([](Doc& d) {
             // This path would still end inside the root, at `a.gpl`. It is refused all the same,
             // because a `..` step is not allowed in a target whatever it leads to.
             d.files = R"([{"id":"f","src":"a.txt","root":"kritaResources","rel":"palettes/../a.gpl"}])";
         }),
         "p: Datei `f`: Zielpfad `palettes/../a.gpl` ist `..` im Pfad"},
        {"AbsoluteRel",
         with([](Doc& d) { d.files = R"([{"id":"f","src":"a.txt","root":"kritaResources","rel":"/a"}])"; }),
         "p: Datei `f`: Zielpfad `/a` ist absoluter Pfad"},
        {"TargetTwiceByCase",
         with([&](Doc& d) { d.files.insert(d.files.size() - 1, second_file + R"(Palettes/A.GPL"})"); }),
         "p: Ziel `Palettes/A.GPL` kommt doppelt vor"},
        {"TargetTwiceByBackslash",
         with([&](Doc& d) { d.files.insert(d.files.size() - 1, second_file + R"(palettes\\a.gpl"})"); }),
         "p: Ziel `palettes\\a.gpl` kommt doppelt vor"},
        {"TargetTwiceByComposition", with([&](Doc& d) {
             // The first target is written with the single character U+00E4, the second as `a`
             // followed by the combining mark U+0308. The raw strings leave the escapes to the
             // JSON parser. Both give the same key after composition, and the message quotes the
             // second path as the document wrote it, not the key.
             d.files = R"([{"id":"f","src":"a.txt","root":"kritaResources","rel":"\u00e4.gpl"})" + second_file +
                       R"(a\u0308.gpl"}])";
         }),
         "p: Ziel `a\xCC\x88.gpl` kommt doppelt vor"},
        {"FileRange", with([](Doc& d) {
             // A file's own range is checked while reading too, so a bad one stops the whole pack
             // and not just that file.
             d.files = R"([{"id":"f","src":"a.txt","root":"kritaResources","rel":"a","programVersions":"abc"}])";
         }),
         "p: Datei `f`: Versionsbereich `abc` ungültig (ungültige Programmversion `abc`)"},
        {"SourceTwoLevelsUp",
         with([](Doc& d) { d.files = R"([{"id":"f","src":"../../a.txt","root":"kritaResources","rel":"a"}])"; }),
         "p: Datei `f`: Quelle `../../a.txt` liegt außerhalb der Pakete"},
        {"SourceWithDrive",
         with([](Doc& d) { d.files = R"([{"id":"f","src":"c:a.txt","root":"kritaResources","rel":"a"}])"; }),
         "p: Datei `f`: Quelle `c:a.txt` liegt außerhalb der Pakete"},
        {"SourceWithBackslash",
         with([](Doc& d) { d.files = R"([{"id":"f","src":"d\\a.txt","root":"kritaResources","rel":"a"}])"; }),
         "p: Datei `f`: Quelle `d\\a.txt` liegt außerhalb der Pakete"},
        {"SourceMissing",
         with([](Doc& d) { d.files = R"([{"id":"f","src":"b.txt","root":"kritaResources","rel":"a"}])"; }),
         "p: Datei `f`: Quelle `b.txt` fehlt"},
        {"SourceIsAFolder",
         with([](Doc& d) { d.files = R"([{"id":"f","src":"d","root":"kritaResources","rel":"a"}])"; }),
         "p: Datei `f`: Quelle `d` fehlt"},
        {"DigestKeyWithDotSegment", with([](Doc& d) { d.sha256 = R"({"./a.txt":"x"})"; }),
         "p: Datei `f`: Prüfsumme für `a.txt` fehlt"},
        {"DuplicateComponentId", with([](Doc& d) {
             // Differs from the first component in kind, label and files, which leaves the id as
             // the clash. Its empty file list is not a fault; the FallbackForItself case accepts
             // one.
             d.components.insert(d.components.size() - 1,
                                 R"(,{"id":"c","kind":"fonts","label":"M","optional":true,"files":[]})");
         }),
         "p: Baustein-ID `c` doppelt"},
        {"ComponentUnknownFile", with([](Doc& d) {
             // `f` exists and `g` does not; the message names the unknown reference, not the first
             // one in the list.
             d.components = R"([{"id":"c","kind":"palette","label":"L","optional":false,"files":["f","g"]}])";
         }),
         "p: Baustein `c` verweist auf unbekannte Datei `g`"},
        {"AllComponentRulesBeforeFallbacks", with([](Doc& d) {
             d.components = R"([{"id":"c","kind":"palette","label":"L","optional":false,"files":[],"fallbackFor":"x"},)"
                            R"({"id":"c","kind":"palette","label":"L","optional":false,"files":[]}])";
         }),
         "p: Baustein-ID `c` doppelt"},  // every component's own checks come before any fallback
        {"FallbackForUnknownComponent", with([](Doc& d) {
             d.components =
                 R"([{"id":"c","kind":"palette","label":"L","optional":false,"files":[],"fallbackFor":"x"}])";
         }),
         "p: Baustein `c`: Ausweichweg für unbekannten Baustein `x`"},
        {"FontUnknownFile",
         with([](Doc& d) { d.actions = R"([{"type":"installFont","file":"g","displayName":"G"}])"; }),
         "p: installFont: unbekannte Datei `g`"},
        {"FontOnOtherRoot",
         with([](Doc& d) { d.actions = R"([{"type":"installFont","file":"f","displayName":"F"}])"; }),
         "p: installFont `f`: nur für die Wurzel userFonts"},
        {"ConfigRel", with([](Doc& d) {
             // The target of a config file is under the same `..` ban as a file's target, though
             // the message is worded by the action.
             d.actions = R"([{"type":"writeConfig","root":"blenderConfig","rel":"a/../b","fields":{}}])";
         }),
         "p: writeConfig `a/../b`: `..` im Pfad"},
        {"ZipTwoLevelsUp",
         with([](Doc& d) { d.actions = R"([{"type":"blenderExtensionInstall","zip":"../../ext.zip"}])"; }),
         "p: blenderExtensionInstall: `../../ext.zip` liegt außerhalb der Pakete"},
        {"ZipMissing", with([](Doc& d) { d.actions = R"([{"type":"blenderExtensionInstall","zip":"d/ext.zip"}])"; }),
         "p: blenderExtensionInstall: `d/ext.zip` fehlt"},
        {"RequiresItself", with([](Doc& d) { d.requires_packs = R"(["q","p"])"; }),
         "p: requiresPacks verweist auf das Paket selbst"},
        {"UnreadableDocumentNamesTheFolder", with([](Doc& d) { d.id = "\\u"; }),
         "p: pack.json nicht lesbar: invalid escape at line 1 column 13"},
    };
    PacksFolder folder;
    for (const auto& c : cases) {
        auto pack = folder.read(c.doc);
        // ASSERT rather than EXPECT, since calling error() on a result that holds a pack is
        // undefined. The price is that one wrongly accepted case ends the test and hides the rows
        // after it.
        ASSERT_THAT(pack, IsError()) << c.name;
        // Compares the bare reason, which lacks the `Paket ungültig: ` that display_text puts in
        // front. The placeholder test below goes through display_text and adds that prefix to what
        // it expects.
        const auto* invalid = std::get_if<SetupError::InvalidPack>(&pack.error().value);
        ASSERT_TRUE(invalid) << c.name << ": " << display_text(pack.error());
        EXPECT_EQ(invalid->reason, c.message) << c.name;
    }
}

// The scan runs from an opening brace to the next closing one and compares what lies between by
// exact spelling. So `a{b` passes, having no closing brace, while `{{libraryRoot}` is taken from
// its first brace and refused as an unknown name. Case counts, and an empty `{}` is unknown as
// well.
TEST(ReadPack, PlaceholderScan) {
    struct Case {
        std::string value;
        std::string message;  // empty: passes
    };
    const std::vector<Case> cases = {
        {"{libraryRoot}/Blender", ""},
        {"{libraryRoot}{libraryRoot}", ""},
        {"a{b", ""},
        {"{libraryRoot}/{user}", "p: writeConfig: unbekannter Platzhalter `{user}`"},
        {"x{}", "p: writeConfig: unbekannter Platzhalter `{}`"},
        {"{{libraryRoot}", "p: writeConfig: unbekannter Platzhalter `{{libraryRoot}`"},
        {"{LibraryRoot}", "p: writeConfig: unbekannter Platzhalter `{LibraryRoot}`"},
    };
    PacksFolder folder;
    for (const auto& c : cases) {
        Doc d;
        // The value goes into the JSON unescaped, so a new case must not contain a quote or a
        // backslash unless it is written as a JSON escape.
        d.actions = R"([{"type":"writeConfig","root":"blenderExtensionConfig","rel":"c.json","fields":{"k":")" +
                    c.value + R"("}}])";
        auto pack = folder.read(d);
        if (c.message.empty()) {
            EXPECT_THAT(pack, IsOk());
        } else {
            ASSERT_THAT(pack, IsError()) << c.value;
            EXPECT_EQ(display_text(pack.error()), "Paket ungültig: " + c.message);
        }
    }
}

// The counterpart to the refusals: each case sits close to a rule and must still pass, so a check
// that is made too strict shows up here.
TEST(ReadPack, AcceptsWhatTheRulesAllow) {
    // The same relative path as the default file but under another root. Targets count as doubled
    // within one root, not across roots.
    const std::string second_file = R"(,{"id":"g","src":"a.txt","root":"projectTemplates","rel":"palettes/a.gpl"})";
    const std::vector<std::pair<std::string, Doc>> cases = {
        {"HyphenLetterHyphen", with([](Doc& d) { d.id = "-a-"; })},
        {"PreReleaseAndBuild", with([](Doc& d) { d.version = "1.0.0-rc.1+build.5"; })},
        {"SameRelUnderAnotherRoot", with([&](Doc& d) { d.files.insert(d.files.size() - 1, second_file); })},
        {"SiblingPackSource", with([](Doc& d) {
             // One step up from "p" is the packs folder itself, so a source in the sibling "q" is
             // still inside it. Two steps up would be refused.
             d.files = R"([{"id":"f","src":"../q/b.txt","root":"kritaResources","rel":"a"}])";
             // The key has to be the source exactly as the file entry spells it.
             // DigestKeyWithDotSegment shows the other side: `./a.txt` does not count as an entry
             // for `a.txt`.
             d.sha256 = R"({"../q/b.txt":""})";
         })},
        {"EmptyDigestText", with([](Doc& d) { d.sha256 = R"({"a.txt":""})"; })},
        {"FallbackForItself", with([](Doc& d) {
             // The component `c` is known by the time fallbacks are checked, so pointing at itself
             // satisfies the rule, which asks just for an existing id.
             d.components =
                 R"([{"id":"c","kind":"palette","label":"L","optional":false,"files":[],"fallbackFor":"c"}])";
         })},
        {"FontOnUserFonts", with([](Doc& d) {
             // Moves the file to userFonts, the root that installFont demands. The source stays
             // a.txt, so the default digest entry still fits.
             d.files = R"([{"id":"f","src":"a.txt","root":"userFonts","rel":"a.otf"}])";
             d.actions = R"([{"type":"installFont","file":"f","displayName":"F"}])";
         })},
        {"ZipInPack", with([](Doc& d) { d.actions = R"([{"type":"blenderExtensionInstall","zip":"./ext.zip"}])"; })},
    };
    PacksFolder folder;
    for (const auto& [name, doc] : cases) {
        auto pack = folder.read(doc);
        EXPECT_THAT(pack, IsOk());
    }
}

TEST(ReadPack, KeepsEveryFieldWithTheParsedRange) {
    PacksFolder folder;
    Doc d;
    // The comma separates two comparators, `>=4.2` and `<6`, hence the size of 2 expected below.
    d.program_versions = R"("programVersions":">=4.2, <6",)";
    auto pack = folder.read(d);
    ASSERT_THAT(pack, IsOk());
    ASSERT_TRUE(pack->program_versions);
    EXPECT_EQ(pack->program_versions->size(), 2u);
    EXPECT_EQ(pack->title, "T");
    EXPECT_EQ(pack->files.at(0).rel, "palettes/a.gpl");
    EXPECT_EQ(pack->sha256.at("a.txt"), "x");
    // Both paths are kept as they were passed in. They are the two folders resolve_pack_source
    // needs to find a source later.
    EXPECT_EQ(pack->dir, folder.packs() / "p");
    EXPECT_EQ(pack->packs_dir, folder.packs());
}

// The packs folder used here is a plain path that the test never creates, yet results come back:
// the answer is worked out from the text of the paths, without looking at the disk or following
// links.
TEST(ResolvePackSource, StaysLexicallyInsideThePacksFolder) {
    struct Case {
        std::string rel;
        // No value means the source is refused; an empty string means it resolves to the packs
        // folder itself.
        std::optional<std::string> expected;  // relative to the packs folder
    };
    // What counts is where the path ends, not where it passes. From `/srv/res/packs/p`,
    // `../../packs/p/a.txt` climbs to `/srv/res` and comes back inside, so it is accepted, while
    // `../..` ends at `/srv/res` and is refused. Backslashes and drive letters are refused on
    // every platform, even where they would be legal in a file name.
    const std::vector<Case> cases = {
        {"a.txt", "p/a.txt"},
        {"./d/./a.txt", "p/d/a.txt"},
        {"../q/b.txt", "q/b.txt"},
        {"d/../../q/b.txt", "q/b.txt"},
        {"..", ""},
        {"../..", std::nullopt},
        {"../../packs/p/a.txt", "p/a.txt"},  // climbs out and back in
        {"", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"\\a.txt", std::nullopt},
        {"d\\a.txt", std::nullopt},
        {"c:a.txt", std::nullopt},
    };
    const fs::path packs = "/srv/res/packs";
    for (const auto& c : cases) {
        auto got = resolve_pack_source(packs / "p", packs, c.rel);
        if (!c.expected) {
            // The streamed text is evaluated just when the check fails, which is when got holds a
            // path, so the dereference does not touch an empty optional.
            EXPECT_FALSE(got) << c.rel << " gave " << got->string();
        } else {
            ASSERT_TRUE(got) << c.rel;
            // The empty case compares with the folder itself because appending an empty path would
            // add a trailing separator, and std::filesystem treats that as a different path.
            EXPECT_EQ(*got, c.expected->empty() ? packs : packs / *c.expected) << c.rel;
        }
    }
    // A relative packs folder: climbing above it has nothing left to take back.
    EXPECT_EQ(resolve_pack_source("packs/p", "packs", "../q/x"), fs::path("packs/q/x"));
    // Three steps up from `packs/p`: the first two use up `p` and `packs`, the third has no part
    // left to remove. The next check takes just two steps and fails for the other reason, since
    // `x` does not lie under `packs`.
    EXPECT_FALSE(resolve_pack_source("packs/p", "packs", "../../../x"));
    EXPECT_FALSE(resolve_pack_source("packs/p", "packs", "../../x"));
}

// The key serves to compare targets. The doubled-target cases above show that messages keep the
// path as the pack wrote it.
TEST(NormalizeRelPath, OneKeyPerTargetOnCaseInsensitiveFileSystems) {
    struct Case {
        std::string rel;
        std::string key;
    };
    // Backslashes become slashes, then characters are composed and lowered. Lowering looks at the
    // word: a capital sigma at the end of a word becomes U+03C2 and elsewhere U+03C3, and a slash
    // ends a word. Dot segments, doubled slashes and trailing spaces stay, so `./a` and `a` are
    // two different keys.
    const std::vector<Case> cases = {
        {"Fotos\\A.PNG", "fotos/a.png"},
        {"a\xCC\x88/\xC3\x84", "\xC3\xA4/\xC3\xA4"},  // composed, then lowered
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/\xCE\xA3\xCE\x91",
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82/\xCF\x83\xCE\xB1"},  // final sigma
        {"./A//b/ ", "./a//b/ "},                               // nothing else changes
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_rel_path(c.rel), c.key) << c.rel;
}

// Writes a.txt as well, because the default document lists it as a source and the pack would be
// refused without it. The id is free of the folder name, which lets tests give two folders the
// same id.
auto write_valid_pack(const fs::path& dir, std::string_view id) {
    fs::create_directories(dir);
    test::write_file(dir / "a.txt", "a");
    Doc d;
    d.id = std::string(id);
    test::write_file(dir / "pack.json", d.text());
}

// Joins id and folder name, since packs with equal ids could not be told apart by the id alone.
auto ids(const LoadedPacks& loaded) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& p : loaded.packs) out.push_back(p.id + "@" + p.dir.filename().string());
    return out;
}

// In byte order `A` (0x41) comes before `a` (0x61) and `b` (0x62), and "b" is written first so
// that creation order cannot give the expected result. The test needs a file system that tells `A`
// from `a`; otherwise the two packs would share one folder.
TEST(LoadPacks, LoadsInByteOrderOfTheFolderNamesAndSkipsNonPacks) {
    test::TempDir dir;
    write_valid_pack(dir / "b", "b");
    write_valid_pack(dir / "A", "a");
    write_valid_pack(dir / "a", "a");
    // Four things that are not packs: a folder whose pack.json is itself a folder, a plain file,
    // an empty folder and a link to nothing. They must be passed over without a problem entry or a
    // log record.
    fs::create_directories(dir / "folder-json/pack.json");
    test::write_file(dir / "plain", "kein Paket");
    fs::create_directories(dir / "empty");
    fs::create_symlink(dir / "missing", dir / "broken");
    log::CapturingSink logs;
    auto loaded = load_packs(dir.path());
    EXPECT_EQ(ids(loaded), (std::vector<std::string>{"a@A", "a@a", "b@b"}));
    EXPECT_TRUE(loaded.problems.empty());
    EXPECT_TRUE(logs.records().empty());
}

// A missing folder and a file in the folder's place are both treated as having no packs, not as an
// error.
TEST(LoadPacks, NoPacksFolderGivesNothingAndLogsNothing) {
    test::TempDir dir;
    log::CapturingSink logs;
    auto loaded = load_packs(dir / "missing");
    EXPECT_TRUE(loaded.packs.empty());
    EXPECT_TRUE(loaded.problems.empty());
    test::write_file(dir / "file", "x");
    auto from_file = load_packs(dir / "file");
    EXPECT_TRUE(from_file.packs.empty());
    EXPECT_TRUE(from_file.problems.empty());
    EXPECT_TRUE(logs.records().empty());
}

TEST(LoadPacks, ALinkedPackResolvesItsSourcesUnderTheLinksPath) {
    test::TempDir dir;
    const auto packs = dir / "packs";
    fs::create_directories(packs / "shared");
    test::write_file(packs / "shared/x.txt", "x");
    fs::create_directories(dir / "elsewhere/real");
    Doc d;
    d.id = "linked";
    // Seen from the link this is `packs/shared/x.txt`, which exists. Seen from the link's target
    // it would be `elsewhere/shared/x.txt`, which does not, so the pack loads just when the link's
    // own path is the starting point.
    d.files = R"([{"id":"f","src":"../shared/x.txt","root":"userFonts","rel":"x.otf"}])";
    d.sha256 = R"({"../shared/x.txt":""})";
    test::write_file(dir / "elsewhere/real/pack.json", d.text());
    fs::create_directory_symlink(dir / "elsewhere/real", packs / "link");
    auto loaded = load_packs(packs);
    // The folder "shared" has no pack.json and so does not count. If the linked pack fails to
    // load, the first problem's text is printed with the failure.
    ASSERT_EQ(loaded.packs.size(), 1u) << (loaded.problems.empty() ? "" : loaded.problems[0].message);
    EXPECT_EQ(loaded.packs[0].dir, packs / "link");
    EXPECT_EQ(resolve_pack_source(loaded.packs[0].dir, packs, "../shared/x.txt"), packs / "shared/x.txt");
}

TEST(LoadPacks, ProblemsCarryTheFolderAndTheDisplayText) {
    test::TempDir dir;
    write_valid_pack(dir / "gleich-1", "gleich");
    write_valid_pack(dir / "gleich-2", "gleich");
    // No a.txt is written here. The pack is refused for its empty component list before its
    // sources are looked for, so the missing file does not change the message.
    fs::create_directories(dir / "basis");
    Doc d;
    d.id = "basis";
    d.components = "[]";
    test::write_file(dir / "basis/pack.json", d.text());
    fs::create_directories(dir / "kaputt");
    // A byte order mark in front of otherwise valid JSON makes the document unreadable at column
    // 1. With no id to name, the message uses the folder.
    test::write_file(dir / "kaputt/pack.json", "\xEF\xBB\xBF{}");
    auto loaded = load_packs(dir.path());
    // Two packs with the same id both load, and neither is listed as a problem; whoever uses the
    // result has to expect repeated ids.
    EXPECT_EQ(ids(loaded), (std::vector<std::string>{"gleich@gleich-1", "gleich@gleich-2"}));
    ASSERT_EQ(loaded.problems.size(), 2u);
    EXPECT_EQ(loaded.problems[0].folder, "basis");
    EXPECT_EQ(loaded.problems[0].message, "Paket ungültig: basis: keine Bausteine");
    EXPECT_EQ(loaded.problems[1].folder, "kaputt");
    EXPECT_EQ(loaded.problems[1].message,
              "Paket ungültig: kaputt: pack.json nicht lesbar: expected value at line 1 column 1");
}

}  // namespace
}  // namespace pv
