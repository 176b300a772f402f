/*
 * Writes synthetic RGB pictures as TIFF, 16-bit PNG and JPEG, and times a callable in a forked
 * child. The three writers share one path: for each pixel they draw one random number, let the
 * pixel function turn it into three channel values between 0 and 1, scale those to the sample
 * width and hand the finished row to the codec. Only one row is held at a time by the writers
 * themselves. The generators have set seeds, so equal arguments give equal pixels on every run.
 * The runner yields one sample per call, and a set of samples is then condensed into one.
 */
#pragma once
// What the image benchmarks share: photograph-like inputs and the runner that
// measures one run in a child process (time from fork to exit, its own peak
// resident memory).

#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <png.h>

#include <cstdio>
// jpeglib needs FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

namespace pv::bench {

namespace fs = std::filesystem;

struct Sample {
    double seconds = 0;
    long peak_kib = 0;
    bool ok = false;
};

// A photograph-like picture: smooth colour fields with fine grain, so the
// files compress about as real scans do.
inline auto pixel(std::uint32_t x, std::uint32_t y, int c, std::uint32_t noise) -> double {
    const double fx = x / 1000.0, fy = y / 1000.0;
    // The two waves multiply to at most 1 in size, so the base stays within 0.15 and 0.85; c
    // changes their frequencies, which makes the channels differ.
    const double base = 0.5 + 0.35 * std::sin(fx * (1.3 + c) + fy * 0.7) * std::cos(fy * (0.9 + 0.3 * c));
    // Each channel takes its own four bits of the one random number: bits 0 to 3, 8 to 11 and 16
    // to 19. The grain adds at most 15/255, about 0.06.
    return std::clamp(base + ((noise >> (8 * c)) & 0x0F) / 255.0, 0.0, 1.0);
}

inline void write_tiff(const fs::path& path, std::uint32_t w, std::uint32_t h) {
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
        // Compressed strips are filled in sequence, so the rows must go in from top to bottom.
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
}

inline void write_png16(const fs::path& path, std::uint32_t w, std::uint32_t h) {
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
                // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34, whatever
                // the machine's byte order.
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
inline auto in_child(F body) -> Sample {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // _exit skips the exit handlers and leaves stdio buffers copied from the parent unflushed, so
    // pending output is not printed twice.
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    Sample s;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.peak_kib = usage.ru_maxrss;
    // A child ended by a signal counts as failed too, though its time and peak are still filled
    // in.
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

// Needs at least one sample. The time is the middle one, the upper of the two for an even count:
// 1, 2, 3 and 4 s give 3 s. The peak is the highest of all runs, and one failed run makes the
// result not ok.
inline auto median(std::vector<Sample> samples) -> Sample {
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    Sample m = samples[samples.size() / 2];
    for (const auto& s : samples) m.ok = m.ok && s.ok;
    m.peak_kib = 0;
    for (const auto& s : samples) m.peak_kib = std::max(m.peak_kib, s.peak_kib);
    return m;
}

// A photograph-like baseline JPEG at quality 90.
inline void write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality comes
    // after, or the defaults would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> row(std::size_t(w) * 3);
    // The library advances next_scanline with each row written, which is what ends the loop.
    while (cinfo.next_scanline < h) {
        const std::uint32_t y = cinfo.next_scanline;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t n = rng();
            // The seed also moves the picture sideways, 97 pixels per step, so seeds differ in
            // their colour fields as well as their grain.
            for (int c = 0; c < 3; ++c) row[3 * x + c] = std::uint8_t(pixel(x + seed * 97, y, c, n) * 255.0);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

}  // namespace pv::bench
