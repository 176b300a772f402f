/*
 * Follows a library entry from its index record to the places that use it: the view and JSON
 * response, the query filters, and edits of its metadata. An edit passes through
 * validate_meta_patch, which checks a patch and puts the tidied values into a SidecarMeta, and
 * then apply_entry_meta, which updates both the sidecar file and the index in LibraryState. A
 * content digest is optional and is prepared and computed before the apply step. The tests that
 * touch files give the state a root inside a temporary directory, and they check disk and index
 * together because a refused edit must leave both as they were.
 */
#include "core/library/entries.h"

#include <gtest/gtest.h>

#include "core/library/sidecar.h"
#include "core/util/time.h"
#include "tests/core/library/library_fixture.h"
#include "tests/support/as_user.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

// The cases name only the query and patch keys they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::put;

// Fields other than id and path keep the fixture's defaults, seen in the response below as kind
// "other", size 0 and a modified time at the epoch.
auto entry(std::string id, std::string rel_path) -> IndexEntry { return test::index_entry(std::move(id), std::move(rel_path)); }

// Gives "" for success, so one string compare covers both outcomes. A failure has to be
// InvalidInput, since the reason is read straight from that alternative.
auto reason_of(const std::expected<void, LibraryError>& r) -> std::string {
    if (r) return "";
    return r.error().get_if<LibraryError::InvalidInput>()->reason;
}

