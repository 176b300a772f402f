// The social view's typing in the real window: the program with its shipped
// templates and fonts at 1280 × 800, a text field of the post template, and
// 34 characters typed as X key events 40 ms apart (a fast typist). The page
// notes when each key's text was painted in the field and in the preview; the
// benchmark prints the median and the 95th percentile of both, measured from
// the moment the key was sent, and the CPU time the web process spent while the
// keys went in (it holds little of the other programs' load on the machine, which
// the times above carry in full). With PV_TYPING_FLOOR set, the keys go to a plain
// field laid over the view instead, which the page does nothing with but copy
// into the view's field and its canvas's notes: what the window's way from the
// key to the page costs without any work of the view.

#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/window_bench.h"
#include "tests/window/support/page_driver.h"
#include "tests/window/support/probe_project.h"

namespace {

using pv::probe::Page;
using pv::bench::now_ms;
using pv::bench::percentile;
namespace detail = pv::probe::page_detail;

constexpr const char* k_text = "Sommer am Meer mit Freunden 2027!";  // typed over the selected default text
constexpr guint k_gap_ms = 40;

// Notes each input's paint in the field and each preview paint with its texts.
constexpr const char* k_listen = R"js((() => {
  const field = document.querySelector('[data-testid="social-text-zitat"]');
  const canvas = document.querySelector('[data-testid="social-pane-post-zitat"] canvas');
  if (!field || !canvas) return JSON.stringify({ ready: false });
  const log = (window.__typing = { inputs: [], draws: [] });
  field.addEventListener('input', () => { const value = field.value; requestAnimationFrame(() => log.inputs.push({ value, shown: Date.now() })); });
  new MutationObserver(() => { const text = canvas.dataset.drawn || ''; requestAnimationFrame(() => log.draws.push({ text, shown: Date.now() })); })
    .observe(canvas, { attributes: true, attributeFilter: ['data-drawn'] });
  return JSON.stringify({ ready: true });
})())js";

// The plain field of the floor run; React never hears of its keys.
constexpr const char* k_floor = R"js((() => {
  const field = document.querySelector('[data-testid="social-text-zitat"]');
  const canvas = document.querySelector('[data-testid="social-pane-post-zitat"] canvas');
  if (!field || !canvas) return JSON.stringify({ ready: false });
  field.addEventListener('input', (e) => e.stopPropagation());
  const plain = document.createElement('input');
  plain.style.cssText = 'position: fixed; top: 0; left: 0; z-index: 99999; width: 300px';
  document.body.appendChild(plain);
  plain.focus();
  plain.addEventListener('input', (e) => {
    e.stopPropagation();
    field.value = plain.value;
    field.dispatchEvent(new Event('input'));
    canvas.dataset.drawn = plain.value;
  });
  return JSON.stringify({ ready: true });
})())js";

auto field_of_stat(const std::string& stat, int after_comm) -> std::string {
    // The name in parentheses may hold blanks; the fields count from its end.
    auto at = stat.rfind(')');
    if (at == std::string::npos) return {};
    std::vector<std::string> fields;
    std::string field;
    for (char c : stat.substr(at + 2)) {
        if (c == ' ') fields.push_back(std::exchange(field, {}));
        else field += c;
    }
    fields.push_back(field);
    return after_comm < static_cast<int>(fields.size()) ? fields[after_comm] : std::string();
}

