// The layer over GTK 3 and WebKitGTK 4.1: the application object with its
// single-instance guard, the windows with their web views, the page and call
// schemes, the injected bridge, and the host operations.

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <thread>

#include "desktop/shell/acl.h"
#include "desktop/shell/app.h"
#include "desktop/shell/bridge_script.h"
#include "desktop/shell/call.h"
#include "desktop/shell/page_files.h"
#include "desktop/shell/resource_dir.h"
#include "desktop/shell/window_state.h"

namespace pv::shell {
namespace {

namespace fs = std::filesystem;

template <class F>
auto to_callback(F* f) -> GCallback {
    return reinterpret_cast<GCallback>(f);
}

// ---- main-thread queue ---------------------------------------------------

struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool scheduled = false;
};

auto main_queue() -> MainQueue& {
    static MainQueue q;
    return q;
}

std::thread::id g_main_thread = std::this_thread::get_id();

auto drain_main_queue(gpointer) -> gboolean {
    auto& q = main_queue();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.work);
        q.scheduled = false;
    }
    for (auto& w : batch) w();
    return G_SOURCE_REMOVE;
}

// Runs work on the main thread and waits for its result; directly when already there.
template <class F>
auto run_on_main(F work) -> decltype(work()) {
    if (on_main_thread()) return work();
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto future = task->get_future();
    post_to_main([task] { (*task)(); });
    return future.get();
}

// ---- scheme responses --------------------------------------------------------

void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    auto* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& h : response.headers) {
        if (g_ascii_strcasecmp(h.name.c_str(), "Content-Type") == 0) {
            // The web view wants the bare type here; the charset travels in the header.
            std::string mime = h.value.substr(0, h.value.find(';'));
            while (!mime.empty() && mime.back() == ' ') mime.pop_back();
            webkit_uri_scheme_response_set_content_type(r, mime.c_str());
            soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
        } else {
            // "Content-Length" too: for HEAD it names the full length over an empty body.
            soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
        }
    }
    webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(stream);
}

auto request_headers(WebKitURISchemeRequest* request) -> std::vector<Header> {
    std::vector<Header> out;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    if (!h) return out;
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
            static_cast<std::vector<Header>*>(data)->push_back({name, value});
        },
        &out);
    return out;
}

auto request_body(WebKitURISchemeRequest* request) -> std::string {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char buffer[65536];
    for (;;) {
        gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    g_object_unref(stream);
    return body;
}

auto method_of(WebKitURISchemeRequest* request) -> std::string {
    const char* m = webkit_uri_scheme_request_get_http_method(request);
    return m ? m : "GET";
}

class GtkSchemeResponder final : public SchemeResponder {
public:
    explicit GtkSchemeResponder(WebKitURISchemeRequest* request)
        : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))) {}
    ~GtkSchemeResponder() override {
        // A handler that never answered still owes the page an answer.
        if (!responded_.exchange(true)) {
            auto* request = request_;
            post_to_main([request] {
                finish_request(request, SchemeResponse{404, {{"Content-Type", "text/plain; charset=utf-8"},
                                                             {"Cache-Control", "no-store"}}, {}});
                g_object_unref(request);
            });
        } else {
            auto* request = request_;
            post_to_main([request] { g_object_unref(request); });
        }
    }
    void respond(SchemeResponse response) override {
        if (responded_.exchange(true)) return;
        auto* request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request_));
        post_to_main([request, response = std::move(response)]() mutable {
            finish_request(request, std::move(response));
            g_object_unref(request);
        });
    }

private:
    WebKitURISchemeRequest* request_;
    std::atomic<bool> responded_{false};
};

// ---- colour scheme ---------------------------------------------------------

// The page's light or dark theme follows the desktop's choice: the portal's
// "color-scheme" (1 dark, 2 light, 0 no preference, which keeps the theme's own).
void apply_colour_scheme(GVariant* value) {
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    if (!value) return;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        guint32 scheme = g_variant_get_uint32(value);
        if (scheme == 1 || scheme == 2)
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1, nullptr);
    }
    g_variant_unref(value);
}

void follow_system_colour_scheme() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    g_dbus_connection_call(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (!reply) return;  // no portal: the theme stays as it is
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            g_variant_unref(reply);
            apply_colour_scheme(value);
        },
        nullptr);
    g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings", "SettingChanged",
        "/org/freedesktop/portal/desktop", "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer) {
            const char* name_space = nullptr;
            const char* key = nullptr;
            GVariant* value = nullptr;
            g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
            if (g_strcmp0(key, "color-scheme") == 0)
                apply_colour_scheme(value);
            else if (value)
                g_variant_unref(value);
        },
        nullptr, nullptr);
    // The connection stays referenced for the whole run, so the subscription lives as long.
}

