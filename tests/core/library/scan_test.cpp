/*
 * Runs the library scan over small folder trees built in a temporary directory and compares the
 * entries, log lines, progress calls and sidecar files with what each tree should give. The usual
 * path is to put files, describe some of them with sidecars, perhaps move or delete a few, then
 * scan and look the entries up through by_path. The previous entries, the digest memo and the
 * sidecars on disk carry state from one scan to the next, so the order of these steps decides the
 * result. Hooks replace the clock and report hashing, which lets progress and cancellation be
 * counted without real waiting.
 */
#include "core/library/scan.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <webp/encode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/library/sidecar.h"
#include "core/log/log.h"
#include "core/platform/file_digest.h"
#include "core/platform/rel_path.h"
#include "core/util/digest.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/as_user.h"
#include "tests/core/library/library_fixture.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

using test::put;

// A default argument is evaluated anew at each call, so a test that passes no memo gets an empty
// one per scan and no digest survives. A test about work spread over several scans must pass its
// own memo.
auto scan(const fs::path& root, const std::map<std::string, IndexEntry>& previous = {},
          const std::shared_ptr<DigestMemo>& memo = std::make_shared<DigestMemo>(), const ScanHooks& hooks = {})
    -> std::expected<ScanResult, LibraryError> {
    return scan_library({root, 1, 0}, previous, {}, CancellationToken(), memo, hooks);
}

auto by_path(const ScanResult& r) -> std::map<std::string, IndexEntry> {
    std::map<std::string, IndexEntry> out;
    // Two entries with the same path would collapse into the later one here, so checks on the
    // number of entries must use r.entries and not this map.
    for (const auto& e : r.entries) out[e.rel_path] = e;
    return out;
}

// With with_digest set, the described file must already exist, since its content is hashed here
// and value() throws on a failure. Tests that play a move or a deletion therefore describe first
// and touch the file afterwards.
auto describe(const fs::path& root, std::string_view rel, std::string id, bool with_digest) -> SidecarFile {
    SidecarMeta meta;
    meta.title = "Beschrieben";
    meta.created_at = "c";
    meta.updated_at = "u";
    std::optional<std::string> digest;
    if (with_digest) digest = sha256_file_hex(root / std::string(rel)).value();
    auto sidecar = sidecar_from_meta(std::move(id), meta, digest);
    EXPECT_THAT(write_sidecar(root, rel, sidecar), IsOk());
    return sidecar;
}

// A lossless WebP through the encoder the program's decoder comes with.
void write_webp(const fs::path& path, int w, int h) {
    // The width is widened to size_t before the multiplication, so the product is not computed in
    // int. Each byte is 0x80, which makes a uniform picture; the tests look at its size alone.
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0x80);
    std::uint8_t* out = nullptr;
    // The encoder allocates the output and stores its address in out, so the buffer has to go back
    // through WebPFree once it has been written to disk.
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
    ASSERT_GT(size, 0u);
    test::write_file(path, std::string_view(reinterpret_cast<const char*>(out), size));
    WebPFree(out);
}

