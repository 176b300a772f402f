/*
 * Defines the result of one image check and its JSON shape. A rule id doubles as the index into a
 * variant of parameter types, so a finding stores no separate id: print_params builds the variant
 * for an id, and rule_id reads it back from the active index. The report gathers facts on file,
 * resolution, color, alpha and placement together with the findings and one verdict. The second
 * half attaches JSON names to the enums and members; findings get a codec of their own, because
 * their rule id is computed, not stored. Static assertions tie rule ids, names and parameter rows
 * together, so these change as one.
 */
#pragma once
// The print report: what the print check tells the page about one image. Every
// key is always written, an absent value as null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/brand/geometry.h"
#include "core/catalog/print_profile.h"
#include "core/image/image.h"
#include "core/json/record.h"
#include "core/printcheck/icc.h"
#include "core/printcheck/scan.h"
#include "core/util/enumerators.h"

namespace pv {

// The values count up from 0 without gaps, as no enumerator has an initializer: FormatUnreadable
// is 0, FormatBitDepth16 is 5, ContrastLowOnGarment is 29. Each value is also a position in
// PrintParams and in the name list, so a new id has to go in at the same place in all three.
enum class PrintRuleId {
    FormatUnreadable,
    FormatNotUploadable,
    FormatJpegNoAlpha,
    FormatAnimated,
    FormatInterlaced,
    FormatBitDepth16,
    FormatIndexed,
    SizeBelowMinPixels,
    SizeAboveMaxPixels,
    FileTooLarge,
    ResolutionTooLow,
    ResolutionBelowTarget,
    ResolutionMetadataMismatch,
    ResolutionUpscaleNeeded,
    LayoutEmpty,
    LayoutExceedsPrintArea,
    LayoutExceedsSafeArea,
    LayoutTouchesEdge,
    ColorCmyk,
    ColorNoProfile,
    ColorUnsupportedProfile,
    ColorProfileDiffers,
    ColorGrayscale,
    ColorNearBlack,
    AlphaMissing,
    AlphaOpaqueBackground,
    AlphaSemiTransparent,
    AlphaGhostPixels,
    DetailThinLines,
    ContrastLowOnGarment,
#ifdef PV_PLANT_PRINT_RULE_WITHOUT_ROW
    // Takes the value 30 when the macro is defined, one past the last rule that has a name and a
    // parameter row.
    Planted,
#endif
};
// A new fix also needs its entry in enum_names<PrintFix>; the assertions in this header cover the
// rule ids only.
enum class PrintFix { CleanGhostPixels, SemiTransparency, NearBlackToPureBlack, ColorProfile };
// Nothing in this header derives the verdict from the severities of the findings; whoever fills
// the report sets it.
enum class PrintVerdict { Ok, Warning, Error };

// The parameters of each rule's finding. Members are declared in byte order of
// their names, the order the page has always received them in.
struct NoRuleParams {
    // Two values of this type are equal whatever rule they stand for, so findings without
    // parameters are told apart by the variant's index, not by this comparison.
    friend auto operator==(const NoRuleParams&, const NoRuleParams&) -> bool = default;
};
struct FormatParams {
    // The format as text, unlike ReportFile, which holds an ImageFormat.
    std::string format;
    friend auto operator==(const FormatParams&, const FormatParams&) -> bool = default;
};
struct BitDepthParams {
    // A double, like the other numbers in the parameter structs, though ReportFile keeps the same
    // kind of value as an 8-bit integer.
    double bit_depth = 0;
    friend auto operator==(const BitDepthParams&, const BitDepthParams&) -> bool = default;
};
// Shows the order rule at work: heightPx, minPx, widthPx sort by their first letters, so height
// comes before width here, while ReportFile has width first.
struct MinPixelsParams {
    double height_px = 0;
    double min_px = 0;
    double width_px = 0;
    friend auto operator==(const MinPixelsParams&, const MinPixelsParams&) -> bool = default;
};
// Differs from MinPixelsParams only in the limit's name, which gives the page the key maxPx in
// place of minPx.
struct MaxPixelsParams {
    double height_px = 0;
    double max_px = 0;
    double width_px = 0;
    friend auto operator==(const MaxPixelsParams&, const MaxPixelsParams&) -> bool = default;
};
struct FileSizeParams {
    // A double holds whole byte counts exactly up to 2^53, far beyond the size of an image file;
    // ReportFile keeps its count as a 64-bit integer.
    double file_bytes = 0;
    double limit_bytes = 0;
    friend auto operator==(const FileSizeParams&, const FileSizeParams&) -> bool = default;
};
// Used by two rules, ResolutionTooLow (10) and ResolutionBelowTarget (11). Code that needs to tell
// them apart must ask for the rule id or index, as the type is the same.
struct DpiParams {
    double effective_dpi = 0;
    double max_width_mm = 0;
    double target_dpi = 0;
    friend auto operator==(const DpiParams&, const DpiParams&) -> bool = default;
};
// Holds one number, while ReportDpi holds x and y, so the code that builds the finding has to
// settle on a single value.
struct MetadataDpiParams {
    double dpi = 0;
    friend auto operator==(const MetadataDpiParams&, const MetadataDpiParams&) -> bool = default;
};
struct UpscaleParams {
    double effective_dpi = 0;
    double scale = 0;
    double target_dpi = 0;
    friend auto operator==(const UpscaleParams&, const UpscaleParams&) -> bool = default;
};
// The sort by name puts the area before the motif, and height before width in both pairs. All four
// are doubles, so a positional initializer in the wrong order still compiles; naming the members
// avoids that.
struct PrintAreaParams {
    double area_height_mm = 0;
    double area_width_mm = 0;
    double height_mm = 0;
    double width_mm = 0;
    friend auto operator==(const PrintAreaParams&, const PrintAreaParams&) -> bool = default;
};
// Here the order differs from PrintAreaParams: the plain height is first and the plain width last,
// with the safe area's two sizes between them. An initializer copied from one struct to the other
// would put values in the wrong members.
struct SafeAreaParams {
    double height_mm = 0;
    double safe_height_mm = 0;
    double safe_width_mm = 0;
    double width_mm = 0;
    friend auto operator==(const SafeAreaParams&, const SafeAreaParams&) -> bool = default;
};
struct ProfileNameParams {
    std::string profile;
    friend auto operator==(const ProfileNameParams&, const ProfileNameParams&) -> bool = default;
};
// Both members are strings, so swapping them compiles but turns the reported change around.
struct ProfileChangeParams {
    std::string from;
    std::string to;
    friend auto operator==(const ProfileChangeParams&, const ProfileChangeParams&) -> bool = default;
};
// The struct does not compute one member from the other; the code that fills it sets both the
// share and the percentage, and must keep them in step.
struct NearBlackParams {
    double share = 0;
    double share_percent = 0;
    friend auto operator==(const NearBlackParams&, const NearBlackParams&) -> bool = default;
};
struct OpaqueBorderParams {
    double border_opaque_percent = 0;
    friend auto operator==(const OpaqueBorderParams&, const OpaqueBorderParams&) -> bool = default;
};
// The two limits travel with the measured share, so the page can show them without knowing the
// profile's numbers. Their places follow the alphabet, not their size: error_share is first and
// warn_share last.
struct SemiTransparencyParams {
    double error_share = 0;
    double share = 0;
    double share_percent = 0;
    double warn_share = 0;
    friend auto operator==(const SemiTransparencyParams&, const SemiTransparencyParams&) -> bool = default;
};
struct GhostPixelParams {
    // ReportAlpha holds its ghost pixel count as a 64-bit integer; as a double this one is exact
    // up to 2^53.
    double count = 0;
    friend auto operator==(const GhostPixelParams&, const GhostPixelParams&) -> bool = default;
};
struct StrokeParams {
    double min_stroke_mm = 0;
    friend auto operator==(const StrokeParams&, const StrokeParams&) -> bool = default;
};
struct LowContrastParams {
    std::string garment;
    double share_percent = 0;
    friend auto operator==(const LowContrastParams&, const LowContrastParams&) -> bool = default;
};

// The parameters tagged by the rule: alternative i belongs to the rule id with
// value i, so a finding's rule is its parameters' index and the two cannot
// disagree. A new rule id without its row here fails the assertion below.
using PrintParams = std::variant<NoRuleParams,            // FormatUnreadable
                                 FormatParams,            // FormatNotUploadable
                                 NoRuleParams,            // FormatJpegNoAlpha
                                 NoRuleParams,            // FormatAnimated
                                 NoRuleParams,            // FormatInterlaced
                                 BitDepthParams,          // FormatBitDepth16
                                 NoRuleParams,            // FormatIndexed
                                 MinPixelsParams,         // SizeBelowMinPixels
                                 MaxPixelsParams,         // SizeAboveMaxPixels
                                 FileSizeParams,          // FileTooLarge
                                 DpiParams,               // ResolutionTooLow
                                 DpiParams,               // ResolutionBelowTarget
                                 MetadataDpiParams,       // ResolutionMetadataMismatch
                                 UpscaleParams,           // ResolutionUpscaleNeeded
                                 NoRuleParams,            // LayoutEmpty
                                 PrintAreaParams,         // LayoutExceedsPrintArea
                                 SafeAreaParams,          // LayoutExceedsSafeArea
                                 NoRuleParams,            // LayoutTouchesEdge
                                 NoRuleParams,            // ColorCmyk
                                 NoRuleParams,            // ColorNoProfile
                                 ProfileNameParams,       // ColorUnsupportedProfile
                                 ProfileChangeParams,     // ColorProfileDiffers
                                 NoRuleParams,            // ColorGrayscale
                                 NearBlackParams,         // ColorNearBlack
                                 NoRuleParams,            // AlphaMissing
                                 OpaqueBorderParams,      // AlphaOpaqueBackground
                                 SemiTransparencyParams,  // AlphaSemiTransparent
                                 GhostPixelParams,        // AlphaGhostPixels
                                 StrokeParams,            // DetailThinLines
                                 LowContrastParams>;      // ContrastLowOnGarment

// Maps a rule id to its parameter type at compile time: FileTooLarge has the value 9, and
// alternative 9 is FileSizeParams. An id beyond the last row does not compile.
template <PrintRuleId Id>
using PrintParamsOf = std::variant_alternative_t<std::size_t(Id), PrintParams>;

// Builds the parameters of one rule, so the index cannot be picked by hand.
template <PrintRuleId Id>
auto print_params(PrintParamsOf<Id> params = {}) -> PrintParams {
    // The index must be given, because NoRuleParams and DpiParams each fill more than one row and
    // a variant cannot choose between equal types by itself. With the default argument,
    // print_params<PrintRuleId::FormatAnimated>() yields alternative 3 holding an empty
    // NoRuleParams.
    return PrintParams(std::in_place_index<std::size_t(Id)>, std::move(params));
}

// One rule that applied to the image. To change the rule of a finding, assign new params made by
// print_params; there is no other member to update.
struct PrintFinding {
    Severity severity = Severity::Info;
    // A default-made finding holds alternative 0 and therefore reports FormatUnreadable, so params
    // must be set before the finding is used.
    PrintParams params;
    // Empty when the finding points at no particular part of the image.
    std::optional<Rect> region;
    std::optional<PrintFix> fix;
    // Relies on the row order of PrintParams: index 15 gives LayoutExceedsPrintArea.
    auto rule_id() const -> PrintRuleId { return PrintRuleId(params.index()); }
    // Comparing params compares the active index before the values, so two findings with
    // NoRuleParams but different rules are not equal.
    friend auto operator==(const PrintFinding&, const PrintFinding&) -> bool = default;
};

// The defaults, such as Png, 8 bits and Rgb, are only starting values; a report whose file was
// never filled in looks the same as one for such a file with zero size.
struct ReportFile {
    std::string name;
    ImageFormat format = ImageFormat::Png;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint8_t bit_depth = 8;
    ChannelLayout channels = ChannelLayout::Rgb;
    bool interlaced = false;
    bool animated = false;
    std::uint64_t file_bytes = 0;
    friend auto operator==(const ReportFile&, const ReportFile&) -> bool = default;
};

struct ReportDpi {
    double x = 0;
    double y = 0;
    // Tells a missing resolution from a real one: with None, the zeros in x and y are just their
    // defaults.
    DpiSource source = DpiSource::None;
    friend auto operator==(const ReportDpi&, const ReportDpi&) -> bool = default;
};

struct ReportColor {
    ColorClass profile = ColorClass::None;
    // No value and an empty string are different states: the first is written as null, the second
    // as "".
    std::optional<std::string> icc_description;
    bool srgb_chunk = false;
    friend auto operator==(const ReportColor&, const ReportColor&) -> bool = default;
};

// The defaults describe no alpha and no pixels counted, so opaque_share is 0 as well; an image
// without transparency does not get an opaque share of 1 unless the code that fills this sets it.
struct ReportAlpha {
    bool present = false;
    double transparent_share = 0;
    double opaque_share = 0;
    double semi_share_of_visible = 0;
    double semi_area_share_of_visible = 0;
    std::uint64_t ghost_pixel_count = 0;
    friend auto operator==(const ReportAlpha&, const ReportAlpha&) -> bool = default;
};

// The sides run clockwise from the top. All four have the same type, so a positional initializer
// has to keep to that order.
struct ReportMargins {
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    std::uint32_t left = 0;
    friend auto operator==(const ReportMargins&, const ReportMargins&) -> bool = default;
};

struct ReportGarment {
    std::string color_id;
    bool underbase = false;
    friend auto operator==(const ReportGarment&, const ReportGarment&) -> bool = default;
};

struct ReportPlacement {
    double planned_width_mm = 0;
    double planned_height_mm = 0;
    double effective_dpi = 0;
    double max_width_mm_at_target_dpi = 0;
    // Pixels, while the planned sizes above are millimetres.
    Size target_px;
    bool fits_print_area = false;
    // Has three states: fits, does not fit, or no value, written as null. Test has_value before
    // reading it, since an optional holding false still converts to true in a condition.
    std::optional<bool> fits_safe_area;
    friend auto operator==(const ReportPlacement&, const ReportPlacement&) -> bool = default;
};

// Starts as an empty report with the verdict Ok and no findings, so a report that was only partly
// filled reads as a pass; set the verdict once the findings are complete.
struct PrintReport {
    std::string engine_version;
    std::string analyzed_at;
    ReportFile file;
    ReportDpi dpi;
    ReportColor color;
    ReportAlpha alpha;
    // This and the next two are separate optionals: nothing here ties them together, so having one
    // does not prove that the others are set.
    std::optional<Rect> bounds;
    std::optional<ReportMargins> margins_px;
    std::optional<Size> trimmed_px;
    std::string profile_id;
    PrintTechnique technique = PrintTechnique::Dtg;
    // Without a garment the key is still there, holding null, so a reader must allow for that
    // before asking for its color.
    std::optional<ReportGarment> garment;
    ReportPlacement placement;
    std::optional<double> min_stroke_px;
    std::vector<PrintFinding> findings;
    PrintVerdict verdict = PrintVerdict::Ok;
    // In memory only: the export takes the visible motif's box from here.
    PixelStats pixel_stats;
    // Compares each member, including pixel_stats and analyzed_at. Two runs over the same file
    // differ if their time texts differ, and a report read back from JSON lacks the pixel stats of
    // the one it was written from. Doubles are compared exactly, without a tolerance.
    friend auto operator==(const PrintReport&, const PrintReport&) -> bool = default;
};

// Compact, as the page receives it.
void serialize_print_report(json::Writer& writer, const PrintReport& report);

}  // namespace pv

