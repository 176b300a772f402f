/*
 * Runs whole exports on real files in a temporary directory and judges them by reading back what
 * was written. An ExportRun prepares a source image and a valid task that records its stages; a
 * test then changes what it needs and hands the task to export_print_task. The checks cover the
 * order of the stages, the print file with its placement record, the reports before and after the
 * fixes, and equal bytes on a second run. Cancelled and refused exports are tested for what they
 * leave on disk.
 */
#include "core/printcheck/export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/error/display.h"
#include "core/platform/atomic_write.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;

// 200 x 100, transparent, with an opaque 100 x 50 blue motif in the middle.
void write_source(const fs::path& path) {
    DecodedImage d{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 0)};
    for (std::uint32_t y = 25; y < 75; ++y)
        for (std::uint32_t x = 50; x < 150; ++x) {
            auto* p = &d.pixels[(std::size_t(y) * 200 + x) * 4];
            p[0] = 20, p[1] = 40, p[2] = 200, p[3] = 255;
        }
    ASSERT_THAT(write_atomic(path, *encode_png(d)), IsOk());
}

// The lower limit for a side is 1 px because the sources here are tiny. The 330 x 450 mm area is
// what the refused sizes and offsets at the end run into.
auto profile() -> PrintProfile {
    PrintProfile p;
    p.id = "tee-front";
    p.techniques = {PrintTechnique::Dtg};
    p.product.provider_product_id = "organic-shirt";
    p.print_area_mm = {330, 450};
    p.default_width_mm = 280;
    p.target_dpi = 300;
    p.error_below_dpi = 150;
    p.min_px_per_side = 1;
    p.max_px_per_side = 20000;
    p.max_file_bytes = 1u << 30;
    p.alpha = AlphaRules{13, 242, 12, 1, 0.001, 0.01, Severity::Info, Severity::Error};
    return p;
}

// The stage callback captures this, so a run has to stay where it was built and must not be copied
// or moved. The directory is the first member: it exists before the constructor writes into it and
// is removed last.
struct ExportRun {
    test::TempDir dir{"pv-export"};
    std::vector<PrintExportStage> stages;
    PrintExportTask task;
    ExportRun() {
        write_source(dir / "quelle.png");
        task.profile = profile();
        task.source_path = dir / "quelle.png";
        task.source_name = "quelle.png";
        // This is a wish for a name and not a fixed path: if Logo.png is taken, the export moves
        // on to the next free name.
        task.target = ClaimFree{dir.path(), "Logo.png"};
        // The motif is 100 px wide, which at 300 dpi is 8.47 mm. Twice that asks for 200 px, so
        // this task really resamples and needs the permission to upscale.
        task.options.planned_width_mm = 100.0 / 300 * 25.4 * 2;  // twice the motif's pixels
        task.options.allow_upscale = true;
        task.options.color_profile = PrintColorProfile::AdobeRgb;
        task.options.write_placement_json = true;
        task.on_stage = [this](PrintExportStage s) { stages.push_back(s); };
    }
};

TEST(PrintExportTask, AWholeExportWritesThePrintFileItsRecordAndReportsTheWrittenFile) {
    ExportRun run;
    auto out = export_print_task(run.task);
    ASSERT_THAT(out, IsOk());
    using S = PrintExportStage;
    EXPECT_EQ(run.stages, (std::vector<S>{S::Decode, S::Analyze, S::Fix, S::Resample, S::ColorConvert, S::Encode, S::Verify}));
    EXPECT_EQ(out->output_path, run.dir / "Logo.png");
    EXPECT_EQ(out->placement_json_path, run.dir / "Logo.shirtigo.json");
    EXPECT_EQ(out->width_px, 200u);
    EXPECT_EQ(out->height_px, 100u);
    EXPECT_EQ(out->report.profile_id, "tee-front");
    // The report describes the written file: the source carries no such profile, so Adobe RGB can
    // only have been found in the output.
    EXPECT_EQ(out->report.color.profile, ColorClass::AdobeRgb);
    EXPECT_EQ(out->report.file.width_px, 200u);
    const std::string png = test::read_file(out->output_path);
    auto facts = test::png_facts(std::vector<std::uint8_t>(png.begin(), png.end()));
    EXPECT_EQ(facts.chunks.front(), "IHDR");
    EXPECT_NE(std::find(facts.chunks.begin(), facts.chunks.end(), "pHYs"), facts.chunks.end());
    EXPECT_NE(std::find(facts.chunks.begin(), facts.chunks.end(), "iCCP"), facts.chunks.end());
    // The embedded profile already states the colour space; an sRGB chunk beside it would
    // contradict Adobe RGB.
    EXPECT_EQ(std::find(facts.chunks.begin(), facts.chunks.end(), "sRGB"), facts.chunks.end());
    // Ties the record to the print file through the checksum that the result reports.
    EXPECT_NE(test::read_file(*out->placement_json_path).find(out->sha256), std::string::npos);

    // Once more: the same bytes under the next free name.
    auto again = export_print_task(run.task);
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(again->output_path, run.dir / "Logo (2).png");
    EXPECT_EQ(test::read_file(again->output_path), png);
}

