/*
 * Exercises the print check and print export commands end to end, against profiles, images and
 * folders built on the spot. A call goes from a JSON request through a file handle and a print
 * profile to an answer, whose handle ids are looked up again to find the file on disk.
 * PrintCheckTest installs the command table and catalog and serves the tests of analysis, cache
 * and overlays; PrintExportTest builds on it with a source motif, a recording event sink and
 * helpers for requests and channel messages. Cache, kit, settings and jobs live in the fixture's
 * shared app, so the order of steps inside a test matters.
 */
#include "desktop/commands/printcheck.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "core/app/print_ops.h"
#include "core/catalog/store.h"
#include "core/image/image.h"
#include "core/jobs/registry.h"
#include "core/json/writer.h"
#include "core/platform/atomic_write.h"
#include "core/util/digest.h"
#include "tests/core/app/context_support.h"
#include "tests/core/brand/kit_fixture.h"
#include "tests/desktop/commands/family_fixture.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv::testing {
namespace {

// A missing key yields a marker text instead of a crash, so the comparison fails with a readable
// message. Values that are not strings come back as their JSON text, which is why a number can be
// compared as "300".
auto text_of(const json::Value& v, std::string_view key) -> std::string {
    const json::Value* m = v.find(key);
    if (!m) return "(fehlt)";
    return m->is_string() ? m->as_string() : json::to_text(*m);
}

// The first technique matters: requests that name none fall back to it. The target of 300 dpi is
// what the export tests compute their printed widths from.
auto profile(std::string id, std::vector<PrintTechnique> techniques) -> PrintProfile {
    PrintProfile p;
    p.id = std::move(id);
    p.techniques = std::move(techniques);
    p.title = "Vorderseite";
    p.product = PrintProduct{PrintProductKind::Tee, "organic-shirt", "T-Shirt"};
    p.print_area_mm = {300, 400};
    p.safe_area_mm = SizeMm{280, 380};
    p.top_margin_hint_mm = 50;
    p.width_presets = {PrintWidthPreset{"full", "Volle Breite", 280, std::nullopt}};
    p.default_width_mm = 280;
    p.target_dpi = 300;
    p.error_below_dpi = 150;
    p.min_px_per_side = 10;
    p.max_px_per_side = 12000;
    p.warn_file_bytes = 50'000'000;
    p.max_file_bytes = 100'000'000;
    p.accepted_upload_formats = {UploadFormat::Png, UploadFormat::Jpeg};
    p.color = ProfileColorRules{PrintColorProfile::AdobeRgb, {PrintColorProfile::AdobeRgb, PrintColorProfile::Srgb}};
    p.alpha = AlphaRules{13, 242, 12, 1, 0.001, 0.01, Severity::Warning, Severity::Error};
    p.strokes = StrokeRules{3, 1};
    p.source = ProfileSource{{"https://example.invalid/druck"}, std::nullopt};
    return p;
}

// An RGBA PNG of w x h: transparent, with an opaque block and `ghosts` faint pixels.
void write_motif(const fs::path& path, std::uint32_t w, std::uint32_t h, int ghosts = 0) {
    // Zero in all four channels makes the whole canvas fully transparent before anything is drawn.
    DecodedImage d{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
    // The block covers the middle half of both sides, with integer division. A 40 x 40 motif gets
    // columns and rows 10 to 29, so its visible part is 20 px wide; the export tests rely on that
    // number.
    for (std::uint32_t y = h / 4; y < 3 * h / 4; ++y)
        for (std::uint32_t x = w / 4; x < 3 * w / 4; ++x) {
            auto* p = &d.pixels[(std::size_t(y) * w + x) * 4];
            p[0] = 200, p[1] = 30, p[2] = 30, p[3] = 255;
        }
    // Ghost i sits in column 1 of row i with alpha 5. The count must therefore not exceed h, or
    // the write leaves the buffer, and w must be at least 8 so that column 1 stays outside the
    // opaque block.
    for (int i = 0; i < ghosts; ++i) d.pixels[(std::size_t(i) * w + 1) * 4 + 3] = 5;
    auto png = encode_png(d);
    // A fatal assertion returns from this helper alone; the calling test carries on and then fails
    // on the file it expects.
    ASSERT_THAT(png, IsOk());
    ASSERT_THAT(write_atomic(path, *png), IsOk());
}

class PrintCheckTest : public FamilyTest {
protected:
    // Swaps in a table holding just the print check commands and a catalog of three profiles. The
    // catalog is complete before it is handed to the store, and the profile order here is the
    // order the listing test expects.
    PrintCheckTest() {
        table = commands::CommandTable::from({commands::printcheck_commands()});
        auto catalog = std::make_shared<Catalog>();
        auto sleeve = profile("sleeve-left", {PrintTechnique::Dtg});
        sleeve.placement = PrintPlacement::SleeveLeft;
        // Clearing the optional fields gives the listing one profile without a safe area and top
        // margin hint, beside two that have them.
        sleeve.safe_area_mm.reset();
        sleeve.top_margin_hint_mm.reset();
        catalog->print_profiles = {profile("tee-front", {PrintTechnique::Dtg, PrintTechnique::Dtf}),
                                   profile("dtf-only", {PrintTechnique::Dtf}), sleeve};
        auto loaded = std::make_shared<LoadedCatalog>();
        loaded->catalog = catalog;
        app->catalog = std::make_shared<CatalogStore>(dir / "catalog", std::vector<TrustedKey>{}, SemVer{0, 1, 0, {}, {}},
                                                      loaded, 0);
    }
    // Registers the path anew on each call, so one file can have several handles. The check is
    // non-fatal because a fatal one cannot be used in a function that returns a value; a failure
    // gives an empty id.
    auto handle(const fs::path& path) -> std::string {
        auto info = register_file_handle(app->handles, path, FileSource::Drop);
        EXPECT_THAT(info, IsOk());
        return info ? info->id : "";
    }
    // The text in `more` is pasted into the request object right after the profile id, so it has
    // to begin with a comma, as in ,"plannedWidthMm":200.
    auto analyze(const std::string& handle_id, const std::string& profile_id = "tee-front",
                 const std::string& more = "") -> shell::Answer {
        return call("printcheck_analyze",
                    fmt::format(R"({{"req":{{"handleId":"{}","profileId":"{}"{}}}}})", handle_id, profile_id, more));
    }
    // How many decodes the call cost.
    auto decodes(const std::function<void()>& f) -> std::uint64_t {
        // The counter takes no app and keeps running across calls, so the cost is the difference
        // around f. An analysis still running in the background would be counted too, so f must
        // wait for its answers.
        const auto before = analyze_task_runs();
        f();
        return analyze_task_runs() - before;
    }
};

// Traces the eviction order by counting decodes. After A and B the cache holds A, B; the two hits
// on A do not move it; C pushes A out and leaves B, C; the next A pushes B out and leaves C, A,
// which the second handle of A's file then hits.
TEST_F(PrintCheckTest, TheCacheKeepsTheTwoLatestAnalysesInInsertionOrder) {
    for (const char* n : {"a.png", "b.png", "c.png"}) write_motif(dir / n, 40, 30);
    const auto a = handle(dir / "a.png"), b = handle(dir / "b.png"), c = handle(dir / "c.png");
    const auto a_again = handle(dir / "a.png");
    struct Step {
        std::string handle;
        std::uint64_t decodes;
    };
    // A, B, A (hit), C drops A although A was used last, then A decodes again;
    // another handle of A's file shares its entry.
    const Step steps[] = {{a, 1}, {b, 1}, {a, 0}, {a_again, 0}, {c, 1}, {a, 1}, {a_again, 0}};
    for (const auto& s : steps) {
        shell::Answer answer;
        // The decode count is what tells a hit from a miss, since both give the same kind of
        // answer.
        EXPECT_EQ(decodes([&] { answer = analyze(s.handle); }), s.decodes) << s.handle;
        EXPECT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
    }
    // A rewritten file is another file state.
    write_motif(dir / "a.png", 41, 30);
    // The handle is unchanged but the image is now 41 px wide instead of 40. A cache keyed by
    // handle or path alone would give 0 here and report on the old picture.
    EXPECT_EQ(decodes([&] { analyze(a); }), 1u);
    EXPECT_EQ(app->print_cache.snapshot().size(), 2u);
}

TEST_F(PrintCheckTest, AFailedAnalysisIsNotCached) {
    // The bytes start with a genuine PNG signature and then turn to plain text, so the file looks
    // like a PNG at its head and fails in the decoder.
    test::put(dir / "kaputt.png", "\x89PNG\r\n\x1A\nnichts weiter");
    write_motif(dir / "gut.png", 20, 20);
    const auto bad = handle(dir / "kaputt.png"), good = handle(dir / "gut.png");
    // The second round is the real check: a remembered failure would cost no decode, whereas both
    // rounds have to cost one.
    for (int i = 0; i < 2; ++i) {
        shell::Answer answer;
        EXPECT_EQ(decodes([&] { answer = analyze(bad); }), 1u);
        ASSERT_EQ(answer.kind, shell::AnswerKind::Error);
        EXPECT_EQ(text_of(parsed(answer), "kind"), "imageDecode") << answer.body;
    }
    EXPECT_EQ(analyze(good).kind, shell::AnswerKind::Result);
    // Two failed runs and one good one leave a single entry, so the failures did not take up a
    // place in the small cache either.
    EXPECT_EQ(app->print_cache.snapshot().size(), 1u);
}

TEST_F(PrintCheckTest, TheTechniqueDefaultsToTheProfilesFirstAndMustBeOffered) {
    write_motif(dir / "m.png", 40, 40);
    const auto m = handle(dir / "m.png");
    // No technique is named, and this profile's list starts with DTF, so the report has to say
    // "dtf". With tee-front the default would be DTG, which is why that profile would not show
    // where the value comes from.
    auto dtf = analyze(m, "dtf-only");
    ASSERT_EQ(dtf.kind, shell::AnswerKind::Result) << dtf.body;
    EXPECT_EQ(text_of(parsed(dtf), "technique"), "dtf");
    // The same profile lists DTF alone, so asking for DTG is refused. The error names the field
    // and carries the German text word for word, so a change of wording has to be made here as
    // well.
    auto dtg = analyze(m, "dtf-only", R"(,"technique":"dtg","plannedWidthMm":280)");
    ASSERT_EQ(dtg.kind, shell::AnswerKind::Error);
    auto e = parsed(dtg);
    EXPECT_EQ(text_of(e, "kind"), "invalidInput");
    EXPECT_EQ(text_of(e, "field"), "technique");
    EXPECT_EQ(text_of(e, "reason"), "Dieses Verfahren gibt es für die Fläche nicht");
}

// The steps build on each other: the kit must still be unloaded when its snapshot is checked, and
// the sample kit is written only after the call that has to miss it.
TEST_F(PrintCheckTest, AGarmentColourLoadsTheKitOnlyWhenOneIsNamed) {
    write_motif(dir / "m.png", 40, 40);
    const auto m = handle(dir / "m.png");
    // An explicit null counts as no colour, so the analysis succeeds although no kit exists on
    // disk.
    EXPECT_EQ(analyze(m, "tee-front", R"(,"garmentColorId":null)").kind, shell::AnswerKind::Result);
    EXPECT_EQ(app->brand_kit.snapshot(), nullptr);
    auto missing_kit = analyze(m, "tee-front", R"(,"garmentColorId":"black")");
    EXPECT_EQ(text_of(parsed(missing_kit), "kind"), "io") << missing_kit.body;
    test::write_sample_kit(app->packs_dir);
    // The same request that just failed now succeeds, which shows that a failed kit load is not
    // held against later calls.
    auto black = analyze(m, "tee-front", R"(,"garmentColorId":"black")");
    ASSERT_EQ(black.kind, shell::AnswerKind::Result) << black.body;
    // The kit loads this time, so an unknown colour is reported as a missing entity and no longer
    // as an input/output error.
    auto unknown = parsed(analyze(m, "tee-front", R"(,"garmentColorId":"lila")"));
    EXPECT_EQ(text_of(unknown, "kind"), "notFound");
    EXPECT_EQ(text_of(unknown, "entity"), "garmentColor");
}

// The first case has both a bad profile and a bad handle and must name the profile; the second
// repairs the profile and must then name the handle. Both commands have to keep the same order.
TEST_F(PrintCheckTest, ChecksRunInOrderSoAnUnknownProfileComesFirst) {
    struct Case {
        std::string handle, profile, entity;
    };
    write_motif(dir / "m.png", 20, 20);
    const auto m = handle(dir / "m.png");
    const Case cases[] = {{"h-unbekannt", "gibt-es-nicht", "printProfile"}, {"h-unbekannt", "tee-front", "fileHandle"}};
    for (const auto& c : cases) {
        for (const char* command : {"printcheck_analyze", "printcheck_overlay"}) {
            // The overlay command needs to be told which overlay to draw. Without this key the
            // request would fail on its shape before the lookups under test are reached.
            const std::string extra = std::string(command) == "printcheck_overlay" ? R"(,"overlay":"bounds")" : "";
            auto e = parsed(call(command, fmt::format(R"({{"req":{{"handleId":"{}","profileId":"{}"{}}}}})", c.handle,
                                                      c.profile, extra)));
            EXPECT_EQ(text_of(e, "kind"), "notFound") << command;
            EXPECT_EQ(text_of(e, "entity"), c.entity) << command;
        }
    }
    // None of the four refused calls left an entry in the cache.
    EXPECT_TRUE(app->print_cache.snapshot().empty());
    (void)m;
}

TEST_F(PrintCheckTest, ProfilesAreListedInCatalogOrderWithEveryKey) {
    // The listing needs no input, so an arbitrary string as request has to be accepted.
    auto a = call("print_profiles_list", R"({"req":"egal"})");
    ASSERT_EQ(a.kind, shell::AnswerKind::Result);
    // The whole body is compared as text, so key order, number format and the form of the cleared
    // sleeve fields count as well as the values. A change to a profile built in this fixture has
    // to be matched in the data file.
    EXPECT_EQ(a.body, testdata_text("print_profiles_list.json"));
}

// Overlay files are named by a hash of handle, overlay and profile. Repeating a request therefore
// lands on the same path, while the answer still registers a fresh handle for it.
TEST_F(PrintCheckTest, AnOverlayRequestNamesOneFileAndEachAnswerANewHandle) {
    write_motif(dir / "m.png", 40, 24, 3);
    const auto m = handle(dir / "m.png");
    const std::string req = fmt::format(R"({{"req":{{"handleId":"{}","profileId":"tee-front","overlay":"ghostPixels"}}}})", m);
    auto first = parsed(call("printcheck_overlay", req));
    auto second = parsed(call("printcheck_overlay", req));
    EXPECT_EQ(text_of(first, "source"), "export");
    EXPECT_NE(text_of(first, "id"), text_of(second, "id"));
    auto path_one = lookup_file_handle(app->handles, text_of(first, "id"));
    auto path_two = lookup_file_handle(app->handles, text_of(second, "id"));
    ASSERT_TRUE(path_one && path_two);
    EXPECT_EQ(*path_one, *path_two);
    EXPECT_EQ(path_one->parent_path(), app->folders.cache_dir / "overlays");
    EXPECT_EQ(path_one->filename(), short_hash_id(m + "|ghostPixels|tee-front") + ".png");
    // The first overlay request already analysed this file, so further ones are drawn without
    // decoding it again.
    EXPECT_EQ(decodes([&] { call("printcheck_overlay", req); }), 0u);
    // An overlay name that does not exist is turned down with a plain text answer, unlike the
    // lookup failures above, which come back as structured errors with a kind.
    auto refused = call("printcheck_overlay", fmt::format(R"({{"req":{{"handleId":"{}","profileId":"tee-front","overlay":"wellen"}}}})", m));
    EXPECT_EQ(refused.kind, shell::AnswerKind::Text);
}

// A width slider dragged over a large image: many analyses and overlays of
// one file at once share one decode, hold no more than the budget together,
// and each answers what a lone call answers.
TEST_F(PrintCheckTest, ParallelAnalysesAndOverlaysOfOneImageShareItsDecodeWithinTheBudget) {
    const std::uint32_t w = 600, h = 400;
    write_motif(dir / "gross.png", w, h, 5);
    const auto big = handle(dir / "gross.png");
    // Room for two overlays at once and the decode; every piece counts.
    const std::uint64_t limit = 2 * 8 * std::uint64_t(w) * h + 5 * std::uint64_t(w) * h;
    app->pixel_budget = std::make_unique<MemoryBudget>(limit, 0);
    const std::string analysis =
        fmt::format(R"({{"req":{{"handleId":"{}","profileId":"tee-front","plannedWidthMm":200}}}})", big);
    const std::string overlay =
        fmt::format(R"({{"req":{{"handleId":"{}","profileId":"tee-front","overlay":"ghostPixels"}}}})", big);
    std::vector<std::shared_ptr<shell::FakeCall>> calls;
    const auto before = analyze_task_runs();
    // Even calls are analyses and odd ones overlays, twelve of each, dispatched without waiting in
    // between so that they can overlap. The parity is used again below to tell the answers apart.
    for (int i = 0; i < 24; ++i) {
        calls.push_back(shell::FakeCall::json(i % 2 ? "printcheck_overlay" : "printcheck_analyze", i % 2 ? overlay : analysis));
        ASSERT_TRUE(commands::dispatch(table, host, calls.back(), state));
    }
    std::vector<shell::Answer> answers;
    for (const auto& c : calls) {
        // Polls for at least 20 seconds per call before giving up, so a deadlock on the budget
        // shows up as a failed assertion with the call's name instead of a hanging test.
        for (int i = 0; i < 20000 && !c->answer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(c->answer()) << c->name();
        answers.push_back(*c->answer());
    }
    EXPECT_EQ(analyze_task_runs() - before, 1u);
    // A peak of zero would mean the work never went through the budget, and the upper bound below
    // would then prove nothing.
    EXPECT_GT(app->pixel_budget->peak(), 0u);
    EXPECT_LE(app->pixel_budget->peak(), limit);
    const auto first_overlay = lookup_file_handle(app->handles, text_of(parsed(answers[1]), "id"));
    ASSERT_TRUE(first_overlay);
    // The bytes have to be read now: the lone overlay further down has the same handle, overlay
    // and profile, so it goes to the same path and may replace this file.
    const std::string parallel_bytes = test::read_file(*first_overlay);

    // The lone calls, from a cold cache.
    app->print_cache.with([](auto& entries) { entries.clear(); });
    const auto lone_report = parsed(analyze(big, "tee-front", R"(,"plannedWidthMm":200)"));
    const auto lone_overlay = parsed(call("printcheck_overlay", overlay));
    const auto lone_path = lookup_file_handle(app->handles, text_of(lone_overlay, "id"));
    ASSERT_TRUE(lone_path);
    // Blanks the time of the analysis, which differs between runs, so the rest of the report can
    // be compared as text. The value is taken by copy, so the caller's report stays as it was.
    auto without_time = [](json::Value v) {
        if (auto* at = v.find("analyzedAt")) *at = json::Value();
        return json::to_text(v);
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(answers[i].kind, shell::AnswerKind::Result) << answers[i].body;
        if (i % 2 == 0) {
            EXPECT_EQ(without_time(parsed(answers[i])), without_time(lone_report));
            continue;
        }
        const auto path = lookup_file_handle(app->handles, text_of(parsed(answers[i]), "id"));
        ASSERT_TRUE(path);
        // All parallel overlays must point at one path. Comparing that file's bytes once, after
        // the loop, then covers them together.
        EXPECT_EQ(*path, *lone_path);
    }
    EXPECT_EQ(test::read_file(*lone_path), parallel_bytes);
}

auto event_names(const std::vector<AppEvent>& events) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(std::string(app_event_name(e)));
    return out;
}

class PrintExportTest : public PrintCheckTest {
protected:
    // The motif gets a folder of its own, so what an export puts beside it can be found by listing
    // that folder. The sink is already built at this point, because member initialisers run before
    // the constructor's body.
    PrintExportTest() {
        app->events = events;
        fs::create_directories(dir / "quelle");
        write_motif(dir / "quelle" / "motiv.png", 40, 40);
        source = handle(dir / "quelle" / "motiv.png");
    }
    // `destination` is pasted in as raw JSON and `more` must begin with a comma. The planned 10 mm
    // at 300 dpi are about 118 px while the motif shows 20 px, so the default request depends on
    // upscaling being allowed.
    static auto request(const std::string& handle_id, const std::string& destination, bool record = true,
                        const std::string& profile_id = "tee-front", const std::string& more = "") -> std::string {
        return fmt::format(
            R"({{"onEvent":{{"channelId":3}},"req":{{"handleId":"{}","profileId":"{}"{},"options":{{"mode":"trimmed",)"
            R"("plannedWidthMm":10,"offsetTopMm":0,"offsetCenterMm":0,"allowUpscale":true,"colorProfile":"srgb",)"
            R"("fixes":{{"cleanGhostPixels":false,"semiTransparency":"keep","nearBlackToPureBlack":false}},)"
            R"("writePlacementJson":{},"destination":{}}}}}}})",
            handle_id, profile_id, more, record ? "true" : "false", destination);
    }
    // Returns the answer together with the messages sent on the call's progress channel, in
    // sending order.
    auto run(const std::string& args) -> std::pair<shell::Answer, std::vector<std::string>> {
        auto c = shell::FakeCall::json("printcheck_export", args);
        auto answer = answer_of(host, c);
        std::vector<std::string> sent;
        for (const auto& m : c->messages()) sent.push_back(m.json);
        return {answer, sent};
    }
    // Goes through the handle registry instead of reading a path from the answer, so it also
    // checks that the returned id really resolves.
    auto path_of(const json::Value& info) -> fs::path {
        auto p = lookup_file_handle(app->handles, text_of(info, "id"));
        EXPECT_TRUE(p);
        return p ? *p : fs::path();
    }
    // Counts the save dialogs opened so far, from the operations the fake host has recorded.
    auto saves() const -> std::size_t {
        std::size_t n = 0;
        for (const auto& op : host.operations()) n += op.starts_with("save:");
        return n;
    }

    std::shared_ptr<RecordingSink> events = std::make_shared<RecordingSink>();
    std::string source;
};

TEST_F(PrintExportTest, BesideTheSourceTheChannelCarriesEveryStageAndTheJobEndsWithTheFile) {
    auto [answer, sent] = run(request(source, R"({"kind":"besideSource"})"));
    ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
    const auto result = parsed(answer);
    const auto jobs = recent_jobs(*app->jobs);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].outcome, JobOutcome::Succeeded);
    EXPECT_EQ(jobs[0].info.kind, JobKind::PrintExport);
    // The job id is made up at run time, so the expected message takes it from the job registry.
    // Comparing the full list of nine messages also catches a stage that is doubled, missing or
    // out of order.
    std::vector<std::string> expected = {fmt::format(R"({{"type":"started","jobId":"{}"}})", jobs[0].info.id)};
    for (const char* s : {"decode", "analyze", "fix", "resample", "colorConvert", "encode", "verify"})
        expected.push_back(fmt::format(R"({{"type":"stage","stage":"{}"}})", s));
    expected.push_back(R"({"type":"finished"})");
    EXPECT_EQ(sent, expected);