// These texts are what the page sees, so renaming an enumerator is harmless while changing a
// string breaks its readers. The specialization has to stand before the first use of the names,
// which is why the enum tables come ahead of the member lists.
template <>
inline constexpr auto pv::json::enum_names<pv::ImageFormat> = pv::json::names(
    pv::json::name(pv::ImageFormat::Png, "png"), pv::json::name(pv::ImageFormat::Jpeg, "jpeg"),
    pv::json::name(pv::ImageFormat::Tiff, "tiff"), pv::json::name(pv::ImageFormat::Webp, "webp"),
    pv::json::name(pv::ImageFormat::Gif, "gif"), pv::json::name(pv::ImageFormat::Bmp, "bmp"));
template <>
inline constexpr auto pv::json::enum_names<pv::ChannelLayout> = pv::json::names(
    pv::json::name(pv::ChannelLayout::Gray, "gray"), pv::json::name(pv::ChannelLayout::GrayAlpha, "grayAlpha"),
    pv::json::name(pv::ChannelLayout::Rgb, "rgb"), pv::json::name(pv::ChannelLayout::Rgba, "rgba"),
    pv::json::name(pv::ChannelLayout::Cmyk, "cmyk"), pv::json::name(pv::ChannelLayout::Indexed, "indexed"));
