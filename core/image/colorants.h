#pragma once
// The colorants of parsed ICC profiles, as the colour classification compares them.

#include <lcms2.h>

#include <array>
#include <optional>

namespace pv {

// The XYZ values of the red, green and blue colorant tags; none when one is missing.
auto icc_colorants(cmsHPROFILE profile) -> std::optional<std::array<cmsCIEXYZ, 3>>;

// Each of the nine colorant numbers differs by less than 0.006 (strict); false
// when either profile lacks a colorant.
auto icc_colorants_match(cmsHPROFILE a, cmsHPROFILE b) -> bool;

}  // namespace pv
