// The window test of a new user's first hour in the real program on its own
// page, driven as a user would.
//   PV_FIRST_HOUR_RUN=assistant  a fresh data folder opens the assistant; with
//       every name refused by the resolver, the downloads of the programs the
//       catalog ticks fail. The downloads step then says so in German, names the
//       host once per program and stops its clock; the setup step does not let
//       a failed program wait for its installation.
//   otherwise  a finished first start with a library, a project with a file,
//       the dark theme whose surround was made light, and a stand-in blender on
//       the search path: the library's names keep the theme's contrast, a view
//       key moves the focus into the new view, and the palette offers to start
//       blender and lists the project's last file.

#include <asio/ip/address.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/download/client.h"
#include "core/library/model.h"
#include "core/projects/registry.h"
#include "core/settings/store.h"
#include "desktop/boot/folders.h"
#include "tests/support/fake_program.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::Page;
using probe::result;

// The remaining-time line as first read after the batch settled.
const auto g_remaining = std::make_shared<std::string>();

auto assistant_run() -> bool {
    const char* run = std::getenv("PV_FIRST_HOUR_RUN");
    return run && std::string(run) == "assistant";
}

auto folders() -> RunFolders {
    auto f = boot::resolve_user_folders();
    return f ? *f : RunFolders{};
}
auto library_root() -> fs::path { return folders().home_dir / "Bibliothek"; }
auto bin_dir() -> fs::path { return probe::probe_dir() / "bin"; }
auto sample_png() -> fs::path { return fs::path(PV_SOURCE_DIR) / "resources/packs/projects/social-post/vorschau.png"; }

// Nothing leaves the machine: every name fails to resolve.
void refuse_every_name(CoreConfig& config) {
    auto options = std::make_shared<HttpClientOptions>();
    options->resolver = [](const std::string& name) -> std::expected<std::vector<asio::ip::address>, std::string> {
        return std::unexpected("unbekannter Name " + name);
    };
    config.http_options = std::move(options);
}

void prepare_day() {
    const auto f = folders();
    fs::create_directories(library_root() / "Motive");
    fs::copy_file(sample_png(), library_root() / "Motive/sonne.png", fs::copy_options::overwrite_existing);
    LibraryFile file{1, "Bibliothek", {}, "2026-01-01T00:00:00Z"};
    result(static_cast<bool>(write_library_file(library_root() / ".plovan/library.json", file)), "day: library prepared");
    const auto project = library_root() / "Projekte/Herbst";
    fs::create_directories(project / "Motive");
    fs::copy_file(sample_png(), project / "Motive/herbstmotiv.png", fs::copy_options::overwrite_existing);
    ProjectFileData data{.format_version = 1, .id = "herbst-1", .name = "Herbst", .collection = std::nullopt, .formats = {},
                         .created_at = "2026-01-01T00:00:00Z", .created_by = ""};
    result(static_cast<bool>(write_project_file(project / "projekt.json", data)), "day: project prepared");
    auto settings = load_settings(SettingsFolders{f.config_dir, f.data_dir, f.documents_dir});
    auto changed = settings.change([&](Settings& s) {
        s.library_root = library_root().string();
        s.onboarding.status = OnboardingStatus::Done;
        // What one press of U in the print check leaves behind in the dark theme.
        s.ui.theme = Theme::Ink;
        s.ui.surround.ink = SurroundTone::Light;
    });
    result(changed.has_value(), "day: settings prepared");
    test::install_fake_program(bin_dir(), "blender", "out Blender 4.2.3\n");
    const std::string path = bin_dir().string() + ":/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
}

// The contrast of every visible name in the grid against what lies behind it.
constexpr const char* k_name_contrast =
    "JSON.stringify((() => {"
    " const rgb = (c) => (c.match(/[\\d.]+/g) || []).map(Number);"
    " const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };"
    "   return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };"
    " const behind = (el) => { for (let e = el; e; e = e.parentElement) { const c = rgb(getComputedStyle(e).backgroundColor);"
    "   if (c.length >= 3 && (c.length < 4 || c[3] > 0)) return c; } return [255, 255, 255]; };"
    " const names = [...document.querySelectorAll('.library-cell-name, .library-row-name')].filter((e) => e.getClientRects().length > 0);"
    " const ratios = names.map((e) => { const a = lum(rgb(getComputedStyle(e).color)), b = lum(behind(e));"
    "   return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05); });"
    " return { ready: names.length > 0, dark: document.documentElement.getAttribute('data-theme') === 'dark',"
    "   lowest: ratios.length ? Math.min(...ratios) : 0 }; })())";

