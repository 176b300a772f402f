#pragma once
// The application's assembly: the key, the services, the schemes, the
// handlers and the generated configuration, then the event loop.

#include <expected>
#include <memory>
#include <string>

#include "core/app/config.h"
#include "desktop/shell/app.h"

namespace pv {
struct AppContext;
}

namespace pv::desktop {

// The core's file reader and atomic writer, as the layer takes them.
auto shell_file_access() -> shell::FileAccess;

// The run's folders the layer keeps its own files in.
auto shell_folders(const RunFolders& folders) -> shell::ShellFolders;

// The set-up hook's last step: the background work of a started run, spawned
// and forgotten.
void start_background_tasks(shell::Host& host, std::shared_ptr<AppContext> ctx);

// The exit status of the event loop, or the layer's error when the
// application could not be built.
auto run() -> std::expected<int, std::string>;

}  // namespace pv::desktop
