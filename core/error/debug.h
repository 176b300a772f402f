#pragma once
// One-line debug texts of the error types: `Name`, `Name(value)` or
// `Name { field: value, ... }`, texts quoted and escaped, optionals as
// Some(..)/None, lists in brackets. Several messages embed them.

#include "core/error/core_error.h"

#include <string>

namespace pv {

auto debug_text(const IoError& e) -> std::string;
auto debug_text(IoOp v) -> std::string;
auto debug_text(PathError v) -> std::string;
auto debug_text(Os v) -> std::string;
auto debug_text(HostArch v) -> std::string;
auto debug_text(EntityKind v) -> std::string;
auto debug_text(BusyReason v) -> std::string;
auto debug_text(const BusyInfo& v) -> std::string;
auto debug_text(RootInvalidReason v) -> std::string;
auto debug_text(UnsafeEntryReason v) -> std::string;
auto debug_text(SetupUnsupportedReason v) -> std::string;
auto debug_text(const VerifyError& e) -> std::string;
auto debug_text(const DownloadError& e) -> std::string;
auto debug_text(const CatalogError& e) -> std::string;
auto debug_text(const ArchiveError& e) -> std::string;
auto debug_text(const InstallError& e) -> std::string;
auto debug_text(const DetectError& e) -> std::string;
auto debug_text(const LaunchError& e) -> std::string;
auto debug_text(const SetupError& e) -> std::string;
auto debug_text(const LibraryError& e) -> std::string;
auto debug_text(const PrintError& e) -> std::string;
auto debug_text(const ProjectError& e) -> std::string;
auto debug_text(const CoreError& e) -> std::string;
// A list of paths, as a setup conflict shows it: ["a", "b"].
auto debug_text(const std::vector<std::filesystem::path>& paths) -> std::string;

}  // namespace pv