TEST(ScanRules, NamesKindsAndConflicts) {
    // The list mixes whole names, prefixes, suffixes and a marker in the middle of a name. The
    // upper-case suffixes show that case does not matter there, and ".png" counts as a dot file,
    // not as a picture without a name.
    for (auto name : {"Thumbs.db", "desktop.ini", "LIESMICH.txt", "~$Bericht.docx", "clip.mp4.part",
                      "setup.CRDOWNLOAD", "a.syncthing.b.png", "x.tmp", ".png", ".hidden.png", "Video.TMP"})
        EXPECT_TRUE(is_ignored_name(name)) << name;
    // Near misses: the same stem as an ignored name but another extension, and the empty name,
    // which is not ignored either.
    for (auto name : {"liesmich.md", "", "a.png"}) EXPECT_FALSE(is_ignored_name(name)) << name;

    EXPECT_EQ(entry_kind_for_extension(rel_path_extension("Motive/LOGO.PNG")), EntryKind::Image);
    EXPECT_EQ(entry_kind_for_extension(rel_path_extension("scene.blend")), EntryKind::Model3d);
    EXPECT_EQ(entry_kind_for_extension(rel_path_extension("schnitt.kdenlive")), EntryKind::Video);
    EXPECT_EQ(entry_kind_for_extension(rel_path_extension("palette.ase")), EntryKind::Palette);
    EXPECT_EQ(entry_kind_for_extension(rel_path_extension("README")), EntryKind::Other);

    struct Case {
        std::string rel;
        std::optional<std::string> original;
    };
    // Removing the marker from the stem gives the original, with folder and extension kept.
    // "(Kopie)" is no marker, and "(conflicted copy)" does not count when more text follows it
    // before the extension.
    const Case cases[] = {{"Motive/Logo.sync-conflict-abc.png", "Motive/Logo.png"},
                          {"Motive/Logo_conflict-2.png", "Motive/Logo.png"},
                          {"Logo (Annas conflicted copy).png", "Logo.png"},
                          {"Logo (Kopie).png", std::nullopt},
                          {"Logo (conflicted copy) final.png", std::nullopt}};
    for (const auto& c : cases) {
        const auto conflict = detect_conflict_copy(c.rel);
        ASSERT_EQ(conflict.has_value(), c.original.has_value()) << c.rel;
        if (conflict) {
            EXPECT_EQ(std::get<SyncConflictCopy>(*conflict).original_rel_path, c.original);
        }
    }

    // The title loses the folder and the last extension, nothing more, so the inner dot in
    // "Logo.final" stays.
    const auto meta = default_meta_for_file("Motive/Logo.final.png", "2024-03-01T10:00:00Z");
    EXPECT_EQ(meta.title, "Logo.final");
    EXPECT_EQ(meta.created_at, "2024-03-01T10:00:00Z");
    EXPECT_EQ(meta.status, EntryStatus::Draft);
}

