// The window test program: the real layer, the real configuration with a test
// page and a small command table. It prints "PASS <check>" or "FAIL <check>:
// <detail>" lines and ends with 0 only when every check passed.
//   PV_PROBE_DIR  folder for the "ready" marker and the screenshot

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "desktop/app_config.h"
#include "desktop/process_entry.h"
#include "desktop/app.h"
#include "desktop/boot/folders.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/key.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;

// The invoke key of this process. The builder gets it in main, and probe_key gives it to the page.
std::string g_key;
// Labels of the windows that have reported. As a set, it counts a window that reports twice only
// once; a size of 2 stands for "main" and "other".
std::set<std::string> g_reported;
shell::Host* g_host = nullptr;
// Raised by the timer in setup for each page dialog it answers; check_dialogs expects 2 at the
// end, one alert and one confirm.
int g_page_dialogs = 0;

using probe::result;
using probe::probe_dir;

// Turns the page's results into check lines headed by the window's label. A body that can't be
// parsed, lacks a level or holds no usable entry leaves the count at 0 and becomes a failed check
// that shows the body, so a broken page cannot pass by staying silent.
void report(const std::string& body, const std::string& window) {
    // {"req":{"window":"main","results":[{"name":"…","ok":true,"detail":"…"},…]}}
    int count = 0;
    // The pointers below point into this document, so it must stay alive until the loop is done.
    auto doc = json::parse(body);
    const json::Value* req = doc ? doc->find("req") : nullptr;
    const json::Value* results = req ? req->find("results") : nullptr;
    if (results && results->is_array())
        for (const auto& item : results->as_array()) {
            const json::Value* name = item.find("name");
            const json::Value* ok = item.find("ok");
            const json::Value* detail = item.find("detail");
            // An entry without a text name and a boolean ok is skipped and not counted.
            if (!name || !name->is_string() || !ok || !ok->is_bool()) continue;
            result(ok->as_bool(), window + ": " + name->as_string(),
                   detail && detail->is_string() ? detail->as_string() : "");
            ++count;
        }
    if (count == 0) result(false, window + ": page checks", "no results: " + body);
    g_reported.insert(window);
    // Written once both windows have reported. The single-instance handler expects the same count,
    // so the second start belongs after this marker.
    if (g_reported.size() == 2) std::ofstream(probe_dir() / "ready") << "ready\n";
}

void close_other_window();

// First link in a chain of timed steps: screenshot, closing the other window, the dialogs, then
// the end of the run. Each step starts the next, so leaving one out would keep the run open until
// the time limit.
void screenshot_and_finish() {
    GtkWindow* main = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Plovan Studio") == 0 &&
            gtk_widget_get_visible(GTK_WIDGET(l->data)) && !main) {
            int w = 0, h = 0;
            gtk_window_get_size(GTK_WINDOW(l->data), &w, &h);
            // The page's message dialogs bear the same title as the main window, so the width
            // decides which one is meant.
            if (w >= 1000) main = GTK_WINDOW(l->data);
        }
    // Frees only the list; the windows in it belong to GTK.
    g_list_free(tops);
    if (!main) {
        result(false, "screenshot", "no main window");
    } else {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(main));
        int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, w, h);
        if (!shot) {
            result(false, "screenshot", "not taken");
        } else {
            // Every fourth pixel in both directions is enough to tell a drawn page from a blank
            // one: 1024 x 680 gives 256 x 170 samples. Each colour is packed as 0xRRGGBB, and
            // fewer than three different ones count as blank.
            std::set<std::uint32_t> colours;
            int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
            const guchar* px = gdk_pixbuf_get_pixels(shot);
            for (int y = 0; y < gdk_pixbuf_get_height(shot); y += 4)
                for (int x = 0; x < gdk_pixbuf_get_width(shot); x += 4) {
                    // Rows can be padded and a pixel may have three or four channels, so the
                    // address uses the stride and channel count the pixbuf reports.
                    const guchar* p = px + y * stride + x * n;
                    colours.insert((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
                }
            auto file = (probe_dir() / "screenshot.png").string();
            gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
            g_object_unref(shot);
            result(colours.size() >= 3, "screenshot not blank", std::to_string(colours.size()) + " colours");
            auto size = std::to_string(w) + "x" + std::to_string(h);
            // Set for a run that should find its saved window size again, written like "1200x800".
            // Without it, only the minimum size is checked.
            const char* expected = std::getenv("PV_PROBE_EXPECT_SIZE");
            if (expected)
                result(size == expected, "saved geometry restored", size);
            else
                result(w >= 1024 && h >= 680, "window at least 1024 x 680", size);
        }
    }
    // Reached after a failed screenshot too, so the remaining checks still run and the program
    // ends.
    close_other_window();
}

