/*
 * Exercises reading, inspecting, importing and exporting library packs, which are zip files
 * holding `files/`, `meta/` and a `plovanpack.json` manifest. The free functions build manifests,
 * zip members and sidecar text by hand, so that a case can state a wrong size, digest or format
 * version. The fixture writes those packs into a temporary folder, runs imports against a library
 * folder inside it, and turns errors into text the tests can compare. Its cancellation token is
 * shared by the imports and exports of one test, so a test that cancels does so in its last
 * operation. The export tests feed finished packs back through the reader, and two of them also
 * look at the zip records or data directly.
 */
#include <archive.h>
#include <archive_entry.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include "core/error/display.h"
#include "core/library/exchange.h"
#include "core/library/scan.h"
#include "core/library/sidecar.h"
#include "core/platform/under_root.h"
#include "core/util/digest.h"
#include "core/util/unicode.h"
#include "tests/core/library/library_fixture.h"
#include "tests/core/library/pack_fixture.h"
#include "tests/support/env.h"
#include "tests/support/expected.h"
#include "tests/support/folder_swap.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::ZipMember;

// Works on the raw bytes, so the result is the lower-case hex digest of exactly what a zip member
// or library file contains. The tests use it both to fill manifests and to check what an import
// recorded.
auto sha(std::string_view text) -> std::string {
    Sha256 h;
    h.update(std::as_bytes(std::span(text.data(), text.size())));
    return h.finish_hex();
}

// One file as the manifest describes it. Leaving `sha256` and `size` unset gives a truthful entry;
// setting either makes the manifest disagree with the content, which is how the tests build packs
// that lie.
struct Carried {
    std::string rel_path;
    std::string content;
    std::string sha256 = {};  // empty: the content's
    // Optional rather than zero for "not given", so that a size of 0 can still be claimed on
    // purpose.
    std::optional<std::uint64_t> size = {};
};

// `version` is pasted in as bare text, so it becomes a JSON number. `kind` is fixed to "image"
// whatever the path, which matters to tests that look at kinds. The path goes through
// `json::to_text` for quoting and escaping, while the digest is inserted as it is, so a malformed
// one reaches the reader untouched.
auto manifest_json(const std::vector<Carried>& entries, std::string_view version = "1") -> std::string {
    std::string list;
    for (const auto& e : entries) {
        if (!list.empty()) list += ",";
        list += fmt::format(R"({{"relPath":{},"size":{},"sha256":"{}","kind":"image"}})",
                            json::to_text(e.rel_path), e.size.value_or(e.content.size()),
                            e.sha256.empty() ? sha(e.content) : e.sha256);
    }
    return fmt::format(R"({{"formatVersion":{},"title":"T","createdBy":"","createdAt":"2026-01-01T00:00:00Z","appVersion":"0.1","entries":[{}]}})",
                       version, list);
}

// files/ members for the entries, then `extra`, then the manifest.
auto pack_members(const std::vector<Carried>& entries, std::vector<ZipMember> extra = {}) -> std::vector<ZipMember> {
    // The manifest describes `entries` but not `extra`, so anything passed as extra is a member
    // the manifest knows nothing about. Sidecars, stray files and repeated names are added to a
    // pack this way.
    std::vector<ZipMember> members;
    for (const auto& e : entries) members.push_back({"files/" + e.rel_path, e.content});
    members.insert(members.end(), extra.begin(), extra.end());
    members.push_back({"plovanpack.json", manifest_json(entries)});
    return members;
}

// Gives the tests one string to compare for both error kinds that carry a reason. An export error
// on its input reads "field: reason", for example "entryIds: Nichts zum Exportieren ausgewählt".
// Other errors are put in angle brackets, so they cannot match an expected reason by its
// beginning.
auto reason_of(const LibraryError& e) -> std::string {
    if (const auto* p = std::get_if<LibraryError::PackInvalid>(&e.value)) return p->reason;
    if (const auto* i = std::get_if<LibraryError::InvalidInput>(&e.value)) return i->field + ": " + i->reason;
    return "<" + display_text(CoreError(e)) + ">";
}

// GoogleTest builds a new fixture object for each test, so the folder, the library and the token
// start fresh and no test sees the files of another.
class Packs : public ::testing::Test {
protected:
    // Calls without a name write to the same file, so a second pack replaces the first. Tests that
    // need several packs at once have to pass their own names.
    auto write_pack(const std::vector<ZipMember>& members, const std::string& name = "p.plovanpack") -> fs::path {
        const auto p = dir.path() / name;
        test::write_file(p, test::raw_zip(members));
        return p;
    }
    // "<opened>" stands for success, so one string comparison covers both outcomes and a failing
    // check prints the refusal it got.
    auto open_reason(const std::vector<ZipMember>& members) -> std::string {
        auto opened = open_pack(write_pack(members));
        return opened ? "<opened>" : reason_of(opened.error());
    }
    auto import(const fs::path& pack, ConflictPolicy policy, const PackImportHooks& hooks = {},
                std::vector<PackProgress>* seen = nullptr) {
        // `seen` is captured by value as a pointer, and null means the progress is dropped. A
        // vector passed in must outlive the call, which it does as a local of the test.
        return import_pack(lib, pack, policy, [seen](const PackProgress& p) { if (seen) seen->push_back(p); }, token, hooks);
    }
    // Walks the whole tree including `.plovan`, so temporary files and trashed copies show up as
    // well. Empty folders do not: a library with folders but no files gives an empty list.
    auto library_files() -> std::vector<std::string> {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(lib); it != fs::recursive_directory_iterator(); ++it)
            if (!it->is_directory()) out.push_back(fs::relative(it->path(), lib).string());
        // Directory iteration has no defined order, so sorting makes the list repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }
    void SetUp() override { fs::create_directories(lib); }