// The spelling "pHYs" is that of the PNG chunk, with its mixed case; it does not follow the lower
// camel case of the others.
template <>
inline constexpr auto pv::json::enum_names<pv::DpiSource> = pv::json::names(
    pv::json::name(pv::DpiSource::Phys, "pHYs"), pv::json::name(pv::DpiSource::TiffTags, "tiffTags"),
    pv::json::name(pv::DpiSource::Jfif, "jfif"), pv::json::name(pv::DpiSource::Exif, "exif"),
    pv::json::name(pv::DpiSource::None, "none"));
// The list must follow the order of the enum, as entry i has to name the value i; the assertions
// below stop the build otherwise. The part before the dot groups the rules, and it does not always
// match the enumerator's first word pair: FileTooLarge is "file.tooLarge".
template <>
inline constexpr auto pv::json::enum_names<pv::PrintRuleId> = pv::json::names(
    pv::json::name(pv::PrintRuleId::FormatUnreadable, "format.unreadable"),
    pv::json::name(pv::PrintRuleId::FormatNotUploadable, "format.notUploadable"),
    pv::json::name(pv::PrintRuleId::FormatJpegNoAlpha, "format.jpegNoAlpha"),
    pv::json::name(pv::PrintRuleId::FormatAnimated, "format.animated"),
    pv::json::name(pv::PrintRuleId::FormatInterlaced, "format.interlaced"),
    pv::json::name(pv::PrintRuleId::FormatBitDepth16, "format.bitDepth16"),
    pv::json::name(pv::PrintRuleId::FormatIndexed, "format.indexed"),
    pv::json::name(pv::PrintRuleId::SizeBelowMinPixels, "size.belowMinPixels"),
    pv::json::name(pv::PrintRuleId::SizeAboveMaxPixels, "size.aboveMaxPixels"),
    pv::json::name(pv::PrintRuleId::FileTooLarge, "file.tooLarge"),
    pv::json::name(pv::PrintRuleId::ResolutionTooLow, "resolution.tooLow"),
    pv::json::name(pv::PrintRuleId::ResolutionBelowTarget, "resolution.belowTarget"),
    pv::json::name(pv::PrintRuleId::ResolutionMetadataMismatch, "resolution.metadataMismatch"),
    pv::json::name(pv::PrintRuleId::ResolutionUpscaleNeeded, "resolution.upscaleNeeded"),
    pv::json::name(pv::PrintRuleId::LayoutEmpty, "layout.empty"),
    pv::json::name(pv::PrintRuleId::LayoutExceedsPrintArea, "layout.exceedsPrintArea"),
    pv::json::name(pv::PrintRuleId::LayoutExceedsSafeArea, "layout.exceedsSafeArea"),
    pv::json::name(pv::PrintRuleId::LayoutTouchesEdge, "layout.touchesEdge"),
    pv::json::name(pv::PrintRuleId::ColorCmyk, "color.cmyk"),
    pv::json::name(pv::PrintRuleId::ColorNoProfile, "color.noProfile"),
    pv::json::name(pv::PrintRuleId::ColorUnsupportedProfile, "color.unsupportedProfile"),
    pv::json::name(pv::PrintRuleId::ColorProfileDiffers, "color.profileDiffers"),
    pv::json::name(pv::PrintRuleId::ColorGrayscale, "color.grayscale"),
    pv::json::name(pv::PrintRuleId::ColorNearBlack, "color.nearBlack"),
    pv::json::name(pv::PrintRuleId::AlphaMissing, "alpha.missing"),
    pv::json::name(pv::PrintRuleId::AlphaOpaqueBackground, "alpha.opaqueBackground"),
    pv::json::name(pv::PrintRuleId::AlphaSemiTransparent, "alpha.semiTransparent"),
    pv::json::name(pv::PrintRuleId::AlphaGhostPixels, "alpha.ghostPixels"),
    pv::json::name(pv::PrintRuleId::DetailThinLines, "detail.thinLines"),
    pv::json::name(pv::PrintRuleId::ContrastLowOnGarment, "contrast.lowOnGarment"));
