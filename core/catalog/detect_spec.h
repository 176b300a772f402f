/*
 * Holds the rules for finding an installed program, split into one optional record per system,
 * along with the program's category. Within a record the members are separate kinds of evidence,
 * such as a file name, a package id or a path pattern, and an empty list means there is no rule of
 * that kind. The lists may be left out of the JSON, so an entry names just the rules it has.
 */
#pragma once
// How an installed copy of a catalog program is recognised on each system, and
// the kind of program it is. Read with the catalog; never changed afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace pv {

// {} gives Raster, so code that wants a neutral start has to write Other.
enum class ProgramCategory { Raster, Vector, ThreeD, Video, Audio, Upscale, Other };

struct WindowsDetect {
    std::vector<std::string> uninstall_display_name_prefixes{};
    std::vector<std::string> exe_names{};
    // "{ProgramFiles}" and "{LocalAppData}" placeholders, "*" wildcards, backslashes.
    std::vector<std::string> known_paths{};
    // Optional instead of using 0 for absence, so an id of 0 and no id stay distinct.
    std::optional<std::uint64_t> steam_app_id{};
    std::optional<std::string> ms_store_package_family{};
    friend auto operator==(const WindowsDetect&, const WindowsDetect&) -> bool = default;
};

struct MacDetect {
    std::vector<std::string> bundle_ids{};
    std::vector<std::string> app_names{};  // "krita.app"
    friend auto operator==(const MacDetect&, const MacDetect&) -> bool = default;
};

struct LinuxDetect {
    std::vector<std::string> flatpak_ids{};
    std::vector<std::string> snap_names{};
    std::vector<std::string> bin_names{};
    std::vector<std::string> app_image_globs{};  // "krita-*.AppImage"
    bool version_probe = false;                // run a `bin_names` hit to ask for its version
    friend auto operator==(const LinuxDetect&, const LinuxDetect&) -> bool = default;
};

// An empty object is valid: no rules for any system.
struct DetectSpec {
    // A system left out is nullopt, while "windows": {} gives a record with empty lists. The two
    // compare unequal although neither holds a rule.
    std::optional<WindowsDetect> windows;
    std::optional<MacDetect> macos;
    // GCC and Clang predefine linux as a macro in their GNU modes on Linux, so this name needs a
    // strict -std=c++ mode there.
    std::optional<LinuxDetect> linux;
    friend auto operator==(const DetectSpec&, const DetectSpec&) -> bool = default;
};

}  // namespace pv

// A C++ name cannot start with a digit, hence ThreeD for the text "3d".
template <>
inline constexpr auto pv::json::enum_names<pv::ProgramCategory> = pv::json::names(
    pv::json::name(pv::ProgramCategory::Raster, "raster"), pv::json::name(pv::ProgramCategory::Vector, "vector"),
    pv::json::name(pv::ProgramCategory::ThreeD, "3d"), pv::json::name(pv::ProgramCategory::Video, "video"),
    pv::json::name(pv::ProgramCategory::Audio, "audio"), pv::json::name(pv::ProgramCategory::Upscale, "upscale"),
    pv::json::name(pv::ProgramCategory::Other, "other"));

// The lists take or_default so that they can be missing; the two optionals need no mark, as
// nullopt covers that. Backslashes in paths are doubled in the JSON text: "{ProgramFiles}\\App" is
// read as {ProgramFiles}\App.
template <>
inline constexpr auto pv::json::members<pv::WindowsDetect> = pv::json::fields(
    pv::json::field("uninstallDisplayNamePrefixes", &pv::WindowsDetect::uninstall_display_name_prefixes,
                    pv::json::or_default),
    pv::json::field("exeNames", &pv::WindowsDetect::exe_names, pv::json::or_default),
    pv::json::field("knownPaths", &pv::WindowsDetect::known_paths, pv::json::or_default),
    pv::json::field("steamAppId", &pv::WindowsDetect::steam_app_id),
    pv::json::field("msStorePackageFamily", &pv::WindowsDetect::ms_store_package_family));

template <>
inline constexpr auto pv::json::members<pv::MacDetect> = pv::json::fields(
    pv::json::field("bundleIds", &pv::MacDetect::bundle_ids, pv::json::or_default),
    pv::json::field("appNames", &pv::MacDetect::app_names, pv::json::or_default));

// A missing versionProbe reads as false, so an entry has to ask for the probe explicitly.
template <>
inline constexpr auto pv::json::members<pv::LinuxDetect> = pv::json::fields(
    pv::json::field("flatpakIds", &pv::LinuxDetect::flatpak_ids, pv::json::or_default),
    pv::json::field("snapNames", &pv::LinuxDetect::snap_names, pv::json::or_default),
    pv::json::field("binNames", &pv::LinuxDetect::bin_names, pv::json::or_default),
    pv::json::field("appImageGlobs", &pv::LinuxDetect::app_image_globs, pv::json::or_default),
    pv::json::field("versionProbe", &pv::LinuxDetect::version_probe, pv::json::or_default));

template <>
inline constexpr auto pv::json::members<pv::DetectSpec> = pv::json::fields(
    pv::json::field("windows", &pv::DetectSpec::windows), pv::json::field("macos", &pv::DetectSpec::macos),
    pv::json::field("linux", &pv::DetectSpec::linux));
