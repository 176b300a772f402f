/*
 * Sends images through save_exported_image and checks the returned handle or error, the bytes on
 * disk and the events in the recording sink. The fixture loads a real context, creates the project
 * "p-sommer" and points the settings at its parent folder; the library root stays unset until a
 * test asks for it. The first tests cover what is accepted and how it is named and placed. Later
 * ones save from several threads, next to an atomic writer, and while the target folder is being
 * swapped for a link.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "core/app/exports.h"
#include "core/error/display.h"
#include "core/image/png_resolution.h"
#include "core/platform/atomic_write.h"
#include "core/settings/store.h"
#include "tests/core/app/context_support.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/expected.h"
#include "tests/support/folder_swap.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::ContextDir;

// A file that cannot be opened gives an empty vector, so a missing export fails the byte
// comparison instead of throwing.
auto read_file(const fs::path& p) -> std::vector<std::uint8_t> {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Errors of another kind come back in angle brackets, so they cannot equal an expected "field:
// reason" text, and the failure message still shows what happened.
auto invalid_reason(const CoreError& e) -> std::string {
    if (auto* i = e.get_if<CoreError::InvalidInput>()) return i->field + ": " + i->reason;
    return "<" + display_text(e) + ">";
}

// A small real PNG; `extra` lands in a private chunk so bodies differ.
auto png_body(std::string extra = {}) -> std::vector<std::uint8_t> {
    ContextDir tmp;
    test::write_png(tmp.root() / "a.png", 3, 2);
    auto bytes = read_file(tmp.root() / "a.png");
    if (!extra.empty()) {
        // Insert a "prIv" chunk before IEND (the last 12 bytes).
        std::vector<std::uint8_t> chunk = {0, 0, 0, std::uint8_t(extra.size()), 'p', 'r', 'I', 'v'};
        // The three leading zeros of the length limit `extra` to 255 bytes. "nr12" gives length 4
        // and a chunk of 16 bytes: length, type, data and CRC, four bytes each. The CRC is left at
        // zero and not computed; the tests that pass `extra` save without a dpi, where the body is
        // stored as it is.
        chunk.insert(chunk.end(), extra.begin(), extra.end());
        chunk.insert(chunk.end(), {0, 0, 0, 0});
        bytes.insert(bytes.end() - 12, chunk.begin(), chunk.end());
    }
    return bytes;
}

class Exports : public ::testing::Test {
protected:
    // The settings live in the context, so it has to be loaded before projects_dir can be changed.
    // A failed ASSERT here also keeps the test body from running, so no test uses an empty ctx_.
    void SetUp() override {
        auto ctx = load_app_context(testing::test_config(dir.root()), sink, testing::test_runtime());
        ASSERT_THAT(ctx, IsOk());
        ctx_ = *ctx;
        projects = dir.root() / "projekte";
        library = dir.root() / "bibliothek";
        fs::create_directories(library);
        dir.file("projekte/Sommer/projekt.json", R"({"formatVersion": 1, "id": "p-sommer", "name": "Sommer", "createdAt": "2026-01-01T00:00:00Z"})");
        auto changed = ctx_->settings->change([&](Settings& s) { s.projects_dir = projects.string(); });
        ASSERT_THAT(changed, IsOk());
    }
    // Kept out of SetUp so that a test can first see the error for a library that is not
    // configured.
    void set_library_root() {
        auto changed = ctx_->settings->change([&](Settings& s) { s.library_root = library.string(); });
        ASSERT_THAT(changed, IsOk());
    }
    // `chosen` is the path picked in the save dialog and stays empty for the other destinations.
    auto save(const ExportImageMeta& meta, const std::vector<std::uint8_t>& body,
              std::optional<fs::path> chosen = std::nullopt) {
        return save_exported_image(*ctx_, meta, body, std::move(chosen));
    }
    // Gives a fresh PNG meta without a dpi on each call; tests change single fields of their own
    // copy.
    static auto to_project(std::string name = "Motiv.png") -> ExportImageMeta {
        return ExportImageMeta{std::move(name), ExportFormat::Png, std::nullopt,
                               ExportToProject{"p-sommer", ProjectFolder::Motive}};
    }
    // Declared before ctx_, so the folder outlives the fixture's hold on the context that works in
    // it.
    ContextDir dir;
    std::shared_ptr<testing::RecordingSink> sink = std::make_shared<testing::RecordingSink>();
    std::shared_ptr<AppContext> ctx_;
    fs::path projects;
    fs::path library;
};

TEST_F(Exports, RefusesBodiesThatAreEmptyTooLargeOrOfAnotherFormat) {
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    std::vector<std::uint8_t> too_large(k_max_export_bytes + 1, 0);
    std::vector<std::uint8_t> exact(k_max_export_bytes, 0);
    // The rest stays zero: the format is judged by the first bytes, and the image is not decoded.
    std::copy_n(jpeg.begin(), 3, exact.begin());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> body;
        ExportFormat format;
        std::string expected;
    };
    // The cases also fix the order of the checks. "too large" is all zeros, no known format, and
    // still gets the size message, so size comes first. "random" claims to be a JPEG but is
    // reported as unsupported, not as a mismatch, so unknown content is told apart from the wrong
    // known format.
    const Case cases[] = {
        {"empty", {}, ExportFormat::Png, "body: Das Bild ist leer oder größer als 64 MB"},
        {"too large", too_large, ExportFormat::Png, "body: Das Bild ist leer oder größer als 64 MB"},
        {"jpeg as png", jpeg, ExportFormat::Png, "format: Der Inhalt passt nicht zum angegebenen Format"},
        {"png as jpeg", png_body(), ExportFormat::Jpeg, "format: Der Inhalt passt nicht zum angegebenen Format"},
        {"random", {1, 2, 3, 4, 5, 6, 7, 8, 9}, ExportFormat::Jpeg, "<unsupported>"},
        {"two bytes", {0xFF, 0xD8}, ExportFormat::Jpeg, "<unsupported>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto meta = to_project();
        meta.format = c.format;
        auto r = save(meta, c.body);
        ASSERT_THAT(r, IsError());
        // A marker for the Print error branch, not a text that any error produces.
        if (c.expected == "<unsupported>") {
            auto* print = r.error().get_if<CoreError::Print>();
            ASSERT_TRUE(print);
            auto* u = print->error.get_if<PrintError::UnsupportedFormat>();
            ASSERT_TRUE(u);
            EXPECT_EQ(u->format, "unbekannt");
        } else {
            EXPECT_EQ(invalid_reason(r.error()), c.expected);
        }
    }
    // Exactly 64 MiB passes the size check and is stored.
    auto meta = to_project("gross.jpg");
    meta.format = ExportFormat::Jpeg;
    auto big = save(meta, exact);
    ASSERT_THAT(big, IsOk());
    // Without a dpi nothing is inserted, so the stored size equals the size of the body.
    EXPECT_EQ(big->size, k_max_export_bytes);
}

TEST_F(Exports, WritesOnePhysChunkRightAfterTheHeader) {
    auto meta = to_project();
    meta.dpi = 300;
    // A body that already carries a pHYs chunk.
    auto body = png_with_dpi(png_body(), 72);
    ASSERT_TRUE(body);
    auto r = save(meta, *body);
    ASSERT_THAT(r, IsOk());
    const auto stored = read_file(projects / "Sommer" / "Motive" / "Motiv.png");
    auto facts = test::png_facts(stored);
    ASSERT_GE(facts.chunks.size(), 3u);
    EXPECT_EQ(facts.chunks[0], "IHDR");
    EXPECT_EQ(facts.chunks[1], "pHYs");
    // The 72 dpi chunk of the body must be replaced; a second chunk beside it would make the count
    // 2.
    EXPECT_EQ(std::count(facts.chunks.begin(), facts.chunks.end(), "pHYs"), 1);
    // 300 dpi = 11,811 pixels per metre on both axes, unit metre, valid CRC.
    const std::size_t at = 8 + 25;
    // The chunk starts at offset 33: 8 bytes of signature, then 25 of IHDR (length 4, type 4, data
    // 13, CRC 4). 300 / 0.0254 is 11,811.02, rounded to 11,811 or 0x2E23. The 17 bytes here leave
    // out the CRC, which is tested through libpng below.
    const std::vector<std::uint8_t> expected_chunk = {0, 0, 0, 9, 'p', 'H', 'Y', 's', 0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};
    EXPECT_TRUE(std::equal(expected_chunk.begin(), expected_chunk.end(), stored.begin() + at));
    ContextDir tmp;
    test::write_bytes(tmp.root() / "x.png", stored);
    // libpng checks the CRC while reading the header.
    FILE* f = std::fopen((tmp.root() / "x.png").c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    volatile bool ok = false;  // set between setjmp and a possible longjmp
    // setjmp returns 0 at first; a libpng error jumps back here with another value, which skips
    // the block and leaves `ok` false. A wrong CRC in an optional chunk such as pHYs makes libpng
    // drop the chunk by default, and then png_get_pHYs returns 0.
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        ok = png_get_pHYs(png, info, &x, &y, &unit) && x == 11811 && y == 11811 && unit == PNG_RESOLUTION_METER;
    }
    // Outside the block, so it also runs after an error jump.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    EXPECT_TRUE(static_cast<bool>(ok));
}

TEST_F(Exports, PngStructureIsCheckedOnlyWhenADpiIsAsked) {
    const auto body = png_body();
    // No dpi and a dpi of 0 mean the same: leave the bytes as they are.
    for (std::optional<std::uint32_t> dpi : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0}}) {
        auto meta = to_project("gleich.png");
        meta.dpi = dpi;
        auto r = save(meta, body);
        ASSERT_THAT(r, IsOk());
        // The name comes from the result because the second round finds "gleich.png" taken and
        // gets a counted name.
        EXPECT_EQ(read_file(projects / "Sommer" / "Motive" / r->name), body);
    }
    auto cut = body;
    cut.resize(50);  // inside the IDAT chunk
    // A chunk length near 2^32 must not wrap around the bounds check.
    auto huge = body;
    // Bytes 33 to 36 are the length of the chunk after IHDR, now 0xFFFFFFF8. Adding the 12 bytes
    // around the data in 32 bits would give 4, which would look as if it fitted.
    huge[33] = 0xFF, huge[34] = 0xFF, huge[35] = 0xFF, huge[36] = 0xF8;
    // The third body ends after 20 bytes, inside IHDR. All three keep the PNG signature, so they
    // pass the format check and fail on the structure.
    for (const auto& bad : {cut, huge, std::vector<std::uint8_t>(body.begin(), body.begin() + 20)}) {
        auto meta = to_project();
        meta.dpi = 300;
        auto r = save(meta, bad);
        ASSERT_THAT(r, IsError());
        EXPECT_EQ(invalid_reason(r.error()), "body: PNG-Aufbau ungültig");
    }
}

TEST_F(Exports, NamesFollowTheContentAndCountUpInTheProjectFolder) {
    // The order matters, as each save sees the files of those before it. "Motiv.jpg" becomes
    // "Motiv.png" to suit its content, the next save finds that name taken and gets " (2)", and
    // the third loses its folder part and gets " (3)". The empty name falls back to "Unbenannt".
    auto a = save(to_project("Motiv.jpg"), png_body());
    auto b = save(to_project("Motiv.png"), png_body());
    auto c = save(to_project("unterordner/Motiv"), png_body());
    auto d = save(to_project(""), png_body());
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->name, "Motiv.png");
    EXPECT_EQ(b->name, "Motiv (2).png");
    EXPECT_EQ(c->name, "Motiv (3).png");
    EXPECT_EQ(d->name, "Unbenannt.png");
    EXPECT_EQ(a->source, FileSource::Export);
    // A local copy, so the pointer from get_if below stays valid.
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 4u);
    auto* changed = std::get_if<ProjectsChanged>(&events[0]);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->project_id, "p-sommer");

    auto unknown = to_project();
    std::get<ExportToProject>(unknown.destination).project_id = "gibt-es-nicht";
    auto r = save(unknown, png_body());
    ASSERT_THAT(r, IsError());
    auto* nf = r.error().get_if<CoreError::NotFound>();
    ASSERT_TRUE(nf);
    EXPECT_EQ(nf->entity, EntityKind::Project);
}

TEST_F(Exports, LibraryAndDialogDestinations) {
    // The slashes at both ends are dropped: the file lands in Export/Social below the library
    // root, and the save creates these folders.
    ExportImageMeta meta{"Post.png", ExportFormat::Png, std::nullopt, ExportToLibrary{"/Export/Social/"}};
    auto unset = save(meta, png_body());
    ASSERT_THAT(unset, IsError());
    auto* lib = unset.error().get_if<CoreError::Library>();
    ASSERT_TRUE(lib);
    EXPECT_TRUE(lib->error.is<LibraryError::NotConfigured>());

    set_library_root();
    auto stored = save(meta, png_body());
    ASSERT_THAT(stored, IsOk());
    EXPECT_TRUE(fs::is_regular_file(library / "Export" / "Social" / "Post.png"));
    const auto events = sink->events();
    auto* event = std::get_if<LibraryChanged>(&events.back());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->reason, LibraryChangeReason::Import);
    EXPECT_EQ(event->changed_count, 1u);

    // Three spellings of one folder: plain, in other case with slashes and a subfolder, and in the
    // short 8.3 form that Windows file systems may offer for it.
    for (const char* sub : {".plovan", "/.Plovan/meta/", "PLOVAN~1"}) {
        SCOPED_TRACE(sub);
        auto refused = save(ExportImageMeta{"x.png", ExportFormat::Png, std::nullopt, ExportToLibrary{sub}}, png_body());
        ASSERT_THAT(refused, IsError());
        EXPECT_EQ(invalid_reason(refused.error()), "destination: In den Ordner .plovan kann nicht gespeichert werden");
    }

    // Taken before both dialog saves: neither the refused nor the successful one may report an
    // event.
    const auto events_before = sink->events().size();
    const auto chosen = dir.root() / "gewaehlt.png";
    // The chosen file already exists. A dialog save replaces it, where a project save would count
    // the name up.
    dir.file("gewaehlt.png", "alt");
    ExportImageMeta dialog{"egal.png", ExportFormat::Png, std::nullopt, ExportToDialog{}};
    auto no_path = save(dialog, png_body());
    ASSERT_THAT(no_path, IsError());
    EXPECT_EQ(invalid_reason(no_path.error()), "destination: Für den Speichern-Dialog fehlt der gewählte Pfad");
    auto replaced = save(dialog, png_body(), chosen);
    ASSERT_THAT(replaced, IsOk());
    EXPECT_EQ(read_file(chosen), png_body());
    EXPECT_EQ(sink->events().size(), events_before);
}

TEST_F(Exports, TwentySavesOfOneNameAtOnceGiveTwentyFilesEachWithItsOwnBytes) {
    constexpr int k_saves = 20;
    std::vector<std::vector<std::uint8_t>> bodies;
    // Each body carries its own number, so bytes that end up under the wrong name are noticed.
    for (int i = 0; i < k_saves; ++i) bodies.push_back(png_body("nr" + std::to_string(i)));
    std::vector<std::optional<FileHandleInfo>> results(k_saves);
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop goes on changing it. `results` already has its
    // full size, so each thread writes its own slot and no lock is needed.
    for (int i = 0; i < k_saves; ++i)
        threads.emplace_back([&, i] {
            auto r = save(to_project("Gleich.png"), bodies[i]);
            if (r) results[i] = *r;
        });
    for (auto& t : threads) t.join();
    std::set<std::string> names;
    for (int i = 0; i < k_saves; ++i) {
        ASSERT_TRUE(results[i]) << i;
        names.insert(results[i]->name);
        EXPECT_EQ(read_file(projects / "Sommer" / "Motive" / results[i]->name), bodies[i]) << results[i]->name;
    }
    EXPECT_EQ(names.size(), std::size_t(k_saves));
    // Counting the files finds leftovers that no result names, such as a temporary file.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(projects / "Sommer" / "Motive")) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".plovan-tmp-"));
        ++files;
    }
    EXPECT_EQ(files, std::size_t(k_saves));
}

// An atomic write sweeps the unlocked temporary files of crashed writers from
// its folder; an export at work must not look like one of them.
TEST_F(Exports, SavesSurviveAtomicWritesIntoTheSameFolder) {
    constexpr int k_saves = 20;
    const auto motive = projects / "Sommer" / "Motive";
    // The writer may start before the first save, so the folder has to exist already.
    fs::create_directories(motive);
    std::vector<std::vector<std::uint8_t>> bodies;
    for (int i = 0; i < k_saves; ++i) bodies.push_back(png_body("nr" + std::to_string(i)));
    std::atomic<bool> saving{true};
    std::thread writer([&] {
        while (saving.load()) ASSERT_THAT(write_atomic(motive / ".window-state.json", std::string_view("{}")), IsOk());
    });
    // Results are only collected here and checked after the join. A failed ASSERT in between would
    // leave the test with the thread still running, and destroying a joinable std::thread ends the
    // program.
    std::vector<std::expected<FileHandleInfo, CoreError>> results;
    for (int i = 0; i < k_saves; ++i) results.push_back(save(to_project("Gleich.png"), bodies[i]));
    // Must come before the join, or the writer would loop without end.
    saving = false;
    writer.join();
    for (int i = 0; i < k_saves; ++i) {
        ASSERT_THAT(results[i], IsOk());
        EXPECT_EQ(read_file(motive / results[i]->name), bodies[i]) << results[i]->name;
    }
}

// The export folder swapped for a link to outside and back, over and over,
// while images are saved into it: none of them, nor a temporary file of
// theirs, lands outside the project.
TEST_F(Exports, AFolderSwappedForALinkDuringSavesNeverLeadsOut) {
    constexpr int k_saves = 300;
    const auto outside = dir.root() / "draussen";
    const auto folder = projects / "Sommer" / std::string(project_folder_path(ProjectFolder::Motive));
    fs::create_directories(outside);
    fs::create_directories(folder);
    fs::create_directory_symlink(outside, projects / "Sommer" / "tausch");
    const auto body = png_body();
    const auto run = test::run_while_swapped(folder, projects / "Sommer" / "tausch", outside, [&] {
        // The result is ignored because a save that meets the link may fail; what counts is where
        // files land.
        for (int i = 0; i < k_saves; ++i) (void)save(to_project(), body);
    });
    // Without a single swap the check below would prove nothing.
    EXPECT_GT(run.swaps, 0);
    // Compared with an empty list, not by size, so a failure prints the names that got out.
    EXPECT_EQ(run.leaked, std::vector<std::string>{}) << run.swaps << " swaps";
}

TEST(ExportImageMetaJson, ReadsThePagesForm) {
    // "folder" stands before "kind", so the reader cannot count on knowing the kind first. A null
    // dpi reads as no dpi.
    auto meta = json::from_text<ExportImageMeta>(
        R"({"destination": {"folder": "Export/Druck", "kind": "project", "projectId": "p1"}, "fileName": "a.png", "format": "jpeg", "dpi": null})");
    ASSERT_THAT(meta, IsOk());
    EXPECT_EQ(meta->format, ExportFormat::Jpeg);
    EXPECT_FALSE(meta->dpi);
    auto* project = std::get_if<ExportToProject>(&meta->destination);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->folder, ProjectFolder::ExportDruck);
    EXPECT_EQ(project_folder_path(ProjectFolder::ThreeD), "3D");
}

}  // namespace
}  // namespace pv