template <>
inline constexpr auto pv::json::enum_names<pv::PrintFix> = pv::json::names(
    pv::json::name(pv::PrintFix::CleanGhostPixels, "cleanGhostPixels"),
    pv::json::name(pv::PrintFix::SemiTransparency, "semiTransparency"),
    pv::json::name(pv::PrintFix::NearBlackToPureBlack, "nearBlackToPureBlack"),
    pv::json::name(pv::PrintFix::ColorProfile, "colorProfile"));
template <>
inline constexpr auto pv::json::enum_names<pv::PrintVerdict> = pv::json::names(
    pv::json::name(pv::PrintVerdict::Ok, "ok"), pv::json::name(pv::PrintVerdict::Warning, "warning"),
    pv::json::name(pv::PrintVerdict::Error, "error"));
namespace pv::detail {
// Walks the name list and compares each value with its position. If the entries for FormatAnimated
// (3) and FormatInterlaced (4) were swapped, the loop would meet value 4 at i = 3 and return
// false. It is constexpr so that the assertion below can run it while compiling.
constexpr auto print_rule_names_in_order() -> bool {
    const auto& list = json::enum_names<PrintRuleId>.list;
    // Checks only the entries that are there; a rule id missing at the end of the list would pass,
    // so the assertion pairs this with a test of the enumerators.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (static_cast<std::size_t>(list[i].value) != i) return false;
    return true;
}
}  // namespace pv::detail
// Joins two tests: the enumerators are measured against the length of the name list, and the
// entries must stand in value order.
static_assert(pv::enumerators_are_first<pv::PrintRuleId, pv::json::enum_names<pv::PrintRuleId>.list.size()>() &&
                  pv::detail::print_rule_names_in_order(),
              "every print rule id has its name, in the order of the values");
