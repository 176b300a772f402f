// Cold and warm previews of large images, beside vipsthumbnail making a
// 4096-pixel PNG of the same files. Each measured run is a child process, so
// its peak resident memory is its own.
//
//   preview_bench [--repetitions N] [--keep DIR] [--stages]
//
// --stages also times decoding, resizing and encoding of each file apart.

#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/app/serve.h"
#include "core/image/image.h"

namespace fs = std::filesystem;

namespace {

struct Sample {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// A photograph-like picture: smooth colour fields with fine grain, so the
// files compress about as real scans do.
auto pixel(std::uint32_t x, std::uint32_t y, int c, std::uint32_t noise) -> double {
    const double fx = x / 1000.0, fy = y / 1000.0;
    const double base = 0.5 + 0.35 * std::sin(fx * (1.3 + c) + fy * 0.7) * std::cos(fy * (0.9 + 0.3 * c));
    return std::clamp(base + ((noise >> (8 * c)) & 0x0F) / 255.0, 0.0, 1.0);
}

void write_tiff(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::mt19937 rng(1);
    std::vector<std::uint8_t> row(std::size_t(w) * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t n = rng();
            for (int c = 0; c < 3; ++c) row[3 * x + c] = std::uint8_t(pixel(x, y, c, n) * 255.0);
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
}

void write_png16(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, w, h, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::mt19937 rng(2);
    std::vector<std::uint8_t> row(std::size_t(w) * 6);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t n = rng();
            for (int c = 0; c < 3; ++c) {
                const auto v = std::uint16_t(pixel(x, y, c, n) * 65535.0);
                row[6 * x + 2 * c] = std::uint8_t(v >> 8);
                row[6 * x + 2 * c + 1] = std::uint8_t(v);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Runs `body` in a child; time from fork to reaped exit, peak RSS of the child.
template <class F>
auto in_child(F body) -> Sample {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    Sample s;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.peak_kib = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

auto run_vips(const fs::path& input, const fs::path& output) -> Sample {
    return in_child([&] {
        const std::string out = output.string();
        execlp("vipsthumbnail", "vipsthumbnail", input.c_str(), "--size", "4096", "-o", out.c_str(),
               static_cast<char*>(nullptr));
        return false;
    });
}

auto median(std::vector<Sample> samples) -> Sample {
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    Sample m = samples[samples.size() / 2];
    for (const auto& s : samples) m.ok = m.ok && s.ok;
    m.peak_kib = 0;
    for (const auto& s : samples) m.peak_kib = std::max(m.peak_kib, s.peak_kib);
    return m;
}

void print(const char* file, const char* what, const Sample& s) {
    std::printf("| %-26s | %-34s | %8.0f ms | %6ld MiB |%s\n", file, what, s.seconds * 1000.0, s.peak_kib / 1024,
                s.ok ? "" : " FAILED");
}

void print_stages(const char* label, const fs::path& path) {
    auto t0 = std::chrono::steady_clock::now();
    auto lap = [&](const char* what) {
        const auto t = std::chrono::steady_clock::now();
        std::printf("  %s: %s %.0f ms\n", label, what, std::chrono::duration<double>(t - t0).count() * 1000.0);
        t0 = t;
    };
    auto meta = pv::read_image_meta(path, pv::k_max_image_pixels);
    if (!meta) return;
    auto image = pv::decode_print_image(path, *meta, pv::k_max_image_pixels, pv::k_max_image_bytes);
    if (!image) return;
    lap("decode");
    const auto [w, h] = pv::preview_size(image->width, image->height);
    auto resized = pv::resize_rgba(*image, w, h);
    if (!resized) return;
    lap("resize");
    auto png = pv::encode_png(*resized);
    if (!png) return;
    lap("encode");
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 3;
    fs::path keep;
    bool stages = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) repetitions = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep = argv[++i];
        if (std::strcmp(argv[i], "--stages") == 0) stages = true;
    }
    std::string templ = (fs::temp_directory_path() / "pv-preview-bench-XXXXXX").string();
    const fs::path dir = keep.empty() ? fs::path(::mkdtemp(templ.data())) : keep;
    fs::create_directories(dir);
    struct Input {
        const char* label;
        fs::path path;
    };
    const Input inputs[] = {
        {"TIFF 10000x10000 RGB 8-bit", dir / "scan.tif"},
        {"PNG 6000x4000 RGB 16-bit", dir / "foto16.png"},
    };
    if (!fs::exists(inputs[0].path)) write_tiff(inputs[0].path, 10000, 10000);
    if (!fs::exists(inputs[1].path)) write_png16(inputs[1].path, 6000, 4000);
    for (const auto& in : inputs)
        std::printf("input %s: %.1f MB\n", in.path.filename().c_str(), fs::file_size(in.path) / 1e6);
    if (stages)
        for (const auto& in : inputs) print_stages(in.label, in.path);
    std::printf("| %-26s | %-34s | %11s | %10s |\n", "file", "run", "time", "peak RSS");
    for (const auto& in : inputs) {
        const fs::path cache = dir / "cache";
        std::vector<Sample> cold, warm, vips;
        for (int r = 0; r < repetitions; ++r) {
            fs::remove_all(cache);
            cold.push_back(in_child([&] { return pv::read_handle_file(in.path, cache).has_value(); }));
            warm.push_back(in_child([&] { return pv::read_handle_file(in.path, cache).has_value(); }));
            vips.push_back(run_vips(in.path, dir / "vips-out.png"));
        }
        print(in.label, "preview, cold (decode, resize, PNG)", median(cold));
        print(in.label, "preview, warm (from the cache)", median(warm));
        print(in.label, "vipsthumbnail --size 4096 -> PNG", median(vips));
    }
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
