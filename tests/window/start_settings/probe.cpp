// The window test of the start and settings views: the real program on its
// own page with a configured library. The first run makes a project in the
// new-project dialog, sees its folder on disk and the address of the library
// filtered to it, makes a file from a built-in template in its popover, and
// changes the density in the settings; the second run
// (PV_START_PROBE_PHASE=2, same folders) finds the density still chosen.

#include <filesystem>
#include <fstream>
#include <string>

#include "core/library/model.h"
#include "core/settings/store.h"
#include "desktop/boot/folders.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::Page;
using probe::result;

auto read_text(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

auto folders() -> RunFolders {
    auto f = boot::resolve_user_folders();
    return f ? *f : RunFolders{};
}

auto library_root() -> fs::path { return folders().home_dir / "Bibliothek"; }

void prepare() {
    if (std::getenv("PV_START_PROBE_PHASE")) return;
    const auto f = folders();
    fs::create_directories(library_root());
    LibraryFile file{1, "Bibliothek", {{"herbst", "Herbst", "#c08040"}}, "2026-01-01T00:00:00Z"};
    if (!write_library_file(library_root() / ".plovan/library.json", file)) result(false, "library prepared");
    auto settings = load_settings(SettingsFolders{f.config_dir, f.data_dir, f.documents_dir});
    auto changed = settings.change([&](Settings& s) {
        s.library_root = library_root().string();
        s.onboarding.status = OnboardingStatus::Done;
    });
    result(changed.has_value(), "settings.json names the library");
}

void first_run(Page& page) {
    page.go("/start")
        .wait_text("[data-testid=\"screen-start\"] button", "Erstes Projekt anlegen")
        .click("[data-testid=\"new-project\"]")
        .wait("[data-testid=\"new-project-dialog\"] input")
        .type("Herbst Drop")
        .press("ctrl+Return")
        .eval("the address shows the library of the new project",
              "JSON.stringify({ready: location.hash.startsWith('#/bibliothek?projekt='), hash: location.hash})",
              [](const json::Value& v) { result(true, "start: the address becomes the library of the project", probe::text_of(v.find("hash"))); })
        .until("the project folder is written", [] { return fs::exists(library_root() / "Projekte/Herbst Drop/projekt.json"); })
        .then([] { result(true, "start: Projekte/Herbst Drop/projekt.json made by the dialog"); })
        .go("/start")
        .wait("[data-testid=\"template-social-post\"]")
        .click("[data-testid=\"template-social-post\"]")
        .wait("[data-testid=\"template-popover\"] input")
        .click("[data-testid=\"template-popover\"] input")
        .press("Return")
        .until("the template's file is written", [] {
            const auto dir = library_root() / "Projekte/Herbst Drop/Social";
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir, ec))
                if (e.path().filename().string().ends_with(".social.json")) return true;
            return false;
        })
        .then([] { result(true, "start: a built-in template makes its file in the project"); })
        // The start opens the new file in its view once the call has answered; a route
        // shown before that would be left again.
        .wait_text("[data-testid=\"screen-social\"] h1", "Social")
        .go("/einstellungen/darstellung")
        .click("[data-testid=\"screen-settings\"] button.segment", "Kompakt")
        .until("settings.json holds the density", [] {
            return read_text(folders().config_dir / "settings.json").find("\"compact\"") != std::string::npos;
        })
        .then([] { result(true, "settings: the density is saved in settings.json"); });
}

void second_run(Page& page) {
    page.go("/einstellungen/darstellung")
        .wait_text("[data-testid=\"screen-settings\"] button.segment[aria-pressed=\"true\"]", "Kompakt")
        .then([] {
            result(read_text(folders().config_dir / "settings.json").find("\"compact\"") != std::string::npos,
                   "restart: the density is still in settings.json and chosen in the view");
        });
}

}  // namespace

int main() {
    return pv::probe::run_program({.identifier = "de.tarnwick.studio.start-settings", .before_start = prepare}, [](Page& page) {
        if (std::getenv("PV_START_PROBE_PHASE")) second_run(page);
        else first_run(page);
    });
}
