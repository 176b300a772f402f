/*
 * Scales RGBA images with a Lanczos filter or by box averaging, both as sinks that take source
 * rows from top to bottom and write a target row once its input is complete. For Lanczos, a plan
 * holds the weights of both axes; each band of target rows filters horizontally into a ring of
 * float rows and combines these vertically. A sink must get its rows without gaps from
 * source_begin() on, because it counts them itself. It writes straight into the output image,
 * whose pixels must already have their full size.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/image/bands.h"
#include "core/image/detail.h"
#include "core/image/image.h"

namespace pv {

namespace {

constexpr double k_lobes = 3.0;
constexpr double k_pi = 3.14159265358979323846;

auto sinc(double x) -> double {
    if (x == 0.0) return 1.0;
    const double px = k_pi * x;
    return std::sin(px) / px;
}

auto lanczos3(double x) -> double {
    x = std::fabs(x);
    return x < k_lobes ? sinc(x) * sinc(x / k_lobes) : 0.0;
}

// Lists for each target position which source samples count and how much. When shrinking, the
// kernel is stretched by the scale: 100 to 50 gives scale 2, support 6 and width 13. When
// enlarging, support stays 3 and width is 7.
auto make_taps(std::uint32_t src, std::uint32_t dst) -> image_detail::LanczosTaps {
    const double scale = double(src) / double(dst);
    const double filter_scale = std::max(1.0, scale);
    const double support = k_lobes * filter_scale;
    image_detail::LanczosTaps t;
    t.width = static_cast<std::uint32_t>(std::ceil(support) * 2 + 1);
    t.start.resize(dst);
    t.count.resize(dst);
    t.weights.assign(std::size_t(dst) * t.width, 0.0f);
    std::vector<double> w(t.width);
    for (std::uint32_t o = 0; o < dst; ++o) {
        // Pixel centres lie at half positions: with scale 2, target 10 maps to 10.5 * 2 - 0.5 =
        // 20.5, and its window is 15 to 27.
        const double center = (o + 0.5) * scale - 0.5;
        auto lo = static_cast<long>(std::floor(center - support)) + 1;
        auto hi = static_cast<long>(std::ceil(center + support));
        lo = std::max(lo, 0L);
        hi = std::min(hi, static_cast<long>(src) - 1);
        if (hi < lo) hi = lo;
        // More than width samples would run into the next position's weights and overfill the ring
        // of LanczosRows.
        if (hi - lo + 1 > static_cast<long>(t.width)) hi = lo + t.width - 1;
        double sum = 0;
        const auto n = static_cast<std::uint32_t>(hi - lo + 1);
        for (std::uint32_t i = 0; i < n; ++i) {
            w[i] = lanczos3((lo + long(i) - center) / filter_scale);
            sum += w[i];
        }
        if (sum == 0) {
            w[0] = 1;
            sum = 1;
        }
        t.start[o] = static_cast<std::uint32_t>(lo);
        t.count[o] = n;
        // Dividing by the sum keeps flat areas at their brightness, also at the edges where the
        // window is cut off.
        for (std::uint32_t i = 0; i < n; ++i) t.weights[std::size_t(o) * t.width + i] = float(w[i] / sum);
    }
    return t;
}

auto to_byte(float v) -> std::uint8_t {
    // The negated test also sends NaN to 0; the cast below would be undefined for it.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

}  // namespace

namespace image_detail {

auto make_lanczos_plan(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width, std::uint32_t height)
    -> LanczosPlan {
    return LanczosPlan{src_width, src_height, make_taps(src_width, width), make_taps(src_height, height)};
}

// The ring holds as many horizontally filtered rows as the widest vertical
// window; the windows only move down, so a row is filtered once per band.
LanczosRows::LanczosRows(const LanczosPlan& plan, DecodedImage& out, std::uint32_t first_row, std::uint32_t last_row)
    : plan_(plan), out_(out), row_(first_row), last_row_(last_row),
      next_source_(first_row < last_row ? plan.v.start[first_row] : 0),
      ring_(std::size_t(plan.v.width) * out.width * 4), premul_(std::size_t(plan.src_width) * 4),
      acc_(std::size_t(out.width) * 4) {}

// Read source_begin and source_end before the first add_row, since row_ moves on as target rows
// are written.
auto LanczosRows::source_begin() const -> std::uint32_t {
    return row_ < last_row_ ? plan_.v.start[row_] : 0;
}

auto LanczosRows::source_end() const -> std::uint32_t {
    std::uint32_t end = 0;
    for (std::uint32_t oy = row_; oy < last_row_; ++oy) end = std::max(end, plan_.v.start[oy] + plan_.v.count[oy]);
    return end;
}

// Horizontal pass of one source row into premultiplied floats, then every
// target row whose window it completes.
void LanczosRows::add_row(const std::uint8_t* row) {
    if (row_ >= last_row_) return;
    const std::uint32_t sw = plan_.src_width;
    for (std::uint32_t x = 0; x < sw; ++x) {
        const float a = row[4 * x + 3];
        // Colour is weighted by alpha so that a transparent pixel adds none of its hidden colour
        // to its neighbours: 200 at alpha 128 becomes about 100.
        const float f = a * (1.0f / 255.0f);
        premul_[4 * x] = row[4 * x] * f;
        premul_[4 * x + 1] = row[4 * x + 1] * f;
        premul_[4 * x + 2] = row[4 * x + 2] * f;
        premul_[4 * x + 3] = a;
    }
    const std::uint32_t dw = out_.width;
    const auto& h = plan_.h;
    // Row n goes to slot n % width, overwriting the row that came width rows earlier, which emit
    // no longer needs.
    float* out = &ring_[std::size_t(next_source_ % plan_.v.width) * dw * 4];
    for (std::uint32_t o = 0; o < dw; ++o) {
        const float* wt = &h.weights[std::size_t(o) * h.width];
        const float* p = &premul_[std::size_t(h.start[o]) * 4];
        float r = 0, g = 0, b = 0, a = 0;
        for (std::uint32_t i = 0, n = h.count[o]; i < n; ++i) {
            r += wt[i] * p[4 * i];
            g += wt[i] * p[4 * i + 1];
            b += wt[i] * p[4 * i + 2];
            a += wt[i] * p[4 * i + 3];
        }
        out[4 * o] = r;
        out[4 * o + 1] = g;
        out[4 * o + 2] = b;
        out[4 * o + 3] = a;
    }
    // Counted first, because a window is complete once next_source_ reaches its exclusive end.
    // When enlarging, one source row may complete several target rows.
    ++next_source_;
    while (row_ < last_row_ && plan_.v.start[row_] + plan_.v.count[row_] <= next_source_) emit(row_++);
}

// Blends the ring rows of one vertical window into acc_, then turns the premultiplied floats back
// into plain bytes.
void LanczosRows::emit(std::uint32_t oy) {
    const auto& v = plan_.v;
    const std::uint32_t dw = out_.width;
    std::fill(acc_.begin(), acc_.end(), 0.0f);
    for (std::uint32_t i = 0, n = v.count[oy]; i < n; ++i) {
        const float* line = &ring_[std::size_t((v.start[oy] + i) % v.width) * dw * 4];
        const float wt = v.weights[std::size_t(oy) * v.width + i];
        for (std::size_t k = 0, m = std::size_t(dw) * 4; k < m; ++k) acc_[k] += wt * line[k];
    }
    std::uint8_t* out = out_.pixels.data() + std::size_t(oy) * dw * 4;
    for (std::uint32_t x = 0; x < dw; ++x) {
        const float a = acc_[4 * x + 3];
        const std::uint8_t ab = to_byte(a);
        // Lanczos weights can be negative, so alpha may come out at or below zero. Such pixels
        // become all zero and never reach the division.
        if (ab == 0) {
            out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = out[4 * x + 3] = 0;
            continue;
        }
        const float inv = 255.0f / a;
        out[4 * x] = to_byte(acc_[4 * x] * inv);
        out[4 * x + 1] = to_byte(acc_[4 * x + 1] * inv);
        out[4 * x + 2] = to_byte(acc_[4 * x + 2] * inv);
        out[4 * x + 3] = ab;
    }
}

auto Reduction::band(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t first_row,
                     std::uint32_t last_row) const -> std::unique_ptr<RowSink> {
    if (lanczos) return std::make_unique<LanczosRows>(*lanczos, out, first_row, last_row);
    return std::make_unique<BoxReducer>(src_width, src_height, out, first_row, last_row);
}

}  // namespace image_detail

// Refuses zero sizes and a pixel buffer that does not match width * height * 4, since the sinks
// index rows without checks. An equal size returns an unfiltered copy.
auto resize_rgba(const DecodedImage& image, std::uint32_t width, std::uint32_t height)
    -> std::expected<DecodedImage, PrintError> {
    if (width == 0 || height == 0 || image.width == 0 || image.height == 0 ||
        image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return std::unexpected(PrintError(PrintError::Encode{"Skalierung: ungültige Bildgröße"}));
    if (width == image.width && height == image.height) return image;
    DecodedImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t(width) * height * 4);
    const auto plan = image_detail::make_lanczos_plan(image.width, image.height, width, height);
    run_row_bands(height, band_count(height, 16), [&](RowBand band) {
        // Each band has its own ring, so source rows near a border between bands are filtered in
        // both bands.
        image_detail::LanczosRows rows(plan, out, band.first, band.last);
        for (std::uint32_t y = rows.source_begin(), end = rows.source_end(); y < end; ++y)
            rows.add_row(image.pixels.data() + std::size_t(y) * image.width * 4);
    });
    return out;
}

namespace {
// Half-open range of source positions averaged into target i. 10 to 4 gives 0-2, 2-5, 5-7 and
// 7-10, without gaps or overlap; when enlarging, a range still holds one position. The product is
// taken in 64 bits so that it does not wrap.
auto box_span(std::uint32_t i, std::uint32_t src, std::uint32_t dst) -> std::pair<std::uint32_t, std::uint32_t> {
    const auto first = static_cast<std::uint32_t>(std::uint64_t(i) * src / dst);
    const auto last = static_cast<std::uint32_t>(std::uint64_t(i + 1) * src / dst);
    return {first, std::min(std::max(last, first + 1), src)};
}
}  // namespace

namespace image_detail {

BoxReducer::BoxReducer(std::uint32_t src_width, std::uint32_t src_height, DecodedImage& out, std::uint32_t first_row,
                       std::uint32_t last_row)
    : src_height_(src_height), out_(out), row_(first_row), last_row_(last_row),
      cols_(out.width), sums_(std::size_t(out.width) * 4) {
    for (std::uint32_t x = 0; x < out.width; ++x) cols_[x] = box_span(x, src_width, out.width);
}

auto BoxReducer::source_begin() const -> std::uint32_t { return box_span(row_, src_height_, out_.height).first; }
auto BoxReducer::source_end() const -> std::uint32_t {
    return last_row_ == 0 ? 0 : box_span(last_row_ - 1, src_height_, out_.height).second;
}

// Adds one source row to the running sums and writes the target row once its range is full. A
// source row counts for a single target row, so the target must not be higher than the source.
void BoxReducer::add_row(const std::uint8_t* rgba) {
    if (row_ >= last_row_) return;
    for (std::uint32_t x = 0; x < out_.width; ++x)
        for (std::uint32_t sx = cols_[x].first; sx < cols_[x].second; ++sx)
            for (int c = 0; c < 4; ++c) sums_[std::size_t(x) * 4 + c] += rgba[std::size_t(sx) * 4 + c];
    ++rows_in_;
    const auto [y0, y1] = box_span(row_, src_height_, out_.height);
    if (rows_in_ < y1 - y0) return;
    std::uint8_t* dst = out_.pixels.data() + std::size_t(row_) * out_.width * 4;
    for (std::uint32_t x = 0; x < out_.width; ++x) {
        const std::uint64_t n = std::uint64_t(rows_in_) * (cols_[x].second - cols_[x].first);
        // Adding n / 2 rounds to nearest: a sum of 21 over 2 samples gives 22 / 2 = 11.
        for (int c = 0; c < 4; ++c)
            dst[std::size_t(x) * 4 + c] = static_cast<std::uint8_t>((sums_[std::size_t(x) * 4 + c] + n / 2) / n);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    rows_in_ = 0;
    ++row_;
}

}  // namespace image_detail

// One reducer covers all target rows, so feeding starts at source row 0. The sizes and the length
// of image.pixels are not checked here.
auto reduce_box(const DecodedImage& image, std::uint32_t width, std::uint32_t height) -> DecodedImage {
    DecodedImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    image_detail::BoxReducer reducer(image.width, image.height, out, 0, height);
    for (std::uint32_t y = 0; y < image.height; ++y) reducer.add_row(image.pixels.data() + std::size_t(y) * image.width * 4);
    return out;
}

}  // namespace pv
