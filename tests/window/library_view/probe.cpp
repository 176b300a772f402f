// The window test of the library view: the real program on its own page with
// a library of generated images (more than two pages of the grid). It waits
// for a real thumbnail, goes to the end of the grid with the End key and sees
// the last page asked for and shown, adds a tag in the inspector and reads it
// back through library_get, and changes the collection of three entries from
// the selection bar, which toasts the count. In the smallest window the
// inspector's tag field, reached with T, stays in the window while tags are added.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "tests/core/image/image_fixtures.h"
#include "tests/window/support/library_setup.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
using probe::Page;
using probe::result;

constexpr int k_images = 450;

void prepare() {
    LibraryFile file{1, "Bibliothek", {{"herbst", "Herbst", "#c08040"}, {"basics", "Basics", "#4080c0"}}, "2026-01-01T00:00:00Z"};
    const auto root = probe::prepare_library(file);
    if (!root) return;
    for (int i = 0; i < k_images; ++i) test::write_png(*root / fmt::format("Motive/bild-{:03}.png", i), 8, 6);
}

// The entry id of the last metadata change the page sent.
auto last_meta_entry(Page& page) -> std::string {
    std::string id;
    for (const auto& call : page.calls()) {
        if (call.name != "library_update_meta") continue;
        auto doc = json::parse(call.body);
        if (!doc) continue;
        id = probe::text_of(probe::member(probe::member(&*doc, "req"), "entryId"));
    }
    if (id.size() >= 2 && id.front() == '"') id = id.substr(1, id.size() - 2);
    return id;
}

// Ready once the focused element has kept its box over two looks (the page
// scrolls the field back into view after the list above it grew); answers
// which element has the focus and where it lies in the window.
constexpr const char* k_focused_box = R"js((() => {
  const el = document.activeElement, r = el ? el.getBoundingClientRect() : null;
  const look = r ? JSON.stringify([r.top, r.bottom, r.left, r.right]) : '', was = window.__pvFocusLook;
  window.__pvFocusLook = look;
  return JSON.stringify({ ready: !!r && look === was, focused: el?.getAttribute('data-testid') ?? el?.tagName ?? '',
    top: r?.top ?? 0, bottom: r?.bottom ?? 0, left: r?.left ?? 0, right: r?.right ?? 0, width: innerWidth, height: innerHeight });
})())js";

// The focused tag field lies wholly inside the window, once it has settled.
void check_field_in_window(Page& page, const std::string& when) {
    page.eval("the focused field settles " + when, k_focused_box, [when](const json::Value& a) {
        const auto n = [&a](const char* name) { return probe::page_detail::number(a, name); };
        const auto focused = probe::text_of(probe::member(&a, "focused"));
        const auto where = fmt::format("{} at {:.0f}..{:.0f} x {:.0f}..{:.0f} in {:.0f}x{:.0f}", focused, n("left"),
                                       n("right"), n("top"), n("bottom"), n("width"), n("height"));
        result(focused.find("tag-input") != std::string::npos && n("top") >= 0 && n("left") >= 0 &&
                   n("bottom") <= n("height") && n("right") <= n("width"),
               "tag field: in the 1024x680 window " + when, where);
    });
}

// In the smallest window the inspector's tag field, reached with T, ended
// below the window, and further below once tags above it were added; it must
// keep the focus and lie wholly inside the window after T and after each add.
void check_tag_field(Page& page) {
    page.resize(1024, 680)
        .click("[data-testid=\"cell-6\"]")
        .wait("[data-testid=\"entry-inspector\"]")
        .press("t");
    check_field_in_window(page, "after T");
    for (const std::string tag : {"sommer", "abend"}) {
        page.type(tag).press("Return").wait_text(".library-tag-list .library-chip", tag);
        check_field_in_window(page, "after adding " + tag);
    }
    page.screenshot("library-tag-field.png");
}

}  // namespace

