#pragma once
// What the process does before anything else: standard descriptors, SIGPIPE,
// the stack-overflow report; and the thread that builds the configuration.

#include <functional>

namespace pv::desktop {

// Any of descriptors 0, 1 and 2 that is closed is opened on "/dev/null".
void keep_standard_descriptors_open();

// Writing to a closed pipe then fails with EPIPE instead of ending the process;
// aborts when the signal cannot be ignored.
void ignore_sigpipe();

// SIGSEGV and SIGBUS on an alternate stack: a fault in the guard page below a
// thread's stack is reported as a stack overflow before the process dies.
void install_stack_overflow_handler();

// Runs work on a thread with an 8 MiB stack and waits for it. A thread that
// cannot be made stops the process; a fault inside work ends it with status 101.
void run_on_big_stack(const std::function<void()>& work);

}  // namespace pv::desktop
