/*
 * Holds three JSON texts and writes them to the places where load_brand_kit looks, giving loader
 * tests a kit that loads, which they can then damage or extend. Tests also take the texts on their
 * own, store them under other folders or swap an id inside them, so the ids and their exact
 * spelling are part of what the tests rely on.
 */
#pragma once
// A packs folder holding a small but complete brand kit: the brand
// description, one mockup and one social template with every kind of file
// reference the loader rewrites.

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace pv::test {

// The space in the logo's file name makes percent-encoding visible. The font file has both file
// and url, so a test can see that the rewritten file replaces "alt".
inline constexpr std::string_view k_brand_json = R"({
  "logos": [{"id": "wort", "variant": "light", "file": "shared/brand/logo wort.svg"}],
  "collections": [{"id": "sommer", "name": "Sommer", "hex": "#f5a623"}],
  "garmentColors": [
    {"id": "black", "name": "Schwarz", "hex": "#000000", "textileHex": "#0b0b0b", "heather": false,
     "underbase": true, "textOnGarment": "#ffffff"},
    {"id": "grey", "name": "Grau", "hex": "#999999", "textileHex": "#8f8f8f", "providerColorName": "Sport Grey",
     "heather": true, "underbase": false, "textOnGarment": "#000000"}
  ],
  "palettes": [{"id": "haupt", "name": "Haupt", "colors": [{"name": "Rot", "hex": "#ff0000"}]}],
  "fonts": [{"family": "Brand Sans", "usage": "display", "license": "OFL-1.1",
             "files": [{"file": "shared/brand/fonts/BrandSans-Bold.woff2", "url": "alt", "weight": 700,
                        "style": "normal"}]}]
})";

// The four layers cover a file beside the template, one under ../common/, one under another parent
// path, and null.
inline constexpr std::string_view k_mockup_json = R"({
  "id": "tee", "title": "T-Shirt vorne", "product": "tee", "view": "front",
  "canvas": {"width": 2000, "height": 2400}, "printProfileId": "dtg-a3",
  "printArea": {"quad": [{"x": 600, "y": 500}, {"x": 1400, "y": 500}, {"x": 1400, "y": 1600}, {"x": 600, "y": 1600}]},
  "displaceStrengthPx": 12,
  "variants": [{"exposure": "dark", "colorIds": ["black"],
                "layers": {"mask": "mask.png", "shade": "../common/shade.png", "light": "../other/x.png",
                           "displace": null}}]
})";

// The id contains a space so that the folder name has to be encoded too. Tests search for it with
// its quotes and replace exactly 5 characters, so it must stay "a b" at its first occurrence.
inline constexpr std::string_view k_social_json = R"({
  "id": "a b", "title": "Beitrag", "format": "post", "size": {"width": 1080, "height": 1080},
  "background": {"type": "image", "url": "bg.png", "fit": "cover"},
  "layers": [
    {"type": "shape", "id": "band", "rect": {"x": 0, "y": 900, "width": 1080, "height": 180},
     "fill": {"type": "image", "url": "../x.png", "fit": "contain"}, "radiusPx": 0, "opacity": 1},
    {"type": "shape", "id": "flaeche", "rect": {"x": 0, "y": 0, "width": 10, "height": 10},
     "fill": {"type": "solid", "color": "#fff"}, "radiusPx": 4, "opacity": 0.5},
    {"type": "grain", "id": "korn", "opacity": 0.1, "seed": 7}
  ],
  "safeZones": [{"x": 0, "y": 0, "width": 1080, "height": 120}],
  "preview": "p.png"
})";

// packs/shared/brand/brand.json, packs/mockups/tee and packs/social/a b.
inline void write_sample_kit(const std::filesystem::path& packs) {
    // Without this file the whole load fails, whereas the two templates below may be absent.
    put(packs / "shared/brand/brand.json", k_brand_json);
    // The folder name has to equal the id in the text, here tee and below "a b", or the loader
    // leaves the template out with a warning.
    put(packs / "mockups/tee/template.json", k_mockup_json);
    put(packs / "social/a b/template.json", k_social_json);
}

}  // namespace pv::test
