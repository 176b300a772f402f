/*
 * Checks what the web view is given for a file handle, a pack asset or a cached preview, and above
 * all what it is refused. Handle files go through registration and serving: suitable images come
 * back unchanged, others as PNG previews kept in a cache folder. Several tests swap files or
 * folders for links between the two steps, or during serving, and compare bytes to see where an
 * answer came from. For this the pictures inside and outside a root have different sizes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <iterator>
#include <string>

#include "core/app/serve.h"
#include "core/error/display.h"
#include "core/platform/under_root.h"
#include "tests/core/app/context_support.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::ContextDir;

auto read_file(const fs::path& p) -> std::vector<std::uint8_t> {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// truncate extends the file past its head with a hole that reads as zeros, so files at the size
// limits take hardly any disk space.
void make_sparse(const fs::path& p, std::uint64_t size, std::vector<std::uint8_t> head = {}) {
    test::write_bytes(p, head);
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

// A missing previews folder gives an empty list: the error code stops the loop instead of an
// exception.
auto preview_entries(const fs::path& cache) -> std::vector<fs::path> {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(cache / "previews", ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    return out;
}

class Serving : public ::testing::Test {
protected:
    // The context is loaded here and not in a constructor, because ASSERT_THAT has to be able to
    // return.
    void SetUp() override {
        auto ctx = load_app_context(testing::test_config(dir.root()), std::make_shared<testing::RecordingSink>(),
                                    testing::test_runtime());
        ASSERT_THAT(ctx, IsOk());
        ctx_ = *ctx;
        files = dir.root() / "files";
        fs::create_directories(files);
    }
    // A refusal at registration and one at serving both come back as nullopt. Tests that expect no
    // answer thus do not say which of the two steps refused.
    auto serve(const fs::path& path) -> std::optional<ServedFile> {
        auto info = register_file_handle(ctx_->handles, path, FileSource::Dialog);
        if (!info) return std::nullopt;
        return ctx_->runtime->block_on(serve_file_handle(ctx_, info->id));
    }
    auto asset(std::string rel) -> std::optional<ServedFile> {
        return ctx_->runtime->block_on(serve_asset(ctx_, std::move(rel)));
    }
    ContextDir dir;
    std::shared_ptr<AppContext> ctx_;
    fs::path files;
};

TEST_F(Serving, HandleFilesAreServedAsTheyAreOrAsPngPreviews) {
    test::write_jpeg(files / "klein.jpg", 3000, 2000);
    test::write_png(files / "tief.png", 100, 100, 16);
    test::write_png(files / "hoch.png", 1, 10000);
    test::write_png(files / "breit.png", 10000, 1);
    test::write_tiff(files / "scan.tif", 5000, 3000);
    test::write_tiff(files / "druck.tif", 3307, 200, 8, true);
    test::write_gif(files / "klein.gif", 30, 20, {test::GifFrame{0, 0, 30, 20}});
    test::write_gif(files / "lang.gif", 5000, 10, {test::GifFrame{0, 0, 5000, 10}});
    test::write_bytes(files / "karte.bmp", test::bmp_bytes(31, 9, 24));
    // The size of the expected preview, left at 0 for files that are served unchanged.
    struct Case {
        const char* name;
        const char* mime;
        bool unchanged;
        std::uint32_t w = 0, h = 0;
    };
    // Previews are limited to 4096 on the longer side and the other side is rounded: 5000 x 3000
    // gives 3000 * 4096 / 5000 = 2457.6, so 2458. A side is at least 1: for 1 x 10000 the width
    // would be 0.4. tief.png is small enough but has 16 bits per channel, so it is converted at
    // its own size.
    const Case cases[] = {
        {"klein.jpg", "image/jpeg", true},
        {"tief.png", "image/png", false, 100, 100},
        {"hoch.png", "image/png", false, 1, 4096},
        {"breit.png", "image/png", false, 4096, 1},
        {"scan.tif", "image/png", false, 4096, 2458},
        {"druck.tif", "image/png", false, 3307, 200},
        {"klein.gif", "image/gif", true},
        {"lang.gif", "image/png", false, 4096, 8},
        {"karte.bmp", "image/png", false, 31, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto served = serve(files / c.name);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->mime, c.mime);
        EXPECT_FALSE(served->max_age_seconds);
        // The file behind a handle may change while its URL stays the same, so the answer carries
        // no lifetime and must not be stored.
        EXPECT_EQ(cache_control_header(*served), "no-store");
        if (c.unchanged) {
            EXPECT_EQ(served->bytes, read_file(files / c.name));
            continue;
        }
        auto facts = test::png_facts(served->bytes);
        EXPECT_EQ(facts.width, c.w);
        EXPECT_EQ(facts.height, c.h);
        EXPECT_EQ(facts.bit_depth, 8);
        // Colour type 6 is RGB with alpha. Previews have this one form, whatever the source was.
        EXPECT_EQ(facts.color_type, 6);
    }
    // Seven of the nine files needed a preview. The two served unchanged leave no entry in the
    // cache.
    EXPECT_EQ(preview_entries(ctx_->folders.cache_dir).size(), 7u);
}

TEST_F(Serving, CachedPreviewIsServedAgainWithoutDecodingAndATouchMakesANewEntry) {
    const auto photo = files / "gross.jpg";
    test::write_jpeg(photo, 6000, 4000);
    auto first = serve(photo);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mime, "image/png");
    auto facts = test::png_facts(first->bytes);
    EXPECT_EQ(facts.width, 4096u);
    // 4000 * 4096 / 6000 = 2730.7, rounded to 2731.
    EXPECT_EQ(facts.height, 2731u);
    auto entries = preview_entries(ctx_->folders.cache_dir);
    ASSERT_EQ(entries.size(), 1u);
    // 32 characters of key and ".png".
    EXPECT_EQ(entries[0].filename().string().size(), 32u + 4);
    // Replace the entry: the second answer can only come from the cache.
    const std::vector<std::uint8_t> marker = {'c', 'a', 'c', 'h', 'e'};
    test::write_bytes(entries[0], marker);
    auto second = serve(photo);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, marker);
    // A new modification time gives a new key.
    struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
    auto third = serve(photo);
    ASSERT_TRUE(third);
    EXPECT_NE(third->bytes, marker);
    // The entry for the old time is not removed when a new one is made; clearing up is left to the
    // pruning.
    EXPECT_EQ(preview_entries(ctx_->folders.cache_dir).size(), 2u);
}

TEST_F(Serving, RefusesWhatMayNotBeShownAndServesDamagedNonTiffsUnchanged) {
    // A valid PNG signature followed by rubbish: the type is recognised, the header cannot be
    // read. Such a file is passed on as it is.
    const std::vector<std::uint8_t> png_sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
    test::write_bytes(files / "kaputt.png", png_sig);
    // The little-endian TIFF mark and rubbish behind it. Unlike the damaged PNG above, a damaged
    // TIFF is refused and not passed on raw.
    test::write_bytes(files / "kaputt.tif", {'I', 'I', 42, 0, 1, 2, 3, 4, 5});
    // The header announces 400 million pixels without any picture data, so the refusal has to come
    // from the header alone, before decoding.
    test::write_bytes(files / "riesig.jpg", test::jpeg_header_only(20000, 20000));
    // A 65535 x 65535 screen around one 1 x 1 picture.
    test::write_bytes(files / "riesig.gif", {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0,
                                             255, 255, 255, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
                                             0x3B});
    test::write_bytes(files / "doc.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'});
    dir.file("files/bild.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    fs::create_directories(files / "ordner");
    // One byte more than 256 MiB, with a genuine GIF mark so that the type gives no reason for the
    // refusal.
    make_sparse(files / "zu-gross.gif", 268'435'457, {'G', 'I', 'F', '8', '9', 'a'});

    auto damaged_png = serve(files / "kaputt.png");
    ASSERT_TRUE(damaged_png);
    EXPECT_EQ(damaged_png->bytes, png_sig);
    // More pixels than any preview may have: neither a preview nor the raw
    // file, which the web view would have to decode.
    for (const char* name : {"kaputt.tif", "doc.pdf", "bild.svg", "ordner", "zu-gross.gif", "fehlt.png", "riesig.jpg",
                             "riesig.gif"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(serve(files / name));
    }
    EXPECT_FALSE(ctx_->runtime->block_on(serve_file_handle(ctx_, "unbekannt")));
    EXPECT_FALSE(ctx_->runtime->block_on(serve_thumbnail(ctx_, "eintrag")));
}

// What a handle serves is looked at when it is served: a file later swapped
// for a link, or a folder on its way swapped for one, must not lead the same
// URL out of where the handle was given.
TEST_F(Serving, AHandleNeverFollowsALinkOutOfItsRoot) {
    const auto library = dir.root() / "bibliothek";
    const auto outside = dir.root() / "draussen";
    fs::create_directories(library / "Motive");
    fs::create_directories(outside / "Motive");
    // Each picture gets its own size, 3, 4, 5 and later 2 pixels square, so the bytes of an answer
    // tell which file was read.
    test::write_png(outside / "geheim.png", 3, 3);
    test::write_png(outside / "Motive" / "bild.png", 4, 4);
    test::write_png(library / "anderes.png", 5, 5);
    const auto secret = read_file(outside / "geheim.png");
    const auto inside = read_file(library / "anderes.png");
    struct Case {
        const char* what;
        bool managed;                                  // a library file, else a dialog pick
        std::function<void(const fs::path&)> swap;     // done to the file after the handle was given
        bool served_inside;                            // the swap stays inside: served, as the link's target
    };
    // Returns a swap that owns its target path, as it is called long after link_to has returned.
    const auto link_to = [](fs::path target) {
        return [target](const fs::path& file) {
            fs::remove(file);
            fs::create_symlink(target, file);
        };
    };
    const Case cases[] = {
        {"library file -> link out", true, link_to(outside / "geheim.png"), false},
        // No link below a managed root is followed, not even one that stays inside.
        {"library file -> link inside", true, link_to(library / "anderes.png"), false},
        {"library folder -> link out", true,
         [&](const fs::path& file) {
             // The folder behind the link holds a bild.png too, so the handle's path still leads
             // to an existing file. Just checking that the file exists would not notice the swap.
             fs::remove_all(file.parent_path());
             fs::create_directory_symlink(outside / "Motive", file.parent_path());
         },
         false},
        {"picked file -> link out", false, link_to(outside / "geheim.png"), false},
        {"library file -> folder", true, [](const fs::path& file) { fs::remove(file), fs::create_directory(file); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(library / "Motive");
        const auto file = library / "Motive" / "bild.png";
        test::write_png(file, 2, 2);
        const auto original = read_file(file);
        // A library file is registered together with the root it must stay below. A picked file
        // has no such root, merely its own path.
        auto info = c.managed ? register_file_handle_under(ctx_->handles, library, file, FileSource::Library)
                              : register_file_handle(ctx_->handles, file, FileSource::Dialog);
        ASSERT_THAT(info, IsOk());
        // The handle has to work before the swap, otherwise the refusal afterwards would prove
        // nothing.
        auto before = ctx_->runtime->block_on(serve_file_handle(ctx_, info->id));
        ASSERT_TRUE(before);
        EXPECT_EQ(before->bytes, original);
        c.swap(file);
        auto after = ctx_->runtime->block_on(serve_file_handle(ctx_, info->id));
        if (c.served_inside) {
            ASSERT_TRUE(after);
            EXPECT_EQ(after->bytes, inside);
        } else {
            EXPECT_FALSE(after);
        }
        if (after) {
            EXPECT_NE(after->bytes, secret);
        }
        // If Motive is now a link, remove_all deletes the link and not the folder it points to, so
        // the files outside remain for the next case.
        fs::remove_all(library / "Motive");
    }
    // A link the user picked is followed once, when it is handed out.
    fs::create_symlink(outside / "geheim.png", files / "verknuepfung.png");
    // Here the link exists before registration and is resolved then, so the handle stands for the
    // target. In the cases above the link appeared afterwards and is refused.
    auto picked = serve(files / "verknuepfung.png");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->bytes, secret);
}

// A GIF whose records break after its first picture has no header facts, yet
// its screen is known and that picture decodes: it is served as a preview, as
// an image is that needs one, and as nothing when even that picture cannot be
// read. The web view never gets to decode the damaged file.
TEST_F(Serving, ADamagedGifIsAPreviewOfItsFirstPictureOrNothing) {
    // Takes off the final byte and starts a graphic control extension that promises four bytes and
    // delivers one. The first picture stays whole, but reading all records fails.
    const auto broken_after_first = [&](const char* name, int w, int h) {
        test::write_gif(files / name, w, h, {test::GifFrame{0, 0, w, h}});
        auto bytes = read_file(files / name);
        bytes.pop_back();  // the trailer
        for (std::uint8_t b : {0x21, 0xF9, 0x04, 0x01}) bytes.push_back(b);
        test::write_bytes(files / name, bytes);
    };
    broken_after_first("bruch.gif", 30, 20);
    broken_after_first("bruch-lang.gif", 5000, 10);
    // The screen, its colours and a picture cut off in its descriptor.
    test::write_gif(files / "ganz.gif", 30, 20, {test::GifFrame{0, 0, 30, 20}});
    auto cut = read_file(files / "ganz.gif");
    // Byte 10 holds the screen's flags: the top bit says that a colour table follows, the low
    // three bits its size as 3 * 2^(n+1) bytes. For n = 0 that is 6 bytes, for n = 7 it is 768.
    // The table starts after 13 bytes, 6 of signature and 7 of screen descriptor.
    const std::size_t colours = (cut[10] & 0x80) ? 3u << ((cut[10] & 7) + 1) : 0;
    cut.resize(13 + colours);
    // The mark of a picture and two of the nine bytes its descriptor needs, so not even the first
    // picture can be read.
    for (std::uint8_t b : {0x2C, 0, 0}) cut.push_back(b);
    test::write_bytes(files / "kaputt.gif", cut);

    struct Case {
        const char* name;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> preview;  // none: nothing is served
    };
    // bruch.gif is small enough to be served unchanged if it were whole, as klein.gif is in the
    // first test. Being damaged it comes as a PNG of the same 30 x 20.
    const Case cases[] = {
        {"bruch.gif", std::pair(30u, 20u)},
        {"bruch-lang.gif", std::pair(4096u, 8u)},
        {"kaputt.gif", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto served = serve(files / c.name);
        if (!c.preview) {
            EXPECT_FALSE(served);
            continue;
        }
        ASSERT_TRUE(served);
        EXPECT_EQ(served->mime, "image/png");
        const auto facts = test::png_facts(served->bytes);
        EXPECT_EQ(std::pair(facts.width, facts.height), *c.preview);
    }
}

// A folder on the way swapped for a link to outside and back, over and over,
// while files are served: whatever a request meets, it never sends a byte
// from outside. Both ways of opening below the root are raced.
TEST_F(Serving, AFolderSwappedForALinkDuringRequestsNeverLeadsOut) {
    constexpr int k_fetches = 1000;
    const auto outside = dir.root() / "draussen";
    const auto library = dir.root() / "bibliothek";
    const auto packs = dir.root() / "pakete";
    fs::create_directories(outside / "Motive");
    fs::create_directories(outside / "bilder");
    fs::create_directories(library / "Motive");
    fs::create_directories(packs / "shared" / "bilder");
    test::write_png(outside / "Motive" / "bild.png", 3, 3);
    test::write_png(outside / "bilder" / "x.png", 3, 3);
    test::write_png(library / "Motive" / "bild.png", 2, 2);
    // Written with the same size as the library's picture, so one expected byte sequence,
    // `inside`, serves for both schemes.
    test::write_png(packs / "shared" / "bilder" / "x.png", 2, 2);
    const auto secret = read_file(outside / "Motive" / "bild.png");
    const auto inside = read_file(library / "Motive" / "bild.png");
    // The link lies beside the real folder under another name, so that the two can trade places in
    // a single step.
    fs::create_directory_symlink(outside / "Motive", library / "tausch");
    fs::create_directory_symlink(outside / "bilder", packs / "shared" / "tausch");

    struct Scheme {
        const char* name;
        fs::path folder, swap;
        std::function<std::optional<ServedFile>()> fetch;
    };
    // The target is built by hand and read directly, without registration and runtime, so that the
    // fetches follow each other quickly and meet many swaps.
    const HandleTarget target{library / "Motive" / "bild.png", library};
    const Scheme schemes[] = {
        {"pvfile", library / "Motive", library / "tausch",
         [&] { return read_handle_file(target, ctx_->folders.cache_dir); }},
        {"pvasset", packs / "shared" / "bilder", packs / "shared" / "tausch",
         [&] { return read_asset_file(packs, "shared/bilder/x.png"); }},
    };
    // Native and NameByName are two ways of opening a file below a root. Each must hold on its
    // own, whichever one a system ends up using.
    for (const auto way : {detail::BeneathWay::Native, detail::BeneathWay::NameByName}) {
        detail::set_beneath_way(way);
        for (const auto& scheme : schemes) {
            SCOPED_TRACE(std::string(scheme.name) + (way == detail::BeneathWay::Native ? " native" : " name by name"));
            std::atomic<bool> stop{false};
            std::atomic<long> swaps{0};
            std::thread swapper([&] {
                while (!stop.load()) {
                    // RENAME_EXCHANGE swaps both names atomically, so the path exists at every
                    // moment, as the folder or as the link. With two plain renames many fetches
                    // would fail just because the name is missing.
                    if (::renameat2(AT_FDCWD, scheme.folder.c_str(), AT_FDCWD, scheme.swap.c_str(), RENAME_EXCHANGE) == 0)
                        ++swaps;
                }
            });
            int leaked = 0, served = 0;
            for (int i = 0; i < k_fetches; ++i) {
                auto got = scheme.fetch();
                // No answer is a correct result while the link is in place, so it is not counted
                // as a fault.
                if (!got) continue;
                ++served;
                // Stricter than a comparison with the secret: anything but the complete inside
                // file counts, a mixed or shortened answer too.
                if (got->bytes != inside) ++leaked;
            }
            stop = true;
            // Joined before the count is read, so no further swap can change which of the two
            // names holds the folder.
            swapper.join();
            // After an odd number of swaps the link stands where the folder belongs. One more
            // exchange puts it back, for the calm fetch below and for the next round.
            if (swaps.load() % 2 == 1) {
                ASSERT_EQ(::renameat2(AT_FDCWD, scheme.folder.c_str(), AT_FDCWD, scheme.swap.c_str(), RENAME_EXCHANGE), 0);
            }
            EXPECT_EQ(leaked, 0) << served << " served, " << swaps.load() << " swaps";
            // Without a single swap the loop would have raced against nothing, for instance on a
            // file system that cannot exchange names.
            EXPECT_GT(swaps.load(), 0);
            auto calm = scheme.fetch();
            ASSERT_TRUE(calm);
            EXPECT_EQ(calm->bytes, inside);
            EXPECT_NE(calm->bytes, secret);
        }
    }
    // The choice outlasts this test's objects, so it is put back for the tests that run later in
    // the same process.
    detail::set_beneath_way(detail::BeneathWay::Native);
}

TEST_F(Serving, AssetsOnlyFromTheServedFoldersAndWithinTheLimit) {
    const auto packs = ctx_->packs_dir;
    dir.file("res/packs/shared/fonts/Marke.woff2", "wOF2 font bytes");
    // Same content and name as the font in shared, so a refusal can only be due to the folder.
    dir.file("res/packs/brand/fonts/Marke.woff2", "wOF2 font bytes");
    dir.file("res/packs/shared/bild.gif", "GIF89a");
    dir.file("res/packs/.shared/x.png", "png");
    dir.file("outside/geheim.png", "geheim");
    fs::create_directories(packs / "social");
    fs::create_directories(packs / "mockups");
    fs::create_symlink(dir.root() / "outside" / "geheim.png", packs / "social" / "link.png");
    // 64 MiB exactly is still served; the next file is one byte larger and is refused.
    make_sparse(packs / "mockups" / "genau.png", 67'108'864);
    make_sparse(packs / "mockups" / "zu-gross.png", 67'108'865);

    auto font = asset("shared/fonts/Marke.woff2");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->mime, "font/woff2");
    // Assets may be kept for a day, unlike handle files, which are sent with no-store.
    EXPECT_EQ(cache_control_header(*font), "max-age=86400");
    auto exact = asset("mockups/genau.png");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->bytes.size(), 67'108'864u);
    // The second entry would resolve to the font served above and is refused all the same: paths
    // with ".." are not tidied up first. The others fail on folder, type, hidden name, leading
    // slash, link, size, missing file name or the case of the folder's name.
    for (const char* rel : {"brand/fonts/Marke.woff2", "shared/../shared/fonts/Marke.woff2", "shared/bild.gif",
                            ".shared/x.png", "/shared/fonts/Marke.woff2", "social/link.png", "mockups/zu-gross.png",
                            "shared", "", "Shared/fonts/Marke.woff2"}) {
        SCOPED_TRACE(rel);
        EXPECT_FALSE(asset(rel));
    }
}

TEST(PreviewCache, PruneKeepsTheFortyNewestOfAnyKind) {
    ContextDir dir;
    const auto folder = dir.root() / "previews";
    fs::create_directories(folder);
    for (int i = 0; i < 41; ++i) {
        // Number 7 looks like a left-over temporary file. It counts towards the forty like a
        // finished preview, otherwise such files could pile up.
        const auto p = dir.file(fs::path("previews") / (i == 7 ? ".plovan-tmp-abc123" : std::to_string(i) + ".png"), "x");
        // Times are set one second apart, since files made in quick succession could share a time
        // and leave open which one is the oldest.
        struct timespec times[2] = {{1'700'000'000 + i, 0}, {1'700'000'000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    prune_preview_cache(folder);
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    // Of 41 entries just the oldest, 0.png, has to go.
    EXPECT_EQ(n, 40u);
    EXPECT_FALSE(fs::exists(folder / "0.png"));
    EXPECT_TRUE(fs::exists(folder / "1.png"));
    prune_preview_cache(dir.root() / "fehlt");  // nothing to list: nothing happens
}

// Path, length and time each change the key on their own, and a missing time gives a key of its
// own. Equal input must give an equal key, or the cache would never be hit.
TEST(PreviewCache, KeyFollowsPathLengthAndTime) {
    const auto a = preview_cache_key("/a/b.png", 10, 5);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, preview_cache_key("/a/c.png", 10, 5));
    EXPECT_NE(a, preview_cache_key("/a/b.png", 11, 5));
    EXPECT_NE(a, preview_cache_key("/a/b.png", 10, 6));
    EXPECT_NE(a, preview_cache_key("/a/b.png", 10, std::nullopt));
    EXPECT_EQ(a, preview_cache_key("/a/b.png", 10, 5));
    EXPECT_EQ(preview_size(6000, 4000), (std::pair<std::uint32_t, std::uint32_t>{4096, 2731}));
    // A longer side of exactly 4096 is not scaled.
    EXPECT_EQ(preview_size(4096, 100), (std::pair<std::uint32_t, std::uint32_t>{4096, 100}));
    // 1 * 4096 / 100000 rounds to 0 and is raised to 1, as a picture without height cannot be
    // written.
    EXPECT_EQ(preview_size(100000, 1), (std::pair<std::uint32_t, std::uint32_t>{4096, 1}));
}

}  // namespace
}  // namespace pv