// Reads the header first, because decoding takes the metadata as input. The failures are only
// EXPECTs, as a function with a return value cannot use ASSERT.
auto decode_file(const fs::path& path) -> DecodedImage {
    auto meta = read_image_meta(path, k_max_image_pixels);
    EXPECT_THAT(meta, IsOk());
    auto pixels = decode_print_image(path, *meta, k_max_image_pixels, k_max_image_bytes);
    EXPECT_THAT(pixels, IsOk());
    return std::move(*pixels);
}

// An opaque 64 x 48 source of each format, exported at its own size (so the
// motif is not resampled): the stages, the chunks, the profile found again,
// the pixels kept by sRGB and changed by Adobe RGB, and equal bytes twice.
TEST(PrintExportTask, EachSourceFormatGoesThroughTheWholePipelineUnresized) {
    using Writer = std::function<void(const fs::path&)>;
    struct Source {
        const char* name;
        Writer write;
    };
    const Source sources[] = {
        {"quelle.png", [](const fs::path& p) { test::write_png(p, 64, 48); }},
        {"quelle.jpg", [](const fs::path& p) { test::write_jpeg(p, 64, 48); }},
        {"quelle.tif", [](const fs::path& p) { test::write_tiff(p, 64, 48); }},
    };
    for (const auto& source : sources) {
        for (const PrintColorProfile target : {PrintColorProfile::Srgb, PrintColorProfile::AdobeRgb}) {
            SCOPED_TRACE(std::string(source.name) + (target == PrintColorProfile::Srgb ? " srgb" : " adobeRgb"));
            // A new run for each pair, so the recorded stages start empty and Logo.png is free
            // again. Its constructor also writes quelle.png, which the PNG source then overwrites.
            ExportRun run;
            source.write(run.dir / source.name);
            run.task.source_path = run.dir / source.name;
            run.task.source_name = source.name;
            // 64 px at 300 dpi are 5.42 mm, so the plan comes out at exactly the source's size.
            // With upscaling off, an enlargement would not be allowed to slip in.
            run.task.options.planned_width_mm = 64.0 / 300 * 25.4;
            run.task.options.allow_upscale = false;
            run.task.options.color_profile = target;
            auto out = export_print_task(run.task);
            ASSERT_THAT(out, IsOk());
            using S = PrintExportStage;
            // Resample is announced even though this motif keeps its size; a listener gets the
            // same seven stages either way.
            EXPECT_EQ(run.stages,
                      (std::vector<S>{S::Decode, S::Analyze, S::Fix, S::Resample, S::ColorConvert, S::Encode, S::Verify}));
            EXPECT_EQ(out->width_px, 64u);
            EXPECT_EQ(out->height_px, 48u);
            const std::string png = test::read_file(out->output_path);
            // libpng puts iCCP ahead of pHYs; no other ancillary chunk.
            auto chunks = test::png_facts(std::vector<std::uint8_t>(png.begin(), png.end())).chunks;
            // Guards the iterator arithmetic below, which takes the first three chunks and expects
            // image data and the end chunk after them.
            ASSERT_GE(chunks.size(), 5u);
            EXPECT_EQ(std::vector<std::string>(chunks.begin(), chunks.begin() + 3),
                      (std::vector<std::string>{"IHDR", "iCCP", "pHYs"}));
            EXPECT_EQ(chunks.back(), "IEND");
            for (std::size_t i = 3; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], "IDAT");
            EXPECT_EQ(out->report.color.profile,
                      target == PrintColorProfile::Srgb ? ColorClass::Srgb : ColorClass::AdobeRgb);

            // The comparison starts from the decoded source, so the loss in a JPEG is already on
            // both sides and only the export itself can make a difference.
            const DecodedImage before = decode_file(run.task.source_path);
            const DecodedImage after = decode_file(out->output_path);
            ASSERT_EQ(after.pixels.size(), before.pixels.size());
            // One check for both targets: the pixels must be equal for sRGB and must differ for
            // Adobe RGB, where equal bytes would mean that the conversion was skipped.
            EXPECT_EQ(after.pixels == before.pixels, target == PrintColorProfile::Srgb);

            auto again = export_print_task(run.task);
            ASSERT_THAT(again, IsOk());
            EXPECT_EQ(test::read_file(again->output_path), png);
        }
    }
}