void day(Page& page) {
    page.go("/bibliothek")
        .wait(".library-cell-name")
        .eval("library: names are shown", k_name_contrast, [](const json::Value& v) {
            const double lowest = probe::page_detail::number(v, "lowest");
            result(probe::page_detail::flag(v, "dark") && lowest >= 4.5,
                   "library: in the dark theme with a light surround the names keep a contrast of 4.5:1",
                   std::to_string(lowest));
        })
        // From the rail, the key of the programs view puts the focus on its heading.
        .press("F6")
        .press("ctrl+3")
        .eval("view key: the focus reaches the programs view",
              "JSON.stringify({ ready: location.hash === '#/programme' && document.activeElement?.tagName === 'H1'"
              " && !!document.activeElement.closest('.app-view'), text: document.activeElement?.textContent ?? '' })",
              [](const json::Value& v) {
                  result(probe::text_of(v.find("text")) == "Programme", "view key: Ctrl+3 puts the focus on the heading of the programs view",
                         probe::text_of(v.find("text")));
              })
        .wait_text("[data-testid=\"program-blender\"]", "Gefunden: 4.2.3")
        .press("ctrl+k")
        .wait_text("[data-testid=\"command-palette\"] .palette-item", "Blender starten")
        .wait_text("[data-testid=\"command-palette\"] [cmdk-group]", "Zuletzt geöffnet")
        .read_all("[data-testid=\"command-palette\"] [cmdk-group]:last-child .palette-item", [](const std::vector<std::string>& items) {
            result(items.size() == 1 && items[0].find("herbstmotiv.png") != std::string::npos && items[0].find("Herbst") != std::string::npos,
                   "palette: \"Zuletzt geöffnet\" lists the project's last file with the project",
                   items.empty() ? std::string("(nichts)") : items[0]);
        })
        .screenshot("first-hour-palette.png")
        .click("[data-testid=\"command-palette\"] .palette-item", "Blender starten")
        .then([&page] {
            page.until("the palette starts blender", [&page] {
                for (const auto& call : page.calls())
                    if (call.name == "program_launch" && call.body.find("blender") != std::string::npos) return true;
                return false;
            });
        })
        .then([] { result(true, "palette: \"Blender starten\" starts the detected program"); });
}

void assistant(Page& page) {
    page.wait("[data-testid=\"kennung\"]")
        .click("[data-testid=\"kennung\"]")
        .click("[data-testid=\"kennung-start\"]")
        .wait("[data-testid=\"screen-onboarding\"]")
        .eval("programs: the catalog ticks some",
              "JSON.stringify({ ready: document.querySelectorAll('.ob-programs input[type=checkbox]:checked').length > 0 })",
              [](const json::Value&) {})
        .click("[data-testid=\"ob-next\"]")
        .click(".ob-actions button", "Später")
        .wait("[data-testid=\"ob-review\"]")
        .eval("review: every preview answered",
              "JSON.stringify({ ready: !document.querySelector('[data-testid=\"ob-next\"]').disabled })", [](const json::Value&) {})
        .click("[data-testid=\"ob-next\"]")
        .wait("[data-testid=\"ob-outcome\"]")
        .read("[data-testid=\"ob-outcome\"]", [](const std::string& t) {
            result(t.starts_with("Nichts geladen."), "downloads: a batch that all failed does not read as loaded", t);
        })
        .eval("downloads: the failures are shown",
              "JSON.stringify((() => { const notes = [...document.querySelectorAll('[data-testid=\"ob-downloads\"] .notice')];"
              " const texts = notes.map((n) => n.innerText);"
              " return { ready: notes.length > 0, texts: texts.join(' | '),"
              " german: texts.every((t) => /Verbindung zu \\S+ abgebrochen\\./.test(t) && t.split('Verbindung zu').length === 2)"
              " && !/resolve|could|lookup|failed/i.test(texts.join(' ')) }; })())",
              [](const json::Value& v) {
                  result(probe::page_detail::flag(v, "german"), "downloads: each failure is German and names its host once",
                         probe::text_of(v.find("texts")));
              })
        // A settled batch no longer counts down: the line reads the same two seconds later.
        .read("[data-testid=\"ob-remaining\"]", [](const std::string& t) { *g_remaining = t; })
        .step([](Page::Next next) {
            g_timeout_add(2000, [](gpointer data) -> gboolean {
                (*static_cast<Page::Next*>(data))();
                delete static_cast<Page::Next*>(data);
                return G_SOURCE_REMOVE;
            }, new Page::Next(std::move(next)));
        })
        .read("[data-testid=\"ob-remaining\"]", [](const std::string& t) {
            result(!t.empty() && t == *g_remaining, "downloads: the clock stops at the end of the download track",
                   *g_remaining + " / " + t);
        })
        .screenshot("first-hour-downloads-failed.png")
        .click("[data-testid=\"ob-next\"]")
        .wait("[data-testid=\"ob-setup\"]")
        .read_all("[data-testid=\"ob-setup\"]", [](const std::vector<std::string>& rows) {
            bool ok = !rows.empty();
            std::string all;
            for (const auto& r : rows) {
                ok = ok && r.find("wartet auf die Installation") == std::string::npos && r.find("gescheitert") != std::string::npos;
                all += "[" + r + "]";
            }
            result(ok, "setup: a failed program does not wait for its installation", all);
        })
        .click("[data-testid=\"ob-later\"]")
        .wait("[data-testid=\"screen-start\"]");
}

}  // namespace

int main() {
    const bool first = assistant_run();
    return probe::run_program(
        {.identifier = "de.tarnwick.studio.first-hour",
         .before_start = first ? std::function<void()>{} : std::function<void()>{prepare_day},
         .onboarded = !first,
         .timeout_seconds = 240,
         .wait_seconds = 90,
         .configure = first ? std::function<void(CoreConfig&)>{refuse_every_name} : std::function<void(CoreConfig&)>{}},
        [first](Page& page) {
            if (first) assistant(page);
            else day(page);
        });
}