// Compares counts only, 30 rows with 30 names. Two rows in the wrong order still pass, so check
// the position of a new row in PrintParams against the comment beside it.
static_assert(std::variant_size_v<pv::PrintParams> == pv::json::enum_names<pv::PrintRuleId>.list.size(),
              "every print rule id has its parameters' row in PrintParams");

// No keys at all: for a rule without parameters, params is an empty object and not null.
template <> inline constexpr auto pv::json::members<pv::NoRuleParams> = pv::json::fields();
template <>
inline constexpr auto pv::json::members<pv::FormatParams> = pv::json::fields(pv::json::field("format", &pv::FormatParams::format));
template <>
inline constexpr auto pv::json::members<pv::BitDepthParams> =
    pv::json::fields(pv::json::field("bitDepth", &pv::BitDepthParams::bit_depth));
// Keep the fields in the order of the struct's members, which is the order by name described
// above; the same holds for the other parameter lists.
template <>
inline constexpr auto pv::json::members<pv::MinPixelsParams> = pv::json::fields(
    pv::json::field("heightPx", &pv::MinPixelsParams::height_px), pv::json::field("minPx", &pv::MinPixelsParams::min_px),
    pv::json::field("widthPx", &pv::MinPixelsParams::width_px));
template <>
inline constexpr auto pv::json::members<pv::MaxPixelsParams> = pv::json::fields(
    pv::json::field("heightPx", &pv::MaxPixelsParams::height_px), pv::json::field("maxPx", &pv::MaxPixelsParams::max_px),
    pv::json::field("widthPx", &pv::MaxPixelsParams::width_px));
