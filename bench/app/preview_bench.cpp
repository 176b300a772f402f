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
#include "bench/support/photo.h"

namespace fs = std::filesystem;

namespace {

using namespace pv::bench;

// The lambda runs in the child, where a successful execlp replaces the process image, so the
// figures are those of vipsthumbnail itself.
auto run_vips(const fs::path& input, const fs::path& output) -> Sample {
    return in_child([&] {
        const std::string out = output.string();
        execlp("vipsthumbnail", "vipsthumbnail", input.c_str(), "--size", "4096", "-o", out.c_str(),
               static_cast<char*>(nullptr));
        // Reached only when execlp fails, for example because vipsthumbnail is not on the PATH.
        return false;
    });
}

// The division by 1024 is on integers and drops the remainder: a peak of 2047 KiB prints as 1 MiB.
void print(const char* file, const char* what, const Sample& s) {
    std::printf("| %-26s | %-34s | %8.0f ms | %6ld MiB |%s\n", file, what, s.seconds * 1000.0, s.peak_kib / 1024,
                s.ok ? "" : " FAILED");
}

// Runs in the calling process, not in a child, and gives times only. A stage that fails ends the
// function silently, so its line and those after it are missing from the output.
void print_stages(const char* label, const fs::path& path) {
    auto t0 = std::chrono::steady_clock::now();
    // Prints the time since the previous lap and restarts the clock from the moment read before
    // the printf, so printing counts towards the next stage.
    auto lap = [&](const char* what) {
        const auto t = std::chrono::steady_clock::now();
        std::printf("  %s: %s %.0f ms\n", label, what, std::chrono::duration<double>(t - t0).count() * 1000.0);
        t0 = t;
    };
    // The clock is already running here, so the "decode" figure includes reading the metadata.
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
        // The ++i consumes the value, and an option that comes last without one is ignored. At
        // least one run is kept: "0" or "abc" both give 1, so the medians have a sample.
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) repetitions = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep = argv[++i];
        if (std::strcmp(argv[i], "--stages") == 0) stages = true;
    }
    std::string templ = (fs::temp_directory_path() / "pv-preview-bench-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer of templ, which is why it is a mutable string. With
    // --keep no temporary folder is made.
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
    // Existing inputs are reused, so a second run with the same --keep folder skips generating
    // them.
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
            // The order matters: the cache is emptied before each cold run, and the warm run then
            // reads what that cold run left behind.
            fs::remove_all(cache);
            cold.push_back(in_child([&] { return pv::read_handle_file({in.path, in.path.parent_path()}, cache).has_value(); }));
            warm.push_back(in_child([&] { return pv::read_handle_file({in.path, in.path.parent_path()}, cache).has_value(); }));
            vips.push_back(run_vips(in.path, dir / "vips-out.png"));
        }
        print(in.label, "preview, cold (decode, resize, PNG)", median(cold));
        print(in.label, "preview, warm (from the cache)", median(warm));
        print(in.label, "vipsthumbnail --size 4096 -> PNG", median(vips));
    }
    // Only the temporary folder is deleted. A --keep folder retains the inputs, the cache and the
    // last vipsthumbnail output.
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
