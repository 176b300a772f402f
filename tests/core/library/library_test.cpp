/*
 * Drives a library state through its whole cycle on real folders: open a root, scan it, apply the
 * result to the index, take a cache snapshot, write it and open again. Scanning and applying are
 * separate steps, so a test can change or replace the state between them and check which side
 * wins. Applying does not put the cache on disk; that takes a snapshot handed to
 * write_index_cache. The remaining tests cover what surrounds that cycle: font collection, sync
 * tool detection and the status JSON.
 */
#include "core/library/library.h"

#include <gtest/gtest.h>

#include <set>

#include "core/library/entries.h"
#include "core/library/sidecar.h"
#include "core/log/log.h"
#include "tests/core/library/library_fixture.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

using test::put;

// Members are initialised in the order declared, so dir has to stay first: root and env build
// their paths from it. The constructor creates the root alone; the cache and packs folders are
// just named here.
struct Fixture {
    test::TempDir dir;
    fs::path root = dir / "Marke";
    LibraryEnv env{dir / "cache", dir / "packs", std::nullopt, nullptr};
    Fixture() { fs::create_directories(root); }
};

// Scans against the state as it stands at the call and hands back the result without applying it.
// A failed scan throws out of value() and so fails the calling test.
auto rescan(LibraryState& state) -> ScanResult {
    return scan_library(scan_origin(state), state.index.snapshot_by_path(), {}, CancellationToken(), state.memo).value();
}

TEST(OpenLibrary, RootChecksAndCache) {
    Fixture f;
    put(f.root / "file.txt");
    EXPECT_TRUE(open_library(f.env, f.root / "file.txt").error().get_if<CoreError::Library>());
    EXPECT_TRUE(open_library(f.env, f.dir / "missing").error().get_if<CoreError::Library>());

    // The plain folder opens without a library.json: it counts as not initialized, has no format
    // version, and shows no entries until file.txt is scanned and applied.
    auto state = open_library(f.env, f.root);
    ASSERT_THAT(state, IsOk());
    auto status = build_library_status(*state);
    EXPECT_FALSE(status.initialized);
    EXPECT_FALSE(status.format_version);
    EXPECT_EQ(status.entry_count, 0u);
    auto applied = apply_scan_result(*state, rescan(*state));
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->entry_count, 1u);
    write_index_cache(take_index_cache_snapshot(*state).value());
    EXPECT_TRUE(fs::exists(state->index_path));

    auto reopened = open_library(f.env, f.root);
    EXPECT_EQ(reopened->index.entries().size(), 1u);  // from the cache, before any scan
    EXPECT_NE(reopened->instance, state->instance);
    // Cached entries are tied to the root as it is spelled. The same folder with a slash at the
    // end starts with an empty index.
    auto other_form = open_library(f.env, f.root.string() + "/");
    EXPECT_TRUE(other_form->index.entries().empty());

    // A library.json of format 2 stops the opening, even though this root opened fine just before.
    put(f.root / ".plovan/library.json", R"({"formatVersion":2,"name":"n","collections":[],"createdAt":"t"})");
    EXPECT_TRUE(open_library(f.env, f.root).error().get_if<CoreError::Library>());
}

