#pragma once
// The print check family: the catalog's print profiles, the report of one
// image against one profile, and the overlays of its problems. Not jobs:
// nothing is registered, nothing can be cancelled.

#include <optional>
#include <string>
#include <vector>

#include "core/catalog/print_profile.h"
#include "core/json/record.h"
#include "core/printcheck/overlay.h"
#include "desktop/commands/command.h"

namespace pv::commands {

struct PrintAnalyzeReq {
    std::string handle_id;
    std::string profile_id;
    std::optional<std::string> garment_color_id;
    std::optional<PrintTechnique> technique;
    std::optional<double> planned_width_mm;
};

struct PrintOverlayReq {
    std::string handle_id;
    std::string profile_id;
    OverlayKind overlay = OverlayKind::SemiTransparent;
};

// print_profiles_list, printcheck_analyze and printcheck_overlay.
auto printcheck_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands

template <>
inline constexpr auto pv::json::members<pv::commands::PrintAnalyzeReq> = pv::json::fields(
    pv::json::field("handleId", &pv::commands::PrintAnalyzeReq::handle_id),
    pv::json::field("profileId", &pv::commands::PrintAnalyzeReq::profile_id),
    pv::json::field("garmentColorId", &pv::commands::PrintAnalyzeReq::garment_color_id),
    pv::json::field("technique", &pv::commands::PrintAnalyzeReq::technique),
    pv::json::field("plannedWidthMm", &pv::commands::PrintAnalyzeReq::planned_width_mm));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::PrintAnalyzeReq> = "PrintAnalyzeReq";
template <>
inline constexpr auto pv::json::members<pv::commands::PrintOverlayReq> = pv::json::fields(
    pv::json::field("handleId", &pv::commands::PrintOverlayReq::handle_id),
    pv::json::field("profileId", &pv::commands::PrintOverlayReq::profile_id),
    pv::json::field("overlay", &pv::commands::PrintOverlayReq::overlay));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::PrintOverlayReq> = "PrintOverlayReq";