TEST(EntryView, Fields) {
    auto e = entry("f-0a1b2c3d4e5f", "Motive/Logo.PNG");
    auto v = library_entry_view(e);
    EXPECT_EQ(v.file_name, "Logo.PNG");
    EXPECT_EQ(v.mime, "image/png");
    EXPECT_EQ(v.thumbnail_url, "pvthumb://localhost/f-0a1b2c3d4e5f");
    // A leading dot does not start an extension, so ".hidden" is treated like "README": the
    // generic type and no thumbnail.
    for (auto rel : {"Motive/.hidden", "Motive/README"}) {
        auto other = library_entry_view(entry("x", rel));
        EXPECT_EQ(other.mime, "application/octet-stream");
        EXPECT_FALSE(other.thumbnail_url);
    }
    // The id is percent-encoded byte by byte: the space becomes %20 and the two UTF-8 bytes of "ä"
    // become %C3%A4.
    EXPECT_EQ(library_entry_view(entry("a ä", "a.svg")).thumbnail_url, "pvthumb://localhost/a%20%C3%A4");
    EXPECT_EQ(library_entry_view(entry("k", "a.kra")).open_with, "krita");
    const auto text = library_entry_response(v);
    EXPECT_TRUE(text.starts_with(R"({"id":"f-0a1b2c3d4e5f","kind":"other","relPath":"Motive/Logo.PNG","fileName":"Logo.PNG","mime":"image/png","size":0,"modifiedAt":"1970-01-01T00:00:00Z","widthPx":null)"));
    EXPECT_TRUE(text.ends_with(R"("thumbnailUrl":"pvthumb://localhost/f-0a1b2c3d4e5f","conflict":null,"sidecarMissing":true})"));
}

TEST(Rfc3339, Parse) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> ms;
    };
    // 02:00 at +02:00 is midnight UTC, hence the same number as the first case. Digits past the
    // millisecond are cut, not rounded: .9999 gives 999, and 1.5 ms before the epoch gives -1. A
    // date that does not exist or a time without an offset gives no value.
    const Case cases[] = {{"2024-05-01T00:00:00Z", 1714521600000},
                          {"2024-05-01T02:00:00+02:00", 1714521600000},
                          {"2024-05-01T00:00:00.9999z", 1714521600999},
                          {"1969-12-31T23:59:59.9985Z", -1},  // toward zero, not -2
                          {"gestern", std::nullopt},
                          {"2024-02-30T00:00:00Z", std::nullopt},
                          {"2024-05-01T00:00:00", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_millis(c.text), c.ms) << c.text;
}

TEST(Query, Filters) {
    LibraryState state;
    auto a = entry("a", "Motive/Sommer Logo.png");
    a.meta.tags = {"Logo", "Sommer"};
    a.modified_ms = 1714521600000;
    a.kind = EntryKind::Image;
    a.meta.collection = "c1";
    auto b = entry("b", "b.txt");
    b.meta.tags = {"logo"};
    // One millisecond later than a, so a filter set to exactly a's time shows whether the bound
    // itself is left out.
    b.modified_ms = 1714521600001;
    b.conflict = SyncConflictCopy{"x"};
    // An empty project id is a value of its own: the filter with "" below finds b alone and does
    // not count as unset.
    b.project_id = "";
    state.index.merge({a, b});
    // Joins the ids in the order the matcher yields them, so "ab" checks the order as well as the
    // set.
    const auto ids = [&](LibraryQuery q) {
        const auto prepared = prepare_library_query(std::move(q));
        QueryMatcher m(state, prepared);
        std::string out;
        while (const auto* e = m.next()) out += e->id;
        return out;
    };
    struct Case {
        std::string name;
        LibraryQuery query;
        std::string ids;
    };
    // Tags must all be present and ignore case, but are not trimmed, so "logo " finds nothing.
    // Search text is split into words, with U+3000 as a separator too, and the words match in any
    // order. Blank text, empty lists, an unreadable date and only_conflicts = false leave the
    // result unfiltered.
    const Case cases[] = {
        {"nothing", {}, "ab"},
        {"two tags", {.tags = std::vector<std::string>{"LOGO", "sommer"}}, "a"},
        {"untrimmed tag", {.tags = std::vector<std::string>{"logo "}}, ""},
        {"words", {.text = "sommer\u3000 logo"}, "a"},
        {"blank text", {.text = "  "}, "ab"},
        {"after the exact ms", {.modified_after = "2024-05-01T00:00:00Z"}, "b"},
        {"offset", {.modified_after = "2024-05-01T01:00:00+01:00"}, "b"},
        {"no date", {.modified_after = "gestern"}, "ab"},
        {"empty lists", {.kinds = std::vector<EntryKind>{}, .collections = std::vector<std::string>{}}, "ab"},
        {"kinds", {.kinds = std::vector<EntryKind>{EntryKind::Image}}, "a"},
        {"collection", {.collections = std::vector<std::string>{"c1"}}, "a"},
        {"empty project id", {.project_id = ""}, "b"},
        {"conflicts", {.only_conflicts = true}, "b"},
        {"conflicts false", {.only_conflicts = false}, "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.ids) << c.name;
}

TEST(MetaPatchRules, Reasons) {
    LibraryState state;
    // Starts from an empty SidecarMeta on each call, so no case sees values accepted by an earlier
    // one.
    const auto check = [&](MetaPatch patch) {
        SidecarMeta meta;
        return reason_of(validate_meta_patch(state, meta, patch));
    };
    EXPECT_EQ(check({.title = std::string(200, 't')}), "");
    EXPECT_EQ(check({.title = std::string(201, 't')}), "Der Titel darf nicht leer und höchstens 200 Zeichen lang sein");
    EXPECT_EQ(check({.title = "   "}), "Der Titel darf nicht leer und höchstens 200 Zeichen lang sein");
    // 82 characters with the two spaces: the outer spaces count toward the limit of 80.
    EXPECT_EQ(check({.author = " " + std::string(80, 'a') + " "}), "Höchstens 80 Zeichen");
    EXPECT_EQ(check({.notes = std::string(5001, 'n')}), "Höchstens 5000 Zeichen");
    // One case each for a wrong number of digits, a missing "#" and digits that are not
    // hexadecimal.
    for (auto bad : {"#abcd", "abc123", "#ggg"})
        EXPECT_EQ(check({.colors = std::vector<std::string>{bad}}), "Höchstens 20 Farben im Format #rrggbb") << bad;
    // Each colour is valid here, so only the count of 21 can cause the refusal.
    EXPECT_EQ(check({.colors = std::vector<std::string>(21, "#abc")}), "Höchstens 20 Farben im Format #rrggbb");
    EXPECT_EQ(check({.garment_color_ids = std::vector<std::string>(21, "g")}), "Höchstens 20 Textilfarben");
    MetaPatch set_collection;
    set_collection.collection = {Clearable<std::string>::Action::Set, "c1"};
    // The state holds no collections, so setting one fails, while clearing needs no existing
    // collection.
    EXPECT_EQ(check(set_collection), "Kollektion `c1` gibt es nicht");
    MetaPatch clear_collection;
    clear_collection.collection.action = Clearable<std::string>::Action::Clear;
    EXPECT_EQ(check(clear_collection), "");

    SidecarMeta meta;
    // Accepted values arrive in meta tidied: the title trimmed, the colours in lower case. The
    // three-digit form is not expanded to six.
    ASSERT_THAT(validate_meta_patch(state, meta, {.title = "  Logo  ", .colors = std::vector<std::string>{"#ABC", "#a1b2c3"}}), IsOk());
    EXPECT_EQ(meta.title, "Logo");
    EXPECT_EQ(meta.colors, (std::vector<std::string>{"#abc", "#a1b2c3"}));

    // For a Clearable field null means clear and a missing key means keep. The title is a plain
    // optional, so null reads the same as leaving it out.
    auto patch = json::from_text<MetaPatch>(R"({"collection":null,"title":null})");
    ASSERT_THAT(patch, IsOk());
    EXPECT_EQ(patch->collection.action, Clearable<std::string>::Action::Clear);
    EXPECT_EQ(patch->print_profile_id.action, Clearable<std::string>::Action::Keep);
    EXPECT_FALSE(patch->title);
}

TEST(MetaPatchRules, Tags) {
    // Tags that differ only in case count as one and the first spelling wins; blank ones are
    // dropped.
    EXPECT_EQ(normalize_tags({"Logo", "logo", " ", "Sommer"}).value(), (std::vector<std::string>{"Logo", "Sommer"}));
    std::vector<std::string> many;
    for (int i = 0; i < 51; ++i) many.push_back("t" + std::to_string(i));
    EXPECT_EQ(normalize_tags(many).error().get_if<LibraryError::InvalidInput>()->reason, "Höchstens 50 Stichworte je Datei");
    // 50 different tags plus 10 repeats in upper case make 60 inputs but 50 results, so the limit
    // applies after duplicates are removed.
    std::vector<std::string> with_duplicates(many.begin(), many.begin() + 50);
    for (int i = 0; i < 10; ++i) with_duplicates.push_back("T" + std::to_string(i));
    EXPECT_EQ(normalize_tags(with_duplicates).value().size(), 50u);
    EXPECT_EQ(normalize_tags({std::string(41, 'x')}).error().get_if<LibraryError::InvalidInput>()->reason,
              "Stichwort `" + std::string(41, 'x') + "` ist länger als 40 Zeichen");
}

TEST(EntryMeta, DigestLimitWriteFailureAndLinks) {
    test::TempDir dir;
    LibraryState state;
    state.root = dir / "root";
    put(state.root / "exact.bin");
    // Sets the size without writing the content out. The file has to exist first, hence the put
    // before it.
    fs::resize_file(state.root / "exact.bin", k_meta_digest_limit);
    put(state.root / "over.bin");
    fs::resize_file(state.root / "over.bin", k_meta_digest_limit + 1);
    auto exact = entry("exact", "exact.bin");
    exact.size = k_meta_digest_limit;
    auto over = entry("over", "over.bin");
    over.size = k_meta_digest_limit + 1;
    state.index.merge({exact, over});

    auto job = prepare_entry_digest(state, "exact");
    ASSERT_TRUE(job);
    // The limit is inclusive: a file of exactly that size gets a digest job, one byte more does
    // not.
    EXPECT_FALSE(prepare_entry_digest(state, "over"));
    const auto digest = compute_entry_digest(*job, *state.memo);
    ASSERT_TRUE(digest.digest);
    SidecarMeta meta = exact.meta;
    meta.title = "eins";
    // Title and digest go in with one call, which also writes the first sidecar and so clears
    // sidecar_missing.
    ASSERT_THAT(apply_entry_meta(state, "exact", meta, digest), IsOk());
    EXPECT_EQ(state.index.find("exact")->content_sha256, digest.digest);
    EXPECT_FALSE(state.index.find("exact")->sidecar_missing);
    meta.title = "zwei";
    ASSERT_THAT(apply_entry_meta(state, "exact", meta), IsOk());  // the digest is kept
    EXPECT_EQ(state.index.find("exact")->content_sha256, digest.digest);
    ASSERT_THAT(apply_entry_meta(state, "over", meta), IsOk());
    EXPECT_FALSE(state.index.find("over")->content_sha256);

    // A failed sidecar write changes neither the state nor the sidecar.
    const auto sidecar_before = test::read_file(sidecar_path(state.root, "exact.bin"));
    // Without write permission on the directory no new file can be created in it. Root is not
    // bound by these bits, so the edit below runs as an unprivileged user.
    fs::permissions(state.root / ".plovan/meta", fs::perms(0555));
    meta.title = "drei";
    const int status = test::run_as_nobody([&] {
        const bool failed = !apply_entry_meta(state, "exact", meta).has_value();
        // The index is checked inside the callback, right after the failed edit, and must still
        // hold the title from the last successful one.
        return failed && state.index.find("exact")->meta.title == "zwei";
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_file(sidecar_path(state.root, "exact.bin")), sidecar_before);

    // An entry whose file became a link is not found.
    EXPECT_THAT(library_entry_path(state, "exact"), IsOk());
    test::TempDir outside;
    put(outside / "secret.bin");
    fs::remove(state.root / "exact.bin");
    // The link points at a real file outside the root, so the lookup fails because of the link and
    // not because the target is missing.
    fs::create_symlink(outside / "secret.bin", state.root / "exact.bin");
    EXPECT_TRUE(library_entry_path(state, "exact").error().is<LibraryError::NotFound>());
    EXPECT_TRUE(library_entry_path(state, "missing").error().is<LibraryError::NotFound>());
}

// Entries from the index cache of an earlier run, edited before the rescan.
TEST(EntryMeta, StaleEntriesRefuseTheEdit) {
    test::TempDir dir;
    LibraryState state;
    state.root = dir / "root";
    put(state.root / "a.png", "A");
    put(state.root / "b.png", "B");
    put(state.root / "gone.png");
    state.index.merge({entry("id-a", "a.png"), entry("id-b", "b.png"), entry("id-gone", "gone.png")});
    SidecarMeta meta = entry("", "").meta;
    meta.title = "vorher";
    // These edits also write the two sidecars that are swapped further down.
    ASSERT_TRUE(apply_entry_meta(state, "id-a", meta));
    ASSERT_TRUE(apply_entry_meta(state, "id-b", meta));

    // While the program was closed: gone.png deleted, a.png and b.png swapped
    // along with their sidecars.
    fs::remove(state.root / "gone.png");
    // The swap goes through a temporary name, since renaming straight onto b.png would replace it.
    fs::rename(state.root / "a.png", dir / "t");
    fs::rename(state.root / "b.png", state.root / "a.png");
    fs::rename(dir / "t", state.root / "b.png");
    fs::rename(sidecar_path(state.root, "a.png"), dir / "t.json");
    fs::rename(sidecar_path(state.root, "b.png"), sidecar_path(state.root, "a.png"));
    fs::rename(dir / "t.json", sidecar_path(state.root, "b.png"));
    // After the swap this is the sidecar written for id-b, lying beside a.png.
    const auto sidecar_a = test::read_file(sidecar_path(state.root, "a.png"));

    meta.title = "nachher";
    // The index still maps id-a to a.png, whose sidecar now names id-b, and id-gone to a file that
    // no longer exists. Both edits must fail as NotFound, or one file's metadata would land on
    // another.
    for (const auto* id : {"id-a", "id-gone"}) {
        const auto edited = apply_entry_meta(state, id, meta);
        ASSERT_FALSE(edited) << id;
        EXPECT_TRUE(edited.error().is<LibraryError::NotFound>()) << id;
        // id-gone was never edited, so its title is still empty.
        EXPECT_EQ(state.index.find(id)->meta.title, id == std::string("id-a") ? "vorher" : "");
    }
    EXPECT_EQ(test::read_file(sidecar_path(state.root, "a.png")), sidecar_a);  // still id-b's, untouched
    EXPECT_FALSE(fs::exists(sidecar_path(state.root, "gone.png")));             // no orphan

    // A file whose sidecar went but that is still there takes the edit.
    fs::remove(sidecar_path(state.root, "b.png"));
    EXPECT_TRUE(apply_entry_meta(state, "id-b", meta));
    // The sidecar removed above carried id-a after the swap. The new one is written under the id
    // the index has for this path.
    EXPECT_EQ(read_sidecar(sidecar_path(state.root, "b.png"))->value().id, "id-b");
}

}  // namespace
}  // namespace pv
