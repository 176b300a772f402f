/*
 * Small helpers for the catalog's records: one judges whether an artifact's size can be believed,
 * two append a member to an open JSON object, and two spell a print placement for different
 * readers. None keeps state.
 */
#include "core/catalog/catalog.h"

namespace pv {

// Both conditions must hold for a "no": size 0 with this digest is a consistent empty file and
// counts as known. The digest is compared as text, so only the lowercase form matches.
auto artifact_size_known(const ArtifactSpec& artifact) -> bool {
    static constexpr std::string_view empty_file_sha256 =
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    return !(artifact.size > 0 && artifact.sha256 == empty_file_sha256);
}

// The key has to be written before its value, inside an object the caller has opened and will
// close.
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
    // Reached only by a value outside the enum; without it the function would end without a
    // result, which is undefined behaviour.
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
