#pragma once
// Opening a file of a project: a document in the page's own editor, anything
// else in the outside program that handles it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "core/error/core_error.h"
#include "core/projects/registry.h"

namespace pv {

struct OpenedModule {
    DocumentModule module;
    std::string project_id;
    std::string rel_path;  // "/" separators
};
struct OpenedLaunched {
    LaunchRecord launch;
};
struct OpenedProgramMissing {
    std::string program_id;
};
using OpenOutcome = std::variant<OpenedModule, OpenedLaunched, OpenedProgramMissing>;

// Blocking. `project_folder` is the path of a LocatedProject, not its display text.
auto open_project_file(const ProjectsEnv& env, std::string_view project_id,
                       const std::filesystem::path& project_folder, std::string_view rel_path)
    -> std::expected<OpenOutcome, CoreError>;

// The newest file of the project; the project is recorded as opened only when
// opening succeeded.
auto open_last_project_file(const ProjectsEnv& env, std::string_view project_id)
    -> std::expected<OpenOutcome, CoreError>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::OpenedModule> =
    pv::json::fields(pv::json::field("module", &pv::OpenedModule::module),
                     pv::json::field("projectId", &pv::OpenedModule::project_id),
                     pv::json::field("relPath", &pv::OpenedModule::rel_path));
template <>
inline constexpr auto pv::json::members<pv::OpenedLaunched> =
    pv::json::fields(pv::json::field("launch", &pv::OpenedLaunched::launch));
template <>
inline constexpr auto pv::json::members<pv::OpenedProgramMissing> =
    pv::json::fields(pv::json::field("programId", &pv::OpenedProgramMissing::program_id));
template <>
inline constexpr auto pv::json::union_of<pv::OpenOutcome> =
    pv::json::tagged("kind", pv::json::alt<pv::OpenedModule>("module"), pv::json::alt<pv::OpenedLaunched>("launched"),
                     pv::json::alt<pv::OpenedProgramMissing>("programMissing"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::OpenOutcome> = "OpenOutcome";
