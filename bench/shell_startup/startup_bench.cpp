// Time from exec to the page's first paint: the whole program (core, command
// table, layer and page) and the program's window alone (layer, configuration,
// page, no core behind the bridge) against a bare web view serving the same
// embedded files. Each iteration starts a child (this binary with
// --child=program, --child=layered or --child=bare) that writes the monotonic
// times of two frames to a pipe and ends: the first frame that shows the shell
// (the navigation and the view's frame) and the first that shows the view of
// the first route instead of its loading placeholder.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/library/model.h"
#include "core/settings/store.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/gtk/rendering.h"
#include "desktop/shell/key.h"
#include "desktop/shell/page_files.h"

namespace {

int g_report_fd = -1;
std::string g_self;

auto now_ns() -> long long {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

auto find_view(GtkWidget* widget) -> WebKitWebView* {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (GTK_IS_BIN(widget)) return find_view(gtk_bin_get_child(GTK_BIN(widget)));
    return nullptr;
}

// From the page's commit on, waits in it until the selector matches, then for
// two animation frames: the frame that shows it has been painted. The time is
// taken in this process when the answer arrives.
constexpr const char* k_painted = R"js(
await new Promise((done) => {
  const look = () => (document.querySelector(selector) ? done() : requestAnimationFrame(look));
  look();
});
await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
)js";

constexpr const char* k_shell_shown = "[data-testid=app-frame]";
constexpr const char* k_view_shown = "[data-testid=app-frame] #main:not([aria-busy=true])";

void report_when_painted(WebKitWebView* view, const char* selector, bool last) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "selector", "s", selector);
    webkit_web_view_call_async_javascript_function(
        view, k_painted, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer last) {
            long long t = now_ns();
            auto n = write(g_report_fd, &t, sizeof t);
            (void)n;
            if (last) _exit(0);
        },
        last ? GINT_TO_POINTER(1) : nullptr);
}

void report_after_paint(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_COMMITTED) return;
                         report_when_painted(v, k_shell_shown, false);
                         report_when_painted(v, k_view_shown, true);
                     }),
                     nullptr);
}

void report_from_main_window(pv::shell::Host&) {
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (auto* view = find_view(GTK_WIDGET(l->data))) report_after_paint(view);
    g_list_free(tops);
}

auto run_layered() -> int {
    auto config = pv::desktop::build_app_config(pv::shell::generated::page_table());
    config.identifier = "de.tarnwick.studio.bench";
    pv::shell::Builder builder;
    builder.invoke_key(*pv::shell::make_invoke_key()).setup(report_from_main_window);
    auto status = builder.run(config);
    return status ? *status : 1;
}

auto run_program() -> int {
    auto status = pv::desktop::run({.identifier = "de.tarnwick.studio.bench", .after_setup = report_from_main_window});
    return status ? *status : 1;
}

