/*
 * Pins down which findings, verdict and placement values a print check gives for an image's facts,
 * its pixel statistics, a print profile and a garment. The rule tests start from a Case in which
 * nothing fires, change a few fields and compare the findings as JSON text; the statistics are set
 * by hand, so no pixels need to be painted. The fixture tests at the end hand in real pixel
 * buffers or none and compare the whole serialized report with a file in testdata.
 */
#include "core/printcheck/rules.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

namespace pv {
namespace {

using namespace std::chrono;
// The evaluation takes its time as an argument; a fixed one keeps the fixture reports repeatable.
const auto k_now = sys_days{2026y / 3 / 14} + 9h + 26min + 53s;

// The limits leave room around the Case below, so a row can cross a single one without setting off
// its neighbours. Changing a value here shifts the boundary numbers in k_rows and the contents of
// the fixture files.
auto base_profile() -> PrintProfile {
    PrintProfile p;
    p.id = "shirtigo-tee-front";
    p.techniques = {PrintTechnique::Dtg, PrintTechnique::Dtf};
    p.print_area_mm = {200, 200};
    p.safe_area_mm = SizeMm{150, 150};
    p.default_width_mm = 50.8;
    p.target_dpi = 300;
    p.error_below_dpi = 150;
    p.min_px_per_side = 500;
    p.max_px_per_side = 1000;
    p.warn_file_bytes = 2000;
    p.max_file_bytes = 3000;
    p.accepted_upload_formats = {UploadFormat::Png, UploadFormat::Jpeg};
    p.color.export_profile = PrintColorProfile::Srgb;
    // The last four values are the share for a warning, the share for an error, the severity on a
    // light garment and the one for DTF; the rows for rule 26 depend on them.
    p.alpha = AlphaRules{13, 242, 12, 1, 0.001, 0.01, Severity::Info, Severity::Error};
    return p;
}

// A 700 x 700 RGBA PNG at 300 dpi with a 600 x 600 motif in the middle: no rule fires.
struct Case {
    ImageMeta meta;
    PrintProfile profile = base_profile();
    PixelStats stats;
    // Decides only whether the evaluation gets an image or a null pointer; the statistics are
    // handed over either way.
    bool pixels = true;
    // 50.8 mm are two inches, so the 600 px wide motif is printed at exactly 300 dpi.
    std::optional<double> planned = 50.8;
    std::optional<GarmentColor> garment;
    PrintTechnique technique = PrintTechnique::Dtg;
    bool check_edges = true;

