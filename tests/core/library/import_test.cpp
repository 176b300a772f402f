/*
 * Runs import_files against real folders and checks both the returned entries and what ends up on
 * disk. Each test builds a Fixture holding a new library root, a source folder and one
 * LibraryState; sources are written first, then passed through Fixture::import, which updates the
 * index inside that state. Several imports on one fixture therefore see each other's files and
 * index entries. Failing imports are judged by the kind of error, the field or path it carries,
 * and by what was left below the root. Two tests switch how files are renamed or opened through
 * free functions, a setting that outlives the fixture and has to be put back to Native.
 */
#include "core/library/import.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/library/sidecar.h"
#include "core/platform/file_digest.h"
#include "core/platform/temp_file.h"
#include "core/platform/under_root.h"
#include "core/util/digest.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/core/library/library_fixture.h"
#include "tests/support/expected.h"
#include "tests/support/folder_swap.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::put;

// The member order matters: root, sources and env are built from dir, so dir must be declared
// before them. It is also destroyed after them.
struct Fixture {
    test::TempDir dir;
    fs::path root = dir / "Marke";
    fs::path sources = dir / "Quelle";
    LibraryEnv env{dir / "cache", dir / "packs", std::nullopt, nullptr};
    LibraryState state;

    // The library file has to be on disk before open_library runs, so that the state knows the
    // collection with id `sommer` and name `Sommer`. The tests on metadata depend on the id and
    // the name differing in case.
    Fixture() {
        fs::create_directories(root);
        fs::create_directories(sources);
        LibraryFile file;
        file.name = "Marke";
        file.collections = {Collection{"sommer", "Sommer", "#ffcc00"}};
        file.created_at = "2024-03-01T10:00:00Z";
        // A constructor cannot use the ASSERT macros, which return from the enclosing function, so
        // a setup failure ends the whole run here.
        if (!write_library_file(root / ".plovan/library.json", file)) std::abort();
        state = open_library(env, root).value();
    }

    // The file is written at once, before the import starts. A test that needs a missing or
    // unusual source joins `sources` with a name itself instead, as with `fehlt.png`.
    auto source(std::string_view name, std::string_view content = "inhalt") -> fs::path {
        put(sources / name, content);
        return sources / name;
    }

    // "Anna" is the default author: it ends up in an entry when meta sets no author. The hooks
    // default to none, and the import works on the fixture's own state, so its index can be
    // inspected afterwards.
    auto import(std::vector<fs::path> paths, std::optional<std::string> subfolder = std::nullopt,
                const ImportMeta& meta = {}, const ImportHooks& hooks = {}) {
        return import_files(state, paths, subfolder, "Anna", meta, hooks);
    }

    // Names a crashed or careless copy would leave: every hidden temporary
    // name anywhere below the root.
    auto leftovers() const -> std::vector<std::string> {
        std::vector<std::string> found;
        // The iterator also enters hidden folders such as .plovan, but does not follow links to
        // folders, so nothing outside the root is counted.
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const auto name = e.path().filename().string();
            if (name.starts_with(".plovan-import-") || name.starts_with(".plovan-tmp-")) found.push_back(name);
        }
        return found;
    }
};

// Keeps the order of the entries, which lets a test compare the result with its list of sources
// position by position.
auto rel_paths(const std::vector<LibraryEntry>& entries) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.rel_path);
    return out;
}

// For another kind of error it returns a marker text as the field instead of failing, so the
// mismatch shows up in the caller's EXPECT_EQ.
auto invalid_of(const LibraryError& e) -> std::pair<std::string, std::string> {
    const auto* input = e.get_if<LibraryError::InvalidInput>();
    if (!input) return {"(kein InvalidInput)", ""};
    return {input->field, input->reason};
}

