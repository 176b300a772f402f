/*
 * Takes file drops away from a GTK widget and reports them as paths with a position. The drag-drop
 * handler remembers the drop and requests its URI list; the data-received handler uses that flag
 * to tell the drop's data from other deliveries, converts it and calls the callback.
 */
#include "desktop/shell/gtk/drop_target.h"

#include <utility>

namespace pv::shell::gtk {

DropTarget::DropTarget(GtkWidget* widget, OnDrop on_drop) : on_drop_(std::move(on_drop)) {
    connections_.connect(widget, "drag-drop", &DropTarget::on_drag_drop, this);
    connections_.connect(widget, "drag-data-received", &DropTarget::on_data_received, this);
}

auto DropTarget::on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer self)
    -> gboolean {
    auto* target = static_cast<DropTarget*>(self);
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    bool has_files = false;
    for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) has_files = true;
    if (!has_files) return FALSE;  // text and the like: the page's own business
    // Set before the request, so that flag and position are ready even if the data arrives during
    // the call.
    target->pending_ = true;
    target->x_ = x;
    target->y_ = y;
    gtk_drag_get_data(widget, drag, uri_list, time);
    return TRUE;
}

void DropTarget::on_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* selection,
                                  guint, guint time, gpointer self) {
    auto* target = static_cast<DropTarget*>(self);
    if (!std::exchange(target->pending_, false)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    FileDrop drop;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u; ++u)
            if (char* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                drop.paths.emplace_back(path);
                g_free(path);
            }
        g_strfreev(uris);
    }
    // The drag has to be finished even when no URI gave a local path; success is then false and no
    // callback follows.
    gtk_drag_finish(drag, !drop.paths.empty(), FALSE, time);
    if (drop.paths.empty()) return;
    double scale = gtk_widget_get_scale_factor(widget);
    // A drop at 100, 50 with scale 2 is reported at 200, 100.
    drop.x = target->x_ * scale;
    drop.y = target->y_ * scale;
    target->on_drop_(std::move(drop));
}

}  // namespace pv::shell::gtk
