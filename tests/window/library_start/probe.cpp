// The window test of the library right after the start: the real program on
// its own page, with a configured library of so many files that the start's
// rescan is still running when the page first asks for the library. The page
// goes to the library at once and must come to show the whole library, which
// it learns of only through the events of the start.

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/library/model.h"
#include "core/settings/store.h"
#include "desktop/boot/folders.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::Page;
using probe::result;

constexpr int k_files = 20'000;

void prepare() {
    auto folders = boot::resolve_user_folders();
    if (!folders) {
        result(false, "user folders resolved");
        return;
    }
    const auto root = folders->home_dir / "Bibliothek";
    for (int i = 0; i < k_files; ++i) {
        const auto folder = root / fmt::format("Texte-{:02}", i % 50);
        if (i < 50) fs::create_directories(folder);
        std::ofstream(folder / fmt::format("notiz-{:05}.txt", i)) << i;
    }
    LibraryFile file{1, "Bibliothek", {}, "2026-01-01T00:00:00Z"};
    if (!write_library_file(root / ".plovan/library.json", file)) result(false, "library prepared");
    auto settings = load_settings(SettingsFolders{folders->config_dir, folders->data_dir, folders->documents_dir});
    auto changed = settings.change([&](Settings& s) {
        s.library_root = root.string();
        s.onboarding.status = OnboardingStatus::Done;
    });
    result(changed.has_value(), "settings.json names the library");
}

}  // namespace

int main() {
    return pv::probe::run_program({.identifier = "de.tarnwick.studio.library-start", .before_start = prepare, .wait_seconds = 40},
                                  [](Page& page) {
        page.go("/bibliothek")
            // The page groups thousands with a dot.
            .wait_text("[data-testid=\"library-counter\"]", "20.000 von 20.000 Dateien")
            .then([] { result(true, "start: the library shows whole without leaving the view"); })
            .wait("[data-testid=\"cell-0\"]")
            .then([] { result(true, "start: the grid shows its first cell"); });
    });
}
