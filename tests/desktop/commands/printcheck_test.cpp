#include "desktop/commands/printcheck.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/app/print_ops.h"
#include "core/catalog/store.h"
#include "core/image/image.h"
#include "core/json/writer.h"
#include "core/platform/atomic_write.h"
#include "core/util/digest.h"
#include "tests/core/brand/kit_fixture.h"
#include "tests/desktop/commands/family_fixture.h"

namespace pv::testing {
namespace {

auto text_of(const json::Value& v, std::string_view key) -> std::string {
    const json::Value* m = v.find(key);
    if (!m) return "(fehlt)";
    return m->is_string() ? m->as_string() : json::to_text(*m);
}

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
    DecodedImage d{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
    for (std::uint32_t y = h / 4; y < 3 * h / 4; ++y)
        for (std::uint32_t x = w / 4; x < 3 * w / 4; ++x) {
            auto* p = &d.pixels[(std::size_t(y) * w + x) * 4];
            p[0] = 200, p[1] = 30, p[2] = 30, p[3] = 255;
        }
    for (int i = 0; i < ghosts; ++i) d.pixels[(std::size_t(i) * w + 1) * 4 + 3] = 5;
    auto png = encode_png(d);
    ASSERT_TRUE(png);
    ASSERT_TRUE(write_atomic(path, *png));
}

class PrintCheckTest : public FamilyTest {
protected:
    PrintCheckTest() {
        table = commands::CommandTable::from({commands::printcheck_commands()});
        app->cache_dir = dir / "cache";
        auto catalog = std::make_shared<Catalog>();
        auto sleeve = profile("sleeve-left", {PrintTechnique::Dtg});
        sleeve.placement = PrintPlacement::SleeveLeft;
        sleeve.safe_area_mm.reset();
        sleeve.top_margin_hint_mm.reset();
        catalog->print_profiles = {profile("tee-front", {PrintTechnique::Dtg, PrintTechnique::Dtf}),
                                   profile("dtf-only", {PrintTechnique::Dtf}), sleeve};
        auto loaded = std::make_shared<LoadedCatalog>();
        loaded->catalog = catalog;
        app->catalog = std::make_shared<CatalogStore>(dir / "catalog", std::vector<TrustedKey>{}, SemVer{0, 1, 0, {}, {}},
                                                      loaded, 0);
    }
    auto handle(const fs::path& path) -> std::string {
        auto info = register_file_handle(app->handles, path, FileSource::Drop);
        EXPECT_TRUE(info);
        return info ? info->id : "";
    }
    auto analyze(const std::string& handle_id, const std::string& profile_id = "tee-front",
                 const std::string& more = "") -> shell::Answer {
        return call("printcheck_analyze",
                    fmt::format(R"({{"req":{{"handleId":"{}","profileId":"{}"{}}}}})", handle_id, profile_id, more));
    }
    // How many decodes the call cost.
    auto decodes(const std::function<void()>& f) -> std::uint64_t {
        const auto before = analyze_task_runs();
        f();
        return analyze_task_runs() - before;
    }
};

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
        EXPECT_EQ(decodes([&] { answer = analyze(s.handle); }), s.decodes) << s.handle;
        EXPECT_EQ(answer.kind, shell::AnswerKind::Result) << answer.body;
    }
    // A rewritten file is another file state.
    write_motif(dir / "a.png", 41, 30);
    EXPECT_EQ(decodes([&] { analyze(a); }), 1u);
    EXPECT_EQ(app->print_cache.snapshot().size(), 2u);
}

TEST_F(PrintCheckTest, AFailedAnalysisIsNotCached) {
    test::write_in(dir / "kaputt.png", "\x89PNG\r\n\x1A\nnichts weiter");
    write_motif(dir / "gut.png", 20, 20);
    const auto bad = handle(dir / "kaputt.png"), good = handle(dir / "gut.png");
    for (int i = 0; i < 2; ++i) {
        shell::Answer answer;
        EXPECT_EQ(decodes([&] { answer = analyze(bad); }), 1u);
        ASSERT_EQ(answer.kind, shell::AnswerKind::Error);
        EXPECT_EQ(text_of(parsed(answer), "kind"), "imageDecode") << answer.body;
    }
    EXPECT_EQ(analyze(good).kind, shell::AnswerKind::Result);
    EXPECT_EQ(app->print_cache.snapshot().size(), 1u);
}

