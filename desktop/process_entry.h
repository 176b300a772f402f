#pragma once
// What the process does before anything else: standard descriptors, SIGPIPE,
// the report of a fatal signal; and the thread that builds the configuration.

#include <functional>

namespace pv::desktop {

// Any of descriptors 0, 1 and 2 that is closed is opened on "/dev/null".
void keep_standard_descriptors_open();

// Writing to a closed pipe then fails with EPIPE instead of ending the process;
// aborts when the signal cannot be ignored.
void ignore_sigpipe();

// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack: the signal,
// the thread and its call stack go to standard error before the process dies
// with the signal's usual report (a core dump where the limit allows one). A
// fault in the guard page below the main thread's stack is reported as a stack
// overflow first.
void install_fatal_signal_report();

// Runs work on a thread with an 8 MiB stack and waits for it. A thread that
// cannot be made stops the process; a fault inside work ends it with status 101.
void run_on_big_stack(const std::function<void()>& work);

}  // namespace pv::desktop
