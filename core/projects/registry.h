#pragma once
// The projects: the projects folder, "projekt.json", and every project known
// from the folder or from the project index of the persisted state. Nothing is
// cached; each call reads the disk again, so changes made by hand show at once.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detect/programs_view.h"
#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/projects/files.h"
#include "core/state/persisted_state.h"

namespace pv {

class FileHandleRegistry;
class SettingsStore;
struct BrandKit;
class StateStore;

// The standard subfolders of a project; the name is the folder path.
enum class ProjectFolder { Motive, Mockups, Social, Video, ThreeD, ExportDruck, ExportSocial };

auto project_folder_path(ProjectFolder folder) -> std::string_view;

// Starts the outside programs that open project files. Without one, no
// program counts as installed.
class ProgramStarter {
public:
    virtual ~ProgramStarter() = default;
    virtual auto installed_programs() const -> InstalledPrograms = 0;
    // `files` are absolute paths, handed to the program as arguments of their own.
    virtual auto launch(const InstallationView& installation, const std::vector<std::filesystem::path>& files,
                        LaunchMode mode) const -> std::expected<LaunchRecord, CoreError> = 0;
};

// What the project operations use of the running application; built from the
// context by core/app, so this module stays below it.
struct ProjectsEnv {
    const SettingsStore* settings = nullptr;
    StateStore* state = nullptr;
    std::function<void(std::optional<std::string>)> projects_changed;  // "projects:changed"
    std::optional<std::filesystem::path> home;
    std::filesystem::path packs_dir;
    std::shared_ptr<const ProgramStarter> programs;
    FileHandleRegistry* handles = nullptr;
    // The run's brand kit, loaded on first use; empty: no kit to load.
    std::function<std::expected<std::shared_ptr<const BrandKit>, CoreError>()> brand_kit;
    // The `defaultWidthMm` of the current catalog's first print profile with
    // this id; empty or none: no such profile.
    std::function<std::optional<double>(std::string_view profile_id)> print_width_mm;
};

// The content of "projekt.json".
struct ProjectFileData {
    std::uint32_t format_version = 1;
    std::string id;
    std::string name;
    std::optional<std::string> collection;
    std::vector<std::string> formats;
    std::string created_at;
    std::string created_by;
};

// A project as the page sees it; `dir` is display text ("~" for the home folder).
struct ProjectInfo {
    std::string id;
    std::string name;
    std::optional<std::string> collection;
    std::string dir;
    bool in_library = false;
    std::uint32_t file_count = 0;
    std::optional<ProjectFileEntry> last_file;
    std::string created_at;
    std::string updated_at;
    bool missing = false;
    // Why a project of the index could not be read although its "projekt.json"
    // is there (a pipe, a folder, a link loop, a file above its limit, not its
    // format), with the file's path; the project is then listed as missing.
    std::optional<std::string> unreadable;
};

// A listed project with the folder that was read: every operation on its
// files uses `path`, never the display text.
struct LocatedProject {
    ProjectInfo info;
    std::filesystem::path path;
};

struct ProjectsDir {
    std::filesystem::path dir;
    bool in_library = false;
};

// "Projekte" in the library root when one is set, else the projectsDir setting.
auto projects_dir(const ProjectsEnv& env) -> ProjectsDir;

// Nothing when the file does not exist.
auto parse_project_file_data(const std::filesystem::path& path)
    -> std::expected<std::optional<ProjectFileData>, IoError>;
auto read_project_file(const std::filesystem::path& project_folder, bool in_library, const ProjectsEnv& env)
    -> std::expected<ProjectInfo, ProjectError>;
auto write_project_file(const std::filesystem::path& path, const ProjectFileData& data) -> std::expected<void, IoError>;

auto collect_projects(const std::filesystem::path& folder, bool in_library,
                      const std::vector<ProjectIndexEntry>& index, const ProjectsEnv& env)
    -> std::vector<LocatedProject>;
auto list_projects(const ProjectsEnv& env) -> std::vector<LocatedProject>;
auto find_project(const ProjectsEnv& env, std::string_view project_id) -> std::expected<LocatedProject, CoreError>;

// Moves the project to the end of the index with the current time. A failed
// save changes nothing and is only logged.
void record_project_opened(const ProjectsEnv& env, std::string_view project_id,
                           const std::filesystem::path& project_folder);

auto serialize_project_info(const ProjectInfo& info) -> std::string;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::ProjectFolder> = pv::json::names(
    pv::json::name(pv::ProjectFolder::Motive, "Motive"), pv::json::name(pv::ProjectFolder::Mockups, "Mockups"),
    pv::json::name(pv::ProjectFolder::Social, "Social"), pv::json::name(pv::ProjectFolder::Video, "Video"),
    pv::json::name(pv::ProjectFolder::ThreeD, "3D"), pv::json::name(pv::ProjectFolder::ExportDruck, "Export/Druck"),
    pv::json::name(pv::ProjectFolder::ExportSocial, "Export/Social"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ProjectFolder> = "ProjectFolder";

template <>
inline constexpr auto pv::json::members<pv::ProjectFileData> = pv::json::fields(
    pv::json::field("formatVersion", &pv::ProjectFileData::format_version),
    pv::json::field("id", &pv::ProjectFileData::id),
    pv::json::field("name", &pv::ProjectFileData::name),
    pv::json::field("collection", &pv::ProjectFileData::collection),
    pv::json::field("formats", &pv::ProjectFileData::formats, pv::json::or_default),
    pv::json::field("createdAt", &pv::ProjectFileData::created_at),
    pv::json::field("createdBy", &pv::ProjectFileData::created_by, pv::json::or_default));

template <>
inline constexpr auto pv::json::members<pv::ProjectInfo> = pv::json::fields(
    pv::json::field("id", &pv::ProjectInfo::id),
    pv::json::field("name", &pv::ProjectInfo::name),
    pv::json::field("collection", &pv::ProjectInfo::collection),
    pv::json::field("dir", &pv::ProjectInfo::dir),
    pv::json::field("inLibrary", &pv::ProjectInfo::in_library),
    pv::json::field("fileCount", &pv::ProjectInfo::file_count),
    pv::json::field("lastFile", &pv::ProjectInfo::last_file),
    pv::json::field("createdAt", &pv::ProjectInfo::created_at),
    pv::json::field("updatedAt", &pv::ProjectInfo::updated_at),
    pv::json::field("missing", &pv::ProjectInfo::missing),
    pv::json::field("unreadable", &pv::ProjectInfo::unreadable));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ProjectInfo> = "ProjectInfo";