TEST_F(PrintCheckTest, TheTechniqueDefaultsToTheProfilesFirstAndMustBeOffered) {
    write_motif(dir / "m.png", 40, 40);
    const auto m = handle(dir / "m.png");
    auto dtf = analyze(m, "dtf-only");
    ASSERT_EQ(dtf.kind, shell::AnswerKind::Result) << dtf.body;
    EXPECT_EQ(text_of(parsed(dtf), "technique"), "dtf");
    auto dtg = analyze(m, "dtf-only", R"(,"technique":"dtg","plannedWidthMm":280)");
    ASSERT_EQ(dtg.kind, shell::AnswerKind::Error);
    auto e = parsed(dtg);
    EXPECT_EQ(text_of(e, "kind"), "invalidInput");
    EXPECT_EQ(text_of(e, "field"), "technique");
    EXPECT_EQ(text_of(e, "reason"), "Dieses Verfahren gibt es für die Fläche nicht");
}

TEST_F(PrintCheckTest, AGarmentColourLoadsTheKitOnlyWhenOneIsNamed) {
    write_motif(dir / "m.png", 40, 40);
    const auto m = handle(dir / "m.png");
    EXPECT_EQ(analyze(m, "tee-front", R"(,"garmentColorId":null)").kind, shell::AnswerKind::Result);
    EXPECT_EQ(app->brand_kit.snapshot(), nullptr);
    auto missing_kit = analyze(m, "tee-front", R"(,"garmentColorId":"black")");
    EXPECT_EQ(text_of(parsed(missing_kit), "kind"), "io") << missing_kit.body;
    test::write_sample_kit(app->packs_dir);
    auto black = analyze(m, "tee-front", R"(,"garmentColorId":"black")");
    ASSERT_EQ(black.kind, shell::AnswerKind::Result) << black.body;
    auto unknown = parsed(analyze(m, "tee-front", R"(,"garmentColorId":"lila")"));
    EXPECT_EQ(text_of(unknown, "kind"), "notFound");
    EXPECT_EQ(text_of(unknown, "entity"), "garmentColor");
}

TEST_F(PrintCheckTest, ChecksRunInOrderSoAnUnknownProfileComesFirst) {
    struct Case {
        std::string handle, profile, entity;
    };
    write_motif(dir / "m.png", 20, 20);
    const auto m = handle(dir / "m.png");
    const Case cases[] = {{"h-unbekannt", "gibt-es-nicht", "printProfile"}, {"h-unbekannt", "tee-front", "fileHandle"}};
    for (const auto& c : cases) {
        for (const char* command : {"printcheck_analyze", "printcheck_overlay"}) {
            const std::string extra = std::string(command) == "printcheck_overlay" ? R"(,"overlay":"bounds")" : "";
            auto e = parsed(call(command, fmt::format(R"({{"req":{{"handleId":"{}","profileId":"{}"{}}}}})", c.handle,
                                                      c.profile, extra)));
            EXPECT_EQ(text_of(e, "kind"), "notFound") << command;
            EXPECT_EQ(text_of(e, "entity"), c.entity) << command;
        }
    }
    EXPECT_TRUE(app->print_cache.snapshot().empty());
    (void)m;
}

TEST_F(PrintCheckTest, ProfilesAreListedInCatalogOrderWithEveryKey) {
    auto a = call("print_profiles_list", R"({"req":"egal"})");
    ASSERT_EQ(a.kind, shell::AnswerKind::Result);
    EXPECT_EQ(a.body, testdata_text("print_profiles_list.json"));
}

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
    EXPECT_EQ(path_one->parent_path(), app->cache_dir / "overlays");
    EXPECT_EQ(path_one->filename(), short_hash_id(m + "|ghostPixels|tee-front") + ".png");
    EXPECT_EQ(decodes([&] { call("printcheck_overlay", req); }), 0u);
    auto refused = call("printcheck_overlay", fmt::format(R"({{"req":{{"handleId":"{}","profileId":"tee-front","overlay":"wellen"}}}})", m));
    EXPECT_EQ(refused.kind, shell::AnswerKind::Text);
}

}  // namespace
}  // namespace pv::testing
