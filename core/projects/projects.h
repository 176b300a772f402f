#pragma once
// Finding the projects: the projects folder and the projects in it, with those
// of the project index that lie elsewhere.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/state/persisted_state.h"

namespace pv {

// A project as the project list shows it.
struct ProjectInfo {
    std::string id;
    std::filesystem::path dir;
    bool missing = false;  // an index entry whose folder is gone
};

// "Projekte" in the library root when one is set, otherwise the folder of the
// projectsDir setting; the flag tells whether it lies in the library.
struct ProjectsDir {
    std::filesystem::path dir;
    bool in_library = false;
};
auto projects_dir_for(const std::optional<std::string>& library_root, const std::string& projects_dir_setting)
    -> ProjectsDir;

// Every subfolder of the projects folder that is not hidden and holds a
// "projekt.json" with an id, in name order; then each index entry outside the
// projects folder.
auto collect_projects(const std::filesystem::path& folder, bool in_library,
                      const std::vector<ProjectIndexEntry>& index) -> std::vector<ProjectInfo>;

}  // namespace pv