TEST(Import, NamesClashesAndExtensions) {
    Fixture f;
    // This file takes the first name, so the import has to move on to `Logo-2.PNG` and leave the
    // content "alt" alone.
    put(f.root / "Motive/Logo.PNG", "alt");
    const auto logo = f.source("Logo.PNG", "neu");
    const auto archive = f.source("archive.tar.gz");
    const auto readme = f.source("README");
    // Listing a source twice makes its second copy clash with the first one from the same call.
    // The number goes before the last extension: `archive.tar.gz` becomes `archive.tar-2.gz`, and
    // `README`, which has none, becomes `README-2`.
    auto done = f.import({logo, archive, archive, readme, readme});
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(rel_paths(*done), (std::vector<std::string>{"Motive/Logo-2.PNG", "Motive/archive.tar.gz",
                                                           "Motive/archive.tar-2.gz", "Motive/README",
                                                           "Motive/README-2"}));
    EXPECT_EQ(test::read_file(f.root / "Motive/Logo.PNG"), "alt");
    EXPECT_EQ(test::read_file(f.root / "Motive/Logo-2.PNG"), "neu");

    const auto& first = (*done)[0];
    EXPECT_EQ(first.kind, EntryKind::Image);
    // The title comes from the name the copy finally got, without its last extension, and not from
    // the source name: `Logo-2.PNG` gives `Logo-2`.
    EXPECT_EQ(first.meta.title, "Logo-2");
    EXPECT_EQ(first.meta.author, "Anna");
    EXPECT_EQ(first.meta.status, EntryStatus::Draft);
    EXPECT_EQ(first.size, 3u);
    EXPECT_FALSE(first.sidecar_missing);
    EXPECT_EQ(first.id.size(), 36u);
    EXPECT_EQ((*done)[2].meta.title, "archive.tar-2");

    const auto sidecar = read_sidecar(sidecar_path(f.root, first.rel_path)).value();
    ASSERT_TRUE(sidecar);
    EXPECT_EQ(sidecar->id, first.id);
    // The digest is compared with that of the source, so this also shows that the copied bytes
    // were the ones recorded.
    EXPECT_EQ(sidecar->content_sha256, sha256_file_hex(logo).value());
    const auto* entry = f.state.index.find(first.id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->content_sha256, sidecar->content_sha256);
    EXPECT_EQ(entry->rel_path, "Motive/Logo-2.PNG");
    EXPECT_TRUE(fs::exists(f.state.index_path));
    // The mask covers the set-id and sticky bits too, so the copy must have exactly 0644.
    EXPECT_EQ(fs::status(f.root / "Motive/README").permissions() & fs::perms::mask, fs::perms(0644));
    EXPECT_TRUE(f.leftovers().empty());
}

// Without a subfolder the kind of file picks the folder: models go to 3D, fonts to Schriften,
// palettes to Paletten, while images, video and sound all land in Motive.
TEST(Import, FolderByKindAndImageSizes) {
    Fixture f;
    test::write_png(f.sources / "Bild.png", 7, 5);
    const std::vector<fs::path> paths = {f.source("Tasse.glb"), f.source("Hand.ttf"), f.source("Farben.gpl"),
                                         f.source("Clip.mp4"),  f.source("Ton.mp3"),  f.sources / "Bild.png",
                                         f.source("kaputt.png", "not a png")};
    auto done = f.import(paths);
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(rel_paths(*done),
              (std::vector<std::string>{"3D/Tasse.glb", "Schriften/Hand.ttf", "Paletten/Farben.gpl", "Motive/Clip.mp4",
                                        "Motive/Ton.mp3", "Motive/Bild.png", "Motive/kaputt.png"}));
    // Index 5 is the real 7 by 5 image. Index 6 has a .png name but no image content: it is still
    // imported, just without a size. Index 0 is a model and has no pixel size either.
    EXPECT_EQ((*done)[5].width_px, 7u);
    EXPECT_EQ((*done)[5].height_px, 5u);
    EXPECT_FALSE((*done)[6].width_px);
    EXPECT_FALSE((*done)[0].width_px);
}

