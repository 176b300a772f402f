/*
 * Pins down the JSON form of print findings in both directions. A list is written, compared with
 * the exact text and read back to an equal list; texts whose parameters do not fit their rule have
 * to be refused with a telling message.
 */
#include "core/printcheck/report.h"

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// A finding reads back as written, and its parameters are read as its own rule's.
TEST(PrintFindingJson, ReadsBackWhatItWritesWithTheRulesOwnParameters) {
    // The three findings cover empty parameters, a number with a region and a fix, and two
    // strings.
    const std::vector<PrintFinding> findings{
        {Severity::Error, print_params<PrintRuleId::LayoutEmpty>(), std::nullopt, std::nullopt},
        {Severity::Warning, print_params<PrintRuleId::AlphaGhostPixels>({12}), Rect{1, 2, 3, 4},
         PrintFix::CleanGhostPixels},
        {Severity::Info, print_params<PrintRuleId::ColorProfileDiffers>({"adobeRgb", "srgb"}), std::nullopt,
         PrintFix::ColorProfile},
    };
    const std::string text = json::to_text(findings);
    // The exact text fixes the key order, 12.0 for a whole number, and null, not a left-out key,
    // for a missing region or fix.
    EXPECT_EQ(text,
              R"([{"ruleId":"layout.empty","severity":"error","params":{},"region":null,"fix":null},)"
              R"({"ruleId":"alpha.ghostPixels","severity":"warning","params":{"count":12.0},)"
              R"("region":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"fix":"cleanGhostPixels"},)"
              R"({"ruleId":"color.profileDiffers","severity":"info","params":{"from":"adobeRgb","to":"srgb"},)"
              R"("region":null,"fix":"colorProfile"}])");
    // Going through json::encode first must give the same text as writing directly.
    EXPECT_EQ(json::to_text(json::encode(findings)), text);
    auto read = json::from_text<std::vector<PrintFinding>>(text);
    ASSERT_THAT(read, IsOk());
    EXPECT_EQ(*read, findings);
    // No rule id was passed when the finding was built; it follows from the type of its
    // parameters.
    EXPECT_EQ((*read)[1].rule_id(), PrintRuleId::AlphaGhostPixels);
}

TEST(PrintFindingJson, RefusesParametersThatAreNotTheRulesOwn) {
    struct Case {
        std::string_view text;
        std::string_view fault;
    };
    // A missing parameter, one of the wrong type and an unknown rule.
    const Case cases[] = {
        {R"({"ruleId":"alpha.ghostPixels","severity":"warning","params":{"dpi":72},"region":null,"fix":null})",
         "missing field `count`"},
        {R"({"ruleId":"contrast.lowOnGarment","severity":"warning","params":{"garment":7,"sharePercent":50},)"
         R"("region":null,"fix":null})",
         "invalid type: integer `7`, expected a string"},
        {R"({"ruleId":"layout.future","severity":"warning","params":{},"region":null,"fix":null})",
         "unknown variant `layout.future`"},
    };
    for (const auto& c : cases) {
        auto read = json::from_text<PrintFinding>(c.text);
        ASSERT_THAT(read, IsError()) << c.text;
        // The fault only has to occur somewhere in the message, so more text may surround it.
        EXPECT_NE(read.error().message.find(c.fault), std::string::npos) << read.error().message;
    }
}

}  // namespace
}  // namespace pv
