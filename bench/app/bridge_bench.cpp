// How the window keeps up while the page has a burst of calls in flight:
// `bench_page_bridge [rounds] [calls] [body MiB]` (3, 1,000 and 200 by
// default), the real program (core, command table, layer, embedded page) under
// a display. Every call goes through the page's own bridge, as the page's do.
// A round sends `calls` commands at once (a mix of value answers and settings
// changes, each of which writes and flushes settings.json) and, every 5 ms
// while they run, one `app_info`, timed in the page from its send to its
// answer. After the rounds one raw call carries a body of `body MiB` with the
// same probes beside it. Printed per round: the burst's wall time, the probes'
// median, p95 and maximum, the largest gap between the page's animation
// frames, and the largest gap of the layer's main loop (a 2 ms timer that
// stops firing while the main thread is held). Needs a display:
//   dbus-run-session -- xvfb-run -a build/bench/app/bench_page_bridge

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/window/support/page_driver.h"

namespace {

using pv::json::Value;
using Clock = std::chrono::steady_clock;

// The longest time between two firings of a short timer on the main loop.
struct LoopWatch {
    Clock::time_point last = Clock::now();
    double longest_ms = 0;
    void reset() {
        last = Clock::now();
        longest_ms = 0;
    }
};
LoopWatch g_loop;

void watch_main_loop() {
    g_timeout_add_full(G_PRIORITY_DEFAULT, 2, [](gpointer) -> gboolean {
        auto now = Clock::now();
        g_loop.longest_ms = std::max(g_loop.longest_ms, std::chrono::duration<double, std::milli>(now - g_loop.last).count());
        g_loop.last = now;
        return G_SOURCE_CONTINUE;
    }, nullptr, nullptr);
}

auto numbers(const Value& answer, std::string_view name) -> std::vector<double> {
    std::vector<double> out;
    if (const auto* list = pv::probe::member(&answer, name); list && list->is_array())
        for (const auto& v : list->as_array())
            if (v.is_number()) out.push_back(v.as_double());
    std::sort(out.begin(), out.end());
    return out;
}

auto quantile(const std::vector<double>& sorted, double q) -> double {
    if (sorted.empty()) return 0;
    auto at = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// The scenario runs once per `tag`; the poll reads its figures when it is done.
auto scenario(const std::string& tag, int calls, int body_mib) -> std::string {
    return fmt::format(R"js((() => {{
  const tag = {0:?}, calls = {1}, bodyMib = {2};
  window.__bench = window.__bench || {{}};
  if (!window.__bench[tag]) {{
    const st = window.__bench[tag] = {{ done: false }};
    const B = window.__PLOVAN_BRIDGE__;
    (async () => {{
      const frames = []; let last = performance.now(), running = true;
      const frame = (t) => {{ frames.push(t - last); last = t; if (running) requestAnimationFrame(frame); }};
      requestAnimationFrame(frame);
      const probes = [], pending = [];
      const timer = setInterval(() => {{
        const t0 = performance.now();
        pending.push(B.invoke("app_info").then(() => probes.push(performance.now() - t0)));
      }}, 5);
      const mix = [
        ["settings_get", {{}}], ["jobs_active", {{}}], ["jobs_recent", {{}}], ["catalog_status", {{}}],
        ["network_info", {{}}], ["settings_update", {{ req: {{ profile: {{ displayName: "Bench" }} }} }}],
      ];
      let errors = 0;
      const t0 = performance.now();
      const burst = [];
      if (bodyMib > 0) {{
        const body = new Uint8Array(bodyMib * 1048576);
        burst.push(B.invokeRaw("app_info", body, {{}}).catch(() => errors++));
      }}
      for (let i = 0; i < calls; i++) {{
        const [name, args] = mix[i % mix.length];
        burst.push(B.invoke(name, args).catch(() => errors++));
      }}
      await Promise.all(burst);
      const wall = performance.now() - t0;
      clearInterval(timer);
      await Promise.all(pending);
      running = false;
      Object.assign(st, {{ done: true, wall, errors, probes, frames: frames.slice(1) }});
    }})().catch((e) => Object.assign(st, {{ done: true, failure: String(e) }}));
  }}
  const st = window.__bench[tag];
  return JSON.stringify(st.done ? Object.assign({{ ready: true }}, st) : {{ ready: false }});
}})())js",
                       tag, calls, body_mib);
}

void report(const std::string& label, const Value& a) {
    if (const auto* failure = pv::probe::member(&a, "failure")) {
        pv::probe::result(false, label, pv::probe::text_of(failure));
        return;
    }
    auto probes = numbers(a, "probes");
    auto frames = numbers(a, "frames");
    std::printf("%-22s burst %8.0f ms  errors %3.0f  app_info n=%4zu median %7.2f p95 %7.2f max %7.2f ms  "
                "largest frame gap %6.1f ms  main loop gap %6.1f ms\n",
                label.c_str(), pv::probe::page_detail::number(a, "wall"), pv::probe::page_detail::number(a, "errors"),
                probes.size(), quantile(probes, 0.5), quantile(probes, 0.95), probes.empty() ? 0 : probes.back(),
                frames.empty() ? 0 : frames.back(), g_loop.longest_ms);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int body_mib = argc > 3 ? std::atoi(argv[3]) : 200;
    pv::probe::ProgramOptions options{.identifier = "de.tarnwick.studio.bench-bridge", .timeout_seconds = 900,
                                      .wait_seconds = 300};
    return pv::probe::run_program(std::move(options), [&](pv::probe::Page& page) {
        page.go("/").then(watch_main_loop);
        // The start's own calls are through before the first round.
        page.step([](pv::probe::Page::Next next) { pv::probe::page_detail::after_ms(3000, next); });
        auto round = [&page](std::string tag, int n, int mib) {
            page.then([] { g_loop.reset(); })
                .eval(tag, scenario(tag, n, mib), [tag](const Value& a) { report(tag, a); });
        };
        for (int r = 1; r <= rounds; ++r) round(fmt::format("{} calls, round {}", calls, r), calls, 0);
        if (body_mib > 0) round(fmt::format("{} MiB body", body_mib), 0, body_mib);
    });
}
