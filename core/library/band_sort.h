#pragma once
// Sorting a long vector in bands on threads of their own, the sorted bands
// then merged pairwise (the merges of a round side by side as well). The
// order is std::sort's by `less`; ties may fall either way, so a caller that
// needs one order breaks them in `less`.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image/bands.h"

namespace pv {

template <class T, class Less> void sort_in_bands(std::vector<T>& items, std::uint64_t per_band, const Less& less) {
    const auto n = static_cast<std::uint32_t>(items.size());
    auto runs = split_rows(n, band_count(n, per_band));
    run_bands(runs.size(), [&](std::size_t b) { std::sort(items.begin() + runs[b].first, items.begin() + runs[b].last, less); });
    if (runs.size() < 2) return;
    std::vector<T> merged(items.size());
    while (runs.size() > 1) {
        std::vector<RowBand> joined;
        for (std::size_t r = 0; r < runs.size(); r += 2)
            joined.push_back({runs[r].first, r + 1 < runs.size() ? runs[r + 1].last : runs[r].last});
        run_bands(joined.size(), [&](std::size_t j) {
            const auto from = items.begin();
            const auto& a = runs[2 * j];
            if (2 * j + 1 == runs.size()) {
                std::copy(from + a.first, from + a.last, merged.begin() + a.first);
                return;
            }
            const auto& b = runs[2 * j + 1];
            std::merge(from + a.first, from + a.last, from + b.first, from + b.last, merged.begin() + a.first, less);
        });
        items.swap(merged);
        runs = std::move(joined);
    }
}

}  // namespace pv
