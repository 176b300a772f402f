/*
 * Describes print profiles as plain value structs and ties them to their JSON form. PrintProfile
 * is the root and holds the smaller records by value, so copying a profile copies everything below
 * it. The tables at the end pair each enum value with its JSON text and each member with its JSON
 * key. They specialise templates on complete types and take member pointers, so they follow the
 * structs, and code that uses them has to see this header first.
 */
#pragma once
// A print profile: one printable placement of one garment of the print
// provider, with the limits the print check applies. Read with the catalog;
// handed out by value, never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

namespace pv {

// A new enumerator also needs an entry in its enum_names table below, the place where value and
// JSON text are tied together.
enum class PrintProvider { Shirtigo };
enum class PrintProductKind { Tee, Hoodie };
// Each placement has three spellings: "sleeveLeft" in JSON, "sleeve-left" in file names and
// "sleeve_left" for the provider. A new value needs the JSON table and both naming switches, whose
// fallback would otherwise call it "front".
enum class PrintPlacement { Front, Back, SleeveLeft, SleeveRight, BackInside };
enum class PrintTechnique { Dtg, Dtf };
enum class UploadFormat { Png, Jpeg };
enum class PrintColorProfile { AdobeRgb, Srgb };
// Ordered: a lower value is the lesser severity.
enum class Severity { Info, Warning, Error };

// The placement as export file names write it: "sleeve-left".
auto print_placement_file_name(PrintPlacement placement) -> std::string_view;
// The placement as the provider's placement record writes it: "sleeve_left".
auto print_placement_provider_name(PrintPlacement placement) -> std::string_view;

// The garment a profile belongs to, named twice: `id` is the closed set used in code,
// `provider_product_id` is free text.
struct PrintProduct {
    PrintProductKind id = PrintProductKind::Tee;
    std::string provider_product_id;  // "organic-shirt"
    std::string label;
    friend auto operator==(const PrintProduct&, const PrintProduct&) -> bool = default;
};

// Both sides are in millimetres and start at 0 until filled. Equality compares the doubles
// exactly, so 300.0 and 300.0001 are different sizes.
struct SizeMm {
    double width = 0;
    double height = 0;
    friend auto operator==(const SizeMm&, const SizeMm&) -> bool = default;
};

// A named print width to choose from; widths are in millimetres, and no height is stored with
// them.
struct PrintWidthPreset {
    std::string id;     // "chestEmblem"
    std::string label;  // German
    double width_mm = 0;
    // An empty value means no maximum is stated, which differs from a maximum of 0.
    std::optional<double> max_width_mm;
    friend auto operator==(const PrintWidthPreset&, const PrintWidthPreset&) -> bool = default;
};

// Keeps the one profile for export apart from the list of accepted ones. The type does not tie
// them together, so `export_profile` may be absent from the list.
struct ProfileColorRules {
    PrintColorProfile export_profile = PrintColorProfile::AdobeRgb;
    std::vector<PrintColorProfile> accepted_profiles;
    friend auto operator==(const ProfileColorRules&, const ProfileColorRules&) -> bool = default;
};

// Alpha runs from 0 (transparent) to 255 (opaque); shares are fractions of 1.
struct AlphaRules {
    // The three alpha bounds are eight bits wide, matching the 0 to 255 range exactly; the struct
    // itself does not enforce that `semi_min` lies below `semi_max`.
    std::uint8_t semi_min = 0;
    std::uint8_t semi_max = 0;
    std::uint8_t ghost_max = 0;
    // Counted in pixels, not millimetres, so the same value covers less of the printed garment at
    // a higher resolution.
    std::uint32_t edge_radius_px = 0;
    // A share of 0.02 stands for 2 percent; a value of 2 would mean 200 percent.
    double warn_share = 0;
    double error_share = 0;
    Severity severity_on_light_garment = Severity::Info;
    Severity severity_for_dtf = Severity::Info;
    friend auto operator==(const AlphaRules&, const AlphaRules&) -> bool = default;
};

// Carried to the page; the print check measures no stroke widths.
struct StrokeRules {
    // Both thresholds are pixel counts, so the printed width they stand for depends on the
    // resolution: 3 px at 300 dpi is about 0.25 mm.
    std::uint32_t warn_below_px = 0;
    std::uint32_t critical_below_px = 0;
    friend auto operator==(const StrokeRules&, const StrokeRules&) -> bool = default;
};

struct ProfileSource {
    // A list, because a profile may draw on several pages; it may also be empty.
    std::vector<std::string> urls;
    std::optional<std::string> checked_at;  // not interpreted
    friend auto operator==(const ProfileSource&, const ProfileSource&) -> bool = default;
};

// Lengths are in millimetres, resolutions in dots per inch, sides in pixels and file sizes in
// bytes. The member names carry the unit, and converting between them is left to the code that
// uses the profile.
struct PrintProfile {
    std::string id;
    PrintProvider provider = PrintProvider::Shirtigo;
    PrintProduct product;
    PrintPlacement placement = PrintPlacement::Front;
    std::vector<PrintTechnique> techniques;
    std::string title;
    SizeMm print_area_mm;
    // Optional, so a profile without a safe area stays distinct from one whose safe area is 0 by
    // 0.
    std::optional<SizeMm> safe_area_mm;
    std::optional<double> top_margin_hint_mm;
    std::vector<PrintWidthPreset> width_presets;
    double default_width_mm = 0;
    // Dots per inch, while the lengths here are metric: pixels are mm / 25.4 * dpi, so 254 mm at
    // 300 dpi takes 3000 px.
    std::uint32_t target_dpi = 0;
    std::uint32_t error_below_dpi = 0;
    // The two side limits are pixel counts for a single side, not a total for the image.
    std::uint32_t min_px_per_side = 0;
    std::uint32_t max_px_per_side = 0;
    // File sizes are 64 bits wide, unlike the 32-bit pixel limits, so values of 4 GiB and more
    // fit.
    std::uint64_t warn_file_bytes = 0;
    std::uint64_t max_file_bytes = 0;
    std::vector<UploadFormat> accepted_upload_formats;
    ProfileColorRules color;
    AlphaRules alpha;
    StrokeRules strokes;
    ProfileSource source;
    bool assumption = false;
    // Compares every member, and the vectors element by element in order: the same techniques
    // listed in another order make two profiles unequal.
    friend auto operator==(const PrintProfile&, const PrintProfile&) -> bool = default;
};

}  // namespace pv

