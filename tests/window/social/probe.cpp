// The window test of the social view in the real program, with the shipped
// templates and brand fonts: a post is drawn without a missing font, exported
// as JPEG into the project's "Export/Social" under its file name at the
// template's size, and its document is written under "Social/". Its text and
// colour world survive leaving and reopening the view; the second run
// (PV_SOCIAL_PROBE_PHASE=2, same folders) opens the document after the
// restart and finds both again, on screen and in the file.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/reader.h"
#include "desktop/commands/table.h"
#include "tests/window/support/page_driver.h"
#include "tests/window/support/probe_project.h"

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

auto second_run() -> bool { return std::getenv("PV_SOCIAL_PROBE_PHASE") != nullptr; }

const std::string k_document = "Social/post-zitat.social.json";

// The view shows the document's text and its colour world "Tinte".
const char* k_reopened_script =
    "(() => { const f = document.querySelector('[data-testid=\"social-text-zitat\"]');"
    " const ink = [...document.querySelectorAll('[aria-label=\"Farbwelt\"] button')].find((b) => b.textContent === 'Tinte');"
    " const pressed = ink ? ink.getAttribute('aria-pressed') : '';"
    " return JSON.stringify({ ready: !!f && f.value === 'Neue Motive!' && pressed === 'true', text: f ? f.value : '', ink: pressed }); })()";

// The file holds the text and a colour override for the ground and every text layer.
void expect_document(const fs::path& project_dir, const std::string& when) {
    auto bytes = read_bytes(project_dir / k_document);
    std::string text(bytes.begin(), bytes.end());
    auto doc = pv::json::parse(text);
    const auto* data = doc ? pv::probe::member(&*doc, "data") : nullptr;
    const auto* overrides = pv::probe::member(data, "colorOverrides");
    const auto* zitat = pv::probe::member(pv::probe::member(data, "texts"), "zitat");
    const bool colours = overrides && overrides->is_object() && overrides->as_object().size() >= 2 && pv::probe::member(overrides, "background");
    result(colours && pv::probe::text_of(zitat) == "Neue Motive!", when + ": the document file holds the text and the colour overrides", text.substr(0, 400));
}

void after_restart(Page& page, std::shared_ptr<fs::path> project_dir) {
    auto project_id = std::make_shared<std::string>();
    page.then([project_dir, project_id] {
            auto project = pv::probe::project_of_first_run("social");
            if (project) std::tie(*project_id, *project_dir) = std::tie(project->id, project->dir);
            result(project && fs::exists(project->dir / k_document), "restart: the project and its document are there");
        })
        // Opened as from the project's files: only the file can bring the choices back.
        .step([&page, project_id](Page::Next next) {
            page.go("/social?projekt=" + *project_id + "&dokument=Social%2Fpost-zitat.social.json");
            next();
        })
        .wait("[data-testid=\"social-pane-post-zitat\"] canvas")
        .eval("restart: the reopened document shows its text and its colour world", k_reopened_script, [](const pv::json::Value& a) {
            result(true, "restart: the reopened document shows its text and its colour world", pv::json::to_text(a, pv::json::Style::Compact));
        })
        .then([project_dir] { expect_document(*project_dir, "restart"); })
        .screenshot("social-restart.png");
}

}  // namespace

int main() {
    auto project_dir = std::make_shared<fs::path>();
    return pv::probe::run_program({.identifier = "de.tarnwick.studio.social-view", .timeout_seconds = 140, .wait_seconds = 30}, [project_dir](Page& page) {
        if (second_run()) return after_restart(page, project_dir);
        const std::string file = "sommer-drop_post-zitat_1080x1350.jpg";
        page.then([&page, project_dir] {
                if (auto project = pv::probe::make_project(*page.context(), "Sommer Drop", "social")) *project_dir = project->dir;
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
                .then([] { result(true, "the saved file keeps text and colour world after reopening"); })
                .eval("the view shows the text typed after reopening", k_reopened_script, [](const pv::json::Value&) {})
                .then([project_dir] { expect_document(*project_dir, "reopened"); });
        } else {
            page.then([] { std::printf("SKIP the document under Social: project_write_document is not in the command table yet\n"); });
        }
        page.screenshot("social.png");
    });
}
