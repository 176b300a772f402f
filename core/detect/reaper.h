#pragma once
// Started programs that nobody waits for still have to be reaped, or each one
// the user closes stays a zombie until the application ends.

#include <sys/types.h>

namespace pv {

// Waits for this one child in the background and drops its status. One thread
// watches the process descriptors of all such children; where the system has
// none, a thread of its own waits for that pid. Never waits for any other pid.
void reap_in_background(pid_t pid);

}  // namespace pv
