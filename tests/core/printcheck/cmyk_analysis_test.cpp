// A TIFF in inks, read as the print check reads it: its report has the same
// size, resolution, layout and transparency rows as the same picture in RGB,
// while everything that would print its colours still refuses it.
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
    p.alpha = AlphaRules{13, 242, 12, 1, 0.001, 0.01, Severity::Info, Severity::Error};
    return p;
}

auto rule_ids(const PrintReport& r) -> std::set<PrintRuleId> {
    std::set<PrintRuleId> out;
    for (const auto& f : r.findings) out.insert(f.rule_id());
    return out;
}

TEST(CmykAnalysis, ATiffInInksGetsTheRowsOfItsRgbTwinAndPrintsNothing) {
    test::TempDir dir("pv-cmyk");
    // Wide and short, as the poster that showed the fault.
    test::write_tiff(dir / "rgb.tif", 1653, 120, 8, false);
    test::write_tiff(dir / "cmyk.tif", 1653, 120, 8, true);
    const PrintProfile profile = tee_profile();
    std::optional<PrintReport> reports[2];
    for (int i = 0; i < 2; ++i) {
        const char* name = i == 0 ? "rgb.tif" : "cmyk.tif";
        SCOPED_TRACE(name);
        auto analysed = analyze_print_image(dir / name, name, k_max_image_pixels, k_max_image_bytes, CancellationToken());
        ASSERT_THAT(analysed, IsOk());
        ASSERT_TRUE(analysed->pixels);
        EXPECT_EQ(analysed->pixels->width, 1653u);
        EXPECT_EQ(analysed->pixels->height, 120u);
        const PrintEvaluationInputs in{&*analysed->pixels, &analysed->meta, name, std::nullopt, &profile, nullptr,
                                       PrintTechnique::Dtg, true};
        reports[i] = evaluate_print_report(in, std::chrono::system_clock::time_point());
        EXPECT_EQ(reports[i]->file.height_px, 120u);
        ASSERT_TRUE(reports[i]->trimmed_px);
        EXPECT_GT(reports[i]->trimmed_px->height, 0);
        EXPECT_GT(reports[i]->placement.planned_height_mm, 0);
    }
    auto rgb = rule_ids(*reports[0]), cmyk = rule_ids(*reports[1]);
    EXPECT_TRUE(cmyk.contains(PrintRuleId::ColorCmyk));
    EXPECT_TRUE(cmyk.contains(PrintRuleId::ResolutionTooLow));
    EXPECT_TRUE(cmyk.contains(PrintRuleId::AlphaMissing));
    for (auto colour : {PrintRuleId::ColorCmyk, PrintRuleId::ColorNoProfile, PrintRuleId::ColorNearBlack}) {
        rgb.erase(colour);
        cmyk.erase(colour);
    }
    EXPECT_EQ(cmyk, rgb);
    EXPECT_EQ(reports[1]->alpha.opaque_share, reports[0]->alpha.opaque_share);

    auto analysed = analyze_print_image(dir / "cmyk.tif", "cmyk.tif", k_max_image_pixels, k_max_image_bytes,
                                        CancellationToken());
    ASSERT_THAT(analysed, IsOk());
    auto overlay = render_overlay(profile, *analysed, OverlayKind::Bounds);
    ASSERT_THAT(overlay, IsError());
    EXPECT_EQ(overlay.error().get_if<PrintError::Decode>()->reason, "Für dieses Bild ist keine Überlagerung möglich");
}

}  // namespace
}  // namespace pv
