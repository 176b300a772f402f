// The window test of the shell on the program's own page: the real layer, the
// real configuration, set-up hook, command table and window handler, and the
// page that ships in the program. The probe reads the page by evaluating
// scripts in its web view and acts on it only as a user would, through real
// pointer and key input (xdotool) and a real close request of the window
// (the WM_DELETE_WINDOW message a window manager sends). In order:
//   1. the navigation rail is there;
//   2. Ctrl+J opens the jobs panel, which lists the prepared history; a click
//      on the rail's jobs button closes it again;
//   3. with a job running, closing "main" is held back and the page shows its
//      close dialog; "Abbrechen und beenden" calls app_close with force, the
//      job is cancelled and the program ends with 0.
// Prints "PASS <check>" / "FAIL <check>: <detail>" and ends with 0 only when
// every check passed. Screenshots of the open panel and of the dialog go into
// PV_PROBE_DIR.
//   PV_PROBE_DIR  the run's temporary folder (screenshots)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/context.h"
#include "core/error/app_error.h"
#include "core/jobs/registry.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/settings/store.h"
#include "core/util/time.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/main_window.h"
#include "desktop/process_entry.h"
#include "desktop/protocols/schemes.h"
#include "desktop/app.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/page_driver.h"
#include "tests/window/support/probe_support.h"

// Last: Xlib defines macros (Bool, True, Status …) that clash with names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::result;

const auto& k_ids = probe::k_history_ids;
constexpr const char* k_job_subject = "Fenstertest";

shell::Host* g_host = nullptr;
std::shared_ptr<AppContext> g_ctx;
std::optional<JobHandle> g_job;
bool g_close_held_back = false;
std::optional<std::string> g_app_close_body;

using probe::data_dir;
using probe::member;
using probe::prepare_history;
using probe::page_detail::main_window;
using probe::page_detail::number;
using probe::page_detail::screen_point;
using probe::page_detail::xdotool;

void finish() { probe::end_run(*g_host); }

// --- reading the page -------------------------------------------------------

auto text(const json::Value* v, std::string_view name) -> std::string {
    const auto* m = member(v, name);
    return m && m->is_string() ? m->as_string() : std::string();
}
auto flag(const json::Value* v, std::string_view name) -> bool {
    const auto* m = member(v, name);
    return m && m->is_bool() && m->as_bool();
}

// Polls the page every 200 ms, 150 times at the most, until the script's
// answer is ready; a check that never holds ends the run.
void wait_for(std::string check, std::string script, std::function<void(const json::Value&)> ready) {
    probe::page_detail::poll_page({.check = std::move(check),
                                   .script = std::move(script),
                                   .attempts = 150,
                                   .every_ms = 200,
                                   .ready = std::move(ready),
                                   .gave_up = finish});
}

// --- acting on the page -----------------------------------------------------

auto click_at(const json::Value* point) -> bool {
    auto at = point ? screen_point(number(*point, "x"), number(*point, "y")) : std::nullopt;
    if (!at) {
        result(false, "click target found");
        return false;
    }
    return xdotool({"mousemove", std::to_string(at->first), std::to_string(at->second), "sleep", "0.1", "click", "1"});
}

