#pragma once
// Storing the images that the page draws: checked, given the wanted
// resolution, written under a free name and registered as a file handle.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/handles/handles.h"
#include "core/json/record.h"
#include "core/platform/under_root.h"
#include "core/projects/documents.h"
#include "core/projects/registry.h"

namespace pv {

struct AppContext;

struct ExportToDialog {};
struct ExportToProject {
    std::string project_id;
    ProjectFolder folder = ProjectFolder::Motive;
};
struct ExportToLibrary {
    std::string subfolder;
};
using ExportDestination = std::variant<ExportToDialog, ExportToProject, ExportToLibrary>;

struct ExportImageMeta {
    std::string file_name;
    ExportFormat format = ExportFormat::Png;
    std::optional<std::uint32_t> dpi;
    ExportDestination destination;
};

inline constexpr std::size_t k_max_export_bytes = 67'108'864;

// Blocking: run it through run_blocking.
auto save_exported_image(AppContext& ctx, const ExportImageMeta& meta, std::span<const std::uint8_t> body,
                         std::optional<std::filesystem::path> chosen_path) -> std::expected<FileHandleInfo, CoreError>;

// The first free name for `name` in the held folder: the name itself, then
// "stem (2).ext" up to "stem (999).ext". Anything under a name, a link
// included, takes it.
auto free_export_file_name(const HeldFolder& folder, std::string_view name) -> std::expected<std::string, CoreError>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::ExportToDialog> = pv::json::fields();
template <>
inline constexpr auto pv::json::members<pv::ExportToProject> =
    pv::json::fields(pv::json::field("projectId", &pv::ExportToProject::project_id),
                     pv::json::field("folder", &pv::ExportToProject::folder));
template <>
inline constexpr auto pv::json::members<pv::ExportToLibrary> =
    pv::json::fields(pv::json::field("subfolder", &pv::ExportToLibrary::subfolder));
template <>
inline constexpr auto pv::json::union_of<pv::ExportDestination> =
    pv::json::tagged("kind", pv::json::alt<pv::ExportToDialog>("dialog"),
                     pv::json::alt<pv::ExportToProject>("project"), pv::json::alt<pv::ExportToLibrary>("library"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ExportDestination> = "ExportDestination";
template <>
inline constexpr auto pv::json::members<pv::ExportImageMeta> = pv::json::fields(
    pv::json::field("fileName", &pv::ExportImageMeta::file_name),
    pv::json::field("format", &pv::ExportImageMeta::format), pv::json::field("dpi", &pv::ExportImageMeta::dpi),
    pv::json::field("destination", &pv::ExportImageMeta::destination));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ExportImageMeta> = "ExportImageMeta";