    const fs::path output = path_of(*result.find("output"));
    const fs::path record = path_of(*result.find("placementJson"));
    EXPECT_EQ(output.parent_path(), dir / "quelle");
    EXPECT_EQ(record.parent_path(), dir / "quelle");
    EXPECT_TRUE(output.filename().string().starts_with("motiv")) << output;
    EXPECT_EQ(text_of(result, "dpi"), "300");
    EXPECT_EQ(text_of(result, "colorProfile"), "srgb");
    EXPECT_EQ(text_of(*result.find("output"), "source"), "export");
    const auto* file_result = std::get_if<FileResult>(&jobs[0].result);
    ASSERT_NE(file_result, nullptr);
    // The job's stored result and the command's answer must name the same handle, not two handles
    // for one file.
    EXPECT_EQ(file_result->handle.id, text_of(*result.find("output"), "id"));
    EXPECT_TRUE(event_names(events->events()).empty());

    // Again, without a record: the next free name and one handle.
    auto [again, _] = run(request(source, R"({"kind":"besideSource"})", false));
    ASSERT_EQ(again.kind, shell::AnswerKind::Result) << again.body;
    const auto second = parsed(again);
    EXPECT_TRUE(second.find("placementJson")->is_null());
    const fs::path second_output = path_of(*second.find("output"));
    EXPECT_EQ(second_output.filename().string(),
              output.stem().string() + " (2)" + output.extension().string());
}