TEST(Scan, TreeEntriesProjectsAndSort) {
    test::TempDir dir;
    const auto root = dir.path();
    put(root / ".plovan/x.png");
    put(root / "a/.git/deep/x.png");
    put(root / "Motive/Thumbs.db");
    // Width and height differ in each picture, so a reader that swapped them would be noticed.
    test::write_png(root / "Motive/LOGO.PNG", 7, 5);
    test::write_jpeg(root / "Motive/b.jpg", 3, 4);
    test::write_tiff(root / "Motive/c.tif", 2, 9);
    write_webp(root / "Motive/d.webp", 6, 3);
    put(root / "Motive/logo.avif");
    put(root / "Motive/broken.png", "not a png");
    // A projekt.json one folder below Projekte makes that folder a project and is not listed
    // itself. The one with the numeric id still counts as a project but passes no id on to its
    // files, and the one under Vorlagen is an ordinary document.
    put(root / "Projekte/Sommer/projekt.json", R"({"name":"S","id":"p-1"})");
    put(root / "Projekte/Sommer/deep/a.txt");
    put(root / "Projekte/Zahl/projekt.json", R"({"id":7})");
    put(root / "Projekte/Zahl/b.txt");
    put(root / "Projekte/notes.txt");
    put(root / "Vorlagen/Sommer/projekt.json", "{}");
    put(root / "B.png");
    put(root / "a.png");
    put(root / "a/b.png");

    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    auto r = scan_library({root, 1, 0}, {}, [&](std::uint32_t s, std::uint32_t f) { calls.emplace_back(s, f); },
                          CancellationToken(), std::make_shared<DigestMemo>());
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r->project_count, 2u);
    std::vector<std::string> paths;
    for (const auto& e : r->entries) paths.push_back(e.rel_path);
    // The order is by bytes, not by language: capitals come before small letters, so "B.png"
    // precedes "a.png" and "LOGO.PNG" precedes "b.jpg". "a.png" stands before "a/b.png" because
    // '.' (0x2E) is smaller than '/' (0x2F).
    EXPECT_EQ(paths, (std::vector<std::string>{"B.png", "Motive/LOGO.PNG", "Motive/b.jpg", "Motive/broken.png",
                                               "Motive/c.tif", "Motive/d.webp", "Motive/logo.avif", "Projekte/Sommer/deep/a.txt",
                                               "Projekte/Zahl/b.txt", "Projekte/notes.txt",
                                               "Vorlagen/Sommer/projekt.json", "a.png", "a/b.png"}));
    const auto e = by_path(*r);
    EXPECT_EQ(e.at("Motive/LOGO.PNG").width_px, 7u);
    EXPECT_EQ(e.at("Motive/LOGO.PNG").height_px, 5u);
    EXPECT_EQ(e.at("Motive/b.jpg").height_px, 4u);
    EXPECT_EQ(e.at("Motive/c.tif").height_px, 9u);
    EXPECT_EQ(e.at("Motive/d.webp").width_px, 6u);
    EXPECT_EQ(e.at("Motive/d.webp").height_px, 3u);
    // A picture whose size cannot be read stays in the list and merely has no dimensions.
    EXPECT_FALSE(e.at("Motive/logo.avif").width_px);
    EXPECT_FALSE(e.at("Motive/broken.png").width_px);
    // The project id reaches files in deeper folders of the project too.
    EXPECT_EQ(e.at("Projekte/Sommer/deep/a.txt").project_id, "p-1");
    EXPECT_FALSE(e.at("Projekte/Zahl/b.txt").project_id);
    EXPECT_FALSE(e.at("Projekte/notes.txt").project_id);
    EXPECT_EQ(e.at("Vorlagen/Sommer/projekt.json").kind, EntryKind::Document);
    // Without a sidecar the id is derived from the relative path, so it is the same on each scan
    // until the file moves.
    EXPECT_EQ(e.at("a.png").id, "f-" + short_hash_id("a.png"));
    ASSERT_FALSE(calls.empty());
    // The last progress call reports the finished state, with both numbers equal to the 13 listed
    // files; the two project descriptions are not among them.
    EXPECT_EQ(calls.back(), std::make_pair(13u, 13u));

    EXPECT_TRUE(scan(root / "B.png").error().is<LibraryError::RootInvalid>());
    EXPECT_TRUE(scan(root / "missing").error().is<LibraryError::RootInvalid>());
}

TEST(Scan, ReuseSidecarsAndDuplicateIds) {
    test::TempDir dir;
    const auto root = dir.path();
    test::write_png(root / "a.png", 4, 4);
    put(root / "b.txt");
    put(root / "c.txt");
    put(root / "d.txt");
    // Both sidecars claim the id "same", as happens when a file is copied together with its
    // sidecar. The scan has to settle this, since ids must not repeat within the result.
    describe(root, "b.txt", "same", false);
    describe(root, "c.txt", "same", false);
    put(root / ".plovan/meta/d.txt.json", R"({"formatVersion":2,"id":"new","createdAt":"c","updatedAt":"u"})");

    auto first = scan(root);
    ASSERT_THAT(first, IsOk());
    auto previous = by_path(*first);
    // These values cannot come from the disk, where the picture is 4 pixels wide and has no
    // sidecar. Finding them again in the second scan proves that the old entry was taken over.
    previous["a.png"].id = "kept";
    previous["a.png"].width_px = 99;
    auto second = scan(root, previous);
    ASSERT_THAT(second, IsOk());
    const auto e = by_path(*second);
    EXPECT_EQ(e.at("a.png").id, "kept");  // unchanged: not read again
    EXPECT_EQ(e.at("a.png").width_px, 99u);
    EXPECT_EQ(e.at("b.txt").id, "same");
    EXPECT_FALSE(e.at("b.txt").sidecar_missing);
    // The file earlier in path order keeps the shared id. The later one falls back to the id
    // derived from its path and is marked as lacking a sidecar, yet its described title is not
    // lost.
    EXPECT_EQ(e.at("c.txt").id, "f-" + short_hash_id("c.txt"));
    EXPECT_TRUE(e.at("c.txt").sidecar_missing);
    EXPECT_EQ(e.at("c.txt").meta.title, "Beschrieben");
    EXPECT_TRUE(e.at("d.txt").sidecar_missing);  // a newer sidecar counts as none

    // A changed modification time alone ends the reuse: the width is read again as 4, and the id
    // is derived from the path instead of staying "kept".
    fs::last_write_time(root / "a.png", fs::last_write_time(root / "a.png") + std::chrono::seconds(5));
    auto third = scan(root, previous);
    EXPECT_EQ(by_path(*third).at("a.png").width_px, 4u);
    EXPECT_EQ(by_path(*third).at("a.png").id, "f-" + short_hash_id("a.png"));
}