// A real close request, as a window manager sends it when the user closes
// the window: WM_DELETE_WINDOW of the WM_PROTOCOLS client message.
void request_close(GtkWindow* window) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    GdkDisplay* display = gdk_window_get_display(gw);
    Display* x = gdk_x11_display_get_xdisplay(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gdk_x11_window_get_xid(gw);
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(gdk_x11_get_xatom_by_name_for_display(display, "WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
    XFlush(x);
}

void screenshot(const std::string& name) {

    GtkWindow* main = main_window();
    GdkWindow* gw = main ? gtk_widget_get_window(GTK_WIDGET(main)) : nullptr;
    GdkPixbuf* shot = gw ? gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw))
                         : nullptr;
    if (!shot) {
        result(false, "screenshot " + name, "not taken");
        return;
    }
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(shot, (probe::probe_dir() / name).c_str(), "png", &error, nullptr);
    result(saved, "screenshot " + name, error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(shot);
}

// The page paints in its own time after the DOM has changed, so the picture
// is taken a little later; then the run goes on.
void screenshot_then(std::string name, std::function<void()> next) {
    struct Later {
        std::string name;
        std::function<void()> next;
    };
    g_timeout_add_full(G_PRIORITY_DEFAULT, 600, [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        screenshot(later->name);
        later->next();
        return G_SOURCE_REMOVE;
    }, new Later{std::move(name), std::move(next)}, [](gpointer data) { delete static_cast<Later*>(data); });
}

// --- the steps --------------------------------------------------------------

// The scripts answer JSON texts; "ready" says whether what they wait for is there.
constexpr const char* k_rail = R"JS((() => {
  const rail = document.querySelector('nav[data-region="rail"]');
  const jobs = document.querySelector('[data-testid="jobs-button"]');
  const view = document.querySelector('.app-view');
  const r = view ? view.getBoundingClientRect() : null;
  return JSON.stringify({
    ready: !!(rail && jobs && view),
    origin: location.protocol + '//' + location.host,
    label: rail ? rail.getAttribute('aria-label') : '',
    brand: !!(rail && rail.querySelector('.rail-brand')),
    jobsInRail: !!(rail && jobs && rail.contains(jobs)),
    jobsShortcut: jobs ? jobs.getAttribute('aria-keyshortcuts') : '',
    lamp: (document.querySelector('[data-testid="jobs-lamp"]') || {}).textContent || '',
    frame: !!document.querySelector('[data-testid="app-frame"]'),
    neutral: r ? { x: r.right - 30, y: r.bottom - 30 } : null,
  });
})())JS";

constexpr const char* k_panel = R"JS((() => {
  const panel = document.querySelector('[data-testid="jobs-panel"]');
  const rows = panel ? [...panel.querySelectorAll('[data-testid^="job-record-"]')].map((li) => ({
    id: li.getAttribute('data-testid').slice('job-record-'.length),
    title: (li.querySelector('.job-title') || {}).textContent || '',
    text: li.textContent,
  })) : [];
  return JSON.stringify({
    ready: rows.length >= 2,
    open: !!panel,
    expanded: (document.querySelector('[data-testid="jobs-button"]') || { getAttribute: () => '' }).getAttribute('aria-expanded'),
    label: panel ? panel.getAttribute('aria-label') : '',
    noneRunning: !!panel && panel.textContent.includes('Keine Aufträge.'),
    rows: JSON.stringify(rows),
  });
})())JS";

constexpr const char* k_jobs_button = R"JS((() => {
  const b = document.querySelector('[data-testid="jobs-button"]');
  const r = b ? b.getBoundingClientRect() : null;
  return JSON.stringify({ ready: !!r && r.width > 0, center: r ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null });
})())JS";

constexpr const char* k_panel_gone = R"JS((() => JSON.stringify({
  ready: !document.querySelector('[data-testid="jobs-panel"]'),
  expanded: document.querySelector('[data-testid="jobs-button"]').getAttribute('aria-expanded'),
}))())JS";

constexpr const char* k_running = R"JS((() => {
  const count = document.querySelector('[data-testid="jobs-button"] .rail-count');
  return JSON.stringify({
    ready: !!count,
    count: count ? count.textContent : '',
    lamp: (document.querySelector('[data-testid="jobs-lamp"]') || {}).textContent || '',
  });
})())JS";

constexpr const char* k_dialog = R"JS((() => {
  const d = document.querySelector('[data-testid="close-request-dialog"]');
  const quit = document.querySelector('[data-testid="close-request-quit"]');
  const r = quit ? quit.getBoundingClientRect() : null;
  return JSON.stringify({
    ready: !!(d && d.open && r && r.width > 0),
    title: d ? ((d.querySelector('.dialog-title') || {}).textContent || '') : '',
    text: d ? ((d.querySelector('.dialog-body p') || {}).textContent || '') : '',
    jobs: d ? JSON.stringify([...d.querySelectorAll('.close-request-jobs li')].map((li) => li.textContent)) : '',
    quitText: quit ? quit.textContent : '',
    bodyShown: !!(d && d.querySelector('.dialog-body') &&
                  d.querySelector('.dialog-body').clientHeight >= d.querySelector('.dialog-body').scrollHeight),
    quit: r ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null,
  });
})())JS";