    Case() {
        meta.width_px = meta.height_px = 700;
        meta.channels = ChannelLayout::Rgba;
        meta.has_alpha = true;
        meta.srgb_chunk = true;
        meta.file_bytes = 1000;
        meta.dpi_x = meta.dpi_y = 300;
        meta.dpi_source = DpiSource::Phys;
        // PNG states its density in pixels per metre: 300 / 0.0254 is 11811 after rounding.
        meta.png_density = std::pair{11811u, 11811u};
        // With 1000 visible pixels a count reads directly as a share: 51 is 5.1 percent. The count
        // need not agree with the box below.
        stats.visible_count = stats.non_transparent_count = 1000;
        // The maximum is exclusive, so the motif is 650 - 50 = 600 px wide and ends 50 px before
        // the border.
        stats.visible_box = PixelBox{50, 50, 650, 650};
    }
    // Resizes the motif but keeps its corner at (50, 50), clear of the top and left edges.
    void box(std::uint32_t w, std::uint32_t h) { stats.visible_box = PixelBox{50, 50, 50 + w, 50 + h}; }
    auto run() const -> PrintReport {
        // One pixel is enough, since it only has to exist: the statistics come from the Case and
        // the size from meta.
        static const DecodedImage dummy{1, 1, std::vector<std::uint8_t>(4, 0)};
        PrintEvaluationInputs in{pixels ? &dummy : nullptr, &meta, "motiv.png", planned, &profile,
                                 garment ? &*garment : nullptr, technique, check_edges};
        // Skips the pixel scan. The fixture tests call evaluate_print_report instead, which works
        // out the statistics from the image.
        return evaluate_print_report_with_stats(in, stats, k_now);
    }
};

// Builds the JSON text of one finding in the writer's key order. The parameters and the region are
// inserted as raw JSON, while the fix is a bare name that gets its quotes here unless it is
// "null". Note that the fix comes before the region in the arguments but after it in the text.
auto finding(std::string_view rule, std::string_view severity, std::string_view params = "{}",
             std::string_view fix = "null", std::string_view region = "null") -> std::string {
    std::ostringstream o;
    o << R"({"ruleId":")" << rule << R"(","severity":")" << severity << R"(","params":)" << params
      << R"(,"region":)" << region << R"(,"fix":)" << (fix == "null" ? "null" : "\"" + std::string(fix) + "\"")
      << "}";
    return o.str();
}

auto list(std::initializer_list<std::string> items) -> std::string {
    std::string out = "[";
    // A length above 1 means that something follows the opening bracket, so the first item gets no
    // comma.
    for (const auto& i : items) out += (out.size() > 1 ? "," : "") + i;
    return out + "]";
}

// With an underbase it is the dark garment, without one the light one. The name matters too: the
// low contrast finding quotes it.
auto garment(bool underbase) -> GarmentColor {
    GarmentColor g;
    g.id = underbase ? "black" : "white";
    g.name = underbase ? "Schwarz" : "Weiß";
    g.hex = g.textile_hex = underbase ? "#111111" : "#ffffff";
    g.underbase = underbase;
    return g;
}

// One case of the table: the setup changes a fresh Case, and the findings are the exact JSON text
// expected. The number at the start of a name is that of the rule.
struct Row {
    const char* name;
    std::function<void(Case&)> setup;
    std::string findings;
};

auto set_planned_for_300dpi(Case& c) {
    const auto& b = *c.stats.visible_box;
    c.planned = (b.max_x - b.min_x) * 25.4 / 300;
}

// Silences the resolution rules for the layout rows. At 200 mm the 600 px motif has just 76.2 dpi,
// which would otherwise add findings of its own.
auto quiet_resolution(Case& c) { c.profile.target_dpi = 0, c.profile.error_below_dpi = 0; }

const std::string k_mismatch_300 = finding("resolution.metadataMismatch", "info", R"({"dpi":300.0})");
const std::string k_missing_warn = finding("alpha.missing", "warning");
const std::string k_jpeg = finding("format.jpegNoAlpha", "warning");

auto semi(Case& c, std::uint64_t area) {
    c.stats.semi_area_count = area;
    // The box yields the region in semi_finding: x 60, y 70, width 80 - 60 = 20 and height 100 -
    // 70 = 30.
    c.stats.semi_area_box = PixelBox{60, 70, 80, 100};
}
auto semi_finding(std::string_view severity, std::string_view share, std::string_view percent) -> std::string {
    // The keys inside params stand in alphabetical order, here as in the other rows; the texts are
    // compared literally, so the order counts.
    return finding("alpha.semiTransparent", severity,
                   std::string(R"({"errorShare":0.01,"share":)") + std::string(share) + R"(,"sharePercent":)" +
                       std::string(percent) + R"(,"warnShare":0.001})",
                   "semiTransparency", R"({"x":60.0,"y":70.0,"width":20.0,"height":30.0})");
}

// The rows sit on both sides of a limit. At 101.6 mm the 600 px motif has exactly 150 dpi, which
// is below the target but not too low; at 101.7 mm it has 149.85 and is too low, although the
// finding shows 150.0. Limits are thus judged on the unrounded value. In the same way 299.6 dpi is
// silent against a target of 300, while 299.4 fires and is shown as 299.0. The 51.0 mm are the
// 50.8 mm that 600 px fill at 300 dpi, rounded.
const Row k_rows[] = {
    {"base", [](Case&) {}, "[]"},
    {"1 png not accepted", [](Case& c) { c.profile.accepted_upload_formats = {UploadFormat::Jpeg}; },
     list({finding("format.notUploadable", "info", R"({"format":"png"})")})},
    {"1 tiff never accepted", [](Case& c) { c.meta.format = ImageFormat::Tiff, c.meta.png_density.reset(); },
     list({finding("format.notUploadable", "info", R"({"format":"tiff"})")})},
    {"2 and 25 jpeg",
     [](Case& c) {
         // The two findings have separate causes: the format gives the first, the missing alpha
         // the second. The JPEG rows of rule 12 keep has_alpha and therefore expect just the
         // first.
         c.meta.format = ImageFormat::Jpeg, c.meta.has_alpha = false, c.meta.dpi_source = DpiSource::Jfif;
         c.meta.interlaced = true;  // progressive: no interlace finding
     },
     list({k_jpeg, k_missing_warn})},
    {"25 on an underbase garment", [](Case& c) { c.meta.has_alpha = false, c.garment = garment(true); },
     list({finding("alpha.missing", "error")})},
    {"3 animated", [](Case& c) { c.meta.animated = true; }, list({finding("format.animated", "error")})},
    {"4 interlaced png", [](Case& c) { c.meta.interlaced = true; }, list({finding("format.interlaced", "warning")})},
    {"5 16 bits", [](Case& c) { c.meta.bit_depth = 16; },
     list({finding("format.bitDepth16", "warning", R"({"bitDepth":16.0})")})},
    {"6 indexed", [](Case& c) { c.meta.channels = ChannelLayout::Indexed; }, list({finding("format.indexed", "info")})},
    {"7 at the minimum", [](Case& c) { c.box(500, 500), set_planned_for_300dpi(c); }, "[]"},
    {"7 one side below", [](Case& c) { c.box(499, 500), set_planned_for_300dpi(c); },
     list({finding("size.belowMinPixels", "warning", R"({"heightPx":500.0,"minPx":500.0,"widthPx":499.0})")})},
    {"7 both below", [](Case& c) { c.box(499, 499), set_planned_for_300dpi(c); },
     list({finding("size.belowMinPixels", "error", R"({"heightPx":499.0,"minPx":500.0,"widthPx":499.0})")})},
    {"7 not checked without pixels, 8 is",
     [](Case& c) {
         // A height of 400 is below the minimum of 500, yet rule 7 stays silent because it needs
         // the motif, which is unknown without pixels. Rule 8 uses the size of the file and fires
         // at 1001.
         c.pixels = false, c.meta.width_px = 1001, c.meta.height_px = 400, c.meta.channels = ChannelLayout::Cmyk;
     },
     list({finding("size.aboveMaxPixels", "error", R"({"heightPx":400.0,"maxPx":1000.0,"widthPx":1001.0})"),
           finding("color.cmyk", "error")})},
    {"8 at the maximum", [](Case& c) { c.meta.width_px = 1000; }, "[]"},
    {"8 whole image above", [](Case& c) { c.meta.height_px = 1001; },
     list({finding("size.aboveMaxPixels", "error", R"({"heightPx":1001.0,"maxPx":1000.0,"widthPx":700.0})")})},
    {"7 and the resolution judge the motif, 8 the canvas",
     [](Case& c) {
         // The motif is 1000 px wide and would stand right at the maximum; the finding shows that
         // rule 8 measures the 4000 px canvas instead.
         c.meta.width_px = c.meta.height_px = 4000, c.stats.visible_box = PixelBox{1500, 1500, 2500, 2500};
         // About 84.67 mm, which puts the motif at 300 dpi and keeps it inside the safe area.
         c.planned = 1000 * 25.4 / 300;
     },
     list({finding("size.aboveMaxPixels", "error", R"({"heightPx":4000.0,"maxPx":1000.0,"widthPx":4000.0})")})},
    {"9 at the warning limit", [](Case& c) { c.meta.file_bytes = 2000; }, "[]"},
    {"9 past the warning limit", [](Case& c) { c.meta.file_bytes = 2001; },
     list({finding("file.tooLarge", "warning", R"({"fileBytes":2001.0,"limitBytes":2000.0})")})},
    {"9 at the maximum", [](Case& c) { c.meta.file_bytes = 3000; },
     list({finding("file.tooLarge", "warning", R"({"fileBytes":3000.0,"limitBytes":2000.0})")})},
    {"9 past the maximum", [](Case& c) { c.meta.file_bytes = 3001; },
     list({finding("file.tooLarge", "error", R"({"fileBytes":3001.0,"limitBytes":3000.0})")})},
    {"10 not at 150 dpi, 11 and 13 are", [](Case& c) { c.planned = 101.6; },
     list({finding("resolution.belowTarget", "warning",
                   R"({"effectiveDpi":150.0,"maxWidthMm":51.0,"targetDpi":300.0})"),
           finding("resolution.upscaleNeeded", "warning", R"({"effectiveDpi":150.0,"scale":2.0,"targetDpi":300.0})")})},
    {"10 just below 150 dpi", [](Case& c) { c.planned = 101.7; },
     list({finding("resolution.tooLow", "error", R"({"effectiveDpi":150.0,"maxWidthMm":51.0,"targetDpi":300.0})"),
           finding("resolution.upscaleNeeded", "warning", R"({"effectiveDpi":150.0,"scale":2.0,"targetDpi":300.0})")})},
    {"11 silent within half a dpi", [](Case& c) { c.planned = 600 * 25.4 / 299.6; }, "[]"},
    {"11 and 13 just past half a dpi", [](Case& c) { c.planned = 600 * 25.4 / 299.4; },
     list({finding("resolution.belowTarget", "warning",
                   R"({"effectiveDpi":299.0,"maxWidthMm":51.0,"targetDpi":300.0})"),
           finding("resolution.upscaleNeeded", "warning", R"({"effectiveDpi":299.0,"scale":1.0,"targetDpi":300.0})")})},
    {"12 png at 300 dpi whatever the target", [](Case& c) { c.profile.target_dpi = 150; }, "[]"},
    {"12 png density one short", [](Case& c) { c.meta.png_density = std::pair{11811u, 11810u}; },
     list({k_mismatch_300})},
    {"12 png without density or resolution", [](Case& c) { c.meta.png_density.reset(), c.meta.dpi_source = DpiSource::None; },
     list({finding("resolution.metadataMismatch", "info", R"({"dpi":0.0})")})},
    {"12 jpeg at 300.4 dpi",
     [](Case& c) {
         // 0.4 dpi away from 300 is tolerated; the next row is off by exactly 0.5, on the y axis
         // alone, and fires.
         c.meta.format = ImageFormat::Jpeg, c.meta.png_density.reset(), c.meta.dpi_x = 300.4, c.meta.dpi_y = 300.4;
     },
     list({k_jpeg})},
    {"12 jpeg at 299.5 dpi",
     [](Case& c) { c.meta.format = ImageFormat::Jpeg, c.meta.png_density.reset(), c.meta.dpi_y = 299.5; },
     list({k_jpeg, k_mismatch_300})},
    {"14 within the tolerance, no safe area",
     [](Case& c) { quiet_resolution(c), c.profile.safe_area_mm.reset(), c.planned = 200.05; }, "[]"},
    {"14 past the tolerance", [](Case& c) { quiet_resolution(c), c.profile.safe_area_mm.reset(), c.planned = 200.1; },
     list({finding("layout.exceedsPrintArea", "error",
                   R"({"areaHeightMm":200.0,"areaWidthMm":200.0,"heightMm":200.1,"widthMm":200.1})")})},
    {"14 height past the tolerance",
     [](Case& c) {
         // The motif is twice as high as wide, so a planned width of 100.05 mm gives a height of
         // 200.1 mm, past the 200 mm area. The minimum drops to 300 px to keep rule 7 out of the
         // result.
         quiet_resolution(c), c.profile.min_px_per_side = 300, c.box(300, 600), c.planned = 100.05;
     },
     list({finding("layout.exceedsPrintArea", "error",
                   R"({"areaHeightMm":200.0,"areaWidthMm":200.0,"heightMm":200.1,"widthMm":100.1})")})},
    {"15 within the tolerance", [](Case& c) { quiet_resolution(c), c.planned = 150.05; }, "[]"},
    {"15 past the tolerance", [](Case& c) { quiet_resolution(c), c.planned = 150.1; },
     list({finding("layout.exceedsSafeArea", "warning",
                   R"({"heightMm":150.1,"safeHeightMm":150.0,"safeWidthMm":150.0,"widthMm":150.1})")})},
    {"16 touching an edge", [](Case& c) { c.stats.visible_box = PixelBox{0, 50, 600, 650}; },
     list({finding("layout.touchesEdge", "info")})},
    {"16 not for a written file",
     [](Case& c) { c.stats.visible_box = PixelBox{100, 50, 700, 650}, c.check_edges = false; }, "[]"},
    {"17 nothing visible",
     [](Case& c) { c.stats = {}, c.stats.transparent_count = 490000; },
     list({finding("layout.empty", "error")})},
    {"18 srgb against adobe rgb", [](Case& c) { c.profile.color.export_profile = PrintColorProfile::AdobeRgb; },
     list({finding("color.profileDiffers", "info", R"({"from":"srgb","to":"adobeRgb"})", "colorProfile")})},
    {"20 no profile", [](Case& c) { c.meta.srgb_chunk = false; }, list({finding("color.noProfile", "warning")})},
    {"22 gray, whatever the class", [](Case& c) { c.meta.channels = ChannelLayout::GrayAlpha; },
     list({finding("color.grayscale", "info")})},
    {"23 at 5 percent", [](Case& c) { c.stats.near_black_count = 50; }, "[]"},
    {"23 past 5 percent", [](Case& c) { c.stats.near_black_count = 51; },
     list({finding("color.nearBlack", "info", R"({"share":0.051,"sharePercent":5.1})", "nearBlackToPureBlack")})},
    {"24 at 98 percent", [](Case& c) { c.stats.border_opaque_share = 0.98; }, "[]"},
    {"24 past 98 percent", [](Case& c) { c.stats.border_opaque_share = 0.981; },
     list({finding("alpha.opaqueBackground", "warning", R"({"borderOpaquePercent":98.1})")})},
    {"24 needs alpha", [](Case& c) { c.stats.border_opaque_share = 1, c.meta.has_alpha = false; }, list({k_missing_warn})},
    {"26 below the warning share", [](Case& c) { semi(c, 1), c.profile.alpha.warn_share = 0.0011; }, "[]"},
    {"26 at the warning share", [](Case& c) { semi(c, 1); }, list({semi_finding("warning", "0.001", "0.1")})},
    {"26 at the error share", [](Case& c) { semi(c, 10); }, list({semi_finding("error", "0.01", "1.0")})},
    {"26 dark garment keeps it", [](Case& c) { semi(c, 5), c.garment = garment(true); },
     list({semi_finding("warning", "0.005", "0.5")})},
    {"26 light garment lowers it", [](Case& c) { semi(c, 5), c.garment = garment(false); },
     list({semi_finding("info", "0.005", "0.5")})},
    {"26 light garment never raises it",
     [](Case& c) { semi(c, 5), c.garment = garment(false), c.profile.alpha.severity_on_light_garment = Severity::Error; },
     list({semi_finding("warning", "0.005", "0.5")})},
    {"26 light garment lowers an error", [](Case& c) { semi(c, 10), c.garment = garment(false); },
     list({semi_finding("info", "0.01", "1.0")})},
    {"26 dtf decides", [](Case& c) { semi(c, 5), c.technique = PrintTechnique::Dtf; },
     list({semi_finding("error", "0.005", "0.5")})},
    {"26 dtf decides after a light garment",
     [](Case& c) {
         // Ten of 1000 reach the error share, the light garment lowers that to info, and DTF then
         // sets its own severity. Warning differs from both earlier stages, so the row proves that
         // DTF has the last word.
         semi(c, 10), c.garment = garment(false), c.technique = PrintTechnique::Dtf,
             c.profile.alpha.severity_for_dtf = Severity::Warning;
     },
     list({semi_finding("warning", "0.01", "1.0")})},
    {"27 ghost pixels",
     [](Case& c) { c.stats.ghost_count = 3, c.stats.ghost_box = PixelBox{1, 2, 4, 3}; },
     list({finding("alpha.ghostPixels", "warning", R"({"count":3.0})", "cleanGhostPixels",
                   R"({"x":1.0,"y":2.0,"width":3.0,"height":1.0})")})},
    {"28 at 0.4", [](Case& c) { c.stats.low_contrast_count = 400, c.garment = garment(true); }, "[]"},
    {"28 past 0.4", [](Case& c) { c.stats.low_contrast_count = 401, c.garment = garment(true); },
     list({finding("contrast.lowOnGarment", "warning", R"({"garment":"Schwarz","sharePercent":40.1})")})},
    {"23 to 28 skipped without pixels",
     [](Case& c) {
         // Without pixels the missing alpha is not reported either, even on an underbase garment,
         // where it would be an error.
         c.pixels = false, c.meta.has_alpha = false, c.garment = garment(true);
         // These counts lie far past their limits, so any use of the statistics would show up as a
         // finding.
         c.stats.near_black_count = 1000, c.stats.low_contrast_count = 1000, c.stats.ghost_count = 5;
         semi(c, 100);
     },
     "[]"},
};

TEST(PrintRules, EachRuleAtItsBoundary) {
    for (const Row& row : k_rows) {
        Case c;
        row.setup(c);
        // Each row gets its own Case, so no change leaks into the next. An extra finding or
        // another order fails the row as well.
        const PrintReport report = c.run();
        EXPECT_EQ(json::to_text(report.findings), row.findings) << row.name;
    }
}

TEST(PrintRules, VerdictFromTheWorstSeverityInfoNeverCounts) {
    struct V {
        std::function<void(Case&)> setup;
        PrintVerdict verdict;
    };
    // The first row has two findings, grayscale and near black, both of severity info, and still
    // counts as Ok. In the last a warning and an error meet, and the error decides.
    const V rows[] = {
        {[](Case& c) { c.meta.channels = ChannelLayout::Gray, c.stats.near_black_count = 500; }, PrintVerdict::Ok},
        {[](Case& c) { c.meta.channels = ChannelLayout::Gray, c.meta.interlaced = true; }, PrintVerdict::Warning},
        {[](Case& c) { c.meta.interlaced = true, c.meta.animated = true; }, PrintVerdict::Error},
    };
    for (const V& v : rows) {
        Case c;
        v.setup(c);
        EXPECT_EQ(c.run().verdict, v.verdict);
    }
}

TEST(PrintRules, PlannedWidthFallsBackToTheDefault) {
    // Zero, negative, infinite and NaN widths count as not given. NaN needs care in the tested
    // code: a check such as w <= 0 is false for it and would let it through.
    for (double w : {0.0, -10.0, std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        Case c;
        // Three inches instead of the usual two, so the default cannot be mistaken for the planned
        // width of a fresh Case. The 600 px motif then has 600 / 3 = 200 dpi.
        c.profile.default_width_mm = 76.2;
        c.planned = w;
        const auto p = c.run().placement;
        EXPECT_EQ(p.planned_width_mm, 76.2) << w;
        EXPECT_EQ(p.effective_dpi, 200.0) << w;
    }
    Case c;
    c.profile.default_width_mm = 76.2;
    c.planned.reset();
    EXPECT_EQ(c.run().placement.planned_width_mm, 76.2);
}

TEST(PrintRules, FitsSafeAreaIsNullWithoutOne) {
    Case c;
    c.profile.safe_area_mm.reset();
    const std::string text = json::to_text(c.run().placement);
    // null means that the question does not arise, as opposed to false for a motif that is too
    // large.
    EXPECT_NE(text.find(R"("fitsPrintArea":true,"fitsSafeArea":null)"), std::string::npos) << text;
}

TEST(PrintRules, RoundsHalvesAwayFromZeroOnTheBinaryValue) {
    // Rounding halves to even would give 2 and -2 here.
    EXPECT_EQ(round_to(2.5, 0), 3);
    EXPECT_EQ(round_to(-2.5, 0), -3);
    EXPECT_EQ(round_to(0.125, 2), 0.13);  // 0.125 is exact in binary
    EXPECT_EQ(round_to(1.005, 2), 1.0);   // 1.005 lies just below in binary
    EXPECT_EQ(round_to(0.0000005, 6), 0.000001);
}

// Colour classes that need a profile in the file.

TEST(PrintRules, ColourClassesFromTheEmbeddedProfile) {
    std::vector<std::uint8_t> p3;
    {
        cmsUInt32Number n = 0;
        cmsSaveProfileToMem(reference_profiles().display_p3, nullptr, &n);
        p3.resize(n);
        cmsSaveProfileToMem(reference_profiles().display_p3, p3.data(), &n);
    }
    Case display;
    // The Case still has srgb_chunk set, so this also shows that an embedded profile outranks the
    // sRGB chunk.
    display.meta.icc_profile = p3;
    // The expected text takes the description from the classifier, so the test does not depend on
    // its wording; without one the name of the class appears in the finding.
    const auto d = classify_icc_profile(p3);
    EXPECT_EQ(json::to_text(display.run().findings),
              list({finding("color.unsupportedProfile", "warning",
                            R"({"profile":)" + json::to_text(d.description.value_or("displayP3")) + "}",
                            "colorProfile")}));
    Case cmyk_file;  // a CMYK file is cmyk whatever its profile says
    cmyk_file.meta.icc_profile = p3;
    cmyk_file.meta.channels = ChannelLayout::Cmyk;
    cmyk_file.pixels = false;
    const auto r = cmyk_file.run();
    EXPECT_EQ(r.color.profile, ColorClass::Cmyk);
    // The channel layout settles the class, but the description of the embedded profile is still
    // reported.
    EXPECT_EQ(r.color.icc_description, d.description);
    Case damaged;
    // Ten bytes cannot hold an ICC header. With no description to show, the finding names the
    // class, "other".
    damaged.meta.icc_profile = std::vector<std::uint8_t>(10, 7);
    EXPECT_EQ(json::to_text(damaged.run().findings),
              list({finding("color.unsupportedProfile", "warning", R"({"profile":"other"})", "colorProfile")}));
}

// Whole reports through the real scan, against the files in testdata.
auto fixture(const std::string& name, const std::string& text) {
    // PV_TESTDATA must be set, because its value goes straight into a std::string.
    const std::string path = std::string(std::getenv("PV_TESTDATA")) + "/" + name;
    // Setting PV_WRITE_FIXTURES, to whatever value, overwrites the expected file first, so the
    // comparison below then passes by itself and proves nothing. The temporary stream is closed at
    // the end of the statement, before the file is opened again.
    if (std::getenv("PV_WRITE_FIXTURES")) std::ofstream(path, std::ios::binary) << text;
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(text, s.str()) << name;
}

auto written(const PrintReport& r) -> std::string {
    json::Writer w;
    serialize_print_report(w, r);
    return w.take();
}

TEST(PrintReportFixtures, FullMotifOnAGarment) {
    const PrintProfile profile = base_profile();
    ImageMeta meta = Case().meta;
    // 2500 bytes lie between the warning limit of 2000 and the maximum of 3000.
    meta.width_px = 40, meta.height_px = 30, meta.file_bytes = 2500;
    DecodedImage image{40, 30, std::vector<std::uint8_t>(40 * 30 * 4, 0)};
    for (std::uint32_t y = 5; y < 25; ++y)
        for (std::uint32_t x = 0; x < 30; ++x) {
            std::uint8_t* p = image.pixels.data() + (y * 40 + x) * 4;
            // The motif spans columns 0 to 29 and rows 5 to 24, so it touches the left edge. Its
            // left half is nearly black and its right half light grey.
            const bool dark = x < 15;
            p[0] = p[1] = p[2] = dark ? 5 : 200;
            // Five pixels of row 12, columns 13 to 17, are half transparent; they straddle the
            // border between dark and light.
            p[3] = (y == 12 && x > 12 && x < 18) ? 128 : 255;
        }
    image.pixels[(2 * 40 + 35) * 4 + 3] = 5;  // a ghost
    const GarmentColor g = garment(true);
    // 30 px across 30 mm are 25.4 dpi, far below the 150 that count as an error. The file name
    // carries an umlaut through the JSON writer.
    const PrintEvaluationInputs in{&image, &meta, "Motiv Ä.png", 30.0, &profile, &g, PrintTechnique::Dtg, true};
    fixture("report_full.json", written(evaluate_print_report(in, k_now)));
}

TEST(PrintReportFixtures, CmykJpegWithoutPixels) {
    const PrintProfile profile = base_profile();
    ImageMeta meta;
    meta.format = ImageFormat::Jpeg;
    // 1200 px exceed the maximum of 1000, and CMYK is an error by itself, hence the verdict below.
    meta.width_px = 1200, meta.height_px = 800, meta.channels = ChannelLayout::Cmyk;
    meta.file_bytes = 1500, meta.dpi_x = meta.dpi_y = 299.996, meta.dpi_source = DpiSource::Jfif;
    // No pixels, no garment and no planned width: the width falls back to the profile's 50.8 mm.
    const PrintEvaluationInputs in{nullptr, &meta, "druck.jpg", std::nullopt, &profile, nullptr,
                                   PrintTechnique::Dtf, true};
    const PrintReport r = evaluate_print_report(in, k_now);
    EXPECT_EQ(r.verdict, PrintVerdict::Error);
    fixture("report_cmyk.json", written(r));
}

TEST(PrintReportFixtures, FullyTransparentPng) {
    PrintProfile profile = base_profile();
    profile.safe_area_mm.reset();
    // Lowered to the height of the image, 10 px, so that the small canvas is no issue of its own.
    profile.min_px_per_side = 10;
    ImageMeta meta = Case().meta;
    meta.width_px = 20, meta.height_px = 10;
    // All bytes are zero, so the scan finds no visible motif and the report has to do without a
    // box.
    const DecodedImage image{20, 10, std::vector<std::uint8_t>(20 * 10 * 4, 0)};
    const PrintEvaluationInputs in{&image, &meta, "leer.png", 100.0, &profile, nullptr, PrintTechnique::Dtg, true};
    fixture("report_transparent.json", written(evaluate_print_report(in, k_now)));
}

}  // namespace
}  // namespace pv
