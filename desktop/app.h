#pragma once
// The application's assembly: the key, the services, the schemes, the
// handlers and the generated configuration, then the event loop.

#include <expected>
#include <functional>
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

// What a start other than the program's own adds: a bus name of its own (so
// that it never hands over to a running instance) and a step at the end of the
// set-up hook, before the page is answered (the start-up benchmark waits from
// there for the first frames).
struct RunOptions {
    std::string identifier{};
    std::function<void(shell::Host&)> after_setup{};
};

// The exit status of the event loop, or the layer's error when the
// application could not be built.
auto run(RunOptions options = {}) -> std::expected<int, std::string>;

}  // namespace pv::desktop
