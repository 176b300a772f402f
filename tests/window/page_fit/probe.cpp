// The window test of the page's fit in the window: the real program on its
// own page. At the smallest window and at a common size, and at the smallest
// window with the page zoomed out to 80 % by the keyboard, every route of the
// rail and the settings is shown, and neither the document nor the frame
// around the view may be able to scroll: the frame fills the window exactly
// and every view scrolls only its own areas. A frame taller than the window
// is moved by the focus or a scroll into view, which pushes the rail and the
// title bar out of sight. At window widths from 1024 to 1920 the start view's
// program names, fitted type, are drawn near their design size, not shrunk to
// the minimum while their rows have room.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/window/support/page_driver.h"

namespace {

using pv::probe::Page;
using pv::probe::result;
namespace detail = pv::probe::page_detail;

// Each route with the view it shows.
const std::vector<std::pair<std::string, std::string>> k_routes = {
    {"/start", "screen-start"},         {"/bibliothek", "screen-library"}, {"/programme", "screen-programs"},
    {"/druck", "screen-print"},         {"/mockups", "screen-mockup"},     {"/social", "screen-social"},
    {"/freistellen", "screen-cutout"},  {"/einstellungen", "screen-settings"}};

// Ready once the route's view is shown; answers how far the document and the
// frame around the view could scroll, and the first elements reaching past the
// window (those inside a scrolling area of their own are harmless).
constexpr const char* k_measure = R"js((() => {
  if (!document.querySelector(`[data-testid=${screen}]`) || document.querySelector('[aria-busy=true]#main'))
    return JSON.stringify({ ready: false, at: location.hash });
  const boxes = [document.scrollingElement, document.body, document.querySelector('#root'),
    document.querySelector('.app-frame'), document.querySelector('.app-view')].filter(Boolean);
  const down = Math.max(...boxes.map((b) => b.scrollHeight - b.clientHeight));
  const across = Math.max(...boxes.map((b) => b.scrollWidth - b.clientWidth));
  const each = boxes.map((b) => `${b.tagName.toLowerCase()}${b.id ? '#' + b.id : ''}.${b.className} ${b.scrollHeight}/${b.clientHeight}`);
  const past = [...document.querySelectorAll('body *')]
    .filter((el) => { const r = el.getBoundingClientRect(); return r.height > 0 && r.bottom > innerHeight + 1; })
    .slice(0, 4)
    .map((el) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} bottom ${Math.round(el.getBoundingClientRect().bottom)}`);
  return JSON.stringify({ ready: true, down, across, past: each.join(', ') + '; ' + past.join(', ') });
})())js";

void check_size(Page& page, int width, int height, const std::string& zoomed = "") {
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + zoomed;
    page.resize(width, height);
    auto overflowing = std::make_shared<std::string>();
    for (const auto& [route, screen] : k_routes) {
        auto measure = "(() => { const screen = " + detail::js_string(screen) + "; return " + k_measure + "; })()";
        page.go(route).eval("view shown at " + route, measure, [overflowing, route](const pv::json::Value& a) {
            double down = detail::number(a, "down"), across = detail::number(a, "across");
            // A zoomed frame may be a fraction of a pixel off in either direction.
            if (down > 1 || across > 1)
                *overflowing += route + " (" + std::to_string(static_cast<int>(down)) + " px down, " +
                                std::to_string(static_cast<int>(across)) + " px across: " +
                                pv::probe::text_of(pv::probe::member(&a, "past")) + ") ";
        });
    }
    page.then([overflowing, size] {
        result(overflowing->empty(), "fit " + size + ": the document does not scroll on any route", *overflowing);
    });
}

// The programs panel's names on the start view are fitted type of design size
// 34: ready once the fonts are in and every name has kept its size and width
// over two looks (the fit follows the box's measured width a frame later);
// answers each name's drawn size and how far it reaches past its box.
constexpr const char* k_program_names = R"js((() => {
  const boxes = [...document.querySelectorAll('.start-program .fit-text')];
  const names = boxes.map((box) => {
    const text = box.firstElementChild;
    return { name: text.textContent, size: parseFloat(getComputedStyle(text).fontSize),
             over: text.getBoundingClientRect().width - box.clientWidth, box: box.clientWidth };
  });
  const look = JSON.stringify(names), was = window.__pvNamesLook;
  window.__pvNamesLook = look;
  return JSON.stringify({ ready: names.length > 0 && document.fonts.status === 'loaded' && look === was, names, at: innerWidth });
})())js";

constexpr double k_name_design_size = 34;

void check_program_names(Page& page, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    page.resize(width, height)
        .go("/start")
        .wait(".start-program .fit-text")
        .eval("program names settled at " + size, k_program_names, [size](const pv::json::Value& a) {
            std::string small;
            int count = 0;
            if (const auto* names = pv::probe::member(&a, "names"); names && names->is_array())
                for (const auto& n : names->as_array()) {
                    ++count;
                    const double drawn = detail::number(n, "size"), over = detail::number(n, "over");
                    // The same bound as the page's own layout test: near the design size and inside its row.
                    if (drawn < k_name_design_size * 0.85 || over > 1)
                        small += pv::probe::text_of(pv::probe::member(&n, "name")) + " " + std::to_string(drawn) +
                                 " px, " + std::to_string(static_cast<int>(over)) + " px past a box of " +
                                 std::to_string(static_cast<int>(detail::number(n, "box"))) + " px; ";
                }
            result(count >= 4 && small.empty(),
                   "fitted type " + size + ": every program name is drawn near its design size",
                   std::to_string(count) + " names: " + small);
        })
        .screenshot("start-names-" + size + ".png");
}

}  // namespace

int main() {
    return pv::probe::run_program({.identifier = "de.tarnwick.studio.page-fit"}, [](Page& page) {
        check_size(page, 1024, 680);
        check_size(page, 1280, 800);
        check_program_names(page, 1024, 680);
        for (int width : {1280, 1600, 1920}) check_program_names(page, width, 800);
        page.press("ctrl+minus").press("ctrl+minus").eval(
            "zoomed out to 80 %",
            "JSON.stringify({ ready: getComputedStyle(document.documentElement).getPropertyValue('--app-zoom').trim() === '0.8' })",
            [](const pv::json::Value&) {});
        check_size(page, 1024, 680, " at 80 %");
    });
}
