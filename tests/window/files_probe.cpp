// The window test program of the settings and file commands: the real layer,
// the real configuration and command table with a test page. The first run
// changes a setting and exports the diagnostics through a real save dialog,
// which this program fills in; then it restarts, and the new process reads the
// setting back. Prints "PASS <check>" or "FAIL <check>: <detail>" lines and
// ends with 0 only when every check passed.
//   PV_PROBE_DIR  folder for the run's folders and the exported archive

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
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
#include "tests/window/support/probe_support.h"
#include "tests/window/support/toplevel.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;

shell::Host* g_host = nullptr;

using probe::result;
using probe::probe_dir;

auto restarted() -> bool { return std::getenv("PV_PROBE_RESTARTED") != nullptr; }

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

int g_dialog_polls = 0;

// Fills in the save dialog of diagnostics_export as a user would.
gboolean answer_save_dialog(gpointer) {
    GtkWindow* dialog = probe::find_toplevel("Diagnose speichern");
    if (!dialog) {
        if (++g_dialog_polls < 300) return G_SOURCE_CONTINUE;
        result(false, "save dialog shown");
        return G_SOURCE_REMOVE;
    }
    result(GTK_IS_FILE_CHOOSER(dialog) && GTK_IS_DIALOG(dialog), "save dialog shown");
    if (!GTK_IS_FILE_CHOOSER(dialog) || !GTK_IS_DIALOG(dialog)) return G_SOURCE_REMOVE;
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
    gtk_file_chooser_set_current_folder(chooser, out.c_str());
    gtk_file_chooser_set_current_name(chooser, "diagnose-test.zip");
    // The folder is taken over by the dialog from its own loop; answer after it.
    g_timeout_add(500, [](gpointer d) {
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
    }, dialog);
    return G_SOURCE_REMOVE;
}

void report(const std::string& body) {
    static const std::regex item(R"re(\{"name":"((?:[^"\\]|\\.)*)","ok":(true|false),"detail":"((?:[^"\\]|\\.)*)"\})re");
    int count = 0;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), item); it != std::sregex_iterator(); ++it, ++count)
        result((*it)[2] == "true", std::string(restarted() ? "after restart: " : "first run: ") + (*it)[1].str(),
               (*it)[3].str());
    if (count == 0) result(false, "page checks", "no results: " + body);
}

auto handle(shell::Host& host, std::shared_ptr<shell::Call> call) -> bool {
    const auto& name = call->name();
    if (name == "probe_phase") return call->answer_result(restarted() ? "\"restarted\"" : "\"first\""), true;
    if (name == "probe_report") {
        report(call->body());
        call->answer_result("null");
        if (!restarted() && !probe::failed) {
            setenv("PV_PROBE_RESTARTED", "1", 1);
            host.restart();
        } else {
            host.exit(probe::failed ? 1 : 0);
        }
        return true;
    }
    return commands::invoke_handler(host, std::move(call));
}

}  // namespace

int main() {
    auto key = probe::start_process();
    if (!key) return 1;

    auto config = probe::probe_app_config("de.tarnwick.studio.filesprobe", "allow-probe", {"probe_phase", "probe_report"});

    shell::Builder builder;
    if (auto folders = boot::resolve_user_folders(config.identifier)) builder.folders(desktop::shell_folders(*folders));
    builder.invoke_key(*key)
        .single_instance([](shell::Host&, std::vector<std::string>, std::string) {})
        .setup([](shell::Host& host) {
            g_host = &host;
            host.manage(std::make_shared<desktop::AppState>(desktop::AppState{load_probe_context()}));
            if (!restarted()) g_timeout_add(100, answer_save_dialog, nullptr);
        })
        .invoke_handler(handle);
    auto status = builder.run(config);
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().c_str());
        return 1;
    }
    return *status;
}
