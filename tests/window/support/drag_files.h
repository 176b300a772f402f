#pragma once
// A real drag of files onto the main window, as a user drags them from a file
// manager: a second window offers them as a drag source, and xdotool presses
// on it and releases over the main window.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pv::probe {

inline auto find_main_window() -> GtkWindow* {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Plovan Studio") == 0 && !found)
            found = GTK_WINDOW(l->data);
    g_list_free(tops);
    return found;
}

// Releases at (x, y) of the main window; `failed` hears why the drag could
// not start. Call it on the main thread; a later call drags only its own
// files, from a source window that replaces the earlier one.
inline void drag_files_onto_main(const std::vector<std::filesystem::path>& files, int x, int y,
                                 std::function<void(const std::string&)> failed) {
    static std::vector<std::string> uris;
    static std::function<void(const std::string&)> on_failure;
    static int drop_x = 0, drop_y = 0;
    static GtkWidget* previous = nullptr;
    if (previous) gtk_widget_destroy(previous);
    uris.clear();
    on_failure = std::move(failed);
    drop_x = x;
    drop_y = y;
    for (const auto& file : files) {
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        uris.emplace_back(uri);
        g_free(uri);
    }

    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    previous = source;
    gtk_window_set_title(GTK_WINDOW(source), "Quelle");
    gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
    gtk_window_move(GTK_WINDOW(source), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("Ziehen"));
    gtk_container_add(GTK_CONTAINER(source), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                         std::vector<gchar*> list;
                         for (auto& u : uris) list.push_back(u.data());
                         list.push_back(nullptr);
                         gtk_selection_data_set_uris(data, list.data());
                     }),
                     nullptr);
    gtk_widget_show_all(source);

    g_timeout_add(500, [](gpointer) -> gboolean {
        GtkWindow* main = find_main_window();
        if (!main) {
            on_failure("main window found");
            return G_SOURCE_REMOVE;
        }
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main)), &x, &y);
        auto to = [&](int dx, int dy) { return std::to_string(x + dx) + " " + std::to_string(y + dy); };
        std::string script = "mousemove 60 60 sleep 0.2 mousedown 1 sleep 0.2 mousemove 70 70 sleep 0.2 mousemove 90 90 "
                             "sleep 0.2 mousemove " + to(drop_x - 100, drop_y - 50) + " sleep 0.3 mousemove " +
                             to(drop_x - 5, drop_y - 5) + " sleep 0.3 mousemove " + to(drop_x, drop_y) +
                             " sleep 0.5 mouseup 1";
        std::vector<std::string> args{"xdotool"};
        for (std::size_t i = 0, j; i < script.size(); i = j + 1) {
            j = script.find(' ', i);
            if (j == std::string::npos) j = script.size();
            args.push_back(script.substr(i, j - i));
        }
        std::vector<gchar*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
            on_failure(std::string("xdotool started: ") + (error ? error->message : ""));
            if (error) g_error_free(error);
        }
        return G_SOURCE_REMOVE;
    }, nullptr);
}

}  // namespace pv::probe
