#pragma once
// The apply engine: carries out one previewed plan in the roots of its scope,
// with a Journal on disk that lists every change before it is made, backups of
// what it replaces, fonts, Blender extensions and the manifest at the end.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/detect/services.h"
#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/progress/progress.h"
#include "core/setup/font_registry.h"
#include "core/setup/history.h"
#include "core/setup/manifest.h"
#include "core/setup/plan.h"
#include "core/setup/progress.h"
#include "core/util/cancellation.h"

namespace pv {

enum class ConflictResolution { Overwrite, KeepBoth, Skip };

// The user's choice: the components they picked and a decision per conflict id.
struct ApplyRequest {
    std::vector<std::string> components;
    std::map<std::string, ConflictResolution> resolutions;
};

struct ApplyEnvironment {
    std::filesystem::path data_dir;  // the setup folder: journal, backups, manifests
    const ProcessRunner& runner;
    FontRegistry& fonts;
    std::string job_id;
    // Called after every step that reached the disk (Journal, backup, target,
    // font, manifest, removal); empty in the program, a crash point in tests.
    std::function<void()> checkpoint;
};

// The whole run. A Journal stays behind only when the process dies; every
// error after the first Journal write rolls back what was recorded.
auto apply_setup(SetupPlan plan, const ApplyRequest& request, const ApplyEnvironment& env,
                 ProgressSink<SetupEvent>& progress, const CancellationToken& cancel)
    -> std::expected<SetupHistoryEntry, SetupError>;

// Runs Blender to install the extension; only ever appends to the two lists.
void install_blender_extension(const SetupPlan& plan, const SetupOperation& operation, const ProcessRunner& runner,
                               std::vector<ActionEntry>& actions, std::vector<FailureEntry>& failures);

// The `id` of the top-level "blender_manifest.toml" of the zip; none for any
// fault (no such entry, encrypted, damaged, over 64 KiB, not UTF-8, no id line).
auto read_blender_extension_id(const std::filesystem::path& zip) -> std::optional<std::string>;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::ConflictResolution> = pv::json::names(
    pv::json::name(pv::ConflictResolution::Overwrite, "overwrite"),
    pv::json::name(pv::ConflictResolution::KeepBoth, "keepBoth"), pv::json::name(pv::ConflictResolution::Skip, "skip"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ConflictResolution> = "ConflictResolution";
