#pragma once
// A drop of files on a web view becomes a window event instead of reaching the
// page. The web view asks for the drag's data while it moves too, so only the
// data that the drop itself asked for counts as dropped.

#include <gtk/gtk.h>

#include <functional>

#include "desktop/shell/gtk/signals.h"
#include "desktop/shell/host.h"

namespace pv::shell::gtk {

class DropTarget {
public:
    // Gets the local paths and the drop's position in physical pixels.
    using OnDrop = std::function<void(FileDrop)>;

    DropTarget(GtkWidget* widget, OnDrop on_drop);
    DropTarget(const DropTarget&) = delete;
    auto operator=(const DropTarget&) -> DropTarget& = delete;

private:
    static auto on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self) -> gboolean;
    static void on_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint time,
                                 gpointer self);

    OnDrop on_drop_;
    bool pending_ = false;  // the drop asked for the files; the next data is the drop
    int x_ = 0;             // logical pixels of the drop
    int y_ = 0;
    SignalConnections connections_;  // last: disconnected before the rest goes
};

}  // namespace pv::shell::gtk
