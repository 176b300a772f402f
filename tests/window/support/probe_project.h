#pragma once
// A project for a window test to work in, made through the core as the start
// view makes it, and noted in PV_PROBE_DIR so that the run after a restart
// (same folders, a new process) finds the same project again.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/app/projects_env.h"
#include "core/projects/lifecycle.h"
#include "tests/window/support/probe_support.h"

namespace pv::probe {

struct ProbeProject {
    std::string id;
    std::filesystem::path dir;
};

namespace project_detail {

inline auto note_file(const std::string& key) -> std::filesystem::path { return probe_dir() / (key + "-project"); }

// The registry shows folders below the home folder as "~/…".
inline auto home_path(const std::string& display) -> std::filesystem::path {
    const char* home = std::getenv("HOME");
    if (display.starts_with("~/") && home) return std::filesystem::path(home) / display.substr(2);
    return display;
}

}  // namespace project_detail

inline auto make_project(AppContext& ctx, const std::string& name, const std::string& key) -> std::optional<ProbeProject> {
    auto made = create_project(projects_env(ctx), name, std::nullopt);
    result(made.has_value(), "a project to work in");
    if (!made) return std::nullopt;
    ProbeProject project{made->id, project_detail::home_path(made->dir)};
    std::ofstream(project_detail::note_file(key)) << project.id << "\n" << project.dir.string() << "\n";
    return project;
}

// The project the first run made, or none when it made none.
inline auto project_of_first_run(const std::string& key) -> std::optional<ProbeProject> {
    std::ifstream in(project_detail::note_file(key));
    ProbeProject project;
    std::string dir;
    if (!std::getline(in, project.id) || !std::getline(in, dir) || project.id.empty()) return std::nullopt;
    project.dir = dir;
    return project;
}

}  // namespace pv::probe
