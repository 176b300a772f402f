#pragma once
// One window of the application: the GTK window with its page view (and drop
// target), the geometry and flags it saves, and its close request. Its signal
// handlers go with it; after GTK destroyed the window, window() is null.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

#include "desktop/shell/config.h"
#include "desktop/shell/gtk/drop_target.h"
#include "desktop/shell/gtk/signals.h"
#include "desktop/shell/gtk/web_view.h"
#include "desktop/shell/window_state.h"

namespace pv::shell::gtk {

class ShellWindow {
public:
    struct Hooks {
        // True holds the close back.
        std::function<bool(ShellWindow&)> close_requested;
        // Set only for a window that takes file drops.
        std::function<void(ShellWindow&, FileDrop)> files_dropped;
    };

    // Restores the state saved for its label, fitted to the screen, if any.
    ShellWindow(GtkApplication* app, const WindowConfig& config, const AppConfig& app_config,
                const WindowStates& saved, std::unique_ptr<PageView> page, Hooks hooks);
    ShellWindow(const ShellWindow&) = delete;
    auto operator=(const ShellWindow&) -> ShellWindow& = delete;
    ~ShellWindow();

    auto label() const -> const std::string& { return config_.label; }
    auto config() const -> const WindowConfig& { return config_; }
    auto window() const -> GtkWindow* { return window_; }
    // The view also outlives the window (as a disposed widget); use it while window() is set.
    auto view() const -> WebKitWebView* { return page_->view(); }
    auto page() -> PageView& { return *page_; }
    // The state to save, with visibility and decorations read now; none for a
    // window that never had a size or is gone.
    auto state_to_save() -> std::optional<WindowState>;
    auto state() const -> const WindowState& { return state_; }

private:
    static auto on_delete(GtkWidget*, GdkEvent*, gpointer self) -> gboolean;
    static auto on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean;
    static auto on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self) -> gboolean;
    static void on_destroy(GtkWidget*, gpointer self);

    WindowConfig config_;
    GtkWindow* window_;
    WindowState state_;
    std::unique_ptr<PageView> page_;
    std::unique_ptr<DropTarget> drop_;
    Hooks hooks_;
    SignalConnections connections_;  // last: disconnected before the rest goes
};

}  // namespace pv::shell::gtk
