/*
 * Creates a project on disk, changes the collection kept in its project file, and drops a project
 * from the remembered index. Creation is a fixed sequence: the projects folder, the name check, an
 * exclusive claim of a folder, its subfolders, the project file, and a read back that supplies the
 * returned info. The other two operations start from find_project, which turns an id into a path.
 * All of them call projects_changed last and only if it is set, so a failed operation announces
 * nothing.
 */
#include "core/projects/lifecycle.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/error/text.h"
#include "core/platform/guards.h"
#include "core/platform/under_root.h"
#include "core/settings/store.h"
#include "core/state/state_store.h"
#include "core/util/home.h"
#include "core/util/path_text.h"
#include "core/util/persisted_files.h"
#include "core/util/time.h"
#include "core/util/try.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace pv {
namespace {

// E is CoreError for the projects folder and ProjectError for a project's subfolders. Each
// alternative of the FsError variant must convert to E, or the visit does not compile.
template <class E>
auto fs_failure(FsError e) -> E {
    return std::visit([](auto&& inner) -> E { return E(std::move(inner)); }, std::move(e.error));
}

auto name_invalid(std::string reason) -> CoreError { return ProjectError::InvalidInput{"name", std::move(reason)}; }

// Claims the first free candidate with one exclusive mkdir: a folder, a file
// or a dangling link of that name all answer EEXIST, and a second creation
// running at the same moment gets the next number instead of the same folder.
auto claim_project_folder(const std::filesystem::path& projects, const std::string& folder_name)
    -> std::expected<std::filesystem::path, ProjectError> {
    for (std::uint64_t n = 1;; ++n) {
        // The first try is the bare name and numbering starts at 2: with "Plakat" and "Plakat (2)"
        // taken, the third pass creates "Plakat (3)".
        const auto candidate = projects / (n == 1 ? folder_name : fmt::format("{} ({})", folder_name, n));
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        // Only a taken name is worth another number. Faults such as a missing parent or no
        // permission would meet the next candidates too, and the loop has no upper bound of its
        // own.
        if (errno != EEXIST)
            return std::unexpected(ProjectError(io_error_with_op(IoOp::CreateDir, candidate, SystemError::last_os_error())));
    }
}

auto make_projects_folder(const ProjectsEnv& env, const ProjectsDir& where) -> std::expected<void, CoreError> {
    const Settings settings = env.settings->snapshot();
    // The caller worked out `where` before this snapshot was taken, so library_root is tested
    // again before it is dereferenced. If it is absent by now, the plain path below creates
    // where.dir instead.
    if (where.in_library && settings.library_root) {
        auto made = ensure_dir_under_root(expand_home(*settings.library_root), "Projekte");
        if (!made) return std::unexpected(fs_failure<CoreError>(std::move(made).error()));
        return {};
    }
    // Missing parents are created as well, and a folder that already exists sets no error.
    std::error_code ec;
    std::filesystem::create_directories(where.dir, ec);
    if (ec) return std::unexpected(CoreError(io_error_with_op(IoOp::CreateDir, where.dir, SystemError::from_error_code(ec))));
    return {};
}

}  // namespace

