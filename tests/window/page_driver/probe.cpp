// The window test of the page driver: the real program on its own page,
// driven only through the driver. It shows a route, reads a text there, opens
// and closes the jobs panel with real clicks, opens the command palette with a
// real key, types into it and reads the filtered entries, and sees the
// commands the page called.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/window/support/page_driver.h"

using pv::probe::Page;
using pv::probe::result;

int main() {
    return pv::probe::run_program({.identifier = "de.tarnwick.studio.page-driver"}, [](Page& page) {
        auto all = std::make_shared<std::size_t>(0);
        page.go("/druck")
            .wait_text(".print-empty h3", "hierher ziehen")
            .read(".print-empty h3", [](const std::string& t) {
                result(t == "PNG, JPEG, TIFF oder WebP hierher ziehen", "route: the print check shows its empty state", t);
            })
            .click("[data-testid=\"jobs-button\"]")
            .wait("[data-testid=\"jobs-panel\"]")
            .read("[data-testid=\"jobs-panel\"]", [](const std::string& t) {
                result(t.find("Keine Aufträge.") != std::string::npos, "click: opens the jobs panel", t);
            })
            .click("[data-testid=\"jobs-button\"]")
            .wait_gone("[data-testid=\"jobs-panel\"]")
            .then([] { result(true, "click: closes the jobs panel again"); })
            .press("ctrl+k")
            .wait(".palette-input")
            .wait("[cmdk-item]")
            .read_all("[cmdk-item]", [all](const std::vector<std::string>& items) { *all = items.size(); })
            .eval("palette: the entries before typing",
                  "(() => { const n = document.querySelectorAll('[cmdk-item]').length;"
                  " window.__paletteAll = n; return JSON.stringify({ ready: n > 0 }); })()",
                  [](const pv::json::Value&) {})
            // The keys go to the focused element; the palette takes the focus a moment after it opens.
            .eval("palette: the input has the focus",
                  "JSON.stringify({ ready: document.hasFocus() &&"
                  " document.activeElement === document.querySelector('.palette-input') })",
                  [](const pv::json::Value&) {})
            .type("Druck")
            // The list filters a moment after the typing; the entry is there before it does.
            .eval("palette: the list shrinks",
                  "JSON.stringify({ ready: document.querySelectorAll('[cmdk-item]').length < window.__paletteAll })",
                  [](const pv::json::Value&) {})
            .wait_text("[cmdk-item]", "Druck öffnen")
            .read_all("[cmdk-item]", [all](const std::vector<std::string>& items) {
                std::string seen;
                for (const auto& i : items) seen += "[" + i + "]";
                // The palette ranks loosely, so the entry need not come first; less is left.
                bool filtered = std::ranges::any_of(items, [](const std::string& i) { return i.starts_with("Druck öffnen"); }) &&
                                items.size() < *all;
                result(filtered, "palette: typing filters it", std::to_string(*all) + " before, now " + seen);
            })
            .press("Escape")
            .wait_gone(".palette-input")
            .then([&page] {
                auto calls = page.calls();
                bool asked = std::ranges::any_of(calls, [](const auto& c) { return c.name == "print_profiles_list"; });
                result(asked, "calls: the page asked for the print profiles", std::to_string(calls.size()) + " calls");
            })
            .screenshot("page-driver.png");
    });
}