// Close requests seen for "other" only. The window-event handler raises it and holds back the
// first request.
int g_close_requests = 0;

// Gives null when no window has the title, and the last match when several do. The window remains
// GTK's and may be gone after a close, so callers look it up again in each step instead of keeping
// the pointer.
auto find_toplevel(const char* title) -> GtkWindow* {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0) found = GTK_WINDOW(l->data);
    g_list_free(tops);
    return found;
}

// Atomic because the worker thread writes it while the main thread reads it. The 0 lets the check
// tell a dialog that never returned from one that was cancelled.
std::atomic<int> g_folder_answer{0};  // 0 open, 1 nothing chosen, 2 a path
bool g_message_closed = false;

// A folder dialog from a worker, cancelled, answers nothing; a message dialog runs its callback when closed.
void check_dialogs() {
    // pick_folder waits for the user's choice, so it runs on its own thread; the main loop has to
    // stay free to show the dialog and to run the timer that cancels it.
    std::thread([] {
        auto chosen = g_host->pick_folder({"Ordner wählen (Test)"});
        g_folder_answer = chosen ? 2 : 1;
    }).detach();
    g_host->show_message({"Meldung (Test)", "Plovan Studio konnte nicht starten.\n\nTest", shell::MessageKind::Error},
                         [] { g_message_closed = true; });
    // By now both dialogs should be open. They are answered here through GTK responses, as their
    // buttons would do it.
    g_timeout_add(800, [](gpointer) {
        GtkWindow* folder = find_toplevel("Ordner wählen (Test)");
        GtkWindow* parent = folder ? gtk_window_get_transient_for(folder) : nullptr;
        result(folder && GTK_IS_DIALOG(folder), "folder dialog shown");
        result(parent && g_strcmp0(gtk_window_get_title(parent), "Plovan Studio") == 0, "dialog parent is main");
        if (folder && GTK_IS_DIALOG(folder)) gtk_dialog_response(GTK_DIALOG(folder), GTK_RESPONSE_CANCEL);
        GtkWindow* message = find_toplevel("Meldung (Test)");
        result(message && GTK_IS_MESSAGE_DIALOG(message), "message dialog shown");
        // The timer in setup leaves this dialog alone, because its title is not "Plovan Studio";
        // it is therefore not counted among the page's dialogs.
        if (message && GTK_IS_DIALOG(message)) gtk_dialog_response(GTK_DIALOG(message), GTK_RESPONSE_OK);
        // Gives the worker time to store its answer and the message's callback time to run before
        // both are read.
        g_timeout_add(300, [](gpointer) {
            result(g_folder_answer == 1, "cancelled dialog answers nothing", std::to_string(g_folder_answer.load()));
            result(g_message_closed, "closing the message runs its callback");
            result(g_page_dialogs == 2, "alert and confirm were message dialogs", std::to_string(g_page_dialogs));
            probe::end_run(*g_host);
            return G_SOURCE_REMOVE;
        }, nullptr);
        return G_SOURCE_REMOVE;
    }, nullptr);
}

// The first close request of "other" is held back by the window-event handler, the second goes through.
void close_other_window() {
    // The close is a request that the main loop handles later, so its effect is checked in a timer
    // and not right here.
    if (auto* other = find_toplevel("Anderes Fenster")) gtk_window_close(other);
    g_timeout_add(300, [](gpointer) {
        // Both halves are needed: the count shows that the request arrived, the window that it was
        // held back.
        result(g_close_requests == 1 && find_toplevel("Anderes Fenster") != nullptr, "held-back close keeps the window");
        if (auto* other = find_toplevel("Anderes Fenster")) gtk_window_close(other);
        g_timeout_add(300, [](gpointer) {
            result(g_close_requests == 2 && find_toplevel("Anderes Fenster") == nullptr, "allowed close closes the window");
            check_dialogs();
            return G_SOURCE_REMOVE;
        }, nullptr);
        return G_SOURCE_REMOVE;
    }, nullptr);
}

