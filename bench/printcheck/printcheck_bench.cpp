// Decode and scan of a 10,000 x 10,000 motif, generated here: a photo-like
// picture with soft edges and semi-transparent patches, as an RGBA PNG and as
// an RGB JPEG. Prints one line per measurement (median of the runs).

#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/app/context.h"
#include "core/app/print_ops.h"
#include "core/image/image.h"
#include "core/printcheck/overlay.h"
#include "core/printcheck/scan.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t k_side = 10000;

auto motif_row(std::uint32_t y, std::vector<std::uint8_t>& row) {
    std::uint32_t seed = y * 2654435761u;
    for (std::uint32_t x = 0; x < k_side; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const double fx = double(x) / k_side, fy = double(y) / k_side;
        const int noise = int(seed >> 28) - 8;
        std::uint8_t* p = row.data() + 4 * std::size_t(x);
        p[0] = std::uint8_t(std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 3)) + noise, 0, 255));
        p[1] = std::uint8_t(std::clamp(int(128 + 90 * std::cos(fy * 7 - fx * 2)) + noise, 0, 255));
        p[2] = std::uint8_t(std::clamp(int(120 + 80 * std::sin((fx + fy) * 5)) + noise, 0, 255));
        // A round motif with a soft rim, and square patches of half alpha inside it.
        const double d = std::hypot(fx - 0.5, fy - 0.5);
        double a = std::clamp((0.45 - d) / 0.01, 0.0, 1.0);
        if (((x / 700) + (y / 700)) % 5 == 0 && d < 0.4) a *= 0.5;
        p[3] = std::uint8_t(std::lround(a * 255));
    }
}

