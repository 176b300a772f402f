// The layer over GTK 3 and WebKitGTK 4.1: the application object with its
// single-instance guard, the windows, the web context, and the host
// operations. The windows, their page views and drop targets, the schemes and
// the file dialogs are objects of their own under gtk/, each owning its
// signal connections.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "desktop/shell/app.h"
#include "desktop/shell/bridge_script.h"
#include "core/log/log.h"
#include "desktop/shell/gtk/file_chooser.h"
#include "desktop/shell/gtk/rendering.h"
#include "desktop/shell/gtk/schemes.h"
#include "desktop/shell/gtk/signals.h"
#include "desktop/shell/gtk/window.h"
#include "desktop/shell/page_files.h"
#include "desktop/shell/resource_dir.h"
#include "desktop/shell/window_state.h"

namespace pv::shell {
namespace {

namespace fs = std::filesystem;

// ---- main-thread queue ---------------------------------------------------

struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool scheduled = false;
    // Set once the event loop has ended: nothing runs on the main thread any
    // more, so what other threads hand over is dropped instead of kept for a
    // loop that never comes.
    bool closed = false;
};

auto main_queue() -> MainQueue& {
    static MainQueue q;
    return q;
}

std::thread::id g_main_thread = std::this_thread::get_id();

// How long one pass over the queue may hold the main loop: a burst of answers
// is handed to WebKit in slices, with input and the loop's other sources
// between them, instead of in one pass as long as the burst.
constexpr std::chrono::milliseconds k_main_queue_slice{8};

auto drain_main_queue(gpointer) -> gboolean {
    auto& q = main_queue();
    const auto until = std::chrono::steady_clock::now() + k_main_queue_slice;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(q.mutex);
            if (q.work.empty()) {
                q.scheduled = false;
                return G_SOURCE_REMOVE;
            }
            // Still scheduled: the rest runs on the loop's next pass, ahead of later work.
            if (std::chrono::steady_clock::now() >= until) return G_SOURCE_CONTINUE;
            next = std::move(q.work.front());
            q.work.pop_front();
        }
        next();
    }
}

// Drops what is queued (outside the lock: a dropped function may hand over
// more on its way out) and everything handed over from now on; a thread that
// waits for the main thread then gets its fallback.
void close_main_queue() {
    auto& q = main_queue();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(q.mutex);
        q.closed = true;
        // The drain that was asked for may never come; a later run asks anew.
        q.scheduled = false;
        dropped.swap(q.work);
    }
}

void open_main_queue() {
    auto& q = main_queue();
    std::lock_guard lock(q.mutex);
    q.closed = false;
}

// Runs work on the main thread and waits for its result; directly when already
// there; `fallback` once the event loop has ended without running it.
template <class F, class R = decltype(std::declval<F>()())>
auto run_on_main(F work, R fallback) -> R {
    if (on_main_thread()) return work();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = task->get_future();
    post_to_main([task] { (*task)(); });
    task.reset();
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fallback;  // dropped unrun: the main loop has ended
    }
}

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

// ---- the host ---------------------------------------------------------------

class GtkHost final : public Host {
public:
    GtkHost(const AppConfig& config, Builder::Parts& parts)
        : config_(config), parts_(parts), schemes_(*this, config, parts, [this](WebKitWebView* view) {
              return label_of(view);
          }) {}

    auto run() -> std::expected<int, std::string>;
    auto restart_requested() const -> bool { return restart_; }
    auto restart_executable() const -> const std::optional<std::filesystem::path>& { return restart_executable_; }

