/*
 * Lists and finds projects by merging two sources: the subfolders of the projects folder and the
 * project index of the persisted state. Listing and lookup both run through one collecting
 * routine, which reads each candidate's project file, walks the files of the projects it keeps,
 * adds index entries whose id has not turned up yet and sorts the newest first. The index is
 * copied out of the state store before the disk work starts. Recording a project as opened is the
 * one step here that changes the index, and later lookups rely on it for projects outside the
 * folder.
 */
#include "core/projects/registry.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/error/display.h"
#include "core/error/text.h"
#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/settings/store.h"
#include "core/platform/read_persisted.h"
#include "core/state/state_store.h"
#include "core/util/home.h"
#include "core/util/path_text.h"
#include "core/util/time.h"
#include "core/util/try.h"

namespace pv {
namespace {

constexpr std::string_view k_log_target = "plovan_core::projects";

// Follows links, so a linked file counts with its target's time. The fraction of a second is kept,
// and a failed stat gives nullopt.
auto modification_time(const std::filesystem::path& path) -> std::optional<FileTime> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    using namespace std::chrono;
    return FileTime(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec));
}

// The last normal component of an index entry's folder, or the id.
auto name_of_missing(const ProjectIndexEntry& entry) -> std::string {
    // "/a/Shop" gives "Shop"; an empty path, the root or a path ending in ".." gives the id.
    auto parts = path_components(std::filesystem::path(entry.dir));
    if (!parts.empty() && parts.back() != "/" && parts.back() != "..") return lossy_path_text(parts.back());
    return entry.id;
}

auto missing_project(const ProjectIndexEntry& entry, const ProjectsEnv& env) -> ProjectInfo {
    ProjectInfo info;
    info.id = entry.id;
    info.name = name_of_missing(entry);
    info.dir = abbreviate_home(std::filesystem::path(entry.dir), env.home);
    // The real creation time stands in the file that could not be read, so the last opening serves
    // for both times. Without one the current time is used, which sorts the entry near the top.
    info.created_at = entry.last_opened_at.value_or(now_rfc3339());
    info.updated_at = info.created_at;
    info.missing = true;
    return info;
}

// Keeps three failures apart: a read or format error, no file (NotFound) and a format version
// above 1. The listing depends on this, since it treats NotFound as "no project" and reports the
// others. The result is an optional inside an expected, hence the two checks and the double
// dereference.
auto read_project_data(const std::filesystem::path& project_folder) -> std::expected<ProjectFileData, ProjectError> {
    auto parsed = parse_project_file_data(project_folder / persisted_name(PersistedFile::ProjectFile));
    if (!parsed) return std::unexpected(ProjectError(parsed.error()));
    if (!*parsed) return std::unexpected(ProjectError::NotFound{lossy_path_text(project_folder)});
    if ((*parsed)->format_version > 1)
        return std::unexpected(ProjectError::InvalidInput{persisted_name(PersistedFile::ProjectFile), "stammt von einer neueren App-Version"});
    return std::move(**parsed);
}

// The walk of the project's files is the expensive part; it runs only for a
// project whose file has been read and is wanted.
auto derive_project_info(const std::filesystem::path& project_folder, bool in_library, ProjectFileData data,
                         const ProjectsEnv& env) -> ProjectInfo {
    const ProjectFileListing listing = list_project_files(project_folder);
    // The later of two times counts: a project file saved at 10:00 and a newest file of 12:00 give
    // 12:00. If the project file's time cannot be read, the epoch stands in, so that a newer file
    // in the project wins.
    FileTime updated = modification_time(project_folder / persisted_name(PersistedFile::ProjectFile)).value_or(FileTime{});
    if (listing.newest && listing.newest->modified > updated) updated = listing.newest->modified;

    ProjectInfo info;
    info.id = std::move(data.id);
    info.name = std::move(data.name);
    info.collection = std::move(data.collection);
    info.dir = abbreviate_home(project_folder, env.home);
    info.in_library = in_library;
    info.file_count = listing.file_count;
    if (listing.newest) info.last_file = project_file_entry(listing.newest->rel_path, listing.newest->modified);
    info.created_at = std::move(data.created_at);
    info.updated_at = format_rfc3339_utc(updated);
    return info;
}

