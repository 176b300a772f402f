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
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/app_state.h"
#include "desktop/lib/main_window.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/key.h"
#include "tests/support/test_context.h"
#include "tests/window/support/drag_files.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;

// One check as the page reports it; the field names given below are the JSON keys the page has to
// use.
struct Result {
    std::string name;
    bool ok = false;
    std::string detail;
};
struct Report {
    // Names the step the page has reached and decides in handle() what happens next.
    std::string phase;
    std::vector<Result> results;
};

}  // namespace

// A specialisation of a pv::json template cannot be written inside the unnamed namespace, which is
// why that namespace is closed above and opened again below.
template <>
inline constexpr auto pv::json::members<Result> = pv::json::fields(
    pv::json::field("name", &Result::name), pv::json::field("ok", &Result::ok), pv::json::field("detail", &Result::detail));
template <>
inline constexpr auto pv::json::members<Report> = pv::json::fields(pv::json::field("phase", &Report::phase),
                                                                   pv::json::field("results", &Report::results));

namespace {

// Set in the setup step; finish() goes through it unchecked and so may run only after that.
shell::Host* g_host = nullptr;
// Holds the running job that makes the first close be refused. It is empty if the job could not be
// started.
std::optional<JobHandle> g_job;

using probe::result;
using probe::probe_dir;

using probe::find_main_window;

void finish() { g_host->exit(probe::failed ? 1 : 0); }

// Two files and a folder; the missing one is left out of the drop.
void drag_files_onto_main() {
    auto dir = probe_dir();
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end: 8 bytes of signature, 4 of length and 4 of chunk name make 16.
    std::ofstream(dir / "eins.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    fs::create_directories(dir / "ordner");
    probe::drag_files_onto_main({dir / "eins.png", dir / "fehlt.txt", dir / "ordner"}, 300, 150,
                                [](const std::string& what) {
                                    // A drag that fails would leave the page waiting for a drop,
                                    // so the run is ended here with the failure noted.
                                    result(false, what);
                                    finish();
                                });
}

// Takes only probe_report for itself and passes other commands to the real table. The reports
// drive the run: "listening" starts the drag, "dropped" the first close, and "closeRequested"
// checks that the window is still there, ends the job and closes again.
auto handle(shell::Host& host, std::shared_ptr<shell::Call> call) -> bool {
    if (call->name() != "probe_report") return commands::invoke_handler(host, call);
    auto args = json::parse(call->body());
    // Points into args, which therefore has to outlive it; null stands for unreadable JSON as well
    // as for a missing "req".
    const json::Value* req = args ? args->find("req") : nullptr;
    // The default-constructed expected holds an empty Report and not an error, so a missing "req"
    // would look like success here. That is why the check below tests req on its own.
    auto report = req ? json::decode<Report>(*req, json::k_from_value) : std::expected<Report, json::Error>();
    // Answered before the phase is acted on, and for an unreadable report too, so that the page's
    // call gets its reply before a step closes the window.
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
        // The pointer is tested first, so a window that is already gone counts as a failed check
        // instead of being passed to GTK.
        result(main && gtk_widget_get_visible(GTK_WIDGET(main)), "close held back while a job runs");
        // Without running jobs the next close proceeds and ends the run.
        if (g_job) complete_job(std::move(*g_job), NoResult{});
        // The handle has been moved from. Emptying the optional keeps a repeated report from
        // completing it a second time, and the close below comes last because it would be refused
        // while the job ran.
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
    // Replaced before the user folders are looked up below, because that lookup goes by the
    // identifier.
    config.identifier = "de.tarnwick.studio.droptest";
    const auto& table = commands::application_commands();
    config.permission_sets = commands::permission_sets(table);
    // The page can call probe_report only with a permission for it, so the set is defined here and
    // granted to the first capability further down.
    config.permission_sets.push_back({"allow-probe", {"probe_report"}});
    config.capabilities = commands::capabilities(table);
    // front() needs an entry, so one for "main" is made when the command table yields none.
    if (config.capabilities.empty()) config.capabilities.push_back({"main", {"main"}, {}});
    config.capabilities.front().sets.push_back("allow-probe");
    // Comes after the last change to both lists, since it works out the access rules from what
    // they hold at this moment.
    config.acl = shell::Acl::resolve(config.permission_sets, config.capabilities);

    shell::Builder builder;
    if (auto folders = boot::resolve_user_folders(config.identifier)) builder.folders(desktop::shell_folders(*folders));
    builder.invoke_key(*key)
        .single_instance(desktop::focus_main_window)
        .on_window_event(desktop::handle_main_window_event)
        .setup([](shell::Host& host) {
            g_host = &host;
            auto ctx = testing::make_test_context(testing::test_config(probe_dir() / "context"),
                                                  std::make_shared<desktop::HostEventSink>(host), make_runtime());
            if (!ctx) {
                result(false, "the context loads");
                host.exit(1);
                return;
            }
            // Started during setup, so that it is already running when the page reports "dropped"
            // and the first close is tried.
            auto job = start_job(ctx->jobs, JobKind::LibraryScan, "Fenstertest-Auftrag", "library:scan", true);
            if (job) g_job.emplace(std::move(*job));
            // Makes the context reachable for the window event handler, which would otherwise let
            // the first close through.
            host.manage(std::make_shared<desktop::AppState>(desktop::AppState{ctx}));
            // The run moves on only when the page reports, so a silent page would keep it open
            // without this limit.
            probe::fail_after(host, 90, "finished in time", "the page report or the drop did not arrive");
        })
        .invoke_handler(handle);
    auto status = builder.run(config);
    g_job.reset();
    // Has to come before *status is read, which needs a run that really started.
    if (probe::start_failed(status)) return 1;
    result(true, "the last close ended the run");
    // A failed check outweighs the status of the run; that status is passed on only when no check
    // failed.
    return probe::failed ? 1 : *status;
}
