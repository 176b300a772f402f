/*
 * Feeds JSON texts to the brand readers through read_outcome and compares one string per row, so a
 * good read and a refusal go through the same assertion. Expected output is the compact written
 * form, which also fixes the key order, the null for an absent optional value and the dropping of
 * unknown keys. Expected refusals are compared word for word, so a changed message breaks a row
 * just as a changed value does. The last test leaves the tables and checks how a colour is looked
 * up in a brand that was read.
 */
#include "core/brand/brand.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/brand/kit_case.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

using test::KitCase;
using test::read_outcome;

// Serves as both input and expected output in the first GarmentColors row, so its keys must stay
// in the order the writer uses and without spaces between them. The twin test also splices it
// twice into an array, which needs it to remain one complete object.
const std::string k_color =
    R"({"id":"black","name":"Schwarz","hex":"#111","textileHex":"#101010","providerColorName":"Black",)"
    R"("heather":false,"underbase":true,"textOnGarment":"#fff"})";

// When several keys are missing, the first in field order is named: without palettes and fonts the
// message says `palettes`. The array form goes by position and needs 5 places, so 4 and 6 elements
// are refused with different wording. In the last two rows the text puts logos first, yet the
// integer 2 in collections is reported, since "collections" sorts before "logos". With collections
// empty the 1 in logos is reported, although garmentColors, palettes and fonts are absent.
TEST(BrandDescription, ReadsAsItsPartsSayAndReportsExactly) {
    const std::vector<KitCase> cases = {
        // Whole descriptions.
        {R"({"collections":[],"garmentColors":[],"palettes":[],"fonts":[],"logos":[]})",
         R"({"collections":[],"garmentColors":[],"palettes":[],"fonts":[],"logos":[]})"},
        {R"({"collections":[],"garmentColors":[],"fonts":[],"logos":[]})", "missing field `palettes`"},
        {R"({"collections":[],"garmentColors":[],"logos":[]})", "missing field `palettes`"},
        {R"([[["c","Sommer","#f80"]],[],[],[],[["l","dark","pvasset://localhost/l.svg"]]])",
         R"({"collections":[{"id":"c","name":"Sommer","hex":"#f80"}],"garmentColors":[],"palettes":[],"fonts":[],)"
         R"("logos":[{"id":"l","variant":"dark","url":"pvasset://localhost/l.svg"}]})"},
        {R"([[],[],[],[]])", "invalid length 4, expected struct Brand with 5 elements"},
        {R"([[],[],[],[],[],[]])", "invalid length 6, expected fewer elements in array"},
        {R"("brand")", R"(invalid type: string "brand", expected struct Brand)"},
        {R"({"collections":null,"garmentColors":[],"palettes":[],"fonts":[],"logos":[]})",
         "invalid type: unit value, expected a sequence"},
        // A bad value is met before a missing key, in key-byte order.
        {R"({"logos":[{"id":1}],"collections":[{"id":2}]})", "invalid type: integer `2`, expected a string"},
        {R"({"logos":[{"id":1}],"collections":[]})", "invalid type: integer `1`, expected a string"},
    };
    // The rows carry no name, so the input is printed to tell which one failed. EXPECT lets the
    // remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(read_outcome<Brand>(c.input), c.expected) << c.input;
}

// An absent providerColorName and an explicit null both come out as null, but a number there is
// still refused. A required field keeps the two apart: heather left out is a missing field,
// heather set to null is a wrong type. In array form the optional value still takes up its place,
// so null has to be written out to reach 8 elements. The row with name 1 also lacks textOnGarment,
// and the wrong type is what gets reported.
TEST(BrandDescription, GarmentColors) {
    const std::vector<KitCase> cases = {
        {k_color, k_color},
        {R"({"id":"w","name":"Weiß","hex":"#fff","textileHex":"#fefefe","heather":true,"underbase":false,)"
         R"("textOnGarment":"#000"})",
         R"({"id":"w","name":"Weiß","hex":"#fff","textileHex":"#fefefe","providerColorName":null,"heather":true,)"
         R"("underbase":false,"textOnGarment":"#000"})"},
        {R"({"id":"w","name":"W","hex":"#fff","textileHex":"#fff","providerColorName":null,"heather":true,)"
         R"("underbase":false,"textOnGarment":"#000"})",
         R"({"id":"w","name":"W","hex":"#fff","textileHex":"#fff","providerColorName":null,"heather":true,)"
         R"("underbase":false,"textOnGarment":"#000"})"},
        {R"({"id":"w","name":"W","hex":"#fff","textileHex":"#fff","providerColorName":5,"heather":true,)"
         R"("underbase":false,"textOnGarment":"#000"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"id":"w","name":"W","hex":"#fff","textileHex":"#fff","underbase":false,"textOnGarment":"#000"})",
         "missing field `heather`"},
        {R"({"id":"w","name":"W","hex":"#fff","textileHex":"#fff","heather":null,"underbase":false,)"
         R"("textOnGarment":"#000"})",
         "invalid type: unit value, expected a boolean"},
        {R"({"id":"w","name":1,"hex":"#fff","textileHex":"#fff","heather":true,"underbase":false})",
         "invalid type: integer `1`, expected a string"},
        // Array forms, the optional value included.
        {R"(["w","W","#fff","#eee",null,false,true,"#000"])",
         R"({"id":"w","name":"W","hex":"#fff","textileHex":"#eee","providerColorName":null,"heather":false,)"
         R"("underbase":true,"textOnGarment":"#000"})"},
        {R"(["w","W","#fff","#eee",null,false,true])", "invalid length 7, expected struct GarmentColor with 8 elements"},
        {R"(["w","W","#fff","#eee",null,false,true,"#000",1])", "invalid length 9, expected fewer elements in array"},
        {"[]", "invalid length 0, expected struct GarmentColor with 8 elements"},
        {"true", "invalid type: boolean `true`, expected struct GarmentColor"},
        // Unknown keys dropped; a repeated key keeps its last value.
        {R"({"id":"a","id":"b","name":"N","hex":"#1","textileHex":"#2","heather":false,"underbase":false,)"
         R"("textOnGarment":"#3","comment":{"x":[1]}})",
         R"({"id":"b","name":"N","hex":"#1","textileHex":"#2","providerColorName":null,"heather":false,)"
         R"("underbase":false,"textOnGarment":"#3"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_outcome<GarmentColor>(c.input), c.expected) << c.input;
}

// An enum value may be a string or a map with a single key whose value is null, so {"mono":null}
// is read as mono and written back as the plain string. Names match by exact case. For the map
// form the number of keys, the name and the payload have messages of their own: {} and two keys
// fail on the count, {"Text":null} on the name, {"display":1} on the payload. An empty map is no
// unit here, though the text layer's align in the layer tests accepts one.
TEST(BrandDescription, FontsPalettesAndLogos) {
    // Begins with a comma and closes the font object, so a row using it must leave its object open
    // and end without a comma. Rows that test the files themselves write out their own list
    // instead.
    const std::string files = R"(,"files":[{"url":"u","weight":700,"style":"normal"}]})";
    const std::vector<KitCase> cases = {
        {R"({"family":"F","usage":"display","license":"OFL-1.1")" + files,
         R"({"family":"F","usage":"display","license":"OFL-1.1","files":[{"url":"u","weight":700,"style":"normal"}]})"},
        {R"({"family":"F","usage":"Display","license":"OFL-1.1")" + files,
         "unknown variant `Display`, expected one of `display`, `text`, `pixel`, `mono`"},
        {R"({"family":"F","usage":{"mono":null},"license":"OFL-1.1")" + files,
         R"({"family":"F","usage":"mono","license":"OFL-1.1","files":[{"url":"u","weight":700,"style":"normal"}]})"},
        {R"({"family":"F","usage":{"display":1},"license":"OFL-1.1")" + files,
         "invalid type: integer `1`, expected unit"},
        {R"({"family":"F","usage":{"display":{}},"license":"OFL-1.1")" + files, "invalid type: map, expected unit"},
        {R"({"family":"F","usage":{},"license":"OFL-1.1")" + files,
         "invalid value: map, expected map with a single key"},
        {R"({"family":"F","usage":{"text":null,"mono":null},"license":"OFL-1.1")" + files,
         "invalid value: map, expected map with a single key"},
        {R"({"family":"F","usage":{"Text":null},"license":"OFL-1.1")" + files,
         "unknown variant `Text`, expected one of `display`, `text`, `pixel`, `mono`"},
        {R"({"family":"F","usage":null,"license":"OFL-1.1")" + files,
         "invalid type: unit value, expected string or map"},
        {R"({"family":"F","usage":["text"],"license":"OFL-1.1")" + files,
         "invalid type: sequence, expected string or map"},
        {R"({"family":"F","usage":"text","license":"ofl-1.1")" + files,
         "unknown variant `ofl-1.1`, expected `OFL-1.1`"},
        {R"({"family":"F","usage":"text","license":"MIT")" + files, "unknown variant `MIT`, expected `OFL-1.1`"},
        {R"({"family":"F","usage":"text","license":"OFL-1.1","files":[{"url":"u","weight":700,"style":"Italic"}]})",
         "unknown variant `Italic`, expected `normal` or `italic`"},
        {R"({"family":"F","usage":"text","license":"OFL-1.1","files":[["u",400,"italic"],["u",700]]})",
         "invalid length 2, expected struct BrandFontFile with 3 elements"},
    };
    // One bad file refuses the whole font. In the last row ["u",400,"italic"] is complete, but
    // ["u",700] stops after 2 of 3 elements, and its message becomes the result for the font.
    for (const auto& c : cases) EXPECT_EQ(read_outcome<BrandFont>(c.input), c.expected) << c.input;

    // u32: integers only, within range.
    const std::vector<KitCase> weights = {
        {"700", R"({"url":"u","weight":700,"style":"normal"})"},
        {"0", R"({"url":"u","weight":0,"style":"normal"})"},
        {"4294967295", R"({"url":"u","weight":4294967295,"style":"normal"})"},
        {"700.0", "invalid type: floating point `700.0`, expected u32"},
        {"4e2", "invalid type: floating point `400.0`, expected u32"},
        {"7.5", "invalid type: floating point `7.5`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u32"},
        {R"("700")", R"(invalid type: string "700", expected u32)"},
        {"null", "invalid type: unit value, expected u32"},
    };
    // The weight is spliced in as raw JSON, so 700 and "700" reach the reader as different types.
    // The fraction or exponent decides, not the value: 4e2 is whole but is refused as 400.0.
    // 4294967295 is the largest u32, and one more is still an integer, so it fails on its value.
    // 18446744073709551616 is 2^64, too large for a 64-bit integer, so it is parsed as floating
    // point and fails on its type.
    for (const auto& c : weights)
        EXPECT_EQ(read_outcome<BrandFontFile>(R"({"url":"u","style":"normal","weight":)" + c.input + "}"), c.expected)
            << c.input;

    // One colour list may mix objects and arrays, and both are written back as objects. The
    // colours must be a list even when there are none: {} is refused as a map, not taken as empty.
    const std::vector<KitCase> others = {
        {R"({"id":"p","name":"P","colors":[{"name":"Papier","hex":"#fff","note":"x"},["Tinte","#000"]]})",
         R"({"id":"p","name":"P","colors":[{"name":"Papier","hex":"#fff"},{"name":"Tinte","hex":"#000"}]})"},
        {R"({"id":"p","name":"P","colors":[["Tinte"]]})", "invalid length 1, expected struct PaletteColor with 2 elements"},
        {R"({"id":"p","name":"P","colors":[["Tinte","#000","#111"]]})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"id":"p","name":"P","colors":{}})", "invalid type: map, expected a sequence"},
        {R"({"id":"p","name":"P","colors":[5]})", "invalid type: integer `5`, expected struct PaletteColor"},
    };
    for (const auto& c : others) EXPECT_EQ(read_outcome<Palette>(c.input), c.expected) << c.input;

    // The written order is id, variant, url, whatever order the input had. The reader knows no
    // file key, so a logo that has only that one lacks its url. The loader therefore has to turn
    // file into url before the brand is read.
    const std::vector<KitCase> logos = {
        {R"({"url":"pvasset://localhost/a.svg","variant":"light","id":"a"})",
         R"({"id":"a","variant":"light","url":"pvasset://localhost/a.svg"})"},
        {R"({"id":"a","variant":"light","file":5})", "missing field `url`"},
        {R"({"id":"a","variant":"Light","url":"u"})", "unknown variant `Light`, expected `light` or `dark`"},
        {R"(["a","dark"])", "invalid length 2, expected struct BrandLogo with 3 elements"},
        {R"(["a"])", "invalid length 1, expected struct BrandLogo with 3 elements"},
        {R"({"id":"a","variant":"dark","url":"u","url":"v"})", R"({"id":"a","variant":"dark","url":"v"})"},
    };
    for (const auto& c : logos) EXPECT_EQ(read_outcome<BrandLogo>(c.input), c.expected) << c.input;

    // The same gap is reported in two ways: an array can only give its length, while an object
    // names the absent key.
    const std::vector<KitCase> collections = {
        {R"(["c","C"])", "invalid length 2, expected struct Collection with 3 elements"},
        {R"({"id":"c","name":"C"})", "missing field `hex`"},
    };
    for (const auto& c : collections) EXPECT_EQ(read_outcome<Collection>(c.input), c.expected) << c.input;
}

// Two colours with the same id are neither merged nor refused. They are equal in every field, so
// only their addresses can show which one the lookup returned.
TEST(BrandDescription, TwinColoursStayInOrderAndTheFirstIsFound) {
    auto value = json::parse(R"({"collections":[],"palettes":[],"fonts":[],"logos":[],"garmentColors":[)" + k_color +
                             "," + k_color + R"(]})");
    // Must stop the test here, since the next line dereferences the result and that is undefined
    // when parsing failed.
    ASSERT_THAT(value, IsOk());
    auto brand = read_brand(*value);
    ASSERT_THAT(brand, IsOk());
    // Guards the index in the next check, and shows that the second twin was kept.
    ASSERT_EQ(brand->garment_colors.size(), 2u);
    // The pointer leads into the brand's own vector, so it holds only as long as brand lives and
    // that vector is not reallocated.
    EXPECT_EQ(find_garment_color(*brand, "black"), &brand->garment_colors[0]);
    // "Black" is the provider's name of both twins and differs from their id by case alone, so
    // this rules out a match on that name as well as one that ignores case.
    EXPECT_EQ(find_garment_color(*brand, "Black"), nullptr);
}

}  // namespace
}  // namespace pv