// ---- windows ---------------------------------------------------------------------

struct ShellWindow {
    WindowConfig config;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowState state;
    bool drop_pending = false;  // drag-drop asked for the files; the next data is the drop
    int drop_x = 0;             // logical pixels of the drop
    int drop_y = 0;
};

class GtkHost;

// One page call carried by a POST to ipc://localhost/<command>.
class PageCall final : public CallBase {
public:
    PageCall(CallParts parts, WebKitURISchemeRequest* request, WebKitWebView* view, std::string origin)
        : CallBase(std::move(parts)),
          request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))),
          origin_(std::move(origin)) {
        g_weak_ref_init(&view_, view);
    }
    ~PageCall() override {
        answer_if_unanswered();
        auto* request = request_;
        post_to_main([request] { g_object_unref(request); });
        g_weak_ref_clear(&view_);
    }

    static auto answer_response(const Answer& answer, const std::string& origin) -> SchemeResponse {
        std::string counts;
        for (const auto& [id, count] : answer.channel_counts) {
            if (!counts.empty()) counts += ",";
            counts += fmt::format("{}={}", id, count);
        }
        const char* kind = "text";
        const char* type = "text/plain; charset=utf-8";
        int status = 400;
        switch (answer.kind) {
            case AnswerKind::Result: kind = "result"; type = "application/json"; status = 200; break;
            case AnswerKind::Error: kind = "error"; type = "application/json"; break;
            case AnswerKind::Text: break;
        }
        return SchemeResponse{status,
                              {{"Content-Type", type},
                               {"Cache-Control", "no-store"},
                               {"X-Content-Type-Options", "nosniff"},
                               {"Access-Control-Allow-Origin", origin},
                               {"Access-Control-Expose-Headers", "x-plovan-answer, x-plovan-channels"},
                               {"Vary", "Origin"},
                               {"x-plovan-answer", kind},
                               {"x-plovan-channels", counts}},
                              answer.body};
    }

protected:
    void deliver_answer(Answer answer) override {
        auto* request = static_cast<WebKitURISchemeRequest*>(g_object_ref(request_));
        post_to_main([request, response = answer_response(answer, origin_)]() mutable {
            finish_request(request, std::move(response));
            g_object_unref(request);
        });
    }

    auto deliver_message(std::uint32_t channel, std::uint64_t seq, std::string json)
        -> std::expected<void, std::string> override {
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
        if (!view) return std::unexpected(std::string("Fenster geschlossen"));
        post_to_main([view, channel, seq, json = std::move(json)] {
            GVariantDict args;
            g_variant_dict_init(&args, nullptr);
            g_variant_dict_insert(&args, "channel", "u", channel);
            g_variant_dict_insert(&args, "seq", "d", static_cast<double>(seq));
            g_variant_dict_insert(&args, "text", "s", json.c_str());
            webkit_web_view_call_async_javascript_function(
                view, "window.__plovanShell && window.__plovanShell.message(channel, seq, text);", -1,
                g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
            g_object_unref(view);
        });
        return {};
    }

private:
    WebKitURISchemeRequest* request_;
    GWeakRef view_;
    std::string origin_;
};

class GtkHost final : public Host {
public:
    GtkHost(const AppConfig& config, Builder::Parts& parts) : config_(config), parts_(parts) {}

    auto run() -> std::expected<int, std::string>;
    auto restart_requested() const -> bool { return restart_; }

