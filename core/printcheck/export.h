#pragma once
// The steps of a print export that work on pixels and bytes: cutting and
// resampling the motif, converting its colours into the export profile, and
// encoding the print PNG with its resolution and profile.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/brand/brand.h"
#include "core/catalog/print_profile.h"
#include "core/error/core_error.h"
#include "core/image/image.h"
#include "core/printcheck/export_req.h"
#include "core/printcheck/icc.h"
#include "core/printcheck/print_write.h"
#include "core/printcheck/report.h"
#include "core/printcheck/scan.h"
#include "core/printcheck/progress.h"
#include "core/util/cancellation.h"

namespace pv {

inline constexpr std::uint32_t EXPORT_DPI = 300;
// 300 dpi in pixels per metre (300 / 0.0254 = 11811.02...).
inline constexpr std::uint32_t k_print_png_pixels_per_metre = 11811;

// The export profile's ICC bytes, made once per profile with a fixed date so
// that the same export gives the same file on every run.
struct ExportIccProfile {
    std::string_view name;
    std::span<const std::uint8_t> bytes;
};

// Where the motif goes: its bounds in the source, its size after
// resampling, and the canvas with the motif's place on it, in pixels of the
// written file at 300 dpi.
struct PrintExportPlan {
    PixelBox bounds;
    double width_mm = 0;
    double offset_top_mm = 0;
    double offset_center_mm = 0;
    std::uint32_t motif_width_px = 0;
    std::uint32_t motif_height_px = 0;
    std::uint32_t canvas_width_px = 0;
    std::uint32_t canvas_height_px = 0;
    std::uint32_t offset_x_px = 0;
    std::uint32_t offset_y_px = 0;
    bool upscaled = false;
    bool upscale_refused = false;
};

// The options checked and the placement worked out against the profile's
// print area; every refusal is an InvalidInput naming its option.
auto plan_print_export(const PixelBox& bounds, const PrintExportOptions& options, const PrintProfile& profile)
    -> std::expected<PrintExportPlan, PrintError>;

// The motif itself when it is the canvas, else a transparent canvas with the
// motif copied to its place.
auto place_on_canvas(DecodedImage motif, const PrintExportPlan& plan) -> std::expected<DecodedImage, PrintError>;

// The bounds' rectangle, resampled to w x h (Lanczos-3, alpha-aware) unless
// that is its size already; the token is tested before and after the work.
auto resize_image(const DecodedImage& image, const PixelBox& bounds, std::uint32_t width, std::uint32_t height,
                  const CancellationToken& cancel) -> std::expected<DecodedImage, PrintError>;

// The colour class of the source as the conversion sees it.
auto source_color_space(const ImageMeta& meta) -> ColorClass;

// In place, alpha carried through; only sRGB to sRGB and Adobe RGB to Adobe
// RGB are left as they are.
auto convert_to_export_profile(std::span<std::uint8_t> rgba, const ImageMeta& meta, ColorClass source,
                               PrintColorProfile target) -> std::expected<void, PrintError>;

auto export_icc_profile(PrintColorProfile target) -> std::expected<ExportIccProfile, PrintError>;

// RGBA8 with pHYs at 300 dpi and the profile as iCCP, deflate level 6 with
// every filter tried; no other ancillary chunk.
auto encode_print_png(const DecodedImage& canvas, const ExportIccProfile& profile)
    -> std::expected<std::vector<std::uint8_t>, PrintError>;

// One export's work order; the task owns all of it for its run.
struct PrintExportTask {
    PrintProfile profile;
    std::filesystem::path source_path;
    std::string source_name;
    PrintWriteTarget target;
    std::optional<GarmentColor> garment_color;
    PrintExportOptions options;
    std::function<void(PrintExportStage)> on_stage;
    CancellationToken cancel;
    PrintTechnique technique = PrintTechnique::Dtg;
};

struct PrintExportOutput {
    PrintReport report;         // of the written file
    PrintReport source_report;  // of the source, made first
    std::filesystem::path output_path;
    std::string sha256;
    std::optional<std::filesystem::path> placement_json_path;
    PrintExportPlan plan;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint32_t dpi = EXPORT_DPI;
    PrintColorProfile color_profile = PrintColorProfile::AdobeRgb;
};

// Decode and judge the source, plan, cut and resample, fix, convert, place,
// encode, write, write the record, and judge the written file again. The
// token is tested between the steps; a cancel after the write keeps the file.
// Blocking.
auto export_print_task(PrintExportTask task) -> std::expected<PrintExportOutput, PrintError>;

}  // namespace pv