// Answers the probe's own commands and returns true for them; false means the name is not known
// here. In the short branches the comma operator answers the call first and then yields true.
auto handle(shell::Host& host, std::shared_ptr<shell::Call> call) -> bool {
    const auto& name = call->name();
    if (name == "probe_window") return call->answer_result("\"" + call->window_label() + "\""), true;
    // The body is inserted as it is, so it has to be JSON for the answer to be JSON.
    if (name == "probe_echo") return call->answer_result("{\"args\":" + call->body() + "}"), true;
    // Here the error is a JSON object, in the next command plain text, so the page can check that
    // both forms reach it unchanged.
    if (name == "probe_fail")
        return call->answer_error(R"({"kind":"busy","reason":"jobRunning","jobId":"j-1"})"), true;
    if (name == "probe_text")
        return call->answer_text(
                   "invalid args `req` for command `probe_text`: command probe_text missing required key req"),
               true;
    // Listed in no permission set, so the call should be refused before it gets here; this answer
    // would show that it was not.
    if (name == "probe_unlisted") return call->answer_result("\"should not run\""), true;
    if (name == "probe_key") return call->answer_result("\"" + g_key + "\""), true;
    if (name == "probe_raw") {
        // Bytes are summed unsigned, so values from 128 up count as they are. The size is given as
        // 0 unless the body arrived as raw bytes, which shows the page when it was delivered in
        // another form.
        std::uint64_t sum = 0;
        for (unsigned char c : call->body()) sum += c;
        auto meta = call->header("x-plovan-export-meta").value_or("");
        bool raw = call->body_kind() == shell::BodyKind::Raw;
        call->answer_result("{\"size\":" + std::to_string(raw ? call->body().size() : 0) + ",\"sum\":" +
                            std::to_string(sum) + ",\"meta\":\"" + meta + "\"}");
        return true;
    }
    if (name == "probe_progress") {
        auto args = json::parse(call->body());
        const json::Value* on_event = args ? args->find("onEvent") : nullptr;
        // The page passes its channel as {"onEvent":{"channelId":7}}; without an unsigned id there
        // is nothing to send on, and the call ends with an error text.
        const json::Value* id = on_event ? on_event->find("channelId") : nullptr;
        if (!id || !id->is_unsigned()) return call->answer_text("kein Kanal"), true;
        auto channel = call->channel(static_cast<std::uint32_t>(id->as_u64()));
        // From two threads in turn, as a command and its worker would send.
        std::thread([call, channel] {
            for (int i = 0; i < 50; ++i) {
                // Each message is sent from a thread of its own, joined before the next begins, so
                // n must arrive as 0 to 49 in order. The join also keeps i unchanged while the
                // thread reads it by reference.
                std::thread t([&] { (void)channel->send("{\"type\":\"progress\",\"n\":" + std::to_string(i) + "}"); });
                t.join();
            }
            // The answer follows the last send, so the page can compare the number of messages
            // with it. The thread holds its own share of the call, as the handler has returned
            // long before.
            call->answer_result("{\"sent\":50}");
        }).detach();
        return true;
    }
    // The payload has umlauts, escaped quotes and an escaped line break, which get damaged if the
    // event is quoted wrongly on its way to the page.
    if (name == "probe_emit") {
        (void)host.emit("probe:event", R"({"text":"Grüße \"ok\"\n"})");
        call->answer_result("null");
        return true;
    }
    if (name == "probe_report") {
        report(call->body(), call->window_label());
        call->answer_result("null");
        return true;
    }
    return false;
}

}  // namespace

