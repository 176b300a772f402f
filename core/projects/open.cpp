/*
 * Opens a project file and reports which of three ways it went: a document goes back to the page,
 * another known file type is started in its program, and a program with no launchable installation
 * is a normal outcome, not an error. Opening the newest file first finds the project and lists its
 * files, then takes the same route, so both entry points share the path check.
 */
#include "core/projects/open.h"

#include <algorithm>

#include "core/platform/visible_path.h"
#include "core/util/file_types.h"
#include "core/util/try.h"

namespace pv {
namespace {

// The preferred installation counts only while it is launchable; otherwise the first launchable
// one in list order wins. With A (preferred, not launchable), B and C, the result is B. The
// pointer leads into `program`, which must outlive it.
auto launchable_installation(const ProgramInstallations& program) -> const InstallationView* {
    const auto& all = program.installations;
    if (program.preferred_installation_id) {
        auto it = std::find_if(all.begin(), all.end(), [&](const InstallationView& i) {
            return i.id == *program.preferred_installation_id && i.launchable;
        });
        if (it != all.end()) return &*it;
    }
    auto it = std::find_if(all.begin(), all.end(), [](const InstallationView& i) { return i.launchable; });
    return it == all.end() ? nullptr : &*it;
}

}  // namespace

auto open_project_file(const ProjectsEnv& env, std::string_view project_id,
                       const std::filesystem::path& project_folder, std::string_view rel_path)
    -> std::expected<OpenOutcome, CoreError> {
    auto resolved = resolve_visible_path(project_folder, rel_path);
    if (!resolved) return std::unexpected(CoreError(std::move(resolved).error()));
    // The resolved path is judged, so a link named like a document that points
    // at a program file opens as what it really is.
    if (auto module = document_module_for(*resolved)) {
        // The page gets the path as it was asked for, not the resolved one: "Mockups\a" becomes
        // "Mockups/a".
        std::string rel(rel_path);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        return OpenedModule{*module, std::string(project_id), std::move(rel)};
    }
    auto program_id = program_for_file(resolved->native());
    if (!program_id)
        return std::unexpected(
            CoreError::InvalidInput{"relPath", "Für diese Dateiart gibt es kein Programm in Plovan Studio"});
    // Kept as a local because `program` and `installation` point into it until the launch. Without
    // a starter the list is empty, so the function returns before `env.programs` is dereferenced
    // below.
    const InstalledPrograms view = env.programs ? env.programs->installed_programs() : InstalledPrograms{};
    auto program = std::find_if(view.programs.begin(), view.programs.end(),
                                [&](const ProgramInstallations& p) { return p.id == *program_id; });
    if (program == view.programs.end()) return OpenedProgramMissing{std::string(*program_id)};
    const InstallationView* installation = launchable_installation(*program);
    if (!installation) return OpenedProgramMissing{std::string(*program_id)};
    // The path travels as one argument of its own: never a command text, never a shell.
    auto launch = PV_TRY(env.programs->launch(*installation, {*resolved}, LaunchMode::Normal));
    return OpenedLaunched{std::move(launch)};
}

auto open_last_project_file(const ProjectsEnv& env, std::string_view project_id)
    -> std::expected<OpenOutcome, CoreError> {
    auto project = PV_TRY(find_project(env, project_id));
    const ProjectFileListing listing = list_project_files(project.path);
    if (!listing.newest)
        return std::unexpected(CoreError::InvalidInput{"projectId", "Das Projekt hat noch keine Dateien"});
    const ProjectFileEntry entry = project_file_entry(listing.newest->rel_path, listing.newest->modified);
    auto outcome = PV_TRY(open_project_file(env, project.info.id, project.path, entry.rel_path));
    // Errors have already returned above. A missing program is an outcome, so that project is
    // recorded too.
    record_project_opened(env, project.info.id, project.path);
    return outcome;
}

}  // namespace pv
