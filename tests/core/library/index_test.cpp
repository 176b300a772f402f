/*
 * Checks the library index in memory, its cache file on disk, and the search text and band
 * sorting. LibraryIndex takes entries through merge and upsert and keeps the byte total, path
 * lookup, search text and generation in line with them. Its entries go to save_library_index, and
 * read_library_index gives them back only when the whole file is usable and belongs to the same
 * root. The cache tests work in temporary folders, and the others touch no files.
 */
#include "core/library/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/json/record.h"
#include "core/library/band_sort.h"
#include "core/log/log.h"
#include "core/platform/read_persisted.h"
#include "tests/core/library/library_fixture.h"
#include "tests/support/as_user.h"
#include "tests/support/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Sets the size on top of the shared helper, since the byte totals tested below depend on it.
auto entry(std::string id, std::string rel_path, std::uint64_t size) -> IndexEntry {
    auto e = test::index_entry(std::move(id), std::move(rel_path));
    e.size = size;
    return e;
}

TEST(IndexCache, SaveAndReadBackOnlyForTheSameRootText) {
    test::TempDir cache;
    const fs::path root = "/srv/Marke";
    const auto path = index_cache_path(cache.path(), root);
    EXPECT_EQ(path.parent_path(), cache.path() / "library-index");
    EXPECT_EQ(path.filename().string().size(), 12 + 5);

    LibraryIndex index;
    // Merged as b, then a, so that the order read back below comes from the index and not from the
    // order of insertion.
    index.merge({entry("b", "x/b.png", 20), entry("a", "a.png", 10)});
    const std::optional<std::string> last = "2024-03-01T10:00:00Z";
    save_library_index({path, root, last, 3, index.entries()});
    auto back = read_library_index(path, root);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->project_count, 3u);
    EXPECT_EQ(back->last_scan_at, last);
    ASSERT_EQ(back->entries.size(), 2u);
    EXPECT_EQ(back->entries[0].id, "a");  // ascending id order
    EXPECT_EQ(test::read_file(path).back(), '\n');

    // The file name comes from the root text too, but a foreign root inside is refused.
    for (const fs::path& other : {fs::path("/srv/Markf"), fs::path("/srv/marke"), fs::path("/srv/Marke/")})
        EXPECT_FALSE(read_library_index(path, other)) << other;
    EXPECT_NE(index_cache_path(cache.path(), "/srv/Marke/"), path);

    LibraryIndex empty;
    save_library_index({path, root, std::nullopt, 0, empty.entries()});
    // An empty index still writes its list, as the member is required when reading.
    EXPECT_NE(test::read_file(path).find("\"entries\": []"), std::string::npos);
}

TEST(IndexCache, UnusableCaches) {
    test::TempDir cache;
    const auto path = cache / "c.json";
    // A complete entry that the cases below damage in one place each. They work on copies, so the
    // good text stays as it is.
    const std::string good_entry =
        R"({"id":"a","kind":"image","relPath":"a.png","size":1,"modifiedMs":0,"meta":{"title":"","tags":[],"author":"","status":"draft","notes":"","colors":[],"garmentColorIds":[],"createdAt":"c","updatedAt":"u"},"sidecarMissing":true})";
    struct Case {
        std::string name;
        std::string text;
        bool usable;
    };
    // An absent lastScanAt is as good as null, but a missing projectCount or another format makes
    // the cache unusable. One faulty entry is enough to reject the whole file. The replaced
    // lengths are those of the search texts: 5 for `image`, 11 for `"notes":"",`.
    const Case cases[] = {
        {"good", R"({"format":1,"root":"/r","projectCount":0,"entries":[)" + good_entry + "]}", true},
        {"no lastScanAt but null", R"({"format":1,"root":"/r","lastScanAt":null,"projectCount":0,"entries":[]})", true},
        {"format 0", R"({"format":0,"root":"/r","projectCount":0,"entries":[]})", false},
        {"format 2", R"({"format":2,"root":"/r","projectCount":0,"entries":[]})", false},
        {"no projectCount", R"({"format":1,"root":"/r","entries":[]})", false},
        {"unknown kind", R"({"format":1,"root":"/r","projectCount":0,"entries":[)" +
                             std::string(good_entry).replace(good_entry.find("image"), 5, "bild") + "]}",
         false},
        {"meta without notes", R"({"format":1,"root":"/r","projectCount":0,"entries":[)" +
                                   std::string(good_entry).replace(good_entry.find(R"("notes":"",)"), 11, "") + "]}",
         false},
        {"broken", "{", false},
    };
    for (const auto& c : cases) {
        test::write_file(path, c.text);
        EXPECT_EQ(read_library_index(path, "/r").has_value(), c.usable) << c.name;
    }
    // A missing file is answered like a broken one, with no value.
    EXPECT_FALSE(read_library_index(cache / "missing.json", "/r"));
}