    test::TempDir dir;
    // Its initialiser uses `dir`, and members are initialised in the order they are declared, so
    // `dir` has to stay above it.
    fs::path lib = dir.path() / "lib";
    CancellationToken token;
};

// The second pair writes ü as u plus a combining mark on one side and as a single code point on
// the other. ß must stay ß and not become "ss". For extensions the last dot decides: "a.tar.gz"
// counts as "gz", "bild." has nothing after the dot, and ".png" is a bare dot name and not an
// image.
TEST(PackPaths, NormalisedPathsCompareSlashesCaseAndComposition) {
    EXPECT_EQ(normalize_rel_path("Fotos/A.PNG"), normalize_rel_path("fotos\\a.png"));
    EXPECT_EQ(normalize_rel_path("Gru\xCC\x88n/\xC3\x9F.png"), "gr\xC3\xBCn/\xC3\x9F.png");
    EXPECT_EQ(normalize_rel_path("\xC3\x84"), "\xC3\xA4");
    for (auto [rel, allowed] : {std::pair{"Motive/LOGO.PNG", true}, {"a.woff2", true}, {"tools/run.sh", false},
                                {"a.tar.gz", false}, {".png", false}, {"bild.", false}, {"x\\y.Kdenlive", true}})
        EXPECT_EQ(is_allowed_pack_extension(rel), allowed) << rel;
}

