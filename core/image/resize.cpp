#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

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

// The source taps of every output position along one axis, weights summing
// to one.
struct Taps {
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `width` per output position
    std::uint32_t width = 0;
};

auto make_taps(std::uint32_t src, std::uint32_t dst) -> Taps {
    const double scale = double(src) / double(dst);
    const double filter_scale = std::max(1.0, scale);
    const double support = k_lobes * filter_scale;
    Taps t;
    t.width = static_cast<std::uint32_t>(std::ceil(support) * 2 + 1);
    t.start.resize(dst);
    t.count.resize(dst);
    t.weights.assign(std::size_t(dst) * t.width, 0.0f);
    std::vector<double> w(t.width);
    for (std::uint32_t o = 0; o < dst; ++o) {
        const double center = (o + 0.5) * scale - 0.5;
        auto lo = static_cast<long>(std::floor(center - support)) + 1;
        auto hi = static_cast<long>(std::ceil(center + support));
        lo = std::max(lo, 0L);
        hi = std::min(hi, static_cast<long>(src) - 1);
        if (hi < lo) hi = lo;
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
        for (std::uint32_t i = 0; i < n; ++i) t.weights[std::size_t(o) * t.width + i] = float(w[i] / sum);
    }
    return t;
}

struct Work {
    const DecodedImage& src;
    DecodedImage& dst;
    const Taps& h;
    const Taps& v;
};

// Horizontal pass of one source row into premultiplied floats.
void filter_row(const Work& w, std::uint32_t y, float* out, std::vector<float>& premul) {
    const std::uint32_t sw = w.src.width;
    const std::uint8_t* row = w.src.pixels.data() + std::size_t(y) * sw * 4;
    for (std::uint32_t x = 0; x < sw; ++x) {
        const float a = row[4 * x + 3];
        const float f = a * (1.0f / 255.0f);
        premul[4 * x] = row[4 * x] * f;
        premul[4 * x + 1] = row[4 * x + 1] * f;
        premul[4 * x + 2] = row[4 * x + 2] * f;
        premul[4 * x + 3] = a;
    }
    const std::uint32_t dw = w.dst.width;
    for (std::uint32_t o = 0; o < dw; ++o) {
        const float* wt = &w.h.weights[std::size_t(o) * w.h.width];
        const float* p = &premul[std::size_t(w.h.start[o]) * 4];
        float r = 0, g = 0, b = 0, a = 0;
        for (std::uint32_t i = 0, n = w.h.count[o]; i < n; ++i) {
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
}

auto to_byte(float v) -> std::uint8_t {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

// Output rows [first, last): each band keeps a ring of the horizontally
// filtered source rows its vertical windows need, so no full-size
// intermediate image is ever held.
void run_band(const Work& w, std::uint32_t first, std::uint32_t last) {
    const std::uint32_t dw = w.dst.width;
    const std::uint32_t ring = w.v.width;
    std::vector<float> rows(std::size_t(ring) * dw * 4);
    std::vector<long> held(ring, -1);
    std::vector<float> premul(std::size_t(w.src.width) * 4);
    std::vector<float> acc(std::size_t(dw) * 4);
    for (std::uint32_t oy = first; oy < last; ++oy) {
        const std::uint32_t s = w.v.start[oy];
        const std::uint32_t n = w.v.count[oy];
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t sy = s + i;
            const std::uint32_t slot = sy % ring;
            float* line = &rows[std::size_t(slot) * dw * 4];
            if (held[slot] != long(sy)) {
                filter_row(w, sy, line, premul);
                held[slot] = long(sy);
            }
            const float wt = w.v.weights[std::size_t(oy) * w.v.width + i];
            for (std::size_t k = 0, m = std::size_t(dw) * 4; k < m; ++k) acc[k] += wt * line[k];
        }
        std::uint8_t* out = w.dst.pixels.data() + std::size_t(oy) * dw * 4;
        for (std::uint32_t x = 0; x < dw; ++x) {
            const float a = acc[4 * x + 3];
            const std::uint8_t ab = to_byte(a);
            if (ab == 0) {
                out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = out[4 * x + 3] = 0;
                continue;
            }
            const float inv = 255.0f / a;
            out[4 * x] = to_byte(acc[4 * x] * inv);
            out[4 * x + 1] = to_byte(acc[4 * x + 1] * inv);
            out[4 * x + 2] = to_byte(acc[4 * x + 2] * inv);
            out[4 * x + 3] = ab;
        }
    }
}

}  // namespace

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
    const Taps h = make_taps(image.width, width);
    const Taps v = make_taps(image.height, height);
    const Work work{image, out, h, v};
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::min<unsigned>({8u, hw, std::max<std::uint32_t>(1, height / 16)});
    if (threads <= 1) {
        run_band(work, 0, height);
        return out;
    }
    std::vector<std::thread> pool;
    const std::uint32_t band = (height + threads - 1) / threads;
    try {
        for (unsigned t = 0; t < threads; ++t) {
            const std::uint32_t first = t * band;
            const std::uint32_t last = std::min(height, first + band);
            if (first >= last) break;
            pool.emplace_back([&work, first, last] { run_band(work, first, last); });
        }
    } catch (const std::system_error& e) {
        for (auto& th : pool) th.join();
        return std::unexpected(PrintError(PrintError::Encode{std::string("Skalierung: ") + e.what()}));
    }
    for (auto& th : pool) th.join();
    return out;
}

namespace {
auto box_span(std::uint32_t i, std::uint32_t src, std::uint32_t dst) -> std::pair<std::uint32_t, std::uint32_t> {
    const auto first = static_cast<std::uint32_t>(std::uint64_t(i) * src / dst);
    const auto last = static_cast<std::uint32_t>(std::uint64_t(i + 1) * src / dst);
    return {first, std::min(std::max(last, first + 1), src)};
}
}  // namespace

namespace image_detail {

BoxReducer::BoxReducer(std::uint32_t src_width, std::uint32_t src_height, DecodedImage& out, std::uint32_t first_row,
                       std::uint32_t last_row)
    : src_width_(src_width), src_height_(src_height), out_(out), row_(first_row), last_row_(last_row),
      cols_(out.width), sums_(std::size_t(out.width) * 4) {
    for (std::uint32_t x = 0; x < out.width; ++x) cols_[x] = box_span(x, src_width, out.width);
}

auto BoxReducer::source_begin() const -> std::uint32_t { return box_span(row_, src_height_, out_.height).first; }
auto BoxReducer::source_end() const -> std::uint32_t {
    return last_row_ == 0 ? 0 : box_span(last_row_ - 1, src_height_, out_.height).second;
}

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
        for (int c = 0; c < 4; ++c)
            dst[std::size_t(x) * 4 + c] = static_cast<std::uint8_t>((sums_[std::size_t(x) * 4 + c] + n / 2) / n);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    rows_in_ = 0;
    ++row_;
}

}  // namespace image_detail

auto reduce_box(const DecodedImage& image, std::uint32_t width, std::uint32_t height) -> DecodedImage {
    DecodedImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    image_detail::BoxReducer reducer(image.width, image.height, out, 0, height);
    for (std::uint32_t y = 0; y < image.height; ++y) reducer.add_row(image.pixels.data() + std::size_t(y) * image.width * 4);
    return out;
}

}  // namespace pv
