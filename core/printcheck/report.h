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

namespace pv {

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
};
enum class PrintFix { CleanGhostPixels, SemiTransparency, NearBlackToPureBlack, ColorProfile };
enum class PrintVerdict { Ok, Warning, Error };

using PrintParam = std::variant<double, std::string>;
// std::map keeps the names in byte order, the order they are written in.
using PrintParams = std::map<std::string, PrintParam>;

struct PrintFinding {
    PrintRuleId rule_id = PrintRuleId::FormatUnreadable;
    Severity severity = Severity::Info;
    PrintParams params;
    std::optional<Rect> region;
    std::optional<PrintFix> fix;
    friend auto operator==(const PrintFinding&, const PrintFinding&) -> bool = default;
};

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
    DpiSource source = DpiSource::None;
    friend auto operator==(const ReportDpi&, const ReportDpi&) -> bool = default;
};

struct ReportColor {
    ColorClass profile = ColorClass::None;
    std::optional<std::string> icc_description;
    bool srgb_chunk = false;
    friend auto operator==(const ReportColor&, const ReportColor&) -> bool = default;
};

struct ReportAlpha {
    bool present = false;
    double transparent_share = 0;
    double opaque_share = 0;
    double semi_share_of_visible = 0;
    double semi_area_share_of_visible = 0;
    std::uint64_t ghost_pixel_count = 0;
    friend auto operator==(const ReportAlpha&, const ReportAlpha&) -> bool = default;
};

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
    Size target_px;
    bool fits_print_area = false;
    std::optional<bool> fits_safe_area;
    friend auto operator==(const ReportPlacement&, const ReportPlacement&) -> bool = default;
};

struct PrintReport {
    std::string engine_version;
    std::string analyzed_at;
    ReportFile file;
    ReportDpi dpi;
    ReportColor color;
    ReportAlpha alpha;
    std::optional<Rect> bounds;
    std::optional<ReportMargins> margins_px;
    std::optional<Size> trimmed_px;
    std::string profile_id;
    PrintTechnique technique = PrintTechnique::Dtg;
    std::optional<ReportGarment> garment;
    ReportPlacement placement;
    std::optional<double> min_stroke_px;
    std::vector<PrintFinding> findings;
    PrintVerdict verdict = PrintVerdict::Ok;
    // In memory only: the export takes the visible motif's box from here.
    PixelStats pixel_stats;
    friend auto operator==(const PrintReport&, const PrintReport&) -> bool = default;
};

// Compact, as the page receives it.
void serialize_print_report(json::Writer& writer, const PrintReport& report);

}  // namespace pv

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
template <>
inline constexpr auto pv::json::enum_names<pv::DpiSource> = pv::json::names(
    pv::json::name(pv::DpiSource::Phys, "pHYs"), pv::json::name(pv::DpiSource::TiffTags, "tiffTags"),
    pv::json::name(pv::DpiSource::Jfif, "jfif"), pv::json::name(pv::DpiSource::Exif, "exif"),
    pv::json::name(pv::DpiSource::None, "none"));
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
template <>
inline constexpr auto pv::json::union_of<pv::PrintParam> =
    pv::json::untagged(pv::json::alt<double>(), pv::json::alt<std::string>());

template <>
inline constexpr auto pv::json::members<pv::PrintFinding> = pv::json::fields(
    pv::json::field("ruleId", &pv::PrintFinding::rule_id), pv::json::field("severity", &pv::PrintFinding::severity),
    pv::json::field("params", &pv::PrintFinding::params), pv::json::field("region", &pv::PrintFinding::region),
    pv::json::field("fix", &pv::PrintFinding::fix));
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
template <>
inline constexpr auto pv::json::members<pv::ReportPlacement> = pv::json::fields(
    pv::json::field("plannedWidthMm", &pv::ReportPlacement::planned_width_mm),
    pv::json::field("plannedHeightMm", &pv::ReportPlacement::planned_height_mm),
    pv::json::field("effectiveDpi", &pv::ReportPlacement::effective_dpi),
    pv::json::field("maxWidthMmAtTargetDpi", &pv::ReportPlacement::max_width_mm_at_target_dpi),
    pv::json::field("targetPx", &pv::ReportPlacement::target_px),
    pv::json::field("fitsPrintArea", &pv::ReportPlacement::fits_print_area),
    pv::json::field("fitsSafeArea", &pv::ReportPlacement::fits_safe_area));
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