// `as_program`: with the compositing the program picks for this display (none
// where GL renders in software), so that only the program's own work differs.
auto run_bare(bool as_program) -> int {
    gtk_init(nullptr, nullptr);
    static auto table = pv::shell::generated::page_table();
    table.register_resources();
    static auto config = pv::desktop::build_app_config(table);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        context, "plovan",
        [](WebKitURISchemeRequest* request, gpointer) {
            const char* path = webkit_uri_scheme_request_get_path(request);
            auto r = pv::shell::serve_page_file(table, config.csp, pv::shell::read_registered_resource, "GET",
                                                path ? path : "/");
            GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
            webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
            auto type = pv::shell::find_header(r.headers, "Content-Type").value_or("text/plain");
            webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
        },
        nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    if (as_program && pv::shell::gtk::renderer_info().software)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    report_after_paint(view);
    webkit_web_view_load_uri(view, "plovan://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

struct Painted {
    double shell = -1;  // seconds from just before exec
    double view = -1;
};

// Starts the child (this binary or another build of it) and answers the
// seconds from just before exec to its two frames.
auto start_child(const char* mode, const std::string& binary = g_self) -> Painted {
    int fds[2];
    if (pipe(fds) != 0) return {};
    long long started = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execl(binary.c_str(), binary.c_str(), mode, fd.c_str(), nullptr);
        _exit(127);
    }
    close(fds[1]);
    long long painted[2] = {0, 0};
    std::size_t got = 0;
    while (got < sizeof painted) {
        auto n = read(fds[0], reinterpret_cast<char*>(painted) + got, sizeof painted - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != sizeof painted) return {};
    return {static_cast<double>(painted[0] - started) / 1e9, static_cast<double>(painted[1] - started) / 1e9};
}

// A fresh user who has finished the first start, so that the first route is the
// start view; with `files` above 0 the user has a configured library of that
// many small files, which the start opens and scans in the background.
auto prepare_user(int files) -> bool {
    char templ[] = "/tmp/plovan-startup-bench.XXXXXX";
    if (!mkdtemp(templ)) return false;
    const std::filesystem::path base = templ;
    for (auto [var, sub] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                            {"XDG_CACHE_HOME", "cache"}}) {
        std::filesystem::create_directories(base / sub);
        setenv(var, (base / sub).c_str(), 1);
    }
    auto folders = pv::boot::resolve_user_folders();
    if (!folders) return false;
    const auto root = folders->home_dir / "Bibliothek";
    if (files > 0) {
        for (int i = 0; i < files; ++i) {
            const auto folder = root / fmt::format("Texte-{:02}", i % 50);
            if (i < 50) std::filesystem::create_directories(folder);
            std::ofstream(folder / fmt::format("notiz-{:06}.txt", i)) << i;
        }
        if (!pv::write_library_file(root / ".plovan/library.json", pv::LibraryFile{1, "Bibliothek", {}, {}}))
            return false;
    }
    auto settings =
        pv::load_settings(pv::SettingsFolders{folders->config_dir, folders->data_dir, folders->documents_dir});
    return settings
        .change([&](pv::Settings& s) {
            s.onboarding.status = pv::OnboardingStatus::Done;
            if (files > 0) s.library_root = root.string();
        })
        .has_value();
}

auto median(std::vector<double> v) -> double {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The cases take turns, round by round, so that a load from other work falls on all of them alike.
// `other`: another build of this benchmark (say, of an earlier commit), whose
// bare view and whole program take their turns beside this one's.
auto bench_main(int rounds, int files, const std::string& other) -> int {
    if (!prepare_user(files)) {
        std::fprintf(stderr, "no private user folders\n");
        return 1;
    }
    struct Case {
        std::string name;
        const char* mode;
        std::string binary = g_self;
        std::vector<double> shell{}, view{};
    };
    std::vector<Case> cases = {{"bare web view", "--child=bare"},
                               {"bare web view, the program's compositing", "--child=bare-as-program"},
                               {"program window (layer, no core)", "--child=layered"},
                               {"whole program", "--child=program"}};
    if (!other.empty()) {
        cases.push_back({"bare web view of " + other, "--child=bare", other});
        cases.push_back({"whole program of " + other, "--child=program", other});
    }
    start_child("--child=bare");  // warms the disk cache and the web process's files; not counted
    for (int r = 0; r < rounds; ++r)
        for (auto& c : cases) {
            auto painted = start_child(c.mode, c.binary);
            if (painted.shell < 0 || painted.view < 0) {
                std::fprintf(stderr, "%s painted nothing (is there a display?)\n", c.name.c_str());
                return 1;
            }
            c.shell.push_back(painted.shell);
            c.view.push_back(painted.view);
        }
    const double bare_shell = median(cases[0].shell), bare_view = median(cases[0].view);
    std::printf("| case | shell painted (median of %d) | ratio | first view painted | ratio |\n", rounds);
    std::printf("| --- | --- | --- | --- | --- |\n");
    for (auto& c : cases) {
        double shell = median(c.shell), view = median(c.view);
        std::printf("| %s | %.0f ms | %.2f x | %.0f ms | %.2f x |\n", c.name.c_str(), shell * 1e3, shell / bare_shell,
                    view * 1e3, view / bare_view);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    char buffer[4096];
    auto len = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    g_self = len > 0 ? std::string(buffer, static_cast<std::size_t>(len)) : argv[0];
    if (argc == 3 && std::strncmp(argv[1], "--child=", 8) == 0) {
        g_report_fd = std::atoi(argv[2]);
        if (std::strcmp(argv[1], "--child=bare") == 0) return run_bare(false);
        if (std::strcmp(argv[1], "--child=bare-as-program") == 0) return run_bare(true);
        return std::strcmp(argv[1], "--child=program") == 0 ? run_program() : run_layered();
    }
    int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    int files = argc >= 3 ? std::max(0, std::atoi(argv[2])) : 0;
    return bench_main(rounds, files, argc >= 4 ? argv[3] : "");
}