    // Host
    auto emit(std::string_view event, std::string payload_json) -> std::expected<void, std::string> override {
        post_to_main([this, event = std::string(event), payload = std::move(payload_json)] {
            for (auto& w : windows_) {
                if (!w.view) continue;
                GVariantDict args;
                g_variant_dict_init(&args, nullptr);
                g_variant_dict_insert(&args, "name", "s", event.c_str());
                g_variant_dict_insert(&args, "text", "s", payload.c_str());
                webkit_web_view_call_async_javascript_function(
                    w.view, "window.__plovanShell && window.__plovanShell.event(name, text);", -1,
                    g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        });
        return {};
    }

    void exit(int status) override {
        post_to_main([this, status] {
            exit_status_ = status;
            quit();
        });
    }

    void restart() override {
        post_to_main([this] {
            restart_ = true;
            quit();
        });
    }

    void restart_into(std::filesystem::path executable) override {
        post_to_main([this, executable = std::move(executable)] {
            restart_ = true;
            restart_executable_ = executable;
            quit();
        });
    }
    auto restart_executable() const -> const std::optional<std::filesystem::path>& { return restart_executable_; }

    auto has_window(std::string_view label) -> bool override {
        return run_on_main([&] { return find_window(label) != nullptr; });
    }
    void window_unminimize(std::string_view label) override {
        post_to_main([this, label = std::string(label)] {
            if (auto* w = find_window(label); w && w->window) gtk_window_deiconify(w->window);
        });
    }
    void window_focus(std::string_view label) override {
        post_to_main([this, label = std::string(label)] {
            if (auto* w = find_window(label); w && w->window)
                gtk_window_present_with_time(w->window, GDK_CURRENT_TIME);
        });
    }
    auto window_scale_factor(std::string_view label) -> std::optional<double> override {
        return run_on_main([&]() -> std::optional<double> {
            auto* w = find_window(label);
            if (!w || !w->window) return std::nullopt;
            return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window)));
        });
    }

    void show_message(MessageDialog dialog, std::function<void()> on_closed) override {
        post_to_main([this, dialog = std::move(dialog), on_closed = std::move(on_closed)]() mutable {
            GtkMessageType type = GTK_MESSAGE_INFO;
            switch (dialog.kind) {
                case MessageKind::Info: type = GTK_MESSAGE_INFO; break;
                case MessageKind::Warning: type = GTK_MESSAGE_WARNING; break;
                case MessageKind::Error: type = GTK_MESSAGE_ERROR; break;
            }
            auto* main = find_window("main");
            GtkWidget* d = gtk_message_dialog_new(main ? main->window : nullptr, GTK_DIALOG_MODAL, type,
                                                  GTK_BUTTONS_OK, "%s", dialog.text.c_str());
            gtk_window_set_title(GTK_WINDOW(d), dialog.title.c_str());
            if (!main) gtk_application_add_window(app_, GTK_WINDOW(d));
            // The dialog holds the application: closing "main" first must neither end
            // the run nor lose the callback (the start failure ends with status 1 here).
            g_application_hold(G_APPLICATION(app_));
            struct Pending {
                std::function<void()> on_closed;
                GApplication* app;
            };
            auto* pending = new Pending{std::move(on_closed), G_APPLICATION(app_)};
            g_signal_connect(d, "response", to_callback(+[](GtkDialog* self, gint, gpointer) {
                                 gtk_widget_destroy(GTK_WIDGET(self));
                             }),
                             nullptr);
            // Destroyed by the answer or together with its parent: the callback runs once either way.
            g_signal_connect_data(
                d, "destroy", to_callback(+[](GtkWidget*, gpointer data) {
                    auto* p = static_cast<Pending*>(data);
                    if (p->on_closed) std::exchange(p->on_closed, nullptr)();
                }),
                pending,
                [](gpointer data, GClosure*) {
                    auto* p = static_cast<Pending*>(data);
                    g_application_release(p->app);
                    delete p;
                },
                GConnectFlags(0));
            gtk_widget_show_all(d);
        });
    }

    auto pick_save_file(SaveDialog dialog) -> std::optional<fs::path> override {
        auto paths = choose(GTK_FILE_CHOOSER_ACTION_SAVE, dialog.title, dialog.proposed_name, dialog.filter, false);
        if (paths.empty()) return std::nullopt;
        return paths.front();
    }
    auto pick_folder(FolderDialog dialog) -> std::optional<fs::path> override {
        auto paths = choose(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, dialog.title, {}, std::nullopt, false);
        if (paths.empty()) return std::nullopt;
        return paths.front();
    }
    auto pick_files(OpenDialog dialog) -> std::vector<fs::path> override {
        return choose(GTK_FILE_CHOOSER_ACTION_OPEN, dialog.title, {}, dialog.filter, dialog.multiple);
    }

    auto open_path(const fs::path& path) -> std::expected<void, std::string> override {
        GFile* file = g_file_new_for_path(path.c_str());
        char* uri = g_file_get_uri(file);
        g_object_unref(file);
        auto result = open_url(uri);
        g_free(uri);
        return result;
    }
    auto open_url(std::string_view url) -> std::expected<void, std::string> override {
        return run_on_main([url = std::string(url)]() -> std::expected<void, std::string> {
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
            std::string message = error ? error->message : "unbekannt";
            g_clear_error(&error);
            return std::unexpected(message);
        });
    }
    auto reveal(const fs::path& path) -> std::expected<void, std::string> override {
        GFile* file = g_file_new_for_path(path.c_str());
        char* uri = g_file_get_uri(file);
        g_object_unref(file);
        std::string item = uri;
        g_free(uri);
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus) {
            const char* items[] = {item.c_str(), nullptr};
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                &error);
            g_object_unref(bus);
            if (reply) {
                g_variant_unref(reply);
                return {};
            }
        }
        g_clear_error(&error);
        // No file manager service: open the folder that holds the item.
        return open_path(path.parent_path());
    }

    auto resource_dir() -> std::expected<fs::path, std::string> override {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected(ec.message());
        return find_resource_dir(exe, ResourcePlaces{.installed_relative = PV_INSTALLED_RESOURCES,
                                                     .build_tree = PV_BUILD_TREE,
                                                     .source_resources = PV_SOURCE_RESOURCES});
    }

    auto package_version() -> std::string override { return config_.version; }

    // callbacks
    void activate();
    void on_ipc_request(WebKitURISchemeRequest* request);
    void on_page_request(WebKitURISchemeRequest* request);
    auto label_of(WebKitWebView* view) -> std::string {
        for (auto& w : windows_)
            if (w.view == view) return w.config.label;
        return {};
    }
    auto find_window(std::string_view label) -> ShellWindow* {
        for (auto& w : windows_)
            if (w.config.label == label && w.window) return &w;
        return nullptr;
    }
    auto on_close_request(ShellWindow& w) -> bool;
    auto decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> bool;

    const AppConfig& config_;
    Builder::Parts& parts_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::deque<ShellWindow> windows_;  // stable addresses for signal data
    bool activated_ = false;
    bool restart_ = false;
    std::optional<std::filesystem::path> restart_executable_;
    int exit_status_ = 0;