auto create_project(const ProjectsEnv& env, std::string_view name, const std::optional<std::string>& collection)
    -> std::expected<ProjectInfo, CoreError> {
    const ProjectsDir where = projects_dir(env);
    // Before the name is judged: a refused name still leaves the folder in place.
    PV_TRY_VOID(make_projects_folder(env, where));
    const std::string created_by = env.settings->snapshot().profile.display_name;

    const std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty()) return std::unexpected(name_invalid("Der Name darf nicht leer sein"));
    // The limit counts code points, not bytes: 80 times "ä" is 160 bytes in UTF-8 and still
    // passes, while an 81st character is refused.
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < trimmed.size(); ++chars) next_code_point(trimmed, pos);
    if (chars > k_max_project_name_chars)
        return std::unexpected(name_invalid("Der Name ist zu lang (höchstens 80 Zeichen)"));

    // Only the folder takes the sanitized name. The project file stores the trimmed name as typed,
    // so the two may differ, also by the number added for a taken folder.
    auto folder = claim_project_folder(where.dir, sanitize_file_name(trimmed));
    if (!folder) return std::unexpected(CoreError(std::move(folder).error()));
    for (ProjectFolder sub : {ProjectFolder::Motive, ProjectFolder::Mockups, ProjectFolder::Social, ProjectFolder::Video,
                              ProjectFolder::ThreeD, ProjectFolder::ExportDruck, ProjectFolder::ExportSocial}) {
        auto made = ensure_dir_under_root(*folder, project_folder_path(sub));
        if (!made) return std::unexpected(CoreError(fs_failure<ProjectError>(std::move(made).error())));
    }

    ProjectFileData data;
    data.format_version = 1;
    data.id = random_uuid_v4();
    data.name = std::string(trimmed);
    if (collection && !collection->empty()) data.collection = *collection;
    data.created_at = now_rfc3339();
    data.created_by = created_by;
    // Written after the loop above, so a new project has its subfolders by the time its project
    // file appears.
    if (auto written = write_project_file(*folder / persisted_name(PersistedFile::ProjectFile), data); !written)
        return std::unexpected(CoreError(ProjectError(std::move(written).error())));

    auto info = read_project_file(*folder, where.in_library, env);
    if (!info) return std::unexpected(CoreError(std::move(info).error()));
    record_project_opened(env, data.id, *folder);
    if (env.projects_changed) env.projects_changed(data.id);
    return info;
}

auto set_project_collection(const ProjectsEnv& env, std::string_view project_id,
                            const std::optional<std::string>& collection) -> std::expected<ProjectInfo, CoreError> {
    auto project = PV_TRY(find_project(env, project_id));
    const auto file = project.path / persisted_name(PersistedFile::ProjectFile);
    // Three outcomes: a fault while reading or parsing, no file there (an empty optional, reported
    // as a project not found), or the data.
    auto parsed = parse_project_file_data(file);
    if (!parsed) return std::unexpected(CoreError(ProjectError(std::move(parsed).error())));
    if (!*parsed) return std::unexpected(CoreError(ProjectError::NotFound{lossy_path_text(project.path)}));
    ProjectFileData data = std::move(**parsed);
    // The file is rewritten from the parsed data, so a format newer than 1 is refused before
    // anything is written.
    if (data.format_version > 1)
        return std::unexpected(
            CoreError(ProjectError::InvalidInput{persisted_name(PersistedFile::ProjectFile), "stammt von einer neueren App-Version"}));
    data.collection = collection && !collection->empty() ? collection : std::nullopt;
    if (auto written = write_project_file(file, data); !written)
        return std::unexpected(CoreError(ProjectError(std::move(written).error())));
    auto info = read_project_file(project.path, project.info.in_library, env);
    if (!info) return std::unexpected(CoreError(std::move(info).error()));
    if (env.projects_changed) env.projects_changed(info->id);
    return info;
}

auto forget_project(const ProjectsEnv& env, std::string_view project_id) -> std::expected<void, CoreError> {
    auto project = PV_TRY(find_project(env, project_id));
    const ProjectsDir where = projects_dir(env);
    const auto parent = project.path.parent_path();
    // A project of the projects folder whose folder is gone can only leave the
    // list this way: no command deletes a folder that is no longer there.
    struct stat st {};
    // lstat does not follow links, so a dangling link at the project's path still counts as
    // existing. Any failure of the call counts as gone.
    const bool folder_exists = ::lstat(project.path.c_str(), &st) == 0;
    if (folder_exists && project.path.has_parent_path() && same_path_components(parent, where.dir))
        return std::unexpected(CoreError::InvalidInput{
            "projectId", "Projekte im Projektordner lassen sich nur löschen, nicht vergessen"});
    PV_TRY_VOID(env.state->try_change([&](PersistedState& s) -> std::expected<void, CoreError> {
        // Removes each entry with this id; finding none is no error. The lambda itself cannot
        // fail, so an error here comes from try_change.
        std::erase_if(s.project_index, [&](const ProjectIndexEntry& e) { return e.id == project_id; });
        return {};
    }));
    if (env.projects_changed) env.projects_changed(std::string(project_id));
    return {};
}

}  // namespace pv