TEST_F(PrintExportTest, TheDialogComesAfterTheLookupsAndAnUnconfirmedNameIsNeverReplaced) {
    // Refusals before the dialog opens, in order: the profile, the garment
    // colour, then the handle.
    test::write_sample_kit(app->packs_dir);
    const std::string unknown_colour = R"(,"garmentColorId":"lila")";
    // All three parts are wrong here, two in the next request and one in the last, so the entity
    // named in each error reveals the order of the lookups.
    auto no_profile = run(request("unbekannt", R"({"kind":"dialog"})", true, "fehlt", unknown_colour)).first;
    EXPECT_EQ(text_of(parsed(no_profile), "entity"), "printProfile") << no_profile.body;
    auto no_colour = run(request("unbekannt", R"({"kind":"dialog"})", true, "tee-front", unknown_colour)).first;
    EXPECT_EQ(text_of(parsed(no_colour), "entity"), "garmentColor") << no_colour.body;
    auto no_handle = run(request("unbekannt", R"({"kind":"dialog"})")).first;
    EXPECT_EQ(text_of(parsed(no_handle), "entity"), "fileHandle") << no_handle.body;
    EXPECT_EQ(saves(), 0u);

    // Closed without a choice: cancelled, a silent channel, no job.
    auto [closed, closed_sent] = run(request(source, R"({"kind":"dialog"})"));
    EXPECT_EQ(closed.kind, shell::AnswerKind::Error);
    EXPECT_EQ(closed.body, R"({"kind":"cancelled"})");
    EXPECT_TRUE(closed_sent.empty());
    EXPECT_TRUE(recent_jobs(*app->jobs).empty());
    EXPECT_EQ(saves(), 1u);

    const fs::path out = dir / "ziel";
    fs::create_directories(out);
    test::put(out / "vorhanden.png", "alt");
    test::put(out / "belegt.png", "alt");
    struct Case {
        fs::path chosen;
        fs::path written;
        bool replaced;  // the chosen file's old content is gone
    };
    // The chosen extension becomes .png unless it already is one in any case, as gross.PNG shows.
    // For belegt.tif that leads to belegt.png, an existing file the user never agreed to replace,
    // so the print goes to "belegt (2).png". Choosing vorhanden.png itself is consent, and its
    // content is replaced.
    const Case cases[] = {
        {out / "neu.tif", out / "neu.png", false},
        {out / "belegt.tif", out / "belegt (2).png", false},
        {out / "gross.PNG", out / "gross.PNG", false},
        {out / "ohne", out / "ohne.png", false},
        {out / "vorhanden.png", out / "vorhanden.png", true},
    };
    for (const auto& c : cases) {
        // The answer must be queued before the export runs, as the dialog takes it during the
        // call.
        host.queue_dialog_answer({c.chosen});
        auto [answer, sent] = run(request(source, R"({"kind":"dialog"})"));
        ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << c.chosen << answer.body;
        const auto result = parsed(answer);
        EXPECT_EQ(path_of(*result.find("output")), c.written);
        EXPECT_TRUE(fs::exists(path_of(*result.find("placementJson"))));
        EXPECT_NE(test::read_file(c.written), "alt");
    }
    // Read after all the cases, so it also shows that no later export touched the file.
    EXPECT_EQ(test::read_file(out / "belegt.png"), "alt");
}

