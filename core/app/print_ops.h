#pragma once
// What the print commands share: the profile and garment colour lookups, and
// the analysis of a file handle with the run's cache of the two latest
// results.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/brand/brand.h"
#include "core/catalog/print_profile.h"
#include "core/error/core_error.h"
#include "core/handles/handles.h"
#include "core/image/image.h"
#include "core/printcheck/export_req.h"
#include "core/printcheck/report.h"
#include "core/printcheck/progress.h"
#include "core/progress/progress.h"
#include "core/runtime/memory_budget.h"
#include "core/runtime/task.h"

namespace pv {

struct AppContext;

// One analysis in the context's `print_cache`, oldest first, at most two.
// The key names the file's state: its path's bytes, size and modification
// time in nanoseconds.
struct PrintCacheEntry {
    std::string key;
    std::shared_ptr<const AnalyzedImage> image;
};

inline constexpr std::size_t k_print_cache_entries = 2;

// A copy of the first profile of the current catalog with this id.
auto find_print_profile(const AppContext& ctx, std::string_view id) -> std::expected<PrintProfile, CoreError>;

// None without an id, and then the brand kit is not loaded. Blocks on the
// kit's first load.
auto garment_colors(AppContext& ctx, const std::optional<std::string>& id)
    -> std::expected<std::optional<GarmentColor>, CoreError>;

// The cache key of a file state; none when the metadata cannot be read.
auto print_cache_key(const std::filesystem::path& path) -> std::expected<std::string, IoError>;

// The analysis of the handle's file, from the cache or made on the blocking
// pool; only a success is stored, and the lock is never held while analysing.
// Calls for a file state that is being analysed wait for that analysis and
// answer its result; a large decode takes its memory from the context's
// budget and waits while the budget is spent.
auto analyze_cached(AppContext& ctx, std::string handle_id)
    -> Task<std::expected<std::shared_ptr<const AnalyzedImage>, CoreError>>;

// The memory an overlay of the image holds while it is drawn, encoded and
// written, taken from the context's budget when it is large; blocks until it
// fits, so it is taken on a blocking worker.
auto overlay_memory(AppContext& ctx, const AnalyzedImage& image) -> MemoryBudget::Lease;

// The blocking body of a miss: the intake with the print check's limits and
// a token nobody cancels.
auto analyze_task(const std::filesystem::path& path, const std::string& file_name)
    -> std::expected<AnalyzedImage, PrintError>;

// The report of an analysed image, as printcheck_analyze answers it, with the
// edges checked. Blocking (the pixel scan); never fails.
auto evaluate_analyzed(const AnalyzedImage& image, const PrintProfile& profile, const std::optional<GarmentColor>& garment,
                       PrintTechnique technique, std::optional<double> planned_width_mm) -> PrintReport;

// How often analyze_task ran in this process (tests, benchmarks).
auto analyze_task_runs() -> std::uint64_t;

// The answer of a print export: the written files as handles and the facts of
// the written print file.
struct PrintExportResult {
    FileHandleInfo output;
    std::optional<FileHandleInfo> placement_json;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint32_t dpi = 0;
    PrintColorProfile color_profile = PrintColorProfile::AdobeRgb;
    PrintReport report;
};

// What an export is made of, worked out before anything is written: the
// profile, the garment colour, the technique, the source file, the width it
// prints at and the print file's default name. The profile, the garment
// colour and the handle are checked in this order; for the dialog
// destination this happens before the user picks a file.
struct PlannedPrintExport {
    PrintProfile profile;
    std::optional<GarmentColor> garment_color;
    PrintTechnique technique = PrintTechnique::Dtg;
    std::filesystem::path source;
    double printed_width_mm = 0;
    std::string default_name;
};

// The technique is the requested one, else the profile's first ("dtg" without
// any), and is not checked against the profile's. The width is the planned
// width, or the motif's own width at 300 dpi when it would need an upscale
// that the options do not allow; a file that cannot be analysed or planned
// gives the planned width, and the export itself then reports why it fails.
// The default name is the source's last name without its extension ("motiv"
// when the path ends in no normal name) with the product, placement, mode and
// that width.
auto plan_print_export(std::shared_ptr<AppContext> ctx, PrintExportReq req)
    -> Task<std::expected<PlannedPrintExport, CoreError>>;

// The name the user confirmed, with a "png" extension in any letter case;
// otherwise the extension is replaced or added.
auto with_png_extension(const std::filesystem::path& chosen) -> std::filesystem::path;

// One planned export as a job under "print:" + handle: the target prepared,
// the pipeline run on the blocking pool with its stages on `progress`, the
// written files registered, the job ended and the other views told. For the
// dialog destination `chosen` is the path the user confirmed.
auto export_print(std::shared_ptr<AppContext> ctx, PrintExportReq req, PlannedPrintExport plan,
                  std::optional<std::filesystem::path> chosen, std::shared_ptr<ProgressSink<PrintExportEvent>> progress)
    -> Task<std::expected<PrintExportResult, CoreError>>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::PrintExportResult> = pv::json::fields(
    pv::json::field("output", &pv::PrintExportResult::output),
    pv::json::field("placementJson", &pv::PrintExportResult::placement_json),
    pv::json::field("widthPx", &pv::PrintExportResult::width_px),
    pv::json::field("heightPx", &pv::PrintExportResult::height_px), pv::json::field("dpi", &pv::PrintExportResult::dpi),
    pv::json::field("colorProfile", &pv::PrintExportResult::color_profile),
    pv::json::field("report", &pv::PrintExportResult::report));
template <> inline constexpr std::string_view pv::json::ts_name<pv::PrintExportResult> = "PrintExportResult";
