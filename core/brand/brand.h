/*
 * Plain value types form a tree under one root, and the tables in the second namespace tie their
 * members to JSON keys, so generic code can read and write them without a hand-written parser for
 * each type. Equality is defaulted throughout: it compares member by member, and lists also by
 * order. A new member needs an entry in its type's table too, because the compiler does not notice
 * when one is left out.
 */
#pragma once
// The brand description: collections, garment colours, palettes, fonts and logos,
// read once from the shipped "brand.json" and shared read-only afterwards.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/library/collection.h"

namespace pv {

// The enumerators have no JSON spelling of their own; each takes it from the name table further
// down, so a new one must be added in both places.
enum class FontUsage { Display, Text, Pixel, Mono };
enum class FontStyle { Normal, Italic };
enum class LogoVariant { Light, Dark };
// The only licence a font can be given here; its JSON text "OFL-1.1" is not a valid identifier,
// hence the different spelling in the code.
enum class FontLicense { Ofl11 };

// One textile colour; the print check looks it up by `id`, first match in list order.
struct GarmentColor {
    std::string id;
    std::string name;
    // Both colour values are held as the text they were read as; this type neither parses them nor
    // checks their form.
    std::string hex;
    std::string textile_hex;
    // No value and an empty string are different states, and the defaulted comparison tells them
    // apart.
    std::optional<std::string> provider_color_name;
    bool heather = false;
    bool underbase = false;
    std::string text_on_garment;
    friend auto operator==(const GarmentColor&, const GarmentColor&) -> bool = default;
};

struct PaletteColor {
    std::string name;
    std::string hex;
    friend auto operator==(const PaletteColor&, const PaletteColor&) -> bool = default;
};

struct Palette {
    std::string id;
    std::string name;
    std::vector<PaletteColor> colors;
    friend auto operator==(const Palette&, const Palette&) -> bool = default;
};

struct BrandFontFile {
    std::string url;
    // Zero only means that nothing has been read yet; the type sets no range for weights.
    std::uint32_t weight = 0;
    // The empty braces give the enumerator with value zero, here Normal, so a default-made record
    // never holds an indeterminate style.
    FontStyle style{};
    friend auto operator==(const BrandFontFile&, const BrandFontFile&) -> bool = default;
};

struct BrandFont {
    std::string family;
    // Value-initialised like the style above: a default-made font starts as Display with the Ofl11
    // licence and no files.
    FontUsage usage{};
    FontLicense license{};
    std::vector<BrandFontFile> files;
    friend auto operator==(const BrandFont&, const BrandFont&) -> bool = default;
};

struct BrandLogo {
    std::string id;
    LogoVariant variant{};
    std::string url;
    friend auto operator==(const BrandLogo&, const BrandLogo&) -> bool = default;
};

// The whole brand description; lists keep the order of the file.
struct Brand {
    std::vector<Collection> collections;
    std::vector<GarmentColor> garment_colors;
    std::vector<Palette> palettes;
    std::vector<BrandFont> fonts;
    std::vector<BrandLogo> logos;
    // Two brands with the same entries in a different order compare unequal, since vectors are
    // compared position by position.
    friend auto operator==(const Brand&, const Brand&) -> bool = default;
};

// Reads a brand description from the generic value of "brand.json" after the
// loader has turned its file references into URLs; nothing is cross-checked.
auto read_brand(const json::Value& value) -> std::expected<Brand, json::Error>;

// The member "variant" of the open object.
void json_field_logo_variant(json::Writer& writer, LogoVariant variant);

// The first garment colour with this id, or nullptr.
auto find_garment_color(const Brand& brand, std::string_view id) -> const GarmentColor*;

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto enum_names<pv::FontUsage> =
    names(name(pv::FontUsage::Display, "display"), name(pv::FontUsage::Text, "text"),
          name(pv::FontUsage::Pixel, "pixel"), name(pv::FontUsage::Mono, "mono"))
        .null_unit_only();
template <> inline constexpr auto enum_names<pv::FontStyle> =
    names(name(pv::FontStyle::Normal, "normal"), name(pv::FontStyle::Italic, "italic")).null_unit_only();
template <> inline constexpr auto enum_names<pv::LogoVariant> =
    names(name(pv::LogoVariant::Light, "light"), name(pv::LogoVariant::Dark, "dark")).null_unit_only();
template <> inline constexpr auto enum_names<pv::FontLicense> =
    names(name(pv::FontLicense::Ofl11, "OFL-1.1")).null_unit_only();

// The keys are camelCase where the members use underscores, for example textile_hex under
// "textileHex". They are plain text, so a misspelt key still compiles and shows up only when JSON
// is read or written.
template <> inline constexpr auto members<pv::GarmentColor> = fields(
    field("id", &pv::GarmentColor::id), field("name", &pv::GarmentColor::name), field("hex", &pv::GarmentColor::hex),
    field("textileHex", &pv::GarmentColor::textile_hex),
    field("providerColorName", &pv::GarmentColor::provider_color_name), field("heather", &pv::GarmentColor::heather),
    field("underbase", &pv::GarmentColor::underbase), field("textOnGarment", &pv::GarmentColor::text_on_garment));
template <> inline constexpr auto members<pv::PaletteColor> =
    fields(field("name", &pv::PaletteColor::name), field("hex", &pv::PaletteColor::hex));
template <> inline constexpr auto members<pv::Palette> = fields(
    field("id", &pv::Palette::id), field("name", &pv::Palette::name), field("colors", &pv::Palette::colors));
// The brand file itself gives a "file" reference; the kit loader replaces it with "url" before
// this table is applied, so the table knows only the rewritten key.
template <> inline constexpr auto members<pv::BrandFontFile> = fields(
    field("url", &pv::BrandFontFile::url), field("weight", &pv::BrandFontFile::weight),
    field("style", &pv::BrandFontFile::style));
template <> inline constexpr auto members<pv::BrandFont> = fields(
    field("family", &pv::BrandFont::family), field("usage", &pv::BrandFont::usage),
    field("license", &pv::BrandFont::license), field("files", &pv::BrandFont::files));
// As with font files, "url" is the key put in place of "file" by the kit loader's rewriting step.
template <> inline constexpr auto members<pv::BrandLogo> = fields(
    field("id", &pv::BrandLogo::id), field("variant", &pv::BrandLogo::variant), field("url", &pv::BrandLogo::url));
// These are the top-level keys of the brand file; only garment_colors is spelled differently
// there, as "garmentColors".
template <> inline constexpr auto members<pv::Brand> = fields(
    field("collections", &pv::Brand::collections), field("garmentColors", &pv::Brand::garment_colors),
    field("palettes", &pv::Brand::palettes), field("fonts", &pv::Brand::fonts), field("logos", &pv::Brand::logos));

// The page's names of the kit's records.
template <> inline constexpr std::string_view ts_name<pv::Brand> = "Brand";
template <> inline constexpr std::string_view ts_name<pv::GarmentColor> = "GarmentColor";
template <> inline constexpr std::string_view ts_name<pv::Palette> = "Palette";
template <> inline constexpr std::string_view ts_name<pv::PaletteColor> = "PaletteColor";
template <> inline constexpr std::string_view ts_name<pv::BrandFont> = "BrandFont";
template <> inline constexpr std::string_view ts_name<pv::BrandFontFile> = "BrandFontFile";
template <> inline constexpr std::string_view ts_name<pv::BrandLogo> = "BrandLogo";
template <> inline constexpr std::string_view ts_name<pv::FontUsage> = "FontUsage";
template <> inline constexpr std::string_view ts_name<pv::FontStyle> = "FontStyle";
template <> inline constexpr std::string_view ts_name<pv::LogoVariant> = "LogoVariant";

}  // namespace pv::json
