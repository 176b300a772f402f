// The window test of choosing the library root: the real layer, set-up hook,
// command table and GTK folder dialog, which this program answers with a new
// folder below the home folder. The page uses it with `initialize` true; the
// files on disk, settings.json, state.json, the events and the status are
// checked; then the program restarts and the library must open again at start.
// Prints "PASS <check>" / "FAIL <check>: <detail>" and ends with 0 only when
// every check passed.

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "core/json/reader.h"
#include "core/library/root.h"
#include "core/settings/store.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "tests/window/support/toplevel.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::member;
using probe::result;
using probe::text_of;

constexpr const char* k_restarted = "PV_LIBRARY_ROOT_PROBE_RESTARTED";
shell::Host* g_host = nullptr;
RunFolders g_folders;
int g_dialog_polls = 0;

auto restarted() -> bool { return std::getenv(k_restarted) != nullptr; }
auto chosen() -> fs::path { return g_folders.home_dir / "Neue Bibliothek"; }

auto read_text(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

auto find_toplevel(const char* title) -> GtkWindow* {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title) == 0 && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WINDOW(l->data);
    g_list_free(tops);
    return found;
}

// Picks the new folder in the dialog as a user would: into its parent, select
// it, accept.
gboolean answer_folder_dialog(gpointer) {
    GtkWindow* dialog = find_toplevel("Bibliotheksordner wählen");
    if (!dialog) {
        if (++g_dialog_polls < 300) return G_SOURCE_CONTINUE;
        result(false, "folder dialog shown");
        return G_SOURCE_REMOVE;
    }
    result(GTK_IS_FILE_CHOOSER(dialog), "folder dialog shown");
    if (!GTK_IS_FILE_CHOOSER(dialog)) return G_SOURCE_REMOVE;
    result(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
           "the dialog chooses a folder");
    probe::accept_in_chooser(GTK_WINDOW(dialog), chosen(), g_folders.home_dir);
    return G_SOURCE_REMOVE;
}

void check_first_run(const json::Value& a) {
    const auto root = chosen();
    const auto* candidate = member(a.find("candidate"), "value");
    result(text_of(member(candidate, "path")) == "~/Neue Bibliothek" && text_of(member(candidate, "problems")) == "[]" &&
               text_of(member(candidate, "initialized")) == "false",
           "library_choose_root answers the probed folder", text_of(a.find("candidate")));
    const auto used = text_of(member(a.find("used"), "value"));
    result(used.starts_with(R"({"configured":true,"root":"~/Neue Bibliothek","initialized":true,"formatVersion":1,)"),
           "library_use_root answers the new library's status", text_of(a.find("used")));
    // The core starts the follow-up rescan only once the answer is out; an answer
    // and an event travel to the page by different ways, so for a folder this
    // small the page may see the scan event first.
    const auto order = text_of(a.find("order"));
    const std::string first_two =
        R"([{"library":{"changedCount":0,"reason":"rootChanged"}},{"projects":{"projectId":null}},)";
    result(order.starts_with(first_two) && order.find(R"("answer")") != std::string::npos &&
               order.find(R"({"library":{"changedCount":0,"reason":"scan"}})") != std::string::npos,
           "events: rootChanged and projects before the answer, then the follow-up scan", order);

    bool folders = true;
    for (const char* d : {".plovan/meta", "Projekte", "Vorlagen", "3D", "Motive", "Schriften", "Paletten"})
        folders = folders && fs::is_directory(root / d);
    result(folders, "the library's folders on disk");
    result(read_text(root / "LIESMICH.txt") == k_readme_text, "LIESMICH.txt of 377 bytes");
    auto file = read_library_file(root);
    result(file && *file && (*file)->name == "Neue Bibliothek" && (*file)->collections == default_collections(),
           "library.json named after the folder with the three collections", read_text(root / ".plovan/library.json"));
    const auto quoted = "\"libraryRoot\": \"" + root.string() + "\"";
    result(read_text(g_folders.config_dir / "settings.json").find(quoted) != std::string::npos, "settings.json names the root");
    result(read_text(g_folders.data_dir / "state.json").find(quoted) != std::string::npos, "state.json names the root");
}

auto handle(shell::Host& host, std::shared_ptr<shell::Call> call) -> bool {
    if (call->name() == "library_root_probe_phase") {
        call->answer_result(restarted() ? "\"restarted\"" : "\"first\"");
        return true;
    }
    if (call->name() == "library_root_probe_report") {
        auto body = json::parse(call->body());
        const json::Value* answers = body ? member(member(&*body, "req"), "answers") : nullptr;
        call->answer_result("null");
        if (!answers) {
            result(false, "page answers", call->body());
            host.exit(1);
            return true;
        }
        if (!restarted()) {
            check_first_run(*answers);
            if (probe::failed) {
                host.exit(1);
            } else {
                setenv(k_restarted, "1", 1);
                host.restart();
            }
            return true;
        }
        result(text_of(member(member(answers->find("status"), "value"), "root")) == "~/Neue Bibliothek",
               "after restart: the library opens again at start", text_of(answers->find("status")));
        host.exit(probe::failed ? 1 : 0);
        return true;
    }
    return commands::invoke_handler(host, std::move(call));
}

}  // namespace

int main() {
    auto key = probe::start_process();
    if (!key) return 1;
    auto folders = boot::resolve_user_folders();
    if (!folders) return 1;
    g_folders = *folders;
    if (!restarted()) fs::create_directories(chosen());

    auto config = probe::probe_app_config("de.tarnwick.studio.library-root-probe", "allow-library-root-probe",
                                          {"library_root_probe_phase", "library_root_probe_report"});

    auto builder = probe::app_builder(*key, config.identifier);
    builder
        .setup([](shell::Host& host) {
            g_host = &host;
            probe::setup_real_app(host, {}, probe::startup_tasks_only);
            if (!restarted()) g_timeout_add(100, answer_folder_dialog, nullptr);
            probe::fail_after(host, 60, "finished in time", "the page did not report");
        })
        .invoke_handler(handle);
    return probe::verdict(builder.run(config));
}
