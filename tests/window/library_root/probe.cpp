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

constexpr probe::TwoRuns k_runs{"PV_LIBRARY_ROOT_PROBE_RESTARTED"};
shell::Host* g_host = nullptr;
RunFolders g_folders;

auto restarted() -> bool { return k_runs.restarted(); }
auto chosen() -> fs::path { return g_folders.home_dir / "Neue Bibliothek"; }

auto read_text(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void prepare() {
    g_folders = probe::user_folders();
    if (!restarted()) fs::create_directories(chosen());
}

// Picks the new folder in the dialog as a user would: into its parent, select
// it, accept.
void answer_folder_dialog(GtkWindow* dialog) {
    result(GTK_IS_FILE_CHOOSER(dialog), "folder dialog shown");
    if (!GTK_IS_FILE_CHOOSER(dialog)) return;
    result(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
           "the dialog chooses a folder");
    probe::accept_in_chooser(dialog, chosen(), g_folders.home_dir);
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

void report(shell::Call& call) {
    auto body = json::parse(call.body());
    const json::Value* answers = body ? member(member(&*body, "req"), "answers") : nullptr;
    call.answer_result("null");
    if (!answers) {
        result(false, "page answers", call.body());
        g_host->exit(1);
        return;
    }
    if (!restarted()) {
        check_first_run(*answers);
    } else {
        result(text_of(member(member(answers->find("status"), "value"), "root")) == "~/Neue Bibliothek",
               "after restart: the library opens again at start", text_of(answers->find("status")));
    }
    k_runs.after_report(*g_host);
}

}  // namespace

int main() {
    return probe::verdict(probe::run_app({
        .config = probe::probe_app_config("de.tarnwick.studio.library-root-probe", "allow-library-root-probe",
                                          {"library_root_probe_phase", "library_root_probe_report"}),
        .before_start = prepare,
        .setup =
            [](shell::Host& host) {
                probe::setup_real_app(host, {}, probe::startup_tasks_only);
                if (!restarted()) probe::answer_when_shown("Bibliotheksordner wählen", 300, "folder dialog shown", answer_folder_dialog);
            },
        .host = &g_host,
        .handler = probe::own_then_table({{"library_root_probe_phase", [](shell::Call& call) { k_runs.answer_phase(call); }},
                                          {"library_root_probe_report", report}}),
    }));
}
