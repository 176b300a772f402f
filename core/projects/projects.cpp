/*
 * Chooses the projects folder and lists the projects in it, followed by the index entries that lie
 * elsewhere. A subfolder has to yield an id from its file to count, while an index entry is taken
 * as it stands and only checked for its folder.
 */
#include "core/projects/projects.h"

#include <algorithm>
#include <system_error>

#include "core/json/reader.h"
#include "core/platform/read_file.h"
#include "core/util/home.h"
#include "core/util/path_text.h"

namespace pv {

namespace {

// An absent, unreadable or malformed file and an id that is not a string all give nullopt, and the
// caller then skips the folder silently.
auto project_id_in(const std::filesystem::path& dir) -> std::optional<std::string> {
    auto text = read_regular_file(dir / "projekt.json");
    if (!text || !*text) return std::nullopt;
    auto doc = json::parse(**text);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto* id = doc->find("id");
    if (!id || !id->is_string()) return std::nullopt;
    return id->as_string();
}

}  // namespace

auto projects_dir_for(const std::optional<std::string>& library_root, const std::string& projects_dir_setting)
    -> ProjectsDir {
    if (library_root && !library_root->empty())
        return ProjectsDir{std::filesystem::path(expand_home(*library_root)) / "Projekte", true};
    return ProjectsDir{std::filesystem::path(expand_home(projects_dir_setting)), false};
}

auto collect_projects(const std::filesystem::path& folder, bool /*in_library*/,
                      const std::vector<ProjectIndexEntry>& index) -> std::vector<ProjectInfo> {
    std::vector<ProjectInfo> projects;
    std::error_code ec;
    std::vector<std::filesystem::path> dirs;
    // A folder that cannot be opened yields no subfolders; an error midway ends the scan but keeps
    // what was found.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().native();
        if (name.empty() || name[0] == '.') continue;
        std::error_code dec;
        if (it->is_directory(dec)) dirs.push_back(it->path());
    }
    // Directory iteration has no defined order.
    std::sort(dirs.begin(), dirs.end());
    for (const auto& dir : dirs)
        if (auto id = project_id_in(dir)) projects.push_back(ProjectInfo{*id, dir, false});
    for (const auto& entry : index) {
        const std::filesystem::path dir = expand_home(entry.dir);
        // The scan has already decided about everything below `folder`; taking such an entry again
        // would list its project twice.
        if (path_starts_with(dir, folder)) continue;
        std::error_code dec;
        projects.push_back(ProjectInfo{entry.id, dir, !std::filesystem::is_directory(dir, dec)});
    }
    return projects;
}

}  // namespace pv
