#pragma once
// What the application answers itself of its window "main": files dropped on
// it become file handles for the page, a close is held back while jobs run;
// and a second start of the program brings the window forward.

#include <string>
#include <vector>

#include "core/events/app_event.h"
#include "core/handles/handles.h"
#include "desktop/shell/host.h"

namespace pv::desktop {

// Called by the layer on the main thread for every event of every window;
// ignores all but drops on and close requests of "main". Never blocks: the
// dropped paths are registered on a blocking worker, which then announces them.
void handle_main_window_event(shell::Host& host, shell::WindowEvent& event);

// The single-instance callback of the running instance; the second start's
// arguments and folder are not used.
void focus_main_window(shell::Host& host, std::vector<std::string> arguments, std::string working_folder);

// The drop position in logical pixels of the window; a scale factor that
// cannot be read (or is no positive number) counts as 1.
auto logical_drop_position(shell::Host& host, const std::string& label, double x, double y) -> DropPosition;

// Registers each path in order with the source `drop`; a path that cannot be
// registered is left out without a message.
auto register_dropped_paths(FileHandleRegistry& registry, const std::vector<std::string>& paths)
    -> std::vector<FileHandleInfo>;

}  // namespace pv::desktop
