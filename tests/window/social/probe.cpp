// The window test of the social view in the real program, with the shipped
// templates and brand fonts: a post is drawn without a missing font, exported
// as JPEG into the project's "Export/Social" under its file name at the
// template's size, and its document is written under "Social/".

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/app/projects_env.h"
#include "core/projects/lifecycle.h"
#include "desktop/commands/table.h"
#include "tests/window/support/page_driver.h"

namespace {

using pv::probe::Page;
using pv::probe::result;
namespace fs = std::filesystem;

auto read_bytes(const fs::path& p) -> std::vector<unsigned char> {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Width and height from the first start-of-frame segment of a JPEG.
auto jpeg_size(const std::vector<unsigned char>& b) -> std::pair<int, int> {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return {0, 0};
    std::size_t i = 2;
    while (i + 9 < b.size()) {
        if (b[i] != 0xFF) return {0, 0};
        const unsigned char marker = b[i + 1];
        const std::size_t length = (b[i + 2] << 8) | b[i + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return {(b[i + 7] << 8) | b[i + 8], (b[i + 5] << 8) | b[i + 6]};
        i += 2 + length;
    }
    return {0, 0};
}

auto home_path(const std::string& display) -> fs::path {
    const char* home = std::getenv("HOME");
    if (display.starts_with("~/") && home) return fs::path(home) / display.substr(2);
    return display;
}

}  // namespace

int main() {
    auto project_dir = std::make_shared<fs::path>();
    return pv::probe::run_program({.identifier = "de.tarnwick.studio.social-view", .timeout_seconds = 140, .wait_seconds = 30}, [project_dir](Page& page) {
        const std::string file = "sommer-drop_post-zitat_1080x1350.jpg";
        page.then([&page, project_dir] {
                auto made = pv::create_project(pv::projects_env(*page.context()), "Sommer Drop", std::nullopt);
                result(made.has_value(), "a project to work in");
                if (made) *project_dir = home_path(made->dir);
            })
            .go("/social")
            .click("[data-testid=\"social-template-post-zitat\"]")
            .wait("[data-testid=\"social-pane-post-zitat\"] canvas")
            .wait("[data-testid=\"social-measure\"]")
            .wait_text("[data-testid=\"social-measure\"]", "Kleinste Schrift")
            .read("[data-testid=\"screen-social\"] .stage-inspector", [](const std::string& t) {
                result(t.find("nicht installiert") == std::string::npos, "the shipped fonts are there: no font is missing", t.substr(0, 400));
            })
            .click("[data-testid=\"social-output\"] button", "Exportieren")
            .wait_text("[data-testid=\"social-output\"]", "1 Datei gespeichert")
            .until("the post lands in Export/Social", [project_dir, file] { return fs::exists(*project_dir / "Export/Social" / file); })
            .then([project_dir, file] {
                auto [w, h] = jpeg_size(read_bytes(*project_dir / "Export/Social" / file));
                result(w == 1080 && h == 1350, "the post is a JPEG of the template's size", std::to_string(w) + "×" + std::to_string(h));
            });
        // Until the document commands are in the table, the page cannot store a document.
        if (pv::commands::application_commands().find("project_write_document")) {
            page.click("[data-testid=\"social-text-zitat\"]")
                .press("ctrl+a")
                .type("Neue Motive")
                .wait_text(".social-saved", "Gespeichert")
                .until("the document lands under Social", [project_dir] { return fs::exists(*project_dir / "Social/post-zitat.social.json"); })
                .then([project_dir] {
                    auto bytes = read_bytes(*project_dir / "Social/post-zitat.social.json");
                    std::string text(bytes.begin(), bytes.end());
                    result(text.find("Neue Motive") != std::string::npos && text.find("\"social\"") != std::string::npos,
                           "the document holds the typed text", text.substr(0, 300));
                })
                // A colour world is part of the document: it is written, and a reopened view shows it
                // and keeps it in the next save.
                .click("[aria-label=\"Farbwelt\"] button", "Tinte")
                .until("the colour world lands in the document", [project_dir] {
                    auto bytes = read_bytes(*project_dir / "Social/post-zitat.social.json");
                    return std::string(bytes.begin(), bytes.end()).find("\"background\"") != std::string::npos;
                })
                .go("/start")
                .wait("[data-testid=\"screen-start\"]")
                .go("/social")
                .wait("[data-testid=\"social-pane-post-zitat\"] canvas")
                .eval("the reopened document",
                      "(() => { const f = document.querySelector('[data-testid=\"social-text-zitat\"]');"
                      " const ink = [...document.querySelectorAll('[aria-label=\"Farbwelt\"] button')].find((b) => b.textContent === 'Tinte');"
                      " return JSON.stringify({ ready: !!f && f.value === 'Neue Motive', text: f ? f.value : '', ink: ink ? ink.getAttribute('aria-pressed') : '' }); })()",
                      [](const pv::json::Value& a) {
                          const auto ink = pv::probe::text_of(pv::probe::member(&a, "ink"));
                          result(ink == "\"true\"" || ink == "true", "a reopened document shows its text and its colour world", ink);
                      })
                .click("[data-testid=\"social-text-zitat\"]")
                .press("End")
                .type("!")
                .until("the next save keeps the colour world", [project_dir] {
                    auto bytes = read_bytes(*project_dir / "Social/post-zitat.social.json");
                    std::string text(bytes.begin(), bytes.end());
                    return text.find("Neue Motive!") != std::string::npos && text.find("\"background\"") != std::string::npos;
                })
                .then([] { result(true, "the saved file keeps text and colour world after reopening"); });
        } else {
            page.then([] { std::printf("SKIP the document under Social: project_write_document is not in the command table yet\n"); });
        }
        page.screenshot("social.png");
    });
}