template <>
inline constexpr auto pv::json::members<pv::FileSizeParams> =
    pv::json::fields(pv::json::field("fileBytes", &pv::FileSizeParams::file_bytes),
                     pv::json::field("limitBytes", &pv::FileSizeParams::limit_bytes));
template <>
inline constexpr auto pv::json::members<pv::DpiParams> = pv::json::fields(
    pv::json::field("effectiveDpi", &pv::DpiParams::effective_dpi),
    pv::json::field("maxWidthMm", &pv::DpiParams::max_width_mm), pv::json::field("targetDpi", &pv::DpiParams::target_dpi));
template <>
inline constexpr auto pv::json::members<pv::MetadataDpiParams> =
    pv::json::fields(pv::json::field("dpi", &pv::MetadataDpiParams::dpi));
template <>
inline constexpr auto pv::json::members<pv::UpscaleParams> = pv::json::fields(
    pv::json::field("effectiveDpi", &pv::UpscaleParams::effective_dpi),
    pv::json::field("scale", &pv::UpscaleParams::scale), pv::json::field("targetDpi", &pv::UpscaleParams::target_dpi));
template <>
inline constexpr auto pv::json::members<pv::PrintAreaParams> = pv::json::fields(
    pv::json::field("areaHeightMm", &pv::PrintAreaParams::area_height_mm),
    pv::json::field("areaWidthMm", &pv::PrintAreaParams::area_width_mm),
    pv::json::field("heightMm", &pv::PrintAreaParams::height_mm), pv::json::field("widthMm", &pv::PrintAreaParams::width_mm));
