#pragma once
// The file and folder dialogs of the commands. Each dialog holds one worker of
// the blocking pool for as long as it is open, so the command's task only
// waits and the main thread never blocks; a worker that ends abnormally is
// answered as internal "Dialog: {}" without a log line. A cancelled dialog is
// never an error: nothing, or an empty list.

#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/runtime/blocking_pool.h"
#include "core/runtime/run_blocking.h"
#include "core/runtime/task.h"
#include "desktop/shell/host.h"

namespace pv::dialogs {

// What the page wants to open a file for; each names one dialog.
enum class FilePickPurpose { Printcheck, MockupDesign, SocialImage, Bgremove, LibraryImport, PackImport, OpenAny };

// The open dialog of a purpose: its title and its one filter, if any.
auto purpose_dialog(FilePickPurpose purpose, bool multiple) -> shell::OpenDialog;

// internal {"Dialog: " + cause, fresh correlation id}.
auto dialog_failure(std::string_view cause) -> AppError;

// Runs the blocking dialog work on the pool and waits for it without blocking
// the task.
template <class F>
auto run_dialog(BlockingPool& pool, F work) -> Task<std::expected<std::invoke_result_t<F&>, AppError>> {
    using R = std::invoke_result_t<F&>;
    auto guarded = [work = std::move(work)]() mutable -> std::expected<R, std::string> {
        try {
            return work();
        } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
        } catch (...) {
            return std::unexpected(std::string("unbekannter Fehler"));
        }
    };
    auto outcome = co_await run_blocking(pool, std::move(guarded));
    if (!outcome) co_return std::unexpected(dialog_failure(worker_failure_cause(outcome.error())));
    if (!*outcome) co_return std::unexpected(dialog_failure(outcome->error()));
    co_return std::move(**outcome);
}

// The dialogs' answers, reduced to local paths: anything that is not an
// absolute path counts as not chosen.
auto local_paths(std::vector<std::filesystem::path> paths) -> std::vector<std::filesystem::path>;
auto local_path(std::optional<std::filesystem::path> path) -> std::optional<std::filesystem::path>;

// The host must outlive the task (it is the layer's, alive for the whole run).
auto pick_save_file(shell::Host& host, BlockingPool& pool, std::string title, std::string default_name,
                    std::optional<shell::FileFilter> filter)
    -> Task<std::expected<std::optional<std::filesystem::path>, AppError>>;
auto pick_folder(shell::Host& host, BlockingPool& pool, std::string title)
    -> Task<std::expected<std::optional<std::filesystem::path>, AppError>>;
auto pick_files_for_purpose(shell::Host& host, BlockingPool& pool, FilePickPurpose purpose, bool multiple)
    -> Task<std::expected<std::vector<std::filesystem::path>, AppError>>;
// One file of any kind, titled "<program name> auswählen".
auto pick_program_file(shell::Host& host, BlockingPool& pool, std::string program_name)
    -> Task<std::expected<std::optional<std::filesystem::path>, AppError>>;

}  // namespace pv::dialogs

template <>
inline constexpr auto pv::json::enum_names<pv::dialogs::FilePickPurpose> = pv::json::names(
    pv::json::name(pv::dialogs::FilePickPurpose::Printcheck, "printcheck"),
    pv::json::name(pv::dialogs::FilePickPurpose::MockupDesign, "mockupDesign"),
    pv::json::name(pv::dialogs::FilePickPurpose::SocialImage, "socialImage"),
    pv::json::name(pv::dialogs::FilePickPurpose::Bgremove, "bgremove"),
    pv::json::name(pv::dialogs::FilePickPurpose::LibraryImport, "libraryImport"),
    pv::json::name(pv::dialogs::FilePickPurpose::PackImport, "packImport"),
    pv::json::name(pv::dialogs::FilePickPurpose::OpenAny, "openAny"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::dialogs::FilePickPurpose> = "FilePickPurpose";
