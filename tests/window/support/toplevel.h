#pragma once
// The visible top-level window of a title, as a test finds a dialog that the
// program opened.

#include <gtk/gtk.h>

namespace pv::probe {

inline auto find_toplevel(const char* title) -> GtkWindow* {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0 &&
            gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WINDOW(l->data);
    g_list_free(tops);
    return found;
}

}  // namespace pv::probe
