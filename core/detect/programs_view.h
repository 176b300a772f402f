#pragma once
// What starting a program needs of the programs view (its installations in
// the view's order and the preferred one), and the record of one started
// program. Until detection runs only app-made installations are listed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/detect/installation.h"
#include "core/json/record.h"

namespace pv {

enum class LaunchMode { Normal, BlenderAppTemplate };

struct ProgramInstallations {
    std::string id;
    std::vector<InstallationView> installations;  // in the view's order
    std::optional<std::string> preferred_installation_id;
};

struct InstalledPrograms {
    std::vector<ProgramInstallations> programs;
};

// A started program: its process is neither waited for nor tracked.
struct LaunchRecord {
    std::string program_id;
    std::string installation_id;
    std::optional<std::uint32_t> pid;
    std::string started_at;
    friend auto operator==(const LaunchRecord&, const LaunchRecord&) -> bool = default;
};

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::LaunchMode> =
    pv::json::names(pv::json::name(pv::LaunchMode::Normal, "normal"),
                    pv::json::name(pv::LaunchMode::BlenderAppTemplate, "blenderAppTemplate"));

template <>
inline constexpr auto pv::json::members<pv::LaunchRecord> = pv::json::fields(
    pv::json::field("programId", &pv::LaunchRecord::program_id),
    pv::json::field("installationId", &pv::LaunchRecord::installation_id),
    pv::json::field("pid", &pv::LaunchRecord::pid),
    pv::json::field("startedAt", &pv::LaunchRecord::started_at));
