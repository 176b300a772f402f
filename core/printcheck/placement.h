#pragma once
// The placement record a print export may write beside its print file for the
// print provider, its file's place, and the default name of a print file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/catalog/print_profile.h"
#include "core/error/io_error.h"
#include "core/json/record.h"
#include "core/printcheck/export_req.h"

namespace pv {

// Keys mix snake_case and camelCase as the provider reads them.
struct PlacementRecord {
    std::uint32_t format_version = 1;
    std::string provider = "shirtigo";
    std::string product;
    std::string processingarea_type;
    std::string processingmethod;
    double width_mm = 0;
    double offset_top_mm = 0;
    double offset_center_mm = 0;
    bool force_position = false;
    std::string file;
    std::string sha256;
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    PrintColorProfile color_profile = PrintColorProfile::AdobeRgb;
    std::string created_by = "Plovan Studio 0.1.0";
    std::string created_at;
};

// The placement of the motif in the print area, as the export planned it.
struct PlacementLengths {
    double width_mm = 0;
    double offset_top_mm = 0;
    double offset_center_mm = 0;
};

// "Logo_tee-front_280mm_300dpi.png", or "Logo_tee-front_flaeche_300dpi.png"
// for the full area; the stem made safe first.
auto export_file_name(std::string_view stem, PrintProductKind product, PrintPlacement placement, PrintExportMode mode,
                      double width_mm) -> std::string;

// "<stem>.shirtigo.json" beside the print file.
auto placement_json_path(const std::filesystem::path& print_file) -> std::filesystem::path;

// The width rounded to two decimals; the offsets as planned.
auto build_placement_record(const PrintProfile& profile, PrintTechnique technique, const PlacementLengths& lengths,
                            std::string file_name, std::string sha256, std::uint32_t width_px, std::uint32_t height_px,
                            PrintColorProfile color_profile, std::string created_at) -> PlacementRecord;

// Two-space indented JSON with a final newline.
auto placement_json_text(const PlacementRecord& record) -> std::string;
// That text, written atomically.
auto write_placement_json(const std::filesystem::path& path, const PlacementRecord& record)
    -> std::expected<void, IoError>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::PlacementRecord> = pv::json::fields(
    pv::json::field("formatVersion", &pv::PlacementRecord::format_version),
    pv::json::field("provider", &pv::PlacementRecord::provider),
    pv::json::field("product", &pv::PlacementRecord::product),
    pv::json::field("processingarea_type", &pv::PlacementRecord::processingarea_type),
    pv::json::field("processingmethod", &pv::PlacementRecord::processingmethod),
    pv::json::field("width_mm", &pv::PlacementRecord::width_mm),
    pv::json::field("offset_top_mm", &pv::PlacementRecord::offset_top_mm),
    pv::json::field("offset_center_mm", &pv::PlacementRecord::offset_center_mm),
    pv::json::field("force_position", &pv::PlacementRecord::force_position),
    pv::json::field("file", &pv::PlacementRecord::file), pv::json::field("sha256", &pv::PlacementRecord::sha256),
    pv::json::field("widthPx", &pv::PlacementRecord::width_px),
    pv::json::field("heightPx", &pv::PlacementRecord::height_px),
    pv::json::field("colorProfile", &pv::PlacementRecord::color_profile),
    pv::json::field("createdBy", &pv::PlacementRecord::created_by),
    pv::json::field("createdAt", &pv::PlacementRecord::created_at));