// These texts are the data format, so changing one changes which documents can be read, while
// renaming the C++ enumerator does not.
template <>
inline constexpr auto pv::json::enum_names<pv::PrintProvider> =
    pv::json::names(pv::json::name(pv::PrintProvider::Shirtigo, "shirtigo"));
template <>
inline constexpr auto pv::json::enum_names<pv::PrintProductKind> = pv::json::names(
    pv::json::name(pv::PrintProductKind::Tee, "tee"), pv::json::name(pv::PrintProductKind::Hoodie, "hoodie"));
// Camel case here, unlike the hyphens and underscores of the two naming functions; the three sets
// are not interchangeable.
template <>
inline constexpr auto pv::json::enum_names<pv::PrintPlacement> = pv::json::names(
    pv::json::name(pv::PrintPlacement::Front, "front"), pv::json::name(pv::PrintPlacement::Back, "back"),
    pv::json::name(pv::PrintPlacement::SleeveLeft, "sleeveLeft"),
    pv::json::name(pv::PrintPlacement::SleeveRight, "sleeveRight"),
    pv::json::name(pv::PrintPlacement::BackInside, "backInside"));
template <>
inline constexpr auto pv::json::enum_names<pv::PrintTechnique> = pv::json::names(
    pv::json::name(pv::PrintTechnique::Dtg, "dtg"), pv::json::name(pv::PrintTechnique::Dtf, "dtf"));
template <>
inline constexpr auto pv::json::enum_names<pv::UploadFormat> = pv::json::names(
    pv::json::name(pv::UploadFormat::Png, "png"), pv::json::name(pv::UploadFormat::Jpeg, "jpeg"));
template <>
inline constexpr auto pv::json::enum_names<pv::PrintColorProfile> = pv::json::names(
    pv::json::name(pv::PrintColorProfile::AdobeRgb, "adobeRgb"), pv::json::name(pv::PrintColorProfile::Srgb, "srgb"));
template <>
inline constexpr auto pv::json::enum_names<pv::Severity> = pv::json::names(
    pv::json::name(pv::Severity::Info, "info"), pv::json::name(pv::Severity::Warning, "warning"),
    pv::json::name(pv::Severity::Error, "error"));

// JSON keys are camel case and members snake case, so each pair is written out. A member left out
// of its table has no JSON key and would keep its default on reading.
template <>
inline constexpr auto pv::json::members<pv::PrintProduct> = pv::json::fields(
    pv::json::field("id", &pv::PrintProduct::id),
    pv::json::field("providerProductId", &pv::PrintProduct::provider_product_id),
    pv::json::field("label", &pv::PrintProduct::label));
