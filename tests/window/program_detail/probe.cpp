// The window test of the program detail page: the real program with a
// stand-in blender first on the search path, which the start's detection
// finds, and the shipped blender pack. The page shows the stand-in's folder as
// "Zielordner" and the pack's real plan on the setup tab; applying writes the
// app template into the profile folder of the stand-in's version, undo takes
// it away, and after a second apply the history lists the undone and the
// applied setup, whose restore takes the template away again.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_program.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::Page;
using probe::result;

// The fake program is installed here and PATH starts with this folder, so the same path is also
// what the page must show as the target folder.
auto bin_dir() -> fs::path { return probe::probe_dir() / "bin"; }
auto blender() -> fs::path { return bin_dir() / "blender"; }
// The user profile of blender 4.2 on Linux, where the pack goes for a blender found on the search path.
auto scope_dir() -> fs::path { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "blender" / "4.2"; }
// The one file the checks use to tell whether the setup is applied: it must exist after an apply
// and be missing after an undo or a restore.
auto template_file() -> fs::path { return scope_dir() / "scripts/startup/bl_app_templates_user/plovan_ps2/__init__.py"; }
auto shipped_template() -> std::string {
    return test::read_text(fs::path(PV_SOURCE_DIR) / "resources/packs/blender/plovan_ps2/__init__.py");
}

void prepare() {
    test::install_fake_program(bin_dir(), "blender", "out Blender 4.2.3\n");
    const std::string path = bin_dir().string() + ":/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
}

// Puts each item in brackets so that the detail of a check shows where one row ends and the next
// begins; an empty list gives an empty text.
auto joined(const std::vector<std::string>& items) -> std::string {
    std::string out;
    for (const auto& i : items) out += "[" + i + "]";
    return out;
}

// Whether the stand-in was asked to install the pack's extension.
auto extension_installed() -> bool {
    // The arguments are joined with spaces, so the three separate arguments "--command",
    // "extension" and "install-file" can be found as one phrase. Both the phrase and the archive
    // name must occur in the same call; two calls with one of them each do not count.
    for (const auto& call : test::fake_calls(blender())) {
        std::string args;
        for (const auto& a : call.argv) args += a + " ";
        if (args.find("--command extension install-file") != std::string::npos &&
            args.find("plovan_export.zip") != std::string::npos)
            return true;
    }
    return false;
}

constexpr const char* k_apply = "[data-testid=\"setup-output\"] button";
constexpr const char* k_done = "[data-testid=\"setup-output\"][data-state=\"done\"]";
constexpr const char* k_ready = "[data-testid=\"setup-output\"][data-state=\"ready\"]";

// Waits for the ready state before the click, since the button is only meant to be pressed once
// the plan is there. The done state is what the page says; the wait for the file then confirms it
// on disk. Used for the first apply and again after the undo.
void apply(Page& page) {
    page.wait(k_ready)
        .click(k_apply, "Einrichtung anwenden")
        .wait(k_done)
        .until("the template is written", [] { return fs::exists(template_file()); });
}

}  // namespace

int main() {
    return probe::run_program({.identifier = "de.tarnwick.studio.program-detail", .before_start = prepare}, [](Page& page) {
        page.go("/programme")
            .wait_text("[data-testid=\"program-blender\"]", "Gefunden: 4.2.3")
            .go("/programme/blender")
            .wait_text("[data-testid=\"screen-program-detail\"]", "/ Blender")
            .read("[data-testid=\"detail-target\"]", [](const std::string& t) {
                result(t == bin_dir().string(), "detail: \"Zielordner\" is the folder of the stand-in", t);
            })
            .click("[role=\"tab\"]", "Einrichtung")
            .wait("[data-testid=\"setup-row-app-template\"]")
            .wait_text("[data-testid=\"setup-summary\"]", "noch nicht angewendet")
            .read_all("[data-testid=\"setup-table\"] tbody tr", [](const std::vector<std::string>& rows) {
                // The order of the rows counts as well as their number: the template must come
                // first and be marked as new, the extension second and be marked as optional.
                const bool real = rows.size() == 2 && rows[0].find("App-Vorlage Plovan") != std::string::npos &&
                                  rows[0].find("__init__.py") != std::string::npos &&
                                  rows[0].find("neu") != std::string::npos &&
                                  rows[1].find("Erweiterung Plovan Export") != std::string::npos &&
                                  rows[1].find("optional") != std::string::npos;
                result(real, "setup: the tab shows the plan of the shipped pack", joined(rows));
            })
            .read("[data-testid=\"setup-summary\"]", [](const std::string& t) {
                result(t == "Plovan für Blender · noch nicht angewendet",
                       "setup: the summary names the pack", t);
            })
            .screenshot("program-detail-setup.png")
            .then([&page] {
                // Has to run before apply, which creates this folder. The check is on the whole
                // version folder and not just the template, so that any file left there by the
                // preview would show.
                result(!fs::exists(scope_dir()), "setup: the preview writes nothing", scope_dir().string());
                apply(page);
            })
            .then([] {
                // The existence test comes first, so the content is read only when the file is
                // there.
                const bool same = fs::exists(template_file()) && test::read_text(template_file()) == shipped_template();
                result(same, "apply: the template lies in the scope folder with the pack's content", template_file().string());
                result(extension_installed(), "apply: the stand-in was asked to install the extension");
            })
            .wait_text("[data-testid=\"setup-row-app-template\"]", "aktuell")
            .click("[data-testid=\"setup-undo\"]")
            .wait_text(".toast-text", "Rückgängig gemacht")
            .until("the template is removed", [] { return !fs::exists(template_file()); })
            .then([] { result(true, "undo: the template is gone again"); })
            .wait_text("[data-testid=\"setup-row-app-template\"]", "neu")
            .then([&page] { apply(page); })
            .click("[role=\"tab\"]", "Verlauf")
            .wait_text("[data-testid=\"setup-history\"] li", "Einrichtung angewendet")
            .wait_text("[data-testid=\"setup-history\"] li", "rückgängig gemacht")
            .read_all("[data-testid=\"setup-history\"] li", [](const std::vector<std::string>& items) {
                // The two phrases do not contain each other, so an entry adds to one counter only.
                // The first setup was undone and the second still stands, which gives 1 and 1; the
                // size of 2 rules out a further entry that matches neither phrase.
                int applied = 0, undone = 0;
                for (const auto& i : items) {
                    applied += i.find("Einrichtung angewendet") != std::string::npos ? 1 : 0;
                    undone += i.find("Einrichtung rückgängig gemacht") != std::string::npos ? 1 : 0;
                }
                result(items.size() == 2 && applied == 1 && undone == 1, "history: the undone and the applied setup",
                       joined(items));
            })
            .click("[data-testid=\"setup-history\"] li button", "Wiederherstellen")
            .until("the restore removes the template", [] { return !fs::exists(template_file()); })
            .wait_gone("[data-testid=\"setup-history\"] li button")
            .read_all("[data-testid=\"setup-history\"] li", [](const std::vector<std::string>& items) {
                // Starts from the size and not from true, as an empty list would otherwise pass
                // without a single entry being looked at.
                bool all_undone = items.size() == 2;
                for (const auto& i : items) all_undone = all_undone && i.find("rückgängig gemacht") != std::string::npos;
                result(all_undone, "history: restoring removes the template", joined(items));
            })
            .screenshot("program-detail.png");
    });
}
