#pragma once
// The German message of every error type. A wrapper shows the wrapped error's
// text unchanged, so an error reads as its innermost cause. Each fmt_* appends
// to `out`; display_text returns the text.

#include "core/error/core_error.h"

#include <fmt/format.h>

#include <string>

namespace pv {

void fmt_core_error(std::string& out, const CoreError& e);
void fmt_catalog_error(std::string& out, const CatalogError& e);
void fmt_download_error(std::string& out, const DownloadError& e);
void fmt_install_error(std::string& out, const InstallError& e);
void fmt_archive_error(std::string& out, const ArchiveError& e);
void fmt_detect_error(std::string& out, const DetectError& e);
void fmt_setup_error(std::string& out, const SetupError& e);
void fmt_verify_error(std::string& out, const VerifyError& e);
void fmt_launch_error(std::string& out, const LaunchError& e);
void fmt_library_error(std::string& out, const LibraryError& e);
void fmt_print_error(std::string& out, const PrintError& e);
void fmt_project_error(std::string& out, const ProjectError& e);
// fmt_io_error: "core/error/io_error.h"; fmt_path_error: "core/error/path_error.h".

auto display_text(const CoreError& e) -> std::string;
auto display_text(const CatalogError& e) -> std::string;
auto display_text(const DownloadError& e) -> std::string;
auto display_text(const VerifyError& e) -> std::string;
auto display_text(const InstallError& e) -> std::string;
auto display_text(const ArchiveError& e) -> std::string;
auto display_text(const DetectError& e) -> std::string;
auto display_text(const LaunchError& e) -> std::string;
auto display_text(const SetupError& e) -> std::string;
auto display_text(const LibraryError& e) -> std::string;
auto display_text(const PrintError& e) -> std::string;
auto display_text(const ProjectError& e) -> std::string;
auto display_text(const IoError& e) -> std::string;
auto display_text(PathError e) -> std::string;

}  // namespace pv

// fmt::format("{}", err) gives the display text, for log lines.
template <class E>
    requires requires(const E& e) { { pv::display_text(e) } -> std::same_as<std::string>; } &&
             (!std::is_enum_v<E>)
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
    auto format(const E& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(pv::display_text(e), ctx);
    }
};
