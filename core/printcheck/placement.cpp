/*
 * Names print files and produces the JSON record that can accompany one. A caller fills the record
 * from the profile and the planned lengths, derives its path from the print file's and writes it;
 * the text is built in one place and handed to an atomic write. The functions keep no state, so
 * hash, pixel size and creation time must be supplied by the caller.
 */
#include "core/printcheck/placement.h"

#include <cmath>

#include <fmt/format.h>

#include "core/json/writer.h"
#include "core/platform/atomic_write.h"
#include "core/platform/guards.h"
#include "core/printcheck/rules.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

constexpr int k_export_dpi = 300;

// Tested on the binary value as given: 280.05 lies above 280.05 and is not
// within 0.05 of 280, 99.95 lies just inside. One decimal rounds the binary
// value to the nearest tenth, an exact tie to the even digit.
auto width_text(double width_mm) -> std::string {
    // So 279.96 gives "280" and 280.25, an exact tie, gives "280.2".
    const double whole = std::round(width_mm);
    if (std::abs(width_mm - whole) < 0.05) return fmt::format("{:.0f}", whole);
    return fmt::format("{:.1f}", width_mm);
}

}  // namespace

auto export_file_name(std::string_view stem, PrintProductKind product, PrintPlacement placement, PrintExportMode mode,
                      double width_mm) -> std::string {
    // Only the stem is sanitised; the other parts are added afterwards. The width enters the name
    // in trimmed mode alone.
    const std::string name = sanitize_file_name(stem);
    const auto where = print_placement_file_name(placement);
    switch (mode) {
        case PrintExportMode::FullArea:
            return fmt::format("{}_{}-{}_flaeche_{}dpi.png", name, json::to_name(product), where, k_export_dpi);
        case PrintExportMode::Trimmed:
            return fmt::format("{}_{}-{}_{}mm_{}dpi.png", name, json::to_name(product), where, width_text(width_mm),
                               k_export_dpi);
    }
    // Reached only when the mode matches neither case; the name then has no extension.
    return name;
}

auto placement_json_path(const std::filesystem::path& print_file) -> std::filesystem::path {
    // Relies on native() being a narrow string, as on POSIX systems.
    const std::string name = print_file.filename().native();
    std::string stem = "export";
    if (!name.empty()) {
        const auto dot = name.rfind('.');
        // Only the last extension is dropped: "Logo.v2.png" leads to "Logo.v2.shirtigo.json". A
        // leading dot does not start an extension, so ".png" is kept whole. A path without a file
        // name uses "export".
        stem = lossy_utf8(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
    }
    return print_file.parent_path() / (stem + ".shirtigo.json");
}

// Provider, format version, forced position and creator are not set here and keep the record's
// defaults. The strings are taken by value and moved in.
auto build_placement_record(const PrintProfile& profile, PrintTechnique technique, const PlacementLengths& lengths,
                            std::string file_name, std::string sha256, std::uint32_t width_px, std::uint32_t height_px,
                            PrintColorProfile color_profile, std::string created_at) -> PlacementRecord {
    PlacementRecord record;
    record.product = profile.product.provider_product_id;
    record.processingarea_type = std::string(print_placement_provider_name(profile.placement));
    record.processingmethod = std::string(json::to_name(technique));
    // Rounding affects the record alone: 279.996 is stored as 280, while the caller's lengths stay
    // as they are.
    record.width_mm = round_to(lengths.width_mm, 2);
    record.offset_top_mm = lengths.offset_top_mm;
    record.offset_center_mm = lengths.offset_center_mm;
    record.file = std::move(file_name);
    record.sha256 = std::move(sha256);
    record.width_px = width_px;
    record.height_px = height_px;
    record.color_profile = color_profile;
    record.created_at = std::move(created_at);
    return record;
}

auto placement_json_text(const PlacementRecord& record) -> std::string {
    return json::to_text(record, json::Style::Indented) + "\n";
}

auto write_placement_json(const std::filesystem::path& path, const PlacementRecord& record)
    -> std::expected<void, IoError> {
    return write_atomic(path, placement_json_text(record));
}

}  // namespace pv
