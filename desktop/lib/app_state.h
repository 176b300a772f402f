#pragma once
// The one managed state of the desktop layer: what every command, the window
// handler and the URI schemes reach the application through. Registered by the
// set-up hook only when the application context could be loaded.

#include <memory>
#include <optional>

#include "desktop/updater/updater.h"

namespace pv {
struct AppContext;
}

namespace pv::desktop {

struct AppState {
    std::shared_ptr<AppContext> ctx;
    // The update found by the last check; shared so that the state stays movable.
    std::shared_ptr<updater::PendingUpdate> pending_update = std::make_shared<updater::PendingUpdate>();
    // Empty: the build's own (updater::builtin_settings); tests set their own.
    std::optional<updater::UpdaterSettings> updater_settings{};
};

}  // namespace pv::desktop
