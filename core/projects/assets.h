#pragma once
// Copying a file that the page holds as a handle into a project folder,
// under a name nothing there holds yet.

#include <expected>
#include <string>
#include <string_view>

#include "core/error/core_error.h"
#include "core/handles/handles.h"
#include "core/json/record.h"
#include "core/projects/registry.h"

namespace pv {

inline constexpr int k_max_asset_names = 1000;

struct AddedProjectAsset {
    std::string rel_path;  // "/" separators
    FileHandleInfo handle;
};

// Blocking. The copy takes the first free name of name, stem-2 ... stem-1000;
// the source is streamed and never changed, and nothing in the project is
// replaced. "projects:changed" follows the registered copy.
auto add_project_asset(const ProjectsEnv& env, std::string_view project_id, std::string_view handle_id,
                       ProjectFolder folder) -> std::expected<AddedProjectAsset, CoreError>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::AddedProjectAsset> =
    pv::json::fields(pv::json::field("relPath", &pv::AddedProjectAsset::rel_path),
                     pv::json::field("handle", &pv::AddedProjectAsset::handle));