template <>
inline constexpr auto pv::json::members<pv::SafeAreaParams> = pv::json::fields(
    pv::json::field("heightMm", &pv::SafeAreaParams::height_mm),
    pv::json::field("safeHeightMm", &pv::SafeAreaParams::safe_height_mm),
    pv::json::field("safeWidthMm", &pv::SafeAreaParams::safe_width_mm),
    pv::json::field("widthMm", &pv::SafeAreaParams::width_mm));
template <>
inline constexpr auto pv::json::members<pv::ProfileNameParams> =
    pv::json::fields(pv::json::field("profile", &pv::ProfileNameParams::profile));
template <>
inline constexpr auto pv::json::members<pv::ProfileChangeParams> = pv::json::fields(
    pv::json::field("from", &pv::ProfileChangeParams::from), pv::json::field("to", &pv::ProfileChangeParams::to));
template <>
inline constexpr auto pv::json::members<pv::NearBlackParams> = pv::json::fields(
    pv::json::field("share", &pv::NearBlackParams::share),
    pv::json::field("sharePercent", &pv::NearBlackParams::share_percent));
template <>
inline constexpr auto pv::json::members<pv::OpaqueBorderParams> =
    pv::json::fields(pv::json::field("borderOpaquePercent", &pv::OpaqueBorderParams::border_opaque_percent));
// "share" sorts before "sharePercent" because a name comes before any longer name that begins with
// it.
template <>
inline constexpr auto pv::json::members<pv::SemiTransparencyParams> = pv::json::fields(
    pv::json::field("errorShare", &pv::SemiTransparencyParams::error_share),
    pv::json::field("share", &pv::SemiTransparencyParams::share),
    pv::json::field("sharePercent", &pv::SemiTransparencyParams::share_percent),
    pv::json::field("warnShare", &pv::SemiTransparencyParams::warn_share));
template <>
inline constexpr auto pv::json::members<pv::GhostPixelParams> =
    pv::json::fields(pv::json::field("count", &pv::GhostPixelParams::count));
template <>
inline constexpr auto pv::json::members<pv::StrokeParams> =
    pv::json::fields(pv::json::field("minStrokeMm", &pv::StrokeParams::min_stroke_mm));
template <>
inline constexpr auto pv::json::members<pv::LowContrastParams> = pv::json::fields(
    pv::json::field("garment", &pv::LowContrastParams::garment),
    pv::json::field("sharePercent", &pv::LowContrastParams::share_percent));

// A finding is written {ruleId, severity, params, region, fix}: the rule id is
// the tag of the parameters, which stand apart from it.
template <> struct pv::json::Codec<pv::PrintFinding> {
    // Fails when the rule id, the severity or another part cannot be read, and also when params
    // does not fit the type that belongs to the rule id.
    static auto decode(const Value& v, const DecodeOptions& o) -> std::expected<pv::PrintFinding, Error>;
    // Builds the finding as a JSON value in memory; write below sends the same keys straight to a
    // writer. A change to the shape has to be made in both, and in decode.
    static auto encode(const pv::PrintFinding& f) -> Value;
    static void write(Writer& w, const pv::PrintFinding& f);
};
template <> inline constexpr std::string_view pv::json::ts_name<pv::PrintFinding> = "PrintFinding";
// From here on the keys follow the struct's own order, not the alphabet; the sorting rule is for
// the finding parameters only.
template <>
inline constexpr auto pv::json::members<pv::ReportFile> = pv::json::fields(
    pv::json::field("name", &pv::ReportFile::name), pv::json::field("format", &pv::ReportFile::format),
    pv::json::field("widthPx", &pv::ReportFile::width_px), pv::json::field("heightPx", &pv::ReportFile::height_px),
    pv::json::field("bitDepth", &pv::ReportFile::bit_depth), pv::json::field("channels", &pv::ReportFile::channels),
    pv::json::field("interlaced", &pv::ReportFile::interlaced), pv::json::field("animated", &pv::ReportFile::animated),
    pv::json::field("fileBytes", &pv::ReportFile::file_bytes));
