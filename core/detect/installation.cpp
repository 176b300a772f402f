/*
 * Converts detection hits into views and holds the helpers around them: the FUSE check, the sort,
 * the walk over setup targets and the JSON output. The functions share no state. The field writers
 * put the key first and the value after it, so they need a writer that stands inside an open
 * object.
 */
#include "core/detect/installation.h"

#include <algorithm>
#include <chrono>

#include "core/util/digest.h"
#include "core/util/home.h"
#include "core/util/time.h"

namespace pv {

auto installation_from_hit(const DetectHit& hit) -> InstallationView {
    InstallationView view;
    // Problems add up in this order: a Snap hit without a version carries both.
    if (!hit.version) view.problems.emplace_back(ProblemVersionUnknown{});
    if (hit.kind == InstallKind::Snap || hit.kind == InstallKind::Msstore)
        view.problems.emplace_back(ProblemSetupNotSupported{SetupUnsupportedReason::InstallKind});
    // The hash is over the full location, so the id does not change when the
    // home folder is shown differently.
    if (hit.kind == InstallKind::Flatpak) view.id = "flatpak:" + hit.location;
    else
        view.id = std::string(hit.kind == InstallKind::Manual ? "manual:" : "system:") + hit.program_id + ":" +
                  short_hash_id(hit.location);
    // Only real paths are shortened; other locations, such as a flatpak id, are shown as they are.
    view.location = hit.location_is_path ? abbreviate_home(hit.location, home_folder()) : hit.location;
    view.detected_at = format_rfc3339_utc(std::chrono::system_clock::now());
    view.program_id = hit.program_id;
    view.version = hit.version;
    view.kind = hit.kind;
    view.managed_by_plovan = false;
    // Holds for each hit, whatever problems were added above.
    view.launchable = true;
    return view;
}

// Both parts are needed. Without the device no library folder is looked at, and an empty folder
// list gives false.
auto fuse_available(const SystemFolders& folders) -> bool {
    const FsProbe probe;
    if (!probe.exists(folders.dev_fuse)) return false;
    return std::ranges::any_of(folders.fuse_library_dirs,
                               [&](const std::filesystem::path& dir) { return probe.exists(dir / "libfuse.so.2"); });
}

void sort_installations(std::vector<InstallationView>& list) {
    std::ranges::stable_sort(list, [](const InstallationView& a, const InstallationView& b) {
        // Where only one of the two is app-made, that one comes first. Views equal in both
        // respects keep the order they came in.
        if (a.managed_by_plovan != b.managed_by_plovan) return a.managed_by_plovan;
        return a.kind < b.kind;
    });
}

auto targets_of_program(const std::vector<SetupTarget>& targets, std::size_t& position, std::string_view program_id)
    -> std::optional<SetupTarget> {
    while (position < targets.size()) {
        // The position moves before the program is compared, so the next call resumes behind the
        // returned target. Start at 0 and call until nullopt; targets of other programs are passed
        // over too, so each program needs its own walk.
        const auto& target = targets[position++];
        if (target.program_id == program_id) return target;
    }
    return std::nullopt;
}

void serialize_installation_view(const InstallationView& view, json::Writer& out) { json::write(out, view); }

void json_field_installation_views(std::string_view key, const std::vector<InstallationView>& list,
                                   json::Writer& out) {
    out.key(key);
    json::write(out, list);
}

void json_field_installation_problems(const std::vector<InstallationProblem>& list, json::Writer& out) {
    out.key("problems");
    json::write(out, list);
}

void json_field_verified(const std::optional<StoredVerified>& verified, json::Writer& out) {
    out.key("verified");
    json::write(out, verified);
}

void json_field_setup_unsupported_reason(SetupUnsupportedReason reason, json::Writer& out) {
    out.key("reason");
    json::write(out, reason);
}

}  // namespace pv
