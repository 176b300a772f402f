#pragma once
// The web view of one window under the page's rules: the bridge injected into
// the page's own origin, settings without developer tools or file access,
// navigation only within the page (links out through the system's default
// program), no new windows, permission requests denied, the page's alert and
// confirm as message dialogs, and a dead web process replaced by a new one
// with the page loaded again.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "desktop/shell/gtk/signals.h"

namespace pv::shell::gtk {

inline constexpr std::string_view k_shell_log_target = "plovan_studio::shell";

// The query the page is loaded with after its web process died, so that it can
// tell the user why it started again.
inline constexpr const char* k_view_restarted_query = "viewRestarted=1";

class PageView {
public:
    struct Rules {
        std::string origin;         // the page's own origin
        std::string bridge_script;  // injected at document start
        std::function<void(const std::string&)> open_external;
        // Off where GL renders in software: the view then paints without it.
        bool accelerated_compositing = true;
    };

    PageView(WebKitWebContext* context, Rules rules);
    PageView(const PageView&) = delete;
    auto operator=(const PageView&) -> PageView& = delete;
    ~PageView();

    // Held for the whole life of this object, also after its window is gone.
    auto view() const -> WebKitWebView* { return view_; }
    // The page's start, "/index.html".
    void load_start();

private:
    static auto on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self)
        -> gboolean;
    static auto on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget*;
    static auto on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer) -> gboolean;
    static auto on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) -> gboolean;
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    auto decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean;

    Rules rules_;
    WebKitWebView* view_;
    SignalConnections connections_;
};

}  // namespace pv::shell::gtk
