// The window test of the page's fit in the window: the real program on its
// own page. At the smallest window and at a common size, and at the smallest
// window with the page zoomed out to 80 % by the keyboard, every route of the
// rail and the settings is shown, and neither the document nor the frame
// around the view may be able to scroll: the frame fills the window exactly
// and every view scrolls only its own areas. A frame taller than the window
// is moved by the focus or a scroll into view, which pushes the rail and the
// title bar out of sight.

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
    page.then([width, height] { gtk_window_resize(detail::main_window(), width, height); })
        .eval("window " + size,
              "JSON.stringify({ ready: innerWidth === " + std::to_string(width) + " && innerHeight === " +
                  std::to_string(height) + ", at: innerWidth + 'x' + innerHeight })",
              [](const pv::json::Value&) {});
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

}  // namespace

int main() {
    return pv::probe::run_program({.identifier = "de.tarnwick.studio.page-fit"}, [](Page& page) {
        check_size(page, 1024, 680);
        check_size(page, 1280, 800);
        page.press("ctrl+minus").press("ctrl+minus").eval(
            "zoomed out to 80 %",
            "JSON.stringify({ ready: getComputedStyle(document.documentElement).getPropertyValue('--app-zoom').trim() === '0.8' })",
            [](const pv::json::Value&) {});
        check_size(page, 1024, 680, " at 80 %");
    });
}
