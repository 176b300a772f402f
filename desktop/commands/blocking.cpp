/*
 * Chooses how the failure of a worker is worded for the page: wrapped in a German abort text, or
 * mapped straight from the core error, depending on the DeadWorker value passed in.
 */
#include "desktop/commands/blocking.h"

#include <string>

#include "desktop/dialogs/dialogs.h"

namespace pv::commands {

auto task_failure(const CoreError& worker_error) -> AppError {
    return internal_app_error("Aufgabe abgebrochen: " + dialogs::worker_failure_cause(worker_error));
}

auto dead_worker_error(DeadWorker dead, const CoreError& pool_error) -> AppError {
    switch (dead) {
        case DeadWorker::TaskAborted: return task_failure(pool_error);
        case DeadWorker::WorkerAborted: return app_error_from_core(pool_error);
    }
    // A value that matches neither case is worded as an aborted task.
    return task_failure(pool_error);
}

}  // namespace pv::commands
