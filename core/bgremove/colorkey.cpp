#include "core/bgremove/colorkey.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>
#include <utility>

#include "core/platform/atomic_write.h"
#include "core/platform/guards.h"
#include "core/util/digest.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

struct Point {
    std::uint32_t x;
    std::uint32_t y;
};

// Last in, first out, in blocks that never move: growing it copies nothing,
// so no single step of the fill stalls for a copy of hundreds of megabytes
// and the cancel test keeps its pace.
class PointStack {
public:
    auto empty() const -> bool { return size_ == 0; }
    void push(Point p) {
        if (size_ == blocks_.size() * k_block) blocks_.push_back(std::make_unique_for_overwrite<Point[]>(k_block));
        blocks_[size_ / k_block][size_ % k_block] = p;
        ++size_;
    }
    auto pop() -> Point {
        --size_;
        return blocks_[size_ / k_block][size_ % k_block];
    }

private:
    static constexpr std::size_t k_block = 65'536;
    std::vector<std::unique_ptr<Point[]>> blocks_;
    std::size_t size_ = 0;
};

auto offset(const DecodedImage& image, std::uint32_t x, std::uint32_t y) -> std::size_t {
    return (std::size_t(y) * image.width + x) * 4;
}

// Squared channel differences from the key by sample value; their sum is
// bit for bit the sum written out per pixel, so matching and the ramp agree.
struct KeyDistance {
    double red[256], green[256], blue[256];
    explicit KeyDistance(const KeyColor& key) {
        for (int v = 0; v < 256; ++v) {
            red[v] = (v - key.red) * (v - key.red);
            green[v] = (v - key.green) * (v - key.green);
            blue[v] = (v - key.blue) * (v - key.blue);
        }
    }
    auto operator()(const std::uint8_t* px) const -> double {
        return std::sqrt(red[px[0]] + green[px[1]] + blue[px[2]]);
    }
    // Equal to the threshold counts as a match, and a fully transparent pixel
    // always lets the fill pass, whatever colour it keeps.
    auto matches(const std::uint8_t* px, double threshold) const -> bool {
        return px[3] == 0 || (*this)(px) <= threshold;
    }
};

struct KeySums {
    std::uint64_t red = 0, green = 0, blue = 0, count = 0;
    void add(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* px = image.pixels.data() + offset(image, x, y);
        if (px[3] == 0) return;
        red += px[0];
        green += px[1];
        blue += px[2];
        ++count;
    }
};

void stage(ProgressSink<BgRemoveEvent>& sink, BgRemoveStage s) { send_bgremove_event(sink, BgRemoveStageReached{s}); }

auto empty_image() -> CoreError { return invalid_input_error("handleId", "Das Bild ist leer"); }

}  // namespace

void send_bgremove_event(ProgressSink<BgRemoveEvent>& sink, const BgRemoveEvent& event) { sink.send(event); }

auto measure_key_color(const DecodedImage& image, ColorKeySample sample) -> KeyColor {
    const std::uint32_t w = image.width, h = image.height;
    KeySums sums;
    switch (sample) {
        case ColorKeySample::Border:
            for (std::uint32_t x = 0; x < w; ++x) {
                sums.add(image, x, 0);
                sums.add(image, x, h - 1);
            }
            for (std::uint32_t y = 1; y + 1 < h; ++y) {
                sums.add(image, 0, y);
                sums.add(image, w - 1, y);
            }
            break;
        case ColorKeySample::Corners: {
            const std::uint32_t c = std::min<std::uint32_t>(w, 3), r = std::min<std::uint32_t>(h, 3);
            const std::pair<std::uint32_t, std::uint32_t> blocks[] = {{0, 0}, {w - c, 0}, {0, h - r}, {w - c, h - r}};
            for (auto [left, top] : blocks)
                for (std::uint32_t y = top; y < top + r; ++y)
                    for (std::uint32_t x = left; x < left + c; ++x) sums.add(image, x, y);
            break;
        }
    }
    if (sums.count == 0) return KeyColor{};
    const double n = static_cast<double>(sums.count);
    return KeyColor{static_cast<double>(sums.red) / n, static_cast<double>(sums.green) / n,
                    static_cast<double>(sums.blue) / n};
}

auto key_threshold(double tolerance) -> double { return std::clamp(tolerance, 0.0, 1.0) * k_max_rgb_distance; }

