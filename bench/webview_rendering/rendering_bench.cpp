// One web view showing a page that keeps the compositor busy (a few hundred
// layers with transforms and opacity, a canvas drawn every frame, scrolling),
// for a number of seconds under the hardware-acceleration policy given. It
// prints the policy in effect, the web process's threads, the frames the page
// drew, whether the window shows them, the web process's terminations (a dead process is replaced, as the
// program does) and its resident memory at the end.
//   bench_webview_rendering <default|never|always> <seconds>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// The 300 boxes fill rows of 20, 64 px apart: box 45 lands at left 5 * 64 = 320 and top 2 * 64 =
// 128. The delay of (i % 13) / 10 s staggers their animations. Each frame requests the next, so
// drawing goes on by itself, and scrolling moves 250 px a second, back to the top every 12 s. The
// count sits on window because the host's script reads and resets it there.
const char* k_page = R"(<!doctype html><meta charset="utf-8"><style>
body { margin: 0; height: 4000px; background: #202020; }
.b { position: absolute; width: 60px; height: 60px; border-radius: 12px; will-change: transform, opacity;
     background: linear-gradient(45deg, #e66, #66e); animation: spin 1.3s linear infinite; }
@keyframes spin { from { transform: rotate(0) scale(1); opacity: 1; } to { transform: rotate(360deg) scale(.6); opacity: .3; } }
canvas { position: fixed; right: 0; top: 0; }
</style><canvas width="600" height="600"></canvas><script>
for (let i = 0; i < 300; i++) { const d = document.createElement('div'); d.className = 'b';
  d.style.left = (i % 20) * 64 + 'px'; d.style.top = Math.floor(i / 20) * 64 + 'px';
  d.style.animationDelay = (i % 13) / 10 + 's'; document.body.appendChild(d); }
const c = document.querySelector('canvas').getContext('2d'); window.frames_drawn = 0;
function frame(t) { window.frames_drawn++; c.clearRect(0, 0, 600, 600);
  for (let i = 0; i < 200; i++) { c.fillStyle = `hsl(${(t / 10 + i * 7) % 360},70%,50%)`;
    c.fillRect(300 + Math.sin(t / 300 + i) * 250, 300 + Math.cos(t / 470 + i) * 250, 30, 30); }
  window.scrollTo(0, (t / 4) % 3000); requestAnimationFrame(frame); }
requestAnimationFrame(frame);
</script>)";

// Both totals outlive a replaced web process, and they change only in callbacks of the GTK main
// loop, so they need no lock.
int g_terminations = 0;
long g_frames = 0;

// Finds the web process by scanning /proc for a direct child of this program and gives its pid, or
// 0 when there is none. Entries without a readable stat file are not processes and are passed
// over.
auto web_process() -> int {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last closing one.
        auto close = line.rfind(')');
        int ppid = 0;
        char state = 0;
        // The kernel cuts a command name to 15 characters, hence the missing end of the name;
        // matching the full one would find nothing.
        if (line.find("(WebKitWebProces") == std::string::npos || close == std::string::npos) continue;
        // A zombie keeps its stat entry until it is reaped, so state Z is left out and a
        // terminated process is not taken for its replacement.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state != 'Z')
            return std::atoi(e.path().filename().c_str());
    }
    return 0;
}

void print_threads(int pid) {
    std::map<std::string, int> names;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Threads of the same name are counted together, so four of one name print once with "
        // x4".
        ++names[name];
    }
    std::printf("web process threads:");
    for (const auto& [name, n] : names) std::printf(" %s%s", name.c_str(), n > 1 ? (" x" + std::to_string(n)).c_str() : "");
    std::printf("\n");
}

// Whether the window shows the page: distinct colours of a grid of its pixels
// (the page's background alone is one).
void print_colours(GtkWidget* window) {
    GdkWindow* gw = gtk_widget_get_window(window);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    if (!shot) return;
    std::map<unsigned, int> colours;
    int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* px = gdk_pixbuf_get_pixels(shot);
    // Every eighth pixel in both directions is enough: a 1280 x 800 window gives 160 * 100 = 16000
    // samples.
    for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 8)
        for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 8) {
            // Rows may be padded, so the row offset comes from the stride and not from width times
            // channels.
            const guchar* p = px + y * stride + x * n;
            // Red, green and blue are packed into one key, so the background #202020 counts as
            // 0x202020; an alpha channel is ignored.
            ++colours[(unsigned{p[0]} << 16) | (unsigned{p[1]} << 8) | p[2]];
        }
    g_object_unref(shot);
    std::printf("window shows %zu colours\n", colours.size());
}

void print_rss(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) std::printf("web process %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "bench_webview_rendering <default|never|always> <seconds>\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Any other word, "default" included, leaves the policy the library starts with. It is set
    // before the page is loaded.
    if (std::strcmp(argv[1], "never") == 0)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    else if (std::strcmp(argv[1], "always") == 0)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    // The order follows the values of WebKit's policy enum, which is the index here: on demand 0,
    // always 1, never 2.
    const char* names[] = {"on-demand", "always", "never"};
    std::printf("policy in effect: %s\n", names[webkit_settings_get_hardware_acceleration_policy(settings)]);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason r, gpointer) {
        ++g_terminations;
        std::printf("web process terminated (reason %d)\n", static_cast<int>(r));
        // Loading the page again makes WebKit start a new web process, so the load goes on for the
        // rest of the run.
        webkit_web_view_load_html(v, k_page, "about:blank");
    }), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, k_page, "about:blank");

    // Runs once, after the page has had five seconds to start its threads; a shorter run ends
    // before it prints.
    g_timeout_add_seconds(5, [](gpointer) -> gboolean {
        if (int pid = web_process()) print_threads(pid);
        return G_SOURCE_REMOVE;
    }, nullptr);
    // Frames are read once a second, so a replaced process only loses its last second.
    g_timeout_add_seconds(1, [](gpointer v) -> gboolean {
        // The script answers the frames since the last read and sets the count back to zero, so
        // the answers can be summed: 60 and then 58 make 118, also across a replaced process. The
        // first part turns a count the page has not defined yet into 0.
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(v), "window.frames_drawn = window.frames_drawn || 0, (() => { const n = window.frames_drawn; window.frames_drawn = 0; return n; })()", -1, nullptr, nullptr, nullptr,
            [](GObject* s, GAsyncResult* r, gpointer) {
                // A failed evaluation gives null, and that second then adds nothing. The value
                // belongs to the caller and is released after reading.
                if (JSCValue* n = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(s), r, nullptr)) {
                    g_frames += jsc_value_to_int32(n);
                    g_object_unref(n);
                }
            }, nullptr);
        return G_SOURCE_CONTINUE;
    }, view);
    // Static, so that the callback below can read it without a capture; a lambda with captures
    // would not convert to the C function pointer GLib takes.
    static int seconds = std::atoi(argv[2]);
    g_timeout_add_seconds(seconds, [](gpointer w) -> gboolean {
        // The window is read before the loop ends, while it is still on the screen.
        print_colours(GTK_WIDGET(w));
        if (int pid = web_process()) print_rss(pid);
        std::printf("seconds %d, frames %ld (%.1f a second), terminations %d\n", seconds, g_frames,
                    static_cast<double>(g_frames) / seconds, g_terminations);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, window);
    gtk_main();
    return 0;
}