void step_close_dialog();

void step_start_job() {
    auto job = start_job(g_ctx->jobs, JobKind::LibraryScan, k_job_subject, "library:scan", true);
    result(job.has_value(), "a job starts");
    if (!job) {
        finish();
        return;
    }
    g_job.emplace(std::move(*job));
    // The job's worker: ends the job as cancelled once it is asked to stop.
    g_timeout_add(100, [](gpointer) -> gboolean {
        if (!g_job) return G_SOURCE_REMOVE;
        if (!g_job->is_cancelled()) return G_SOURCE_CONTINUE;
        fail_job(std::move(*g_job), AppError{AppError::Cancelled{}});
        g_job.reset();
        return G_SOURCE_REMOVE;
    }, nullptr);
    wait_for("rail: the running job counted", k_running, [](const json::Value& a) {
        result(text(&a, "count") == "1", "rail: the running job counted", text(&a, "count"));
        result(text(&a, "lamp") == "läuft", "rail: the lamp says the job runs", text(&a, "lamp"));
        GtkWindow* main = main_window();
        if (!main) {
            result(false, "main window found");
            finish();
            return;
        }
        request_close(main);
        step_close_dialog();
    });
}

void step_close_dialog() {
    wait_for("close request: the page's close dialog", k_dialog, [](const json::Value& a) {
        GtkWindow* main = main_window();
        result(g_close_held_back, "close request: held back by the window handler");
        result(main && gtk_widget_get_visible(GTK_WIDGET(main)), "close request: the window stays open");
        result(text(&a, "title") == "Aufträge laufen noch", "close dialog: title", text(&a, "title"));
        result(text(&a, "text") ==
                   "Noch 1 Auftrag läuft. Wenn du jetzt beendest, wird er abgebrochen und aufgeräumt.",
               "close dialog: text", text(&a, "text"));
        result(text(&a, "jobs") == std::string("[\"Bibliothek einlesen · ") + k_job_subject + "\"]",
               "close dialog: lists the running job", text(&a, "jobs"));
        result(text(&a, "quitText") == "Abbrechen und beenden", "close dialog: quit button", text(&a, "quitText"));
        result(flag(&a, "bodyShown"), "close dialog: its text is laid out in full");
        // "Abbrechen und beenden": app_close with force ends the run.
        const json::Value* quit = member(&a, "quit");
        std::optional<json::Value> at = quit ? std::optional<json::Value>(*quit) : std::nullopt;
        screenshot_then("shell-page-close-dialog.png", [at] {
            if (!click_at(at ? &*at : nullptr)) finish();
        });
    });
}

void check_rows(const json::Value& a) {
    auto rows = json::parse(text(&a, "rows"));
    const auto& list = rows && rows->is_array() ? rows->as_array() : json::Value::Array{};
    result(list.size() == 2, "jobs panel: exactly the two records of the history", text(&a, "rows"));
    struct Expected {
        const char* id;
        const char* title;
        const char* word;
    };
    const Expected expected[] = {{k_ids[0], "Druckdatei · Motiv", "fertig"},
                                 {k_ids[1], "Bibliothek einlesen · Bibliothek", "abgebrochen"}};
    for (std::size_t i = 0; i < 2 && i < list.size(); ++i) {
        auto name = "jobs panel: record " + std::to_string(i + 1) + " (newest first)";
        result(text(&list[i], "id") == expected[i].id && text(&list[i], "title") == expected[i].title &&
                   text(&list[i], "text").find(expected[i].word) != std::string::npos,
               name, json::to_text(list[i], json::Style::Compact));
    }
}

void step_jobs_panel(const json::Value& rail) {
    // A click into the page gives it the keyboard, as the user's first click would.
    if (!click_at(member(&rail, "neutral")) || !xdotool({"key", "ctrl+j"})) {
        finish();
        return;
    }
    wait_for("jobs panel: Ctrl+J opens it with the prepared history", k_panel, [](const json::Value& a) {
        result(flag(&a, "open") && text(&a, "expanded") == "true", "jobs panel: Ctrl+J opens it",
               json::to_text(a, json::Style::Compact));
        result(text(&a, "label") == "Aufträge", "jobs panel: labelled", text(&a, "label"));
        result(flag(&a, "noneRunning"), "jobs panel: no running job");
        check_rows(a);
        screenshot_then("shell-page-jobs.png", [] {
            wait_for("jobs button: found", k_jobs_button, [](const json::Value& b) {
                if (!click_at(member(&b, "center"))) {
                    finish();
                    return;
                }
                wait_for("jobs button: a click closes the panel", k_panel_gone, [](const json::Value& c) {
                    result(text(&c, "expanded") == "false", "jobs button: a click closes the panel",
                           text(&c, "expanded"));
                    step_start_job();
                });
            });
        });
    });
}