// A cache large enough to be read in pieces on several threads reads exactly
// as its whole text does, also where one entry in the middle is faulty.
TEST(IndexCache, LargeCacheReadsAsItsWholeText) {
    test::TempDir cache;
    const fs::path root = "/srv/Marke";
    const auto path = index_cache_path(cache.path(), root);
    std::vector<IndexEntry> entries;
    for (int i = 0; i < 6000; ++i) {
        // Counting from 100000 gives all ids the same length, so their text order is the loop
        // order and `f-103000` is the entry at position 3000, in the middle of the file.
        auto e = entry("f-" + std::to_string(100000 + i), "Ordner " + std::to_string(i % 7) + "/d" + std::to_string(i) + ".png",
                       static_cast<std::uint64_t>(i) * 1000);
        e.kind = EntryKind::Image;
        // The different divisors mix optional members, so that entries vary in length and layout.
        if (i % 3 == 0) e.width_px = 640, e.height_px = 480;
        if (i % 5 == 0) e.meta.tags = {"Sommer", "Blau"};
        // Text that looks like the layout between entries, escaped as the writer escapes it.
        if (i % 11 == 0) e.meta.notes = "Zeile\n    },\n    {";
        if (i % 13 == 0) e.project_id = "p-1";
        if (i % 17 == 0) e.conflict = LibraryConflict(SyncConflictCopy{"Ordner 1/d.png"});
        e.sidecar_missing = i % 2 == 0;
        entries.push_back(std::move(e));
    }
    LibraryIndex index;
    index.merge(entries);
    save_library_index({path, root, std::string("2024-03-01T10:00:00Z"), 4, index.entries()});
    const std::string saved = test::read_file(path);
    // Guards the purpose of the test: with fewer or shorter entries the file might no longer be
    // read in pieces. The bound is 2 MiB.
    ASSERT_GT(saved.size(), 2u << 20);

    const auto middle = saved.find("\"f-103000\"");
    ASSERT_NE(middle, std::string::npos);
    // Changes the first match after the middle id, so the fault lies far from both ends of the
    // file. If the text is not found, replace throws, so a pattern that no longer fits the layout
    // cannot pass unnoticed.
    const auto changed = [&](std::string_view from, std::string_view to) {
        std::string text = saved;
        const auto at = text.find(from, middle);
        return text.replace(at, from.size(), to);
    };
    struct Case {
        std::string name;
        std::string text;
    };
    // The table does not say which texts are usable, because the parse of the whole text decides
    // that. "one line" takes away the line breaks between entries, and "entries twice" adds a
    // second, empty list behind the full one.
    const Case cases[] = {
        {"as written", saved},
        {"unknown kind", changed("\"image\"", "\"bild\"")},
        {"unknown member", changed("\"kind\"", "\"neu\": [1, {\"a\": 2}],\n      \"kind\"")},
        {"repeated member", changed("\"kind\": \"image\"", "\"kind\": \"image\", \"kind\": \"image\"")},
        {"entry cut short", changed("\n    },", "\n    ,")},
        {"one line", [&] {
             std::string text = saved;
             std::erase(text, '\n');
             return text;
         }()},
        {"entries twice", std::string(saved).insert(saved.find("\n  \"projectCount\""), "\n  \"entries\": [],")},
    };
    for (const auto& c : cases) {
        test::write_file(path, c.text);
        // Parsing the text in one go with the same reading rules gives the expected result, so
        // both readers have to accept or refuse the same texts.
        const auto whole = json::from_text<IndexFile>(c.text, persisted_reading(PersistedFile::LibraryIndex));
        const auto read = read_library_index(path, root);
        ASSERT_EQ(read.has_value(), whole.has_value()) << c.name;
        // Both refused the text, as the check above requires, so there is nothing left to compare.
        if (!read) continue;
        EXPECT_EQ(read->entries, whole->entries) << c.name;
        EXPECT_EQ(read->project_count, 4u) << c.name;
        EXPECT_EQ(read->last_scan_at, whole->last_scan_at) << c.name;
    }
    test::write_file(path, saved);
    const auto back = read_library_index(path, root);
    ASSERT_TRUE(back);
    // The loop compares one reader with the other; this compares with the entries that were saved,
    // which would reveal an error both share.
    EXPECT_EQ(back->entries, std::vector<IndexEntry>(index.entries().begin(), index.entries().end()));
}