// Each case pairs a pack with the beginning of the message it must produce. The order of the
// reader's checks is part of what is tested: the link member `files/Motive/b.png` is also absent
// from the manifest, yet it has to be refused for its file type.
TEST_F(Packs, EveryRefusalOfTheReaderWithItsReason) {
    const Carried a{"Motive/a.png", "aaa"};
    // The manifest text becomes "{", 8,388,606 spaces and " }", which is 1 + 8,388,606 + 2 =
    // 8,388,609 bytes, one more than 8 MiB.
    const std::string big_name(8'388'608 - 2, ' ');
    std::vector<Carried> many(5001, a);
    // The paths must differ, or the copies of `a` could be refused as duplicates instead of for
    // their number.
    for (std::size_t i = 0; i < many.size(); ++i) many[i].rel_path = fmt::format("m/{}.png", i);
    struct Case {
        std::string what;
        std::vector<ZipMember> members;
        // Compared as a prefix, because some messages end in details from a parser or path check
        // that the test does not pin down.
        std::string reason;
    };
    // `pack_members({a})` gives two members, and 10,015 folder records bring that to 10,017.
    // Dropping one leaves 10,016, which must still open, so the two packs sit on either side of
    // the limit.
    std::vector<ZipMember> too_many = pack_members({a});
    for (int i = 0; i < 10'015; ++i) too_many.push_back({fmt::format("files/d{}/", i), ""});
    auto exact_members = too_many;
    exact_members.pop_back();
    // In "sum overflows" the sizes UINT64_MAX and 2 would wrap round to 1 in plain 64-bit addition
    // and pass the limit, so the reader has to notice the overflow itself. "digest with g" has the
    // right length of 64 and fails on its last character alone. "entry without kind" spells its
    // JSON out because `manifest_json` puts a kind in each entry.
    const std::vector<Case> cases = {
        {"no zip", {}, "Kein gültiges Paket: "},
        {"10,017 members", too_many, "Das Paket enthält zu viele Einträge"},
        {"manifest in capitals", {{"files/Motive/a.png", "aaa"}, {"PLOVANPACK.JSON", manifest_json({a})}}, "plovanpack.json fehlt"},
        {"manifest 8 MiB + 1", {{"plovanpack.json", "{" + big_name + " }"}}, "plovanpack.json ist zu groß"},
        {"manifest broken", {{"plovanpack.json", "{"}}, "plovanpack.json nicht lesbar: "},
        {"entry without kind",
         {{"plovanpack.json", R"({"formatVersion":1,"title":"","createdBy":"","createdAt":"","appVersion":"","entries":[{"relPath":"a.png","size":0,"sha256":""}]})"}},
         "plovanpack.json nicht lesbar: missing field `kind`"},
        {"format 2", {{"plovanpack.json", manifest_json({}, "2")}}, "Paketformat 2 wird nicht unterstützt"},
        {"format 0", {{"plovanpack.json", manifest_json({}, "0")}}, "Paketformat 0 wird nicht unterstützt"},
        {"5001 entries", {{"plovanpack.json", manifest_json(many)}}, "Mehr als 5000 Einträge"},
        {"parent", pack_members({{"../x.png", "x"}}), "Pfad `../x.png` ist unsicher: "},
        {"trailing dot", pack_members({{"bild.", "x"}}), "Pfad `bild.` ist unsicher: "},
        {"product folder", pack_members({{".plovan/library.json", "x"}}), "Das Paket darf nichts in den Ordner .plovan schreiben"},
        {"script", pack_members({{"tools/run.sh", "x"}}), "Der Dateityp von `tools/run.sh` ist in Austauschpaketen nicht erlaubt"},
        {"double extension", pack_members({{"a.tar.gz", "x"}}), "Der Dateityp von `a.tar.gz`"},
        {"dot name", pack_members({{".png", "x"}}), "Der Dateityp von `.png`"},
        {"hidden folder", pack_members({{"Motive/.alt/a.png", "x"}}), "`Motive/.alt/a.png` würde in der Bibliothek nicht angezeigt"},
        {"ignored name", pack_members({{"Motive/~$Brief.docx", "x"}}), "`Motive/~$Brief.docx` würde in der Bibliothek nicht angezeigt"},
        {"normalised twice", pack_members({a, {"motive/A.png", "b"}}), "Pfad `motive/A.png` kommt doppelt vor"},
        {"short digest", pack_members({{"Motive/a.png", "a", std::string(63, 'a')}}), "Prüfsumme von `Motive/a.png` ist ungültig"},
        {"digest with g", pack_members({{"Motive/a.png", "a", std::string(63, 'a') + "g"}}), "Prüfsumme von `Motive/a.png` ist ungültig"},
        {"over 4 GiB", {{"plovanpack.json", manifest_json({{"a.png", "", "", 4'294'967'296}, {"b.png", "", "", 1}})}},
         "Das Paket ist entpackt größer als 4 GB"},
        {"sum overflows", {{"plovanpack.json", manifest_json({{"a.png", "", "", UINT64_MAX}, {"b.png", "", "", 2}})}},
         "Das Paket ist entpackt größer als 4 GB"},
        {"unknown member", pack_members({a}, {{"readme.txt", "x"}}), "Unbekannter Eintrag `readme.txt`"},
        {"meta not json", pack_members({a}, {{"meta/x.png.txt", "x"}}), "Unbekannter Eintrag `meta/x.png.txt`"},
        {"orphan sidecar", pack_members({a}, {{"meta/Motive/b.png.json", "{}"}}), "`meta/Motive/b.png.json` gehört zu keiner Datei im Manifest"},
        {"file not listed", pack_members({a}, {{"files/Motive/b.png", "x"}}), "`files/Motive/b.png` steht nicht im Manifest"},
        {"member missing", {{"plovanpack.json", manifest_json({a})}}, "`Motive/a.png` fehlt im Paket"},
        {"member in other case only", {{"files/motive/A.png", "aaa"}, {"plovanpack.json", manifest_json({a})}}, "`Motive/a.png` fehlt im Paket"},
        {"member longer", {{"files/Motive/a.png", "aaaa"}, {"plovanpack.json", manifest_json({a})}}, "Größe von `Motive/a.png` passt nicht zum Manifest"},
        {"link member", pack_members({a}, {{"files/Motive/b.png", "/etc/passwd", true, 0120777}}),
         "Der Dateityp von `files/Motive/b.png` ist in Austauschpaketen nicht erlaubt"},
        {"device member", pack_members({a}, {{"files/Motive/c.png", "", true, 0020644}}), "Der Dateityp von `files/Motive/c.png`"},
        {"repeated member", pack_members({a}, {{"files/Motive/a.png", "aaa"}}), "Pfad `files/Motive/a.png` kommt doppelt vor"},
    };
    for (const auto& c : cases) {
        std::vector<ZipMember> members = c.members;
        const auto p = dir.path() / "case.plovanpack";
        // The "no zip" case has no members to pack; plain text is written for it so that the file
        // is not a zip archive at all.
        test::write_file(p, c.what == "no zip" ? std::string("kein zip") : test::raw_zip(members));
        auto opened = open_pack(p);
        ASSERT_THAT(opened, IsError()) << c.what;
        EXPECT_TRUE(reason_of(opened.error()).starts_with(c.reason)) << c.what << ": " << reason_of(opened.error());
        // The refusal comes before anything is written.
        auto imported = import(p, ConflictPolicy::Overwrite);
        EXPECT_THAT(imported, IsError()) << c.what;
        EXPECT_TRUE(library_files().empty()) << c.what;
    }
    // The counterparts just inside the limits, to catch a check that is off by one.
    EXPECT_EQ(open_reason(exact_members), "<opened>");
    // Pads the manifest with trailing spaces, which JSON permits, to exactly 8,388,608 bytes.
    const std::string exact_name(8'388'608 - manifest_json({}).size(), ' ');
    EXPECT_EQ(open_reason({{"plovanpack.json", manifest_json({}) + exact_name}}), "<opened>");
    // Exactly 4 GiB passes the size check, so the refusal comes from a later check, the missing
    // member. One byte more was refused for its size in the table above.
    EXPECT_EQ(open_reason({{"plovanpack.json", manifest_json({{"a.png", "", "", 4'294'967'296}})}}), "`a.png` fehlt im Paket");
    auto missing = open_pack(dir.path() / "none.plovanpack");
    ASSERT_THAT(missing, IsError());
    // A pack that cannot be found is an input/output error and not an invalid pack, so callers can
    // tell the two apart.
    EXPECT_TRUE(std::holds_alternative<LibraryError::Io>(missing.error().value));
}

// Three things other zip tools may produce and the reader must accept: folder records, a name in
// code page 437 instead of UTF-8, and a digest in capitals.
TEST_F(Packs, CodePage437NamesUpperCaseDigestsAndFolderRecordsOpen) {
    const Carried gruen{"Motive/Gr\xC3\xBCn.png", "gruen", fmt::format("{}", sha("gruen"))};
    std::string upper = gruen.sha256;
    // The lambda takes `unsigned char` because `toupper` is undefined for negative values other
    // than EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Byte 0x81 is ü in code page 437, and `false` marks this member differently from the others.
    // The manifest and the sidecar name write the same letter in UTF-8, so the pack opens only if
    // the reader converts the member name before matching it.
    const auto p = write_pack({{"files/", ""},
                               {"files/Motive/", ""},
                               {"files/Motive/Gr\x81n.png", "gruen", false},
                               {"meta/Motive/Gr\xC3\xBCn.png.json", "{}"},
                               {"plovanpack.json", manifest_json({{gruen.rel_path, "gruen", upper}})}});
    auto opened = open_pack(p);
    ASSERT_THAT(opened, IsOk());
    // The digest comes back in lower case, which lets later code compare it as plain text with a
    // computed one. The state check below depends on that.
    EXPECT_EQ(opened->manifest.entries[0].sha256, gruen.sha256);
    EXPECT_EQ(opened->sidecars, std::set<std::string>{gruen.rel_path});
    test::put(lib / gruen.rel_path, "gruen");
    EXPECT_EQ(pack_entry_state(lib, opened->manifest.entries[0]), PackEntryState::Identical);
}

// Covers a free path, a file with other content, a folder in the way and a link to equal content.
// The expected kinds also show that the manifest's `kind` is not what decides here: it says
// "image" for the font, yet the result has to be Font.
TEST_F(Packs, EntryStatesAndInspection) {
    const std::vector<Carried> carried = {{"Fotos/Bild.JPG", "jpg"}, {"Fonts/x.woff2", "font"}, {"a/dir.png", "d"},
                                          {"a/other.png", "mine"}, {"a/linked.png", "same"}};
    // "mien" is as long as "mine", so comparing sizes is not enough to see the conflict; the
    // content has to be compared.
    test::put(lib / "a/other.png", "mien");
    // A folder bearing the file's name counts as a conflict, since the file cannot be placed
    // there.
    fs::create_directories(lib / "a/dir.png");
    test::put(dir.path() / "elsewhere.png", "same");
    fs::create_symlink(dir.path() / "elsewhere.png", lib / "a/linked.png");
    auto result = inspect_pack(write_pack(pack_members(carried)), lib);
    ASSERT_THAT(result, IsOk());
    ASSERT_EQ(result->entries.size(), 5u);
    const std::vector<std::pair<EntryKind, PackEntryState>> want = {
        {EntryKind::Image, PackEntryState::New}, {EntryKind::Font, PackEntryState::New},
        {EntryKind::Image, PackEntryState::Conflict}, {EntryKind::Image, PackEntryState::Conflict},
        {EntryKind::Image, PackEntryState::Identical}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(result->entries[i].kind, want[i].first) << i;
        EXPECT_EQ(result->entries[i].state, want[i].second) << i;
    }
    // The sizes of "jpg", "font", "d", "mine" and "same" add up to 16, so conflicting and
    // identical files count towards the total too.
    EXPECT_EQ(result->total_bytes, 3u + 4 + 1 + 4 + 4);
    EXPECT_EQ(result->title, "T");
    auto empty = inspect_pack(write_pack({{"plovanpack.json", manifest_json({})}}), lib);
    ASSERT_THAT(empty, IsOk());
    EXPECT_TRUE(empty->entries.empty());
    EXPECT_EQ(empty->total_bytes, 0u);
}

// `id` and `title` are inserted without escaping, so they must not contain quotes or backslashes.
// `contentSha256` is null, which lets a test tell whether an import filled it in.
auto sidecar_json(std::string_view id, std::string_view title, int version = 1) -> std::string {
    return fmt::format(R"({{"formatVersion":{},"id":"{}","title":"{}","tags":[],"collection":null,"author":"","status":"draft","notes":"","colors":[],"printProfileId":null,"garmentColorIds":[],"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z","contentSha256":null}})",
                       version, id, title);
}

// Runs one pack through the three policies in turn on the same library. The order matters, because
// each import starts from what the previous one left, and the expected counts build on that.
TEST_F(Packs, PoliciesCountsNamesAndSidecars) {
    const std::vector<Carried> carried = {{"Motive/Logo.png", "new logo"}, {"README", "new readme"},
                                          {"Neu.txt", "neu"}, {"Same.png", "same"}};
    // README has no allowed extension; the reader refuses it, so the name
    // rule is shown with the free-name candidates below instead.
    const std::vector<Carried> allowed = {carried[0], carried[2], carried[3]};
    const auto pack = write_pack(pack_members(allowed, {{"meta/Motive/Logo.png.json", sidecar_json("pack-id", "Aus dem Paket")},
                                                        {"meta/Same.png.json", sidecar_json("same-id", "Gleich")}}));
    // The library starts with one conflict and one identical file, while Neu.txt is free. Only
    // Logo.png has a sidecar here, which separates the case of a sidecar already in place from the
    // case of none.
    test::put(lib / "Motive/Logo.png", "old logo");
    test::put(lib / "Same.png", "same");
    ASSERT_THAT(write_sidecar(lib, "Motive/Logo.png", *json::from_text<SidecarFile>(sidecar_json("lib-id", "Alt"))), IsOk());

    std::vector<PackProgress> seen;
    auto skip = import(pack, ConflictPolicy::Skip, {}, &seen);
    ASSERT_THAT(skip, IsOk());
    // Neu.txt is new and imported; Logo.png conflicts and Same.png is identical, so both are
    // skipped.
    EXPECT_EQ(skip->imported, 1u);
    EXPECT_EQ(skip->skipped, 2u);
    // One report before the work starts and one per entry, so three entries give four calls with
    // `done` running from 0 to 3.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.front().done, 0u);
    EXPECT_EQ(seen.back().done, 3u);
    EXPECT_EQ(seen.back().total, 3u);
    EXPECT_EQ(test::slurp(lib / "Motive/Logo.png"), "old logo");
    // The identical file had no sidecar: the pack's arrives unchanged.
    EXPECT_EQ(check_sidecar(lib, "Same.png")->id, "same-id");

    auto both = import(pack, ConflictPolicy::KeepBoth);
    ASSERT_THAT(both, IsOk());
    EXPECT_EQ(both->renamed, 1u);
    // Neu.txt arrived with the first import and is now identical, so it is skipped together with
    // Same.png.
    EXPECT_EQ(both->skipped, 2u);
    EXPECT_EQ(test::slurp(lib / "Motive/Logo (Import).png"), "new logo");
    // The pack's logo already exists as "Logo (Import).png", but the conflict is judged at the
    // original path, so importing again makes another copy with the next number.
    ASSERT_THAT(import(pack, ConflictPolicy::KeepBoth), IsOk());
    EXPECT_EQ(test::slurp(lib / "Motive/Logo (Import 2).png"), "new logo");
    const auto renamed = check_sidecar(lib, "Motive/Logo (Import).png");
    ASSERT_TRUE(renamed);
    // A kept copy gets an id of its own, because the same pack can be imported again and two files
    // must not share one. The title is carried over, and the digest is filled in although the
    // pack's sidecar had null.
    EXPECT_NE(renamed->id, "pack-id");
    EXPECT_EQ(renamed->title, "Aus dem Paket");
    EXPECT_EQ(renamed->content_sha256, sha("new logo"));

    auto over = import(pack, ConflictPolicy::Overwrite);
    ASSERT_THAT(over, IsOk());
    EXPECT_EQ(over->overwritten, 1u);
    EXPECT_EQ(test::slurp(lib / "Motive/Logo.png"), "new logo");
    const auto replaced = check_sidecar(lib, "Motive/Logo.png");
    EXPECT_NE(replaced->id, "pack-id") << "the library had a sidecar there";
    EXPECT_NE(replaced->id, "lib-id");
    std::vector<fs::path> trashed;
    for (const auto& e : fs::directory_iterator(lib / ".plovan/trash")) trashed.push_back(e.path() / "Motive/Logo.png");
    // Each overwrite leaves a folder in the trash with the old file under its relative path. One
    // folder means that the Skip and KeepBoth imports before it put nothing there.
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(test::slurp(trashed[0]), "old logo");
    EXPECT_TRUE(fs::is_regular_file(lib / "Neu.txt"));
    for (const auto& f : library_files()) EXPECT_FALSE(f.find(".plovan-import-") != std::string::npos) << f;
}

// The suffix goes between stem and extension, so the copy keeps its file type. Importing twice
// into a library with a differing original gives the first and the second free name.
TEST_F(Packs, FreeNamesFollowStemAndExtension) {
    for (auto [rel, first, second] : {std::tuple{"Motive/Logo.png", "Motive/Logo (Import).png", "Motive/Logo (Import 2).png"},
                                      {"a/README.txt", "a/README (Import).txt", "a/README (Import 2).txt"}}) {
        const auto p = write_pack(pack_members({{rel, "neu"}}));
        test::put(lib / rel, "alt");
        ASSERT_THAT(import(p, ConflictPolicy::KeepBoth), IsOk());
        ASSERT_THAT(import(p, ConflictPolicy::KeepBoth), IsOk());
        EXPECT_EQ(test::slurp(lib / first), "neu") << rel;
        EXPECT_EQ(test::slurp(lib / second), "neu") << rel;
    }
}

// Both old copies have the relative path `a.png`, so they need separate trash folders even when
// the imports follow each other at once. With a shared folder, v2 would take the place of v1.
TEST_F(Packs, TwoOverwritesInOneSecondKeepBothOldCopies) {
    test::put(lib / "a.png", "v1");
    ASSERT_THAT(import(write_pack(pack_members({{"a.png", "v2"}}), "one.plovanpack"), ConflictPolicy::Overwrite), IsOk());
    ASSERT_THAT(import(write_pack(pack_members({{"a.png", "v3"}}), "two.plovanpack"), ConflictPolicy::Overwrite), IsOk());
    std::vector<std::string> old;
    for (const auto& e : fs::directory_iterator(lib / ".plovan/trash")) old.push_back(test::slurp(e.path() / "a.png"));
    std::sort(old.begin(), old.end());
    EXPECT_EQ(old, (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(test::slurp(lib / "a.png"), "v3");
}

// The hook creates the file after the import has found the target free and before it puts its own
// file there. The final step must therefore refuse an existing target by itself and fall back on
// the policy: Skip counts the entry as skipped, KeepBoth looks for a free name.
TEST_F(Packs, AFileAppearingAtTheTargetIsNeverReplaced) {
    const auto p = write_pack(pack_members({{"Motive/a.png", "aus dem Paket"}}));
    const PackImportHooks hooks{[](const fs::path& target) {
        // The name test keeps the hook away from "a (Import).png", so the second attempt under
        // KeepBoth finds that name free.
        if (target.filename() == "a.png" && !fs::exists(target)) test::put(target, "dazwischen");
    }, {}};
    auto skipped = import(p, ConflictPolicy::Skip, hooks);
    ASSERT_THAT(skipped, IsOk());
    EXPECT_EQ(skipped->skipped, 1u);
    EXPECT_EQ(test::slurp(lib / "Motive/a.png"), "dazwischen");
    fs::remove(lib / "Motive/a.png");
    auto both = import(p, ConflictPolicy::KeepBoth, hooks);
    ASSERT_THAT(both, IsOk());
    EXPECT_EQ(both->renamed, 1u);
    EXPECT_EQ(test::slurp(lib / "Motive/a.png"), "dazwischen");
    EXPECT_EQ(test::slurp(lib / "Motive/a (Import).png"), "aus dem Paket");
}

// Covers damage found only while the data is being read. Entries before the damaged one stay
// imported, so a failed import is not rolled back; the damaged file itself must not appear, not
// even under a temporary name.
TEST_F(Packs, DamagedMembersAndCancelLeaveNoTemporaryFile) {
    const std::string big(3 * 1024 * 1024 + 5, 'b');
    auto members = pack_members({{"a.png", "first"}, {"b.png", "second"}});
    std::string zip = test::raw_zip(members);
    // The search works because the content stands uncompressed in the zip. Changing one byte keeps
    // the length and the headers as they were, so the pack still looks right until its data is
    // read.
    const auto at = zip.find("second");
    zip[at] = 'S';
    test::write_file(dir.path() / "changed.plovanpack", zip);
    // Here the zip itself is consistent and the manifest alone gives a wrong digest, so the
    // comparison with the manifest has to catch it.
    const auto lying = write_pack(pack_members({{"a.png", "first"}, {"b.png", "second", sha("other")}}), "lying.plovanpack");
    const auto large = write_pack(pack_members({{"a.png", "first"}, {"big.png", big}}), "large.plovanpack");
    auto temps = [&] {
        int n = 0;
        for (const auto& f : library_files()) n += f.find(".plovan-import-") != std::string::npos;
        return n;
    };
    auto changed = import(dir.path() / "changed.plovanpack", ConflictPolicy::Skip);
    ASSERT_THAT(changed, IsError());
    EXPECT_TRUE(std::holds_alternative<LibraryError::PackInvalid>(changed.error().value)) << reason_of(changed.error());
    EXPECT_EQ(test::slurp(lib / "a.png"), "first");
    EXPECT_FALSE(fs::exists(lib / "b.png"));
    // Headers that claim the manifest's size over shorter or longer data: the
    // reader's checksum test notices.
    for (const std::string data : {"secon", "second and more"}) {
        // Clears the file left by the previous import, so that `a.png` is written again and not
        // skipped as identical.
        fs::remove(lib / "a.png");
        // The last value, 6, is the size the header claims and also the length of "second" in the
        // manifest. The real data has 5 or 15 bytes, so a comparison of the stated sizes finds
        // nothing wrong.
        const auto cut = write_pack({{"files/a.png", "first"}, {"files/b.png", data, true, 0100644, 6},
                                     {"plovanpack.json", manifest_json({{"a.png", "first"}, {"b.png", "second"}})}},
                                    "cut.plovanpack");
        auto r = import(cut, ConflictPolicy::Skip);
        ASSERT_THAT(r, IsError()) << data;
        EXPECT_TRUE(std::holds_alternative<LibraryError::PackInvalid>(r.error().value)) << reason_of(r.error());
        EXPECT_FALSE(fs::exists(lib / "b.png")) << data;
        EXPECT_EQ(temps(), 0) << data;
    }
    fs::remove(lib / "a.png");
    auto mismatch = import(lying, ConflictPolicy::Skip);
    ASSERT_THAT(mismatch, IsError());
    EXPECT_EQ(reason_of(mismatch.error()), "Prüfsumme von `b.png` stimmt nicht");
    EXPECT_EQ(temps(), 0);
    fs::remove(lib / "a.png");
    // The count runs on across files. The checks below expect the cancel to fall inside big.png,
    // after a.png has been finished. Nothing resets the token afterwards, so this import has to
    // stay the last one in the test.
    int chunks = 0;
    const PackImportHooks cancel_mid{{}, [&] {
        if (++chunks == 2) token.cancel();
    }};
    auto cancelled = import(large, ConflictPolicy::Skip, cancel_mid);
    ASSERT_THAT(cancelled, IsError());
    EXPECT_TRUE(std::holds_alternative<LibraryError::Cancelled>(cancelled.error().value));
    EXPECT_EQ(temps(), 0);
    EXPECT_EQ(test::slurp(lib / "a.png"), "first");
    EXPECT_FALSE(fs::exists(lib / "big.png"));
}

// A rename cannot cross file systems, so files meant for the mounted folder and old copies bound
// for the trash each have to be handled on the right side of the mount. Mounting needs privileges;
// where it is refused, the test is skipped.
TEST_F(Packs, ATargetFolderOnAnotherFileSystem) {
    fs::create_directories(lib / "Mount");
    if (::mount("tmpfs", (lib / "Mount").c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "mount refused";
    test::put(lib / "Mount/old.png", "alt");
    auto r = import(write_pack(pack_members({{"Mount/new.png", "neu"}, {"Mount/old.png", "ganz neu"}})), ConflictPolicy::Overwrite);
    // Checked with EXPECT so that a failure does not leave the test before the unmount below. The
    // files on the mount also have to be read before it goes away.
    EXPECT_THAT(r, IsOk());
    EXPECT_EQ(test::slurp(lib / "Mount/new.png"), "neu");
    EXPECT_EQ(test::slurp(lib / "Mount/old.png"), "ganz neu");
    ::umount2((lib / "Mount").c_str(), MNT_DETACH);
    // The tmpfs and its content are out of reach by now, so finding "alt" shows that the old copy
    // was really moved to the library's own file system.
    bool trashed = false;
    if (fs::exists(lib / ".plovan/trash"))
        for (const auto& e : fs::directory_iterator(lib / ".plovan/trash")) trashed = test::slurp(e.path() / "Mount/old.png") == "alt";
    EXPECT_TRUE(trashed);
}

// A folder on the way swapped for a link to outside and back, over and over,
// while packs are imported: whatever an import meets, none of its files,
// new, overwritten or kept, lands outside the library. Both ways of opening
// below the root are raced.
TEST_F(Packs, AFolderSwappedForALinkDuringImportsNeverLeadsOut) {
    constexpr int k_imports = 150;
    const fs::path outside = dir.path() / "draussen";
    fs::create_directories(outside);
    fs::create_directories(lib / "Motive");
    // Swapping this link with `Motive` is what turns the folder on the way into a path that leads
    // outside.
    fs::create_directory_symlink(outside, lib / "tausch");
    std::vector<fs::path> packs;
    // One file per pack makes 150 separate imports in a round and 450 over the three rounds, each
    // with its own chance to meet the link.
    for (int i = 0; i < k_imports; ++i)
        packs.push_back(write_pack(pack_members({{fmt::format("Motive/{}.png", i), "aus dem Paket"}}),
                                   fmt::format("{}.plovanpack", i)));
    // The second and third rounds meet the files of the first: overwrites and kept copies.
    const std::tuple<detail::BeneathWay, ConflictPolicy> rounds[] = {
        {detail::BeneathWay::Native, ConflictPolicy::Skip},
        {detail::BeneathWay::NameByName, ConflictPolicy::Overwrite},
        {detail::BeneathWay::Native, ConflictPolicy::KeepBoth},
    };
    for (const auto& [way, policy] : rounds) {
        SCOPED_TRACE(static_cast<int>(policy));
        detail::set_beneath_way(way);
        // The import results are dropped on purpose: an import that meets the link may well fail,
        // and the test asks only where files ended up.
        const auto run = test::run_while_swapped(lib / "Motive", lib / "tausch", outside, [&] {
            for (const auto& p : packs) (void)import(p, policy);
        });
        // Without a single swap the empty list of leaked files would prove nothing.
        EXPECT_GT(run.swaps, 0);
        EXPECT_EQ(run.leaked, std::vector<std::string>{}) << run.swaps << " swaps";
    }
    // The setting does not belong to the fixture and would carry over into later tests in the same
    // process. Setting it here keeps the end state the same however the rounds are ordered.
    detail::set_beneath_way(detail::BeneathWay::Native);
}

// --- export -----------------------------------------------------------------

auto export_request(std::vector<std::string> paths, const fs::path& target, bool sidecars = true) -> PackExportRequest {
    return PackExportRequest{std::move(paths), target, sidecars, "Sommer", "Anna", "0.1.0"};
}

// Packs must not depend on the time zone of the machine, so the export runs in two zones and the
// records have to show the same fixed time in both. The first pack is then imported into an empty
// folder to show that files and sidecar survive the trip.
TEST_F(Packs, ExportRoundTripsWithMembersInOrderAndTheirStorage) {
    test::put(lib / "Motive/Photo.JPG", std::string(5000, 'j'));
    test::put(lib / "Notes.txt", std::string(5000, 'n'));
    test::put(lib / "Paletten/Farben.gpl", "GIMP Palette");
    test::put(lib / "Gr\xC3\xBCn.png", "png");
    ASSERT_THAT(write_sidecar(lib, "Notes.txt", *json::from_text<SidecarFile>(sidecar_json("n-id", "Notizen"))), IsOk());
    const std::vector<std::string> paths = {"Motive/Photo.JPG", "Notes.txt", "Paletten/Farben.gpl", "Gr\xC3\xBCn.png"};
    test::EnvOverride zone;
    for (const char* tz : {"UTC", "America/New_York"}) {
        zone.set("TZ", tz);
        ::tzset();
        // Named after the first letter of the zone, giving out-U and out-A; the import below reads
        // out-U.
        const auto target = dir.path() / fmt::format("out-{}.plovanpack", tz[0]);
        std::vector<PackProgress> seen;
        auto n = export_pack(lib, export_request(paths, target), [&](const PackProgress& p) { seen.push_back(p); }, token);
        ASSERT_THAT(n, IsOk());
        EXPECT_EQ(*n, 4u);
        EXPECT_EQ(seen.size(), 5u);
        const auto records = test::read_central_directory(test::slurp(target));
        std::vector<std::string> names;
        for (const auto& r : records) {
            names.push_back(r.name);
            EXPECT_EQ(r.time, 0) << tz << " " << r.name;
            // A zip date holds years since 1980 from bit 9, the month from bit 5 and the day below
            // that. 0x21 is 32 + 1, so month 1 and day 1 of 1980.
            EXPECT_EQ(r.date, 0x21) << tz << " " << r.name;
            // The upper half of the external attributes holds the Unix mode, here a regular file
            // with 0644 permissions, whatever the source file had.
            EXPECT_EQ(r.external >> 16, 0100644u) << r.name;
            // The flag matters only where the bytes are not ASCII; the writer sets it there.
            const bool ascii = std::all_of(r.name.begin(), r.name.end(), [](char c) { return (c & 0x80) == 0; });
            EXPECT_TRUE(ascii || (r.flags & 0x0800)) << r.name;
            EXPECT_FALSE(r.zip64) << r.name;
            if (r.name.starts_with("files/")) {
                EXPECT_NE(r.size, 0u);
            }
        }
        EXPECT_EQ(names, (std::vector<std::string>{"files/Motive/Photo.JPG", "files/Notes.txt", "files/Paletten/Farben.gpl",
                                                   "files/Gr\xC3\xBCn.png", "meta/Notes.txt.json", "plovanpack.json"}));
        // 0 is stored and 8 is deflated. JPG and PNG are already compressed and go in as they are;
        // the text, palette, sidecar and manifest are deflated. The order follows the names above:
        // files as requested, then sidecars, then the manifest.
        const std::vector<int> methods = {0, 8, 8, 0, 8, 8};
        for (std::size_t i = 0; i < records.size() && i < methods.size(); ++i) EXPECT_EQ(records[i].method, methods[i]) << names[i];
    }
    zone.set("TZ", nullptr);
    ::tzset();
    const auto back = dir.path() / "back";
    fs::create_directories(back);
    auto imported = import_pack(back, dir.path() / "out-U.plovanpack", ConflictPolicy::Skip, {}, token);
    ASSERT_THAT(imported, IsOk());
    EXPECT_EQ(imported->imported, 4u);
    for (const auto& p : paths) EXPECT_EQ(test::slurp(back / p), test::slurp(lib / p)) << p;
    EXPECT_EQ(check_sidecar(back, "Notes.txt")->title, "Notizen");
    // A file without a sidecar in the library must not gain one on the way.
    EXPECT_FALSE(check_sidecar(back, "Motive/Photo.JPG"));
    auto opened = open_pack(dir.path() / "out-U.plovanpack");
    ASSERT_THAT(opened, IsOk());
    EXPECT_EQ(opened->manifest.title, "Sommer");
    EXPECT_EQ(opened->manifest.created_by, "Anna");
    EXPECT_EQ(opened->manifest.entries[2].kind, "palette");
}

// Paths are judged before files are opened: `tools/run.sh` does not exist in the library, yet the
// refusal names its type.
TEST_F(Packs, ExportRefusesWhatTheImportWouldRefuseBeforeAnyFileExists) {
    test::put(lib / "a.png", "a");
    // The same path 5001 times would also be a duplicate, so the expected message shows that the
    // number is checked first.
    std::vector<std::string> many(5001, "a.png");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "entryIds: Nichts zum Exportieren ausgewählt"},
        {many, "entryIds: Höchstens 5000 Dateien je Paket"},
        {{".plovan/library.json"}, "entryIds: Aus dem Ordner .plovan wird nichts exportiert"},
        {{"../a.png"}, "entryIds: Pfad `../a.png` ist unsicher: "},
        {{"tools/run.sh"}, "entryIds: Der Dateityp von `tools/run.sh`"},
        {{"a.png", "A.PNG"}, "entryIds: Pfad `A.PNG` kommt doppelt vor"},
        {{"a.png", "a.png"}, "entryIds: Pfad `a.png` kommt doppelt vor"},
        {{".alt/a.png"}, "entryIds: `.alt/a.png` würde in der Bibliothek nicht angezeigt"},
    };
    for (const auto& [paths, reason] : cases) {
        auto r = export_pack(lib, export_request(paths, dir.path() / "x.plovanpack"), {}, token);
        ASSERT_THAT(r, IsError()) << reason;
        EXPECT_TRUE(reason_of(r.error()).starts_with(reason)) << reason_of(r.error());
        // The search covers the folder the target would be in, where a temporary pack would be
        // left behind.
        for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_FALSE(e.path().filename().string().starts_with(".plovan-pack-"));
    }
}

// Cancelling after the first of two files means that part of the new pack may already be written.
// The old target must still hold its bytes, so the export cannot write into it directly.
TEST_F(Packs, ACancelledExportLeavesTheTargetAsItWas) {
    test::put(lib / "a.png", "a");
    test::put(lib / "b.png", "b");
    const auto target = dir.path() / "x.plovanpack";
    test::write_file(target, "altes Paket");
    auto r = export_pack(lib, export_request({"a.png", "b.png"}, target),
                         [&](const PackProgress& p) { if (p.done == 1) token.cancel(); }, token);
    ASSERT_THAT(r, IsError());
    EXPECT_TRUE(std::holds_alternative<LibraryError::Cancelled>(r.error().value));
    EXPECT_EQ(test::slurp(target), "altes Paket");
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_FALSE(e.path().filename().string().starts_with(".plovan-pack-"));
}

// Checks a member at the size from which the writer switches to zip64. The result is read once
// through `open_pack` and once directly through libarchive, so that a mistake shared by writer and
// reader does not hide.
TEST_F(Packs, LargeMembersAreWrittenAsZip64) {
    struct statvfs vfs {};
    // The PNG is stored uncompressed, so the pack needs about as much space as the file is long.
    // The cast comes before the multiplication so that the byte count is computed in 64 bits.
    if (::statvfs(dir.path().c_str(), &vfs) != 0 || std::uint64_t(vfs.f_bavail) * vfs.f_frsize < 4'200'000'000ull)
        GTEST_SKIP() << "less than 4 GB free";
    fs::create_directories(lib / "Motive");
    test::write_file(lib / "Motive/big.png", "");
    // Extending an empty file gives zeros without writing them, so on a file system with sparse
    // files the source takes almost no space.
    ASSERT_EQ(::truncate((lib / "Motive/big.png").c_str(), off_t(k_pack_zip64_from_bytes)), 0);
    test::put(lib / "Motive/small.png", "s");
    const auto target = dir.path() / "big.plovanpack";
    auto n = export_pack(lib, export_request({"Motive/big.png", "Motive/small.png"}, target, false), {}, token);
    ASSERT_THAT(n, IsOk());
    auto opened = open_pack(target);
    ASSERT_THAT(opened, IsOk());
    EXPECT_EQ(opened->manifest.entries[0].size, k_pack_zip64_from_bytes);
    struct archive* a = archive_read_new();
    archive_read_support_format_zip_seekable(a);
    ASSERT_EQ(archive_read_open_filename(a, target.c_str(), 1 << 20), ARCHIVE_OK);
    struct archive_entry* e = nullptr;
    ASSERT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK);
    EXPECT_EQ(std::uint64_t(archive_entry_size(e)), k_pack_zip64_from_bytes);
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    // `archive_read_data` returns 0 at the end and a negative value on an error, and both end the
    // loop. An error therefore shows up as a total that is too small.
    for (la_ssize_t got; (got = archive_read_data(a, buffer.data(), buffer.size())) > 0;) total += std::uint64_t(got);
    EXPECT_EQ(total, k_pack_zip64_from_bytes);
    archive_read_free(a);
    fs::remove(target);
}

}  // namespace
}  // namespace pv
