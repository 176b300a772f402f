// The page's two heavy paths in the real window, each beside its yardstick in
// the same run: the library grid scrolled to its end and back (against a bare
// virtual grid of text cells with the library's geometry, drawn in the same web
// view), and the mockup export at 2000 × 2500 (against the bare PNG encode of
// the finished mockup in the same web view). The program runs with its own
// rendering choice; pointer and keys are real X events.
//   pv_page_perf_bench library|mockup [entries or runs]

#include <gtk/gtk.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support/window_bench.h"
#include "core/library/model.h"
#include "tests/window/support/library_setup.h"
#include "tests/window/support/page_driver.h"
#include "tests/window/support/probe_project.h"
#include "tests/window/support/toplevel.h"

namespace {

using pv::probe::Page;
using pv::probe::result;
namespace fs = std::filesystem;
namespace detail = pv::probe::page_detail;

// Drives the program's window through one scenario and prints tables of the times. main has the
// files written before the start and hands run_program a function that lines up steps on Page;
// library and mockup add them in the order they are to happen, and their callbacks take the page's
// JSON answers. Results that several steps need live behind a shared_ptr (the query count, the
// Export lists) or on the page's window object (__benchResult, __mockup, __bareCanvas). Those must
// be set before a later step reads them, so the order of the chained calls matters.
auto home() -> fs::path { return std::getenv("HOME"); }

// An RGBA PNG with detail in every pixel and a round alpha edge, as a print motif has.
void write_motif(const fs::path& path, unsigned size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point, where setjmp then gives a non-zero
    // value; the branch frees the writer and closes the file, and the PNG stays incomplete.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return;
    }
    png_init_io(png, f);
    // Level 1 is zlib's fastest real compression: a library of 100,000 entries needs 10,000 of
    // these pictures before the program can start.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(std::size_t(size) * 4);
    // The circle is a little smaller than the picture: size 48 gives half 24 and radius 22, size
    // 2400 gives 1200 and 1100, so a clear margin is left on all sides.
    const long half = size / 2, radius = size * 11 / 24;
    for (unsigned y = 0; y < size; ++y) {
        for (unsigned x = 0; x < size; ++x) {
            const long dx = long(x) - half, dy = long(y) - half;
            row[x * 4 + 0] = png_byte((x * 7) & 255);
            row[x * 4 + 1] = png_byte((y * 5) & 255);
            row[x * 4 + 2] = png_byte(((x ^ y) * 3) & 255);
            // Squared distances spare a root per pixel. Alpha is either 255 or 0, with the radius
            // itself outside: at size 48, x = 2 on the middle row has dx = -22, and 484 < 484 is
            // false, so it is transparent.
            row[x * 4 + 3] = dx * dx + dy * dy < radius * radius ? 255 : 0;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// A library of `entries` files, every tenth a small picture (which gets a
// thumbnail), the rest text files, in folders of a thousand.
void prepare_library(int entries) {
    const auto root = pv::probe::prepare_library(pv::LibraryFile{1, "Bibliothek", {}, "2026-01-01T00:00:00Z"});
    // Without a library root there is nowhere to put the files, so none are written.
    if (!root) return;
    for (int i = 0; i < entries; ++i) {
        // The integer division numbers the folders: entry 12345 goes to Ordner-012.
        const auto folder = *root / "Motive" / fmt::format("Ordner-{:03}", i / 1000);
        // The first entry of each thousand makes the folder, before any file is written to it; the
        // later 999 rely on that.
        if (i % 1000 == 0) fs::create_directories(folder);
        // Entry 12340 becomes a picture and 12345 a text file that holds just its own number.
        if (i % 10 == 0) write_motif(folder / fmt::format("bild-{:06}.png", i), 48);
        else std::ofstream(folder / fmt::format("notiz-{:06}.txt", i)) << i;
    }
}

// Starts an async function in the page and waits for what it gives; `body` is
// its source, `got` has the answer (an object with the function's result).
auto await_script(Page& page, std::string check, std::string body, std::function<void(const pv::json::Value&)> got) -> Page& {
    // This first eval only starts the function and reports ready at once, since the answer of a
    // promise comes later. __benchResult is cleared before the start, so the second eval cannot
    // take the result of an earlier script for this one. A rejected promise also sets ready, with
    // the message under error, so a failing script ends the wait instead of using up the time
    // limit. The function's result is spread after ready, so it must not have a field of that name
    // itself.
    page.eval(check + " (started)",
              "(() => { window.__benchResult = null; Promise.resolve((" + body +
                  ")()).then((r) => (window.__benchResult = { ready: true, ...r }),"
                  " (e) => (window.__benchResult = { ready: true, error: String(e) })); return JSON.stringify({ ready: true }); })()",
              [](const pv::json::Value&) {});
    // Until the promise has settled this answers ready: false, and the step goes on waiting; got
    // then receives the object with the function's fields beside ready.
    return page.eval(check, "JSON.stringify(window.__benchResult || { ready: false })", std::move(got));
}

// Scrolls the element to its end and back, one step a frame, 600 frames each
// way, and gives the frame intervals. Shared by the library and the bare grid.
constexpr const char* k_scroll = R"js(async (selector) => {
  const el = document.querySelector(selector);
  const frames = 600, deltas = [];
  const end = el.scrollHeight - el.clientHeight;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  let last = await frame();
  let most = 0;
  for (let f = 1; f <= 2 * frames; f++) {
    el.scrollTop = Math.round(end * (f <= frames ? f / frames : 2 - f / frames));
    const now = await frame();
    deltas.push(now - last);
    last = now;
    most = Math.max(most, el.querySelectorAll('[role="option"]').length);
  }
  return { deltas, most, end };
})js";

// A bare virtual grid over the library's box: the same rows, columns, gap and
// overscan, each cell a text, rows made anew on every scroll event.
constexpr const char* k_bare_grid = R"js(async () => {
  const lib = document.querySelector('.library-scroll');
  const rows = [...lib.querySelectorAll('.library-vrow')];
  const stride = rows.length > 1 ? Math.abs(rows[1].getBoundingClientRect().top - rows[0].getBoundingClientRect().top) : 180;
  const columns = Math.max(...rows.map((r) => r.querySelectorAll('[role="option"]').length), 1);
  const cell = lib.querySelector('[role="option"]').getBoundingClientRect();
  const box = lib.getBoundingClientRect();
  const total = 100000, count = Math.ceil(total / columns), pad = 16, overscan = 4;
  const scroll = document.createElement('div');
  scroll.className = 'bench-bare';
  Object.assign(scroll.style, { position: 'fixed', left: box.left + 'px', top: box.top + 'px', width: box.width + 'px', height: box.height + 'px', overflow: 'auto', background: 'white', zIndex: 9999 });
  const inner = document.createElement('div');
  Object.assign(inner.style, { position: 'relative', height: count * stride + 2 * pad + 'px' });
  scroll.append(inner);
  const draw = () => {
    const first = Math.max(0, Math.floor((scroll.scrollTop - pad) / stride) - overscan);
    const last = Math.min(count - 1, Math.ceil((scroll.scrollTop + box.height - pad) / stride) + overscan);
    const out = [];
    for (let r = first; r <= last; r++) {
      const row = document.createElement('div');
      Object.assign(row.style, { position: 'absolute', left: 0, right: 0, display: 'flex', gap: '16px', padding: '0 16px', transform: `translateY(${pad + r * stride}px)`, height: stride - 16 + 'px' });
      for (let c = 0; c < columns && r * columns + c < total; c++) {
        const d = document.createElement('div');
        d.setAttribute('role', 'option');
        d.style.width = cell.width + 'px';
        d.textContent = 'Datei ' + (r * columns + c);
        row.append(d);
      }
      out.push(row);
    }
    inner.replaceChildren(...out);
  };
  scroll.addEventListener('scroll', draw, { passive: true });
  document.body.append(scroll);
  draw();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  return { stride, columns };
})js";

