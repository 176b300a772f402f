/*
 * Checks the parts of a print export one at a time: reading the request from JSON, changing pixels
 * by the chosen fixes, naming the output files and writing the placement record. Most tests run a
 * table of cases through a function whose result, a text or a pixel, can be compared directly, and
 * the request helpers put successes and error messages into one string for that purpose. The fixes
 * work in place on a flat buffer of four bytes per pixel, colour first and alpha last. The helpers
 * share no changing state, and only the test of the written record touches the disk.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/platform/guards.h"
#include "core/printcheck/export_req.h"
#include "core/printcheck/fixes.h"
#include "core/printcheck/placement.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// A complete options object that the cases below alter by text replacement. The fragments they
// look for, such as 280 or "threshold", must stay in here literally, and the first match has to be
// the intended one.
constexpr std::string_view k_options =
    R"({"mode":"trimmed","plannedWidthMm":280,"offsetTopMm":50,"offsetCenterMm":0,"allowUpscale":false,)"
    R"("colorProfile":"adobeRgb","fixes":{"cleanGhostPixels":true,"semiTransparency":"threshold",)"
    R"("nearBlackToPureBlack":false},"writePlacementJson":true,"destination":{"kind":"library"}})";

// Reads the request and writes it out again, so an accepted input shows as its normal form and a
// refused one as the reader's message. Broken JSON gets its own prefix, which keeps a slip in a
// test input from passing as a refusal by the reader.
auto read_req(const std::string& text) -> std::string {
    auto value = json::parse(text);
    if (!value) return "not JSON: " + value.error().to_string();
    auto req = json::decode<PrintExportReq>(*value, json::k_from_value);
    return req ? json::to_text(*req) : req.error().to_string();
}

// Whatever is passed as more lands directly after the profileId value, so it has to begin with its
// own comma.
auto with_options(std::string_view options, std::string_view more = "") -> std::string {
    return std::string(R"({"handleId":"h","profileId":"p")") + std::string(more) + R"(,"options":)" +
           std::string(options) + "}";
}

// Changes the first occurrence only. If from does not occur, find gives npos and
// std::string::replace throws std::out_of_range, so a case cannot quietly run with unchanged
// input.
auto replaced(std::string_view text, std::string_view from, std::string_view to) -> std::string {
    std::string s(text);
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST(PrintExportRequest, ReadsTheRequestByItsRules) {
    // The written form differs from the input on purpose: absent optional keys appear as null, and
    // whole lengths gain a decimal, so 280 becomes 280.0.
    const std::string accepted =
        R"({"handleId":"h","profileId":"p","garmentColorId":null,"technique":null,"options":{"mode":"trimmed",)"
        R"("plannedWidthMm":280.0,"offsetTopMm":50.0,"offsetCenterMm":0.0,"allowUpscale":false,"colorProfile":)"
        R"("adobeRgb","fixes":{"cleanGhostPixels":true,"semiTransparency":"threshold","nearBlackToPureBlack":false},)"
        R"("writePlacementJson":true,"destination":{"kind":"library"}}})";
    struct Case {
        std::string what;
        std::string input;
        std::string expected;  // the written form, or the start of the reader's message
    };
    // A library destination drops a projectId it is given, while a project destination cannot do
    // without one. Reading checks the shape and not the range: a width of -5 passes here and is
    // refused later, when the export is planned.
    const Case cases[] = {
        {"only the required keys", with_options(k_options), accepted},
        {"nulls read as absent", with_options(k_options, R"(,"technique":null,"garmentColorId":null)"), accepted},
        {"extra keys ignored", with_options(replaced(k_options, R"("mode")", R"("x":1,"mode")"), R"(,"y":[1])"),
         accepted},
        {"library with a projectId", with_options(replaced(k_options, R"({"kind":"library"})",
                                                           R"({"kind":"library","projectId":"p1"})")),
         accepted},
        {"negative width passes", with_options(replaced(k_options, "280", "-5")),
         replaced(accepted, "280.0", "-5.0")},
        {"project destination", with_options(replaced(k_options, R"({"kind":"library"})",
                                                      R"({"kind":"project","projectId":"p1"})")),
         replaced(accepted, R"({"kind":"library"})", R"({"kind":"project","projectId":"p1"})")},
        {"no writePlacementJson", with_options(replaced(k_options, R"(,"writePlacementJson":true)", "")),
         "missing field `writePlacementJson`"},
        {"width as text", with_options(replaced(k_options, "280", "\"280\"")), "invalid type"},
        {"width null", with_options(replaced(k_options, "280", "null")), "invalid type"},
        {"project without id", with_options(replaced(k_options, R"({"kind":"library"})", R"({"kind":"project"})")),
         "missing field `projectId`"},
        {"unknown kind", with_options(replaced(k_options, R"("library")", R"("folder")")), "unknown variant"},
        {"letter case", with_options(replaced(k_options, "threshold", "Threshold")), "unknown variant"},
    };
    for (const auto& c : cases) {
        const std::string got = read_req(c.input);
        // An expectation that starts with a brace is a whole request and must match exactly. Any
        // other is only the start of a message, so details that the reader appends do not matter.
        if (c.expected.starts_with("{")) EXPECT_EQ(got, c.expected) << c.what;
        else EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
    }
}

TEST(PrintExportRequest, ReadsAnOptionalTechnique) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Null is a successful read without a technique, not an error. A variant may come as a plain
    // string or as an object with a null value; {"dtf":null} is written back as "dtf". Letter case
    // counts, so "DTG" is unknown.
    const Case cases[] = {{"null", "null"}, {R"("dtg")", R"("dtg")"}, {R"("dtf")", R"("dtf")"},
                          {R"({"dtf":null})", R"("dtf")"}, {R"("DTG")", "unknown variant"}, {"7", "invalid type"}};
    for (const auto& c : cases) {
        auto got = read_optional_technique(*json::parse(c.input));
        const std::string text = got ? json::to_text(*got) : got.error().to_string();
        EXPECT_TRUE(text.starts_with(c.expected)) << c.input << ": " << text;
    }
}

using Pixel = std::array<std::uint8_t, 4>;

// The pixel cases lean on the first two numbers: alpha 10 lies below 13 and alpha 250 above 242,
// so both stay as they are, while 100 lies between them and gets fixed.
AlphaRules rules() { return AlphaRules{13, 242, 12, 1, 0.001, 0.01, Severity::Info, Severity::Error}; }

// Sets textile_hex and leaves hex empty, so the blend cases also show that the textile value alone
// is enough.
auto garment(std::string hex) -> std::optional<GarmentColor> {
    GarmentColor g;
    g.id = "g";
    g.textile_hex = std::move(hex);
    return g;
}

// A 1 x 1 image (no edge to spare the pixel) through the fixes.
auto fixed_pixel(Pixel p, SemiTransparencyFix fix, bool near_black, std::optional<GarmentColor> g = std::nullopt)
    -> Pixel {
    // The fixes change the buffer they are given, hence the copy. The check is an EXPECT because
    // the ASSERT macros return without a value and would not compile in a function that returns a
    // Pixel.
    std::vector<std::uint8_t> buf(p.begin(), p.end());
    EXPECT_THAT(apply_export_fixes(buf, 1, 1, near_black, fix, g, rules()), IsOk());
    return {buf[0], buf[1], buf[2], buf[3]};
}

TEST(ExportFixes, EachFixOnSinglePixels) {
    using F = SemiTransparencyFix;
    struct Case {
        std::string what;
        Pixel in;
        F fix;
        bool near_black;
        std::optional<GarmentColor> garment;
        Pixel out;
    };
    // Threshold cuts between 127 and 128. Blending mixes by alpha / 255 and leaves the pixel
    // opaque: black at 128 on white gives 255 * (255 - 128) / 255 = 127, and 200 at 64 on black
    // gives 200 * 64 / 255 = 50.2, stored as 50.
    const Case cases[] = {
        {"threshold 127", {9, 9, 9, 127}, F::Threshold, false, {}, {9, 9, 9, 0}},
        {"threshold 128", {9, 9, 9, 128}, F::Threshold, false, {}, {9, 9, 9, 255}},
        {"blend on white", {0, 0, 0, 128}, F::BlendWithGarment, false, garment("#ffffff"), {127, 127, 127, 255}},
        {"blend on black", {200, 200, 200, 64}, F::BlendWithGarment, false, garment("#000000"), {50, 50, 50, 255}},
        {"above semiMax untouched", {9, 9, 9, 250}, F::Threshold, false, {}, {9, 9, 9, 250}},
        {"below semiMin untouched", {9, 9, 9, 10}, F::Threshold, false, {}, {9, 9, 9, 10}},
        {"keep", {9, 9, 9, 100}, F::Keep, false, {}, {9, 9, 9, 100}},
        {"near black 12", {12, 12, 12, 255}, F::Keep, true, {}, {0, 0, 0, 255}},
        {"near black 13 stays", {13, 13, 13, 255}, F::Keep, true, {}, {13, 13, 13, 255}},
        {"green 17", {0, 17, 0, 255}, F::Keep, true, {}, {0, 0, 0, 255}},
        {"red 60 stays", {60, 0, 0, 255}, F::Keep, true, {}, {60, 0, 0, 255}},
        {"faint skipped", {5, 5, 5, 12}, F::Keep, true, {}, {5, 5, 5, 12}},
        {"threshold first, then skipped", {5, 5, 5, 100}, F::Threshold, true, {}, {5, 5, 5, 0}},
    };
    // The near-black cases show that the largest channel does not decide: green 17 turns black
    // while grey 13 stays. The last case pins the order of the fixes. Threshold first takes alpha
    // 100 to 0, and the near-black step then passes over the pixel, so its colour remains 5, 5, 5
    // instead of becoming 0.
    for (const auto& c : cases) EXPECT_EQ(fixed_pixel(c.in, c.fix, c.near_black, c.garment), c.out) << c.what;
}

TEST(ExportFixes, HalftoneFollowsTheTileAndEdgesAreSpared) {
    std::vector<std::uint8_t> buf(8 * 8 * 4, 0);
    // One alpha for the whole plane makes the result depend on the position in the tile alone.
    // With neither transparent nor opaque neighbours, no pixel here counts as an edge.
    for (std::size_t i = 0; i < 64; ++i) buf[i * 4 + 3] = 100;
    ASSERT_THAT(apply_export_fixes(buf, 8, 8, false, SemiTransparencyFix::Halftone, std::nullopt, rules()), IsOk());
    EXPECT_EQ(buf[3], 255);                  // (0, 0): threshold 2
    EXPECT_EQ(buf[(7 * 8 + 0) * 4 + 3], 0);  // (0, 7): threshold 254

    // transparent | semi | opaque: the semi pixel lies on an edge.
    std::vector<std::uint8_t> edge = {0, 0, 0, 0, 9, 9, 9, 100, 9, 9, 9, 255};
    ASSERT_THAT(apply_export_fixes(edge, 3, 1, false, SemiTransparencyFix::Threshold, std::nullopt, rules()), IsOk());
    // Byte 7 is the alpha of the middle pixel. Away from an edge, threshold would have turned 100
    // into 0.
    EXPECT_EQ(edge[7], 100);
}

TEST(ExportFixes, BlendNeedsAUsableGarmentColourAndChangesNothingWithout) {
    struct Case {
        std::optional<GarmentColor> garment;
        std::string reason;
    };
    const Case cases[] = {{std::nullopt, "Für „mit Textilfarbe verrechnen“ wird eine Textilfarbe benötigt"},
                          {garment("#12345"), "Textilfarbe ist kein gültiger Hex-Wert"}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buf = {9, 9, 9, 100};
        // Near-black is switched on although the call must fail. This dark pixel would be a
        // candidate for it, so an unchanged buffer shows that the garment colour is checked before
        // any pixel is written.
        auto r = apply_export_fixes(buf, 1, 1, true, SemiTransparencyFix::BlendWithGarment, c.garment, rules());
        ASSERT_THAT(r, IsError());
        const auto* e = r.error().get_if<PrintError::InvalidInput>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->field, "garmentColorId");
        EXPECT_EQ(e->reason, c.reason);
        EXPECT_EQ(buf, (std::vector<std::uint8_t>{9, 9, 9, 100}));
    }
}

TEST(ExportFixes, CleanResampledAlpha) {
    // Four pixels, one on each side of both limits. Alpha 12 is below the 13 passed in and clears
    // the colour too, while 13 stays; 240 is raised to 255 and 239 stays. The upper limit is not
    // an argument of this call.
    std::vector<std::uint8_t> buf = {200, 10, 10, 12, 200, 10, 10, 13, 200, 10, 10, 240, 200, 10, 10, 239};
    clean_resampled_alpha(buf, 13);
    EXPECT_EQ(buf, (std::vector<std::uint8_t>{0, 0, 0, 0, 200, 10, 10, 13, 200, 10, 10, 255, 200, 10, 10, 239}));
}

TEST(ExportNames, FileNamesByModeAndWidth) {
    using M = PrintExportMode;
    struct Case {
        std::string stem;
        PrintProductKind product;
        PrintPlacement placement;
        M mode;
        double width;
        std::string expected;
    };
    const auto tee = PrintProductKind::Tee;
    const auto front = PrintPlacement::Front;
    // Widths are rounded to one decimal and a trailing zero is dropped. The rounding works on the
    // stored double: 12.95 lies slightly below its decimal value and gives 12.9, where rounding
    // 12.95 * 10 would give 13, and the exact tie 0.25 goes to the even digit, 0.2. In full-area
    // mode the width does not appear in the name.
    const Case cases[] = {
        {"Logo", tee, front, M::Trimmed, 280, "Logo_tee-front_280mm_300dpi.png"},
        {"Logo", tee, front, M::Trimmed, 280.04, "Logo_tee-front_280mm_300dpi.png"},
        {"Logo", tee, front, M::Trimmed, 280.06, "Logo_tee-front_280.1mm_300dpi.png"},
        {"Logo", tee, front, M::Trimmed, 280.05, "Logo_tee-front_280.1mm_300dpi.png"},
        {"Logo", tee, front, M::Trimmed, 99.95, "Logo_tee-front_100mm_300dpi.png"},
        {"Logo", tee, front, M::Trimmed, 12.95, "Logo_tee-front_12.9mm_300dpi.png"},
        {"Logo", tee, front, M::Trimmed, 0.25, "Logo_tee-front_0.2mm_300dpi.png"},
        {"Logo", PrintProductKind::Hoodie, PrintPlacement::SleeveLeft, M::FullArea, 280,
         "Logo_hoodie-sleeve-left_flaeche_300dpi.png"},
        {"Logo", tee, PrintPlacement::SleeveRight, M::FullArea, 1, "Logo_tee-sleeve-right_flaeche_300dpi.png"},
        {"a/b:c", tee, front, M::Trimmed, 280, sanitize_file_name("a/b:c") + "_tee-front_280mm_300dpi.png"},
        {"", tee, front, M::Trimmed, 280, "Unbenannt_tee-front_280mm_300dpi.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(export_file_name(c.stem, c.product, c.placement, c.mode, c.width), c.expected) << c.stem << " " << c.width;
    // The case above builds its expected name with sanitize_file_name itself, so this line is what
    // shows that the separators are really gone.
    EXPECT_EQ(sanitize_file_name("a/b:c").find_first_of("/:"), std::string::npos);
}

TEST(ExportNames, PlacementRecordPathBesideThePrintFile) {
    struct Case {
        std::string file;
        std::string expected;
    };
    // Only the last extension is replaced, so a.b.png keeps its a.b. A name that is nothing but
    // .png has no extension in std::filesystem and stays whole, a path without a file name falls
    // back to export, and a byte that is not valid UTF-8 becomes U+FFFD, written as EF BF BD.
    const Case cases[] = {{"/x/Logo_tee-front_280mm_300dpi.png", "/x/Logo_tee-front_280mm_300dpi.shirtigo.json"},
                          {"/x/a.b.png", "/x/a.b.shirtigo.json"},
                          {"/x/.png", "/x/.png.shirtigo.json"},
                          {"/x/ohne", "/x/ohne.shirtigo.json"},
                          {"/x/", "/x/export.shirtigo.json"},
                          {"/x/\xff.png", "/x/\xEF\xBF\xBD.shirtigo.json"}};
    for (const auto& c : cases) EXPECT_EQ(placement_json_path(c.file).string(), c.expected) << c.file;
}

TEST(ExportNames, PlacementRecordIsWrittenKeyByKey) {
    PrintProfile profile;
    profile.product.provider_product_id = "organic-shirt";
    profile.placement = PrintPlacement::Front;
    test::TempDir dir("pv-placement");
    const auto path = dir / "Logo.shirtigo.json";
    auto record = build_placement_record(profile, PrintTechnique::Dtg, PlacementLengths{280, 50, 0}, "Logo.png",
                                         std::string(64, 'a'), 3307, 4000, PrintColorProfile::Srgb,
                                         "2026-03-14T09:26:53Z");
    ASSERT_THAT(write_placement_json(path, record), IsOk());
    // Comparing the whole text pins the order of the keys, the indentation and the final newline,
    // as well as whole lengths being written with a decimal.
    EXPECT_EQ(test::read_file(path), R"({
  "formatVersion": 1,
  "provider": "shirtigo",
  "product": "organic-shirt",
  "processingarea_type": "front",
  "processingmethod": "dtg",
  "width_mm": 280.0,
  "offset_top_mm": 50.0,
  "offset_center_mm": 0.0,
  "force_position": false,
  "file": "Logo.png",
  "sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "widthPx": 3307,
  "heightPx": 4000,
  "colorProfile": "srgb",
  "createdBy": "Plovan Studio 0.1.0",
  "createdAt": "2026-03-14T09:26:53Z"
}
)");
    // The record spells the placement with an underscore, sleeve_right, whereas the file names use
    // sleeve-right.
    profile.placement = PrintPlacement::SleeveRight;
    auto odd = build_placement_record(profile, PrintTechnique::Dtf, PlacementLengths{508.0 / 3.0, 12.345, -1.5},
                                      "x.png", "", 1, 1, PrintColorProfile::AdobeRgb, "t");
    // 508 / 3 = 169.333... is cut to two decimals, while the top offset keeps its third one.
    EXPECT_EQ(odd.width_mm, 169.33);
    EXPECT_EQ(odd.offset_top_mm, 12.345);
    EXPECT_EQ(odd.processingarea_type, "sleeve_right");
    EXPECT_EQ(odd.processingmethod, "dtf");
}

}  // namespace
}  // namespace pv
