// The window test of the first-start assistant on the program's own page,
// driven as a user would. A fresh data folder opens on "/erststart"; the
// assistant's root choice opens the real GTK folder dialog, which this program
// answers with a prepared folder of real files; the root dialog must show the
// core's counts of it.
//   PV_ONBOARDING_RUN=first   the folder is used with the Plovan structure
//                             (".plovan/library.json" appears), the trial run
//                             shows the verdict of the real analysis of the
//                             shipped sample, and finishing writes the status
//                             "done" into settings.json;
//   PV_ONBOARDING_RUN=second  the box is unticked: nothing is written into the
//                             folder.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "core/json/reader.h"
#include "desktop/boot/folders.h"
#include "tests/window/support/toplevel.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::result;

RunFolders g_folders;

auto second_run() -> bool {
    const char* run = std::getenv("PV_ONBOARDING_RUN");
    return run && std::string(run) == "second";
}
auto shared() -> fs::path { return g_folders.home_dir / "Gemeinsam"; }

auto read_text(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every path below the folder with its size, to see that nothing changed.
auto listing(const fs::path& dir) -> std::set<std::string> {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto rel = fs::relative(it->path(), dir).string();
        out.insert(it->is_regular_file() ? rel + " " + std::to_string(it->file_size()) : rel + "/");
    }
    return out;
}

std::set<std::string> g_before;

// Three files of 1 KiB, one of them a project's file.
void prepare() {
    for (auto rel : {"Motive/sonne.png", "notiz.txt", "Projekte/Sommer/projekt.json"}) {
        fs::create_directories((shared() / rel).parent_path());
        std::ofstream(shared() / rel, std::ios::binary) << std::string(1024, 'x');
    }
    g_before = listing(shared());
}

auto onboarding_status() -> std::string {
    auto doc = json::parse(read_text(g_folders.config_dir / "settings.json"));
    if (!doc) return "(kein settings.json)";
    return probe::text_of(probe::member(probe::member(&*doc, "onboarding"), "status"));
}

// Into the parent, select the folder, accept, as a user picks it.
void answer_folder_dialog(GtkWindow* dialog) {
    result(GTK_IS_FILE_CHOOSER(dialog) &&
               gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
           "root: the real folder dialog opens");
    if (!GTK_IS_FILE_CHOOSER(dialog)) return;
    probe::accept_in_chooser(GTK_WINDOW(dialog), shared(), g_folders.home_dir);
}

void to_the_root_dialog(probe::Page& page) {
    page.eval("start: a fresh data folder opens the assistant",
              "JSON.stringify({ ready: location.hash.startsWith('#/erststart') &&"
              " !!document.querySelector('[data-testid=\"kennung\"]'), at: location.hash })",
              [](const json::Value&) { result(true, "start: a fresh data folder opens the assistant"); })
        // A press on the splash ends its channel run.
        .click("[data-testid=\"kennung\"]")
        .click("[data-testid=\"kennung-start\"]")
        .wait("[data-testid=\"screen-onboarding\"]")
        // The catalog's programs come ticked; the run goes on without installing any.
        .eval("programs: the default choice is cleared",
              "(() => { const boxes = [...document.querySelectorAll('.ob-programs input[type=checkbox]')];"
              " if (boxes.length > 0 && !window.__obCleared) { window.__obCleared = true;"
              " for (const b of boxes) if (b.checked) b.click(); }"
              " return JSON.stringify({ ready: boxes.length > 0 && boxes.every((b) => !b.checked) }); })()",
              [](const json::Value&) {})
        .click("[data-testid=\"ob-next\"]")
        .click("[data-testid=\"ob-choose-folder\"]")
        .dialog("Bibliotheksordner wählen", answer_folder_dialog)
        .wait("[data-testid=\"choose-root-dialog\"]")
        .read("[data-testid=\"choose-root-counts\"]", [](const std::string& t) {
            result(t == "3 Dateien · 3 KB · 1 Projekt gefunden", "root: the dialog shows the real counts", t);
        })
        .read("[data-testid=\"choose-root-path\"]", [](const std::string& t) {
            result(t == "~/Gemeinsam", "root: the dialog shows the folder", t);
        })
        .screenshot(second_run() ? "onboarding-root-second.png" : "onboarding-root.png");
}

