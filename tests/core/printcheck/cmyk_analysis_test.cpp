// Images in inks, read as the print check reads them: never decoded, so their
// report holds what the header says and the CMYK error, and everything that
// would print their colours refuses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/image/image.h"
#include "core/printcheck/overlay.h"
#include "core/printcheck/rules.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// The limits are picked so that this image would fail if it went through the pixel rules: 120 px
// is under the 500 px minimum, and 1653 px over 280 mm is 1653 / 280 * 25.4 = 149.95 dpi, just
// under the 150 dpi error limit. The absent findings checked below therefore come from the ink
// layout and not from a good image.
auto tee_profile() -> PrintProfile {
    PrintProfile p;
    p.id = "tee-front";
    p.print_area_mm = {300, 400};
    p.default_width_mm = 280;
    p.target_dpi = 300;
    p.error_below_dpi = 150;
    p.min_px_per_side = 500;
    p.max_px_per_side = 10000;
    p.warn_file_bytes = 50'000'000;
    p.max_file_bytes = 100'000'000;
    p.accepted_upload_formats = {UploadFormat::Png};
    // Filled by position, so the values must follow the member order of AlphaRules; the two
    // severities share a type, and swapping them would still compile.
    p.alpha = AlphaRules{13, 242, 12, 1, 0.001, 0.01, Severity::Info, Severity::Error};
    return p;
}

// Folds the findings into a set, so a rule that reports twice counts once. That is enough for
// asking whether a rule fired at all.
auto rule_ids(const PrintReport& r) -> std::set<PrintRuleId> {
    std::set<PrintRuleId> out;
    for (const auto& f : r.findings) out.insert(f.rule_id());
    return out;
}

TEST(CmykAnalysis, AJpegAndATiffInInksAreJudgedByTheirHeaderAloneAndPrintNothing) {
    test::TempDir dir("pv-cmyk");
    test::write_jpeg(dir / "cmyk.jpg", 1653, 120, 4);
    test::write_tiff(dir / "cmyk.tif", 1653, 120, 8, true);
    const PrintProfile profile = tee_profile();
    for (const char* name : {"cmyk.jpg", "cmyk.tif"}) {
        SCOPED_TRACE(name);
        auto analysed = analyze_print_image(dir / name, name, k_max_image_pixels, k_max_image_bytes, CancellationToken());
        ASSERT_THAT(analysed, IsOk());
        EXPECT_EQ(analysed->meta.channels, ChannelLayout::Cmyk);
        EXPECT_FALSE(analysed->pixels);
        // Decoding it for print is refused outright.
        auto decoded = decode_print_image(dir / name, analysed->meta, k_max_image_pixels, k_max_image_bytes);
        ASSERT_THAT(decoded, IsError());
        EXPECT_EQ(decoded.error().get_if<PrintError::Decode>()->reason, "CMYK-Bilder werden nicht dekodiert");

        const PrintEvaluationInputs in{nullptr, &analysed->meta, name, std::nullopt, &profile, nullptr,
                                       PrintTechnique::Dtg, true};
        // A default time_point is the clock's epoch, which keeps the report independent of the
        // moment the test runs.
        const PrintReport report = evaluate_print_report(in, std::chrono::system_clock::time_point());
        EXPECT_EQ(report.verdict, PrintVerdict::Error);
        EXPECT_EQ(report.file.width_px, 1653u);
        EXPECT_EQ(report.file.height_px, 120u);
        // The keys have to be present with the value null, not left out. The search has no space
        // after the colon, so it relies on the compact form of the writer.
        const std::string text = json::to_text(report);
        for (const char* key : {"\"bounds\":null", "\"marginsPx\":null", "\"trimmedPx\":null"})
            EXPECT_NE(text.find(key), std::string::npos) << key;
        const auto ids = rule_ids(report);
        // Asserted before the loop, which would otherwise check no severity at all if the finding
        // were missing.
        ASSERT_TRUE(ids.contains(PrintRuleId::ColorCmyk));
        for (const auto& f : report.findings) {
            if (f.rule_id() == PrintRuleId::ColorCmyk) {
                EXPECT_EQ(f.severity, Severity::Error);
            }
        }
        // Nothing that needs the motif's pixels, its content or its layout.
        for (auto id : {PrintRuleId::SizeBelowMinPixels, PrintRuleId::ResolutionTooLow, PrintRuleId::ResolutionBelowTarget,
                        PrintRuleId::ResolutionUpscaleNeeded, PrintRuleId::LayoutEmpty, PrintRuleId::LayoutExceedsPrintArea,
                        PrintRuleId::LayoutExceedsSafeArea, PrintRuleId::LayoutTouchesEdge, PrintRuleId::ColorNearBlack,
                        PrintRuleId::AlphaMissing, PrintRuleId::AlphaOpaqueBackground, PrintRuleId::AlphaSemiTransparent,
                        PrintRuleId::AlphaGhostPixels, PrintRuleId::ContrastLowOnGarment})
            EXPECT_FALSE(ids.contains(id)) << json::to_name(id);

        // The same error kind as the refused decode above, so only the reason text tells that the
        // overlay itself turned the image down for having no pixels.
        auto overlay = render_overlay(profile, *analysed, OverlayKind::Bounds);
        ASSERT_THAT(overlay, IsError());
        EXPECT_EQ(overlay.error().get_if<PrintError::Decode>()->reason, "Für dieses Bild ist keine Überlagerung möglich");
    }
}

}  // namespace
}  // namespace pv
