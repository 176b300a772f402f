// The window test of the command table and the main window's events: the real
// layer, configuration and command table with a small page that calls real
// commands, then a real drag of files from a second window onto "main".
// Prints "PASS <check>" / "FAIL <check>: <detail>" lines; ends with 0 only when
// every check passed.
//   PV_PROBE_DIR  a folder for the dropped files

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/app/context.h"
#include "core/jobs/registry.h"
#include "core/json/record.h"
#include "desktop/app_config.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/app_state.h"
#include "desktop/lib/main_window.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/key.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;

struct Result {
    std::string name;
    bool ok = false;
    std::string detail;
};
struct Report {
    std::string phase;
    std::vector<Result> results;
};

}  // namespace

template <>
inline constexpr auto pv::json::members<Result> = pv::json::fields(
    pv::json::field("name", &Result::name), pv::json::field("ok", &Result::ok), pv::json::field("detail", &Result::detail));
template <>
inline constexpr auto pv::json::members<Report> = pv::json::fields(pv::json::field("phase", &Report::phase),
                                                                   pv::json::field("results", &Report::results));

namespace {

shell::Host* g_host = nullptr;
std::optional<JobHandle> g_job;
std::vector<std::string> g_uris;

using probe::result;
using probe::probe_dir;

auto find_main_window() -> GtkWindow* {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Plovan Studio") == 0 && !found)
            found = GTK_WINDOW(l->data);
    g_list_free(tops);
    return found;
}

void finish() { g_host->exit(probe::failed ? 1 : 0); }

// A second window offers the files as a drag source; xdotool presses on it
// and releases over the page, as a user dragging from a file manager would.
void drag_files_onto_main() {
    auto dir = probe_dir();
    std::ofstream(dir / "eins.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    fs::create_directories(dir / "ordner");
    for (auto name : {"eins.png", "fehlt.txt", "ordner"}) {
        gchar* uri = g_filename_to_uri((dir / name).c_str(), nullptr, nullptr);
        g_uris.emplace_back(uri);
        g_free(uri);
    }

    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(source), "Quelle");
    gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
    gtk_window_move(GTK_WINDOW(source), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("Ziehen"));
    gtk_container_add(GTK_CONTAINER(source), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
                         std::vector<gchar*> uris;
                         for (auto& u : g_uris) uris.push_back(u.data());
                         uris.push_back(nullptr);
                         gtk_selection_data_set_uris(data, uris.data());
                     }),
                     nullptr);
    gtk_widget_show_all(source);

    g_timeout_add(500, [](gpointer) -> gboolean {
        GtkWindow* main = find_main_window();
        if (!main) {
            result(false, "main window found");
            finish();
            return G_SOURCE_REMOVE;
        }
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main)), &x, &y);
        auto to = [&](int dx, int dy) { return std::to_string(x + dx) + " " + std::to_string(y + dy); };
        std::string script = "mousemove 60 60 sleep 0.2 mousedown 1 sleep 0.2 mousemove 70 70 sleep 0.2 mousemove 90 90 "
                             "sleep 0.2 mousemove " + to(200, 100) + " sleep 0.3 mousemove " + to(295, 145) +
                             " sleep 0.3 mousemove " + to(300, 150) + " sleep 0.5 mouseup 1";
        std::vector<std::string> args{"xdotool"};
        for (std::size_t i = 0, j; i < script.size(); i = j + 1) {
            j = script.find(' ', i);
            if (j == std::string::npos) j = script.size();
            args.push_back(script.substr(i, j - i));
        }
        std::vector<gchar*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
            result(false, "xdotool started", error ? error->message : "");
            if (error) g_error_free(error);
            finish();
        }
        return G_SOURCE_REMOVE;
    }, nullptr);
}

auto handle(shell::Host& host, std::shared_ptr<shell::Call> call) -> bool {
    if (call->name() != "probe_report") return commands::invoke_handler(host, call);
    auto args = json::parse(call->body());
    const json::Value* req = args ? args->find("req") : nullptr;
    auto report = req ? json::decode<Report>(*req, json::k_from_value) : std::expected<Report, json::Error>();
    call->answer_result("null");
    if (!req || !report) {
        result(false, "page report readable", call->body());
        finish();
        return true;
    }
    for (const auto& r : report->results) result(r.ok, "page: " + r.name, r.detail);
    if (report->phase == "listening") {
        drag_files_onto_main();
    } else if (report->phase == "dropped") {
        // A close while the job runs is held back and announced to the page.
        if (GtkWindow* main = find_main_window()) gtk_window_close(main);
    } else if (report->phase == "closeRequested") {
        GtkWindow* main = find_main_window();
        result(main && gtk_widget_get_visible(GTK_WIDGET(main)), "close held back while a job runs");
        // Without running jobs the next close proceeds and ends the run.
        if (g_job) complete_job(std::move(*g_job), NoResult{});
        g_job.reset();
        if (main) gtk_window_close(main);
    }
    return true;
}

}  // namespace

int main() {
    auto key = shell::make_invoke_key();
    if (!key) return 1;

    auto config = desktop::build_app_config(shell::generated::page_table());
    config.identifier = "de.tarnwick.studio.droptest";
    const auto& table = commands::application_commands();
    config.permission_sets = commands::permission_sets(table);
    config.permission_sets.push_back({"allow-probe", {"probe_report"}});
    config.capabilities = commands::capabilities(table);
    if (config.capabilities.empty()) config.capabilities.push_back({"main", {"main"}, {}});
    config.capabilities.front().sets.push_back("allow-probe");
    config.acl = shell::Acl::resolve(config.permission_sets, config.capabilities);

    shell::Builder builder;
    builder.invoke_key(*key)
        .single_instance(desktop::focus_main_window)
        .on_window_event(desktop::handle_main_window_event)
        .setup([](shell::Host& host) {
            g_host = &host;
            auto ctx = std::make_shared<AppContext>();
            ctx->runtime = make_runtime();
            ctx->events = std::make_shared<desktop::HostEventSink>(host);
            ctx->jobs = std::make_shared<JobRegistry>(probe_dir() / "jobs-history.json", std::make_shared<JobsChangeForwarder>(ctx->events));
            auto job = start_job(ctx->jobs, JobKind::LibraryScan, "Fenstertest-Auftrag", "library:scan", true);
            if (job) g_job.emplace(std::move(*job));
            host.manage(std::make_shared<desktop::AppState>(desktop::AppState{ctx}));
            probe::fail_after(host, 90, "finished in time", "the page report or the drop did not arrive");
        })
        .invoke_handler(handle);
    auto status = builder.run(config);
    g_job.reset();
    if (probe::start_failed(status)) return 1;
    result(true, "the last close ended the run");
    return probe::failed ? 1 : *status;
}