// A subfolder is cleaned before it is judged: outer blanks and slashes go and backslashes become
// slashes, so ` /Motive/Shirts/ ` is taken as `Motive/Shirts`. A blank one counts as not given and
// falls back to the folder by kind, but one made of slashes alone is an error. The .plovan folder
// is refused in any letter case tried here and in its short form `PLOVAN~1`.
TEST(Import, Subfolders) {
    struct Case {
        std::optional<std::string> subfolder;
        std::string rel_path;  // empty: refused
        std::string field;
        std::string reason;
    };
    const std::string reserved = "In den Ordner .plovan kann nicht importiert werden";
    const Case cases[] = {
        {" /Motive/Shirts/ ", "Motive/Shirts/a.png", "", ""},
        {" ", "Motive/a.png", "", ""},
        {"Druck\\Shirts", "Druck/Shirts/a.png", "", ""},
        {"/", "", "path", "leerer Pfad"},
        {"//", "", "path", "leerer Pfad"},
        {".plovan", "", "subfolder", reserved},
        {".PLOVAN/meta", "", "subfolder", reserved},
        {"/PLOVAN~1", "", "subfolder", reserved},
        {"Motive/.cache",
         "",
         "subfolder",
         "`Motive/.cache` würde in der Bibliothek nicht angezeigt (versteckter Ordner oder ausgeblendeter Dateiname)"},
        {".git", "", "subfolder",
         "`.git` würde in der Bibliothek nicht angezeigt (versteckter Ordner oder ausgeblendeter Dateiname)"},
        {"a/../b", "", "path", "`..` im Pfad"},
    };
    for (const auto& c : cases) {
        // A new library for each case, so that the folder listing below shows what this case alone
        // has made.
        Fixture f;
        auto done = f.import({f.source("a.png")}, c.subfolder);
        const auto label = c.subfolder.value_or("(none)");
        if (c.rel_path.empty()) {
            ASSERT_THAT(done, IsError()) << label;
            // In the table, "path" is no field of an InvalidInput: it marks the cases that must
            // fail with LibraryError::Path, whose text is compared instead.
            if (c.field == "path") {
                const auto* path = done.error().get_if<LibraryError::Path>();
                ASSERT_TRUE(path) << label;
                EXPECT_EQ(path_error_text(path->error), c.reason) << label;
            } else {
                EXPECT_EQ(invalid_of(done.error()), std::make_pair(c.field, c.reason)) << label;
            }
            // Refused before anything was made or copied.
            std::vector<std::string> made;
            for (const auto& e : fs::directory_iterator(f.root)) made.push_back(e.path().filename().string());
            // The .plovan folder is there from the start because the fixture puts library.json
            // into it; a Motive folder beside it would mean that the import created folders before
            // checking.
            EXPECT_EQ(made, std::vector<std::string>{".plovan"}) << label;
        } else {
            ASSERT_THAT(done, IsOk()) << label;
            EXPECT_EQ(rel_paths(*done), std::vector<std::string>{c.rel_path}) << label;
            EXPECT_TRUE(fs::is_regular_file(f.root / c.rel_path)) << label;
        }
    }
}

TEST(Import, RefusesNamesTheScanWouldDrop) {
    // Copying such a file would succeed but leave something that the library never shows, so the
    // import refuses it up front. Each name gets its own library, which makes a missing Motive
    // folder proof that nothing was created.
    for (std::string name : {"Thumbs.db", "bild.tmp", "~$Angebot.docx", "film.part"}) {
        Fixture f;
        auto done = f.import({f.source(name)});
        ASSERT_THAT(done, IsError()) << name;
        EXPECT_EQ(invalid_of(done.error()),
                  std::make_pair(std::string("handleIds"),
                                 "`" + name +
                                     "` würde in der Bibliothek nicht angezeigt (versteckter Ordner oder "
                                     "ausgeblendeter Dateiname)"));
        EXPECT_FALSE(fs::exists(f.root / "Motive")) << name;
    }
    // A leading dot is not ignored: the safe name loses it.
    Fixture f;
    auto done = f.import({f.source(".profil.png")});
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(rel_paths(*done), std::vector<std::string>{"Motive/profil.png"});
}

