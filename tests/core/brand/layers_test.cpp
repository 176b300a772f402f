/*
 * Checks how the social layers are read, with the kind of layer chosen by a type tag that is
 * either a key or the first element of an array. The first test is a table of texts and exact
 * outcomes, many of them made by changing one key of a shared text layer. The second walks over
 * one sample of each kind, sets its fields to null one after another and expects a refusal that
 * names the field's type. Both go through read_outcome, so the expected strings depend on the
 * writer's key order and number format too.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/brand/social.h"
#include "tests/core/brand/kit_case.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

using test::KitCase;
using test::read_outcome;

// Gives rect as an array and sizes as whole numbers on purpose, so that the written form differs
// from the input.
const std::string k_text =
    R"({"type":"text","id":"headline","slot":"title","rect":[60,80,960,240],"fontFamily":"Brand Sans",)"
    R"("fontWeight":700,"sizePx":96,"minSizePx":48,"lineHeight":1.1,"letterSpacingEm":-0.01,"color":"#1a1a1a",)"
    R"("align":"center","valign":"bottom","transform":"uppercase","maxLines":2,"defaultText":"Neue Kollektion"})";
// Fields of type f64 gain a decimal part, such as 96 to 96.0, while the u32 fields fontWeight and
// maxLines stay 700 and 2. The rect comes back as an object with named sides.
const std::string k_text_written =
    R"({"type":"text","id":"headline","slot":"title","rect":{"x":60.0,"y":80.0,"width":960.0,"height":240.0},)"
    R"("fontFamily":"Brand Sans","fontWeight":700,"sizePx":96.0,"minSizePx":48.0,"lineHeight":1.1,)"
    R"("letterSpacingEm":-0.01,"color":"#1a1a1a","align":"center","valign":"bottom","transform":"uppercase",)"
    R"("maxLines":2,"defaultText":"Neue Kollektion"})";

// The value is JSON text, so a string needs its own quotes inside the argument. A key the layer
// lacks is added, which is how the fill row tests that unknown keys are dropped. Both parse
// results are used unchecked, so the arguments must be valid JSON.
std::string text_with(const std::string& key, const std::string& value) {
    auto v = json::parse(k_text);
    v->set(key, *json::parse(value));
    return json::to_text(*v);
}

// In array form the tag is taken off before counting: ["image","a","s",[0,0,1,1],"cover",8] has 6
// elements but is reported as length 5. A layer's own tag must be a name, so {"type":1} is
// refused, yet a fill inside a layer may use an index: 2 is read as image, 3 lies outside 0 <= i <
// 3, and 1.0 is no identifier at all. The align of a text layer accepts {"center":{}}, while the
// variant of a logo refuses {"light":{}}.
TEST(SocialLayers, ReadAsTheirPartsSayAndReportExactly) {
    const std::vector<KitCase> cases = {
        {k_text, k_text_written},
        {text_with("fontWeight", "700.0"), "invalid type: floating point `700.0`, expected u32"},
        {text_with("maxLines", "-1"), "invalid value: integer `-1`, expected u32"},
        {text_with("maxLines", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {text_with("maxLines", "1e1"), "invalid type: floating point `10.0`, expected u32"},
        {text_with("fill", R"({"type":"solid","color":"#f00"})"), k_text_written},
        {text_with("align", R"("CENTER")"), "unknown variant `CENTER`, expected one of `left`, `center`, `right`"},
        {text_with("align", R"({"center":null})"), k_text_written},
        {text_with("align", R"({"center":{}})"), k_text_written},
        {text_with("align", R"({"center":1})"), "invalid type: integer `1`, expected unit"},
        {text_with("align", R"({})"), "invalid value: map, expected map with a single key"},
        {text_with("align", "5"), "invalid type: integer `5`, expected string or map"},
        {text_with("valign", R"("center")"), "unknown variant `center`, expected one of `top`, `middle`, `bottom`"},
        {text_with("transform", R"("upper")"), "unknown variant `upper`, expected `none` or `uppercase`"},
        {text_with("rect", "[0,0,1,1,9]"), "invalid length 5, expected 4 elements in sequence"},
        {text_with("rect", "[0,0,1]"), "invalid length 3, expected struct Rect with 4 elements"},
        {R"({"type":"image","id":"a","slot":"s","rect":[0,0,1,1],"fit":"cover","radiusPx":12,"required":true})",
         R"({"type":"image","id":"a","slot":"s","rect":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"fit":"cover",)"
         R"("radiusPx":12.0,"required":true})"},
        {R"({"type":"image","id":"a","slot":"s","rect":[0,0,1,1],"fit":"cover","radiusPx":12,"required":"yes"})",
         R"(invalid type: string "yes", expected a boolean)"},
        {R"(["image","a","s",[0,0,1,1],"cover",8,true])",
         R"({"type":"image","id":"a","slot":"s","rect":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"fit":"cover",)"
         R"("radiusPx":8.0,"required":true})"},
        {R"(["image","a","s",[0,0,1,1],"cover",8])",
         "invalid length 5, expected struct variant SocialLayer::Image with 6 elements"},
        {R"(["image","a","s",[0,0,1,1],"cover",8,true,1])", "invalid length 7, expected 6 elements in sequence"},
        {R"(["grain"])", "invalid length 0, expected struct variant SocialLayer::Grain with 3 elements"},
        {R"(["text","a"])", "invalid length 1, expected struct variant SocialLayer::Text with 15 elements"},
        {R"(["shape","a"])", "invalid length 1, expected struct variant SocialLayer::Shape with 5 elements"},
        {R"(["logo","a"])", "invalid length 1, expected struct variant SocialLayer::Logo with 3 elements"},
        {R"(["scanlines","a"])", "invalid length 1, expected struct variant SocialLayer::Scanlines with 3 elements"},
        {R"(["logo","l",[0,0,5,5],"dark"])",
         R"({"type":"logo","id":"l","rect":{"x":0.0,"y":0.0,"width":5.0,"height":5.0},"variant":"dark"})"},
        {R"({"type":"logo","id":"l","rect":[0,0,5,5],"variant":"Light"})",
         "unknown variant `Light`, expected `light` or `dark`"},
        {R"({"type":"logo","id":"l","rect":[0,0,5,5],"variant":{"light":{}}})", "invalid type: map, expected unit"},
        {R"({"type":"shape","id":"s","rect":[0,0,1,1],"fill":{"type":"solid","color":"#f00"},"radiusPx":0})",
         "missing field `opacity`"},
        // Inside a layer a fill's type may be its index.
        {R"({"type":"shape","id":"s","rect":[0,0,1,1],"fill":{"type":2,"url":"u","fit":"cover"},"radiusPx":0,"opacity":1})",
         R"({"type":"shape","id":"s","rect":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},)"
         R"("fill":{"type":"image","url":"u","fit":"cover"},"radiusPx":0.0,"opacity":1.0})"},
        {R"({"type":"shape","id":"s","rect":[0,0,1,1],"fill":[0,"#f00"],"radiusPx":0,"opacity":1})",
         R"({"type":"shape","id":"s","rect":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},)"
         R"("fill":{"type":"solid","color":"#f00"},"radiusPx":0.0,"opacity":1.0})"},
        {R"({"type":"shape","id":"s","fill":{"type":3}})", "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {R"({"type":"shape","id":"s","fill":{"type":1.0}})", "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"type":"shape","id":"s","fill":["linearGradient",0,[],1]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"grain","id":"g","opacity":0.2,"seed":7})", R"({"type":"grain","id":"g","opacity":0.2,"seed":7.0})"},
        {R"({"type":"grain"})", "missing field `id`"},
        {R"({"id":"g","opacity":0.2,"seed":7})", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"type":"scanlines","id":"s","opacity":0.1,"spacingPx":3,"seed":9})",
         R"({"type":"scanlines","id":"s","opacity":0.1,"spacingPx":3.0})"},
        {R"({"type":"Image"})", "unknown variant `Image`, expected one of `image`, `text`, `shape`, `logo`, `grain`, `scanlines`"},
        {R"({"type":"video"})", "unknown variant `video`, expected one of `image`, `text`, `shape`, `logo`, `grain`, `scanlines`"},
        {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum SocialLayer"},
        {R"("text")", R"(invalid type: string "text", expected internally tagged enum SocialLayer)"},
        {"null", "invalid type: unit value, expected internally tagged enum SocialLayer"},
    };
    // Wrong values outrank missing keys here too: the shape with fill type 3 has no rect, radiusPx
    // or opacity, but the fill is what gets reported. Surplus elements are worded differently from
    // the brand records, as "expected 6 elements in sequence".
    for (const auto& c : cases) EXPECT_EQ(read_outcome<SocialLayer>(c.input), c.expected) << c.input;
}

// No layer field is optional, so null must be refused for each of them and not be read as absent.
TEST(SocialLayers, NullIsRefusedForEveryField) {
    // One entry serves every layer that has the key, which works because a field such as opacity
    // has the same type wherever it occurs. A field without an entry makes at() throw below, so a
    // sample cannot gain a key that goes unchecked.
    const std::map<std::string, std::string> expected_by_key = {
        {"id", "a string"}, {"slot", "a string"}, {"rect", "struct Rect"}, {"fit", "string or map"},
        {"radiusPx", "f64"}, {"required", "a boolean"}, {"fontFamily", "a string"}, {"fontWeight", "u32"},
        {"sizePx", "f64"}, {"minSizePx", "f64"}, {"lineHeight", "f64"}, {"letterSpacingEm", "f64"},
        {"color", "a string"}, {"align", "string or map"}, {"valign", "string or map"},
        {"transform", "string or map"}, {"maxLines", "u32"}, {"defaultText", "a string"},
        {"fill", "internally tagged enum Fill"}, {"opacity", "f64"}, {"variant", "string or map"},
        {"seed", "f64"}, {"spacingPx", "f64"},
    };
    // One sample per kind of layer, each with its full set of fields, since only keys present in
    // the sample are tried.
    const std::vector<std::string> layers = {
        R"({"type":"image","id":"a","slot":"s","rect":[0,0,1,1],"fit":"cover","radiusPx":12,"required":true})",
        k_text,
        R"({"type":"shape","id":"s","rect":[0,0,1,1],"fill":["solid","#f00"],"radiusPx":0,"opacity":1})",
        R"({"type":"logo","id":"l","rect":[0,0,5,5],"variant":"light"})",
        R"({"type":"grain","id":"g","opacity":0.2,"seed":7})",
        R"({"type":"scanlines","id":"s","opacity":0.1,"spacingPx":3})",
    };
    std::size_t checked = 0;
    for (const auto& text : layers) {
        auto layer = json::parse(text);
        ASSERT_THAT(layer, IsOk());
        // Proves that the unchanged sample is readable, so a later refusal comes from the null
        // alone. Messages put field names in backticks, so the quoted key appears when the layer
        // was written back.
        EXPECT_NE(read_outcome<SocialLayer>(text).find("\"type\""), std::string::npos) << text;
        for (const auto& member : layer->as_object()) {
            // The tag selects which layer is read, so it is not a field of one, and the table
            // above has no entry for it.
            if (member.name == "type") continue;
            // Works on a fresh copy each time, which keeps it to one null per attempt and leaves
            // the object being looped over untouched.
            json::Value changed = *layer;
            // A default-made Value is JSON null, which the readers report as "unit value".
            changed.set(member.name, json::Value());
            EXPECT_EQ(read_outcome<SocialLayer>(json::to_text(changed)),
                      "invalid type: unit value, expected " + expected_by_key.at(member.name))
                << member.name << " in " << text;
            ++checked;
        }
    }
    // The terms follow the order of the samples and match the element counts in the array messages
    // above, such as 15 for text. The sum of 35 catches a sample that lost a field, which the loop
    // alone would pass over without failing.
    EXPECT_EQ(checked, 6u + 15u + 5u + 3u + 3u + 3u);
}

}  // namespace
}  // namespace pv