private:
    void quit() {
        save_window_states();
        if (app_) g_application_quit(G_APPLICATION(app_));
    }
    void create_context();
    void create_window(const WindowConfig& config, const WindowStates& saved);
    // None when the program named no file or no configuration folder.
    auto window_state_path() const -> std::optional<fs::path>;
    void save_window_states();
    auto choose(GtkFileChooserAction action, const std::string& title, const std::string& name,
                const std::optional<FileFilter>& filter, bool multiple) -> std::vector<fs::path>;
};

auto GtkHost::choose(GtkFileChooserAction action, const std::string& title, const std::string& name,
                     const std::optional<FileFilter>& filter, bool multiple) -> std::vector<fs::path> {
    auto promise = std::make_shared<std::promise<std::vector<fs::path>>>();
    auto future = promise->get_future();
    auto show = [this, action, title, name, filter, multiple, promise] {
        auto* main = find_window("main");
        const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Speichern" : "_Auswählen";
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(title.c_str(), main ? main->window : nullptr, action, accept, "_Abbrechen");
        auto* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
        }
        if (filter) {
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, filter->name.c_str());
            for (const auto& ext : filter->extensions) {
                std::string pattern = "*.";
                for (char c : ext) {  // both cases, since the file names come from users
                    char lo = g_ascii_tolower(c), up = g_ascii_toupper(c);
                    pattern += lo == up ? std::string(1, c) : fmt::format("[{}{}]", lo, up);
                }
                gtk_file_filter_add_pattern(f, pattern.c_str());
            }
            gtk_file_chooser_add_filter(chooser, f);
        }
        auto* held = new std::shared_ptr<std::promise<std::vector<fs::path>>>(promise);
        g_signal_connect(native, "response", to_callback(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                             auto* p = static_cast<std::shared_ptr<std::promise<std::vector<fs::path>>>*>(data);
                             std::vector<fs::path> paths;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                                 for (GSList* it = files; it; it = it->next) {
                                     char* path = g_file_get_path(G_FILE(it->data));
                                     if (path) paths.emplace_back(path);  // not a local file: dropped
                                     g_free(path);
                                 }
                                 g_slist_free_full(files, g_object_unref);
                             }
                             (*p)->set_value(std::move(paths));
                             delete p;
                             g_object_unref(dialog);
                         }),
                         held);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    };
    // The dialogs are for workers; on the main thread waiting would stall the loop.
    if (on_main_thread()) return {};
    post_to_main(std::move(show));
    return future.get();
}

auto GtkHost::window_state_path() const -> std::optional<fs::path> {
    if (parts_.window_state_file.empty() || parts_.folders.config.empty()) return std::nullopt;
    return parts_.folders.config / parts_.window_state_file;
}

