/*
 * Turns hex colour text into 8-bit RGB, and reads and compares the colorants of ICC profiles. The
 * two jobs share no state. The comparison reads both profiles through the same reader, so a
 * profile without all three colorants matches nothing, not even itself.
 */
#include "core/image/colorants.h"
#include "core/image/image.h"

#include <cmath>

#include "core/util/unicode.h"

namespace pv {

auto parse_hex_color(std::string_view text) -> std::optional<std::array<std::uint8_t, 3>> {
    std::string_view s = trim_white_space(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // Counted after trimming and after any number of leading '#', so "#abc" and "##abc" both pass
    // as three digits.
    if (s.size() != 3 && s.size() != 6) return std::nullopt;
    std::array<std::uint8_t, 6> digits{};
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') digits[i] = static_cast<std::uint8_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digits[i] = static_cast<std::uint8_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digits[i] = static_cast<std::uint8_t>(c - 'A' + 10);
        else return std::nullopt;
    }
    // The short form doubles each digit: 'f' gives 15 * 17 = 255 and '8' gives 8 * 17 = 136, the
    // same as "88".
    if (s.size() == 3)
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(digits[0] * 17),
                                           static_cast<std::uint8_t>(digits[1] * 17),
                                           static_cast<std::uint8_t>(digits[2] * 17)};
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(digits[0] * 16 + digits[1]),
                                       static_cast<std::uint8_t>(digits[2] * 16 + digits[3]),
                                       static_cast<std::uint8_t>(digits[4] * 16 + digits[5])};
}

auto icc_colorants(cmsHPROFILE profile) -> std::optional<std::array<cmsCIEXYZ, 3>> {
    std::array<cmsCIEXYZ, 3> out{};
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int i = 0; i < 3; ++i) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[i]));
        if (!xyz) return std::nullopt;
        // lcms keeps ownership of the tag data, so the values are copied and outlive the profile.
        out[i] = *xyz;
    }
    return out;
}

auto icc_colorants_match(cmsHPROFILE a, cmsHPROFILE b) -> bool {
    const auto ca = icc_colorants(a), cb = icc_colorants(b);
    if (!ca || !cb) return false;
    for (int i = 0; i < 3; ++i) {
        const double pa[3] = {(*ca)[i].X, (*ca)[i].Y, (*ca)[i].Z};
        const double pb[3] = {(*cb)[i].X, (*cb)[i].Y, (*cb)[i].Z};
        // The test is negated so that a NaN counts as a mismatch.
        for (int k = 0; k < 3; ++k)
            if (!(std::fabs(pa[k] - pb[k]) < 0.006)) return false;
    }
    return true;
}

}  // namespace pv