int main() {
    auto key = probe::start_process();
    if (!key) return 1;
    g_key = *key;

    auto config = desktop::build_app_config(shell::generated::page_table());
    config.identifier = "de.tarnwick.studio.probe";
    // A copy of the first window, so whatever isn't changed below stays the same. The minimum is
    // lowered along with the size, or the copied one could keep the window larger than 400 x 300.
    shell::WindowConfig other = config.windows.front();
    other.label = "other";
    other.title = "Anderes Fenster";
    other.width = other.min_width = 400;
    other.height = other.min_height = 300;
    config.windows.push_back(other);
    // The sandboxed frame of the foreign-origin check needs frames of our own page.
    for (auto& d : config.csp)
        if (d.name == "frame-src") d.sources = "'self'";
        else if (d.name == "script-src") d.sources = "'self' plovan:";  // 'self' is nothing in a frame of no origin
    // Granted to "main" only, while the second set goes to every window through "*". A probe_echo
    // from "other" should thus be refused, and its probe_report accepted.
    config.permission_sets.push_back({"allow-probe", {"probe_echo", "probe_fail", "probe_text", "probe_raw",
                                                      "probe_progress", "probe_emit", "probe_key"}});
    config.permission_sets.push_back({"allow-probe-any", {"probe_window", "probe_report"}});
    config.capabilities = {{"main", {"main"}, {"allow-probe"}}, {"any", {"*"}, {"allow-probe-any"}}};
    // Resolved after both lists are complete; entries added later would not be part of the result.
    config.acl = shell::Acl::resolve(config.permission_sets, config.capabilities);

    shell::Builder builder;
    if (auto folders = boot::resolve_user_folders(config.identifier)) builder.folders(desktop::shell_folders(*folders));
    builder.invoke_key(g_key)
        .single_instance([](shell::Host& host, std::vector<std::string>, std::string) {
            host.window_unminimize("main");
            host.window_focus("main");
            result(g_reported.size() == 2, "second start hands over to the first");
            g_timeout_add(300, [](gpointer) { screenshot_and_finish(); return G_SOURCE_REMOVE; }, nullptr);
        })
        .window_state(".window-state.json", shell::WindowStateFlags::All, desktop::shell_file_access())
        .scheme("pvasset", [](shell::Host&, const shell::SchemeRequest& request,
                              std::shared_ptr<shell::SchemeResponder> responder) {
            // Echoes what the layer delivered, answered from another thread as a task would.
            std::thread([request, responder] {
                std::string body = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
                // Scheme, method, path, origin and window label, separated by spaces, with "-" for
                // a missing Origin header. The page can read it from x-seen only because that
                // header is exposed to other origins below.
                std::string seen = request.scheme + " " + request.method + " " + request.path + " " +
                                   request.header("Origin").value_or("-") + " " + request.window_label;
                // A HEAD answer has no body but still states the length that a GET would deliver.
                bool head = request.method == "HEAD";
                responder->respond(shell::SchemeResponse{request.path == "/shared/logo.svg" ? 200 : 404,
                                                         {{"Access-Control-Allow-Origin", "plovan://localhost"},
                                                          {"Access-Control-Expose-Headers", "x-seen"},
                                                          {"Content-Type", "image/svg+xml"},
                                                          {"Content-Length", std::to_string(body.size())},
                                                          {"x-seen", seen}},
                                                         head ? std::string() : body});
            }).detach();
        })
        .on_window_event([](shell::Host&, shell::WindowEvent& event) {
            if (auto* close = std::get_if<shell::CloseRequested>(&event.event); close && event.label == "other")
                close->prevent = ++g_close_requests == 1;
        })
        .setup([](shell::Host& host) {
            g_host = &host;
            // Restart mode: the first process restarts at once; the new one must be a
            // primary instance of its own, not a second start handing over.
            if (std::getenv("PV_PROBE_RESTART")) {
                // The restarted process inherits the variable, which is how it knows that it is
                // the second one. It must be set before the restart, or each new process would
                // restart again.
                if (!std::getenv("PV_PROBE_RESTARTED")) {
                    setenv("PV_PROBE_RESTARTED", "1", 1);
                    host.restart();
                } else {
                    result(true, "restart starts the program anew");
                    host.exit(0);
                }
                // Restart mode needs neither the dialog timer nor the time limit, as it ends right
                // here.
                return;
            }
            // Answers the page's alert and confirm dialogs the way a user clicking OK would.
            g_timeout_add(100, [](gpointer) -> gboolean {
                GList* tops = gtk_window_list_toplevels();
                for (GList* l = tops; l; l = l->next)
                    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
                        g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Plovan Studio") == 0) {
                        ++g_page_dialogs;
                        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
                    }
                g_list_free(tops);
                return G_SOURCE_CONTINUE;
            }, nullptr);
            // The only way out when a page never reports or no second start comes, since nothing
            // else then ends the run.
            probe::fail_after(host, 90, "finished in time", "the page or the second start did not arrive");
        })
        .invoke_handler(handle);
    auto status = builder.run(config);
    // A failed start is sorted out first; only after that is the status read as the program's exit
    // code.
    if (probe::start_failed(status)) return 1;
    return *status;
}
