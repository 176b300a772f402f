// Time from exec to the page's first paint: the whole program (core, command
// table, layer and page) and the program's window alone (layer, configuration,
// page, no core behind the bridge) against a bare web view serving the same
// embedded files. Each iteration starts a child (this binary with
// --child=program, --child=layered or --child=bare) that writes the monotonic
// times of two frames to a pipe and ends: the first frame that shows the shell
// (the navigation and the view's frame) and the first that shows the view of
// the first route instead of its loading placeholder. With a configured
// library, --child=program-library is the whole program whose user goes to the
// library as soon as that first view is painted: two times more, the first
// frame that shows the library's view (its code loaded, its data maybe not yet)
// and the first that shows entries of the library's first page;
// --child=program-library-first is that start with no index cache yet, which
// ends only once the scan has written it.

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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/library/index.h"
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
// two animation frames: the frame that shows it has been painted. With `click`
// it then clicks that element, as a user would, and waits the same way for
// `after`. The time is taken in this process when the answer arrives.
constexpr const char* k_painted = R"js(
const shown = (s) => new Promise((done) => {
  const look = () => (document.querySelector(s) ? done() : requestAnimationFrame(look));
  look();
});
const painted = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
await shown(selector);
await painted();
if (click !== "") {
  document.querySelector(click).click();
  await shown(after);
  await painted();
}
)js";

constexpr const char* k_shell_shown = "[data-testid=app-frame]";
constexpr const char* k_view_shown = "[data-testid=app-frame] #main:not([aria-busy=true])";
constexpr const char* k_library_link = "[data-testid=rail-bibliothek]";
constexpr const char* k_library_shown = "[data-testid=screen-library]";
// An entry's name in a tile or a row: only entries of a page that has arrived
// have one, a page still coming shows skeletons, an empty library none.
constexpr const char* k_entries_shown =
    "[data-testid=screen-library] .library-cell:not(.library-skeleton) .library-cell-name, "
    "[data-testid=screen-library] .library-row:not(.library-skeleton) .library-row-name";

bool g_to_library = false;
// On a first start: the index cache the start's scan writes once its entries
// are shown, waited for before the child ends, so that the next start opens it.
std::string g_cache_awaited;

void end_child() {
    if (g_cache_awaited.empty()) _exit(0);
    // The scan's cache is written after its entries are applied, on a worker:
    // the child ends once the file is in place (or after a minute).
    static int polls = 0;
    g_timeout_add(50, +[](gpointer) -> gboolean {
        if (std::filesystem::exists(g_cache_awaited) || ++polls > 1200) _exit(0);
        return G_SOURCE_CONTINUE;
    }, nullptr);
}

void report_when_painted(WebKitWebView* view, const char* selector, bool last, const char* click = "",
                         const char* after = "") {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "selector", "s", selector);
    g_variant_dict_insert(&args, "click", "s", click);
    g_variant_dict_insert(&args, "after", "s", after);
    webkit_web_view_call_async_javascript_function(
        view, k_painted, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer last) {
            long long t = now_ns();
            auto n = write(g_report_fd, &t, sizeof t);
            (void)n;
            if (last) end_child();
        },
        last ? GINT_TO_POINTER(1) : nullptr);
}

void report_after_paint(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_COMMITTED) return;
                         report_when_painted(v, k_shell_shown, false);
                         report_when_painted(v, k_view_shown, !g_to_library);
                         if (!g_to_library) return;
                         // Shows only after the next call's click.
                         report_when_painted(v, k_library_shown, false);
                         report_when_painted(v, k_view_shown, true, k_library_link, k_entries_shown);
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
    // Only where the user goes to the library: its view, its first page of entries.
    double library_view = -1;
    double library = -1;
};

auto reports_of(std::string_view mode) -> std::size_t { return mode.starts_with("--child=program-library") ? 4 : 2; }

