#include "core/printcheck/rules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/printcheck/scan.h"
#include "core/util/time.h"

namespace pv {
namespace {

constexpr double k_mm_per_inch = 25.4;
// One pixel at 300 dpi, so a motif measured to the pixel is not refused by a rounding hair.
constexpr double k_tolerance_mm = 25.4 / 300.0;
constexpr std::uint32_t k_png_300_dpi_per_metre = 11811;

auto region_of(const std::optional<PixelBox>& box) -> std::optional<Rect> {
    if (!box) return std::nullopt;
    return Rect{double(box->min_x), double(box->min_y), double(box->max_x - box->min_x),
                double(box->max_y - box->min_y)};
}

auto share_of(std::uint64_t part, std::uint64_t whole) -> double {
    return whole == 0 ? 0.0 : double(part) / double(whole);
}

auto profile_name(ColorClass c) -> std::string { return std::string(json::to_name(c)); }

struct ImageColor {
    ColorClass color_class = ColorClass::None;
    std::optional<std::string> description;
};

auto image_color(const ImageMeta& meta) -> ImageColor {
    if (meta.icc_profile) {
        auto c = classify_icc_profile(*meta.icc_profile);
        ImageColor out{c.color_class, std::move(c.description)};
        if (meta.channels == ChannelLayout::Cmyk) out.color_class = ColorClass::Cmyk;
        return out;
    }
    if (meta.channels == ChannelLayout::Cmyk) return {ColorClass::Cmyk, std::nullopt};
    if (meta.srgb_chunk) return {ColorClass::Srgb, std::nullopt};
    return {ColorClass::None, std::nullopt};
}

auto metadata_mismatch(const ImageMeta& meta, double target_dpi) -> bool {
    if (meta.format == ImageFormat::Png && meta.png_density)
        return !(meta.png_density->first == k_png_300_dpi_per_metre &&
                 meta.png_density->second == k_png_300_dpi_per_metre);
    if (meta.dpi_source == DpiSource::None) return true;
    return std::abs(meta.dpi_x - target_dpi) >= 0.5 || std::abs(meta.dpi_y - target_dpi) >= 0.5;
}

auto semi_transparency_severity(double share, const PrintEvaluationInputs& in) -> Severity {
    const AlphaRules& rules = in.profile->alpha;
    Severity s = share >= rules.error_share ? Severity::Error : Severity::Warning;
    if (in.garment && !in.garment->underbase) s = std::min(s, rules.severity_on_light_garment);
    if (in.technique == PrintTechnique::Dtf) s = rules.severity_for_dtf;
    return s;
}

auto to_upload_format(ImageFormat f) -> std::optional<UploadFormat> {
    switch (f) {
        case ImageFormat::Png: return UploadFormat::Png;
        case ImageFormat::Jpeg: return UploadFormat::Jpeg;
        default: return std::nullopt;
    }
}

}  // namespace

auto round_to(double x, int decimals) -> double {
    static constexpr std::array<double, 7> k_scale{1, 10, 100, 1000, 10000, 100000, 1000000};
    const double scale = k_scale.at(std::size_t(decimals));
    return std::round(x * scale) / scale;
}

auto evaluate_print_report(const PrintEvaluationInputs& in, std::chrono::system_clock::time_point now)
    -> PrintReport {
    PixelStats stats;
    if (in.pixels) stats = scan_pixels(*in.pixels, in.profile->alpha, in.garment);
    return evaluate_print_report_with_stats(in, stats, now);
}

auto evaluate_print_report_with_stats(const PrintEvaluationInputs& in, const PixelStats& scanned,
                                      std::chrono::system_clock::time_point now) -> PrintReport {
    const ImageMeta& meta = *in.meta;
    const PrintProfile& profile = *in.profile;
    const bool has_pixels = in.pixels != nullptr;
    const double target_dpi = profile.target_dpi;

    PrintReport report;
    if (has_pixels) report.pixel_stats = scanned;
    const PixelStats& stats = report.pixel_stats;
    const ImageColor color = image_color(meta);

    const bool has_content = has_pixels && stats.visible_box.has_value();
    const double content_w = has_content ? double(stats.visible_box->max_x - stats.visible_box->min_x) : meta.width_px;
    const double content_h = has_content ? double(stats.visible_box->max_y - stats.visible_box->min_y) : meta.height_px;
    const bool width_given = in.planned_width_mm && *in.planned_width_mm > 0 && std::isfinite(*in.planned_width_mm);
    const double planned_w = width_given ? *in.planned_width_mm : profile.default_width_mm;
    const double planned_h = planned_w * content_h / std::max(content_w, 1.0);
    const bool fits_print = planned_w <= profile.print_area_mm.width + k_tolerance_mm &&
                            planned_h <= profile.print_area_mm.height + k_tolerance_mm;
    std::optional<bool> fits_safe;
    if (profile.safe_area_mm)
        fits_safe = planned_w <= profile.safe_area_mm->width + k_tolerance_mm &&
                    planned_h <= profile.safe_area_mm->height + k_tolerance_mm;
    const double effective_dpi = content_w / (planned_w / k_mm_per_inch);
    const double max_width_mm = content_w / target_dpi * k_mm_per_inch;
    std::optional<ReportMargins> margins;
    if (has_content) {
        const PixelBox& b = *stats.visible_box;
        margins = ReportMargins{b.min_y, meta.width_px - b.max_x, meta.height_px - b.max_y, b.min_x};
    }

    report.engine_version = "1.0.0";
    report.analyzed_at = format_rfc3339_utc(now);
    report.profile_id = profile.id;
    report.technique = in.technique;
    if (in.garment) report.garment = ReportGarment{in.garment->id, in.garment->underbase};
    report.file = ReportFile{in.file_name,
                             meta.format,
                             meta.width_px,
                             meta.height_px,
                             std::uint8_t(meta.bit_depth == 16 || meta.bit_depth == 32 ? meta.bit_depth : 8),
                             meta.channels,
                             meta.interlaced,
                             meta.animated,
                             meta.file_bytes};
    if (meta.dpi_source != DpiSource::None)
        report.dpi = ReportDpi{round_to(meta.dpi_x, 2), round_to(meta.dpi_y, 2), meta.dpi_source};
    report.color = ReportColor{color.color_class, color.description, meta.srgb_chunk};
    const std::uint64_t area = std::max<std::uint64_t>(std::uint64_t(meta.width_px) * meta.height_px, 1);
    report.alpha = ReportAlpha{meta.has_alpha,
                               round_to(share_of(stats.transparent_count, area), 4),
                               round_to(share_of(stats.opaque_count, area), 4),
                               round_to(share_of(stats.semi_count, stats.non_transparent_count), 4),
                               round_to(share_of(stats.semi_area_count, stats.non_transparent_count), 6),
                               stats.ghost_count};
    if (has_content) {
        report.bounds = region_of(stats.visible_box);
        report.trimmed_px = Size{content_w, content_h};
    }
    report.margins_px = margins;
    report.placement = ReportPlacement{round_to(planned_w, 2),
                                       round_to(planned_h, 2),
                                       round_to(effective_dpi, 1),
                                       round_to(max_width_mm, 1),
                                       Size{round_to(planned_w / k_mm_per_inch * target_dpi, 0),
                                            round_to(planned_h / k_mm_per_inch * target_dpi, 0)},
                                       fits_print,
                                       fits_safe};

    auto& findings = report.findings;
    auto add = [&](PrintRuleId id, Severity severity, PrintParams params = {}, std::optional<PrintFix> fix = {},
                   std::optional<Rect> region = {}) {
        findings.push_back(PrintFinding{id, severity, std::move(params), region, fix});
    };

    // 1 to 6: the file's form.
    const auto upload = to_upload_format(meta.format);
    if (!upload || std::ranges::find(profile.accepted_upload_formats, *upload) == profile.accepted_upload_formats.end())
        add(PrintRuleId::FormatNotUploadable, Severity::Info, {{"format", std::string(json::to_name(meta.format))}});
    if (meta.format == ImageFormat::Jpeg) add(PrintRuleId::FormatJpegNoAlpha, Severity::Warning);
    if (meta.animated) add(PrintRuleId::FormatAnimated, Severity::Error);
    if (meta.format == ImageFormat::Png && meta.interlaced) add(PrintRuleId::FormatInterlaced, Severity::Warning);
    if (meta.bit_depth == 16) add(PrintRuleId::FormatBitDepth16, Severity::Warning, {{"bitDepth", 16.0}});
    if (meta.channels == ChannelLayout::Indexed) add(PrintRuleId::FormatIndexed, Severity::Info);

    // 7 to 9: sizes. Without pixels the motif's size is unknown, the file's is not.
    const double min_px = profile.min_px_per_side;
    if (has_pixels && (content_w < min_px || content_h < min_px))
        add(PrintRuleId::SizeBelowMinPixels, content_w < min_px && content_h < min_px ? Severity::Error : Severity::Warning,
            {{"widthPx", content_w}, {"heightPx", content_h}, {"minPx", min_px}});
    if (std::max(meta.width_px, meta.height_px) > profile.max_px_per_side)
        add(PrintRuleId::SizeAboveMaxPixels, Severity::Error,
            {{"widthPx", double(meta.width_px)}, {"heightPx", double(meta.height_px)},
             {"maxPx", double(profile.max_px_per_side)}});
    if (meta.file_bytes > profile.max_file_bytes)
        add(PrintRuleId::FileTooLarge, Severity::Error,
            {{"fileBytes", double(meta.file_bytes)}, {"limitBytes", double(profile.max_file_bytes)}});
    else if (meta.file_bytes > profile.warn_file_bytes)
        add(PrintRuleId::FileTooLarge, Severity::Warning,
            {{"fileBytes", double(meta.file_bytes)}, {"limitBytes", double(profile.warn_file_bytes)}});

    // 10 to 13: resolution.
    const PrintParams dpi_params{
        {"effectiveDpi", round_to(effective_dpi, 0)}, {"targetDpi", target_dpi}, {"maxWidthMm", round_to(max_width_mm, 0)}};
    const bool too_low = has_content && double(profile.error_below_dpi) > effective_dpi;
    if (too_low) add(PrintRuleId::ResolutionTooLow, Severity::Error, dpi_params);
    if (has_content && !too_low && target_dpi - 0.5 > effective_dpi)
        add(PrintRuleId::ResolutionBelowTarget, Severity::Warning, dpi_params);
    if (metadata_mismatch(meta, target_dpi))
        add(PrintRuleId::ResolutionMetadataMismatch, Severity::Info, {{"dpi", report.dpi.x}});
    if (has_content && 0 < effective_dpi && effective_dpi < target_dpi - 0.5)
        add(PrintRuleId::ResolutionUpscaleNeeded, Severity::Warning,
            {{"effectiveDpi", round_to(effective_dpi, 0)}, {"targetDpi", target_dpi},
             {"scale", round_to(target_dpi / effective_dpi, 2)}});

    // 14 to 17: layout.
    if (has_content && !fits_print)
        add(PrintRuleId::LayoutExceedsPrintArea, Severity::Error,
            {{"widthMm", round_to(planned_w, 1)}, {"heightMm", round_to(planned_h, 1)},
             {"areaWidthMm", profile.print_area_mm.width}, {"areaHeightMm", profile.print_area_mm.height}});
    if (has_content && fits_print && fits_safe == false)
        add(PrintRuleId::LayoutExceedsSafeArea, Severity::Warning,
            {{"widthMm", round_to(planned_w, 1)}, {"heightMm", round_to(planned_h, 1)},
             {"safeWidthMm", profile.safe_area_mm->width}, {"safeHeightMm", profile.safe_area_mm->height}});
    if (has_content && in.check_edges &&
        (margins->top == 0 || margins->right == 0 || margins->bottom == 0 || margins->left == 0))
        add(PrintRuleId::LayoutTouchesEdge, Severity::Info);
    if (has_pixels && !has_content) add(PrintRuleId::LayoutEmpty, Severity::Error);

    // 18 to 22: colour.
    const ColorClass cc = color.color_class;
    if (cc == ColorClass::Srgb || cc == ColorClass::AdobeRgb) {
        const ColorClass wanted =
            profile.color.export_profile == PrintColorProfile::Srgb ? ColorClass::Srgb : ColorClass::AdobeRgb;
        if (cc != wanted)
            add(PrintRuleId::ColorProfileDiffers, Severity::Info,
                {{"from", profile_name(cc)}, {"to", std::string(json::to_name(profile.color.export_profile))}},
                PrintFix::ColorProfile);
    }
    if (cc == ColorClass::Cmyk) add(PrintRuleId::ColorCmyk, Severity::Error);
    if (cc == ColorClass::None) add(PrintRuleId::ColorNoProfile, Severity::Warning);
    if (cc == ColorClass::DisplayP3 || cc == ColorClass::Other)
        add(PrintRuleId::ColorUnsupportedProfile, Severity::Warning,
            {{"profile", color.description.value_or(profile_name(cc))}}, PrintFix::ColorProfile);
    if (meta.channels == ChannelLayout::Gray || meta.channels == ChannelLayout::GrayAlpha)
        add(PrintRuleId::ColorGrayscale, Severity::Info);

    // 23 to 28 judge pixels; without them there is nothing to judge.
    if (has_pixels) {
        if (stats.visible_count > 0) {
            const double share = share_of(stats.near_black_count, stats.visible_count);
            if (share > 0.05)
                add(PrintRuleId::ColorNearBlack, Severity::Info,
                    {{"share", round_to(share, 4)}, {"sharePercent", round_to(100 * share, 1)}},
                    PrintFix::NearBlackToPureBlack);
        }
        if (meta.has_alpha && stats.border_opaque_share > 0.98)
            add(PrintRuleId::AlphaOpaqueBackground, Severity::Warning,
                {{"borderOpaquePercent", round_to(100 * stats.border_opaque_share, 1)}});
        if (!meta.has_alpha)
            add(PrintRuleId::AlphaMissing,
                in.garment && in.garment->underbase ? Severity::Error : Severity::Warning);
        if (stats.semi_area_count > 0) {
            const double share = share_of(stats.semi_area_count, stats.non_transparent_count);
            if (share >= profile.alpha.warn_share)
                add(PrintRuleId::AlphaSemiTransparent, semi_transparency_severity(share, in),
                    {{"share", round_to(share, 4)},
                     {"sharePercent", round_to(100 * share, 2)},
                     {"warnShare", profile.alpha.warn_share},
                     {"errorShare", profile.alpha.error_share}},
                    PrintFix::SemiTransparency, region_of(stats.semi_area_box));
        }
        if (stats.ghost_count > 0)
            add(PrintRuleId::AlphaGhostPixels, Severity::Warning, {{"count", double(stats.ghost_count)}},
                PrintFix::CleanGhostPixels, region_of(stats.ghost_box));
        if (in.garment && stats.visible_count > 0) {
            const double share = share_of(stats.low_contrast_count, stats.visible_count);
            if (share > 0.4)
                add(PrintRuleId::ContrastLowOnGarment, Severity::Warning,
                    {{"garment", in.garment->name}, {"sharePercent", round_to(100 * share, 1)}});
        }
    }

    report.verdict = PrintVerdict::Ok;
    for (const auto& f : findings) {
        if (f.severity == Severity::Error) report.verdict = PrintVerdict::Error;
        else if (f.severity == Severity::Warning && report.verdict == PrintVerdict::Ok)
            report.verdict = PrintVerdict::Warning;
    }
    return report;
}

}  // namespace pv
