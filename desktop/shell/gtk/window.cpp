/*
 * Wraps one top-level GTK window around a page view and keeps a WindowState that can be saved and
 * restored. The constructor starts from the configuration, lets a saved state replace it and
 * applies the result before any handler is connected. Afterwards the configure and window-state
 * handlers keep the state current, and state_to_save() adds what they do not track. GTK may
 * destroy the window before this object goes; the window pointer is then null.
 */
#include "desktop/shell/gtk/window.h"

#include <algorithm>
#include <span>

namespace pv::shell::gtk {
namespace {

// The work area (the screen without panels) of the monitor a saved geometry
// lies on: the nearest one when it lies on none, the primary one without a
// position. Empty when the display names no monitor.
auto work_area_for(const WindowState& state) -> ScreenArea {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkMonitor* monitor = nullptr;
    // The window's centre decides, not its corner: at x 1900 and 800 wide the centre is 2300, so
    // with a 1920 wide screen on the left the right one is chosen.
    if (state.x && state.y)
        monitor = gdk_display_get_monitor_at_point(display, *state.x + state.width / 2, *state.y + state.height / 2);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    // Some displays name no primary monitor; the first one then stands in.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return ScreenArea{area.x, area.y, area.width, area.height};
}

void set_icon(GtkWindow* window, std::span<const unsigned char> rgba) {
    // Exactly 4096 bytes, 32 by 32 pixels of four channels; with any other size, also none, the
    // window gets no icon of its own.
    if (rgba.size() != 32 * 32 * 4) return;
    // The bytes are not copied: the caller's array must outlive every use of the icon.
    GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
}

}  // namespace

ShellWindow::ShellWindow(GtkApplication* app, const WindowConfig& wc, const AppConfig& app_config,
                         const WindowStates& saved, std::unique_ptr<PageView> page, Hooks hooks)
    : config_(wc),
      window_(GTK_WINDOW(gtk_application_window_new(app))),
      page_(std::move(page)),
      hooks_(std::move(hooks)) {
    gtk_window_set_title(window_, wc.title.c_str());
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, wc.resizable);
    set_icon(window_, app_config.window_icon_rgba);

    state_ = WindowState{wc.width, wc.height, std::nullopt, std::nullopt, false, true, wc.decorations, false};
    if (auto it = saved.find(wc.label); it != saved.end())
        state_ = fit_to_work_area(it->second, work_area_for(it->second));
    // A saved size below the minimum is raised to it: 300 wide with a minimum of 400 opens at 400.
    gtk_window_set_default_size(window_, std::max(state_.width, wc.min_width), std::max(state_.height, wc.min_height));
    gtk_window_set_decorated(window_, state_.decorations);
    if (state_.x && state_.y)
        gtk_window_move(window_, *state_.x, *state_.y);
    else
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (state_.maximized) gtk_window_maximize(window_);
    if (state_.fullscreen) gtk_window_fullscreen(window_);

    if (wc.file_drops && hooks_.files_dropped)
        drop_ = std::make_unique<DropTarget>(GTK_WIDGET(page_->view()),
                                             [this](FileDrop drop) { hooks_.files_dropped(*this, std::move(drop)); });

    connections_.connect(window_, "delete-event", &ShellWindow::on_delete, this);
    connections_.connect(window_, "configure-event", &ShellWindow::on_configure, this);
    connections_.connect(window_, "window-state-event", &ShellWindow::on_window_state, this);
    connections_.connect(window_, "destroy", &ShellWindow::on_destroy, this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(page_->view()));
}

ShellWindow::~ShellWindow() {
    // Before the view and the drop target go: no handler may run on them any more.
    connections_.disconnect_all();
    drop_.reset();
    // Null when GTK has already destroyed the window, which on_destroy recorded. The view survives
    // this call through the reference its PageView holds.
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

auto ShellWindow::state_to_save() -> std::optional<WindowState> {
    // Nothing to save once the window is gone or while no usable size is known; the caller must
    // handle the empty result.
    if (!window_ || state_.width <= 0 || state_.height <= 0) return std::nullopt;
    state_.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
    state_.decorations = gtk_window_get_decorated(window_);
    return state_;
}

// TRUE keeps the window open. Without a hook the result is FALSE and GTK goes on to destroy the
// window.
auto ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
    auto* w = static_cast<ShellWindow*>(self);
    return w->hooks_.close_requested && w->hooks_.close_requested(*w);
}

auto ShellWindow::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer self) -> gboolean {
    auto* w = static_cast<ShellWindow*>(self);
    // Keeps the last normal geometry while maximized or fullscreen: a 1200 by 800 window maximized
    // to 1920 by 1080 is saved as 1200 by 800 plus the flag, so it can return to that size.
    if (!w->state_.maximized && !w->state_.fullscreen) {
        int width = 0, height = 0, x = 0, y = 0;
        // Size and position are asked of GTK, not read from the event, so that they match what
        // set_default_size and move take on restore.
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        w->state_.width = width;
        w->state_.height = height;
        w->state_.x = x;
        w->state_.y = y;
    }
    // FALSE lets GTK's own handling of the event go on.
    return FALSE;
}

auto ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
    auto* w = static_cast<ShellWindow*>(self);
    // The event carries the complete new state, so both flags are set anew each time, and leaving
    // a state clears its flag.
    w->state_.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    w->state_.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
}

// The pointer holds no reference of its own, so it must be cleared here; state_to_save() and the
// destructor test it.
void ShellWindow::on_destroy(GtkWidget*, gpointer self) { static_cast<ShellWindow*>(self)->window_ = nullptr; }

}  // namespace pv::shell::gtk
