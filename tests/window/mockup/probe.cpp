// The window test of the mockup view in the real program's web view, with the
// shipped templates: the renderer's mode is recorded, a motif picked in the
// real file dialog is exported in two colours as two 2000 × 2500 PNGs into the
// project's "Mockups", and "Als Social-Bild weiter" shows the first of them in
// the social view's image slot. Then every choice of the document is changed
// by pointer and keys (view, colour, the three measures typed, backdrop,
// output size); the view is left and the document reopened, and the second
// run (PV_MOCKUP_PROBE_PHASE=2, same folders) opens it again after the
// restart: each time every choice is back, and the file on disk holds them.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "desktop/commands/table.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/window/support/page_driver.h"
#include "tests/window/support/probe_project.h"
#include "tests/window/support/toplevel.h"

namespace {

using pv::probe::Page;
using pv::probe::result;
namespace fs = std::filesystem;

auto home() -> fs::path { return std::getenv("HOME"); }

auto second_run() -> bool { return std::getenv("PV_MOCKUP_PROBE_PHASE") != nullptr; }

const std::string k_document = "Mockups/motiv-png.mockup.json";

auto read_text(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Width and height from a PNG's header.
auto png_size(const fs::path& p) -> std::pair<unsigned, unsigned> {
    std::ifstream in(p, std::ios::binary);
    std::vector<unsigned char> b(24);
    in.read(reinterpret_cast<char*>(b.data()), 24);
    if (in.gcount() < 24 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return {0, 0};
    auto be = [&](int i) { return (unsigned(b[i]) << 24) | (unsigned(b[i + 1]) << 16) | (unsigned(b[i + 2]) << 8) | b[i + 3]; };
    return {be(16), be(20)};
}

// Every choice the edit made, as the view shows it.
const char* k_choices_script =
    "(() => { const q = (s) => document.querySelector(s);"
    " const value = (id) => q(`[data-testid=\"${id}\"]`)?.value ?? '';"
    " const labelled = (text) => [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === text);"
    " const select = (text) => { const l = labelled(text); const el = l ? document.getElementById(l.htmlFor) : null; return el ? el.value : ''; };"
    " const back = [...document.querySelectorAll('[data-testid=\"screen-mockup\"] button')].find((b) => b.textContent.trim() === 'hinten');"
    " const c = { width: value('mockup-width'), top: value('mockup-top'), center: value('mockup-center'),"
    " navy: q('[role=\"radio\"][aria-label=\"Navy\"]')?.getAttribute('aria-checked') ?? '',"
    " back: back ? back.getAttribute('aria-pressed') : '', backdrop: select('Bühne hinter dem Shirt'), size: select('Ausgabegröße'),"
    " motif: (q('[data-testid=\"screen-mockup\"] .mockup-inspector')?.textContent ?? '').includes('motiv.png') };"
    " const ready = c.width === '150,0' && c.top === '75,5' && c.center === '-12,0' && c.navy === 'true' && c.back === 'true'"
    " && c.backdrop === 'paper' && c.size === 'story' && c.motif;"
    " return JSON.stringify({ ready, ...c }); })()";

// The route that opens the stored document, as a project's file list does.
auto document_route(const std::string& project_id) -> std::string {
    return "/mockups?projekt=" + project_id + "&dokument=Mockups%2Fmotiv-png.mockup.json";
}

// Waits until the view shows every choice; a run that never sees them fails the check.
auto expect_choices(Page& page, const std::string& check) -> Page& {
    return page.eval(check, k_choices_script, [check](const pv::json::Value& a) {
        result(true, check, pv::json::to_text(a, pv::json::Style::Compact));
    });
}

// The stored document holds each choice (the file is the project's, not the view's memory).
void expect_document(const fs::path& project_dir, const std::string& when) {
    const auto text = read_text(project_dir / k_document);
    const bool all = text.find("\"tee-back\"") != std::string::npos && text.find("\"navy\"") != std::string::npos &&
                     text.find("150") != std::string::npos && text.find("75.5") != std::string::npos &&
                     text.find("-12") != std::string::npos && text.find("1920") != std::string::npos &&
                     text.find("\"color\"") != std::string::npos && text.find("motiv.png") != std::string::npos;
    result(all, when + ": the document file holds every choice", text.substr(0, 400));
}

void edit_and_reopen(Page& page, std::shared_ptr<fs::path> project_dir, std::shared_ptr<std::string> project_id) {
    page.go("/mockups")
        .wait_text("[data-testid=\"mockup-measure\"]", "Druckfläche")
        // The view first: another template lets the print profile place the motif anew.
        .click("[data-testid=\"screen-mockup\"] .segmented button", "hinten")
        .click("[role=\"radio\"][aria-label=\"Navy\"]")
        .eval("the colour Navy is chosen",
              "JSON.stringify({ ready: document.querySelector('[role=\"radio\"][aria-label=\"Navy\"]')?.getAttribute('aria-checked') === 'true' })",
              [](const pv::json::Value&) { result(true, "the colour Navy is chosen"); })
        .click("[data-testid=\"mockup-width\"]")
        .press("ctrl+a")
        .type("150")
        .press("Tab")
        // Each key hands on a value ("1" the least width of 20), and the field still ends on
        // what was typed.
        .eval("typing 150 into the width field ends on 150,0",
              "(() => { const v = document.querySelector('[data-testid=\"mockup-width\"]').value;"
              " return JSON.stringify({ ready: v === '150,0', value: v }); })()",
              [](const pv::json::Value&) { result(true, "typing 150 into the width field ends on 150,0"); })
        .press("ctrl+a")
        .type("75,5")
        .press("Tab")
        .press("ctrl+a")
        .type("-12")
        // The backdrop and the output size are native selects, changed by their keys.
        .press("Tab")
        .press("Down")
        .press("Tab")
        .press("Down")
        .press("Down")
        .until("the document holds the edit", [project_dir] {
            const auto text = read_text(*project_dir / k_document);
            return text.find("1920") != std::string::npos && text.find("75.5") != std::string::npos && text.find("\"navy\"") != std::string::npos;
        })
        .screenshot("mockup-edited.png");
    expect_choices(page, "edited: the view shows every choice typed and chosen");
    page.go("/start").wait("[data-testid=\"screen-start\"]").step([&page, project_id](Page::Next next) {
        page.go(document_route(*project_id));
        next();
    });
    expect_choices(page, "reopened: every choice is back").then([project_dir] { expect_document(*project_dir, "reopened"); });
}

}  // namespace

int main() {
    auto project_dir = std::make_shared<fs::path>();
    auto project_id = std::make_shared<std::string>();
    pv::probe::ProgramOptions options{.identifier = "de.tarnwick.studio.mockup-view", .timeout_seconds = 140, .wait_seconds = 40};
    if (!second_run()) options.before_start = [] { pv::test::write_png(home() / "motiv.png", 600, 600); };
    return pv::probe::run_program(options, [project_dir, project_id](Page& page) {
        if (second_run()) {
            // After the restart only the project's file can bring the choices back.
            page.then([project_dir, project_id] {
                auto project = pv::probe::project_of_first_run("mockup");
                if (project) std::tie(*project_id, *project_dir) = std::tie(project->id, project->dir);
                result(project && fs::exists(project->dir / k_document), "restart: the project and its document are there");
            });
            page.step([&page, project_id](Page::Next next) {
                page.go(document_route(*project_id));
                next();
            });
            expect_choices(page, "restart: every choice is back").then([project_dir] { expect_document(*project_dir, "restart"); }).screenshot("mockup-restart.png");
            return;
        }
        const std::vector<std::string> files{"motiv_tee-schwarz_mockup.png", "motiv_tee-weiss_mockup.png"};
        page.then([&page, project_dir, project_id] {
                auto project = pv::probe::make_project(*page.context(), "Sommer Drop", "mockup");
                if (project) std::tie(*project_id, *project_dir) = std::tie(project->id, project->dir);
            })
            .go("/mockups")
            .eval("the renderer's mode",
                  "(() => { const m = document.querySelector('[data-testid=\"mockup-stage\"]')?.getAttribute('data-renderer-mode') ?? '';"
                  " return JSON.stringify({ ready: m !== '', mode: m }); })()",
                  [](const pv::json::Value& a) {
                      const auto mode = pv::probe::text_of(pv::probe::member(&a, "mode"));
                      std::printf("NOTE renderer mode in the web view: %s\n", mode.c_str());
                      result(mode == "\"worker\"" || mode == "\"main\"" || mode == "worker" || mode == "main", "the renderer's mode is recorded", mode);
                  })
            .click("[data-testid=\"mockup-pick\"]")
            .dialog("Motiv für das Mockup wählen", [](GtkWindow* dialog) {
                if (!GTK_IS_FILE_CHOOSER(dialog)) return;
                pv::probe::accept_in_chooser(dialog, home() / "motiv.png");
            })
            .wait_text("[data-testid=\"mockup-measure\"]", "Druckfläche")
            .wait("[data-testid=\"mockup-preview\"]")
            .click("[data-testid=\"mockup-export-weiss\"]")
            .click("[data-testid=\"mockup-output\"] button", "Mockups exportieren")
            .wait_text("[data-testid=\"mockup-output\"]", "2 Mockups gespeichert")
            .until("both mockups land in Mockups", [project_dir, files] {
                return fs::exists(*project_dir / "Mockups" / files[0]) && fs::exists(*project_dir / "Mockups" / files[1]);
            })
            .then([project_dir, files] {
                for (const auto& f : files) {
                    auto [w, h] = png_size(*project_dir / "Mockups" / f);
                    result(w == 2000 && h == 2500, "a PNG of 2000 × 2500: " + f, std::to_string(w) + "×" + std::to_string(h));
                }
            });
        // Until the document commands are in the table, the page cannot store a document.
        if (pv::commands::application_commands().find("project_write_document")) {
            page.until("the document lands in Mockups", [project_dir] { return fs::exists(*project_dir / "Mockups/motiv-png.mockup.json"); })
                .then([] { result(true, "the mockup document is written"); });
        } else {
            page.then([] { std::printf("SKIP the mockup document: project_write_document is not in the command table yet\n"); });
        }
        page.click("[data-testid=\"mockup-output\"] button", "Als Social-Bild weiter")
            .wait("[data-testid=\"screen-social\"]")
            .then([] { result(true, "Als Social-Bild weiter opens the social view"); })
            .click("[data-testid=\"screen-social\"] .segment", "Story")
            .click("[data-testid=\"social-template-story-drop\"]")
            .wait("[data-testid=\"social-focal-foto\"] img")
            .eval("the first PNG shows in the social view",
                  "(() => { const img = document.querySelector('[data-testid=\"social-focal-foto\"] img');"
                  " return JSON.stringify({ ready: !!img && img.complete && img.naturalWidth > 0, width: img ? img.naturalWidth : 0 }); })()",
                  [](const pv::json::Value& a) {
                      const auto width = pv::probe::text_of(pv::probe::member(&a, "width"));
                      result(width == "2000", "the first PNG shows in the social view", width);
                  })
            .screenshot("mockup.png");
        edit_and_reopen(page, project_dir, project_id);
    });
}