// The alpha clean-up belongs to resampling: an unresized motif keeps a faint
// and a nearly opaque pixel as they are.
TEST(PrintExportTask, AnUnresizedMotifGetsNoAlphaCleanUp) {
    ExportRun run;
    DecodedImage d{100, 50, std::vector<std::uint8_t>(100 * 50 * 4, 0)};
    // The whole image is opaque blue, so the motif's box is the full 100 x 50 px, and the two
    // altered pixels inside do not change it.
    for (std::size_t i = 0; i < d.pixels.size(); i += 4) d.pixels[i + 2] = 200, d.pixels[i + 3] = 255;
    d.pixels[(10 * 100 + 10) * 4 + 3] = 5;    // below semiMin, which clean-up would clear
    d.pixels[(20 * 100 + 30) * 4 + 3] = 245;  // which clean-up would make opaque
    ASSERT_THAT(write_atomic(run.task.source_path, *encode_png(d)), IsOk());
    // 100 px at 300 dpi, the motif's own size. Together with the sRGB target this leaves no step
    // that may touch a pixel, which is why the whole buffer can be compared.
    run.task.options.planned_width_mm = 100.0 / 300 * 25.4;
    run.task.options.color_profile = PrintColorProfile::Srgb;
    auto out = export_print_task(run.task);
    ASSERT_THAT(out, IsOk());
    EXPECT_FALSE(out->plan.upscaled);
    EXPECT_EQ(decode_file(out->output_path).pixels, d.pixels);
}

TEST(PrintExportTask, ACancelBeforeTheWriteLeavesNothingAndAfterItKeepsTheFile) {
    struct Case {
        PrintExportStage cancel_at;
        bool file_kept;
    };
    // A cancel at Resample is noticed before anything is written. One raised when Encode is
    // announced still ends in the Cancelled error, but the finished print file stays, so callers
    // cannot take that error to mean that no file exists.
    for (const Case c : {Case{PrintExportStage::Resample, false}, Case{PrintExportStage::Encode, true}}) {
        ExportRun run;
        // Replaces the recorder of the run. The callback cancels the task's own token from inside
        // the export, which fixes the moment without threads or timing.
        run.task.on_stage = [&](PrintExportStage s) {
            if (s == c.cancel_at) run.task.cancel.cancel();
        };
        auto out = export_print_task(run.task);
        ASSERT_THAT(out, IsError());
        EXPECT_NE(out.error().get_if<PrintError::Cancelled>(), nullptr);
        EXPECT_EQ(fs::exists(run.dir / "Logo.png"), c.file_kept);
        // Holds in both cases: neither a kept nor an abandoned file may leave its temporary
        // sibling behind.
        EXPECT_TRUE(test::entries_with_prefix(run.dir.path(), ".plovan-tmp-").empty());
    }
}

