// The window test of library thumbnails in three formats that once came out
// as broken pictures: a GIF, a TIFF in inks and a drawing with text. The real
// program opens a library of just these and every cell must show a picture
// the pvthumb scheme served.

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "tests/core/image/image_fixtures.h"
#include "tests/window/support/library_setup.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
using probe::Page;
using probe::result;

constexpr int k_files = 3;

void prepare() {
    const auto root = probe::prepare_library(LibraryFile{1, "Bibliothek", {}, "2026-01-01T00:00:00Z"});
    if (!root) return;
    test::write_gif(*root / "Motive/animiert.gif", 40, 30, {test::GifFrame{0, 0, 40, 30}, test::GifFrame{5, 5, 10, 10}});
    test::write_tiff(*root / "Motive/druck-cmyk.tif", 120, 80, 8, true);
    std::ofstream(*root / "Motive/schrift.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="60">)"
           R"(<text x="4" y="44" font-family="League Spartan" font-size="40">Plovan</text></svg>)";
}

}  // namespace

int main() {
    return pv::probe::run_program({.identifier = "de.tarnwick.studio.library-thumbs", .before_start = prepare}, [](Page& page) {
        page.go("/bibliothek")
            .wait_text("[data-testid=\"library-counter\"]", fmt::format("{0} von {0} Dateien", k_files))
            .eval("every thumbnail has loaded",
                  "(() => { const imgs = [...document.querySelectorAll('[data-testid^=\"cell-\"] img')];"
                  " const done = imgs.filter((i) => i.complete);"
                  " const shown = done.filter((i) => i.naturalWidth > 0 && i.src.startsWith('pvthumb:'));"
                  " return JSON.stringify({ready: imgs.length === 3 && done.length === 3,"
                  " shown: shown.length, broken: done.filter((i) => i.naturalWidth === 0).map((i) => i.alt || i.src).join(', ')}); })()",
                  [](const json::Value& v) {
                      result(probe::text_of(v.find("shown")) == "3", "thumbnails: every cell shows a served picture",
                             "broken: " + probe::text_of(v.find("broken")));
                  })
            .screenshot("library-thumbs.png");
    });
}
