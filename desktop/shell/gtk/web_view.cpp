/*
 * Builds a WebKit view that stays on one origin and answers what the page asks of its host. The
 * constructor sets up script, settings and signal handlers; from then on control comes from WebKit
 * through the static callbacks, two of which reach the object through their data pointer to use
 * its rules. Navigation is decided here completely, with no fallback to WebKit's defaults. Script
 * dialogs are answered later, from a GTK response, by a helper that owns itself. When the web
 * process ends, the same view loads the page again.
 */
#include "desktop/shell/gtk/web_view.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "core/log/log.h"

namespace pv::shell::gtk {
namespace {

auto is_own_page(std::string_view uri, std::string_view origin) -> bool {
    return uri == origin || (uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/');
}

// The names go into the log. A value outside the listed ones falls through to "unknown".
auto reason_name(WebKitWebProcessTerminationReason reason) -> std::string_view {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceededMemoryLimit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminatedByApi";
    }
    return "unknown";
}

// One page alert or confirm shown as a message dialog. It lives as long as
// the dialog's response handler: when the dialog goes without an answer (its
// window closed), the page's dialog is closed all the same.
struct ShownScriptDialog {
    // A reference taken in on_script_dialog and given back in release(), so the dialog is valid
    // for as long as this struct is.
    WebKitScriptDialog* dialog;
    bool closed = false;

    // The answer must be set before close(), which lets the page's script go on. Any response but
    // OK, such as closing the dialog by its frame, counts as a refusal.
    static void on_response(GtkDialog* self, gint response, gpointer data) {
        auto* shown = static_cast<ShownScriptDialog*>(data);
        if (webkit_script_dialog_get_dialog_type(shown->dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(shown->dialog, response == GTK_RESPONSE_OK);
        shown->close();
        // Destroying the widget drops the handler and so leads to release(), which frees the
        // struct: nothing may use shown after this.
        gtk_widget_destroy(GTK_WIDGET(self));
    }
    // Runs once, when the handler's closure goes, whether or not there was a response. After an
    // answer its close() does nothing, as closed is already set.
    static void release(gpointer data, GClosure*) {
        auto* shown = static_cast<ShownScriptDialog*>(data);
        shown->close();
        webkit_script_dialog_unref(shown->dialog);
        delete shown;
    }
    void close() {
        if (!std::exchange(closed, true)) webkit_script_dialog_close(dialog);
    }
};

}  // namespace

// The rules are moved into the member first, so the body must read rules_ and not the emptied
// parameter.
PageView::PageView(WebKitWebContext* context, Rules rules) : rules_(std::move(rules)) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The allow list, ended by a null pointer, limits the bridge to pages below the origin;
    // together with the top-frame setting, foreign pages and embedded frames do not get it.
    std::string pattern = rules_.origin + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(rules_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    // Context and content manager can only be given at construction, hence g_object_new. The new
    // widget's reference is floating; sinking it makes this object an owner, so the view survives
    // the destruction of its window.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_ref_sink(view_);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Only before the view is realized: a realized view keeps the mode it started in.
    if (!rules_.accelerated_compositing)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Only the handlers that read the rules get this as data; the others need no state.
    connections_.connect(view_, "decide-policy", &PageView::on_decide_policy, this);
    connections_.connect(view_, "create", &PageView::on_create, nullptr);
    connections_.connect(view_, "permission-request", &PageView::on_permission_request, nullptr);
    connections_.connect(view_, "script-dialog", &PageView::on_script_dialog, nullptr);
    connections_.connect(view_, "web-process-terminated", &PageView::on_web_process_terminated, this);
}

// A container may still hold the view, and dropping the last reference may emit signals. The
// handlers therefore go first, while this object is still whole.
PageView::~PageView() {
    connections_.disconnect_all();
    g_object_unref(view_);
}

void PageView::load_start() {
    std::string page = rules_.origin + "/index.html";
    webkit_web_view_load_uri(view_, page.c_str());
}

auto PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) -> gboolean {
    return static_cast<PageView*>(self)->decide_navigation(decision, type);
}

// Returns TRUE on every path, having used or ignored the decision, so WebKit does not decide for
// itself.
auto PageView::decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            std::string target = uri ? uri : "";
            // Only a navigation in place may stay in the view; a new window is refused even for
            // the page's own address.
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target, rules_.origin)) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            // Links leave the window only through the system's default program.
            bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
            guint button = webkit_navigation_action_get_mouse_button(action);
            guint mods = webkit_navigation_action_get_modifiers(action);
            bool ctrl_or_shift = mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
            bool meta_or_alt = mods & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
            bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
            // Null when the target has no scheme, as with an empty address; s is then empty and
            // nothing is opened.
            char* scheme = g_uri_parse_scheme(target.c_str());
            std::string s = scheme ? scheme : "";
            g_free(scheme);
            bool openable = s == "http" || s == "https" || s == "mailto" || s == "tel";
            // Needs the primary button and no Meta, Alt or Super. Ctrl+click on an https link
            // opens it outside, and so does a plain click on one that asks for a new window; a
            // plain click on an ordinary https link does nothing. In each case the view itself
            // stays where it is.
            if ((link || new_window) && button == 1 && openable && !meta_or_alt && (new_window || ctrl_or_shift))
                rules_.open_external(target);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // A type WebKit cannot display ends the load here instead of becoming a download.
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Null tells WebKit that no view was made for the request.
auto PageView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }

auto PageView::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
    webkit_permission_request_deny(request);
    return TRUE;
}

auto PageView::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) -> gboolean {
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    // FALSE leaves the other kinds, such as prompts, to WebKit's own dialog.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The message is passed through "%s", so percent signs in the page's text stay text. A view
    // outside any window is its own toplevel, hence the check before the cast.
    GtkWidget* d = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                          GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                          webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(d), "Plovan Studio");
    // WebKit's dialog must outlive this callback, which returns before the user answers. The
    // reference and the new struct both belong to the handler and end in release().
    webkit_script_dialog_ref(dialog);
    g_signal_connect_data(d, "response", to_callback(&ShownScriptDialog::on_response),
                          new ShownScriptDialog{dialog}, &ShownScriptDialog::release, GConnectFlags(0));
    gtk_widget_show_all(d);
    return TRUE;
}

void PageView::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
    auto* page = static_cast<PageView*>(self);
    log::warn(k_shell_log_target, "Der Web-Prozess der Ansicht ist beendet; die Seite wird neu geladen",
              {{"reason", std::string(reason_name(reason))}});
    // The page comes back where it was (its route is the fragment) and learns
    // from the query that it was started again; the core's jobs went on.
    const char* current = webkit_web_view_get_uri(view);
    std::string_view uri = current ? current : "";
    // Copied out of the view's own string before the new load can replace it. Only the fragment is
    // kept, so a repeated restart does not pile up queries: "/index.html?viewRestarted=1#/a" gives
    // the same address again. From a foreign or missing address the page starts without a
    // fragment.
    std::string fragment;
    if (is_own_page(uri, page->rules_.origin))
        if (auto hash = uri.find('#'); hash != std::string_view::npos) fragment = std::string(uri.substr(hash));
    std::string next = fmt::format("{}/index.html?{}{}", page->rules_.origin, k_view_restarted_query, fragment);
    webkit_web_view_load_uri(view, next.c_str());
}

}  // namespace pv::shell::gtk
