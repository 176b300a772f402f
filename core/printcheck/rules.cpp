/*
 * Judges one image against one print profile and assembles the report. A scan of the pixels, when
 * there are any, supplies counts and boxes; image metadata supplies format, colour and size. From
 * these the evaluation derives content size, planned print size, effective resolution and margins
 * once, and bundles them as RuleFacts. A constant table of judge functions then reads those facts
 * in order, each adding at most one finding, and the verdict is the worst severity found. Judges
 * share no state and never see each other's findings, so rules that must not fire together test
 * each other's condition explicitly.
 */
#include "core/printcheck/rules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/printcheck/scan.h"
#include "core/util/time.h"

namespace pv {
namespace {

// Turns print sizes in millimetres into inches wherever a dpi is involved.
constexpr double k_mm_per_inch = 25.4;
// One pixel at 300 dpi, so a motif measured to the pixel is not refused by a rounding hair.
constexpr double k_tolerance_mm = 25.4 / 300.0;
// PNG stores density as whole pixels per metre: 300 / 0.0254 = 11811.02, hence 11811.
constexpr std::uint32_t k_png_300_dpi_per_metre = 11811;

// The box's max edges are exclusive, so a plain difference is the size: min_x 10 and max_x 15 give
// a width of 5. No box gives no region.
auto region_of(const std::optional<PixelBox>& box) -> std::optional<Rect> {
    if (!box) return std::nullopt;
    return Rect{double(box->min_x), double(box->min_y), double(box->max_x - box->min_x),
                double(box->max_y - box->min_y)};
}

// An empty whole counts as a share of 0, so a fully transparent image yields 0 for its
// semi-transparent share instead of NaN.
auto share_of(std::uint64_t part, std::uint64_t whole) -> double {
    return whole == 0 ? 0.0 : double(part) / double(whole);
}

auto profile_name(ColorClass c) -> std::string { return std::string(json::to_name(c)); }

// What the colour rules go by. The description is filled only from an embedded ICC profile; the
// other paths leave it empty.
struct ImageColor {
    ColorClass color_class = ColorClass::None;
    std::optional<std::string> description;
};

// Precedence matters here: an embedded ICC profile is consulted before the sRGB chunk, so an image
// carrying both is classed by its profile.
auto image_color(const ImageMeta& meta) -> ImageColor {
    if (meta.icc_profile) {
        auto c = classify_icc_profile(*meta.icc_profile);
        ImageColor out{c.color_class, std::move(c.description)};
        // The channel layout overrules the profile's class, since CMYK data stays CMYK whatever
        // the profile says. The description is kept.
        if (meta.channels == ChannelLayout::Cmyk) out.color_class = ColorClass::Cmyk;
        return out;
    }
    if (meta.channels == ChannelLayout::Cmyk) return {ColorClass::Cmyk, std::nullopt};
    if (meta.srgb_chunk) return {ColorClass::Srgb, std::nullopt};
    return {ColorClass::None, std::nullopt};
}

// True when the density stored in the file does not state the wanted resolution. It looks at
// metadata only and says nothing about how sharp the motif will print.
auto metadata_mismatch(const ImageMeta& meta, double target_dpi) -> bool {
    // A PNG density is compared in its stored unit and without slack: 11810 on either axis is a
    // mismatch, although it equals 299.97 dpi.
    if (meta.format == ImageFormat::Png && meta.png_density)
        return !(meta.png_density->first == k_png_300_dpi_per_metre &&
                 meta.png_density->second == k_png_300_dpi_per_metre);
    if (meta.dpi_source == DpiSource::None) return true;
    // Other sources get a margin of under half a dpi per axis: against 300, a value of 299.6
    // matches and 299.5 does not.
    return std::abs(meta.dpi_x - target_dpi) >= 0.5 || std::abs(meta.dpi_y - target_dpi) >= 0.5;
}

// The three steps run in order of growing precedence: the share picks the severity, a garment
// without underbase can only lower it, and DTF replaces the result outright, whatever share and
// garment said.
auto semi_transparency_severity(double share, const PrintEvaluationInputs& in) -> Severity {
    const AlphaRules& rules = in.profile->alpha;
    Severity s = share >= rules.error_share ? Severity::Error : Severity::Warning;
    // std::min compares the enumerators' underlying values, so this cap depends on the order in
    // which Severity declares them.
    if (in.garment && !in.garment->underbase) s = std::min(s, rules.severity_on_light_garment);
    if (in.technique == PrintTechnique::Dtf) s = rules.severity_for_dtf;
    return s;
}

// Formats without an upload counterpart come back empty, which format_not_uploadable treats like a
// format the profile does not accept.
auto to_upload_format(ImageFormat f) -> std::optional<UploadFormat> {
    switch (f) {
        case ImageFormat::Png: return UploadFormat::Png;
        case ImageFormat::Jpeg: return UploadFormat::Jpeg;
        default: return std::nullopt;
    }
}

// What every rule reads: the inputs and the figures derived from them once.
struct RuleFacts {
    // References, not copies: the facts are valid only while the inputs and the report that owns
    // the stats are alive, which holds for the single evaluation that builds them.
    const PrintEvaluationInputs& in;
    const ImageMeta& meta;
    const PrintProfile& profile;
    const PixelStats& stats;
    ImageColor color;
    bool has_pixels = false;
    // Implies has_pixels, and means that at least one pixel reached the profile's semi_min alpha.
    bool has_content = false;
    // Size of the visible motif in pixels, or of the whole file when there is no visible motif to
    // measure.
    double content_w = 0;
    double content_h = 0;
    // The print size in millimetres that the fit and resolution figures are based on.
    double planned_w = 0;
    double planned_h = 0;
    // Kept unrounded, so that thresholds are judged on the real value and not on the figure shown.
    double effective_dpi = 0;
    double max_width_mm = 0;
    bool fits_print = false;
    // Empty when the profile defines no safe area, which is different from false.
    std::optional<bool> fits_safe;
    // Set exactly when has_content is true; layout_touches_edge dereferences it on that promise.
    std::optional<ReportMargins> margins;
    // The dpi as the report states it, rounded.
    double reported_dpi = 0;
};

// One rule's answer, in its own parameters.
template <PrintRuleId Id>
struct Judged {
    // The defaults let a judge return a bare severity when its rule has no parameters, fix or
    // region.
    Severity severity = Severity::Info;
    PrintParamsOf<Id> params{};
    std::optional<PrintFix> fix{};
    std::optional<Rect> region{};
};
// Empty means the rule has nothing to report. In the judges, the outer braces of a return build
// this optional and the inner ones the Judged, so {} is no finding while {{Severity::Error}} is
// one.
template <PrintRuleId Id>
using Outcome = std::optional<Judged<Id>>;
template <PrintRuleId Id>
using Judge = auto (*)(const RuleFacts&) -> Outcome<Id>;

// A row of the rule table: the judge's type names the rule's parameters, so a
// judge filed under another rule's id does not compile.
struct PrintRule {
    // Read only by the compile-time completeness check; a finding gets its id through judge_into's
    // template argument.
    PrintRuleId id;
    void (*judge)(const RuleFacts&, std::vector<PrintFinding>&);
};

// Gives judges with different result types one common signature, so that they fit in one table.
// The judge is a template argument, which leaves a plain function pointer with no captured state.
template <PrintRuleId Id, Judge<Id> J>
void judge_into(const RuleFacts& facts, std::vector<PrintFinding>& out) {
    if (auto j = J(facts))
        out.push_back(PrintFinding{j->severity, print_params<Id>(std::move(j->params)), j->region, j->fix});
}
// Being constexpr, it lets the whole table exist at compile time, where the static_assert below
// can read the ids.
template <PrintRuleId Id, Judge<Id> J>
constexpr auto rule() -> PrintRule {
    return {Id, &judge_into<Id, J>};
}

using enum PrintRuleId;

// The file's form.
auto format_not_uploadable(const RuleFacts& f) -> Outcome<FormatNotUploadable> {
    const auto upload = to_upload_format(f.meta.format);
    const auto& accepted = f.profile.accepted_upload_formats;
    // Silent only when the format has an upload counterpart and the profile lists it; failing
    // either one gives the finding.
    if (upload && std::ranges::find(accepted, *upload) != accepted.end()) return {};
    return {{Severity::Info, {std::string(json::to_name(f.meta.format))}}};
}
// Goes by the format alone, so it fires even when no pixels are available, unlike alpha_missing.
auto format_jpeg_no_alpha(const RuleFacts& f) -> Outcome<FormatJpegNoAlpha> {
    if (f.meta.format != ImageFormat::Jpeg) return {};
    return {{Severity::Warning}};
}
auto format_animated(const RuleFacts& f) -> Outcome<FormatAnimated> {
    if (!f.meta.animated) return {};
    return {{Severity::Error}};
}
auto format_interlaced(const RuleFacts& f) -> Outcome<FormatInterlaced> {
    // The interlaced flag counts for PNG only; on other formats it is ignored here, though the
    // report still carries it.
    if (f.meta.format != ImageFormat::Png || !f.meta.interlaced) return {};
    return {{Severity::Warning}};
}
auto format_bit_depth_16(const RuleFacts& f) -> Outcome<FormatBitDepth16> {
    // Exactly 16: a depth of 32 passes this rule.
    if (f.meta.bit_depth != 16) return {};
    return {{Severity::Warning, {16.0}}};
}
auto format_indexed(const RuleFacts& f) -> Outcome<FormatIndexed> {
    if (f.meta.channels != ChannelLayout::Indexed) return {};
    return {{Severity::Info}};
}

// Sizes. Without pixels the motif's size is unknown, the file's is not.
auto size_below_min_pixels(const RuleFacts& f) -> Outcome<SizeBelowMinPixels> {
    const double min_px = f.profile.min_px_per_side;
    // Measured on the visible motif, not the canvas. With a minimum of 1000, a motif of 900 x 1200
    // gets a warning and one of 900 x 800 an error.
    const bool narrow = f.content_w < min_px, low = f.content_h < min_px;
    if (!f.has_pixels || !(narrow || low)) return {};
    return {{narrow && low ? Severity::Error : Severity::Warning, {f.content_h, min_px, f.content_w}}};
}
auto size_above_max_pixels(const RuleFacts& f) -> Outcome<SizeAboveMaxPixels> {
    // Judges the file's longer side, transparent border included. A side exactly at the limit
    // passes.
    if (std::max(f.meta.width_px, f.meta.height_px) <= f.profile.max_px_per_side) return {};
    return {{Severity::Error,
             {double(f.meta.height_px), double(f.profile.max_px_per_side), double(f.meta.width_px)}}};
}
auto file_too_large(const RuleFacts& f) -> Outcome<FileTooLarge> {
    const double bytes = double(f.meta.file_bytes);
    // The hard limit is tested first, so an oversized file gives one error and not a warning as
    // well. Both limits are inclusive: a file of exactly that size passes.
    if (f.meta.file_bytes > f.profile.max_file_bytes)
        return {{Severity::Error, {bytes, double(f.profile.max_file_bytes)}}};
    if (f.meta.file_bytes > f.profile.warn_file_bytes)
        return {{Severity::Warning, {bytes, double(f.profile.warn_file_bytes)}}};
    return {};
}

// Resolution.
auto dpi_params(const RuleFacts& f) -> DpiParams {
    // Rounded for display only. An effective 149.6 dpi is shown as 150 and still fails a threshold
    // of 150.
    return {round_to(f.effective_dpi, 0), round_to(f.max_width_mm, 0), double(f.profile.target_dpi)};
}
// Shared by the next two rules, so that a motif below the error threshold is not also reported as
// merely below target.
auto resolution_too_low(const RuleFacts& f) -> bool {
    return f.has_content && double(f.profile.error_below_dpi) > f.effective_dpi;
}
auto resolution_too_low_rule(const RuleFacts& f) -> Outcome<ResolutionTooLow> {
    if (!resolution_too_low(f)) return {};
    return {{Severity::Error, dpi_params(f)}};
}
auto resolution_below_target(const RuleFacts& f) -> Outcome<ResolutionBelowTarget> {
    // The half dpi of slack hides rounding in the planned size: for a target of 300, 299.5 passes
    // and 299.4 warns.
    if (!f.has_content || resolution_too_low(f) || !(f.profile.target_dpi - 0.5 > f.effective_dpi)) return {};
    return {{Severity::Warning, dpi_params(f)}};
}
auto resolution_metadata_mismatch(const RuleFacts& f) -> Outcome<ResolutionMetadataMismatch> {
    // Needs no pixels. The value passed on is the horizontal dpi as it stands in the report.
    if (!metadata_mismatch(f.meta, f.profile.target_dpi)) return {};
    return {{Severity::Info, {f.reported_dpi}}};
}
auto resolution_upscale_needed(const RuleFacts& f) -> Outcome<ResolutionUpscaleNeeded> {
    const double target = f.profile.target_dpi;
    // Comes in addition to the too-low or below-target finding, because it carries the factor. The
    // lower bound also keeps zero out of the division below.
    if (!f.has_content || !(0 < f.effective_dpi && f.effective_dpi < target - 0.5)) return {};
    // At 200 dpi and a target of 300 the parameters are 200, 1.5 and 300.
    return {{Severity::Warning,
             {round_to(f.effective_dpi, 0), round_to(target / f.effective_dpi, 2), target}}};
}

// Layout.
auto layout_exceeds_print_area(const RuleFacts& f) -> Outcome<LayoutExceedsPrintArea> {
    if (!f.has_content || f.fits_print) return {};
    const auto& area = f.profile.print_area_mm;
    // Parameters are filled by position and are all numbers, so a swap would compile. The order
    // here differs from the safe-area rule, which puts the planned height first.
    return {{Severity::Error, {area.height, area.width, round_to(f.planned_h, 1), round_to(f.planned_w, 1)}}};
}
auto layout_exceeds_safe_area(const RuleFacts& f) -> Outcome<LayoutExceedsSafeArea> {
    // An empty fits_safe also differs from false, so a profile without a safe area leaves here and
    // the dereference below always has a value. Requiring fits_print keeps one oversized motif
    // from being reported by both layout rules.
    if (!f.has_content || !f.fits_print || f.fits_safe != false) return {};
    const auto& safe = *f.profile.safe_area_mm;
    return {{Severity::Warning, {round_to(f.planned_h, 1), safe.height, safe.width, round_to(f.planned_w, 1)}}};
}
auto layout_touches_edge(const RuleFacts& f) -> Outcome<LayoutTouchesEdge> {
    if (!f.has_content || !f.in.check_edges) return {};
    const ReportMargins& m = *f.margins;
    // A single zero margin is enough for the finding.
    if (m.top != 0 && m.right != 0 && m.bottom != 0 && m.left != 0) return {};
    return {{Severity::Info}};
}
auto layout_empty(const RuleFacts& f) -> Outcome<LayoutEmpty> {
    // Pixels were read but none is visible. Without pixels nothing is known, so the rule stays
    // silent.
    if (!f.has_pixels || f.has_content) return {};
    return {{Severity::Error}};
}

// Colour.
auto color_profile_differs(const RuleFacts& f) -> Outcome<ColorProfileDiffers> {
    const ColorClass cc = f.color.color_class;
    // Only the two classes that can equal an export profile are compared; the other classes are
    // left to the rules that follow.
    if (cc != ColorClass::Srgb && cc != ColorClass::AdobeRgb) return {};
    const PrintColorProfile wanted = f.profile.color.export_profile;
    // Any wanted profile other than sRGB is treated as Adobe RGB, so a further export profile
    // would need its own case here.
    if (cc == (wanted == PrintColorProfile::Srgb ? ColorClass::Srgb : ColorClass::AdobeRgb)) return {};
    return {{Severity::Info, {profile_name(cc), std::string(json::to_name(wanted))}, PrintFix::ColorProfile}};
}
auto color_cmyk(const RuleFacts& f) -> Outcome<ColorCmyk> {
    // Rests on metadata, because a CMYK image arrives without pixels.
    if (f.color.color_class != ColorClass::Cmyk) return {};
    return {{Severity::Error}};
}
auto color_no_profile(const RuleFacts& f) -> Outcome<ColorNoProfile> {
    if (f.color.color_class != ColorClass::None) return {};
    return {{Severity::Warning}};
}
auto color_unsupported_profile(const RuleFacts& f) -> Outcome<ColorUnsupportedProfile> {
    const ColorClass cc = f.color.color_class;
    if (cc != ColorClass::DisplayP3 && cc != ColorClass::Other) return {};
    // Names the profile by its own description when it has one, otherwise by the name of its
    // class.
    return {{Severity::Warning, {f.color.description.value_or(profile_name(cc))}, PrintFix::ColorProfile}};
}
auto color_grayscale(const RuleFacts& f) -> Outcome<ColorGrayscale> {
    // Gray with and without alpha both count; an RGB image that merely looks gray does not.
    if (f.meta.channels != ChannelLayout::Gray && f.meta.channels != ChannelLayout::GrayAlpha) return {};
    return {{Severity::Info}};
}

// The rest judge pixels; without them there is nothing to judge.
auto color_near_black(const RuleFacts& f) -> Outcome<ColorNearBlack> {
    if (!f.has_pixels || f.stats.visible_count == 0) return {};
    const double share = share_of(f.stats.near_black_count, f.stats.visible_count);
    // Exactly 5 percent still passes. With 600 near-black pixels among 10000 visible ones, the
    // parameters are 0.06 and 6.
    if (share <= 0.05) return {};
    return {{Severity::Info, {round_to(share, 4), round_to(100 * share, 1)}, PrintFix::NearBlackToPureBlack}};
}
auto alpha_opaque_background(const RuleFacts& f) -> Outcome<AlphaOpaqueBackground> {
    // Looks only at the outermost ring of pixels, and only when an alpha channel exists; an image
    // without one belongs to alpha_missing.
    if (!f.has_pixels || !f.meta.has_alpha || f.stats.border_opaque_share <= 0.98) return {};
    return {{Severity::Warning, {round_to(100 * f.stats.border_opaque_share, 1)}}};
}
auto alpha_missing(const RuleFacts& f) -> Outcome<AlphaMissing> {
    if (!f.has_pixels || f.meta.has_alpha) return {};
    // An underbase raises this to an error; no garment at all counts as the milder case.
    return {{f.in.garment && f.in.garment->underbase ? Severity::Error : Severity::Warning}};
}
auto alpha_semi_transparent(const RuleFacts& f) -> Outcome<AlphaSemiTransparent> {
    // The zero test is not covered by the share test: with a warn_share of 0, a share of 0 would
    // pass it and give a finding without a region.
    if (!f.has_pixels || f.stats.semi_area_count == 0) return {};
    const double share = share_of(f.stats.semi_area_count, f.stats.non_transparent_count);
    const AlphaRules& alpha = f.profile.alpha;
    // The warning threshold is inclusive, unlike the fixed limits of the neighbouring rules.
    if (share < alpha.warn_share) return {};
    return {{semi_transparency_severity(share, f.in),
             {alpha.error_share, round_to(share, 4), round_to(100 * share, 2), alpha.warn_share},
             PrintFix::SemiTransparency,
             region_of(f.stats.semi_area_box)}};
}
auto alpha_ghost_pixels(const RuleFacts& f) -> Outcome<AlphaGhostPixels> {
    // There is no minimum share: one ghost pixel is enough, and the region shows where to look.
    if (!f.has_pixels || f.stats.ghost_count == 0) return {};
    return {{Severity::Warning, {double(f.stats.ghost_count)}, PrintFix::CleanGhostPixels, region_of(f.stats.ghost_box)}};
}
auto contrast_low_on_garment(const RuleFacts& f) -> Outcome<ContrastLowOnGarment> {
    // If the garment's colour cannot be parsed, the scan counts no low-contrast pixels, so the
    // share is 0 and the rule stays silent.
    if (!f.has_pixels || !f.in.garment || f.stats.visible_count == 0) return {};
    const double share = share_of(f.stats.low_contrast_count, f.stats.visible_count);
    if (share <= 0.4) return {};
    return {{Severity::Warning, {f.in.garment->name, round_to(100 * share, 1)}}};
}

// The rules in the order their findings are listed.
constexpr std::array k_rules{
    rule<FormatNotUploadable, &format_not_uploadable>(),
    rule<FormatJpegNoAlpha, &format_jpeg_no_alpha>(),
    rule<FormatAnimated, &format_animated>(),
    rule<FormatInterlaced, &format_interlaced>(),
    rule<FormatBitDepth16, &format_bit_depth_16>(),
    rule<FormatIndexed, &format_indexed>(),
    rule<SizeBelowMinPixels, &size_below_min_pixels>(),
    rule<SizeAboveMaxPixels, &size_above_max_pixels>(),
    rule<FileTooLarge, &file_too_large>(),
    rule<ResolutionTooLow, &resolution_too_low_rule>(),
    rule<ResolutionBelowTarget, &resolution_below_target>(),
    rule<ResolutionMetadataMismatch, &resolution_metadata_mismatch>(),
    rule<ResolutionUpscaleNeeded, &resolution_upscale_needed>(),
    rule<LayoutExceedsPrintArea, &layout_exceeds_print_area>(),
    rule<LayoutExceedsSafeArea, &layout_exceeds_safe_area>(),
    rule<LayoutTouchesEdge, &layout_touches_edge>(),
    rule<LayoutEmpty, &layout_empty>(),
    rule<ColorProfileDiffers, &color_profile_differs>(),
    rule<ColorCmyk, &color_cmyk>(),
    rule<ColorNoProfile, &color_no_profile>(),
    rule<ColorUnsupportedProfile, &color_unsupported_profile>(),
    rule<ColorGrayscale, &color_grayscale>(),
    rule<ColorNearBlack, &color_near_black>(),
    rule<AlphaOpaqueBackground, &alpha_opaque_background>(),
    rule<AlphaMissing, &alpha_missing>(),
    rule<AlphaSemiTransparent, &alpha_semi_transparent>(),
    rule<AlphaGhostPixels, &alpha_ghost_pixels>(),
    rule<ContrastLowOnGarment, &contrast_low_on_garment>(),
};

// Rule ids whose findings come from elsewhere: an unreadable file never reaches
// the rules, and thin lines are measured by the page's stroke check.
constexpr std::array k_judged_elsewhere{FormatUnreadable, DetailThinLines};

// Makes a new rule id break the build until it is listed, and catches a row entered twice.
constexpr auto every_rule_id_has_one_row() -> bool {
    for (const auto& entry : json::enum_names<PrintRuleId>.list) {
        // Both tables are added up, so an id present in each gives 2 and fails just like a missing
        // one.
        std::size_t rows = std::ranges::count(k_rules, entry.value, &PrintRule::id) +
                           std::ranges::count(k_judged_elsewhere, entry.value);
        if (rows != 1) return false;
    }
    return true;
}
static_assert(every_rule_id_has_one_row(), "each print rule id has exactly one row in k_rules or k_judged_elsewhere");

}  // namespace

auto round_to(double x, int decimals) -> double {
    // Accepts 0 to 6 decimals. Anything else makes at() throw, a negative number too, since it
    // becomes a huge index. For 1.25 and 1 decimal: 12.5 rounds to 13, giving 1.3.
    static constexpr std::array<double, 7> k_scale{1, 10, 100, 1000, 10000, 100000, 1000000};
    const double scale = k_scale.at(std::size_t(decimals));
    return std::round(x * scale) / scale;
}

// Runs the scan and hands over to the variant below, so both entry points share one set of rules.
auto evaluate_print_report(const PrintEvaluationInputs& in, std::chrono::system_clock::time_point now)
    -> PrintReport {
    PixelStats stats;
    if (in.pixels) stats = scan_pixels(*in.pixels, in.profile->alpha, in.garment);
    return evaluate_print_report_with_stats(in, stats, now);
}

// Both meta and profile must be set, as they are dereferenced at once; pixels and garment may be
// null. The pixel data itself is not read here, only whether it exists.
auto evaluate_print_report_with_stats(const PrintEvaluationInputs& in, const PixelStats& scanned,
                                      std::chrono::system_clock::time_point now) -> PrintReport {
    const ImageMeta& meta = *in.meta;
    const PrintProfile& profile = *in.profile;
    const bool has_pixels = in.pixels != nullptr;
    const double target_dpi = profile.target_dpi;

    PrintReport report;
    // Stats passed along without pixels are dropped, which leaves the report's own defaults in
    // place.
    if (has_pixels) report.pixel_stats = scanned;
    // Refers into the report, so report and rules read the same numbers. The report has to stay in
    // place until the rules have run.
    const PixelStats& stats = report.pixel_stats;
    const ImageColor color = image_color(meta);

    const bool has_content = has_pixels && stats.visible_box.has_value();
    const double content_w = has_content ? double(stats.visible_box->max_x - stats.visible_box->min_x) : meta.width_px;
    const double content_h = has_content ? double(stats.visible_box->max_y - stats.visible_box->min_y) : meta.height_px;
    // A missing, zero, negative, infinite or NaN width falls back to the profile's default, so
    // only the default can bring in such a value.
    const bool width_given = in.planned_width_mm && *in.planned_width_mm > 0 && std::isfinite(*in.planned_width_mm);
    const double planned_w = width_given ? *in.planned_width_mm : profile.default_width_mm;
    // Keeps the motif's proportions: 3000 x 4500 pixels at 300 mm wide become 450 mm high. The
    // lower bound of 1 avoids dividing by a zero width.
    const double planned_h = planned_w * content_h / std::max(content_w, 1.0);
    const bool fits_print = planned_w <= profile.print_area_mm.width + k_tolerance_mm &&
                            planned_h <= profile.print_area_mm.height + k_tolerance_mm;
    // Stays empty without a safe area, so that the report can tell "not applicable" from "does not
    // fit".
    std::optional<bool> fits_safe;
    if (profile.safe_area_mm)
        fits_safe = planned_w <= profile.safe_area_mm->width + k_tolerance_mm &&
                    planned_h <= profile.safe_area_mm->height + k_tolerance_mm;
    // 3000 pixels across 254 mm, which is 10 inches, give 300 dpi.
    const double effective_dpi = content_w / (planned_w / k_mm_per_inch);
    // The same relation solved for the width: the widest print that still reaches the target
    // resolution.
    const double max_width_mm = content_w / target_dpi * k_mm_per_inch;
    std::optional<ReportMargins> margins;
    if (has_content) {
        const PixelBox& b = *stats.visible_box;
        // The order is top, right, bottom, left. Because the max edges are exclusive, a motif
        // reaching the last column has a right margin of exactly 0.
        margins = ReportMargins{b.min_y, meta.width_px - b.max_x, meta.height_px - b.max_y, b.min_x};
    }

    report.engine_version = "1.0.0";
    report.analyzed_at = format_rfc3339_utc(now);
    report.profile_id = profile.id;
    report.technique = in.technique;
    if (in.garment) report.garment = ReportGarment{in.garment->id, in.garment->underbase};
    // Depths other than 16 and 32 are reported as 8, including the 1, 2 and 4 bits a PNG may use.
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
    // Widened before multiplying: 70000 x 70000 pixels exceed 32 bits.
    const std::uint64_t area = std::max<std::uint64_t>(std::uint64_t(meta.width_px) * meta.height_px, 1);
    // The shares have different bases. Transparent and opaque refer to the whole canvas, the two
    // semi-transparent ones to the pixels that are not fully clear. Of 100 pixels, 50 clear, 40
    // opaque and 10 semi-transparent give 0.5, 0.4 and 0.2.
    report.alpha = ReportAlpha{meta.has_alpha,
                               round_to(share_of(stats.transparent_count, area), 4),
                               round_to(share_of(stats.opaque_count, area), 4),
                               round_to(share_of(stats.semi_count, stats.non_transparent_count), 4),
                               round_to(share_of(stats.semi_area_count, stats.non_transparent_count), 6),
                               stats.ghost_count};
    // Bounds and trimmed size are left out for an empty or unread image, so the fallback content
    // size is not passed off as a measured one.
    if (has_content) {
        report.bounds = region_of(stats.visible_box);
        report.trimmed_px = Size{content_w, content_h};
    }
    report.margins_px = margins;
    // The size in pixels is what the planned print needs at the target resolution, not what the
    // file has.
    report.placement = ReportPlacement{round_to(planned_w, 2),
                                       round_to(planned_h, 2),
                                       round_to(effective_dpi, 1),
                                       round_to(max_width_mm, 1),
                                       Size{round_to(planned_w / k_mm_per_inch * target_dpi, 0),
                                            round_to(planned_h / k_mm_per_inch * target_dpi, 0)},
                                       fits_print,
                                       fits_safe};

    // Filled by position with many neighbouring doubles, so the order must follow the fields of
    // RuleFacts exactly; a swap would compile unnoticed.
    const RuleFacts facts{in,           meta,       profile,       stats,        color,      has_pixels,
                          has_content,  content_w,  content_h,     planned_w,    planned_h,  effective_dpi,
                          max_width_mm, fits_print, fits_safe,     margins,      report.dpi.x};
    for (const PrintRule& r : k_rules) r.judge(facts, report.findings);

    // Starts at Ok and only rises. A warning lifts it from Ok alone, so an earlier error survives
    // later warnings, and info findings leave it unchanged.
    report.verdict = PrintVerdict::Ok;
    for (const auto& f : report.findings) {
        if (f.severity == Severity::Error) report.verdict = PrintVerdict::Error;
        else if (f.severity == Severity::Warning && report.verdict == PrintVerdict::Ok)
            report.verdict = PrintVerdict::Warning;
    }
    return report;
}

}  // namespace pv
