#pragma once
// The one managed state of the desktop layer: what every command, the window
// handler and the URI schemes reach the application through. Registered by the
// set-up hook only when the application context could be loaded.

#include <memory>

namespace pv {
struct AppContext;
}

namespace pv::desktop {

struct AppState {
    std::shared_ptr<AppContext> ctx;
};

}  // namespace pv::desktop
