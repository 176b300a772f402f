/*
 * Sorts an embedded ICC profile into a colour class and reads its description text. Classification
 * opens the bytes with Little CMS, takes the description from the raw tag and looks at the colour
 * space first. RGB profiles are then compared by colorants with three shared reference profiles,
 * and the description decides only when usable colorants are absent. Tag parsing works on untyped
 * bytes, so lengths and offsets are checked against the buffer before they are used.
 */
#include "core/printcheck/icc.h"

#include <cmath>
#include <memory>
#include <vector>

#include "core/image/colorants.h"
#include "core/util/unicode.h"

namespace pv {

namespace {

// Swallows the library's messages; failures are noticed through return values instead.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

// Reads four bytes without a check, so callers must have tested the length.
auto be32(const std::uint8_t* p) -> std::uint32_t {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Stops at the first zero unit and ignores an odd last byte. A surrogate pair becomes one code
// point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
auto utf16be(std::span<const std::uint8_t> b) -> std::string {
    std::string out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        char32_t u = (char32_t(b[i]) << 8) | b[i + 1];
        if (u == 0) break;
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
            const char32_t lo = (char32_t(b[i + 2]) << 8) | b[i + 3];
            if (lo >= 0xDC00 && lo < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                // Skips the low surrogate on top of the loop's own step, or it would be decoded a
                // second time.
                i += 2;
            }
        }
        append_utf8(out, u);
    }
    return out;
}

auto ascii_until_nul(std::span<const std::uint8_t> b) -> std::string {
    std::string out;
    for (std::uint8_t c : b) {
        if (c == 0) break;
        out.push_back(static_cast<char>(c));
    }
    return lossy_utf8(out);
}

// The view points into the local parameter, so the result has to be copied out before returning.
// Blank text becomes none, which lets icc_description fall back to another source.
auto trimmed(std::string text) -> std::optional<std::string> {
    std::string_view t = trim_white_space(text);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

auto lower_ascii(std::string s) -> std::string {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// True only if the colorants can be read and none of them is all zero. A zero colorant says
// nothing about the primaries, so such a profile is classified by its description.
auto colorants_present(cmsHPROFILE p) -> bool {
    const auto c = icc_colorants(p);
    if (!c) return false;
    for (const cmsCIEXYZ& xyz : *c)
        if (std::fabs(xyz.X) + std::fabs(xyz.Y) + std::fabs(xyz.Z) == 0) return false;
    return true;
}

// Takes ownership of the curve. The new profile keeps its own copies, so the one curve passed for
// three channels is freed once here, and callers must not use it afterwards.
auto rgb_profile(cmsContext ctx, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) -> cmsHPROFILE {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfileTHR(ctx, &d65, &primaries, curves);
    cmsFreeToneCurve(curve);
    return p;
}

}  // namespace

auto reference_profiles() -> const ReferenceProfiles& {
    // The static initialiser runs once, even with concurrent first calls. The context is
    // deliberately not deleted, because the profiles belong to it and live until the program ends.
    static const ReferenceProfiles profiles = [] {
        cmsContext ctx = cmsCreateContext(nullptr, nullptr);
        cmsSetLogErrorHandlerTHR(ctx, quiet);
        ReferenceProfiles r;
        r.srgb = cmsCreate_sRGBProfileTHR(ctx);
        r.adobe_rgb = rgb_profile(ctx, {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}},
                                  cmsBuildGamma(ctx, 563.0 / 256.0));
        // Parameters of curve type 4 in the order g, a, b, c, d: (a x + b)^g from d upwards and c
        // x below it. At 0.04045 both branches give about 0.00313.
        const cmsFloat64Number srgb_curve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        r.display_p3 = rgb_profile(ctx, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}},
                                   cmsBuildParametricToneCurve(ctx, 4, srgb_curve));
        return r;
    }();
    return profiles;
}

