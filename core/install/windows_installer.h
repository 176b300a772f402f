#pragma once
// The installer step of a Windows install: the installer executable runs
// without any user interaction into the staging folder, and the step waits for
// it.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/catalog/release.h"
#include "core/detect/services.h"
#include "core/error/core_error.h"

namespace pv {

// The installer's arguments; the last one is the switch text immediately
// followed by the target folder, unquoted.
auto windows_installer_arguments(InstallerType type, const std::filesystem::path& target_folder)
    -> std::vector<std::string>;

// Blocking, up to 900 s. Only exit status 0 succeeds (3010, a reboot request,
// fails too). Every failure is InstallError Process; what the installer wrote
// stays for the caller.
auto run_windows_installer(const std::filesystem::path& installer, const std::filesystem::path& target_folder,
                           InstallerType type, const ProcessRunner& runner) -> std::expected<void, InstallError>;

}  // namespace pv