TEST(Scan, SkipsUnkeepableNamesAndUnreadableSidecars) {
    test::TempDir dir;
    const auto root = dir.path();
    put(root / "back\\slash.png");
    // The byte 0xFF never occurs in UTF-8, so this name cannot be turned into text for the index.
    put(root / "bad\xff.png");
    put(root / "good.png");
    put(root / "zero.png");
    fs::create_directories(root / ".plovan/meta");
    // The link stands exactly where the sidecar of zero.png is looked up, and its target never
    // ends. The scan must give up on it, log one line and still list zero.png.
    fs::create_symlink("/dev/zero", root / ".plovan/meta/zero.png.json");
    // The sink has to exist before the scan starts, or the lines counted below would not reach it.
    log::CapturingSink sink;
    auto r = scan(root);
    ASSERT_THAT(r, IsOk());
    ASSERT_EQ(r->entries.size(), 2u);
    int skipped = 0, unreadable = 0;
    for (const auto& rec : sink.records()) {
        if (rec.message.starts_with("Datei mit unlesbarem Namen übergangen: ")) ++skipped;
        if (rec.message.starts_with("Begleitdatei ")) ++unreadable;
    }
    EXPECT_EQ(skipped, 2);
    EXPECT_EQ(unreadable, 1);
}

// Every listed file can be reached by the path rules that opening, showing
// and describing it go through; the others are skipped with a line each.
TEST(Scan, ListsOnlyNamesThePathRulesReach) {
    test::TempDir dir;
    const auto root = dir.path();
    // 240 bytes is a name length the path rules still accept. 255 is the longest name common Linux
    // file systems can store, so the file can be created here and is then refused by the scan.
    const std::string longest(240, 'l'), too_long(255, 'x');
    // Four of these must be skipped: a line break in a file name, the overlong name, a colon, and
    // a line break in a folder name. The last one shows that each part of the path is checked, not
    // just the final one.
    for (const std::string& rel : std::vector<std::string>{"Zeile\numbruch.png", too_long, "Uhr 10:00.png", "Ordner\nNeu/in.png", "ok/" + longest,
                                  "ok/fein.png", "ok/auch fein.png"})
        put(root / rel);
    log::CapturingSink sink;
    auto r = scan(root);
    ASSERT_TRUE(r);
    std::set<std::string> listed;
    for (const auto& e : r->entries) {
        listed.insert(e.rel_path);
        EXPECT_TRUE(join_relative(root, e.rel_path)) << e.rel_path;
        EXPECT_FALSE(unlistable_path_error(e.rel_path)) << e.rel_path;
    }
    EXPECT_EQ(listed, (std::set<std::string>{"ok/" + longest, "ok/auch fein.png", "ok/fein.png"}));
    std::vector<std::string> skipped;
    for (const auto& rec : sink.records())
        if (rec.message.starts_with("Datei übergangen, ihr Name ist nicht verwendbar")) skipped.push_back(rec.message);
    ASSERT_EQ(skipped.size(), 4u);
    // A raw line break copied from a file name would split one log entry into two lines.
    for (const auto& line : skipped) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // The set above would hide a path listed twice; the plain count does not.
    EXPECT_EQ(r->entries.size(), 3u);
}

