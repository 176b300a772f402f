/*
 * Makes a print PNG from one source image and judges both. export_print_task drives the run: it
 * analyzes the source, has plan_print_export turn millimetres into whole pixels, and then passes
 * one pixel buffer through resizing, fixes, colour conversion and canvas placement before
 * encoding. The plan is fixed before any pixel is touched, and the later steps take their sizes
 * and offsets from it without checking them again. Threads share the lcms2 reference profiles,
 * guarded by one mutex, and the ICC bytes built from them on first use. Failures and cancellation
 * travel back as PrintError values.
 */
#include "core/printcheck/export.h"

#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/error/display.h"
#include "core/printcheck/fixes.h"
#include "core/printcheck/rules.h"
#include "core/util/digest.h"
#include "core/util/time.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv {
namespace {

auto cancelled() -> PrintError { return PrintError(PrintError::Cancelled{}); }
auto encode_error(std::string_view prefix, std::string_view message) -> PrintError {
    return PrintError(PrintError::Encode{std::string(prefix) + std::string(message)});
}

// The reference profiles are shared by every thread; lcms2 reads their tags
// while it builds a transform, so the builds take turns.
std::mutex g_reference_profiles_mutex;

// Drops lcms2's messages; a failed conversion is noticed by its null transform instead.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

// The handle belongs to the shared set, so callers must not close it, and they hold
// g_reference_profiles_mutex while using it.
auto reference_profile(PrintColorProfile target) -> cmsHPROFILE {
    const ReferenceProfiles& refs = reference_profiles();
    switch (target) {
        case PrintColorProfile::Srgb: return refs.srgb;
        case PrintColorProfile::AdobeRgb: return refs.adobe_rgb;
    }
    return refs.srgb;
}

// 2000-01-01 00:00:00 in the header's dateTimeNumber (offset 24): lcms2
// stamps the moment the profile was made.
void fix_creation_date(std::vector<std::uint8_t>& icc) {
    constexpr std::array<std::uint8_t, 12> k_date{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    // Bytes 24 to 35 are overwritten, so a buffer shorter than 36 bytes is left as it is.
    if (icc.size() >= 36) std::copy(k_date.begin(), k_date.end(), icc.begin() + 24);
}

// Saves the profile twice: the first call has no buffer and only asks for the size, the second
// fills the bytes. It takes the mutex itself, so it must not be called with the mutex held. A
// failed save or a size of 0 gives none.
auto make_icc_bytes(PrintColorProfile target) -> std::optional<std::vector<std::uint8_t>> {
    std::lock_guard lock(g_reference_profiles_mutex);
    cmsHPROFILE profile = reference_profile(target);
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) return std::nullopt;
    bytes.resize(size);
    fix_creation_date(bytes);
    return bytes;
}

constexpr double k_mm_per_inch = 25.4;
// 25.4 / 300 is about 0.085 mm. The millimetre checks allow this much because sizes are rounded to
// whole pixels.
constexpr double k_tolerance_mm = k_mm_per_inch / EXPORT_DPI;  // one pixel
// Both sides of the scale are whole pixels, so a real enlargement lies well above this: one extra
// pixel on a 3000 px motif already gives 1.00033.
constexpr double k_upscale_threshold = 1.000000001;
// At 4 bytes a pixel this is 2^64 - 4 bytes, the largest canvas whose byte count fits 64 bits; one
// pixel more would wrap to 0.
constexpr std::uint64_t k_max_canvas_pixels = (std::uint64_t{1} << 62) - 1;

auto invalid(std::string field, std::string reason) -> PrintError {
    return PrintError(PrintError::InvalidInput{std::move(field), std::move(reason)});
}

// 100 mm is 1181.1 px and becomes 1181; px_to_mm(1181) gives back 99.99 mm, so a round trip can
// differ by up to half a pixel.
auto mm_to_px(double mm) -> double { return std::round(mm / k_mm_per_inch * EXPORT_DPI); }
auto px_to_mm(double px) -> double { return px / EXPORT_DPI * k_mm_per_inch; }

// Saturating conversions; not a number becomes 0.
auto saturated_u32(double v) -> std::uint32_t {
    // The range is tested before the cast because converting a double that does not fit the
    // integer type is undefined behaviour.
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}
auto saturated_i64(double v) -> std::int64_t {
    if (std::isnan(v)) return 0;
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    // As a double this literal is 2^63, the first value that no longer fits, so >= is needed
    // rather than >.
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}
auto saturating_add(std::int64_t a, std::int64_t b) -> std::int64_t {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    // A sum can overflow only when both numbers have the same sign, so the sign of b tells which
    // end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

constexpr std::string_view k_beyond_side = "Motiv ragt seitlich aus der Druckfläche";
constexpr std::string_view k_beyond_bottom = "Motiv ragt unten aus der Druckfläche";

}  // namespace

// Checks the options in millimetres first, with one pixel of tolerance, then for FullArea again in
// exact canvas pixels. The box must not be empty, since the scale divides by its width; max_x and
// max_y lie just outside it.
auto plan_print_export(const PixelBox& bounds, const PrintExportOptions& options, const PrintProfile& profile)
    -> std::expected<PrintExportPlan, PrintError> {
    const double w = options.planned_width_mm;
    if (!std::isfinite(w) || !(w > 0)) return std::unexpected(invalid("plannedWidthMm", "muss größer als 0 sein"));
    if (!std::isfinite(options.offset_top_mm) || options.offset_top_mm < 0)
        return std::unexpected(invalid("offsetTopMm", "darf nicht negativ sein"));
    if (!std::isfinite(options.offset_center_mm)) return std::unexpected(invalid("offsetCenterMm", "ungültiger Wert"));

    PrintExportPlan plan;
    plan.bounds = bounds;
    plan.offset_top_mm = options.offset_top_mm;
    plan.offset_center_mm = options.offset_center_mm;
    const double bw = bounds.max_x - bounds.min_x, bh = bounds.max_y - bounds.min_y;
    // At least one pixel: 0.01 mm would otherwise round to a width of 0.
    const double target = std::max(mm_to_px(w), 1.0);
    double scale = target / bw;
    plan.upscaled = scale > k_upscale_threshold;
    // A refused enlargement is not an error: the motif keeps its own pixels and prints smaller.
    // For 300 mm (3543 px) and a box 2000 px wide the scale would be 1.77; refused, it becomes 1
    // and width_mm becomes 169.3. upscaled stays true beside upscale_refused.
    if (plan.upscaled && !options.allow_upscale) {
        plan.upscale_refused = true;
        scale = 1;
    }
    plan.motif_width_px = std::max(saturated_u32(std::round(bw * scale)), 1u);
    // The height follows the width's scale, which keeps the proportions. The minimum of 1 matters
    // for flat motifs: 4000 x 1 at scale 0.25 would round to no rows at all.
    plan.motif_height_px = std::max(saturated_u32(std::round(bh * scale)), 1u);
    plan.width_mm = plan.upscale_refused ? px_to_mm(plan.motif_width_px) : w;
    const double height_mm = px_to_mm(plan.motif_height_px);

    const double area_w = profile.print_area_mm.width, area_h = profile.print_area_mm.height;
    if (plan.width_mm > area_w + k_tolerance_mm || height_mm > area_h + k_tolerance_mm)
        return std::unexpected(invalid(
            "plannedWidthMm", fmt::format("Motiv ({:.0f} x {:.0f} mm) ist größer als die Druckfläche ({} x {} mm)",
                                          plan.width_mm, height_mm, area_w, area_h)));
    // A centred motif has (area - width) / 2 free on each side, and the shift uses up one side.
    // With a 300 mm area and a 200 mm motif, 50 mm either way still fits.
    if (std::abs(options.offset_center_mm) * 2 + plan.width_mm > area_w + k_tolerance_mm)
        return std::unexpected(invalid("offsetCenterMm", std::string(k_beyond_side)));
    if (height_mm + options.offset_top_mm > area_h + k_tolerance_mm)
        return std::unexpected(invalid("offsetTopMm", std::string(k_beyond_bottom)));

    switch (options.mode) {
        case PrintExportMode::Trimmed:
            // The pixel offsets stay 0 here. The offsets in millimetres do not move anything in
            // this file but still reach the placement record.
            plan.canvas_width_px = plan.motif_width_px;
            plan.canvas_height_px = plan.motif_height_px;
            break;
        case PrintExportMode::FullArea: {
            const std::uint32_t aw = saturated_u32(mm_to_px(area_w)), ah = saturated_u32(mm_to_px(area_h));
            // Signed, truncating: an odd leftover puts the extra pixel on the right.
            const std::int64_t centred = (std::int64_t(aw) - std::int64_t(plan.motif_width_px)) / 2;
            // With aw = 3543 and a motif of 2000 px, centred is 771, leaving 772 px on the right;
            // a shift of 10 mm adds 118, so x = 889.
            const std::int64_t x = saturating_add(centred, saturated_i64(mm_to_px(options.offset_center_mm)));
            const std::int64_t y = saturated_i64(mm_to_px(options.offset_top_mm));
            // The tolerance above can let a motif through that is one pixel too wide. It then gets
            // centred = -1 / 2 = 0, and only the right-edge test stops it. Past this point x fits
            // an unsigned 32-bit offset.
            if (x < 0 || x + std::int64_t(plan.motif_width_px) > std::int64_t(aw))
                return std::unexpected(invalid("offsetCenterMm", std::string(k_beyond_side)));
            // y is not negative, so a motif taller than the canvas is refused as well: the right
            // side is then below 0.
            if (y > std::int64_t(ah) - std::int64_t(plan.motif_height_px))
                return std::unexpected(invalid("offsetTopMm", std::string(k_beyond_bottom)));
            plan.canvas_width_px = aw;
            plan.canvas_height_px = ah;
            plan.offset_x_px = static_cast<std::uint32_t>(x);
            plan.offset_y_px = static_cast<std::uint32_t>(y);
            break;
        }
    }
    return plan;
}

// Expects the motif to have the size the plan gives, because the offsets were checked for that
// size and the copy below does not test them.
auto place_on_canvas(DecodedImage motif, const PrintExportPlan& plan) -> std::expected<DecodedImage, PrintError> {
    if (plan.canvas_width_px == motif.width && plan.canvas_height_px == motif.height) return motif;
    if (std::uint64_t(plan.canvas_width_px) * plan.canvas_height_px > k_max_canvas_pixels)
        return std::unexpected(encode_error("", "Leinwand zu groß"));
    DecodedImage canvas{plan.canvas_width_px, plan.canvas_height_px, {}};
    try {
        // Zero in all four channels is fully transparent, so what the motif does not cover stays
        // empty.
        canvas.pixels.assign(std::size_t(canvas.width) * canvas.height * 4, 0);
    } catch (const std::bad_alloc&) {
        return std::unexpected(encode_error("", "Leinwand zu groß"));
    }
    for (std::uint32_t y = 0; y < motif.height; ++y) {
        const auto* from = motif.pixels.data() + std::size_t(y) * motif.width * 4;
        std::copy(from, from + std::size_t(motif.width) * 4,
                  canvas.pixels.data() + ((std::size_t(plan.offset_y_px) + y) * canvas.width + plan.offset_x_px) * 4);
    }
    return canvas;
}

// Cuts the box out of the source into its own buffer, then scales that buffer, so pixels outside
// the box cannot bleed into the motif's edge. The source is left unchanged.
auto resize_image(const DecodedImage& image, const PixelBox& bounds, std::uint32_t width, std::uint32_t height,
                  const CancellationToken& cancel) -> std::expected<DecodedImage, PrintError> {
    if (cancel.is_cancelled()) return std::unexpected(cancelled());
    const std::uint32_t bw = bounds.max_x - bounds.min_x, bh = bounds.max_y - bounds.min_y;
    DecodedImage crop{bw, bh, std::vector<std::uint8_t>(std::size_t(bw) * bh * 4)};
    for (std::uint32_t y = 0; y < bh; ++y) {
        const auto* from = image.pixels.data() + ((std::size_t(bounds.min_y) + y) * image.width + bounds.min_x) * 4;
        std::copy(from, from + std::size_t(bw) * 4, crop.pixels.data() + std::size_t(y) * bw * 4);
    }
    // A motif that needs no scaling keeps its exact pixel values.
    if (width == bw && height == bh) return crop;
    if (cancel.is_cancelled()) return std::unexpected(cancelled());
    auto resized = resize_rgba(crop, width, height);
    if (!resized) return std::unexpected(encode_error("Skalierung: ", display_text(resized.error())));
    if (cancel.is_cancelled()) return std::unexpected(cancelled());
    return std::move(*resized);
}

// An embedded profile outranks the sRGB chunk, and CMYK channels outrank both. An image with
// neither profile nor chunk gives None, which the conversion still treats as sRGB input.
auto source_color_space(const ImageMeta& meta) -> ColorClass {
    const bool cmyk = meta.channels == ChannelLayout::Cmyk;
    if (meta.icc_profile) return cmyk ? ColorClass::Cmyk : classify_icc_profile(*meta.icc_profile).color_class;
    if (cmyk) return ColorClass::Cmyk;
    return meta.srgb_chunk ? ColorClass::Srgb : ColorClass::None;
}

auto convert_to_export_profile(std::span<std::uint8_t> rgba, const ImageMeta& meta, ColorClass source,
                               PrintColorProfile target) -> std::expected<void, PrintError> {
    if ((source == ColorClass::Srgb && target == PrintColorProfile::Srgb) ||
        (source == ColorClass::AdobeRgb && target == PrintColorProfile::AdobeRgb))
        return {};
    // Declared before the embedded profile so that it is destroyed after it: the profile is opened
    // in this context. A context per call also keeps the error handler local to this conversion.
    std::unique_ptr<_cmsContext_struct, void (*)(cmsContext)> ctx(cmsCreateContext(nullptr, nullptr), &cmsDeleteContext);
    cmsSetLogErrorHandlerTHR(ctx.get(), quiet);
    std::unique_ptr<void, cmsBool (*)(cmsHPROFILE)> embedded(nullptr, &cmsCloseProfile);
    if (meta.icc_profile)
        embedded.reset(cmsOpenProfileFromMemTHR(ctx.get(), meta.icc_profile->data(),
                                                static_cast<cmsUInt32Number>(meta.icc_profile->size())));
    // The pixels are RGBA, so a profile for another colour space cannot describe them. It is
    // dropped, and sRGB stands in, as it does for a missing or unreadable profile.
    if (embedded && cmsGetColorSpace(embedded.get()) != cmsSigRgbData) embedded.reset();
    cmsHTRANSFORM transform = nullptr;
    {
        // Held only while the transform is built; the pixel work below runs without the lock, so
        // exports can convert at the same time.
        std::lock_guard lock(g_reference_profiles_mutex);
        cmsHPROFILE from = embedded ? embedded.get() : reference_profiles().srgb;
        transform = cmsCreateTransformTHR(ctx.get(), from, TYPE_RGBA_8, reference_profile(target), TYPE_RGBA_8,
                                          INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    }
    if (!transform) return std::unexpected(encode_error("Farbumrechnung: ", "Umrechnung nicht möglich"));
    // In row-sized pieces, so a huge motif needs no second buffer.
    constexpr std::size_t k_piece = 1 << 20;
    // Steps count pixels, not bytes: 2,500,000 pixels go as 1,048,576, 1,048,576 and 402,848. Each
    // count fits lcms2's 32-bit argument, and equal input and output formats allow writing in
    // place.
    for (std::size_t at = 0; at < rgba.size() / 4; at += k_piece) {
        const std::size_t n = std::min(k_piece, rgba.size() / 4 - at);
        cmsDoTransform(transform, rgba.data() + at * 4, rgba.data() + at * 4, static_cast<cmsUInt32Number>(n));
    }
    cmsDeleteTransform(transform);
    return {};
}

// The first call builds both profiles, whichever is asked for, and a failed build is remembered
// too. The returned span points into these statics, so it stays valid after the call and must not
// outlive the program's static data.
auto export_icc_profile(PrintColorProfile target) -> std::expected<ExportIccProfile, PrintError> {
    static const auto srgb = make_icc_bytes(PrintColorProfile::Srgb);
    static const auto adobe = make_icc_bytes(PrintColorProfile::AdobeRgb);
    const auto& bytes = target == PrintColorProfile::Srgb ? srgb : adobe;
    if (!bytes) return std::unexpected(encode_error("ICC-Profil: ", "nicht kodierbar"));
    return ExportIccProfile{target == PrintColorProfile::Srgb ? "sRGB" : "Adobe RGB (1998)", *bytes};
}

namespace {

// The inputs hold pointers into image and task, which must stay alive until the report is made.
// The source is judged at the planned width, the written file at the width the plan arrived at.
auto evaluate(const AnalyzedImage& image, const PrintExportTask& task, double width_mm, bool check_edges)
    -> PrintReport {
    PrintEvaluationInputs inputs;
    inputs.pixels = image.pixels ? &*image.pixels : nullptr;
    inputs.meta = &image.meta;
    inputs.file_name = image.file_name;
    inputs.planned_width_mm = width_mm;
    inputs.profile = &task.profile;
    inputs.garment = task.garment_color ? &*task.garment_color : nullptr;
    inputs.technique = task.technique;
    inputs.check_edges = check_edges;
    return evaluate_print_report(inputs, std::chrono::system_clock::now());
}

auto sha256_hex(std::span<const std::uint8_t> bytes) -> std::string {
    Sha256 hash;
    hash.update(std::as_bytes(bytes));
    return hash.finish_hex();
}

}  // namespace

auto export_print_task(PrintExportTask task) -> std::expected<PrintExportOutput, PrintError> {
    const auto stage = [&](PrintExportStage s) {
        if (task.on_stage) task.on_stage(s);
    };
    const auto cancelled_now = [&] { return task.cancel.is_cancelled(); };
    const ExportFixes& fixes = task.options.fixes;
    // Tested before decoding, so a missing or unreadable garment colour fails without the cost of
    // loading the image.
    if (fixes.semi_transparency == SemiTransparencyFix::BlendWithGarment) {
        if (!task.garment_color)
            return std::unexpected(invalid("garmentColorId", "Für „mit Textilfarbe verrechnen“ wird eine Textilfarbe benötigt"));
        if (!parse_hex_color(task.garment_color->textile_hex))
            return std::unexpected(invalid("garmentColorId", "Textilfarbe ist kein gültiger Hex-Wert"));
    }
    stage(PrintExportStage::Decode);
    auto source = PV_TRY(analyze_print_image(task.source_path, task.source_name, k_max_image_pixels, k_max_image_bytes, task.cancel));
    stage(PrintExportStage::Analyze);
    PrintExportOutput out;
    out.source_report = evaluate(source, task, task.options.planned_width_mm, true);
    if (cancelled_now()) return std::unexpected(cancelled());
    if (!source.pixels || source.meta.channels == ChannelLayout::Cmyk) return std::unexpected(PrintError(PrintError::Decode{"Dieses Bild kann nicht exportiert werden"}));
    // Refers into out.source_report and is read again after resampling, so that report must not be
    // replaced in between.
    const auto& box = out.source_report.pixel_stats.visible_box;
    if (!box) return std::unexpected(invalid("handleId", "Das Bild enthält kein sichtbares Motiv"));
    auto plan = PV_TRY(plan_print_export(*box, task.options, task.profile));
    out.plan = plan;

    stage(PrintExportStage::Fix);
    stage(PrintExportStage::Resample);
    auto motif = PV_TRY(resize_image(*source.pixels, plan.bounds, plan.motif_width_px, plan.motif_height_px, task.cancel));
    const bool resampled = plan.motif_width_px != box->max_x - box->min_x || plan.motif_height_px != box->max_y - box->min_y;
    // Resampling mixes edge pixels into new alpha values. A motif cut at its own size skips this
    // step and keeps its alpha.
    if (resampled) clean_resampled_alpha(motif.pixels, task.profile.alpha.semi_min);
    if (auto fixed = apply_export_fixes(motif.pixels, motif.width, motif.height, fixes.near_black_to_pure_black,
                                        fixes.semi_transparency, task.garment_color, task.profile.alpha);
        !fixed)
        return std::unexpected(std::move(fixed).error());
    // Last, on what the other fixes left: a semi-transparent area they
    // removed takes the motif's box with it, and faint pixels that lay inside
    // the old box are ghosts in the written file.
    if (fixes.clean_ghost_pixels)
        clean_ghost_pixels(motif.pixels, motif.width, motif.height, task.profile.alpha);
    if (cancelled_now()) return std::unexpected(cancelled());

    stage(PrintExportStage::ColorConvert);
    const ColorClass from = source_color_space(source.meta);
    // The fixes above worked on the source's colour values; from here on the pixels are in the
    // export profile, so a step that compares colours has to know on which side it runs.
    if (auto converted = convert_to_export_profile(motif.pixels, source.meta, from, task.options.color_profile);
        !converted)
        return std::unexpected(std::move(converted).error());
    // The source's pixels are no longer needed; the canvas may be a second buffer.
    source.pixels.reset();
    auto canvas = PV_TRY(place_on_canvas(std::move(motif), plan));
    if (cancelled_now()) return std::unexpected(cancelled());

    stage(PrintExportStage::Encode);
    auto icc = PV_TRY(export_icc_profile(task.options.color_profile));
    auto png = PV_TRY(encode_print_png(canvas, icc));
    // Hashes the same bytes that go to the writer, and does so before writing because the
    // placement record carries the hash.
    out.sha256 = sha256_hex(png);
    out.width_px = canvas.width;
    out.height_px = canvas.height;
    out.color_profile = task.options.color_profile;
    // Frees the canvas before writing; its size was copied to out just above.
    canvas.pixels = {};
    // Handed to the writer, which supplies the file name. It reads out by reference, so hash, size
    // and profile must be set before write_print_files runs. None means no record is wanted.
    const PlacementFor record_for = [&](const std::string& file_name) -> std::optional<PlacementRecord> {
        if (!task.options.write_placement_json) return std::nullopt;
        return build_placement_record(task.profile, task.technique,
                                      PlacementLengths{plan.width_mm, plan.offset_top_mm, plan.offset_center_mm},
                                      file_name, out.sha256, out.width_px, out.height_px, out.color_profile,
                                      now_rfc3339());
    };
    auto written = PV_TRY(write_print_files(task.target, png, record_for));
    out.output_path = written.print_path;
    out.placement_json_path = written.record_path;
    if (cancelled_now()) return std::unexpected(cancelled());

    stage(PrintExportStage::Verify);
    // Used as the name in the report; the fallback covers a path without a last component.
    const std::string written_name =
        out.output_path.filename().empty() ? std::string("export.png") : lossy_utf8(out.output_path.filename().native());
    // Reads the file back from its path instead of judging the buffer in memory, so a file that
    // cannot be analyzed fails the export.
    auto verified = PV_TRY(analyze_print_image(out.output_path, written_name, k_max_image_pixels, k_max_image_bytes, task.cancel));
    out.report = evaluate(verified, task, plan.width_mm, false);
    return out;
}

auto encode_print_png(const DecodedImage& canvas, const ExportIccProfile& profile)
    -> std::expected<std::vector<std::uint8_t>, PrintError> {
    PngOptions options;
    options.deflate_level = 6;
    options.filters = PngFilters::Adaptive;
    options.pixels_per_metre = k_print_png_pixels_per_metre;
    options.icc_profile = std::pair{profile.name, profile.bytes};
    // A starting guess of a third of the raw size: a 3000 x 3000 canvas has 36,000,000 bytes and
    // reserves 12,004,096.
    options.reserve_bytes = canvas.pixels.size() / 3 + 4096;
    return encode_png(canvas, options);
}

}  // namespace pv
