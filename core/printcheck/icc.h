#pragma once
// The class of an image's colour profile, and the three reference profiles that
// the classification and the export's colour conversion share.

#include <lcms2.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/json/record.h"

namespace pv {

enum class ColorClass { Srgb, AdobeRgb, DisplayP3, Gray, Cmyk, Other, None };

struct IccClassification {
    ColorClass color_class = ColorClass::Other;
    std::optional<std::string> description;
};

// Built once, never closed, read only: sRGB, Adobe RGB (1998) and Display P3.
struct ReferenceProfiles {
    cmsHPROFILE srgb = nullptr;
    cmsHPROFILE adobe_rgb = nullptr;
    cmsHPROFILE display_p3 = nullptr;
};
auto reference_profiles() -> const ReferenceProfiles&;

// A profile that does not parse is class other without a description.
auto classify_icc_profile(std::span<const std::uint8_t> bytes) -> IccClassification;

// The description text of a 'desc' tag's raw bytes ('desc', 'mluc' or 'text'
// type), trimmed; none when blank or unreadable.
auto icc_description(std::span<const std::uint8_t> raw_tag) -> std::optional<std::string>;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::ColorClass> = pv::json::names(
    pv::json::name(pv::ColorClass::Srgb, "srgb"), pv::json::name(pv::ColorClass::AdobeRgb, "adobeRgb"),
    pv::json::name(pv::ColorClass::DisplayP3, "displayP3"), pv::json::name(pv::ColorClass::Gray, "gray"),
    pv::json::name(pv::ColorClass::Cmyk, "cmyk"), pv::json::name(pv::ColorClass::Other, "other"),
    pv::json::name(pv::ColorClass::None, "none"));
