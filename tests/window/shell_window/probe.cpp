// The window test of the shell's own objects on the program's page: the web
// process killed under the page, and the dialogs of the window answered with
// real clicks (xdotool), closed and opened again. In order:
//   1. the page shows the print check; its web process is killed by pid; a new
//      one shows the same route again, tells the user, and answers calls;
//   2. the page's save dialog is cancelled by a click; a folder dialog opens
//      in the home folder and is cancelled by a click,
//      then opened again; a save dialog (home folder, proposed name) and an
//      open dialog (filter) are accepted by a click and answer their paths;
//   3. the page's confirm and alert are answered by clicks, twice each;
//   4. a message dialog is answered by a click, twice.
// The run script fails on a Gtk-CRITICAL in the program's output.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::result;

auto home() -> fs::path { return std::getenv("HOME"); }

// The web processes this program started (the network process is another).
auto web_processes() -> std::vector<pid_t> {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!stat || !std::getline(stat, line)) continue;
        // "pid (comm) state ppid …"; the name is cut at 15 characters.
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::string comm = line.substr(open + 1, close - open - 1);
        int ppid = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == getpid() && comm.starts_with("WebKitWebProces") && state != 'Z')
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

// The first button below `widget` whose label is `label`.
auto find_button(GtkWidget* widget, const char* label) -> GtkWidget* {
    if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0 &&
        gtk_widget_is_visible(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = find_button(GTK_WIDGET(c->data), label);
    g_list_free(children);
    return found;
}

// A real click on the dialog's button, as a user gives it.
void click_button(GtkWindow* dialog, const char* label, const std::string& check) {
    GtkWidget* button = dialog ? find_button(GTK_WIDGET(dialog), label) : nullptr;
    if (!button) {
        result(false, check, std::string("no button ") + label);
        return;
    }
    int ox = 0, oy = 0, bx = 0, by = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(dialog)), &ox, &oy);
    gtk_widget_translate_coordinates(button, GTK_WIDGET(dialog), 0, 0, &bx, &by);
    GtkAllocation a{};
    gtk_widget_get_allocation(button, &a);
    probe::page_detail::xdotool({"mousemove", std::to_string(ox + bx + a.width / 2), std::to_string(oy + by + a.height / 2),
                                 "click", "1"});
}

auto current_folder(GtkWindow* dialog) -> std::string {
    char* folder = dialog && GTK_IS_FILE_CHOOSER(dialog) ? gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))
                                                         : nullptr;
    std::string out = folder ? folder : "(none)";
    g_free(folder);
    return out;
}