void GtkHost::save_window_states() {
    const auto path = window_state_path();
    if (!path) return;
    WindowStates states;
    if (auto old = parts_.files.read(*path)) states = parse_window_states(*old);
    bool any = false;
    for (auto& w : windows_) {
        if (!w.window) continue;
        if (w.state.width > 0 && w.state.height > 0) {
            w.state.visible = gtk_widget_get_visible(GTK_WIDGET(w.window));
            w.state.decorations = gtk_window_get_decorated(w.window);
            states[w.config.label] = w.state;
            any = true;
        }
    }
    if (any) (void)parts_.files.write(*path, format_window_states(states));
}

void GtkHost::create_context() {
    const auto& folders = parts_.folders;
    WebKitWebsiteDataManager* manager = nullptr;
    if (folders.data.empty() || folders.cache.empty()) {
        manager = webkit_website_data_manager_new_ephemeral();
    } else {
        std::string data = (folders.data / "webview").string();
        std::string cache = (folders.cache / "webview").string();
        manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
    }
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    auto secure = [&](const std::string& scheme) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    };

    webkit_web_context_register_uri_scheme(
        context_, config_.page_scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkHost*>(self)->on_page_request(request); },
        this, nullptr);
    secure(config_.page_scheme);
    webkit_web_context_register_uri_scheme(
        context_, "ipc",
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkHost*>(self)->on_ipc_request(request); },
        this, nullptr);
    secure("ipc");

    for (auto& [name, handler] : parts_.schemes) {
        struct Registration {
            GtkHost* host;
            std::string scheme;
            SchemeHandler* handler;
        };
        auto* reg = new Registration{this, name, &handler};
        webkit_web_context_register_uri_scheme(
            context_, name.c_str(),
            [](WebKitURISchemeRequest* request, gpointer data) {
                auto* r = static_cast<Registration*>(data);
                SchemeRequest req;
                req.scheme = r->scheme;
                req.method = method_of(request);
                req.uri = webkit_uri_scheme_request_get_uri(request);
                const char* path = webkit_uri_scheme_request_get_path(request);
                req.path = path && *path ? path : "/";
                req.headers = request_headers(request);
                req.window_label = r->host->label_of(webkit_uri_scheme_request_get_web_view(request));
                (*r->handler)(*r->host, req, std::make_shared<GtkSchemeResponder>(request));
            },
            reg, [](gpointer data) { delete static_cast<Registration*>(data); });
        secure(name);
    }

    // No downloads: the page has nothing to download, and a link must not save files.
    g_signal_connect(context_, "download-started",
                     to_callback(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         webkit_download_cancel(download);
                     }),
                     nullptr);
}

void GtkHost::on_page_request(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = serve_page_file(config_.page, config_.csp, read_registered_resource, method_of(request),
                                    path ? path : "/");
    finish_request(request, std::move(response));
}

void GtkHost::on_ipc_request(WebKitURISchemeRequest* request) {
    std::string origin = config_.page_origin();
    std::string method = method_of(request);
    if (method == "OPTIONS") {
        finish_request(request, SchemeResponse{204,
                                               {{"Content-Type", "text/plain; charset=utf-8"},
                                                {"Access-Control-Allow-Origin", origin},
                                                {"Access-Control-Allow-Methods", "POST"},
                                                {"Access-Control-Allow-Headers", "*"},
                                                {"Vary", "Origin"}},
                                               {}});
        return;
    }

    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string name = raw_path ? raw_path : "";
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (char* decoded = g_uri_unescape_string(name.c_str(), nullptr)) {
        name = decoded;
        g_free(decoded);
    }

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    CallParts parts;
    parts.name = name;
    parts.window_label = label_of(view);
    parts.headers = request_headers(request);
    auto content_type = find_header(parts.headers, "Content-Type");
    parts.body_kind = content_type && content_type->starts_with("application/json") ? BodyKind::Json : BodyKind::Raw;
    parts.body = request_body(request);
    if (parts.body_kind == BodyKind::Json && parts.body.empty()) parts.body = "{}";

    CallFacts facts{name, find_header(parts.headers, "x-plovan-key"), find_header(parts.headers, "Origin"),
                    parts.window_label};
    auto verdict = method == "POST" ? check_call(facts, parts_.key, origin, config_.acl) : Verdict::NotAllowed;
    // A refusal may be read by whoever sent the call, so that it learns why;
    // answers of commands go to the page's own origin only.
    auto call = std::make_shared<PageCall>(std::move(parts), request, view, verdict == Verdict::Pass ? origin : "*");
    if (method != "POST") {
        call->answer_text(fmt::format("Aufruf {} abgelehnt: nur POST", name));
        return;
    }
    if (verdict != Verdict::Pass) {
        call->answer_text(refusal_text(verdict, name));
        return;
    }
    if (!parts_.invoke || !parts_.invoke(*this, call)) call->answer_text(refusal_text(Verdict::NotFound, name));
}

