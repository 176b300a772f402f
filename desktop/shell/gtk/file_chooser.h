#pragma once
// The save, folder and open dialogs: shown on the main thread over the
// window "main" (when there is one), answered to the worker that waits for
// them. A dialog without a folder of its own opens in the home folder.

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/host.h"

namespace pv::shell::gtk {

struct ChooserRequest {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title;
    std::string proposed_name;  // save dialogs only; empty for none
    std::optional<FileFilter> filter;
    bool multiple = false;
};

// Blocks until the user answers; the chosen local paths, none when cancelled.
// On the main thread it answers none at once, since waiting there would stall
// the loop that shows the dialog. `parent` is asked for on the main thread.
auto choose_files(ChooserRequest request, std::function<GtkWindow*()> parent) -> std::vector<std::filesystem::path>;


}  // namespace pv::shell::gtk
