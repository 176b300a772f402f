/*
 * Turns the hits of the per-system strategies into installation views and checks the stored manual
 * entries again. For each program the hits are brought to one spelling, stripped of those under
 * managed paths and of duplicates, sorted and converted. The manual entries follow after all
 * programs, each recognized afresh from its stored path. One cache of desktop entry commands is
 * handed through the whole run, so it is filled at most once.
 */
#include "core/detect/strategies.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "core/detect/windows_path.h"
#include "core/util/home.h"
#include "core/util/path_text.h"
#include "core/util/time.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// The desktop entries are read on the first program that has Linux rules.
auto strategy_hits(const DetectContext& context, const ProgramSpec& program,
                   std::optional<DesktopEntryCommands>& desktop_entries) -> std::vector<DetectHit> {
    switch (context.os) {
        case Os::Linux:
            if (!program.detect.linux) return {};
            if (!desktop_entries) desktop_entries = read_desktop_entry_commands(context);
            return detect_linux(context, program, *desktop_entries);
        case Os::Windows: return detect_windows(context, program);
        case Os::Macos: return detect_macos(context, program);
    }
    return {};
}

// "/usr//bin/./krita/" becomes "/usr/bin/krita"; ".." stays, and so does a
// leading ".".
auto normalised_location(Os os, const std::string& location) -> std::string {
    // The system is a runtime value here, while fs::path splits by the rules of the platform it is
    // built for, so Windows text goes through its own component functions.
    if (os == Os::Windows) return join_windows_components(windows_path_components(location));
    fs::path out;
    bool first = true;
    for (const auto& part : fs::path(location)) {
        // Iterating "krita/" yields "krita" and then an empty part; skipping the empty one drops
        // the trailing slash.
        if (part.empty() || (part == "." && !first)) continue;
        out /= part;
        first = false;
    }
    return path_display_text(out);
}

// One matching managed path is enough; with an empty list nothing counts as managed.
auto inside_managed(Os os, const std::string& location, const std::vector<std::string>& managed_paths) -> bool {
    return std::ranges::any_of(managed_paths, [&](const std::string& managed) {
        if (os == Os::Windows) return windows_path_starts_with(location, managed);
        return path_starts_with(fs::path(location), fs::path(managed));
    });
}

void append_program(const DetectContext& context, const ProgramSpec& program,
                    const std::vector<std::string>& managed_paths,
                    std::optional<DesktopEntryCommands>& desktop_entries, std::vector<InstallationView>& out) {
    std::vector<DetectHit> kept;
    std::set<std::pair<InstallKind, std::string>> seen;
    for (auto& hit : strategy_hits(context, program, desktop_entries)) {
        if (hit.location_is_path) {
            // Has to come before the managed check and the duplicate check: "/opt//krita" and
            // "/opt/krita" would otherwise count as two places and get two different ids.
            hit.location = normalised_location(context.os, hit.location);
            if (inside_managed(context.os, hit.location, managed_paths)) continue;
        }
        // The first hit for a kind and location wins, together with its version. The same location
        // under another kind is kept as a separate installation.
        if (!seen.emplace(hit.kind, hit.location).second) continue;
        kept.push_back(std::move(hit));
    }
    // Kind and location are unique by now, so the order does not depend on the order in which the
    // strategies reported. It holds within one program; the programs themselves stay in list
    // order.
    std::ranges::stable_sort(kept, [](const DetectHit& a, const DetectHit& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.location < b.location;
    });
    for (const auto& hit : kept) out.push_back(installation_from_hit(hit));
}

// Stands in for a manual entry that could not be recognized. It keeps the stored id and program,
// so the entry stays in the result, but it has no version and cannot be launched.
auto missing_manual(const StoredManual& entry) -> InstallationView {
    InstallationView view;
    view.id = entry.id;
    view.program_id = entry.program_id;
    view.location = abbreviate_home(entry.path, home_folder());
    view.problems.emplace_back(ProblemExecutableMissing{});
    view.detected_at = format_rfc3339_utc(std::chrono::system_clock::now());
    view.kind = InstallKind::Manual;
    view.launchable = false;
    return view;
}

}  // namespace

auto recognize_manual_path(const DetectContext& context, const ProgramSpec& program, const fs::path& path)
    -> std::expected<InstallationView, DetectError> {
    const auto not_recognized = [&] {
        return std::unexpected(DetectError(DetectError::NotRecognized{program.name, path}));
    };
    std::optional<DetectHit> hit;
    if (context.os == Os::Windows) {
        hit = recognize_windows_path(context, program, path_display_text(path));
    } else {
        // Linux and macOS recognition also needs the file name on its own; a path that yields none
        // is refused before any strategy is asked.
        const auto file_name = plain_file_name(path);
        if (!file_name) return not_recognized();
        hit = context.os == Os::Linux ? recognize_linux_path(context, program, path, *file_name)
                                      : recognize_macos_path(context, program, path, *file_name);
    }
    if (!hit) return not_recognized();
    return installation_from_hit(*hit);
}

auto detect_programs(const DetectContext& context, const std::vector<ProgramSpec>& programs,
                     const std::vector<std::string>& managed_paths, const std::vector<StoredManual>& manual_entries)
    -> std::vector<InstallationView> {
    std::vector<InstallationView> out;
    std::optional<DesktopEntryCommands> desktop_entries;
    for (const auto& program : programs) append_program(context, program, managed_paths, desktop_entries, out);
    for (const auto& entry : manual_entries) {
        const auto program =
            std::ranges::find_if(programs, [&](const ProgramSpec& p) { return p.id == entry.program_id; });
        // An entry whose program is not in the list is left out without any view.
        if (program == programs.end()) continue;
        auto view = recognize_manual_path(context, *program, fs::path(entry.path));
        if (!view) {
            out.push_back(missing_manual(entry));
            continue;
        }
        // The view arrives with an id derived from its location and the kind that recognition
        // found. Both are replaced, so the entry keeps its stored id and counts as manual.
        view->id = entry.id;
        view->kind = InstallKind::Manual;
        out.push_back(std::move(*view));
    }
    return out;
}

}  // namespace pv
