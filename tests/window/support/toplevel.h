#pragma once
// The visible top-level window of a title, as a test finds a dialog that the
// program opened, and the answer a user gives in a file dialog.

#include <gtk/gtk.h>

#include <filesystem>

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

namespace detail {
inline auto accept_soon(gpointer dialog) -> gboolean {
    g_timeout_add(500, [](gpointer d) {
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
    }, dialog);
    return G_SOURCE_REMOVE;
}
}  // namespace detail

// Selects `file` in a file or folder dialog and accepts half a second later, as
// the chooser needs a moment to take the selection. With `start_folder` the
// dialog first opens that folder and selects only once it is listed.
inline void accept_in_chooser(GtkWindow* dialog, const std::filesystem::path& file,
                              const std::filesystem::path& start_folder = {}) {
    if (start_folder.empty()) {
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), file.c_str());
        detail::accept_soon(dialog);
        return;
    }
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder.c_str());
    g_object_set_data_full(G_OBJECT(dialog), "pv-chosen", new std::filesystem::path(file),
                           [](gpointer p) { delete static_cast<std::filesystem::path*>(p); });
    g_timeout_add(500, [](gpointer d) {
        const auto* chosen = static_cast<const std::filesystem::path*>(g_object_get_data(G_OBJECT(d), "pv-chosen"));
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(d), chosen->c_str());
        return detail::accept_soon(d);
    }, dialog);
}

}  // namespace pv::probe
