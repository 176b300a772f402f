#pragma once
// Creating a project, setting its collection, and forgetting one that the
// project index remembers. Each emits "projects:changed" after it succeeded.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.h"
#include "core/projects/registry.h"

namespace pv {

inline constexpr std::size_t k_max_project_name_chars = 80;

// Blocking. The folder is named after the project and numbered " (2)", " (3)"
// ... past anything already there; two creations never share a folder.
auto create_project(const ProjectsEnv& env, std::string_view name, const std::optional<std::string>& collection)
    -> std::expected<ProjectInfo, CoreError>;

// An absent or empty collection clears it; everything else in the file stays.
auto set_project_collection(const ProjectsEnv& env, std::string_view project_id,
                            const std::optional<std::string>& collection) -> std::expected<ProjectInfo, CoreError>;

// Removes the project from the index; its folder stays where it is.
auto forget_project(const ProjectsEnv& env, std::string_view project_id) -> std::expected<void, CoreError>;

}  // namespace pv