// Starts the child (this binary or another build of it) and answers the
// seconds from just before exec to its frames.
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
    long long painted[4] = {0, 0, 0, 0};
    const std::size_t want = reports_of(mode) * sizeof painted[0];
    std::size_t got = 0;
    while (got < want) {
        auto n = read(fds[0], reinterpret_cast<char*>(painted) + got, want - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != want) return {};
    auto seconds = [&](long long t) { return static_cast<double>(t - started) / 1e9; };
    if (want == 2 * sizeof painted[0]) return {seconds(painted[0]), seconds(painted[1])};
    return {seconds(painted[0]), seconds(painted[1]), seconds(painted[2]), seconds(painted[3])};
}

auto library_root(const pv::RunFolders& folders) -> std::filesystem::path {
    return folders.home_dir / "Bibliothek";
}

struct User {
    std::filesystem::path base;  // everything the user has, removed at the end
    std::filesystem::path index_cache;  // of the configured library
};

// A fresh user who has finished the first start, so that the first route is the
// start view; with `files` above 0 the user has a configured library of that
// many small files, which the start opens and scans in the background.
auto prepare_user(int files) -> std::optional<User> {
    char templ[] = "/tmp/plovan-startup-bench.XXXXXX";
    if (!mkdtemp(templ)) return std::nullopt;
    User user{templ, {}};
    for (auto [var, sub] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                            {"XDG_CACHE_HOME", "cache"}}) {
        std::filesystem::create_directories(user.base / sub);
        setenv(var, (user.base / sub).c_str(), 1);
    }
    auto folders = pv::boot::resolve_user_folders();
    if (!folders) return std::nullopt;
    const auto root = library_root(*folders);
    if (files > 0) {
        for (int i = 0; i < files; ++i) {
            const auto folder = root / fmt::format("Texte-{:02}", i % 50);
            if (i < 50) std::filesystem::create_directories(folder);
            std::ofstream(folder / fmt::format("notiz-{:06}.txt", i)) << i;
        }
        if (!pv::write_library_file(root / ".plovan/library.json", pv::LibraryFile{1, "Bibliothek", {}, {}}))
            return std::nullopt;
        user.index_cache = pv::index_cache_path(folders->cache_dir, root);
    }
    auto settings =
        pv::load_settings(pv::SettingsFolders{folders->config_dir, folders->data_dir, folders->documents_dir});
    auto changed = settings.change([&](pv::Settings& s) {
        s.onboarding.status = pv::OnboardingStatus::Done;
        if (files > 0) s.library_root = root.string();
    });
    if (!changed) return std::nullopt;
    return user;
}

