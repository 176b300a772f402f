#pragma once
// The visible top-level window of a title, as a test finds a dialog that the
// program opened, waits for it, and the answer a user gives in a file dialog.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "tests/window/support/probe_support.h"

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

// Looks for the visible window of `title` every 100 ms, `looks` times at most,
// and hands it to `answer` once it shows; one that never shows fails `check`.
inline void answer_when_shown(std::string title, int looks, std::string check, std::function<void(GtkWindow*)> answer) {
    struct Awaited {
        std::string title, check;
        int looks;
        std::function<void(GtkWindow*)> answer;
    };
    g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer data) -> gboolean {
        auto* awaited = static_cast<Awaited*>(data);
        GtkWindow* shown = find_toplevel(awaited->title.c_str());
        if (!shown) {
            if (--awaited->looks > 0) return G_SOURCE_CONTINUE;
            result(false, awaited->check);
            return G_SOURCE_REMOVE;
        }
        awaited->answer(shown);
        return G_SOURCE_REMOVE;
    }, new Awaited{std::move(title), std::move(check), looks, std::move(answer)},
       [](gpointer data) { delete static_cast<Awaited*>(data); });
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

// Names `name` in `folder` in a save dialog and accepts half a second later:
// the dialog takes the folder over from its own loop.
inline void save_in_chooser(GtkWindow* dialog, const std::filesystem::path& folder, const std::string& name) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
    detail::accept_soon(dialog);
}

}  // namespace pv::probe