auto icc_description(std::span<const std::uint8_t> raw) -> std::optional<std::string> {
    // Type signature and reserved bytes take the first 8 bytes; the next four are read as a count
    // below, so 12 is the least that can be parsed.
    if (raw.size() < 12) return std::nullopt;
    const std::uint32_t type = be32(raw.data());
    if (type == cmsSigTextType) return trimmed(ascii_until_nul(raw.subspan(8)));
    if (type == cmsSigTextDescriptionType) {
        // Held in 64 bits so that adding 12 to a count near the 32-bit maximum cannot wrap and
        // slip past the check.
        const std::uint64_t ascii_count = be32(raw.data() + 8);
        if (12 + ascii_count > raw.size()) return std::nullopt;
        if (auto ascii = trimmed(ascii_until_nul(raw.subspan(12, ascii_count)))) return ascii;
        // The Unicode part follows the ASCII part: a 4-byte language code, a 4-byte count of
        // units, then the text. It is consulted when the ASCII text is blank.
        const std::uint64_t at = 12 + ascii_count;
        if (at + 8 > raw.size()) return std::nullopt;
        const std::uint64_t units = be32(raw.data() + at + 4);
        // A count that promises too much is cut to the bytes that remain; the check above keeps
        // this subtraction from going below zero.
        const std::uint64_t bytes = std::min<std::uint64_t>(units * 2, raw.size() - at - 8);
        return trimmed(utf16be(raw.subspan(at + 8, bytes)));
    }
    if (type == cmsSigMultiLocalizedUnicodeType) {
        if (raw.size() < 16) return std::nullopt;
        const std::uint64_t count = be32(raw.data() + 8), record = be32(raw.data() + 12);
        // A record needs 12 bytes for language, country, length and offset. A smaller size would
        // make records overlap, and zero would never advance.
        if (count == 0 || record < 12) return std::nullopt;
        std::optional<std::uint64_t> chosen;
        // The first English record wins, otherwise the first record of any language. The break at
        // the end of the data also bounds the loop when the count is absurdly large.
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = 16 + i * record;
            if (at + 12 > raw.size()) break;
            // Setting bit 0x20 lowers ASCII letters, so "EN" matches as "en".
            const char l0 = static_cast<char>(raw[at] | 0x20), l1 = static_cast<char>(raw[at + 1] | 0x20);
            if (!chosen) chosen = at;
            if (l0 == 'e' && l1 == 'n') {
                chosen = at;
                break;
            }
        }
        if (!chosen) return std::nullopt;
        const std::uint64_t length = be32(raw.data() + *chosen + 4), offset = be32(raw.data() + *chosen + 8);
        // Offsets count from the start of the tag. Testing the offset first keeps the subtraction
        // from wrapping.
        if (offset > raw.size() || length > raw.size() - offset) return std::nullopt;
        return trimmed(utf16be(raw.subspan(offset, length)));
    }
    return std::nullopt;
}

auto classify_icc_profile(std::span<const std::uint8_t> bytes) -> IccClassification {
    const ReferenceProfiles& refs = reference_profiles();
    // Declared before the profile so that it is destroyed after it: the profile must be closed
    // while its context still exists.
    std::unique_ptr<_cmsContext_struct, void (*)(cmsContext)> ctx(cmsCreateContext(nullptr, nullptr), &cmsDeleteContext);
    cmsSetLogErrorHandlerTHR(ctx.get(), quiet);
    std::unique_ptr<void, cmsBool (*)(cmsHPROFILE)> profile(
        cmsOpenProfileFromMemTHR(ctx.get(), bytes.data(), static_cast<cmsUInt32Number>(bytes.size())),
        &cmsCloseProfile);
    if (!profile) return {ColorClass::Other, std::nullopt};
    IccClassification out;
    // The null buffer asks for the size only. The second read must return the same size, otherwise
    // the description stays empty and classification goes on without it.
    const cmsInt32Number size = cmsReadRawTag(profile.get(), cmsSigProfileDescriptionTag, nullptr, 0);
    if (size > 0) {
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(size));
        if (cmsReadRawTag(profile.get(), cmsSigProfileDescriptionTag, raw.data(), size) == static_cast<cmsUInt32Number>(size))
            out.description = icc_description(raw);
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
    if (space == cmsSigCmykData) out.color_class = ColorClass::Cmyk;
    else if (space == cmsSigGrayData) out.color_class = ColorClass::Gray;
    else if (space != cmsSigRgbData) out.color_class = ColorClass::Other;
    else if (colorants_present(profile.get())) {
        // Colorants outrank the name: a profile called "sRGB" whose colorants match no reference
        // becomes Other.
        if (icc_colorants_match(profile.get(), refs.srgb)) out.color_class = ColorClass::Srgb;
        else if (icc_colorants_match(profile.get(), refs.adobe_rgb)) out.color_class = ColorClass::AdobeRgb;
        else if (icc_colorants_match(profile.get(), refs.display_p3)) out.color_class = ColorClass::DisplayP3;
        else out.color_class = ColorClass::Other;
    } else if (!out.description) {
        out.color_class = ColorClass::Other;
    } else {
        // Without usable colorants the name is searched in lower case, and the first hit decides:
        // a text naming both Adobe RGB and sRGB yields AdobeRgb.
        const std::string d = lower_ascii(*out.description);
        if (d.find("adobe rgb") != std::string::npos || d.find("adobergb") != std::string::npos)
            out.color_class = ColorClass::AdobeRgb;
        else if (d.find("display p3") != std::string::npos || d.find("display-p3") != std::string::npos ||
                 d.find("displayp3") != std::string::npos)
            out.color_class = ColorClass::DisplayP3;
        else if (d.find("srgb") != std::string::npos) out.color_class = ColorClass::Srgb;
        else out.color_class = ColorClass::Other;
    }
    return out;
}

}  // namespace pv