void write_png(const fs::path& path, std::uint32_t rows = k_side) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, k_side, rows, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(4 * std::size_t(k_side));
    for (std::uint32_t y = 0; y < rows; ++y) {
        motif_row(y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void write_jpeg(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = k_side;
    c.image_height = k_side;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<std::uint8_t> rgba(4 * std::size_t(k_side)), rgb(3 * std::size_t(k_side));
    while (c.next_scanline < k_side) {
        motif_row(c.next_scanline, rgba);
        for (std::uint32_t x = 0; x < k_side; ++x)
            for (int k = 0; k < 3; ++k) rgb[3 * std::size_t(x) + k] = rgba[4 * std::size_t(x) + k];
        JSAMPROW p = rgb.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

auto median_ms(int runs, const std::function<void()>& work) -> double {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        work();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

auto decode(const fs::path& path) -> pv::DecodedImage {
    auto meta = pv::read_image_meta(path, pv::k_max_image_pixels);
    auto image = pv::decode_print_image(path, *meta, pv::k_max_image_pixels, pv::k_max_image_bytes);
    if (!image) std::abort();
    return std::move(*image);
}

auto vipsthumbnail(const fs::path& input, const fs::path& output) -> bool {
    const std::string in = input.string(), out = output.string();
    char* argv[] = {const_cast<char*>("vipsthumbnail"), const_cast<char*>(in.c_str()),
                    const_cast<char*>("--size"),        const_cast<char*>("4096"),
                    const_cast<char*>("-o"),            const_cast<char*>(out.c_str()),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// printcheck_analyze's path through the service: the cached analysis of a
// file handle, then the evaluation, which scans again because it depends on
// the garment colour.
void service_figures(const fs::path& png, const fs::path& half, const fs::path& dir, int runs,
                     const pv::AlphaRules& rules, const pv::GarmentColor& garment) {
    auto ctx = std::make_shared<pv::AppContext>();
    ctx->runtime = pv::make_runtime();
    pv::PrintProfile profile;
    profile.id = "tee-front";
    profile.techniques = {pv::PrintTechnique::Dtg};
    profile.print_area_mm = {300, 400};
    profile.default_width_mm = 280;
    profile.target_dpi = 300;
    profile.error_below_dpi = 150;
    profile.max_px_per_side = 20000;
    profile.max_file_bytes = 1u << 30;
    profile.alpha = rules;
    const auto handle = pv::register_file_handle(ctx->handles, png, pv::FileSource::Drop);
    if (!handle) std::abort();
    auto analyze = [&] {
        auto image = ctx->runtime->block_on(pv::analyze_cached(*ctx, handle->id));
        if (!image) std::abort();
        (void)pv::evaluate_analyzed(**image, profile, garment, pv::PrintTechnique::Dtg, 280.0);
    };
    const double cold = median_ms(runs, [&] {
        ctx->print_cache.replace({});
        analyze();
    });
    const double warm = median_ms(runs, analyze);
    std::printf("printcheck_analyze %s: cold %.0f ms, warm %.0f ms (%.2f x cold)\n", png.filename().c_str(), cold,
                warm, warm / cold);
    ctx->print_cache.replace({});

    pv::AnalyzedImage image;
    image.file_name = half.filename().string();
    image.meta = *pv::read_image_meta(half, pv::k_max_image_pixels);
    const double dec = median_ms(runs, [&] { image.pixels = decode(half); });
    std::printf("%s (%u x %u): decode %.0f ms\n", half.filename().c_str(), image.meta.width_px, image.meta.height_px,
                dec);
    for (auto kind : {pv::OverlayKind::SemiTransparent, pv::OverlayKind::GhostPixels, pv::OverlayKind::Bounds,
                      pv::OverlayKind::ThinLines, pv::OverlayKind::AlphaOnly}) {
        const double ms = median_ms(runs, [&] {
            if (!pv::render_overlay_task(profile, dir / "overlay.png", image, kind)) std::abort();
        });
        std::printf("overlay %s: %.0f ms (%.2f x decode)\n", std::string(pv::json::to_name(kind)).c_str(), ms, ms / dec);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "pv-printcheck-bench";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    fs::create_directories(dir);
    const fs::path png = dir / "motiv.png", jpeg = dir / "motiv.jpg";
    if (!fs::exists(png)) write_png(png);
    if (!fs::exists(jpeg)) write_jpeg(jpeg);
    pv::AlphaRules rules;
    rules.semi_min = 13;
    rules.semi_max = 254;
    rules.ghost_max = 12;
    rules.edge_radius_px = 2;
    const pv::GarmentColor garment{"black", "Schwarz", "#111", "#101010", std::nullopt, false, true, "#fff"};

    for (const fs::path& file : {png, jpeg}) {
        const double dec = median_ms(runs, [&] { (void)decode(file); });
        const double both = median_ms(runs, [&] {
            const auto image = decode(file);
            (void)pv::scan_pixels(image, rules, &garment);
        });
        std::printf("%s: decode %.0f ms, decode + scan %.0f ms\n", file.filename().c_str(), dec, both);
        if (vipsthumbnail(file, dir / "out.png")) {
            const double vips = median_ms(runs, [&] { vipsthumbnail(file, dir / "out.png"); });
            std::printf("%s: vipsthumbnail --size 4096 %.0f ms\n", file.filename().c_str(), vips);
        }
    }
    const auto image = decode(png);
    for (std::uint32_t r : {2u, 20u, 200u}) {
        rules.edge_radius_px = r;
        const double ms = median_ms(runs, [&] { (void)pv::scan_pixels(image, rules, &garment); });
        std::printf("scan r=%u: %.0f ms\n", r, ms);
    }
    rules.edge_radius_px = 2;
    const auto eight = pv::split_rows_into_bands(image.height, 8);
    const auto one = pv::split_rows_into_bands(image.height, 1);
    const double ms8 = median_ms(runs, [&] { (void)pv::scan_pixels_in_bands(image, rules, &garment, eight); });
    const double ms1 = median_ms(runs, [&] { (void)pv::scan_pixels_in_bands(image, rules, &garment, one); });
    std::printf("scan r=2: %zu bands %.0f ms, 1 band %.0f ms\n", eight.size(), ms8, ms1);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory %.0f MiB\n", usage.ru_maxrss / 1024.0);
    const fs::path half = dir / "motiv-50mp.png";
    if (!fs::exists(half)) write_png(half, k_side / 2);
    service_figures(png, half, dir, runs, rules, garment);
    return 0;
}