TEST(IndexCache, UnwritableFolderWarnsOnce) {
    test::TempDir cache;
    fs::create_directory(cache / "library-index");
    // The folder exists but takes no new files. Root is not held back by permission bits, which is
    // why the save runs as another user.
    fs::permissions(cache / "library-index", fs::perms(0555));
    const auto path = index_cache_path(cache.path(), "/r");
    LibraryIndex index;
    const int status = test::run_as_nobody([&] {
        log::CapturingSink sink;
        // A cache that cannot be saved is no error for the caller: the failure shows as one
        // warning in the log.
        save_library_index({path, "/r", std::nullopt, 0, index.entries()});
        const auto records = sink.records();
        return records.size() == 1 && records[0].level == log::Level::Warn &&
               records[0].message.starts_with("Bibliotheksindex nicht gespeichert: ");
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(fs::exists(path));
}

TEST(LibraryIndexParts, StayInStep) {
    LibraryIndex index;
    // The second "a" replaces the first together with its path and size: 20 + 30 = 50 bytes, and
    // a.png is no longer among the paths.
    index.merge({entry("a", "a.png", 10), entry("b", "b.png", 20), entry("a", "c.png", 30)});
    EXPECT_EQ(index.entries().size(), 2u);
    EXPECT_EQ(index.entries().at("a").rel_path, "c.png");  // the later twin stays
    EXPECT_EQ(index.total_bytes(), 50u);
    EXPECT_EQ(index.ids_by_path().size(), 2u);
    EXPECT_EQ(index.ids_by_path().at("c.png"), "a");

    // Taken before the upsert, as changed_since returns what changed after the given generation.
    // Asking with the current one gives nothing.
    const auto before = index.generation();
    index.upsert(entry("b", "Motive/b.png", 5));
    // The old size of "b" is taken off before the new one is added: 50 - 20 + 5 = 35.
    EXPECT_EQ(index.total_bytes(), 35u);
    EXPECT_FALSE(index.ids_by_path().contains("b.png"));
    // The title is empty, so the text starts with the blank that follows it. Empty tags and notes
    // leave three blanks in a row.
    EXPECT_EQ(index.search_text("b"), " b.png   motive/b.png");
    ASSERT_EQ(index.changed_since(before).size(), 1u);
    EXPECT_EQ(index.changed_since(before)[0]->id, "b");
    EXPECT_TRUE(index.changed_since(index.generation()).empty());
}

// However many bands (an odd count leaves one band out of a merge round),
// the result is the one order of a tie-breaking comparison.
TEST(BandSort, GivesTheOneOrder) {
    // `at` is the position before sorting. It breaks ties between equal keys, so just one order is
    // correct and the unstable std::sort can supply the expected result.
    struct Item {
        int key;
        std::uint32_t at;
        auto operator==(const Item&) const -> bool = default;
    };
    const auto less = [](const Item& a, const Item& b) { return a.key < b.key || (a.key == b.key && a.at < b.at); };
    // A fixed seed, so that a failure can be repeated.
    std::mt19937 random(7);
    for (const std::uint32_t size : {0u, 1u, 2u, 5u, 9u, 15u, 24u, 1000u}) {
        std::vector<Item> items;
        // Ten possible keys guarantee many ties among 1000 items.
        for (std::uint32_t i = 0; i < size; ++i) items.push_back({static_cast<int>(random() % 10), i});
        auto expected = items;
        std::sort(expected.begin(), expected.end(), less);
        sort_in_bands(items, 3, less);
        EXPECT_EQ(items, expected) << size;
    }
}

TEST(SearchText, Parts) {
    auto e = entry("a", "Motive/LOGO.png", 1);
    // Lower-casing looks at the whole word: the capital sigma at the end becomes the final form ς,
    // which a letter-by-letter mapping to σ would miss.
    e.meta.title = "ΟΔΟΣ";
    EXPECT_EQ(entry_search_text(e), "οδος logo.png   motive/logo.png");
    e.meta.tags = {"Sommer", "Blau"};
    e.meta.notes = "N";
    // Without a folder the file name and the path are the same, and both are kept, one before the
    // tags and one after the notes.
    e.rel_path = "x.png";
    EXPECT_EQ(entry_search_text(e), "οδος x.png sommer blau n x.png");
}

}  // namespace
}  // namespace pv
