/*
 * Checks how the bytes of an ICC profile become a colour class and a description. The profiles are
 * built in memory with Little CMS, saved to bytes and handed to classify_icc_profile, so the
 * tested code has to parse them itself. Some are told apart by their colorants, others carry no
 * colorants and leave only the description text to go by. Hand-written tag bytes then go straight
 * to icc_description, which fixes the exact layout under test.
 */
#include "core/printcheck/icc.h"

#include <gtest/gtest.h>

#include <vector>

namespace pv {
namespace {

using Bytes = std::vector<std::uint8_t>;

auto saved(cmsHPROFILE p) -> Bytes {
    cmsUInt32Number size = 0;
    // With a null buffer the library only reports the size it needs; the second call fills a
    // buffer of that size.
    cmsSaveProfileToMem(p, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(p, out.data(), &size);
    return out;
}

// An RGB display profile without colorants whose 'desc' holds the given entries.
auto described(const std::vector<std::pair<const char*, const wchar_t*>>& entries, double version) -> Bytes {
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    // The version picks the form in which the library stores the description: 2.1 gives a
    // textDescriptionType, 4.3 a multiLocalizedUnicodeType.
    cmsSetProfileVersion(p, version);
    cmsSetDeviceClass(p, cmsSigDisplayClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigXYZData);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 2);
    for (const auto& [lang, text] : entries) cmsMLUsetWide(mlu, lang, "US", text);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    Bytes out = saved(p);
    cmsCloseProfile(p);
    return out;
}

// The sRGB profile with its red colorant moved by dx along X. 0.0059 must still pass as sRGB and
// 0.0061 must not; both lie 0.0001 from the limit, well above the rounding of the stored
// fixed-point number (about 0.000015).
auto moved_srgb(double dx) -> Bytes {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsCIEXYZ red = *static_cast<cmsCIEXYZ*>(cmsReadTag(p, cmsSigRedColorantTag));
    red.X += dx;
    cmsWriteTag(p, cmsSigRedColorantTag, &red);
    Bytes out = saved(p);
    cmsCloseProfile(p);
    return out;
}

TEST(IccClassification, ClassesAndDescriptions) {
    const ReferenceProfiles& refs = reference_profiles();
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), cmsBuildGamma(nullptr, 2.2));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE cmyk = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(cmyk, cmsSigOutputClass);
    cmsSetColorSpace(cmyk, cmsSigCmykData);
    cmsSetPCS(cmyk, cmsSigLabData);
    struct Case {
        const char* what;
        Bytes bytes;
        ColorClass expected;
        std::optional<std::string> description;
    };
    Bytes damaged = saved(refs.srgb);
    // 60 bytes end inside the 128-byte ICC header.
    damaged.resize(60);
    const Case cases[] = {
        {"srgb", saved(refs.srgb), ColorClass::Srgb, std::nullopt},
        {"adobe", saved(refs.adobe_rgb), ColorClass::AdobeRgb, std::nullopt},
        {"p3", saved(refs.display_p3), ColorClass::DisplayP3, std::nullopt},
        {"just under 0.006", moved_srgb(0.0059), ColorClass::Srgb, std::nullopt},
        {"just over 0.006", moved_srgb(0.0061), ColorClass::Other, std::nullopt},
        {"gray", saved(gray), ColorClass::Gray, std::nullopt},
        {"cmyk", saved(cmyk), ColorClass::Cmyk, std::nullopt},
        {"lab", saved(lab), ColorClass::Other, std::nullopt},
        {"damaged", damaged, ColorClass::Other, std::nullopt},
        {"desc adobe", described({{"en", L"Adobe RGB (1998)"}}, 2.1), ColorClass::AdobeRgb, "Adobe RGB (1998)"},
        {"desc p3", described({{"en", L" display-p3 "}}, 2.1), ColorClass::DisplayP3, "display-p3"},
        {"desc srgb", described({{"en", L"sRGB IEC61966-2.1"}}, 2.1), ColorClass::Srgb, "sRGB IEC61966-2.1"},
        {"mluc de then EN", described({{"de", L"Unbekannt"}, {"EN", L"sRGB IEC61966-2.1"}}, 4.3), ColorClass::Srgb,
         "sRGB IEC61966-2.1"},
        {"mluc de only", described({{"de", L"Adobe RGB (1998) kompatibel"}}, 4.3), ColorClass::AdobeRgb,
         "Adobe RGB (1998) kompatibel"},
        {"no description", described({}, 4.3), ColorClass::Other, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const IccClassification got = classify_icc_profile(c.bytes);
        EXPECT_EQ(got.color_class, c.expected);
        // nullopt means that the description is not checked, not that it has to be missing.
        if (c.description) {
            EXPECT_EQ(got.description, c.description);
        }
    }
    // The reference profiles are borrowed from reference_profiles() and stay open.
    cmsCloseProfile(gray);
    cmsCloseProfile(lab);
    cmsCloseProfile(cmyk);
}

TEST(IccClassification, DescriptionTypesReadByHand) {
    // textDescriptionType whose ASCII part is blank: the Unicode part counts.
    const Bytes blank_ascii{'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 3, ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 4,
                            0, 'P', 0, '3', 0, 0xE9, 0, 0};
    EXPECT_EQ(icc_description(blank_ascii), "P3\u00e9");
    const Bytes ascii{'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 5, 's', 'R', 'G', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(icc_description(ascii), "sRGB");
    const Bytes text{'t', 'e', 'x', 't', 0, 0, 0, 0, ' ', 'a', 'b', ' ', 0};
    EXPECT_EQ(icc_description(text), "ab");
    // The count claims 90 characters but the tag ends right after it, so the result is nullopt and
    // not a read past the end.
    const Bytes short_tag{'d', 'e', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 90};
    EXPECT_EQ(icc_description(short_tag), std::nullopt);
}

}  // namespace
}  // namespace pv