// Sidecars are listed once before the walk; a folder of sidecars reached
// through a link is not listed, so the scan looks every file up as before.
TEST(Scan, SidecarsBehindALinkedMetaFolderAreRead) {
    test::TempDir dir;
    // The library sits one level below the temporary folder, so "elsewhere" lies outside the
    // library but is still removed with the test.
    const auto root = dir.path() / "lib";
    put(root / "sub/x.txt");
    put(root / "y.txt");
    describe(root, "sub/x.txt", "x-id", false);
    describe(root, "y.txt", "y-id", false);
    // The sidecars must be written before the folder becomes a link, because write_sidecar refuses
    // a path that leads through one. Reading through the link is still expected to work.
    fs::rename(root / ".plovan/meta/sub", dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", root / ".plovan/meta/sub");
    auto r = scan(root);
    ASSERT_THAT(r, IsOk());
    const auto e = by_path(*r);
    EXPECT_EQ(e.at("sub/x.txt").id, "x-id");
    EXPECT_EQ(e.at("y.txt").id, "y-id");
}

TEST(Scan, UnreadableFolderIsMissing) {
    test::TempDir dir;
    const auto root = dir.path();
    put(root / "open/a.txt");
    put(root / "closed/b.txt");
    fs::permissions(root / "closed", fs::perms(0700));
    // The superuser can read the folder whatever its mode says, so the scan runs as another user.
    // The lambda hands back a single truth value, and status 0 stands for true.
    const int status = test::run_as_nobody([&] {
        auto r = scan(root);
        // The scan as a whole succeeds; the closed folder just adds no entries.
        return r && r->entries.size() == 1 && r->entries[0].rel_path == "open/a.txt";
    });
    EXPECT_EQ(status, 0);
}

TEST(Scan, CancelAndProgressCadence) {
    test::TempDir dir;
    const auto root = dir.path();
    for (int i = 0; i < 10; ++i) put(root / ("f" + std::to_string(i) + ".txt"));
    CancellationToken token;
    // The token is cancelled before the scan begins, so the result must be an error even though
    // the files could be read.
    token.cancel();
    EXPECT_TRUE(scan_library({root, 1, 0}, {}, {}, token, nullptr).error().is<LibraryError::Cancelled>());

    // Every reading moves the clock by 20 ms: calls after the fifth and the tenth file, plus the final one.
    auto clock = std::chrono::steady_clock::time_point{};
    ScanHooks hooks;
    // With the real clock the number of calls would depend on the speed of the machine. Five
    // readings of 20 ms make 100 ms, so ten files cover two such steps.
    hooks.now = [&] { return clock += std::chrono::milliseconds(20); };
    int calls = 0;
    auto r = scan_library({root, 1, 0}, {}, [&](std::uint32_t, std::uint32_t) { ++calls; }, CancellationToken(),
                          nullptr, hooks);
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(calls, 3);
}

TEST(Scan, CancelWhileHashingMovedFiles) {
    test::TempDir dir;
    const auto root = dir.path();
    for (int i = 0; i < 20; ++i) put(root / ("u" + std::to_string(i) + ".txt"), std::to_string(i));
    put(root / "gone.txt", "orphan");
    // The digest is taken while gone.txt exists; deleting the file then leaves a sidecar without
    // an owner. That orphan is what makes the scan hash undescribed files in search of the moved
    // one.
    describe(root, "gone.txt", "orphan", true);
    fs::remove(root / "gone.txt");
    CancellationToken token;
    int hashed = 0;
    ScanHooks hooks;
    // The hook runs once for each file about to be hashed, so it can cancel at a known point in
    // the middle of the pass.
    hooks.on_hash = [&](std::string_view) {
        if (++hashed == 3) token.cancel();
    };
    auto r = scan_library({root, 1, 0}, {}, {}, token, std::make_shared<DigestMemo>(), hooks);
    ASSERT_THAT(r, IsError());
    EXPECT_TRUE(r.error().is<LibraryError::Cancelled>());
    EXPECT_EQ(hashed, 3);  // the pass stops at the next file, not after all of them
}

TEST(Scan, MovedFileKeepsItsSidecar) {
    test::TempDir dir;
    const auto root = dir.path();
    put(root / "Motive/a.png", "content-a");
    describe(root, "Motive/a.png", "id-a", true);
    put(root / "Motive/big.bin");
    // One byte over the limit up to which the scan hashes files to recognise a move. Growing the
    // empty file leaves a hole that reads as zeros and takes up hardly any disk space.
    fs::resize_file(root / "Motive/big.bin", k_moved_file_hash_limit + 1);
    describe(root, "Motive/big.bin", "id-big", false);
    // Sparse: its digest is that of zeros, recorded by hand.
    auto big_sidecar = read_sidecar(sidecar_path(root, "Motive/big.bin")).value().value();
    // The sidecar now carries the right digest, so a match would succeed if the file were hashed.
    // That leaves the size limit as the only reason why big.bin is not recognised below.
    big_sidecar.content_sha256 = sha256_file_hex(root / "Motive/big.bin").value();
    ASSERT_THAT(write_sidecar(root, "Motive/big.bin", big_sidecar), IsOk());

    fs::create_directories(root / "Archiv");
    fs::rename(root / "Motive/a.png", root / "Archiv/a.png");
    fs::rename(root / "Motive/big.bin", root / "Archiv/big.bin");
    auto r = scan(root);
    ASSERT_THAT(r, IsOk());
    const auto e = by_path(*r);
    EXPECT_EQ(e.at("Archiv/a.png").id, "id-a");
    EXPECT_FALSE(e.at("Archiv/a.png").sidecar_missing);
    // The sidecar itself has moved along with the file: it exists under the new path and is gone
    // from the old one.
    EXPECT_TRUE(fs::exists(sidecar_path(root, "Archiv/a.png")));
    EXPECT_FALSE(fs::exists(sidecar_path(root, "Motive/a.png")));
    // The large file is treated as new, and its old sidecar stays where it was instead of being
    // deleted.
    EXPECT_EQ(e.at("Archiv/big.bin").id, "f-" + short_hash_id("Archiv/big.bin"));
    EXPECT_TRUE(fs::exists(sidecar_path(root, "Motive/big.bin")));
}

TEST(Scan, HashBacklogIsWorkedOffAcrossScans) {
    test::TempDir dir;
    const auto root = dir.path();
    // Counting from 1000 gives each name four digits. The contents are plain numbers, so none has
    // the digest of "orphan" and the search cannot end early with a match.
    for (int i = 0; i < 500; ++i) put(root / "u" / (std::to_string(1000 + i) + ".txt"), std::to_string(i));
    put(root / "gone.txt", "orphan");
    describe(root, "gone.txt", "orphan", true);
    fs::remove(root / "gone.txt");
    // One memo for all three scans: it remembers which files were already hashed. With a fresh
    // memo each scan would start over with the same work.
    auto memo = std::make_shared<DigestMemo>();
    std::set<std::string> hashed;
    int count = 0;
    ScanHooks hooks;
    hooks.on_hash = [&](std::string_view rel) {
        ++count;
        hashed.insert(std::string(rel));
    };
    ASSERT_THAT(scan(root, {}, memo, hooks), IsOk());
    // One scan hashes at most 300 files, so a large unsorted library does not hold up a single
    // scan; the remaining 200 follow in the next one.
    EXPECT_EQ(count, 300);
    count = 0;
    ASSERT_THAT(scan(root, {}, memo, hooks), IsOk());
    EXPECT_EQ(count, 200);
    count = 0;
    ASSERT_THAT(scan(root, {}, memo, hooks), IsOk());
    EXPECT_EQ(count, 0);
    // The counts add up to 300 + 200 = 500 and the set holds 500 different paths, so no file was
    // hashed twice and none was left out.
    EXPECT_EQ(hashed.size(), 500u);
}

}  // namespace
}  // namespace pv
