#include "desktop/commands/blocking.h"

#include <string>

#include "desktop/dialogs/dialogs.h"

namespace pv::commands {

auto task_failure(const CoreError& worker_error) -> AppError {
    return internal_app_error("Aufgabe abgebrochen: " + dialogs::worker_failure_cause(worker_error));
}

}  // namespace pv::commands
