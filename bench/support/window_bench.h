#pragma once
// What the real-window benchmarks share: the clock the page's times are
// compared with, the percentiles they print, and reading a list of numbers a
// page script gave. The program itself is started by bench/support/window-run
// (under a virtual display and a bus of its own) and driven with the window
// tests' page driver.

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/json/value.h"
#include "tests/window/support/page_driver.h"

namespace pv::bench {

inline auto now_ms() -> double { return static_cast<double>(g_get_real_time()) / 1000.0; }

// The nearest-rank percentile (p from 0 to 1); -1 when nothing was measured.
inline auto percentile(std::vector<double> v, double p) -> double {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

inline auto median(std::vector<double> v) -> double { return percentile(std::move(v), 0.5); }

// The numbers of the answer's array `name`; what is not a number is left out.
inline auto numbers(const json::Value& answer, std::string_view name) -> std::vector<double> {
    std::vector<double> out;
    const auto* list = probe::member(&answer, name);
    if (!list || !list->is_array()) return out;
    for (const auto& v : list->as_array())
        if (v.is_number()) out.push_back(v.as_double());
    return out;
}

}  // namespace pv::bench