auto GtkHost::on_close_request(ShellWindow& w) -> bool {
    if (parts_.window_event) {
        WindowEvent event{w.config.label, CloseRequested{}};
        parts_.window_event(*this, event);
        if (std::get<CloseRequested>(event.event).prevent) return true;
    }
    save_window_states();
    return false;
}

auto is_own_page(std::string_view uri, std::string_view origin) -> bool {
    return uri == origin || (uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/');
}

auto GtkHost::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> bool {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            std::string target = uri ? uri : "";
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target, config_.page_origin())) {
                webkit_policy_decision_use(decision);
                return true;
            }
            // Links leave the window only through the system's default program.
            bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
            guint button = webkit_navigation_action_get_mouse_button(action);
            guint mods = webkit_navigation_action_get_modifiers(action);
            bool ctrl_or_shift = mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
            bool meta_or_alt = mods & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
            bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
            char* scheme = g_uri_parse_scheme(target.c_str());
            std::string s = scheme ? scheme : "";
            g_free(scheme);
            bool openable = s == "http" || s == "https" || s == "mailto" || s == "tel";
            if ((link || new_window) && button == 1 && openable && !meta_or_alt && (new_window || ctrl_or_shift))
                (void)open_url(target);
            webkit_policy_decision_ignore(decision);
            return true;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);
                return true;
            }
            webkit_policy_decision_use(decision);
            return true;
        }
    }
    webkit_policy_decision_ignore(decision);
    return true;
}

// The work area (the screen without panels) of the monitor a saved geometry
// lies on: the nearest one when it lies on none, the primary one without a
// position. Empty when the display names no monitor.
auto work_area_for(const WindowState& state) -> ScreenArea {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkMonitor* monitor = nullptr;
    if (state.x && state.y)
        monitor = gdk_display_get_monitor_at_point(display, *state.x + state.width / 2, *state.y + state.height / 2);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return ScreenArea{area.x, area.y, area.width, area.height};
}