template <>
inline constexpr auto pv::json::members<pv::ReportDpi> =
    pv::json::fields(pv::json::field("x", &pv::ReportDpi::x), pv::json::field("y", &pv::ReportDpi::y),
                     pv::json::field("source", &pv::ReportDpi::source));
template <>
inline constexpr auto pv::json::members<pv::ReportColor> = pv::json::fields(
    pv::json::field("profile", &pv::ReportColor::profile),
    pv::json::field("iccDescription", &pv::ReportColor::icc_description),
    pv::json::field("srgbChunk", &pv::ReportColor::srgb_chunk));
// Each share is written as stored, with no rounding or conversion to percent in this list.
template <>
inline constexpr auto pv::json::members<pv::ReportAlpha> = pv::json::fields(
    pv::json::field("present", &pv::ReportAlpha::present),
    pv::json::field("transparentShare", &pv::ReportAlpha::transparent_share),
    pv::json::field("opaqueShare", &pv::ReportAlpha::opaque_share),
    pv::json::field("semiShareOfVisible", &pv::ReportAlpha::semi_share_of_visible),
    pv::json::field("semiAreaShareOfVisible", &pv::ReportAlpha::semi_area_share_of_visible),
    pv::json::field("ghostPixelCount", &pv::ReportAlpha::ghost_pixel_count));
template <>
inline constexpr auto pv::json::members<pv::ReportMargins> = pv::json::fields(
    pv::json::field("top", &pv::ReportMargins::top), pv::json::field("right", &pv::ReportMargins::right),
    pv::json::field("bottom", &pv::ReportMargins::bottom), pv::json::field("left", &pv::ReportMargins::left));
template <>
inline constexpr auto pv::json::members<pv::ReportGarment> = pv::json::fields(
    pv::json::field("colorId", &pv::ReportGarment::color_id),
    pv::json::field("underbase", &pv::ReportGarment::underbase));
// The key spells out the unit and the condition, as in maxWidthMmAtTargetDpi, so a change of unit
// in the struct also calls for a new key.
template <>
inline constexpr auto pv::json::members<pv::ReportPlacement> = pv::json::fields(
    pv::json::field("plannedWidthMm", &pv::ReportPlacement::planned_width_mm),
    pv::json::field("plannedHeightMm", &pv::ReportPlacement::planned_height_mm),
    pv::json::field("effectiveDpi", &pv::ReportPlacement::effective_dpi),
    pv::json::field("maxWidthMmAtTargetDpi", &pv::ReportPlacement::max_width_mm_at_target_dpi),
    pv::json::field("targetPx", &pv::ReportPlacement::target_px),
    pv::json::field("fitsPrintArea", &pv::ReportPlacement::fits_print_area),
    pv::json::field("fitsSafeArea", &pv::ReportPlacement::fits_safe_area));
// Leaves out pixel_stats, which is how that member stays out of the JSON. A new member of
// PrintReport likewise reaches the page only once it has a field here.
template <>
inline constexpr auto pv::json::members<pv::PrintReport> = pv::json::fields(
    pv::json::field("engineVersion", &pv::PrintReport::engine_version),
    pv::json::field("analyzedAt", &pv::PrintReport::analyzed_at), pv::json::field("file", &pv::PrintReport::file),
    pv::json::field("dpi", &pv::PrintReport::dpi), pv::json::field("color", &pv::PrintReport::color),
    pv::json::field("alpha", &pv::PrintReport::alpha), pv::json::field("bounds", &pv::PrintReport::bounds),
    pv::json::field("marginsPx", &pv::PrintReport::margins_px),
    pv::json::field("trimmedPx", &pv::PrintReport::trimmed_px),
    pv::json::field("profileId", &pv::PrintReport::profile_id),
    pv::json::field("technique", &pv::PrintReport::technique), pv::json::field("garment", &pv::PrintReport::garment),
    pv::json::field("placement", &pv::PrintReport::placement),
    pv::json::field("minStrokePx", &pv::PrintReport::min_stroke_px),
    pv::json::field("findings", &pv::PrintReport::findings), pv::json::field("verdict", &pv::PrintReport::verdict));
template <> inline constexpr std::string_view pv::json::ts_name<pv::PrintReport> = "PrintReport";
