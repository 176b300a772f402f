// Colour-key removal of an 8000 x 8000 picture, generated here: a slightly
// noisy near-white background over 90 % of the area around a round, colourful
// motif, as an RGBA PNG. Prints one line per measurement (median of the runs):
// our decode of the file, the fill and the compose, the whole task's peak
// memory (in a child process of its own), and how late a cancel is seen.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/bgremove/colorkey.h"
#include "core/image/image.h"
#include "core/platform/atomic_write.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t k_side = 8000;

auto ms_since(Clock::time_point t0) -> double {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

auto median_ms(int runs, const std::function<void()>& work) -> double {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        work();
        ms.push_back(ms_since(t0));
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

auto motif() -> pv::DecodedImage {
    pv::DecodedImage image{k_side, k_side, std::vector<std::uint8_t>(std::size_t(k_side) * k_side * 4)};
    // A disc of 10 % of the area.
    const double radius = std::sqrt(0.1 / M_PI) * k_side, centre = k_side / 2.0;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < k_side; ++y)
        for (std::uint32_t x = 0; x < k_side; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 29);  // 0 to 7
            std::uint8_t* p = image.pixels.data() + (std::size_t(y) * k_side + x) * 4;
            if (std::hypot(x - centre, y - centre) < radius) {
                p[0] = std::uint8_t(40 + (x % 200)), p[1] = std::uint8_t(30 + (y % 180)), p[2] = std::uint8_t(90 + noise);
            } else {
                p[0] = p[1] = p[2] = std::uint8_t(248 + noise);
            }
            p[3] = 255;
        }
    return image;
}

auto decode(const fs::path& path) -> pv::DecodedImage {
    auto analyzed = pv::analyze_print_image(path, "motiv.png", pv::k_max_image_pixels, pv::k_max_image_bytes, {});
    if (!analyzed || !analyzed->pixels) std::abort();
    return std::move(*analyzed->pixels);
}

class NoSink final : public pv::ProgressSink<pv::BgRemoveEvent> {
public:
    void send(const pv::BgRemoveEvent&) override {}
};

// The whole task in a child process, so that its peak is its own.
auto task_peak_mib(const fs::path& source, const fs::path& output) -> double {
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto done = pv::remove_background_task(
            pv::BgRemoveTask{source, "motiv.png", output, std::make_shared<NoSink>(), {}, 0.05, pv::ColorKeySample::Border});
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "pv-bgremove-bench";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    fs::create_directories(dir);
    const fs::path png = dir / "motiv.png";
    if (!fs::exists(png)) {
        auto bytes = pv::encode_png(motif());
        if (!bytes || !pv::write_atomic(png, std::span<const std::uint8_t>(*bytes))) std::abort();
    }
    const double dec = median_ms(runs, [&] { (void)decode(png); });
    const auto image = decode(png);
    const auto key = pv::measure_key_color(image, pv::ColorKeySample::Border);
    const double threshold = pv::key_threshold(0.05);
    std::vector<std::uint8_t> mask;
    const double fill = median_ms(runs, [&] {
        (void)pv::measure_key_color(image, pv::ColorKeySample::Border);
        mask = std::move(*pv::background_mask(image, key, threshold, [] { return false; }));
    });
    std::size_t marked = 0;
    for (auto m : mask) marked += m;
    const double compose = median_ms(runs, [&] { (void)pv::compose_cutout(image, mask, key, threshold); });
    std::printf("decode %.0f ms\n", dec);
    std::printf("fill %.0f ms (%.1f %% background), compose %.0f ms, fill + compose %.0f ms (%.2f x decode)\n", fill,
                100.0 * double(marked) / double(mask.size()), compose, fill + compose, (fill + compose) / dec);

    // Slices of 65,536 taken pixels, and a cancel from another thread once the
    // fill runs: the time from the cancel to the fill's return.
    // The first slice also holds the matching pass before the first pixel is taken.
    std::vector<double> slices;
    auto last = Clock::now();
    (void)pv::background_mask(image, key, threshold, [&] {
        slices.push_back(ms_since(last));
        last = Clock::now();
        return false;
    });
    const double first = slices.front();
    slices.erase(slices.begin());
    std::sort(slices.begin(), slices.end());
    std::vector<double> latencies;
    for (int i = 0; i < runs; ++i) {
        pv::CancellationToken token;
        std::atomic<Clock::time_point::rep> cancelled_at{0};
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400 + 37 * i));
            cancelled_at = Clock::now().time_since_epoch().count();
            token.cancel();
        });
        auto ended = pv::background_mask(image, key, threshold, [&] { return token.is_cancelled(); });
        const auto returned = Clock::now().time_since_epoch().count();
        canceller.join();
        if (ended) std::abort();
        latencies.push_back(double(returned - cancelled_at) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("matching pass and first slice %.0f ms; later slices of 65,536 pixels: median %.3f ms, longest %.3f ms\n",
                first, slices[slices.size() / 2], slices.back());
    std::printf("cancel during the fill seen after %.3f ms (median), %.3f ms (longest)\n",
                latencies[latencies.size() / 2], latencies.back());

    const double peak = task_peak_mib(png, dir / "out.png");
    std::printf("task peak memory %.0f MiB (%.1f bytes per pixel)\n", peak,
                peak * 1024 * 1024 / (double(k_side) * k_side));
    return 0;
}
