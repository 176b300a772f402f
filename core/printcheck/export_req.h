/*
 * Holds an export request as plain data and, in pv::json, the tables that tie each struct member,
 * enumerator and variant alternative to its JSON name. The structs do no checking of their own:
 * plan_print_export and export_print_task refuse bad widths, offsets and garment colours. A new
 * member or enumerator has to be added in both places, the type and its table.
 */
#pragma once
// The request of a print export as the page sends it: the source, the
// profile, the options and where the file goes. Read only; the pipeline
// checks the ranges when it runs.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "core/catalog/print_profile.h"
#include "core/json/reader.h"
#include "core/json/record.h"

namespace pv {

// BlendWithGarment needs a garment colour with a valid hex value; the export refuses it otherwise.
enum class SemiTransparencyFix { Keep, Threshold, BlendWithGarment, Halftone };
// Trimmed writes a file as large as the motif; FullArea writes one as large as the print area,
// with the motif at its offset.
enum class PrintExportMode { Trimmed, FullArea };

// The member order is not the working order: ghost pixels are cleaned last, after the other two
// fixes.
struct ExportFixes {
    bool clean_ghost_pixels = false;
    SemiTransparencyFix semi_transparency = SemiTransparencyFix::Keep;
    bool near_black_to_pure_black = false;
};

// The alternative alone says where the file goes, so these structs are empty; just the project
// needs an id.
struct PrintToDialog {};
struct PrintBesideSource {};
struct PrintToLibrary {};
struct PrintToProject {
    std::string project_id;
};
using PrintDestination = std::variant<PrintToDialog, PrintBesideSource, PrintToLibrary, PrintToProject>;

// Every key required: there are no defaults.
struct PrintExportOptions {
    PrintExportMode mode = PrintExportMode::Trimmed;
    // The initial 0 is not a usable width: planning refuses everything that is not finite and
    // above 0.
    double planned_width_mm = 0;
    // Measured down from the top of the print area; negative values are refused.
    double offset_top_mm = 0;
    // Signed shift from the centred position; positive moves the motif to the right.
    double offset_center_mm = 0;
    // When false, a motif with too few pixels is still exported, at its own size and so narrower
    // than planned.
    bool allow_upscale = false;
    PrintColorProfile color_profile = PrintColorProfile::AdobeRgb;
    ExportFixes fixes;
    bool write_placement_json = false;
    PrintDestination destination;
};

struct PrintExportReq {
    std::string handle_id;
    std::string profile_id;
    std::optional<std::string> garment_color_id;
    std::optional<PrintTechnique> technique;
    PrintExportOptions options;
};

// Null gives none, "dtg" and "dtf" the technique; anything else the reader's
// error.
auto read_optional_technique(const json::Value& value) -> std::expected<std::optional<PrintTechnique>, json::Error>;

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto enum_names<pv::SemiTransparencyFix> =
    names(name(pv::SemiTransparencyFix::Keep, "keep"), name(pv::SemiTransparencyFix::Threshold, "threshold"),
          name(pv::SemiTransparencyFix::BlendWithGarment, "blendWithGarment"),
          name(pv::SemiTransparencyFix::Halftone, "halftone"))
        .null_unit_only();
template <> inline constexpr auto enum_names<pv::PrintExportMode> =
    names(name(pv::PrintExportMode::Trimmed, "trimmed"), name(pv::PrintExportMode::FullArea, "fullArea"))
        .null_unit_only();
template <> inline constexpr auto members<pv::ExportFixes> = fields(
    field("cleanGhostPixels", &pv::ExportFixes::clean_ghost_pixels),
    field("semiTransparency", &pv::ExportFixes::semi_transparency),
    field("nearBlackToPureBlack", &pv::ExportFixes::near_black_to_pure_black));
template <> inline constexpr auto members<pv::PrintToDialog> = fields();
template <> inline constexpr auto members<pv::PrintBesideSource> = fields();
template <> inline constexpr auto members<pv::PrintToLibrary> = fields();
template <> inline constexpr auto members<pv::PrintToProject> =
    fields(field("projectId", &pv::PrintToProject::project_id));
// The "kind" value picks the alternative, as in kind "project" together with a projectId.
template <> inline constexpr auto union_of<pv::PrintDestination> =
    tagged("kind", alt<pv::PrintToDialog>("dialog"), alt<pv::PrintBesideSource>("besideSource"),
           alt<pv::PrintToLibrary>("library"), alt<pv::PrintToProject>("project"));
// Keys are paired with members by pointer, so renaming a member leaves the JSON key as it was.
template <> inline constexpr auto members<pv::PrintExportOptions> = fields(
    field("mode", &pv::PrintExportOptions::mode), field("plannedWidthMm", &pv::PrintExportOptions::planned_width_mm),
    field("offsetTopMm", &pv::PrintExportOptions::offset_top_mm),
    field("offsetCenterMm", &pv::PrintExportOptions::offset_center_mm),
    field("allowUpscale", &pv::PrintExportOptions::allow_upscale),
    field("colorProfile", &pv::PrintExportOptions::color_profile), field("fixes", &pv::PrintExportOptions::fixes),
    field("writePlacementJson", &pv::PrintExportOptions::write_placement_json),
    field("destination", &pv::PrintExportOptions::destination));
// The handle and profile ids are plain strings; garment colour and technique are optional members.
template <> inline constexpr auto members<pv::PrintExportReq> = fields(
    field("handleId", &pv::PrintExportReq::handle_id), field("profileId", &pv::PrintExportReq::profile_id),
    field("garmentColorId", &pv::PrintExportReq::garment_color_id),
    field("technique", &pv::PrintExportReq::technique), field("options", &pv::PrintExportReq::options));

template <> inline constexpr std::string_view ts_name<pv::SemiTransparencyFix> = "SemiTransparencyFix";
template <> inline constexpr std::string_view ts_name<pv::PrintExportMode> = "PrintExportMode";
template <> inline constexpr std::string_view ts_name<pv::ExportFixes> = "ExportFixes";
template <> inline constexpr std::string_view ts_name<pv::PrintDestination> = "PrintDestination";
template <> inline constexpr std::string_view ts_name<pv::PrintExportOptions> = "PrintExportOptions";
template <> inline constexpr std::string_view ts_name<pv::PrintExportReq> = "PrintExportReq";

}  // namespace pv::json