TEST_F(PrintExportTest, LibraryAndProjectTargetsAndTheirEventsAfterTheJob) {
    // No library root: refused before any job or folder.
    auto refused = run(request(source, R"({"kind":"library"})")).first;
    EXPECT_EQ(text_of(parsed(refused), "kind"), "libraryNotConfigured") << refused.body;
    EXPECT_TRUE(recent_jobs(*app->jobs).empty());

    auto unknown = run(request(source, R"({"kind":"project","projectId":"p-fehlt"})")).first;
    EXPECT_EQ(text_of(parsed(unknown), "entity"), "project") << unknown.body;

    const fs::path projects = dir / "projekte";
    // A project is found by the id in its JSON file, not by its folder name: the request says
    // p-sommer while the folder is called Sommer.
    test::put(projects / "Sommer" / "projekt.json",
                   R"({"formatVersion": 1, "id": "p-sommer", "name": "Sommer", "createdAt": "2026-01-01T00:00:00Z"})");
    ASSERT_THAT(app->settings->change([&](Settings& s) { s.projects_dir = projects.string(); }), IsOk());
    auto [answer, sent] = run(request(source, R"({"kind":"project","projectId":"p-sommer"})"));
    ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
    EXPECT_EQ(path_of(*parsed(answer).find("output")).parent_path(), projects / "Sommer" / "Export" / "Druck");
    // The project event is expected as soon as the answer is in, with no waiting, in contrast to
    // the library event below.
    ASSERT_EQ(event_names(events->events()), std::vector<std::string>{"projects:changed"});
    EXPECT_EQ(std::get<ProjectsChanged>(events->events()[0]).project_id, "p-sommer");
    // Still a single job: neither the library refusal nor the unknown project opened one.
    EXPECT_EQ(recent_jobs(*app->jobs).size(), 1u);

    const fs::path library = dir / "bibliothek";
    fs::create_directories(library);
    ASSERT_THAT(app->settings->change([&](Settings& s) { s.library_root = library.string(); }), IsOk());
    auto [into_library, _] = run(request(source, R"({"kind":"library"})"));
    ASSERT_EQ(into_library.kind, shell::AnswerKind::Result) << into_library.body;
    EXPECT_EQ(path_of(*parsed(into_library).find("output")).parent_path(), library / "Motive");
    // The rescan runs in the background; its event follows it.
    for (int i = 0; i < 5000 && event_names(events->events()).size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(event_names(events->events()), (std::vector<std::string>{"projects:changed", "library:changed"}));
    const auto& changed = std::get<LibraryChanged>(events->events()[1]);
    EXPECT_EQ(changed.reason, LibraryChangeReason::Import);
    EXPECT_EQ(changed.changed_count, 1u);
}

// The motif's visible 20 px planned at 10 mm need an upscale; refused, they
// print at their own 1.7 mm, and the file's name and its record say so.
TEST_F(PrintExportTest, ARefusedUpscaleNamesTheWidthThatIsPrinted) {
    struct Case {
        bool allow_upscale;
        const char* name_width;
        double record_width_mm;
    };
    for (const Case c : {Case{false, "_1.7mm_", 1.69}, Case{true, "_10mm_", 10}}) {
        std::string args = request(source, R"({"kind":"besideSource"})");
        // The replaced piece, "allowUpscale":true with its quotes, is exactly 19 characters long.
        // If the request text changes, search string and length have to change together.
        if (!c.allow_upscale) args.replace(args.find(R"("allowUpscale":true)"), 19, R"("allowUpscale":false)");
        auto answer = run(args).first;
        ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
        const auto result = parsed(answer);
        const std::string name = path_of(*result.find("output")).filename().string();
        EXPECT_NE(name.find(c.name_width), std::string::npos) << name;
        auto record = json::parse(test::read_file(path_of(*result.find("placementJson"))));
        ASSERT_THAT(record, IsOk());
        ASSERT_NE(record->find("width_mm"), nullptr);
        // 20 px at 300 dpi are 20 / 300 x 25.4 = 1.693 mm. The file name rounds this to 1.7, while
        // the record keeps more digits and so is compared with a tolerance of 0.01.
        EXPECT_NEAR(record->find("width_mm")->as_double(), c.record_width_mm, 0.01) << name;
    }
}

// Unlike the analysis, the export takes a technique the profile does not offer.
TEST_F(PrintExportTest, TheTechniqueDefaultsToTheProfilesFirstAndIsNotCheckedAgainstIt) {
    struct Case {
        const char* profile;
        const char* more;
        const char* method;
    };
    // The middle case is the telling one: dtf-only does not list DTG, yet the record has to name
    // it. The other two show the default following the first entry of each profile.
    for (const Case c : {Case{"dtf-only", "", "dtf"}, Case{"dtf-only", R"(,"technique":"dtg")", "dtg"},
                         Case{"tee-front", "", "dtg"}}) {
        auto answer = run(request(source, R"({"kind":"besideSource"})", true, c.profile, c.more)).first;
        ASSERT_EQ(answer.kind, shell::AnswerKind::Result) << c.profile << c.more << answer.body;
        auto record = json::parse(test::read_file(path_of(*parsed(answer).find("placementJson"))));
        ASSERT_THAT(record, IsOk());
        EXPECT_EQ(text_of(*record, "processingmethod"), c.method) << c.profile << c.more;
    }
}

// The print file vanishes between the pipeline's end and its registration:
// the job is left to the handle's release and the record stays on disk.
TEST_F(PrintExportTest, AFileThatCannotBeRegisteredLeavesTheJobUnfinishedAndTheFilesInPlace) {
    // Acts as the progress receiver and uses the finished message as its cue to rename the print.
    // The source motif is spared by name, and the new name has no .png extension, so the loop
    // cannot pick the moved file up again.
    class MovingSink final : public ProgressSink<PrintExportEvent> {
    public:
        explicit MovingSink(fs::path folder) : folder_(std::move(folder)) {}
        void send(const PrintExportEvent& event) override {
            if (!std::holds_alternative<PrintExportFinished>(event)) return;
            for (const auto& entry : fs::directory_iterator(folder_))
                if (entry.path().extension() == ".png" && entry.path().filename() != "motiv.png")
                    fs::rename(entry.path(), folder_ / "weg.bin");
        }

    private:
        fs::path folder_;
    };
    // Reuses the request text of the other tests but decodes just its "req" part, since the custom
    // sink takes the place of the channel. Planning and exporting are then called directly,
    // because the command offers no way to pass in a sink.
    const auto args = json::parse(request(source, R"({"kind":"besideSource"})"));
    ASSERT_TRUE(args && args->find("req"));
    auto req = json::decode<PrintExportReq>(*args->find("req"), json::k_from_value);
    ASSERT_THAT(req, IsOk());
    auto plan = app->runtime->block_on(plan_print_export(app, *req));
    ASSERT_THAT(plan, IsOk());
    auto out = app->runtime->block_on(export_print(app, std::move(*req), std::move(*plan), std::nullopt,
                                                   std::make_shared<MovingSink>(dir / "quelle")));
    ASSERT_THAT(out, IsError());
    EXPECT_NE(out.error().get_if<CoreError::Io>(), nullptr);
    const auto jobs = recent_jobs(*app->jobs);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].outcome, JobOutcome::Failed);
    ASSERT_TRUE(jobs[0].error);
    // This text comes from the job being released without an outcome, which sets it apart from a
    // job that was failed explicitly with the error returned above.
    EXPECT_NE(json::to_text(*jobs[0].error, json::Style::Compact).find("Auftrag unvollständig beendet"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "quelle" / "weg.bin"));
    // Counts the placement records by suffix. One must remain, so the failed registration does not
    // clean up what the pipeline has already written.
    std::size_t records = 0;
    for (const auto& entry : fs::directory_iterator(dir / "quelle"))
        records += entry.path().filename().string().ends_with(".shirtigo.json");
    EXPECT_EQ(records, 1u);
}