void print_frames(const std::string& name, const pv::json::Value& a, std::size_t queries) {
    // deltas are the gaps in milliseconds between successive animation frames, so a smooth run
    // shows values close to the display's refresh interval, and a long one is a stall.
    const auto d = pv::bench::numbers(a, "deltas");
    // The maximum of an empty list does not exist, hence the -1 when the script gave no frames.
    std::printf("| %s | %.1f ms | %.1f ms | %.1f ms | %zu frames | %.0f | %zu |\n", name.c_str(), pv::bench::median(d),
                pv::bench::percentile(d, 0.95), d.empty() ? -1.0 : *std::max_element(d.begin(), d.end()), d.size(),
                detail::number(a, "most"), queries);
    // 600 frames down and 600 back make 1200. A script that threw has no deltas, so the check
    // fails and shows its error text.
    result(d.size() == 1200, name + ": every frame timed", pv::probe::text_of(pv::probe::member(&a, "error")));
}

auto count_calls(Page& page, const std::string& name) -> std::size_t {
    std::size_t n = 0;
    // The comparison adds 1 or 0. The count covers all calls recorded so far, so a caller that
    // wants those of one phase has to subtract an earlier count.
    for (const auto& c : page.calls()) n += c.name == name;
    return n;
}

void library(Page& page, int entries) {
    // The callbacks below share this count: one stores it before the scroll, another reads it
    // afterwards. Shared ownership keeps it alive as long as either callback exists, even past the
    // end of this function.
    auto queries = std::make_shared<std::size_t>(0);
    // The counter has the form "100.000 von 100.000". The check strips the dots and wants both
    // numbers equal to entries, so neither a half-finished listing nor a filtered one passes. It
    // also waits for an image in the first cell, so that the scroll does not start before the
    // first thumbnail is there.
    page.go("/bibliothek")
        .eval("the whole library is listed",
              "(() => { const t = document.querySelector('[data-testid=\"library-counter\"]')?.textContent ?? '';"
              " const n = t.replace(/\\./g, '').match(/(\\d+) von (\\d+)/);"
              " return JSON.stringify({ ready: !!n && n[1] === '" + std::to_string(entries) + "' && n[2] === n[1]"
              " && !!document.querySelector('[data-testid=\"cell-0\"] img'), text: t }); })()",
              [](const pv::json::Value&) {})
        .then([&page, queries] {
            *queries = count_calls(page, "library_query");
            // For trials while profiling: a style sheet laid over the page before the scroll.
            if (const char* css = std::getenv("PV_BENCH_CSS")) {
                const auto script = "(() => { const s = document.createElement('style'); s.textContent = " + detail::js_string(css) +
                                    "; document.head.append(s); })()";
                // No callback is given, so the script's outcome is not reported and the chain does
                // not wait for it.
                webkit_web_view_evaluate_javascript(detail::web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        });
    std::printf("| run | p50 | p95 | max | frames | most cells | library_query calls |\n|---|---|---|---|---|---|---|\n");
    // Only the queries of the scroll itself are reported: with 3 calls noted before it and 45
    // after it, the row shows 42.
    await_script(page, "the library scrolled", std::string("() => (") + k_scroll + ")('.library-scroll')",
                 [&page, queries](const pv::json::Value& a) { print_frames("library", a, count_calls(page, "library_query") - *queries); });
    page.screenshot("library-scrolled.png");
    // The bare grid takes its stride, columns and cell width from the library rows that are on the
    // page at this moment, so this must come after the listing and while the library is still
    // shown. It is laid over the library at the same position and size.
    await_script(page, "the bare grid is there", k_bare_grid, [](const pv::json::Value& a) {
        std::printf("NOTE bare grid: row stride %.0f px, %.0f columns\n", detail::number(a, "stride"), detail::number(a, "columns"));
    });
    // The same scroll script runs with another selector, so both rows of the table have the same
    // number of steps. The cells are made in the page without asking the program, hence 0 queries.
    await_script(page, "the bare grid scrolled", std::string("() => (") + k_scroll + ")('.bench-bare')",
                 [](const pv::json::Value& a) { print_frames("bare grid", a, 0); });
}

// Counts the preview's new bitmaps and notes the click that starts an export.
constexpr const char* k_listen = R"js((() => {
  const canvas = document.querySelector('[data-testid="mockup-preview"]');
  if (!canvas) return JSON.stringify({ ready: false });
  const log = (window.__mockup = { previews: 0, previewAt: 0, clicks: [] });
  new MutationObserver(() => { log.previews++; log.previewAt = performance.now(); }).observe(canvas, { attributes: true });
  window.addEventListener('click', () => log.clicks.push(performance.timeOrigin + performance.now()), { capture: true });
  return JSON.stringify({ ready: true, mode: document.querySelector('[data-testid="mockup-stage"]')?.getAttribute('data-renderer-mode') ?? '' });
})())js";

