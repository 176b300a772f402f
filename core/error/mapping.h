#pragma once
// The single place where a core error becomes the AppError that the page
// receives. Paths are shown with the home folder as "~"; I/O failures become
// "permissionDenied" (EPERM, EACCES) or "diskFull" (ENOSPC) where the system
// error says so. An internal error gets a fresh correlation id and is logged
// once under it; none of these functions fails.

#include "core/error/app_error.h"
#include "core/error/core_error.h"

#include <string>
#include <string_view>

namespace pv {

inline constexpr std::string_view k_error_log_target = "plovan_core::error";

auto app_error_from_core(const CoreError& e) -> AppError;
auto app_error_from_core_owned(CoreError e) -> AppError;
auto app_error_from_catalog(const CatalogError& e) -> AppError;
auto app_error_from_download(const DownloadError& e) -> AppError;
auto app_error_from_verify(const VerifyError& e) -> AppError;
auto app_error_from_archive(const ArchiveError& e) -> AppError;
auto app_error_from_io(const IoError& e) -> AppError;

// An "internal" error with a new correlation id; nothing is logged.
auto internal_app_error(std::string message) -> AppError;

// A random version-4 UUID, 36 lower-case characters in the form 8-4-4-4-12.
auto new_correlation_id() -> std::string;

}  // namespace pv
