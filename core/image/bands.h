#pragma once
// Work cut into bands, each band on a thread of its own. Decoding, resizing,
// encoding, the print check's scan and the library's scan and index building
// all fan out this way.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace pv {

// Rows [first, last).
struct RowBand {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    friend auto operator==(const RowBand&, const RowBand&) -> bool = default;
};

inline constexpr unsigned k_max_bands = 8;

// How many bands `items` pieces of work are worth: at most `max_bands` and at
// most the hardware threads, each band at least `per_band` items (0 counts as
// 1); never less than one.
auto band_count(std::uint64_t items, std::uint64_t per_band, unsigned max_bands = k_max_bands) -> unsigned;

// [0, rows) in at most `bands` consecutive bands of the same size (the last
// may be shorter), none empty; no band for no rows, `bands` 0 counts as 1.
auto split_rows(std::uint32_t rows, unsigned bands) -> std::vector<RowBand>;

// Runs `work(i)` for every i in [0, count): the first on the caller's thread,
// each other on a thread of its own, or on the caller's thread where no thread
// can be made. Returns when every band has ended; an exception thrown by a
// band reaches the caller then.
void run_bands(std::size_t count, const std::function<void(std::size_t)>& work);

// `work(band)` over the bands of `split_rows(rows, bands)`.
void run_row_bands(std::uint32_t rows, unsigned bands, const std::function<void(RowBand)>& work);

}  // namespace pv