TEST(Import, SourcesWithoutNames) {
    Fixture f;
    // An empty path and `/` have an empty file name, and the last path ends in `..`, which is not
    // usable as one. All three get the same answer.
    for (fs::path path : {fs::path(), fs::path("/"), f.sources / ".."}) {
        auto done = f.import({path});
        ASSERT_THAT(done, IsError()) << path;
        EXPECT_EQ(invalid_of(done.error()), std::make_pair(std::string("handleIds"), std::string("Datei ohne Namen")));
    }
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(Import, MetadataOfImportedFiles) {
    Fixture f;
    ImportMeta meta;
    // Tags are trimmed and compared without regard to case, and the first spelling wins: " Sommer
    // " becomes "Sommer", "sommer" is then a duplicate, and "Logo" stays, which leaves two.
    meta.tags = std::vector<std::string>{" Sommer ", "sommer", "Logo"};
    // An author that is set but empty is different from one that is not set: it replaces the
    // default "Anna".
    meta.author = "";
    meta.collection = "sommer";
    meta.status = EntryStatus::Approved;
    auto done = f.import({f.source("a.png")}, std::nullopt, meta);
    ASSERT_THAT(done, IsOk());
    const auto& m = (*done)[0].meta;
    EXPECT_EQ(m.tags, (std::vector<std::string>{"Sommer", "Logo"}));
    EXPECT_EQ(m.author, "");
    EXPECT_EQ(m.collection, "sommer");
    EXPECT_EQ(m.status, EntryStatus::Approved);
    EXPECT_EQ(m.created_at, m.updated_at);
    EXPECT_TRUE(m.created_at.ends_with("Z"));

    // The default author is taken as it is, also when it is empty.
    auto unnamed = import_files(f.state, {f.source("b.png")}, std::nullopt, "", {});
    ASSERT_THAT(unnamed, IsOk());
    EXPECT_EQ((*unnamed)[0].meta.author, "");

    ImportMeta unknown;
    // Collections are looked up by id, with case respected. "Sommer" is the display name, so it is
    // refused although `sommer` exists.
    unknown.collection = "Sommer";
    auto refused = f.import({f.source("c.png")}, std::nullopt, unknown);
    ASSERT_THAT(refused, IsError());
    EXPECT_EQ(invalid_of(refused.error()),
              std::make_pair(std::string("meta.collection"), std::string("Kollektion `Sommer` gibt es nicht")));
    ImportMeta long_tag;
    long_tag.tags = std::vector<std::string>{std::string(41, 'x')};
    refused = f.import({f.source("c.png")}, std::nullopt, long_tag);
    ASSERT_THAT(refused, IsError());
    EXPECT_EQ(invalid_of(refused.error()).first, "tags");
    // Both refused imports named c.png, so this shows that metadata is checked before the file is
    // put in place.
    EXPECT_FALSE(fs::exists(f.root / "Motive/c.png"));
}

TEST(Import, CollectionWithoutLibraryFileIsRefused) {
    Fixture f;
    // Without the library file there is no list of collections to look in, so even the id that the
    // fixture wrote is unknown.
    f.state.library_file.reset();
    ImportMeta meta;
    meta.collection = "sommer";
    auto refused = f.import({f.source("a.png")}, std::nullopt, meta);
    ASSERT_THAT(refused, IsError());
    EXPECT_EQ(invalid_of(refused.error()).first, "meta.collection");
}

TEST(Import, EmptyListSavesTheIndex) {
    Fixture f;
    // Opening the library has not written the index, so the file found at the end must come from
    // the import.
    ASSERT_FALSE(fs::exists(f.state.index_path));
    auto done = f.import({});
    ASSERT_THAT(done, IsOk());
    EXPECT_TRUE(done->empty());
    EXPECT_TRUE(fs::exists(f.state.index_path));
}

TEST(Import, ThousandTakenNames) {
    Fixture f;
    put(f.root / "Motive/Logo.png", "1");
    // Together with Logo.png this takes 1000 names, up to Logo-1000.png. The search for a free
    // name then gives up instead of trying Logo-1001.png.
    for (int n = 2; n <= 1000; ++n) put(f.root / ("Motive/Logo-" + std::to_string(n) + ".png"), std::to_string(n));
    auto done = f.import({f.source("Logo.png")});
    ASSERT_THAT(done, IsError());
    EXPECT_EQ(invalid_of(done.error()),
              std::make_pair(std::string("handleIds"), std::string("Zu viele gleichnamige Dateien")));
    EXPECT_EQ(test::read_file(f.root / "Motive/Logo-1000.png"), "1000");
    EXPECT_FALSE(fs::exists(f.root / "Motive/Logo-1001.png"));
    EXPECT_TRUE(f.leftovers().empty());
}

// A file that turns up under the chosen name while the copy is made keeps its
// content, with the rename that never replaces and with its link fallback.
TEST(Import, FileAppearingDuringTheCopyIsKept) {
    for (auto way : {detail::NoReplaceRename::Native, detail::NoReplaceRename::LinkFallback}) {
        detail::set_no_replace_rename(way);
        Fixture f;
        std::vector<fs::path> offered;
        ImportHooks hooks;
        // The hook gets each target just before the rename. It creates a foreign file only on the
        // first call; the rename then finds Logo.png taken and the import offers Logo-2.png, which
        // is left free. Creating one on every call would push the import ever further along the
        // numbers.
        hooks.before_rename = [&](const fs::path& target) {
            offered.push_back(target);
            if (offered.size() == 1) test::write_file(target, "fremd");
        };
        auto done = f.import({f.source("Logo.png", "neu")}, std::nullopt, {}, hooks);
        // Put back before the first ASSERT, which would leave the test early and keep the fallback
        // switched on for later tests.
        detail::set_no_replace_rename(detail::NoReplaceRename::Native);
        ASSERT_THAT(done, IsOk());
        EXPECT_EQ(rel_paths(*done), std::vector<std::string>{"Motive/Logo-2.png"});
        EXPECT_EQ(offered, (std::vector<fs::path>{f.root / "Motive/Logo.png", f.root / "Motive/Logo-2.png"}));
        EXPECT_EQ(test::read_file(f.root / "Motive/Logo.png"), "fremd");
        EXPECT_EQ(test::read_file(f.root / "Motive/Logo-2.png"), "neu");
        EXPECT_EQ((*done)[0].size, 3u);
        EXPECT_TRUE(f.leftovers().empty());
    }
}

// The import's folder swapped for a link to outside and back, over and over,
// while files are imported: neither the copy nor its temporary file ever
// lands outside the library. Both ways of opening below the root are raced.
TEST(Import, AFolderSwappedForALinkDuringImportsNeverLeadsOut) {
    constexpr int k_imports = 200;
    Fixture f;
    const fs::path outside = f.dir / "draussen";
    fs::create_directories(outside);
    fs::create_directories(f.root / "Motive");
    // `tausch` is the link that changes places with the Motive folder during the run.
    fs::create_directory_symlink(outside, f.root / "tausch");
    for (const auto way : {detail::BeneathWay::Native, detail::BeneathWay::NameByName}) {
        detail::set_beneath_way(way);
        const auto run = test::run_while_swapped(f.root / "Motive", f.root / "tausch", outside, [&] {
            // An import may well fail while the link is in place, so the results are dropped. What
            // counts is whether anything turned up in `outside`.
            for (int i = 0; i < k_imports; ++i) (void)f.import({f.source(fmt::format("{}.png", i), "neu")}, "Motive");
        });
        // Without a single swap the check for leaks would pass without having tested anything.
        EXPECT_GT(run.swaps, 0);
        EXPECT_EQ(run.leaked, std::vector<std::string>{}) << run.swaps << " swaps";
    }
    // The loop uses EXPECT only, so a failed check still gets here and later tests run with the
    // native way again.
    detail::set_beneath_way(detail::BeneathWay::Native);
}

// Imports are not rolled back as a whole: files finished before the failure keep their copy,
// sidecar and entry in the index in memory. Later sources are not tried, and the index file is not
// saved.
TEST(Import, ThirdOfFiveFailingKeepsTheFirstTwo) {
    Fixture f;
    const std::vector<fs::path> paths = {f.source("a.png"), f.source("b.png"), f.sources / "fehlt.png",
                                         f.source("d.png"), f.source("e.png")};
    auto done = f.import(paths);
    ASSERT_THAT(done, IsError());
    const auto* io = done.error().get_if<LibraryError::Io>();
    ASSERT_TRUE(io);
    EXPECT_EQ(io->error.op, IoOp::Read);
    EXPECT_EQ(io->error.path, f.sources / "fehlt.png");
    for (auto name : {"a.png", "b.png"}) {
        EXPECT_TRUE(fs::exists(f.root / "Motive" / name)) << name;
        EXPECT_TRUE(f.state.index.ids_by_path().contains(std::string("Motive/") + name)) << name;
        EXPECT_TRUE(fs::exists(sidecar_path(f.root, std::string("Motive/") + name))) << name;
    }
    EXPECT_FALSE(fs::exists(f.root / "Motive/d.png"));
    EXPECT_EQ(f.state.index.entries().size(), 2u);
    EXPECT_FALSE(fs::exists(f.state.index_path));
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(Import, LinksAndUnreadableSourcesLeaveNoCopy) {
    Fixture f;
    const auto logo = f.source("Logo.png");
    put(f.root / "Motive/Logo.png", "alt");
    // The copy is made for the first name and must go when the second one is
    // a link.
    fs::create_symlink(f.dir / "draussen.png", f.root / "Motive/Logo-2.png");
    auto done = f.import({logo});
    ASSERT_THAT(done, IsError());
    const auto* path = done.error().get_if<LibraryError::Path>();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->error, PathError::LinkInPath);
    EXPECT_FALSE(fs::exists(f.dir / "draussen.png"));
    EXPECT_TRUE(f.leftovers().empty());

    // A folder, or a pipe that would never end, is no file to copy.
    fs::create_directory(f.sources / "Ordner.png");
    // Nobody writes to this pipe, so a plain open for reading would block and hang the test.
    ASSERT_EQ(::mkfifo((f.sources / "Rohr.png").c_str(), 0600), 0);
    for (auto name : {"Ordner.png", "Rohr.png"}) {
        auto refused = f.import({f.sources / name});
        ASSERT_THAT(refused, IsError()) << name;
        const auto* io = refused.error().get_if<LibraryError::Io>();
        ASSERT_TRUE(io) << name;
        EXPECT_EQ(io->error.op, IoOp::Read) << name;
        EXPECT_EQ(io->error.path, f.sources / name) << name;
    }
    EXPECT_TRUE(f.leftovers().empty());
}

}  // namespace
}  // namespace pv
