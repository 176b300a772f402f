/*
 * Runs JSON text through the readers for social templates and for fills, and compares the outcome
 * as one string: the rewritten record or the exact error message. The template table looks at
 * required and optional members, formats, sizes and rectangles. The fill table looks at how the
 * type tag selects one of three shapes and how the object and array forms differ. The expected
 * strings fix both the wording and which of several faults is reported first.
 */
#include "core/brand/social.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/brand/kit_case.h"

namespace pv {
namespace {

using test::KitCase;
using test::read_outcome;

// Already complete without additions, as only gridCrop and previewUrl are optional; passing an
// empty string therefore gives a readable template. Other text must begin with a comma because it
// follows the last member directly.
std::string template_with(const std::string& members) {
    return R"({"id":"post-1","title":"Beitrag","format":"post","size":[1080,1350],)"
           R"("background":{"type":"solid","color":"#fff"},"layers":[],"safeZones":[])" +
           members + "}";
}

// The closing brace is left off so that rows can append the two optional members, which are
// written even when the input lacks them.
const std::string k_written_head =
    R"({"id":"post-1","title":"Beitrag","format":"post","size":{"width":1080.0,"height":1350.0},)"
    R"("background":{"type":"solid","color":"#fff"},"layers":[],"safeZones":[])";

TEST(SocialTemplates, ReadAsTheirPartsSayAndReportExactly) {
    // Both optional members may be absent or null in an object, but the array form needs all nine
    // values, with null standing in for the empty ones: eight and ten values are length errors. A
    // rectangle takes exactly four numbers, so three and five fail in different words. The unknown
    // member "preview" is ignored, and format names are case-sensitive. A width of -1 passes the
    // size reader: that row fails only later, on the missing id.
    const std::vector<KitCase> cases = {
        {template_with(""), k_written_head + R"(,"gridCrop":null,"previewUrl":null})"},
        {template_with(R"(,"gridCrop":null,"previewUrl":null,"preview":"p.png")"),
         k_written_head + R"(,"gridCrop":null,"previewUrl":null})"},
        {template_with(R"(,"gridCrop":[0,135,1080,1440],"previewUrl":"pvasset://localhost/p.png")"),
         k_written_head + R"(,"gridCrop":{"x":0.0,"y":135.0,"width":1080.0,"height":1440.0},)"
                          R"("previewUrl":"pvasset://localhost/p.png"})"},
        {template_with(R"(,"gridCrop":[0,135,1080,1440,1])"), "invalid length 5, expected fewer elements in array"},
        {template_with(R"(,"gridCrop":[0,135,1080])"), "invalid length 3, expected struct Rect with 4 elements"},
        {template_with(R"(,"previewUrl":7)"), "invalid type: integer `7`, expected a string"},
        {R"({"id":"a","safeZones":null})", "invalid type: unit value, expected a sequence"},
        {R"({"id":"a","safeZones":[[0,0,1080,100,5]]})", "invalid length 5, expected fewer elements in array"},
        {R"({"id":"a","title":"t","format":"post","size":[1,1],"background":["solid","#fff"],"layers":[]})",
         "missing field `safeZones`"},
        {R"({"id":"a","title":"t","size":[1,1],"background":["solid","#fff"],"layers":[],"safeZones":[]})",
         "missing field `format`"},
        {R"({"format":"reel"})", "unknown variant `reel`, expected one of `post`, `postTall`, `story`, `reelCover`"},
        {R"({"format":"Story"})", "unknown variant `Story`, expected one of `post`, `postTall`, `story`, `reelCover`"},
        {R"({"format":{"story":{}}})", "invalid type: map, expected unit"},
        {R"({"format":{"story":null}})", "missing field `id`"},
        {R"({"format":3})", "invalid type: integer `3`, expected string or map"},
        {R"({"size":[1080]})", "invalid length 1, expected struct Size with 2 elements"},
        {R"({"size":[1080,1350,1]})", "invalid length 3, expected fewer elements in array"},
        {R"({"size":{"width":-1,"height":1350.5}})", "missing field `id`"},
        {R"(["a","t","story",[1,2],["solid","#000"],[],[],null,null])",
         R"({"id":"a","title":"t","format":"story","size":{"width":1.0,"height":2.0},)"
         R"("background":{"type":"solid","color":"#000"},"layers":[],"safeZones":[],"gridCrop":null,"previewUrl":null})"},
        {R"(["a","t","story",[1,2],["solid","#000"],[],[],null])",
         "invalid length 8, expected struct SocialTemplate with 9 elements"},
        {R"(["a","t","story",[1,2],["solid","#000"],[],[],null,null,null])",
         "invalid length 10, expected fewer elements in array"},
        {"null", "invalid type: unit value, expected struct SocialTemplate"},
    };
    // Each row reports its own input on failure and does not stop the rows after it.
    for (const auto& c : cases) EXPECT_EQ(read_outcome<SocialTemplate>(c.input), c.expected) << c.input;
}

TEST(SocialTemplates, Fills) {
    // The type tag may stand anywhere in an object: the first row has color ahead of it. Members
    // belonging to another fill kind are ignored, as stops and url are for a solid fill. A
    // gradient stop may be an object or an [at,color] pair, and its position is not limited to 1,
    // since 2 is kept as 2.0. In an array the tag must come first, so ["image","u","cover",1,2]
    // has five elements but is reported with length 4. The fit accepts {"contain":{}}, although
    // the same shape is rejected for a template's format.
    const std::vector<KitCase> cases = {
        {R"({"color":"#abc","type":"solid"})", R"({"type":"solid","color":"#abc"})"},
        {R"({"type":"solid","color":"#abc","stops":[],"url":"u"})", R"({"type":"solid","color":"#abc"})"},
        {R"({"color":"#abc"})", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"type":"radialGradient"})", "unknown variant `radialGradient`, expected one of `solid`, `linearGradient`, `image`"},
        {R"({"type":"Solid","color":"#abc"})", "unknown variant `Solid`, expected one of `solid`, `linearGradient`, `image`"},
        {R"({"type":null})", "invalid type: unit value, expected variant identifier"},
        // An index is no type outside a layer.
        {R"({"type":0,"color":"#abc"})", "invalid type: integer `0`, expected variant identifier"},
        {R"({"type":"linearGradient","stops":[]})", "missing field `angleDeg`"},
        {R"({"type":"linearGradient","angleDeg":90,"stops":[]})", R"({"type":"linearGradient","angleDeg":90.0,"stops":[]})"},
        {R"({"type":"linearGradient","angleDeg":180,"stops":[{"at":0,"color":"#000"},[2,"#fff"]]})",
         R"({"type":"linearGradient","angleDeg":180.0,"stops":[{"at":0.0,"color":"#000"},{"at":2.0,"color":"#fff"}]})"},
        {R"({"type":"linearGradient","angleDeg":0,"stops":[[0,"#000",1]]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"linearGradient","angleDeg":0,"stops":[[0]]})", "invalid length 1, expected struct GradientStop with 2 elements"},
        {R"({"type":"linearGradient","angleDeg":0,"stops":[7]})", "invalid type: integer `7`, expected struct GradientStop"},
        {R"({"type":"image","url":"u"})", "missing field `fit`"},
        {R"({"type":"image","url":5,"fit":"cover"})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"image","url":"u","fit":{"contain":{}}})", R"({"type":"image","url":"u","fit":"contain"})"},
        {R"({"type":"image","url":"u","fit":{"contain":null}})", R"({"type":"image","url":"u","fit":"contain"})"},
        {R"({"type":"image","url":"u","fit":{"contain":[]}})", "invalid type: sequence, expected unit"},
        {R"({"type":"image","url":"u","fit":{}})", "invalid value: map, expected map with a single key"},
        {R"({"type":"image","url":"u","fit":"fill"})", "unknown variant `fill`, expected `cover` or `contain`"},
        {R"({"type":"image","url":"u","fit":true})", "invalid type: boolean `true`, expected string or map"},
        // Array forms: {n} counts the values after the type.
        {R"(["solid","#fff"])", R"({"type":"solid","color":"#fff"})"},
        {R"(["solid"])", "invalid length 0, expected struct variant Fill::Solid with 1 element"},
        {R"(["solid","#fff",1])", "invalid length 2, expected 1 element in sequence"},
        {R"(["linearGradient",90])", "invalid length 1, expected struct variant Fill::LinearGradient with 2 elements"},
        {R"(["image","u","cover",1,2])", "invalid length 4, expected 2 elements in sequence"},
        {R"(["image","u"])", "invalid length 1, expected struct variant Fill::Image with 2 elements"},
        {R"([1,"u"])", "invalid type: integer `1`, expected variant identifier"},
        {R"("solid")", R"(invalid type: string "solid", expected internally tagged enum Fill)"},
        {"2.5", "invalid type: floating point `2.5`, expected internally tagged enum Fill"},
    };
    // Reading as Fill goes through the tag lookup, so a plain string or number fails with the
    // message that names the tagged enum.
    for (const auto& c : cases) EXPECT_EQ(read_outcome<Fill>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace pv
