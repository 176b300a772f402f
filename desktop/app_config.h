#pragma once
// The application's generated configuration: identity, window, page policy,
// updater settings, icon, embedded page and the permissions of the window.

#include "desktop/shell/config.h"

namespace pv::desktop {

// page: the embedded page table of the program being built.
auto build_app_config(shell::PageTable page) -> shell::AppConfig;

// The family sets of the page's commands, as the command table declares them.
auto permission_sets() -> std::vector<shell::PermissionSet>;

}  // namespace pv::desktop
