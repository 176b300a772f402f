#pragma once
// The commands' names for the one blocking frame of core/app/blocking.h.

#include "core/app/blocking.h"

namespace pv::commands {

using pv::body_value_t;
using pv::dead_worker_error;
using pv::DeadWorker;
using pv::run_command_body;
using pv::task_failure;

}  // namespace pv::commands