// A motif big enough that the pipeline is still running when the job is
// looked for.
TEST_F(PrintExportTest, ASecondExportOfTheHandleIsBusyAndACancelEndsTheJobCancelled) {
    write_motif(dir / "quelle" / "gross.png", 3000, 3000);
    const auto big = handle(dir / "quelle" / "gross.png");
    auto first = shell::FakeCall::json("printcheck_export", request(big, R"({"kind":"besideSource"})"));
    ASSERT_TRUE(commands::dispatch(table, host, first, state));
    std::optional<JobInfo> running;
    // The job is registered some time after dispatch, so the test polls in short steps of 200
    // microseconds; longer pauses would raise the risk of finding the export already over.
    for (int i = 0; i < 20000 && !running; ++i) {
        auto active = active_jobs(*app->jobs);
        if (!active.empty()) running = active.front();
        else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(running);
    // This relies on the big export still running: the refusal must name its job id, so the caller
    // can tell which job is in the way.
    auto busy = run(request(big, R"({"kind":"besideSource"})")).first;
    EXPECT_EQ(text_of(parsed(busy), "kind"), "busy") << busy.body;
    EXPECT_EQ(text_of(parsed(busy), "jobId"), running->id);
    // Another handle's export is not busy. It runs beside the first, which is cancelled right
    // away: waiting for its answer first would give the big export time to end on its own.
    auto other = shell::FakeCall::json("printcheck_export", request(source, R"({"kind":"besideSource"})"));
    ASSERT_TRUE(commands::dispatch(table, host, other, state));

    EXPECT_TRUE(cancel_job(*app->jobs, running->id));
    for (int i = 0; i < 20000 && !first->answer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 20000 && !other->answer(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(other->answer());
    EXPECT_EQ(other->answer()->kind, shell::AnswerKind::Result) << other->answer()->body;
    ASSERT_TRUE(first->answer());
    EXPECT_EQ(first->answer()->body, R"({"kind":"cancelled"})");
    // A cancelled export may have sent its start and some stages, but the finished message must
    // not be among them.
    bool finished_sent = false;
    for (const auto& m : first->messages()) finished_sent |= m.json == R"({"type":"finished"})";
    EXPECT_FALSE(finished_sent);
    const auto jobs = recent_jobs(*app->jobs);
    // Two jobs for three requests: the one refused as busy never became a job.
    ASSERT_EQ(jobs.size(), 2u);
    // Looks the job up by id because the two exports ran side by side and either could have ended
    // first.
    const auto cancelled = std::ranges::find_if(jobs, [&](const auto& j) { return j.info.id == running->id; });
    ASSERT_NE(cancelled, jobs.end());
    EXPECT_EQ(cancelled->outcome, JobOutcome::Cancelled);
}

}  // namespace
}  // namespace pv::testing
