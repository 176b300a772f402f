#pragma once
// The background work after a successful start. It repairs what a crash left
// half done before anything else may touch programs, setups or the library.

#include <memory>

#include "core/runtime/task.h"

namespace pv {
struct AppContext;
}

namespace pv::boot {

// Spawned once by the set-up hook and never awaited or cancelled; failures
// only reach the log.
auto run_startup_tasks(std::shared_ptr<AppContext> ctx) -> Task<void>;

}  // namespace pv::boot
