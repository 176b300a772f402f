/*
 * Feeds JSON text through the readers for mockup templates, variants and print areas, and compares
 * one string per case. That string is the record written back in its normal form when reading
 * succeeds, and the exact error message when it fails, so a single table can hold both kinds of
 * row. Shared constants pair an input fragment with the text it is expected to be written as, and
 * the helper below splices them into whole templates. Because messages are compared word for word,
 * a change of wording or of the order in which faults are found fails here.
 */
#include "core/brand/mockup.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/brand/kit_case.h"

namespace pv {
namespace {

using test::KitCase;
using test::read_outcome;

// Holds four of the seven layer members. The written form next to it lists all seven, with null
// for the three that were left out.
const std::string k_layers = R"({"mask":"m","shade":"s","light":"l","displace":"d"})";
const std::string k_layers_written =
    R"({"mask":"m","shade":"s","light":"l","displace":"d","texture":null,"heather":null,"background":null})";
// Mixes the two accepted point forms, [x,y] arrays and objects, and gives one object y before x.
// The written form has objects only, x first, and whole numbers gain a decimal part: 10 becomes
// 10.0.
const std::string k_quad = R"({"quad":[[0,0],{"x":10,"y":0},[10,20],{"y":20,"x":0}]})";
const std::string k_quad_written =
    R"({"quad":[{"x":0.0,"y":0.0},{"x":10.0,"y":0.0},{"x":10.0,"y":20.0},{"x":0.0,"y":20.0}]})";

// The text in members is pasted straight after the print area, so it must start with a comma. The
// base lacks displaceStrengthPx and variants, and a caller has to supply both to get a template
// that reads.
std::string template_with(const std::string& members) {
    return R"({"id":"tee-front","title":"T-Shirt vorne","product":"tee","view":"front","canvas":[2000,2000],)"
           R"("printProfileId":"tee-std","printArea":)" +
           k_quad + members + "}";
}

// Left without its closing brace so that each row can append the remaining members. It is built
// from k_quad_written during static initialisation, which runs top to bottom within one source
// file, so that constant has to stay above this one.
const std::string k_head_written =
    R"({"id":"tee-front","title":"T-Shirt vorne","product":"tee","view":"front",)"
    R"("canvas":{"width":2000.0,"height":2000.0},"printProfileId":"tee-std","printArea":)" +
    k_quad_written;

// Covers the object form, the positional array form and the enum spellings of a whole template.
// Reading stops at the first fault in input order, and missing members are reported only after the
// present ones were read: a bad view is named even though title is absent as well.
TEST(MockupTemplates, ReadAsTheirPartsSayAndReportExactly) {
    const std::string variant = R"({"exposure":"dark","layers":)" + k_layers + R"(,"colorIds":["black"]})";
    // The array form takes exactly nine values in member order. Eight give "invalid length 8" and
    // ten ask for fewer elements. An empty quad is still reported ahead of the short outer array,
    // since elements are read before the count is known to be wrong. The unknown member "comment"
    // is dropped, a negative strength is accepted, and the string "12" is not converted to a
    // number.
    const std::vector<KitCase> cases = {
        {template_with(R"(,"displaceStrengthPx":12,"variants":[)" + variant + R"(],"comment":"x")"),
         k_head_written + R"(,"displaceStrengthPx":12.0,"variants":[{"exposure":"dark","layers":)" + k_layers_written +
             R"(,"colorIds":["black"]}]})"},
        {template_with(R"(,"displaceStrengthPx":-1.5,"variants":[])"),
         k_head_written + R"(,"displaceStrengthPx":-1.5,"variants":[]})"},
        {template_with(R"(,"variants":[])"), "missing field `displaceStrengthPx`"},
        {template_with(R"(,"displaceStrengthPx":"12","variants":[])"),
         R"(invalid type: string "12", expected f64)"},
        {R"({"id":"x","product":"shirt"})", "unknown variant `shirt`, expected `tee` or `hoodie`"},
        {R"({"id":"x","view":"side"})", "unknown variant `side`, expected `front` or `back`"},
        {R"({"id":"x","view":{"back":{}}})", "invalid type: map, expected unit"},
        {R"({"id":"x","view":{"back":null}})", "missing field `title`"},
        {R"({"id":"x","canvas":[1,2,3]})", "invalid length 3, expected fewer elements in array"},
        {R"({"id":"x","canvas":[1]})", "invalid length 1, expected struct Size with 2 elements"},
        {R"(["id","t","tee","back",[1,2],"p",{"quad":[[0,0],[1,0],[1,1],[0,1]]},0,[]])",
         R"({"id":"id","title":"t","product":"tee","view":"back","canvas":{"width":1.0,"height":2.0},)"
         R"("printProfileId":"p","printArea":{"quad":[{"x":0.0,"y":0.0},{"x":1.0,"y":0.0},{"x":1.0,"y":1.0},)"
         R"({"x":0.0,"y":1.0}]},"displaceStrengthPx":0.0,"variants":[]})"},
        {R"(["id","t","tee","back",[1,2],"p",{"quad":[]},0])",
         "invalid length 0, expected an array of length 4"},
        {R"(["id","t","tee","back",[1,2],"p",[[[0,0],[1,0],[1,1],[0,1]]],0])",
         "invalid length 8, expected struct MockupTemplate with 9 elements"},
        {R"(["id","t","tee","back",[1,2],"p",[[[0,0],[1,0],[1,1],[0,1]]],0,[],1])",
         "invalid length 10, expected fewer elements in array"},
        {R"(["id","t","tee","back",[1,2],"p",[],0,[]])",
         "invalid length 0, expected struct MockupPrintArea with 1 element"},
        {R"(["id","t","tee","back",[1,2],"p",[[[0,0],[1,0],[1,1],[0,1]],2],0,[]])",
         "invalid length 2, expected fewer elements in array"},
        {"7", "invalid type: integer `7`, expected struct MockupTemplate"},
    };
    // The input is streamed into the failure message because the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(read_outcome<MockupTemplate>(c.input), c.expected) << c.input;
}

TEST(MockupTemplates, VariantsLayerSetsAndQuads) {
    // An optional layer may be absent or null in the object form, and both are written as null.
    // The array form has no way to leave one out: six values fail even though the seventh would be
    // optional. An enum can also be a map with one key and a null value, so {"dark":null} reads as
    // "dark".
    const std::vector<KitCase> variants = {
        {R"({"exposure":"light","layers":{"mask":"m","shade":"s","light":"l","background":null},"colorIds":[]})",
         R"({"exposure":"light","layers":{"mask":"m","shade":"s","light":"l","displace":null,"texture":null,)"
         R"("heather":null,"background":null},"colorIds":[]})"},
        {R"({"exposure":"light","layers":{"mask":"m","shade":"s","light":"l","background":1},"colorIds":[]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"exposure":"light","layers":{"mask":"m","shade":"s"},"colorIds":[]})", "missing field `light`"},
        {R"({"exposure":"Dark","layers":{},"colorIds":[]})", "unknown variant `Dark`, expected `light` or `dark`"},
        {R"({"exposure":{"dark":null},"layers":["m","s","l",null,null,null,"b"],"colorIds":["x","y"]})",
         R"({"exposure":"dark","layers":{"mask":"m","shade":"s","light":"l","displace":null,"texture":null,)"
         R"("heather":null,"background":"b"},"colorIds":["x","y"]})"},
        {R"({"exposure":"dark","layers":["m","s","l",null,null,null],"colorIds":[]})",
         "invalid length 6, expected struct MockupLayerSet with 7 elements"},
        {R"({"exposure":"dark","layers":{"mask":"m","shade":"s","light":"l"},"colorIds":"black"})",
         R"(invalid type: string "black", expected a sequence)"},
        {R"(["dark"])", "invalid length 1, expected struct MockupVariant with 3 elements"},
    };
    for (const auto& c : variants) EXPECT_EQ(read_outcome<MockupVariant>(c.input), c.expected) << c.input;

    // A quad needs exactly four points. Three give "invalid length 3", while a fifth yields the
    // "fewer elements" message. In [[0,0],"p"] the wrong type of the second point is reported, not
    // the short length, because the points are read one by one.
    const std::vector<KitCase> quads = {
        {k_quad, k_quad_written},
        {R"({"quad":[[0,0],[1,0],[1,1]]})", "invalid length 3, expected an array of length 4"},
        {R"({"quad":[[0,0],[1,0],[1,1],[0,1],[2,2]]})", "invalid length 5, expected fewer elements in array"},
        {R"({"quad":{"a":[0,0]}})", "invalid type: map, expected an array of length 4"},
        {R"({"quad":[[0,0],[1],[1,1],[0,1]]})", "invalid length 1, expected struct Point with 2 elements"},
        {R"({"quad":[[0,0],[1,0,0],[1,1],[0,1]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"quad":[[0,0],"p"]})", R"(invalid type: string "p", expected struct Point)"},
        {R"({"quad":null})", "invalid type: unit value, expected an array of length 4"},
        {R"({})", "missing field `quad`"},
    };
    for (const auto& c : quads) EXPECT_EQ(read_outcome<MockupPrintArea>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace pv
