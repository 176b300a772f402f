#include "core/projects/assets.h"

#include <optional>

#include "core/platform/guards.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/projects/fs_failure.h"
#include "core/projects/staging.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

auto handle_invalid(std::string reason) -> CoreError {
    return ProjectError::InvalidInput{"handleId", std::move(reason)};
}

}  // namespace

auto add_project_asset(const ProjectsEnv& env, std::string_view project_id, std::string_view handle_id,
                       ProjectFolder folder) -> std::expected<AddedProjectAsset, CoreError> {
    const auto project = PV_TRY(find_project(env, project_id));
    const auto source_path = env.handles ? lookup_file_handle(*env.handles, handle_id) : std::nullopt;
    if (!source_path) return std::unexpected(CoreError::NotFound{EntityKind::FileHandle, std::string(handle_id)});
    const auto name = source_file_name(*source_path);
    if (!name) return std::unexpected(handle_invalid("Datei ohne Namen"));
    const std::string safe_name = sanitize_file_name(lossy_utf8(*name));

    const std::string_view folder_text = project_folder_path(folder);
    const auto held = PV_TRY(hold_target_folder(project.path, folder_text));
    // Opened and found a regular file before any file is made: a folder, a
    // pipe or an unreadable file leaves nothing behind.
    auto source = PV_TRY(open_source(*source_path, Links::Follow));

    // The copy is made once, beside the first candidate; every later name
    // costs a rename that never replaces, so a file that turns up meanwhile
    // under a name is kept and pushes the copy on.
    std::optional<TempFile> copy;
    for (int n = 1; n <= k_max_asset_names; ++n) {
        const std::string name = numbered_file_name(safe_name, n);
        std::string rel_path = std::string(folder_text) + "/" + name;
        auto target = PV_TRY(join_relative(project.path, rel_path));
        if (!copy) copy.emplace(PV_TRY(stage_file(held, target, &source, {})));
        if (PV_TRY(claim_staged(*copy, name, target)) == Placement::Taken) continue;

        auto handle = register_file_handle_under(*env.handles, project.path, target, FileSource::Project);
        if (!handle) return std::unexpected(CoreError(std::move(handle).error()));
        if (env.projects_changed) env.projects_changed(project.info.id);
        return AddedProjectAsset{std::move(rel_path), std::move(*handle)};
    }
    return std::unexpected(handle_invalid("Zu viele gleichnamige Dateien"));
}

}  // namespace pv