void GtkHost::create_window(const WindowConfig& wc, const WindowStates& saved) {
    windows_.push_back(ShellWindow{wc, nullptr, nullptr, {}});
    ShellWindow& w = windows_.back();
    GtkWidget* window = gtk_application_window_new(app_);
    w.window = GTK_WINDOW(window);
    gtk_window_set_title(w.window, wc.title.c_str());
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(w.window, wc.resizable);
    if (config_.window_icon_rgba.size() == 32 * 32 * 4) {
        GBytes* bytes = g_bytes_new_static(config_.window_icon_rgba.data(), config_.window_icon_rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
        gtk_window_set_icon(w.window, icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }

    auto it = saved.find(wc.label);
    w.state = WindowState{wc.width, wc.height, std::nullopt, std::nullopt, false, true, wc.decorations, false};
    if (it != saved.end()) w.state = fit_to_work_area(it->second, work_area_for(it->second));
    gtk_window_set_default_size(w.window, std::max(w.state.width, wc.min_width),
                                std::max(w.state.height, wc.min_height));
    gtk_window_set_decorated(w.window, w.state.decorations);
    if (w.state.x && w.state.y)
        gtk_window_move(w.window, *w.state.x, *w.state.y);
    else
        gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
    if (w.state.maximized) gtk_window_maximize(w.window);
    if (w.state.fullscreen) gtk_window_fullscreen(w.window);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script = bridge_script(parts_.key, config_.page_origin());
    std::string pattern = config_.page_origin() + "/*";
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
    g_object_unref(content);
    w.view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    g_signal_connect(view, "decide-policy",
                     to_callback(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) {
                         return static_cast<gboolean>(static_cast<GtkHost*>(self)->decide_policy(d, t));
                     }),
                     this);
    g_signal_connect(view, "create", to_callback(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                         return static_cast<GtkWidget*>(nullptr);
                     }),
                     nullptr);
    g_signal_connect(view, "permission-request",
                     to_callback(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                         webkit_permission_request_deny(request);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "script-dialog", to_callback(+[](WebKitWebView* v, WebKitScriptDialog* dialog, gpointer) -> gboolean {
                         auto type = webkit_script_dialog_get_dialog_type(dialog);
                         if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
                         bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
                         GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                         GtkWidget* d = gtk_message_dialog_new(
                             GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL,
                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                             webkit_script_dialog_get_message(dialog));
                         gtk_window_set_title(GTK_WINDOW(d), "Plovan Studio");
                         webkit_script_dialog_ref(dialog);
                         g_signal_connect(d, "response", to_callback(+[](GtkDialog* self, gint response, gpointer data) {
                                              auto* sd = static_cast<WebKitScriptDialog*>(data);
                                              if (webkit_script_dialog_get_dialog_type(sd) ==
                                                  WEBKIT_SCRIPT_DIALOG_CONFIRM)
                                                  webkit_script_dialog_confirm_set_confirmed(
                                                      sd, response == GTK_RESPONSE_OK);
                                              webkit_script_dialog_close(sd);
                                              webkit_script_dialog_unref(sd);
                                              gtk_widget_destroy(GTK_WIDGET(self));
                                          }),
                                          dialog);
                         gtk_widget_show_all(d);
                         return TRUE;
                     }),
                     nullptr);

    if (wc.file_drops) {
        // A drop of files becomes a window event instead of reaching the page.
        // The web view asks for the drag's data while it moves too, so only data
        // that this handler itself asked for at the drop counts as dropped.
        g_signal_connect(view, "drag-drop",
                         to_callback(+[](GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                                         gpointer data) -> gboolean {
                             auto* sw = static_cast<ShellWindow*>(data);
                             GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
                             bool has_files = false;
                             for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next)
                                 if (GDK_POINTER_TO_ATOM(t->data) == uri_list) has_files = true;
                             if (!has_files) return FALSE;  // text and the like: the page's own business
                             sw->drop_pending = true;
                             sw->drop_x = x;
                             sw->drop_y = y;
                             gtk_drag_get_data(widget, drag, uri_list, time);
                             return TRUE;
                         }),
                         &w);
        struct DropData {
            GtkHost* host;
            ShellWindow* window;
        };
        g_signal_connect_data(
            view, "drag-data-received",
            to_callback(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* selection, guint,
                            guint time, gpointer data) {
                auto* d = static_cast<DropData*>(data);
                if (!d->window->drop_pending) return;
                d->window->drop_pending = false;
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
                gtk_drag_finish(drag, !drop.paths.empty(), FALSE, time);
                if (drop.paths.empty() || !d->host->parts_.window_event) return;
                double scale = gtk_widget_get_scale_factor(widget);
                drop.x = d->window->drop_x * scale;
                drop.y = d->window->drop_y * scale;
                WindowEvent event{d->window->config.label, std::move(drop)};
                d->host->parts_.window_event(*d->host, event);
            }),
            new DropData{this, &w}, [](gpointer data, GClosure*) { delete static_cast<DropData*>(data); },
            GConnectFlags(0));
    }

    struct CloseData {
        GtkHost* host;
        ShellWindow* window;
    };
    g_signal_connect_data(window, "delete-event", to_callback(+[](GtkWidget*, GdkEvent*, gpointer data) {
                              auto* d = static_cast<CloseData*>(data);
                              return static_cast<gboolean>(d->host->on_close_request(*d->window));
                          }),
                          new CloseData{this, &w}, [](gpointer data, GClosure*) { delete static_cast<CloseData*>(data); },
                          GConnectFlags(0));
    g_signal_connect(window, "configure-event", to_callback(+[](GtkWidget* widget, GdkEventConfigure*, gpointer data) {
                         auto* sw = static_cast<ShellWindow*>(data);
                         if (!sw->state.maximized && !sw->state.fullscreen) {
                             int width = 0, height = 0, x = 0, y = 0;
                             gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
                             gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
                             sw->state.width = width;
                             sw->state.height = height;
                             sw->state.x = x;
                             sw->state.y = y;
                         }
                         return FALSE;
                     }),
                     &w);
    g_signal_connect(window, "window-state-event",
                     to_callback(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
                         auto* sw = static_cast<ShellWindow*>(data);
                         sw->state.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
                         sw->state.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
                         return FALSE;
                     }),
                     &w);
    g_signal_connect(window, "destroy", to_callback(+[](GtkWidget*, gpointer data) {
                         auto* sw = static_cast<ShellWindow*>(data);
                         sw->window = nullptr;
                         sw->view = nullptr;
                     }),
                     &w);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
}

