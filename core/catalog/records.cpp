#include "core/catalog/catalog.h"

namespace pv {

void serialize_release_channel(json::Writer& w, ReleaseChannel channel) {
    w.key("channel");
    json::write(w, channel);
}

void serialize_license_info(json::Writer& w, const LicenseInfo& license) {
    w.key("license");
    json::write(w, license);
}

auto print_placement_file_name(PrintPlacement placement) -> std::string_view {
    switch (placement) {
    case PrintPlacement::Front: return "front";
    case PrintPlacement::Back: return "back";
    case PrintPlacement::SleeveLeft: return "sleeve-left";
    case PrintPlacement::SleeveRight: return "sleeve-right";
    case PrintPlacement::BackInside: return "back-inside";
    }
    return "front";
}

auto print_placement_provider_name(PrintPlacement placement) -> std::string_view {
    switch (placement) {
    case PrintPlacement::Front: return "front";
    case PrintPlacement::Back: return "back";
    case PrintPlacement::SleeveLeft: return "sleeve_left";
    case PrintPlacement::SleeveRight: return "sleeve_right";
    case PrintPlacement::BackInside: return "back_inside";
    }
    return "front";
}

}  // namespace pv
