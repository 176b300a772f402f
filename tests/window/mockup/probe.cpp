// The window test of the mockup view in the real program's web view, with the
// shipped templates: the renderer's mode is recorded, a motif picked in the
// real file dialog is exported in two colours as two 2000 × 2500 PNGs into the
// project's "Mockups", and "Als Social-Bild weiter" shows the first of them in
// the social view's image slot.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/app/projects_env.h"
#include "core/projects/lifecycle.h"
#include "desktop/commands/table.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/window/support/toplevel.h"
#include "tests/window/support/page_driver.h"

namespace {

using pv::probe::Page;
using pv::probe::result;
namespace fs = std::filesystem;

auto home() -> fs::path { return std::getenv("HOME"); }

auto home_path(const std::string& display) -> fs::path {
    return display.starts_with("~/") ? home() / display.substr(2) : fs::path(display);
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

}  // namespace

int main() {
    auto project_dir = std::make_shared<fs::path>();
    pv::probe::ProgramOptions options{.identifier = "de.tarnwick.studio.mockup-view", .timeout_seconds = 140, .wait_seconds = 40};
    options.before_start = [] { pv::test::write_png(home() / "motiv.png", 600, 600); };
    return pv::probe::run_program(options, [project_dir](Page& page) {
        const std::vector<std::string> files{"motiv_tee-schwarz_mockup.png", "motiv_tee-weiss_mockup.png"};
        page.then([&page, project_dir] {
                auto made = pv::create_project(pv::projects_env(*page.context()), "Sommer Drop", std::nullopt);
                result(made.has_value(), "a project to work in");
                if (made) *project_dir = home_path(made->dir);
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
    });
}