void GtkHost::activate() {
    if (activated_) {
        // A second start handed over to this instance.
        if (parts_.single_instance) parts_.single_instance(*this, {}, {});
        return;
    }
    activated_ = true;
    if (config_.page.register_resources) config_.page.register_resources();
    follow_system_colour_scheme();
    create_context();
    WindowStates saved;
    if (const auto path = window_state_path())
        if (auto text = parts_.files.read(*path)) saved = parse_window_states(*text);
    for (const auto& wc : config_.windows) create_window(wc, saved);

    if (parts_.setup) parts_.setup(*this);

    std::string page = config_.page_origin() + "/index.html";
    for (auto& w : windows_) {
        webkit_web_view_load_uri(w.view, page.c_str());
        gtk_widget_show_all(GTK_WIDGET(w.window));
        // "main" always shows at start: a state saved while it was hidden must not
        // leave the user with a running program and no window.
        if (!w.state.visible && w.config.label != "main")
            gtk_widget_hide(GTK_WIDGET(w.window));
        else if (w.config.label == "main")
            gtk_window_present(w.window);
    }
}

auto GtkHost::run() -> std::expected<int, std::string> {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("keine grafische Anzeige verfügbar"));
    app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app_, "activate",
                     to_callback(+[](GApplication*, gpointer self) { static_cast<GtkHost*>(self)->activate(); }), this);
    // Only the program's name: arguments are never read, neither here nor handed over.
    char* argv[] = {const_cast<char*>(config_.executable_name.c_str()), nullptr};
    int status = g_application_run(G_APPLICATION(app_), 1, argv);
    if (status != 0 && !activated_) {
        g_object_unref(app_);
        app_ = nullptr;
        return std::unexpected(fmt::format("Anwendung nicht gestartet (Status {})", status));
    }
    // Gives up the bus name before a restart, so that the new process does
    // not hand over to this one.
    for (auto& w : windows_)
        if (w.window) gtk_widget_destroy(GTK_WIDGET(w.window));
    g_object_unref(app_);
    app_ = nullptr;
    if (context_) g_object_unref(context_);
    context_ = nullptr;
    return exit_status_;
}

}  // namespace

auto read_registered_resource(std::string_view resource) -> std::expected<std::string, std::string> {
    std::string name(resource);
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        std::string message = error ? error->message : "unbekannt";
        g_clear_error(&error);
        return std::unexpected(std::move(message));
    }
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data, size);
    g_bytes_unref(bytes);
    return out;
}

void post_to_main(std::function<void()> work) {
    auto& q = main_queue();
    std::lock_guard lock(q.mutex);
    q.work.push_back(std::move(work));
    if (!q.scheduled) {
        q.scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
    }
}

auto on_main_thread() -> bool { return std::this_thread::get_id() == g_main_thread; }

auto Builder::invoke_key(std::string key) -> Builder& {
    parts_.key = std::move(key);
    return *this;
}
auto Builder::folders(ShellFolders folders) -> Builder& {
    parts_.folders = std::move(folders);
    return *this;
}

auto Builder::single_instance(SingleInstanceHandler handler) -> Builder& {
    parts_.single_instance = std::move(handler);
    return *this;
}
auto Builder::window_state(std::string file_name, WindowStateFlags, FileAccess files) -> Builder& {
    parts_.window_state_file = std::move(file_name);
    parts_.files = std::move(files);
    return *this;
}
auto Builder::scheme(std::string name, SchemeHandler handler) -> Builder& {
    parts_.schemes.emplace_back(std::move(name), std::move(handler));
    return *this;
}
auto Builder::on_window_event(WindowEventHandler handler) -> Builder& {
    parts_.window_event = std::move(handler);
    return *this;
}
auto Builder::setup(SetupHook hook) -> Builder& {
    parts_.setup = std::move(hook);
    return *this;
}
auto Builder::invoke_handler(InvokeHandler handler) -> Builder& {
    parts_.invoke = std::move(handler);
    return *this;
}

auto Builder::run(const AppConfig& config) -> std::expected<int, std::string> {
    g_main_thread = std::this_thread::get_id();
    if (parts_.key.empty()) return std::unexpected(std::string("kein Aufrufschlüssel"));
    int status = 0;
    bool restart = false;
    std::optional<std::filesystem::path> executable;
    {
        GtkHost host(config, parts_);
        auto result = host.run();
        if (!result) return result;
        status = *result;
        restart = host.restart_requested();
        executable = host.restart_executable();
    }
    if (!restart) return status;
    if (executable) {
        // The updated program, not /proc/self/exe, which still is the old image.
        char* args[] = {const_cast<char*>(executable->c_str()), nullptr};
        ::execv(executable->c_str(), args);
        return std::unexpected(fmt::format("Neustart fehlgeschlagen: {}", std::strerror(errno)));
    }
    char* argv[] = {const_cast<char*>(config.executable_name.c_str()), nullptr};
    ::execv("/proc/self/exe", argv);
    return std::unexpected(fmt::format("Neustart fehlgeschlagen: {}", std::strerror(errno)));
}

}  // namespace pv::shell
