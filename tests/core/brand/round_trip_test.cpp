/*
 * Checks the writing side of the brand kit from three angles. Values built in code are written,
 * parsed and read back, and must come out equal; chosen values must match stored fixture files
 * byte for byte; and the small field writers are driven directly on one writer. The round trip
 * alone would miss a mistake made identically by reader and writer, which is what the fixtures and
 * the literal text guard against.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/brand/brand.h"
#include "core/brand/mockup.h"
#include "core/brand/social.h"
#include "tests/core/brand/kit_case.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv {
namespace {

// Returns the fixture's text without its trailing line feeds, since the writer's compact output
// has none. A file that cannot be opened yields an empty string, so the problem shows up as a
// failed comparison, not as an error here.
std::string fixture(const std::string& name) {
    // getenv returns null when the variable is unset, and building a std::string from null is
    // undefined, hence the check below. The fallback is a relative path and so depends on the
    // working directory of the test run.
    const char* dir = std::getenv("PV_TESTDATA");
    // Binary mode keeps the platform from translating line ends, which would spoil a byte
    // comparison.
    std::ifstream in(std::string(dir ? dir : "testdata") + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Goes from value to text, to parsed JSON, to a value again. The ASSERT lines return from this
// helper only, before a failed result would be dereferenced; the calling test then carries on with
// its next value.
template <class T> void expect_round_trip(const T& value) {
    std::string text = json::to_text(value);
    auto parsed = json::parse(text);
    ASSERT_THAT(parsed, IsOk()) << text;
    auto again = read_kit_record<T>(*parsed);
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(*again, value) << text;
    // Writing the value a second time must give the same text, which also catches differences that
    // the type's equality might not see.
    EXPECT_EQ(json::to_text(*again), text);
}

// Leaves its optional member empty, while the second colour in the brand below fills it with
// "Black", so both states are read back. It is also the value compared with the garment colour
// fixture.
const GarmentColor k_heather{"grey", "Grau meliert", "#9a9a9a", "#8f8f8f", std::nullopt, true, false, "#000"};

TEST(BrandKitWriting, EveryTypeReadsBackEqual) {
    // Includes font families without any faces and a face weight of 4294967295, the largest
    // unsigned 32-bit value, which a signed or narrower conversion on either side would damage.
    Brand brand{
        {{"sommer", "Sommer", "#f5a623"}},
        {k_heather, {"black", "Schwarz", "#111", "#101010", "Black", false, true, "#fff"}},
        {{"haupt", "Hauptpalette", {{"Papier", "#f4efe6"}, {"Tinte", "#1a1a1a"}}}},
        {{"Brand Sans", FontUsage::Display, FontLicense::Ofl11,
          {{"pvasset://localhost/shared/fonts/a.woff2", 400, FontStyle::Normal},
           {"pvasset://localhost/shared/fonts/b.woff2", 4294967295u, FontStyle::Italic}}},
         {"Brand Mono", FontUsage::Mono, FontLicense::Ofl11, {}},
         {"Pixel", FontUsage::Pixel, FontLicense::Ofl11, {}},
         {"Text", FontUsage::Text, FontLicense::Ofl11, {}}},
        {{"hell", LogoVariant::Light, "pvasset://localhost/shared/brand/hell.svg"},
         {"dunkel", LogoVariant::Dark, "pvasset://localhost/shared/brand/dunkel.svg"}},
    };
    expect_round_trip(brand);
    // A brand with nothing in it must also survive, so empty lists have to be written in a form
    // the reader accepts.
    expect_round_trip(Brand{});

    // One canvas side is fractional (3000.5). The first variant fills all seven layers; the second
    // leaves the four optional ones empty and has no colour ids.
    MockupTemplate mockup{
        "hoodie-back", "Hoodie hinten", MockupProduct::Hoodie, MockupView::Back, {3000, 3000.5}, "hoodie-std",
        {{{{10, 20}, {110, 20}, {110, 170}, {10, 170}}}}, 12,
        {{LogoVariant::Dark, {"m", "s", "l", "d", "t", "h", "b"}, {"black", "navy"}},
         {LogoVariant::Light, {"m", "s", "l", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {}}},
    };
    expect_round_trip(mockup);
    // Switches both enums to their other value, so each product and view name passes through
    // writer and reader.
    mockup.product = MockupProduct::Tee;
    mockup.view = MockupView::Front;
    expect_round_trip(mockup);

    // Places the three fill kinds in different spots: the gradient as background, the image and
    // the solid colour inside shapes. The stop at 1.5 shows that positions above 1 are kept, and
    // "ü" checks text outside ASCII.
    SocialTemplate social{
        "story-1", "Story", SocialFormat::Story, {1080, 1920},
        fill::LinearGradient{135, {{0, "#000"}, {1.5, "#fff"}}},
        {layer::Image{"photo", "hero", {0, 0, 1080, 1080}, ImageFit::Contain, 24.5, false},
         layer::Text{"t", "title", {1, 2, 3, 4}, "Brand Sans", 400, 96, 48, 1.2, 0.02, "#fff", TextAlign::Left,
                     VerticalAlign::Top, TextTransform::None, 0, ""},
         layer::Text{"t2", "sub", {1, 2, 3, 4}, "Brand Sans", 700, 30, 20, 1, 0, "#000", TextAlign::Right,
                     VerticalAlign::Middle, TextTransform::Uppercase, 4294967295u, "ü"},
         layer::Shape{"s", {0, 0, 10, 10}, fill::Image{"pvasset://localhost/x.png", ImageFit::Cover}, 0, 0.5},
         layer::Shape{"s2", {0, 0, 10, 10}, fill::Solid{"#abc"}, 2, 1},
         layer::Logo{"logo", {5, 5, 100, 50}, LogoVariant::Light}, layer::Grain{"g", 0.08, 7},
         layer::Scanlines{"sc", 0.1, 3}},
        {{0, 0, 1080, 220}, {0, 1700, 1080, 220}},
        Rect{0, 240, 1080, 1440},
        "pvasset://localhost/social/story-1/preview.png",
    };
    expect_round_trip(social);
    // Story was covered above, so these are the remaining formats. The resets take effect on the
    // first pass and leave both optional members empty for the later ones.
    for (SocialFormat f : {SocialFormat::Post, SocialFormat::PostTall, SocialFormat::ReelCover}) {
        social.format = f;
        social.grid_crop.reset();
        social.preview_url.reset();
        social.background = fill::Solid{"#fff"};
        expect_round_trip(social);
    }
}

TEST(BrandKitWriting, WrittenFormsMatchTheFixturesByteForByte) {
    layer::Text text{"headline", "title", {60, 80, 960, 240}, "Brand Sans", 700, 96, 48, 1.1, -0.01, "#1a1a1a",
                     TextAlign::Center, VerticalAlign::Bottom, TextTransform::Uppercase, 2, "Neue Kollektion"};
    // The wrapping in SocialLayer, and in Fill below, makes the call go through the writer of the
    // variant type and not that of the bare alternative.
    EXPECT_EQ(json::to_text(SocialLayer{text}), fixture("text_layer.json"));
    EXPECT_EQ(json::to_text(Fill{fill::Image{"pvasset://localhost/social/post-1/hintergrund.jpg", ImageFit::Cover}}),
              fixture("image_fill.json"));
    EXPECT_EQ(json::to_text(k_heather), fixture("garment_color.json"));
}

// The json_field functions write a key together with its value and therefore need an open object.
// Some supply the key themselves ("format", "fit", "variant"), others take it as an argument.
TEST(BrandKitWriting, FieldWritersAddOneMemberEach) {
    json::Writer w;
    w.begin_object();
    json_field_social_format(w, SocialFormat::PostTall);
    json_field_fill(w, "background", fill::Solid{"#fff"});
    json_field_fit(w, ImageFit::Contain);
    json_field_logo_variant(w, LogoVariant::Dark);
    // An empty optional still writes its key, with null as the value; the call after it shows the
    // filled case.
    json_field_opt_rect(w, "gridCrop", std::nullopt);
    json_field_opt_rect(w, "box", Rect{1, 2, 3, 4});
    w.key("zones");
    w.begin_array();
    // serialize_rect and serialize_size write a bare value without a key, so they fit inside an
    // array. The height 1e21 stays in exponent form, whereas whole numbers such as 1080 are
    // written as 1080.0.
    serialize_rect(w, Rect{0, 0, 0.5, 1e21});
    serialize_size(w, Size{1080, 0.5});
    w.end_array();
    w.end_object();
    EXPECT_EQ(w.text(), R"({"format":"postTall","background":{"type":"solid","color":"#fff"},"fit":"contain",)"
                        R"("variant":"dark","gridCrop":null,"box":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},)"
                        R"("zones":[{"x":0.0,"y":0.0,"width":0.5,"height":1e21},{"width":1080.0,"height":0.5}]})");
}

}  // namespace
}  // namespace pv