// A dialog of the host, opened from a worker as the commands do; its answer
// as text once the worker has it.
struct Pending {
    std::shared_future<std::string> answer;
    auto ready() const -> bool { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

template <class F>
auto on_worker(F work) -> std::shared_ptr<Pending> {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto pending = std::make_shared<Pending>(Pending{promise->get_future().share()});
    std::thread([promise, work = std::move(work)] { promise->set_value(work()); }).detach();
    return pending;
}

auto path_text(const std::optional<fs::path>& p) -> std::string { return p ? p->string() : "(nothing)"; }

// Opens the folder dialog and cancels it with a click; `round` names the attempt.
void folder_cancelled(probe::Page& page, const std::string& round) {
    auto pending = std::make_shared<std::shared_ptr<Pending>>();
    page.then([&page, pending] {
            *pending = on_worker([&page] { return path_text(page.host().pick_folder({"Ordner wählen (Test)"})); });
        })
        .dialog("Ordner wählen (Test)", [round](GtkWindow* dialog) {
            result(current_folder(dialog) == home().string(), round + ": the folder dialog opens in the home folder",
                   current_folder(dialog));
            click_button(dialog, "_Abbrechen", round + ": cancel by click");
        })
        .until(round + ": the cancelled folder dialog answers", [pending] { return (*pending)->ready(); })
        .then([pending, round] {
            auto answer = (*pending)->answer.get();
            result(answer == "(nothing)", round + ": a cancelled folder dialog answers nothing", answer);
        });
}

}  // namespace

int main() {
    return probe::run_program({.identifier = "de.tarnwick.studio.shell-window"}, [](probe::Page& page) {
        // 1. The page survives its web process.
        auto killed = std::make_shared<std::vector<pid_t>>();
        page.go("/druck")
            .wait("nav")
            .then([killed] {
                *killed = web_processes();
                result(killed->size() == 1, "one web process under the program", std::to_string(killed->size()));
                for (pid_t pid : *killed) ::kill(pid, SIGKILL);
            })
            .until("a new web process runs", [killed] {
                auto now = web_processes();
                return !now.empty() && now != *killed;
            })
            .wait_text("[data-testid=\"toast-info\"]", "Die Ansicht wurde neu gestartet")
            .eval("the restarted page calls the core",
                  "(() => { window.__probeAnswer = null; window.__PLOVAN_BRIDGE__.invoke('settings_get', {}).then("
                  " (s) => { window.__probeAnswer = { ok: typeof s === 'object' && s !== null }; },"
                  " (e) => { window.__probeAnswer = { ok: false, error: String(e) }; });"
                  " return JSON.stringify({ ready: true }); })()",
                  [](const json::Value&) {})
            .eval("the restarted page keeps its route and answers calls",
                  "JSON.stringify(window.__probeAnswer ? { ready: true, hash: location.hash, search: location.search,"
                  " answered: window.__probeAnswer.ok, error: window.__probeAnswer.error } : { ready: false })",
                  [](const json::Value& v) {
                      result(probe::text_of(probe::member(&v, "hash")) == "#/druck", "the route is kept",
                             probe::text_of(probe::member(&v, "hash")));
                      result(probe::text_of(probe::member(&v, "search")).empty(), "the restart mark is dropped",
                             probe::text_of(probe::member(&v, "search")));
                      auto* answered = probe::member(&v, "answered");
                      result(answered && answered->is_bool() && answered->as_bool(), "the core answers the new page",
                             probe::text_of(probe::member(&v, "error")));
                  });

        // 2. File dialogs, closed and opened again: first one the page asks for.
        page.go("/einstellungen/ueber")
            // The program's facts come in above the button and move it down.
            .wait_text("span.data", "/")
            .click("button", "Diagnose exportieren")
            .dialog("Diagnose speichern", [](GtkWindow* dialog) {
                result(current_folder(dialog) == home().string(), "the page's save dialog opens in the home folder",
                       current_folder(dialog));
                click_button(dialog, "_Abbrechen", "cancel the page's save dialog by click");
            })
            .until("the page's save dialog closes", [] { return probe::find_toplevel("Diagnose speichern") == nullptr; });
        folder_cancelled(page, "first");
        folder_cancelled(page, "again");
        auto saved = std::make_shared<std::shared_ptr<Pending>>();
        page.then([&page, saved] {
                *saved = on_worker([&page] {
                    return path_text(page.host().pick_save_file(
                        {"Speichern (Test)", "probe.zip", shell::FileFilter{"ZIP-Datei", {"zip"}}}));
                });
            })
            .dialog("Speichern (Test)", [](GtkWindow* dialog) {
                result(current_folder(dialog) == home().string(), "the save dialog opens in the home folder",
                       current_folder(dialog));
                click_button(dialog, "_Speichern", "save by click");
            })
            .until("the save dialog answers", [saved] { return (*saved)->ready(); })
            .then([saved] {
                auto answer = (*saved)->answer.get();
                result(answer == (home() / "probe.zip").string(), "the save dialog answers the proposed name at home",
                       answer);
            });
        auto opened = std::make_shared<std::shared_ptr<Pending>>();
        page.then([&page, opened] {
                std::ofstream(home() / "motiv.png") << "png";
                *opened = on_worker([&page] {
                    auto files = page.host().pick_files({"Öffnen (Test)", shell::FileFilter{"Bilder", {"png"}}, false});
                    return files.size() == 1 ? files.front().string() : std::to_string(files.size()) + " files";
                });
            })
            .dialog("Öffnen (Test)", [](GtkWindow* dialog) {
                result(current_folder(dialog) == home().string(), "the open dialog opens in the home folder",
                       current_folder(dialog));
                gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), (home() / "motiv.png").c_str());
            })
            .step([](probe::Page::Next next) {
                // The chooser takes a moment to show the selection.
                probe::page_detail::after_ms(600, [next] {
                    click_button(probe::find_toplevel("Öffnen (Test)"), "_Auswählen", "open by click");
                    next();
                });
            })
            .until("the open dialog answers", [opened] { return (*opened)->ready(); })
            .then([opened] {
                auto answer = (*opened)->answer.get();
                result(answer == (home() / "motiv.png").string(), "the open dialog answers the chosen file", answer);
            });

        // 3. The page's own dialogs, twice each.
        for (const char* round : {"first", "again"}) {
            auto answer = std::make_shared<std::string>();
            page.then([answer] {
                    webkit_web_view_evaluate_javascript(
                        probe::page_detail::web_view(),
                        "JSON.stringify([confirm('Wirklich? (Test)'), alert('Hinweis (Test)') === undefined])", -1,
                        nullptr, nullptr, nullptr,
                        [](GObject* source, GAsyncResult* res, gpointer data) {
                            auto* held = static_cast<std::shared_ptr<std::string>*>(data);
                            JSCValue* value =
                                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
                            if (value && jsc_value_is_string(value)) {
                                gchar* s = jsc_value_to_string(value);
                                **held = s;
                                g_free(s);
                            } else {
                                **held = "(no answer)";
                            }
                            if (value) g_object_unref(value);
                            delete held;
                        },
                        new std::shared_ptr<std::string>(answer));
                })
                .dialog("Plovan Studio", [](GtkWindow* dialog) {
                    result(GTK_IS_MESSAGE_DIALOG(dialog), "the page's confirm is a message dialog");
                    click_button(dialog, "_OK", "confirm by click");
                })
                .until(std::string(round) + ": the alert follows the confirm", [] {
                    GtkWindow* d = probe::find_toplevel("Plovan Studio");
                    return d && GTK_IS_MESSAGE_DIALOG(d) && !find_button(GTK_WIDGET(d), "_Abbrechen") &&
                           !find_button(GTK_WIDGET(d), "_Cancel");
                })
                .then([] { click_button(probe::find_toplevel("Plovan Studio"), "_OK", "alert by click"); })
                .until(std::string(round) + ": the page's dialogs answer", [answer] { return !answer->empty(); })
                .then([answer, round] {
                    result(*answer == "[true,true]", std::string(round) + ": confirm and alert answer the page", *answer);
                });
        }

        // 4. A message dialog of the host, twice.
        for (const char* round : {"first", "again"}) {
            auto closed = std::make_shared<bool>(false);
            page.then([&page, closed] {
                    page.host().show_message({"Meldung (Test)", "Test", shell::MessageKind::Error},
                                             [closed] { *closed = true; });
                })
                .dialog("Meldung (Test)", [](GtkWindow* dialog) { click_button(dialog, "_OK", "message by click"); })
                .until(std::string(round) + ": closing the message runs its callback", [closed] { return *closed; })
                .then([round] { result(true, std::string(round) + ": the message dialog closed"); });
        }
    });
}