void step_rail() {
    wait_for("rail: rendered", k_rail, [](const json::Value& a) {
        result(text(&a, "origin") == "plovan://localhost", "page: on its own origin", text(&a, "origin"));
        result(flag(&a, "frame"), "page: the application frame is rendered");
        result(text(&a, "label") == "Bereiche", "rail: rendered as the navigation \"Bereiche\"", text(&a, "label"));
        result(flag(&a, "brand"), "rail: carries the brand");
        result(flag(&a, "jobsInRail") && text(&a, "jobsShortcut") == "Control+J", "rail: carries the jobs button",
               json::to_text(a, json::Style::Compact));
        result(text(&a, "lamp") == "keine Aufträge", "rail: the lamp says no job runs", text(&a, "lamp"));
        step_jobs_panel(a);
    });
}

// Lets the real window handler decide, and notes whether it held the close back.
void window_event(shell::Host& host, shell::WindowEvent& event) {
    desktop::handle_main_window_event(host, event);
    if (auto* close = std::get_if<shell::CloseRequested>(&event.event); close && event.label == "main")
        g_close_held_back = g_close_held_back || close->prevent;
}

// The real command table; app_close is noted on its way there.
auto handle(shell::Host& host, std::shared_ptr<shell::Call> call) -> bool {
    if (call->name() == "app_close") g_app_close_body = call->body();
    return commands::invoke_handler(host, std::move(call));
}

// What the history file holds after the run: the forced close's job, newest
// first, ended as cancelled, above the prepared records.
void check_history_after() {
    std::ifstream in(data_dir() / "jobs-history.json");
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto doc = json::parse(bytes.str());
    const auto* list = doc && doc->is_array() ? &doc->as_array() : nullptr;
    bool ok = list && list->size() == 3 && text(member(&(*list)[0], "info"), "subject") == k_job_subject &&
              text(&(*list)[0], "outcome") == "cancelled" && text(member(&(*list)[1], "info"), "id") == k_ids[0] &&
              text(member(&(*list)[2], "info"), "id") == k_ids[1];
    result(ok, "history: the cancelled job recorded above the earlier ones", bytes.str());
}

}  // namespace

int main() {
    auto key = probe::start_process();
    if (!key) return 1;
    prepare_history();
    // A fresh data folder would send the page to the first-start assistant, which has no rail.
    result(probe::page_detail::mark_onboarded(), "settings.json: the first start is done");

    auto config = probe::program_config("de.tarnwick.studio.shell-page");
    auto builder = probe::program_builder(*key, config.identifier);
    builder.on_window_event(window_event)
        .setup([](shell::Host& host) {
            g_host = &host;
            probe::setup_real_app(host, {}, [](shell::Host&, std::shared_ptr<AppContext> ctx) { g_ctx = std::move(ctx); });
            probe::fail_after(host, 120, "finished in time", "a step of the page did not complete");
            if (!g_ctx) {
                result(false, "application context loaded");
                return;
            }
            step_rail();
        })
        .invoke_handler(handle);
    auto status = builder.run(config);
    g_job.reset();
    g_ctx.reset();
    if (probe::start_failed(status)) return 1;
    auto body = g_app_close_body ? json::parse(*g_app_close_body) : std::expected<json::Value, json::Error>();
    const auto* force = body ? member(member(&*body, "req"), "force") : nullptr;
    result(force && force->is_bool() && force->as_bool(), "close dialog: quitting calls app_close with force",
           g_app_close_body.value_or("(no call)"));
    result(*status == 0, "the forced close ends the program with 0", std::to_string(*status));
    check_history_after();
    return probe::failed ? 1 : *status;
}
