// The window test program of the settings and file commands: the real layer,
// the real configuration and command table with a test page. The first run
// changes a setting and exports the diagnostics through a real save dialog,
// which this program fills in; then it restarts, and the new process reads the
// setting back. Prints "PASS <check>" or "FAIL <check>: <detail>" lines and
// ends with 0 only when every check passed.
//   PV_PROBE_DIR  folder for the run's folders and the exported archive

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/app/context.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/boot/startup_config.h"
#include "desktop/commands/table.h"
#include "desktop/lib/app_state.h"
#include "desktop/process_entry.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/key.h"
#include "tests/support/test_context.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/probe_support.h"
#include "tests/window/support/toplevel.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;


shell::Host* g_host = nullptr;

using probe::result;
using probe::probe_dir;

constexpr probe::TwoRuns k_runs{"PV_PROBE_RESTARTED"};
auto restarted() -> bool { return k_runs.restarted(); }

// The context of the run from fixed folders below the probe folder, so that
// the restarted process finds the settings file the first one wrote.
auto load_probe_context() -> std::shared_ptr<AppContext> {
    const auto base = probe_dir() / "app";
    auto c = testing::test_config(base);
    c.folders.home_dir.clear();
    if (const char* home = std::getenv("HOME")) c.folders.home_dir = home;
    c.folders.documents_dir = c.folders.home_dir / "Dokumente";
    c.packs_dir = base / "packs";
    c.platform.os_version = "Linux (Fenstertest)";
    c.host_policy = std::make_shared<const HostPolicy>(boot::builtin_host_policy());
    c.endpoints = boot::builtin_endpoints();
    auto app = testing::make_test_context(std::move(c), nullptr, make_runtime());
    if (!app) result(false, "the context loads");
    return app;
}

// Fills in the save dialog of diagnostics_export as a user would.
void answer_save_dialog(GtkWindow* dialog) {
    result(GTK_IS_FILE_CHOOSER(dialog) && GTK_IS_DIALOG(dialog), "save dialog shown");
    if (!GTK_IS_FILE_CHOOSER(dialog) || !GTK_IS_DIALOG(dialog)) return;
    GtkWindow* parent = gtk_window_get_transient_for(dialog);
    result(parent && g_strcmp0(gtk_window_get_title(parent), "Plovan Studio") == 0, "save dialog parent is main");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gchar* proposed = gtk_file_chooser_get_current_name(chooser);
    result(g_strcmp0(proposed, "plovan-studio-diagnose.zip") == 0, "save dialog proposes the archive name",
           proposed ? proposed : "(none)");
    g_free(proposed);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    result(filter && g_strcmp0(gtk_file_filter_get_name(filter), "ZIP-Datei") == 0, "save dialog filter ZIP-Datei");
    const auto out = probe_dir() / "export";
    fs::create_directories(out);
    probe::save_in_chooser(dialog, out, "diagnose-test.zip");
}

void report(shell::Call& call) {
    if (probe::page_checks(call.body(), restarted() ? "after restart: " : "first run: ") == 0)
        result(false, "page checks", "no results: " + call.body());
    call.answer_result("null");
    k_runs.after_report(*g_host);
}

}  // namespace

int main() {
    return probe::verdict(probe::run_app({
        .config = probe::probe_app_config("de.tarnwick.studio.filesprobe", "allow-probe", {"probe_phase", "probe_report"}),
        .setup =
            [](shell::Host& host) {
                host.manage(std::make_shared<desktop::AppState>(desktop::AppState{load_probe_context()}));
                if (!restarted()) probe::answer_when_shown("Diagnose speichern", 300, "save dialog shown", answer_save_dialog);
            },
        .host = &g_host,
        // The runner bounds the run.
        .timeout_seconds = 0,
        .handler = probe::own_then_table({{"probe_phase", [](shell::Call& call) { k_runs.answer_phase(call); }},
                                          {"probe_report", report}}),
    }));
}