    // Host
    auto emit(std::string_view event, std::string payload_json) -> std::expected<void, std::string> override {
        post_to_main([this, event = std::string(event), payload = std::move(payload_json)] {
            for (auto& w : windows_) {
                if (!w->window()) continue;
                GVariantDict args;
                g_variant_dict_init(&args, nullptr);
                g_variant_dict_insert(&args, "name", "s", event.c_str());
                g_variant_dict_insert(&args, "text", "s", payload.c_str());
                webkit_web_view_call_async_javascript_function(
                    w->view(), "window.__plovanShell && window.__plovanShell.event(name, text);", -1,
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

    auto has_window(std::string_view label) -> bool override {
        return run_on_main([&] { return find_window(label) != nullptr; }, false);
    }
    void window_unminimize(std::string_view label) override {
        post_to_main([this, label = std::string(label)] {
            if (auto* w = find_window(label)) gtk_window_deiconify(w->window());
        });
    }
    void window_focus(std::string_view label) override {
        post_to_main([this, label = std::string(label)] {
            if (auto* w = find_window(label)) gtk_window_present_with_time(w->window(), GDK_CURRENT_TIME);
        });
    }
    auto window_scale_factor(std::string_view label) -> std::optional<double> override {
        return run_on_main([&]() -> std::optional<double> {
            auto* w = find_window(label);
            if (!w) return std::nullopt;
            return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w->window())));
        }, std::optional<double>());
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
            GtkWidget* d = gtk_message_dialog_new(main ? main->window() : nullptr, GTK_DIALOG_MODAL, type,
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
            g_signal_connect(d, "response", gtk::to_callback(+[](GtkDialog* self, gint, gpointer) {
                                 gtk_widget_destroy(GTK_WIDGET(self));
                             }),
                             nullptr);
            // Destroyed by the answer or together with its parent: the callback runs once either way.
            g_signal_connect_data(
                d, "destroy", gtk::to_callback(+[](GtkWidget*, gpointer data) {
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
        auto paths = choose({GTK_FILE_CHOOSER_ACTION_SAVE, std::move(dialog.title), std::move(dialog.proposed_name),
                             std::move(dialog.filter), false});
        if (paths.empty()) return std::nullopt;
        return paths.front();
    }
    auto pick_folder(FolderDialog dialog) -> std::optional<fs::path> override {
        auto paths = choose({GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(dialog.title), {}, std::nullopt, false});
        if (paths.empty()) return std::nullopt;
        return paths.front();
    }
    auto pick_files(OpenDialog dialog) -> std::vector<fs::path> override {
        return choose({GTK_FILE_CHOOSER_ACTION_OPEN, std::move(dialog.title), {}, std::move(dialog.filter),
                       dialog.multiple});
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
        }, std::expected<void, std::string>(std::unexpected(std::string("Plovan Studio wird beendet"))));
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

private:
    void activate();
    void quit() {
        save_window_states();
        if (app_) g_application_quit(G_APPLICATION(app_));
    }
    void create_context();
    void create_window(const WindowConfig& config, const WindowStates& saved);
    auto on_close_request(gtk::ShellWindow& w) -> bool;
    void on_files_dropped(gtk::ShellWindow& w, FileDrop drop);
    auto label_of(WebKitWebView* view) -> std::string {
        for (auto& w : windows_)
            if (w->view() == view) return w->label();
        return {};
    }
    // Only a window that still exists.
    auto find_window(std::string_view label) -> gtk::ShellWindow* {
        for (auto& w : windows_)
            if (w->label() == label && w->window()) return w.get();
        return nullptr;
    }
    auto choose(gtk::ChooserRequest request) -> std::vector<fs::path> {
        return gtk::choose_files(std::move(request), [this]() -> GtkWindow* {
            auto* main = find_window("main");
            return main ? main->window() : nullptr;
        });
    }
    // None when the program named no file or no configuration folder.
    auto window_state_path() const -> std::optional<fs::path>;
    void save_window_states();

    const AppConfig& config_;
    Builder::Parts& parts_;
    gtk::SchemeGlue schemes_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    gtk::RendererInfo renderer_;
    std::vector<std::unique_ptr<gtk::ShellWindow>> windows_;
    bool activated_ = false;
    bool restart_ = false;
    std::optional<std::filesystem::path> restart_executable_;
    int exit_status_ = 0;
    gtk::SignalConnections connections_;  // of the application and the context
};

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
    for (auto& w : windows_)
        if (auto state = w->state_to_save()) {
            states[w->label()] = *state;
            any = true;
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
    schemes_.register_on(context_);
    // No downloads: the page has nothing to download, and a link must not save files.
    connections_.connect(context_, "download-started", +[](WebKitWebContext*, WebKitDownload* download, gpointer) {
        webkit_download_cancel(download);
    }, nullptr);
}

void GtkHost::create_window(const WindowConfig& wc, const WindowStates& saved) {
    gtk::PageView::Rules rules{config_.page_origin(), bridge_script(parts_.key, config_.page_origin()),
                               [this](const std::string& url) { (void)open_url(url); }, !renderer_.software};
    gtk::ShellWindow::Hooks hooks;
    hooks.close_requested = [this](gtk::ShellWindow& w) { return on_close_request(w); };
    if (parts_.window_event)
        hooks.files_dropped = [this](gtk::ShellWindow& w, FileDrop drop) { on_files_dropped(w, std::move(drop)); };
    windows_.push_back(std::make_unique<gtk::ShellWindow>(
        app_, wc, config_, saved, std::make_unique<gtk::PageView>(context_, std::move(rules)), std::move(hooks)));
}

auto GtkHost::on_close_request(gtk::ShellWindow& w) -> bool {
    if (parts_.window_event) {
        WindowEvent event{w.label(), CloseRequested{}};
        parts_.window_event(*this, event);
        if (std::get<CloseRequested>(event.event).prevent) return true;
    }
    save_window_states();
    return false;
}

void GtkHost::on_files_dropped(gtk::ShellWindow& w, FileDrop drop) {
    WindowEvent event{w.label(), std::move(drop)};
    parts_.window_event(*this, event);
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
    renderer_ = gtk::renderer_info();
    WindowStates saved;
    if (const auto path = window_state_path())
        if (auto text = parts_.files.read(*path)) saved = parse_window_states(*text);
    for (const auto& wc : config_.windows) create_window(wc, saved);
    // The web process starts while the set-up hook loads the core: the page's
    // requests are answered on this loop, so none is seen before the hook is done.
    for (auto& w : windows_) w->page().load_start();

    if (parts_.setup) parts_.setup(*this);
    // After the set-up hook, which binds the log.
    if (renderer_.software)
        log::info(gtk::k_shell_log_target, "Grafik in Software: die Ansicht zeichnet ohne Hardware-Beschleunigung",
                  {{"renderer", renderer_.renderer}});
    else
        log::info(gtk::k_shell_log_target, "Grafik mit Hardware-Beschleunigung", {{"renderer", renderer_.renderer}});

    for (auto& w : windows_) {
        gtk_widget_show_all(GTK_WIDGET(w->window()));
        // "main" always shows at start: a state saved while it was hidden must not
        // leave the user with a running program and no window.
        if (!w->state().visible && w->label() != "main")
            gtk_widget_hide(GTK_WIDGET(w->window()));
        else if (w->label() == "main")
            gtk_window_present(w->window());
    }
}

auto GtkHost::run() -> std::expected<int, std::string> {
    open_main_queue();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("keine grafische Anzeige verfügbar"));
    app_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    connections_.connect(app_, "activate", +[](GApplication*, gpointer self) {
        static_cast<GtkHost*>(self)->activate();
    }, this);
    // Only the program's name: arguments are never read, neither here nor handed over.
    char* argv[] = {const_cast<char*>(config_.executable_name.c_str()), nullptr};
    int status = g_application_run(G_APPLICATION(app_), 1, argv);
    if (status != 0 && !activated_) {
        connections_.disconnect_all();
        g_object_unref(app_);
        app_ = nullptr;
        return std::unexpected(fmt::format("Anwendung nicht gestartet (Status {})", status));
    }
    // The other threads of the run still hold this host and the windows'
    // calls: they are stopped first, while both exist, and what they hand to
    // the main thread meanwhile is dropped.
    close_main_queue();
    run_exit_steps();
    // Gives up the bus name before a restart, so that the new process does
    // not hand over to this one.
    windows_.clear();
    connections_.disconnect_all();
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
    std::unique_lock lock(q.mutex);
    if (q.closed) {
        lock.unlock();
        return;  // `work` is destroyed here, outside the lock
    }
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
