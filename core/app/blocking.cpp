/*
 * Turns the pool's report of a lost worker into the caller's error type. TaskAborted keeps only
 * the cause, under a message of its own; WorkerAborted keeps the pool's error, mapped for AppError
 * and unchanged for CoreError.
 */
#include "core/app/blocking.h"

#include <string>

namespace pv {

auto task_failure(const CoreError& worker_error) -> AppError {
    return internal_app_error("Aufgabe abgebrochen: " + worker_failure_cause(worker_error));
}

auto dead_worker_error(DeadWorker dead, const CoreError& pool_error) -> AppError {
    switch (dead) {
        case DeadWorker::TaskAborted: return task_failure(pool_error);
        case DeadWorker::WorkerAborted: return app_error_from_core(pool_error);
    }
    return task_failure(pool_error);
}

auto dead_worker_core_error(DeadWorker dead, const CoreError& pool_error) -> CoreError {
    switch (dead) {
        case DeadWorker::TaskAborted: return internal_error("Aufgabe abgebrochen: " + worker_failure_cause(pool_error));
        case DeadWorker::WorkerAborted: return pool_error;
    }
    // Reached only by a value outside the enumerators.
    return pool_error;
}

}  // namespace pv