// Step 1 and 2 of the listing; with `only_id`, projects of other ids are left
// out before their files are walked (each id's projects keep their order).
auto collect(const std::filesystem::path& folder, bool in_library, const std::vector<ProjectIndexEntry>& index,
             const ProjectsEnv& env, std::optional<std::string_view> only_id) -> std::vector<LocatedProject> {
    std::vector<LocatedProject> projects;
    // If the folder cannot be opened, the scan adds nothing and the index entries below are still
    // listed.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            const auto path = folder / e->d_name;
            struct stat st {};
            // In the library a link could pull an outside folder in as a project.
            if (in_library && (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))) continue;
            // stat follows links, so outside the library a link to a folder is accepted as a
            // project folder.
            if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            if (lossy_path_text(std::filesystem::path(e->d_name)).starts_with('.')) continue;
            auto data = read_project_data(path);
            if (!data) {
                // A folder without the file is simply no project; one whose
                // file cannot be read is named, so that it does not vanish.
                if (!data.error().is<ProjectError::NotFound>())
                    log::warn(k_log_target, fmt::format("Projektordner {} nicht gelistet: {}", path_display_text(path),
                                                        display_text(data.error())));
                continue;
            }
            if (only_id && data->id != *only_id) continue;
            projects.push_back({derive_project_info(path, in_library, std::move(*data), env), path});
        }
        ::closedir(dir);
    }
    for (const auto& entry : index) {
        if (only_id && entry.id != *only_id) continue;
        // Ids are compared, not paths: a project found in the folder hides an index entry with the
        // same id elsewhere, and a second index entry with that id is dropped as well. Two
        // subfolders sharing an id both stay, because the scan above makes no such check.
        const bool known = std::any_of(projects.begin(), projects.end(),
                                       [&](const LocatedProject& p) { return p.info.id == entry.id; });
        if (known) continue;
        const std::filesystem::path path(entry.dir);
        auto data = read_project_data(path);
        if (data) {
            projects.push_back({derive_project_info(path, false, std::move(*data), env), path});
            continue;
        }
        // A folder without its project file and one whose file cannot be read are both listed as
        // missing; only the second carries a reason and is logged.
        LocatedProject missing{missing_project(entry, env), path};
        if (!data.error().is<ProjectError::NotFound>()) {
            missing.info.unreadable = display_text(data.error());
            log::warn(k_log_target, fmt::format("Projekt {} als nicht lesbar gelistet: {}", entry.id, *missing.info.unreadable));
        }
        projects.push_back(std::move(missing));
    }
    // The times are compared as text, which gives the order in time only while they share one
    // format and zone. Equal times fall back to the name, and equal names keep the order in which
    // they were collected.
    std::stable_sort(projects.begin(), projects.end(), [](const LocatedProject& a, const LocatedProject& b) {
        if (a.info.updated_at != b.info.updated_at) return a.info.updated_at > b.info.updated_at;
        return a.info.name < b.info.name;
    });
    return projects;
}

}  // namespace

auto project_folder_path(ProjectFolder folder) -> std::string_view { return json::to_name(folder); }

auto projects_dir(const ProjectsEnv& env) -> ProjectsDir {
    // One snapshot serves both settings, so the library root and the projects folder belong to the
    // same state of the settings.
    const Settings settings = env.settings->snapshot();
    if (settings.library_root) return ProjectsDir{expand_home(*settings.library_root) / "Projekte", true};
    return ProjectsDir{expand_home(settings.projects_dir), false};
}

auto parse_project_file_data(const std::filesystem::path& path)
    -> std::expected<std::optional<ProjectFileData>, IoError> {
    // Three results are possible: an error, an empty optional for a file that does not exist, and
    // the parsed data.
    auto bytes = read_persisted_file(PersistedFile::ProjectFile, path);
    if (!bytes) return std::unexpected(io_error_read(path, bytes.error().cause));
    if (!*bytes) return std::optional<ProjectFileData>{};
    auto data = json::from_text<ProjectFileData>(**bytes, persisted_reading(PersistedFile::ProjectFile));
    // A parse error is passed on as a read error with EINVAL and the path. Callers then handle a
    // single error type, and a damaged file is not mistaken for an absent one.
    if (!data) return std::unexpected(io_error_read(path, SystemError::custom(EINVAL, data.error().to_string())));
    return std::optional<ProjectFileData>(std::move(*data));
}

// Unlike the listing, this hands each failure to the caller, including NotFound for a folder
// without a project file.
auto read_project_file(const std::filesystem::path& project_folder, bool in_library, const ProjectsEnv& env)
    -> std::expected<ProjectInfo, ProjectError> {
    auto data = PV_TRY(read_project_data(project_folder));
    return derive_project_info(project_folder, in_library, std::move(data), env);
}

auto write_project_file(const std::filesystem::path& path, const ProjectFileData& data)
    -> std::expected<void, IoError> {
    return write_atomic(path, json::to_text(data, json::Style::Indented) + "\n");
}

auto collect_projects(const std::filesystem::path& folder, bool in_library,
                      const std::vector<ProjectIndexEntry>& index, const ProjectsEnv& env)
    -> std::vector<LocatedProject> {
    return collect(folder, in_library, index, env, std::nullopt);
}

auto list_projects(const ProjectsEnv& env) -> std::vector<LocatedProject> {
    const ProjectsDir where = projects_dir(env);
    // Copied under the read lock, which is released before any file is touched.
    auto index = env.state->read([](const PersistedState& s) { return s.project_index; });
    return collect_projects(where.dir, where.in_library, index, env);
}

// A project known only from the index is returned even when its folder is gone, with
// `info.missing` set; just an id found in neither source is an error. If several folders share the
// id, the most recently updated one is returned, because the collected list is sorted that way.
auto find_project(const ProjectsEnv& env, std::string_view project_id) -> std::expected<LocatedProject, CoreError> {
    const ProjectsDir where = projects_dir(env);
    auto index = env.state->read([](const PersistedState& s) { return s.project_index; });
    auto found = collect(where.dir, where.in_library, index, env, project_id);
    if (found.empty()) return std::unexpected(not_found_error(EntityKind::Project, project_id));
    return std::move(found.front());
}

void record_project_opened(const ProjectsEnv& env, std::string_view project_id,
                           const std::filesystem::path& project_folder) {
    const std::string now = now_rfc3339();
    const std::string dir = lossy_path_text(project_folder);
    // Erasing by id before appending leaves one entry per project, with the latest opening at the
    // end. It also replaces the old folder when a project has moved.
    auto saved = env.state->change([&](PersistedState& s) {
        std::erase_if(s.project_index, [&](const ProjectIndexEntry& e) { return e.id == project_id; });
        s.project_index.push_back(ProjectIndexEntry{std::string(project_id), dir, now});
    });
    // The index only helps to find the project again; the caller's work stands.
    if (!saved)
        log::warn(k_log_target, fmt::format("Projekt {} nicht im Projektverzeichnis vermerkt: {}", project_id,
                                            io_error_text(saved.error())));
}

auto serialize_project_info(const ProjectInfo& info) -> std::string { return json::to_text(info); }

}  // namespace pv
