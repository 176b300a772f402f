#pragma once
// The file family: files chosen in a dialog, the shipped samples, and the
// images the page draws, stored where the page's description says. Every file
// reaches the page as a handle, never as a path it could send back.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/exports.h"
#include "core/app/misc_ops.h"
#include "core/error/app_error.h"
#include "core/handles/handles.h"
#include "core/json/record.h"
#include "core/runtime/task.h"
#include "desktop/commands/command.h"
#include "desktop/dialogs/dialogs.h"

namespace pv::commands {

inline constexpr std::string_view k_export_meta_header = "x-plovan-export-meta";

struct FilePickReq {
    dialogs::FilePickPurpose purpose = dialogs::FilePickPurpose::OpenAny;
    bool multiple = false;
};

struct SamplesList {
    std::vector<SampleFile> samples;
};

// The chosen files in the dialog's order; [] when it was cancelled.
auto file_pick(CommandContext ctx, FilePickReq req) -> Task<std::expected<std::vector<FileHandleInfo>, AppError>>;
auto samples_list(CommandContext ctx) -> Task<std::expected<SamplesList, AppError>>;
// Null when the save dialog was cancelled; nothing is written then.
auto export_save_image(CommandContext ctx, RawRequest raw)
    -> Task<std::expected<std::optional<FileHandleInfo>, AppError>>;

// The image description from the request header, checked before anything
// else happens: present and visible ASCII, then percent-decoded to UTF-8, then
// read as ExportImageMeta.
auto read_export_meta(const std::optional<std::string>& header) -> std::expected<ExportImageMeta, AppError>;

// The save dialog's filter for the format.
auto export_filter(ExportFormat format) -> shell::FileFilter;

auto files_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands

template <>
inline constexpr auto pv::json::members<pv::commands::FilePickReq> =
    pv::json::fields(pv::json::field("purpose", &pv::commands::FilePickReq::purpose),
                     pv::json::field("multiple", &pv::commands::FilePickReq::multiple, pv::json::or_default));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::FilePickReq> = "FilePickReq";

template <>
inline constexpr auto pv::json::members<pv::SampleFile> = pv::json::fields(
    pv::json::field("id", &pv::SampleFile::id), pv::json::field("title", &pv::SampleFile::title),
    pv::json::field("description", &pv::SampleFile::description), pv::json::field("handle", &pv::SampleFile::handle));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SampleFile> = "SampleFile";

template <>
inline constexpr auto pv::json::members<pv::commands::SamplesList> =
    pv::json::fields(pv::json::field("samples", &pv::commands::SamplesList::samples));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::SamplesList> = "SamplesList";
