#pragma once
// Which setup pack configures a catalog program, for which of its versions and
// into which target folders.

#include <string>
#include <vector>

#include "core/error/value_sets.h"
#include "core/json/record.h"

namespace pv {

// Whether the program keeps its configuration in a folder per major.minor version.
enum class ConfigVersionDir { None, MajorMinor };

struct SetupSpec {
    std::string pack_id;
    std::string version_range;  // ">=4.2, <6"; its form is the validation's to check
    std::vector<RootKind> roots;  // catalog order, repetitions kept
    ConfigVersionDir config_version_dir = ConfigVersionDir::None;
    friend auto operator==(const SetupSpec&, const SetupSpec&) -> bool = default;
};

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::ConfigVersionDir> = pv::json::names(
    pv::json::name(pv::ConfigVersionDir::None, "none"), pv::json::name(pv::ConfigVersionDir::MajorMinor, "majorMinor"));

template <>
inline constexpr auto pv::json::members<pv::SetupSpec> = pv::json::fields(
    pv::json::field("packId", &pv::SetupSpec::pack_id),
    pv::json::field("versionRange", &pv::SetupSpec::version_range), pv::json::field("roots", &pv::SetupSpec::roots),
    pv::json::field("configVersionDir", &pv::SetupSpec::config_version_dir, pv::json::or_default));