// CPU milliseconds (user and system) of this program's web processes so far.
auto web_process_cpu_ms() -> double {
    double ticks = 0;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (!proc) return -1;
    while (const char* pid = g_dir_read_name(proc)) {
        gchar* text = nullptr;
        if (!g_file_get_contents((std::string("/proc/") + pid + "/stat").c_str(), &text, nullptr, nullptr)) continue;
        const std::string stat = text;
        g_free(text);
        if (stat.find("(WebKitWebProces") == std::string::npos || field_of_stat(stat, 1) != std::to_string(getpid())) continue;
        ticks += std::atof(field_of_stat(stat, 11).c_str()) + std::atof(field_of_stat(stat, 12).c_str());
    }
    g_dir_close(proc);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void send_key(char c) {
    std::string key(1, c);
    std::vector<std::string> args{"xdotool", "type", "--", key};
    std::vector<gchar*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main() {
    auto sent = std::make_shared<std::vector<double>>();
    auto cpu_at_start = std::make_shared<double>(0);
    return pv::probe::run_program({.identifier = "de.tarnwick.studio.social-typing", .timeout_seconds = 260, .wait_seconds = 60}, [sent, cpu_at_start](Page& page) {
        page.then([&page] {
                pv::probe::make_project(*page.context(), "Sommer Drop", "social");
                gtk_window_resize(detail::main_window(), 1280, 800);
            })
            .go("/social")
            .click("[data-testid=\"social-template-post-zitat\"]")
            .wait("[data-testid=\"social-pane-post-zitat\"] canvas[data-drawn]")
            .click("[data-testid=\"social-text-zitat\"]")
            .press("ctrl+a")
            .eval("the page listens", k_listen, [](const pv::json::Value&) {})
            .then([&page] {
                if (g_getenv("PV_TYPING_FLOOR")) page.eval("a plain field takes the keys", k_floor, [](const pv::json::Value&) {});
            })
            .step([sent, cpu_at_start](Page::Next next) {
                *cpu_at_start = web_process_cpu_ms();
                // Each key on its own timer, so that the program's loop stays free while the keys go out.
                struct Typing {
                    std::shared_ptr<std::vector<double>> sent;
                    std::string text;
                    std::size_t at = 0;
                    Page::Next next;
                };
                auto* t = new Typing{sent, k_text, 0, std::move(next)};
                g_timeout_add_full(G_PRIORITY_HIGH, k_gap_ms, [](gpointer data) -> gboolean {
                    auto* t = static_cast<Typing*>(data);
                    t->sent->push_back(now_ms());
                    send_key(t->text[t->at++]);
                    if (t->at < t->text.size()) return G_SOURCE_CONTINUE;
                    t->next();
                    return G_SOURCE_REMOVE;
                }, t, [](gpointer data) { delete static_cast<Typing*>(data); });
            })
            .eval("every key reached field and preview",
                  std::string("(() => { const want = ") + detail::js_string(k_text) +
                      "; const log = window.__typing; const squeeze = (s) => s.replace(/\\s+/g, '');"
                      " const done = log.inputs.some((i) => i.value === want) && log.draws.some((d) => squeeze(d.text).includes(squeeze(want)));"
                      " if (!done) return JSON.stringify({ ready: false });"
                      " const field = [], preview = [];"
                      " for (let n = 1; n <= want.length; n++) { const prefix = want.slice(0, n);"
                      "   field.push((log.inputs.find((i) => i.value === prefix) || { shown: -1 }).shown);"
                      "   preview.push((log.draws.find((d) => squeeze(d.text).includes(squeeze(prefix))) || { shown: -1 }).shown); }"
                      " return JSON.stringify({ ready: true, field, preview, draws: log.draws.length }); })()",
                  [sent, cpu_at_start](const pv::json::Value& a) {
                      const double cpu = web_process_cpu_ms() - *cpu_at_start;
                      std::vector<double> field, preview;
                      const auto* f = pv::probe::member(&a, "field");
                      const auto* p = pv::probe::member(&a, "preview");
                      for (std::size_t i = 0; f && p && i < sent->size() && i < f->as_array().size(); ++i) {
                          const auto& fv = f->as_array()[i];
                          const auto& pv_ = p->as_array()[i];
                          const double fs = fv.is_number() ? fv.as_double() : -1, ps = pv_.is_number() ? pv_.as_double() : -1;
                          if (fs > 0) field.push_back(fs - (*sent)[i]);
                          // The preview counts from the key's send, at the earliest once the field showed it.
                          if (ps > 0) preview.push_back(std::max(ps, fs) - (*sent)[i]);
                      }
                      std::printf("social typing%s, %zu keys %u ms apart: field median %.0f ms, p95 %.0f ms; preview median %.0f ms, p95 %.0f ms; %d preview draws; web process CPU %.0f ms\n",
                                  g_getenv("PV_TYPING_FLOOR") ? " (floor: a plain field)" : "", sent->size(), k_gap_ms, percentile(field, 0.5), percentile(field, 0.95), percentile(preview, 0.5),
                                  percentile(preview, 0.95), static_cast<int>(detail::number(a, "draws")), cpu);
                      pv::probe::result(field.size() == sent->size(), "every key reached the field");
                  });
    });
}