// The motif of the designer's file: an opaque logo, a semi-transparent white
// bar under it, faint pixels between the two (inside the box the bar makes,
// outside the logo's own) and ghosts beyond everything; near-black in the logo.
TEST(PrintExportTask, AFixedExportCheckedAgainHasNoneOfTheFindingsItsFixesRemoved) {
    struct Case {
        const char* name;
        SemiTransparencyFix fix;
    };
    for (const Case& c : {Case{"threshold", SemiTransparencyFix::Threshold},
                          Case{"blend", SemiTransparencyFix::BlendWithGarment},
                          Case{"halftone", SemiTransparencyFix::Halftone}}) {
        SCOPED_TRACE(c.name);
        ExportRun run;
        const std::uint32_t w = 300, h = 240;
        DecodedImage d{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
        auto set = [&](std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> v) {
            std::copy(v.begin(), v.end(), d.pixels.begin() + (std::size_t(y) * w + x) * 4);
        };
        // The logo covers columns 40 to 259 and rows 20 to 139; its left 40 columns are grey 8,
        // dark enough for the near-black rule.
        for (std::uint32_t y = 20; y < 140; ++y)
            for (std::uint32_t x = 40; x < 260; ++x) set(x, y, x < 80 ? std::array<std::uint8_t, 4>{8, 8, 8, 255}
                                                                     : std::array<std::uint8_t, 4>{200, 30, 30, 255});
        // The bar spans columns 10 to 289 and so sets the box to a width of 280 px. Threshold
        // takes its alpha of 90 to 0 and the box shrinks to the logo, whereas blending on black
        // turns it into opaque grey 90.
        for (std::uint32_t y = 200; y < 230; ++y)
            for (std::uint32_t x = 10; x < 290; ++x) set(x, y, {255, 255, 255, 90});
        // These pixels lie inside the box while the bar exists and outside it once the bar is
        // gone. Cleaning ghosts only outside the box of the source would leave them to be found
        // again.
        for (std::uint32_t y = 150; y < 190; y += 3)
            for (std::uint32_t x = 12; x < 288; x += 2) set(x, y, {255, 255, 255, 6});
        for (std::uint32_t x = 0; x < w; x += 5) set(x, 2, {255, 255, 255, 4});
        ASSERT_THAT(write_atomic(run.task.source_path, *encode_png(d)), IsOk());
        GarmentColor black;
        black.id = "schwarz";
        black.name = "Schwarz";
        black.hex = black.textile_hex = "#000000";
        // Only the blend case needs the colour; it is set for all three so that they differ in
        // nothing but the fix.
        run.task.garment_color = black;
        run.task.options.planned_width_mm = 280.0 / 300 * 25.4;  // the motif's own pixels
        run.task.options.color_profile = PrintColorProfile::Srgb;
        run.task.options.fixes = ExportFixes{true, c.fix, true};
        auto out = export_print_task(run.task);
        ASSERT_THAT(out, IsOk());
        EXPECT_FALSE(out->plan.upscaled);
        auto has = [](const PrintReport& r, PrintRuleId id) {
            return std::ranges::any_of(r.findings, [&](const PrintFinding& f) { return f.rule_id() == id; });
        };
        // Each rule has to fire on the source as well. Without that half, a motif that did not
        // trigger the rule would let the test pass with no fix at work.
        for (auto id : {PrintRuleId::AlphaGhostPixels, PrintRuleId::AlphaSemiTransparent, PrintRuleId::ColorNearBlack}) {
            SCOPED_TRACE(json::to_name(id));
            EXPECT_TRUE(has(out->source_report, id));
            EXPECT_FALSE(has(out->report, id));
        }
        // Stricter than the missing finding, since a few leftover pixels might stay under the
        // limit at which the rule reports.
        EXPECT_EQ(out->report.alpha.ghost_pixel_count, 0u);
    }
}

TEST(PrintExportTask, RefusalsComeBeforeAnyFileIsWritten) {
    struct Case {
        std::function<void(PrintExportTask&)> change;
        std::string field;
    };
    // Each change breaks one thing in a task that is otherwise valid. The run has no garment
    // colour, which blending requires; 400 mm is wider than the 330 mm area; and the motif is 8.47
    // mm high, so from 445 mm it would reach 453.47 mm on an area of 450 mm.
    const Case cases[] = {
        {[](PrintExportTask& t) { t.options.fixes.semi_transparency = SemiTransparencyFix::BlendWithGarment; },
         "garmentColorId"},
        {[](PrintExportTask& t) { t.options.planned_width_mm = 0; }, "plannedWidthMm"},
        {[](PrintExportTask& t) { t.options.planned_width_mm = 400; }, "plannedWidthMm"},
        {[](PrintExportTask& t) { t.options.offset_top_mm = 445; }, "offsetTopMm"},
    };
    for (const auto& c : cases) {
        ExportRun run;
        c.change(run.task);
        auto out = export_print_task(run.task);
        ASSERT_THAT(out, IsError());
        const auto* e = out.error().get_if<PrintError::InvalidInput>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->field, c.field);
        EXPECT_FALSE(fs::exists(run.dir / "Logo.png"));
    }
}

}  // namespace
}  // namespace pv
