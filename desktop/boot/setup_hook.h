#pragma once
// The set-up hook: turns the bare process into a working application before the
// main thread handles its first window event.

#include <expected>
#include <functional>
#include <memory>

#include "core/app/config.h"
#include "core/error/core_error.h"
#include "core/error/io_error.h"
#include "core/events/app_event.h"
#include "desktop/shell/host.h"

namespace pv {
struct AppContext;
}

namespace pv::boot {

using ContextLoader = std::function<std::expected<std::shared_ptr<AppContext>, CoreError>(
    CoreConfig, std::shared_ptr<AppEventSink>)>;

struct SetupParts {
    // The run's folders as the program resolved them before the layer started
    // (resolve_user_folders); a failure there is this start's error.
    std::expected<RunFolders, IoError> folders;
    ContextLoader load_context;
    std::shared_ptr<AppEventSink> events;
    // Called with the loaded context once the state is registered: the start-up
    // tasks go here.
    std::function<void(shell::Host&, std::shared_ptr<AppContext>)> after_start;
};

// Never fails towards the layer. A start error is logged, shown in an error
// dialog, and closing that dialog ends the process with status 1; meanwhile no
// AppState exists, so every command is refused.
void setup_app(shell::Host& host, SetupParts parts);

}  // namespace pv::boot