// What the runs of one mockup benchmark collect, in milliseconds. saves is the total of
// export_save_image calls seen up to the last finished run, not a count per run.
struct Export {
    std::vector<double> click_to_call, click_to_shown, bare;
    std::size_t saves = 0;
};

// One export from changed width to saved file. The number of previews is noted before the width
// changes; the export is clicked only once a newer preview has come and 700 ms have passed without
// another, so that preview work does not run into the measured time. Run 0 is a warm-up: it makes
// the canvas for the yardstick, and none of its times are kept.
void mockup_run(Page& page, std::shared_ptr<Export> ex, int i) {
    // A new width each time, so that no export finds the displaced motif of the one before.
    page.eval("the preview count is noted", "(() => { window.__mockup.seen = window.__mockup.previews; return JSON.stringify({ ready: true }); })()",
              [](const pv::json::Value&) {})
        .click("[data-testid=\"mockup-width\"]")
        .press("ctrl+a")
        .type(std::to_string(200 + 7 * i))
        .press("Tab")
        .eval("the preview has settled",
              "(() => { const l = window.__mockup; return JSON.stringify({ ready: l.previews > l.seen && performance.now() - l.previewAt > 700 }); })()",
              [](const pv::json::Value&) {});
    // Every run also clicks this button after its export, so two clicks on it lie between one
    // export and the next. Run 0 has no export before it and goes without the first click.
    if (i > 0) page.click("[data-testid=\"mockup-export-schwarz\"]");
    page.click("[data-testid=\"mockup-output\"] button", "Mockups exportieren")
        .wait_text("[data-testid=\"mockup-output\"]", "1 Mockup gespeichert")
        .eval("the export's times",
              "(() => { const l = window.__mockup; const shown = performance.timeOrigin + performance.now(); return JSON.stringify({ ready: true, click: l.clicks[l.clicks.length - 1], shown }); })()",
              [&page, ex, i](const pv::json::Value& a) {
                  double call = 0;
                  std::size_t saves = 0;
                  // The list still has the calls of earlier runs, so the loop counts them all and
                  // is left with the arrival time of the last one.
                  for (const auto& c : page.calls())
                      if (c.name == "export_save_image") {
                          call = c.arrived_ms;
                          saves++;
                      }
                  const double click = detail::number(a, "click");
                  // Run 3 expects 4 saves in total, as 3 came before it. A missing or a doubled
                  // save fails here, and storing the total afterwards keeps one bad run from
                  // failing the next.
                  result(saves == ex->saves + 1, "one export, one file");
                  ex->saves = saves;
                  // The first export loads the images and is not counted.
                  if (i == 0) return;
                  // The page's click time is performance.timeOrigin plus performance.now(), thus
                  // milliseconds since the Unix epoch. The difference has a meaning only if
                  // arrived_ms counts on the same clock.
                  ex->click_to_call.push_back(call - click);
                  // shown is read by the step after wait_text, so it includes the delay until that
                  // step noticed the text.
                  ex->click_to_shown.push_back(detail::number(a, "shown") - click);
              })
        .click("[data-testid=\"mockup-export-schwarz\"]");
    if (i == 0) {
        // The yardstick encodes the finished mockup the program received.
        page.then([&page] {
            std::string png;
            // Later matches overwrite earlier ones, which leaves the body of the newest export.
            for (const auto& c : page.calls())
                if (c.name == "export_save_image") png = c.body;
            // The PNG's bytes cannot stand in script source as they are; base64 makes them plain
            // ASCII without quotes, and atob restores them in the page. The buffer belongs to this
            // function and is freed once it has been copied into script.
            gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
            std::string script = std::string("(async () => { const s = atob('") + b64 +
                                 "'); const bytes = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);"
                                 " const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));"
                                 " const c = new OffscreenCanvas(bitmap.width, bitmap.height); c.getContext('2d').drawImage(bitmap, 0, 0);"
                                 " window.__bareCanvas = c; })()";
            g_free(b64);
            webkit_web_view_evaluate_javascript(detail::web_view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
        // The script above ends at an unknown time, because decoding the bitmap is asynchronous.
        // This step looks for the canvas every 50 ms, so that the encode below has something to
        // work on.
        await_script(page, "the finished mockup is on a canvas", "async () => { while (!window.__bareCanvas) await new Promise((r) => setTimeout(r, 50)); return { width: window.__bareCanvas.width }; }",
                     [](const pv::json::Value& a) { std::printf("NOTE yardstick canvas %.0f px wide\n", detail::number(a, "width")); });
    }
    // One pixel gets a new colour before each encode, rgb(3, 0, 0) in run 3, so that no run
    // encodes the same canvas content as the one before. The clock starts after the drawing calls
    // and stops when the blob is there.
    await_script(page, "the bare encode",
                 "async () => { const c = window.__bareCanvas, ctx = c.getContext('2d'); ctx.fillStyle = `rgb(" + std::to_string(i) +
                     ", 0, 0)`; ctx.fillRect(0, 0, 1, 1); const s = performance.now(); await c.convertToBlob({ type: 'image/png' }); return { ms: performance.now() - s }; }",
                 [ex, i](const pv::json::Value& a) {
                     // The first encode is left out as the first export is, so both sides of the
                     // comparison have the same number of values.
                     if (i > 0) ex->bare.push_back(detail::number(a, "ms"));
                 });
}

void mockup(Page& page, int runs) {
    auto ex = std::make_shared<Export>();
    page.then([&page] {
            // The project is made before /mockups is opened, so the page finds it when it loads.
            pv::probe::make_project(*page.context(), "Bench", "mockup");
            gtk_window_resize(detail::main_window(), 1280, 800);
        })
        .go("/mockups")
        .click("[data-testid=\"mockup-pick\"]")
        .dialog("Motiv für das Mockup wählen", [](GtkWindow* dialog) {
            // The file chosen here is the one main's before_start wrote to the home folder.
            if (GTK_IS_FILE_CHOOSER(dialog)) pv::probe::accept_in_chooser(dialog, home() / "motiv.png");
        })
        .wait_text("[data-testid=\"mockup-measure\"]", "Druckfläche")
        .wait("[data-testid=\"mockup-preview\"]")
        .eval("the page listens", k_listen, [](const pv::json::Value& a) {
            std::printf("NOTE renderer mode: %s\n", pv::probe::text_of(pv::probe::member(&a, "mode")).c_str());
        });
    // The upper bound is included because of the warm-up: 7 runs make 8 exports, with widths from
    // 200 to 249, and 7 of them count.
    for (int i = 0; i <= runs; ++i) mockup_run(page, ex, i);
    page.then([ex] {
        // This step comes after all runs in the chain, so the lists are full. The median bare
        // encode is the divisor of the ratios: 300 ms against 120 ms prints as 2.50 ×.
        const double bare = pv::bench::median(ex->bare);
        std::printf("| operation | median | p95 | against the bare encode |\n|---|---|---|---|\n");
        std::printf("| export, click to the PNG's call arriving in the program | %.0f ms | %.0f ms | %.2f × |\n", pv::bench::median(ex->click_to_call),
                    pv::bench::percentile(ex->click_to_call, 0.95), pv::bench::median(ex->click_to_call) / bare);
        std::printf("| export, click to \"gespeichert\" shown | %.0f ms | %.0f ms | %.2f × |\n", pv::bench::median(ex->click_to_shown),
                    pv::bench::percentile(ex->click_to_shown, 0.95), pv::bench::median(ex->click_to_shown) / bare);
        std::printf("| bare `convertToBlob` 2000 × 2500 PNG | %.0f ms | %.0f ms | 1 × |\n", bare, pv::bench::percentile(ex->bare, 0.95));
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "library";
    // The second argument means exports for mockup and files for the library, which is why the
    // defaults are so far apart.
    const int amount = argc > 2 ? std::atoi(argv[2]) : (what == "mockup" ? 7 : 100000);
    pv::probe::ProgramOptions options{.identifier = "de.tarnwick.studio.page-perf", .timeout_seconds = 900, .wait_seconds = 240};
    // The files have to exist before the program starts. Any first word other than mockup takes
    // the library branch, here and in the function below.
    if (what == "mockup") options.before_start = [] { write_motif(home() / "motiv.png", 2400); };
    else options.before_start = [amount] { prepare_library(amount); };
    return pv::probe::run_program(options, [what, amount](Page& page) {
        // Both benchmarks get the same window size, since it decides how many cells are in view.
        page.then([] { gtk_window_resize(detail::main_window(), 1280, 800); });
        if (what == "mockup") mockup(page, amount);
        else library(page, amount);
    });
}