auto median(std::vector<double> v) -> double {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The cases take turns, round by round, so that a load from other work falls on all of them alike.
// `other`: another build of this benchmark (say, of an earlier commit), whose
// bare view and whole program take their turns beside this one's.
auto bench_main(int rounds, int files, const std::string& other) -> int {
    auto user = prepare_user(files);
    if (!user) {
        std::fprintf(stderr, "no private user folders\n");
        return 1;
    }
    // The web processes of the last child may still be writing their caches
    // for a moment, which makes a removal meet a folder that is not empty.
    struct Removed {
        std::filesystem::path base;
        ~Removed() {
            for (int tries = 0; tries < 10; ++tries) {
                std::error_code ec;
                std::filesystem::remove_all(base, ec);
                if (!ec) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
    } removed{user->base};
    struct Case {
        std::string name;
        const char* mode;
        std::string binary = g_self;
        std::vector<double> shell{}, view{}, library_view{}, library{};  // the library's from the first paint
        std::vector<double> entries{};  // from exec to the first page of entries
        bool left_out = false;
        // The index cache is removed before each start, so the start scans the
        // library and writes it again: a first start.
        bool first_start = false;
    };
    std::vector<Case> cases = {{"bare web view", "--child=bare"},
                               {"bare web view, the program's compositing", "--child=bare-as-program"},
                               {"program window (layer, no core)", "--child=layered"},
                               {"whole program", "--child=program"}};
    if (files > 0) {
        cases.push_back({"whole program, to the library at once", "--child=program-library"});
        cases.push_back({.name = "whole program, first start (no index cache), to the library at once",
                         .mode = "--child=program-library-first",
                         .first_start = true});
    }
    if (!other.empty()) {
        cases.push_back({"bare web view of " + other, "--child=bare", other});
        cases.push_back({"whole program of " + other, "--child=program", other});
        if (files > 0)
            cases.push_back({"whole program of " + other + ", to the library at once", "--child=program-library", other});
    }
    start_child("--child=bare");  // warms the disk cache and the web process's files; not counted
    // The first start scans the library and writes its index cache before it
    // shows the entries; every counted start is a second one.
    std::optional<Painted> first_start;
    if (files > 0) {
        first_start = start_child("--child=program-library-first");
        if (first_start->library < 0 || !std::filesystem::exists(user->index_cache)) {
            std::fprintf(stderr, "the first start showed no library or wrote no index cache\n");
            return 1;
        }
    }
    for (int r = 0; r < rounds; ++r)
        for (auto& c : cases) {
            if (c.left_out) continue;
            if (c.first_start) std::filesystem::remove(user->index_cache);
            auto painted = start_child(c.mode, c.binary);
            if (c.first_start && !std::filesystem::exists(user->index_cache)) {
                std::fprintf(stderr, "%s wrote no index cache\n", c.name.c_str());
                return 1;
            }
            const bool to_library = reports_of(c.mode) > 2;
            if (to_library && r == 0 && c.binary != g_self && painted.library < 0) {
                // A build from before this case runs its window alone for the mode.
                std::fprintf(stderr, "%s: that build does not go to the library; left out\n", c.name.c_str());
                c.left_out = true;
                continue;
            }
            if (painted.shell < 0 || painted.view < 0 || (to_library && painted.library < 0)) {
                std::fprintf(stderr, "%s painted nothing (is there a display?)\n", c.name.c_str());
                return 1;
            }
            c.shell.push_back(painted.shell);
            c.view.push_back(painted.view);
            if (!to_library) continue;
            c.library_view.push_back(painted.library_view - painted.view);
            c.library.push_back(painted.library - painted.view);
            c.entries.push_back(painted.library);
        }
    const double bare_shell = median(cases[0].shell), bare_view = median(cases[0].view);
    std::printf("| case | shell painted (median of %d) | ratio | first view painted | ratio |\n", rounds);
    std::printf("| --- | --- | --- | --- | --- |\n");
    for (auto& c : cases) {
        if (c.left_out) continue;
        double shell = median(c.shell), view = median(c.view);
        std::printf("| %s | %.0f ms | %.2f x | %.0f ms | %.2f x |\n", c.name.c_str(), shell * 1e3, shell / bare_shell,
                    view * 1e3, view / bare_view);
    }
    if (files == 0) return 0;
    std::printf("\nFrom the first paint to the library painted, the user going to the library at once (the first\n"
                "start, which scanned: first paint %.0f ms, then the view %.0f ms, its first page %.0f ms):\n\n",
                first_start->view * 1e3, (first_start->library_view - first_start->view) * 1e3,
                (first_start->library - first_start->view) * 1e3);
    std::printf("| case | library view painted (median of %d) | first page of entries painted | fastest | slowest |"
                " entries from exec | against the bare paint |\n"
                "| --- | --- | --- | --- | --- | --- | --- |\n",
                rounds);
    for (auto& c : cases) {
        if (c.library.empty()) continue;
        const double entries = median(c.entries);
        std::printf("| %s | %.0f ms | %.0f ms | %.0f ms | %.0f ms | %.0f ms | %.2f x |\n", c.name.c_str(),
                    median(c.library_view) * 1e3, median(c.library) * 1e3,
                    *std::min_element(c.library.begin(), c.library.end()) * 1e3,
                    *std::max_element(c.library.begin(), c.library.end()) * 1e3, entries * 1e3, entries / bare_view);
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
        const bool first_start = std::strcmp(argv[1], "--child=program-library-first") == 0;
        g_to_library = first_start || std::strcmp(argv[1], "--child=program-library") == 0;
        if (first_start)
            if (auto folders = pv::boot::resolve_user_folders())
                g_cache_awaited = pv::index_cache_path(folders->cache_dir, library_root(*folders)).string();
        if (g_to_library || std::strcmp(argv[1], "--child=program") == 0) return run_program();
        return run_layered();
    }
    int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    int files = argc >= 3 ? std::max(0, std::atoi(argv[2])) : 0;
    return bench_main(rounds, files, argc >= 4 ? argv[3] : "");
}
