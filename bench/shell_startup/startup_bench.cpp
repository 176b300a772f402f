// Time from exec to the page's first paint: the program's own window against a
// bare web view serving the same embedded files. Each iteration starts a child
// (this binary with --child=layered or --child=bare) that writes the monotonic
// time of its first painted frame to a pipe and ends.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <string>

#include "desktop/app_config.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/key.h"
#include "desktop/shell/page_files.h"

namespace {

int g_report_fd = -1;
std::string g_self;

auto now_ns() -> long long {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Two animation frames after the load: the first frame has been painted.
void report_after_paint(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         webkit_web_view_call_async_javascript_function(
                             v, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));", -1,
                             nullptr, nullptr, nullptr, nullptr,
                             +[](GObject*, GAsyncResult*, gpointer) {
                                 long long t = now_ns();
                                 auto n = write(g_report_fd, &t, sizeof t);
                                 (void)n;
                                 _exit(0);
                             },
                             nullptr);
                     }),
                     nullptr);
}

auto find_view(GtkWidget* widget) -> WebKitWebView* {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (GTK_IS_BIN(widget)) return find_view(gtk_bin_get_child(GTK_BIN(widget)));
    return nullptr;
}

auto run_layered() -> int {
    auto config = pv::desktop::build_app_config(pv::shell::generated::page_table());
    config.identifier = "de.tarnwick.studio.bench";
    pv::shell::Builder builder;
    builder.invoke_key(*pv::shell::make_invoke_key()).setup([](pv::shell::Host&) {
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next)
            if (auto* view = find_view(GTK_WIDGET(l->data))) report_after_paint(view);
        g_list_free(tops);
    });
    auto status = builder.run(config);
    return status ? *status : 1;
}

auto run_bare() -> int {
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
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    report_after_paint(view);
    webkit_web_view_load_uri(view, "plovan://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

// Starts the child and answers the seconds from just before exec to its first paint.
auto start_child(const char* mode) -> double {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    long long started = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execl(g_self.c_str(), g_self.c_str(), mode, fd.c_str(), nullptr);
        _exit(127);
    }
    close(fds[1]);
    long long painted = 0;
    auto n = read(fds[0], &painted, sizeof painted);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != sizeof painted) return -1;
    return static_cast<double>(painted - started) / 1e9;
}

void measure(benchmark::State& state, const char* mode) {
    for (auto _ : state) {
        double seconds = start_child(mode);
        if (seconds < 0) {
            state.SkipWithError("the child painted nothing (is there a display?)");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_StartupBareWebView(benchmark::State& state) { measure(state, "--child=bare"); }
void BM_StartupProgramWindow(benchmark::State& state) { measure(state, "--child=layered"); }
BENCHMARK(BM_StartupBareWebView)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupProgramWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char buffer[4096];
    auto len = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    g_self = len > 0 ? std::string(buffer, static_cast<std::size_t>(len)) : argv[0];
    if (argc == 3 && std::strncmp(argv[1], "--child=", 8) == 0) {
        g_report_fd = std::atoi(argv[2]);
        return std::strcmp(argv[1], "--child=bare") == 0 ? run_bare() : run_layered();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
