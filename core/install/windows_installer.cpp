/*
 * Runs an Inno or NSIS installer silently into a given folder: the type picks the switches, the
 * runner executes them with a time limit, and a failed run or a nonzero exit code becomes a
 * Process error.
 */
#include "core/install/windows_installer.h"

#include <chrono>
#include <fmt/format.h>

#include "core/install/exit_code.h"

namespace pv {

auto windows_installer_arguments(InstallerType type, const std::filesystem::path& target_folder)
    -> std::vector<std::string> {
    switch (type) {
    case InstallerType::Inno:
        return {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CURRENTUSER", "/DIR=" + target_folder.string()};
    case InstallerType::Nsis:
        // NSIS takes everything after /D= as the folder, spaces included, so this switch must stay
        // last.
        return {"/S", "/D=" + target_folder.string()};
    }
    return {};
}

auto run_windows_installer(const std::filesystem::path& installer, const std::filesystem::path& target_folder,
                           InstallerType type, const ProcessRunner& runner) -> std::expected<void, InstallError> {
    const auto ran = runner.run(installer, windows_installer_arguments(type, target_folder), std::chrono::seconds(900));
    if (!ran) return std::unexpected(InstallError::Process{"Installer: " + ran.error().description()});
    if (ran->exit_code != 0)
        return std::unexpected(InstallError::Process{fmt::format("Installer endete mit {}", exit_code_text(ran->exit_code))});
    return {};
}

}  // namespace pv