// A user clicks the same button again only after the double-click time: a
// second click inside it is half of a double click, which the assistant's
// main button ignores once its meaning has changed.
auto past_double_click_time(probe::Page& page) -> probe::Page& {
    auto since = std::make_shared<std::chrono::steady_clock::time_point>();
    return page.then([since] { *since = std::chrono::steady_clock::now(); })
        .until("the double-click time passes",
               [since] { return std::chrono::steady_clock::now() - *since > std::chrono::milliseconds(700); });
}

void first_run(probe::Page& page) {
    to_the_root_dialog(page);
    page.click("[data-testid=\"choose-root-use\"]")
        .wait_gone("[data-testid=\"choose-root-dialog\"]")
        .until("root: using the folder creates .plovan/library.json",
               [] { return fs::is_regular_file(shared() / ".plovan/library.json"); })
        .then([] { result(true, "root: using the folder creates .plovan/library.json"); })
        .wait_text("[data-testid=\"ob-folder\"]", "Gewählt: ~/Gemeinsam")
        .click("[data-testid=\"ob-next\"]")
        .wait_text(".ob-main", "Du hast kein Programm gewählt.");
    past_double_click_time(page)
        .click("[data-testid=\"ob-next\"]")
        .wait(".ob-probe .verdict")
        .read(".ob-probe .verdict", [&page](const std::string& t) {
            // The word stands once in capitals as the badge and once in the count line.
            bool word = t.find("Druckbereit · ") != std::string::npos ||
                        t.find("Druckbar mit Hinweisen · ") != std::string::npos ||
                        t.find("Nicht druckbar · ") != std::string::npos;
            auto calls = page.calls();
            bool analysed = std::ranges::any_of(calls, [](const probe::PageCall& c) {
                return c.name == "printcheck_analyze" && c.body.find("\"garmentColorId\":\"schwarz\"") != std::string::npos;
            });
            result(word && analysed, "trial: the verdict of the real analysis of the shipped sample", t);
        })
        .screenshot("onboarding-trial.png");
    past_double_click_time(page)
        .click("[data-testid=\"ob-next\"]")
        .wait("[data-testid=\"ready-done\"]")
        .click("[data-testid=\"ready-done\"]")
        .until("finish: settings.json says done", [] { return onboarding_status() == "done"; })
        .then([] { result(true, "finish: settings.json says done"); })
        .eval("finish: lands on the start page", "JSON.stringify({ ready: location.hash === '#/start', at: location.hash })",
              [](const json::Value&) {});
}

void second(probe::Page& page) {
    to_the_root_dialog(page);
    page.click("[data-testid=\"choose-root-initialize\"]")
        .eval("root: the box is unticked",
              "JSON.stringify({ ready: document.querySelector('[data-testid=\"choose-root-initialize\"]')?.checked === false })",
              [](const json::Value&) {})
        .click("[data-testid=\"choose-root-use\"]")
        .wait_gone("[data-testid=\"choose-root-dialog\"]")
        .wait_text("[data-testid=\"ob-folder\"]", "Gewählt: ~/Gemeinsam")
        .then([] {
            auto after = listing(shared());
            std::string seen;
            for (const auto& e : after) seen += "[" + e + "]";
            result(after == g_before, "root: an unticked box writes nothing into the folder", seen);
        });
}

}  // namespace

int main() {
    auto folders = boot::resolve_user_folders();
    if (!folders) return 1;
    g_folders = *folders;
    return probe::run_program({.identifier = "de.tarnwick.studio.onboarding-page", .before_start = prepare, .onboarded = false, .wait_seconds = 30},
                              [](probe::Page& page) { second_run() ? second(page) : first_run(page); });
}