int main() {
    return pv::probe::run_program({.identifier = "de.tarnwick.studio.library-view", .before_start = prepare}, [](Page& page) {
        auto entry_id = std::make_shared<std::string>();
        page.go("/bibliothek")
            // The library is read at start; the whole count shows once the scan is through.
            .wait_text("[data-testid=\"library-counter\"]", fmt::format("{0} von {0} Dateien", k_images))
            .wait("[data-testid=\"cell-0\"] img")
            .eval("a real thumbnail shows",
                  "(() => { const img = document.querySelector('[data-testid=\"cell-0\"] img');"
                  " return JSON.stringify({ready: !!img && img.complete && img.naturalWidth > 0, src: img ? img.src : ''}); })()",
                  [](const json::Value& v) {
                      result(probe::text_of(v.find("src")).find("pvthumb:") != std::string::npos, "thumbnail: from the pvthumb scheme",
                             probe::text_of(v.find("src")));
                  })
            .click("[data-testid=\"cell-0\"]")
            .eval("the first cell has the focus",
                  "JSON.stringify({ready: document.activeElement?.getAttribute('data-testid') === 'cell-0'})",
                  [](const json::Value&) { result(true, "keys: the clicked cell has the focus"); })
            .press("End")
            .wait(fmt::format("[data-testid=\"cell-{}\"] .library-cell-name", k_images - 1))
            .read(fmt::format("[data-testid=\"cell-{}\"] .library-cell-name", k_images - 1), [](const std::string& t) {
                result(t.find("bild-") != std::string::npos, "end: the last cell shows its entry", t);
            })
            .then([&page] {
                bool last = false;
                for (const auto& c : page.calls())
                    if (c.name == "library_query" && c.body.find("\"offset\":400") != std::string::npos) last = true;
                result(last, "end: the last page was asked for");
            })
            // The last page arrives after the key, so the entry is chosen with a click.
            .click(fmt::format("[data-testid=\"cell-{}\"]", k_images - 1))
            .wait("[data-testid=\"entry-inspector\"]")
            .click("[data-testid=\"tag-input\"]")
            .type("Fenster")
            .press("Return")
            .until("the tag was sent", [&page] { return !last_meta_entry(page).empty(); })
            .then([&page, entry_id] { *entry_id = last_meta_entry(page); })
            .step([&page, entry_id](Page::Next next) {
                page.eval("library_get reads the tag back",
                          fmt::format("(() => {{ const b = window.__PLOVAN_BRIDGE__;"
                                      " if (!window.__pvBusy) {{ window.__pvBusy = true;"
                                      " b.invoke('library_get', {{req: {{entryId: '{}'}}}}).then((r) => {{ window.__pvGot = r; window.__pvBusy = false; }},"
                                      " () => {{ window.__pvBusy = false; }}); }}"
                                      " const tags = window.__pvGot ? window.__pvGot.meta.tags : [];"
                                      " return JSON.stringify({{ready: tags.includes('fenster'), tags}}); }})()",
                                      *entry_id),
                          [](const json::Value& v) { result(true, "inspector: the tag reads back through library_get", probe::text_of(v.find("tags"))); });
                next();
            })
            .click(fmt::format("[data-testid=\"cell-{}\"]", k_images - 1))
            .eval("the last cell has the focus again",
                  fmt::format("JSON.stringify({{ready: document.activeElement?.getAttribute('data-testid') === 'cell-{}'}})", k_images - 1),
                  [](const json::Value&) {})
            .press("Home")
            .wait("[data-testid=\"cell-0\"][aria-selected=\"true\"]")
            .press("shift+Right")
            .press("shift+Right")
            .wait_text("[data-testid=\"multibar\"]", "3 ausgewählt")
            .click("[data-testid=\"multibar\"] button[aria-label=\"Kollektion\"]")
            .click(".menu-item", "Herbst")
            .wait_text(".toast", "Gespeichert für 3 Dateien")
            .then([] { result(true, "bulk: the collection change toasts its count"); })
            .screenshot("library-view.png");
        check_tag_field(page);
    });
}