auto background_mask(const DecodedImage& image, const KeyColor& key, double threshold,
                     const std::function<bool()>& stop) -> std::expected<std::vector<std::uint8_t>, CoreError> {
    const std::uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0) return std::unexpected(empty_image());
    // Checked once here, so that every access below lies inside the buffer.
    if (image.pixels.size() < std::size_t(w) * h * 4)
        return std::unexpected(internal_error("Pixelpuffer kleiner als das Bild"));
    // States while filling: 0 no match, 1 a match not reached yet, 2 marked.
    // Matching once in pixel order keeps the fill, which wanders across rows,
    // to one byte per pixel.
    enum : std::uint8_t { k_no_match, k_match, k_marked };
    const KeyDistance distance(key);
    const std::size_t count = std::size_t(w) * h;
    std::vector<std::uint8_t> mask(count);
    const std::uint8_t* pixels = image.pixels.data();
    for (std::size_t i = 0; i < count; ++i) mask[i] = distance.matches(pixels + i * 4, threshold) ? k_match : k_no_match;
    // Explicit and last in, first out: no recursion depth limits the image
    // size, and each pixel is pushed once, when it is marked.
    PointStack stack;
    auto visit = [&](std::uint32_t x, std::uint32_t y) {
        auto& m = mask[std::size_t(y) * w + x];
        if (m == k_match) {
            m = k_marked;
            stack.push({x, y});
        }
    };
    for (std::uint32_t x = 0; x < w; ++x) {
        visit(x, 0);
        visit(x, h - 1);
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        visit(0, y);
        visit(w - 1, y);
    }
    std::uint64_t taken = 0;
    while (!stack.empty()) {
        const Point p = stack.pop();
        if (++taken % k_fill_cancel_interval == 0 && stop()) return std::unexpected(CoreError(CoreError::Cancelled{}));
        if (p.x > 0) visit(p.x - 1, p.y);
        if (p.x + 1 < w) visit(p.x + 1, p.y);
        if (p.y > 0) visit(p.x, p.y - 1);
        if (p.y + 1 < h) visit(p.x, p.y + 1);
    }
    for (auto& m : mask) m = m == k_marked ? 1 : 0;
    return mask;
}

auto compose_cutout(const DecodedImage& image, const std::vector<std::uint8_t>& mask, const KeyColor& key,
                    double threshold) -> DecodedImage {
    DecodedImage out = image;
    const std::uint32_t w = image.width, h = image.height;
    std::uint8_t* px = out.pixels.data();
    if (threshold <= 0) {
        for (std::size_t i = 0; i < mask.size(); ++i)
            if (mask[i]) px[i * 4 + 3] = 0;
        return out;
    }
    const double ramp = 0.6 * threshold;
    const KeyDistance distance(key);
    // Reads the mask only, which stays as the fill left it, so the order of
    // the pixels does not change the result.
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::size_t row = std::size_t(y) * w;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = row + x;
            if (mask[i]) {
                px[i * 4 + 3] = 0;
                continue;
            }
            const bool outline = (x > 0 && mask[i - 1]) || (x + 1 < w && mask[i + 1]) || (y > 0 && mask[i - w]) ||
                                 (y + 1 < h && mask[i + w]);
            if (!outline) continue;
            const double t = std::clamp((distance(px + i * 4) - threshold) / ramp, 0.0, 1.0);
            px[i * 4 + 3] = static_cast<std::uint8_t>(std::clamp(std::round(px[i * 4 + 3] * t), 0.0, 255.0));
        }
    }
    return out;
}

auto remove_background_task(BgRemoveTask task) -> std::expected<void, CoreError> {
    ProgressSink<BgRemoveEvent>& sink = *task.progress;
    stage(sink, BgRemoveStage::Load);
    auto analyzed = analyze_print_image(task.source, task.file_name, k_max_image_pixels, k_max_image_bytes, task.token);
    if (!analyzed) return std::unexpected(CoreError(std::move(analyzed.error())));
    if (!analyzed->pixels || analyzed->meta.channels == ChannelLayout::Cmyk) return std::unexpected(invalid_input_error("handleId", "Dieses Bild lässt sich nicht freistellen"));
    stage(sink, BgRemoveStage::Compose);
    const DecodedImage& image = *analyzed->pixels;
    if (image.width == 0 || image.height == 0) return std::unexpected(empty_image());
    const KeyColor key = measure_key_color(image, task.sample);
    const double threshold = key_threshold(task.tolerance);
    const CancellationToken& token = task.token;
    auto mask = PV_TRY(background_mask(image, key, threshold, [&token] { return token.is_cancelled(); }));
    DecodedImage cutout = compose_cutout(image, mask, key, threshold);
    // The source and the mask are no longer needed while the PNG is made.
    mask.clear();
    mask.shrink_to_fit();
    analyzed->pixels.reset();
    stage(sink, BgRemoveStage::Encode);
    auto png = encode_png(cutout);
    if (!png) return std::unexpected(CoreError(std::move(png.error())));
    cutout.pixels.clear();
    cutout.pixels.shrink_to_fit();
    auto written = write_atomic(task.output, std::span<const std::uint8_t>(*png));
    if (!written) return std::unexpected(CoreError(std::move(written.error())));
    return {};
}

auto color_key_sample_word(ColorKeySample sample) -> std::string_view { return json::to_type_name(sample); }

auto tolerance_text(double tolerance) -> std::string {
    // Plain notation of the smallest or largest double takes a few hundred digits.
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, tolerance, std::chars_format::fixed);
    if (ec != std::errc{}) return "0";
    return std::string(buffer, end);
}

auto bgremove_subject(const fs::path& source) -> std::string { return lossy_utf8(source.filename().native()); }

auto bgremove_output_path(const fs::path& cache_dir, const fs::path& source, std::string_view handle_id,
                          double tolerance, ColorKeySample sample) -> fs::path {
    const fs::path name = source.filename();
    // stem() drops the last extension, keeps a name whose only dot leads, and
    // takes only the dot off a name that ends in one.
    std::string stem = name.empty() ? std::string("bild") : lossy_utf8(name.stem().native());
    const std::string digest = short_hash_id(std::string(handle_id) + "|" + tolerance_text(tolerance) + "|" +
                                             std::string(color_key_sample_word(sample)));
    return cache_dir / "bgremove" / (sanitize_file_name(stem) + "-freigestellt-" + digest + ".png");
}

}  // namespace pv
