/*
 * Sets up descriptors and signal handling before the application runs, then returns its status, or
 * 1 with a message when it cannot start.
 */
#include <fmt/format.h>

#include <cstdio>

#include "desktop/app.h"
#include "desktop/process_entry.h"

int main() {
    pv::desktop::keep_standard_descriptors_open();
    pv::desktop::ignore_sigpipe();
    pv::desktop::install_fatal_signal_report();
    auto status = pv::desktop::run();
    if (!status) {
        fmt::print(stderr, "Plovan Studio konnte nicht starten: {}\n", status.error());
        return 1;
    }
    return *status;
}