template <>
inline constexpr auto pv::json::members<pv::SizeMm> = pv::json::fields(
    pv::json::field("width", &pv::SizeMm::width), pv::json::field("height", &pv::SizeMm::height));
template <>
inline constexpr auto pv::json::members<pv::PrintWidthPreset> = pv::json::fields(
    pv::json::field("id", &pv::PrintWidthPreset::id), pv::json::field("label", &pv::PrintWidthPreset::label),
    pv::json::field("widthMm", &pv::PrintWidthPreset::width_mm),
    pv::json::field("maxWidthMm", &pv::PrintWidthPreset::max_width_mm));
template <>
inline constexpr auto pv::json::members<pv::ProfileColorRules> = pv::json::fields(
    pv::json::field("exportProfile", &pv::ProfileColorRules::export_profile),
    pv::json::field("acceptedProfiles", &pv::ProfileColorRules::accepted_profiles));
// The severities are read through the Severity name table above, as "info", "warning" or "error".
template <>
inline constexpr auto pv::json::members<pv::AlphaRules> = pv::json::fields(
    pv::json::field("semiMin", &pv::AlphaRules::semi_min), pv::json::field("semiMax", &pv::AlphaRules::semi_max),
    pv::json::field("ghostMax", &pv::AlphaRules::ghost_max),
    pv::json::field("edgeRadiusPx", &pv::AlphaRules::edge_radius_px),
    pv::json::field("warnShare", &pv::AlphaRules::warn_share),
    pv::json::field("errorShare", &pv::AlphaRules::error_share),
    pv::json::field("severityOnLightGarment", &pv::AlphaRules::severity_on_light_garment),
    pv::json::field("severityForDtf", &pv::AlphaRules::severity_for_dtf));
template <>
inline constexpr auto pv::json::members<pv::StrokeRules> = pv::json::fields(
    pv::json::field("warnBelowPx", &pv::StrokeRules::warn_below_px),
    pv::json::field("criticalBelowPx", &pv::StrokeRules::critical_below_px));
template <>
inline constexpr auto pv::json::members<pv::ProfileSource> = pv::json::fields(
    pv::json::field("urls", &pv::ProfileSource::urls), pv::json::field("checkedAt", &pv::ProfileSource::checked_at));
// Nested records such as `product` and `alpha` are described by their own tables above. A new
// member of PrintProfile needs a line here as well.
template <>
inline constexpr auto pv::json::members<pv::PrintProfile> = pv::json::fields(
    pv::json::field("id", &pv::PrintProfile::id), pv::json::field("provider", &pv::PrintProfile::provider),
    pv::json::field("product", &pv::PrintProfile::product), pv::json::field("placement", &pv::PrintProfile::placement),
    pv::json::field("techniques", &pv::PrintProfile::techniques), pv::json::field("title", &pv::PrintProfile::title),
    pv::json::field("printAreaMm", &pv::PrintProfile::print_area_mm),
    pv::json::field("safeAreaMm", &pv::PrintProfile::safe_area_mm),
    pv::json::field("topMarginHintMm", &pv::PrintProfile::top_margin_hint_mm),
    pv::json::field("widthPresets", &pv::PrintProfile::width_presets),
    pv::json::field("defaultWidthMm", &pv::PrintProfile::default_width_mm),
    pv::json::field("targetDpi", &pv::PrintProfile::target_dpi),
    pv::json::field("errorBelowDpi", &pv::PrintProfile::error_below_dpi),
    pv::json::field("minPxPerSide", &pv::PrintProfile::min_px_per_side),
    pv::json::field("maxPxPerSide", &pv::PrintProfile::max_px_per_side),
    pv::json::field("warnFileBytes", &pv::PrintProfile::warn_file_bytes),
    pv::json::field("maxFileBytes", &pv::PrintProfile::max_file_bytes),
    pv::json::field("acceptedUploadFormats", &pv::PrintProfile::accepted_upload_formats),
    pv::json::field("color", &pv::PrintProfile::color), pv::json::field("alpha", &pv::PrintProfile::alpha),
    pv::json::field("strokes", &pv::PrintProfile::strokes), pv::json::field("source", &pv::PrintProfile::source),
    pv::json::field("assumption", &pv::PrintProfile::assumption));
// Of the types in this header, only the profile and its technique enum get a ts_name here.
template <> inline constexpr std::string_view pv::json::ts_name<pv::PrintProfile> = "PrintProfile";
template <> inline constexpr std::string_view pv::json::ts_name<pv::PrintTechnique> = "PrintTechnique";