TEST(OpenLibrary, FontsAndSyncTools) {
    Fixture f;
    // Names with "Variable" are left out, extensions match in either case, and ".ttf" is a bare
    // name without an extension. y.ttf lies three folders deep and is found; x.ttf, at four, is
    // not.
    const auto fonts = f.env.packs_dir / "shared/fonts";
    for (auto name : {"Brand-Regular.ttf", "Brand-Variable.ttf", "Logo.OTF", ".ttf", "readme.txt", "a/b/c/y.ttf",
                      "a/b/c/d/x.ttf", "Web-Regular.woff2", "Old.WOFF", "Web-Variable.woff2", "notes.woff2.txt"})
        put(fonts / name);
    auto found = collect_thumbnail_fonts(fonts);
    std::set<std::string> names;
    for (const auto& p : found) names.insert(p.filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Brand-Regular.ttf", "Logo.OTF", "y.ttf", "Web-Regular.woff2", "Old.WOFF"}));
    // The five fonts found above and these 70 make 75 candidates, of which 64 come back.
    for (int i = 0; i < 70; ++i) put(fonts / "many" / ("f" + std::to_string(i) + ".ttf"));
    EXPECT_EQ(collect_thumbnail_fonts(fonts).size(), 64u);

    struct Case {
        std::vector<std::string> markers;
        fs::path where;
        std::optional<SyncToolPlatform> tool;
    };
    // In the first row two tools have left markers and Syncthing wins, so the order of the checks
    // matters. The rows without markers are told by a folder name on the way to the root.
    const Case cases[] = {
        {{".stfolder", ".dropbox"}, "a", SyncToolPlatform::Syncthing},
        {{".dropbox.cache"}, "b", SyncToolPlatform::Dropbox},
        {{".sync_abc.db"}, "c", SyncToolPlatform::Nextcloud},
        {{".tmp.driveupload"}, "d", SyncToolPlatform::GoogleDrive},
        {{}, "OneDrive/Marke", SyncToolPlatform::OneDrive},
        {{}, "GoogleDrive/Marke", SyncToolPlatform::GoogleDrive},
        {{}, "Mobile Documents/Marke", SyncToolPlatform::ICloud},
        {{}, "srv/marke", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto root = f.dir / "sync" / c.where;
        fs::create_directories(root);
        for (const auto& m : c.markers) put(root / m);
        EXPECT_EQ(detect_sync_tool(root), c.tool) << c.where;
    }
}

TEST(LibraryStatusJson, CountsAndTheUnconfiguredForm) {
    EXPECT_EQ(library_status_response(unconfigured_library_status()),
              R"({"configured":false,"root":null,"initialized":false,"formatVersion":null,"entryCount":0,"totalBytes":0,"projectCount":0,"conflictCount":0,"lastScanAt":null,"syncToolPlatform":null,"watching":false,"collections":[]})");
    Fixture f;
    put(f.root / "a.png", std::string(10, 'a'));
    put(f.root / "b.png", std::string(20, 'b'));
    // A conflict copy is an entry like the others as well as a conflict: 3 entries, 10 + 20 + 30 =
    // 60 bytes, 1 conflict.
    put(f.root / "b.sync-conflict-1.png", std::string(30, 'c'));
    auto state = open_library(f.env, f.root).value();
    const auto status = apply_scan_result(state, rescan(state)).value();
    EXPECT_EQ(status.entry_count, 3u);
    EXPECT_EQ(status.total_bytes, 60u);
    EXPECT_EQ(status.conflict_count, 1u);
    EXPECT_EQ(status.root, f.root.string());
}

TEST(ApplyScanResult, StaleResultsAndNewerEntries) {
    Fixture f;
    put(f.root / "a.txt");
    put(f.root / "b.txt");
    auto state = open_library(f.env, f.root).value();
    auto early = rescan(state);

    // A change made while the scan ran is not rolled back by it.
    IndexEntry imported = early.entries.at(0);
    // Same path as the scanned file but a new id, so the scan and the index disagree about one
    // file. The index's entry must win and the other scanned file join it, which makes two
    // entries, not three.
    imported.id = "imported";
    imported.meta.title = "neu";
    state.index.upsert(imported);
    ASSERT_TRUE(apply_scan_result(state, std::move(early)));
    ASSERT_TRUE(state.index.find("imported"));
    EXPECT_EQ(state.index.find("imported")->meta.title, "neu");
    EXPECT_EQ(state.index.entries().size(), 2u);

    // A scan of a replaced state never reaches the new one or its cache.
    auto old_result = rescan(state);
    // Clears the cache path, so that a file found there at the end could only come from the steps
    // below. Removing a file that is not there is no error.
    fs::remove(state.index_path);
    auto replacement = open_library(f.env, f.root).value();
    // Both states have the same root, so the root alone cannot decide whether a result belongs to
    // a state.
    EXPECT_FALSE(apply_scan_result(replacement, std::move(old_result)));
    EXPECT_FALSE(fs::exists(replacement.index_path));
}

// Entries whose path no scan gives are never listed from the cache, and the
// cache is written again without them at the next scan.
TEST(OpenLibrary, CachedEntriesOutsideTheLibraryAreDropped) {
    Fixture f;
    put(f.root / "ok.png");
    put(f.dir / "outside.png");
    LibraryIndex index;
    std::vector<IndexEntry> planted;
    // Eight paths, of which a scan would give just the first. The other seven climb out of the
    // root, are absolute, lie in a hidden folder or are not in plain form ("a//b.png",
    // "./ok.png").
    for (const std::string rel : {"ok.png", "../outside.png", "/etc/passwd", ".plovan/library.json", "a/../../x.png",
                                  "a//b.png", "./ok.png", "Ordner/.git/config"})
        planted.push_back(test::index_entry("id-" + std::to_string(planted.size()), rel));
    index.merge(planted);
    // Has to be the path open_library works out for this root, or the planted entries would never
    // be read.
    const auto path = index_cache_path(f.env.cache_dir, f.root);
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(save_library_index({path, f.root, std::nullopt, 0, index.entries()}));

    // Must exist before the library is opened, since the warning comes during the opening.
    log::CapturingSink sink;
    auto state = open_library(f.env, f.root).value();
    ASSERT_EQ(state.index.entries().size(), 1u);
    EXPECT_EQ(state.index.entries()[0].rel_path, "ok.png");
    // Exactly one record may name both the cache file and the number 7: the dropped entries are
    // reported together, not one by one.
    int warned = 0;
    for (const auto& rec : sink.records())
        warned += rec.message.find(path.string()) != std::string::npos && rec.message.find("7 Einträge") != std::string::npos;
    EXPECT_EQ(warned, 1);
    // The rescan finds just that file, but the cache still names the others.
    ASSERT_TRUE(apply_scan_result(state, rescan(state)));
    // value() throws if no write is due, so this also shows that dropping entries at the opening
    // leaves the cache to be rewritten.
    write_index_cache(take_index_cache_snapshot(state).value());
    EXPECT_EQ(read_library_index(path, f.root)->entries.size(), 1u);
}

TEST(IndexCacheWrite, OnlyChangesAreWrittenAndNeverAnEarlierOverALater) {
    Fixture f;
    put(f.root / "a.txt");
    auto state = open_library(f.env, f.root).value();
    ASSERT_TRUE(apply_scan_result(state, rescan(state)));
    EXPECT_FALSE(fs::exists(state.index_path));  // not under the caller's write lock
    // Taking a snapshot claims the change, whether or not it has reached the disk. The caller
    // therefore has to write what it took, as the next call returns nothing.
    auto first = take_index_cache_snapshot(state);
    ASSERT_TRUE(first);
    EXPECT_FALSE(take_index_cache_snapshot(state));  // already on its way
    write_index_cache(*first);
    ASSERT_TRUE(fs::exists(state.index_path));

    // A start from that cache whose rescan finds the same files writes nothing.
    auto reopened = open_library(f.env, f.root).value();
    const auto revision = reopened.index.revision();
    // With the file gone, a needless write would show up as a new file.
    fs::remove(reopened.index_path);
    ASSERT_TRUE(apply_scan_result(reopened, rescan(reopened)));
    EXPECT_EQ(reopened.index.revision(), revision);
    EXPECT_FALSE(take_index_cache_snapshot(reopened));
    EXPECT_FALSE(fs::exists(reopened.index_path));

    // Two changes: the snapshot taken first, written last, leaves the file of the second.
    put(f.root / "b.txt");
    ASSERT_TRUE(apply_scan_result(reopened, rescan(reopened)));
    // `older` holds a and b, `newer` holds a, b and c. Three entries at the end prove that the
    // late write of `older` was passed over.
    auto older = take_index_cache_snapshot(reopened).value();
    put(f.root / "c.txt");
    ASSERT_TRUE(apply_scan_result(reopened, rescan(reopened)));
    auto newer = take_index_cache_snapshot(reopened).value();
    write_index_cache(newer);
    write_index_cache(older);
    EXPECT_EQ(read_library_index(reopened.index_path, f.root)->entries.size(), 3u);

    // An edit reaches the cache with the next rescan, which itself finds
    // exactly what the state holds.
    const std::string id = reopened.index.entries()[0].id;
    SidecarMeta meta = reopened.index.entries()[0].meta;
    meta.title = "Neu";
    ASSERT_TRUE(apply_entry_meta(reopened, id, meta));
    // Taken after the edit. The rescan must leave this revision alone and a snapshot must still be
    // due, so a cache write cannot depend on the scan itself having changed the index.
    const auto edited = reopened.index.revision();
    ASSERT_TRUE(apply_scan_result(reopened, rescan(reopened)));
    EXPECT_EQ(reopened.index.revision(), edited);
    write_index_cache(take_index_cache_snapshot(reopened).value());
    const auto cached = read_library_index(reopened.index_path, f.root).value();
    EXPECT_TRUE(std::any_of(cached.entries.begin(), cached.entries.end(),
                            [&](const IndexEntry& e) { return e.id == id && e.meta.title == "Neu"; }));
}

}  // namespace
}  // namespace pv
