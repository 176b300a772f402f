// Thumbnails of large images, cold (empty cache), beside vipsthumbnail making
// a 512-pixel PNG of the same files: one 10,000 × 10,000 RGB TIFF, and a grid
// of 24-megapixel JPEGs requested all at once through the render cap. Each
// measured run is a child process, so its peak resident memory is its own.
//
//   thumbs_bench [--repetitions N] [--jpegs N] [--keep DIR]

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "bench/support/photo.h"
#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "core/library/thumbs.h"
#include "core/platform/atomic_write.h"

namespace {

using namespace pv::bench;

// Times pairs of thumbnail runs over the same inputs and prints the median of each kind as a table
// row. main makes the inputs once, then every repetition takes four samples in a fixed order: the
// TIFF through make_thumbnail_png, the TIFF through vipsthumbnail, all JPEGs through render_grid,
// all JPEGs through vipsthumbnail. in_child wraps each of them, and main keeps the Sample it
// gives. The cache folder has to be removed between the repetitions, or only the first grid run
// would be cold.
auto run_vips(const std::vector<fs::path>& inputs, const std::string& output) -> Sample {
    return in_child([&] {
        std::vector<std::string> args = {"vipsthumbnail"};
        for (const auto& in : inputs) args.push_back(in.string());
        for (const char* a : {"--size", "512", "-o"}) args.emplace_back(a);
        args.push_back(output);
        // The pointers are taken after args has its last element, because growing the vector could
        // move the strings and leave them dangling. execvp needs the closing null to find the end.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // On success this call does not return, as the program replaces the child; the false below
        // is reached only when it cannot be started.
        execvp("vipsthumbnail", argv.data());
        return false;
    });
}

// Every file an entry of one library, all requested at once as a grid would.
auto render_grid(const fs::path& root, const std::vector<std::string>& names, const fs::path& cache) -> bool {
    auto ctx = std::make_shared<pv::AppContext>();
    pv::LibraryState state;
    state.root = root;
    state.thumbs_dir = cache;
    std::vector<pv::IndexEntry> entries;
    for (const auto& name : names) {
        pv::IndexEntry e;
        e.id = name;
        e.rel_path = name;
        e.size = fs::file_size(root / name);
        entries.push_back(std::move(e));
    }
    state.index.merge(std::move(entries));
    **ctx->library.try_write() = std::move(state);
    std::vector<std::future<bool>> requests;
    for (const auto& name : names)
        requests.push_back(std::async(std::launch::async, [&ctx, name] { return bool(pv::render_thumbnail(*ctx, name)); }));
    bool ok = true;
    // get() stands first so that each request is waited for here even after one has failed; with
    // ok in front, && would skip it.
    for (auto& r : requests) ok = r.get() && ok;
    return ok;
}

void print(const char* file, const char* what, const Sample& s) {
    // Whole MiB, rounded down: 1,048,000 KiB prints as 1023.
    std::printf("| %-28s | %-40s | %8.0f ms | %6ld MiB |%s\n", file, what, s.seconds * 1000.0, s.peak_kib / 1024,
                s.ok ? "" : " FAILED");
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 3;
    int jpegs = 100;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        // atoi gives 0 for text that is no number, and max turns that or a negative count into 1,
        // so that there is a sample to take the median of.
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) repetitions = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--jpegs") == 0 && i + 1 < argc) jpegs = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) keep = argv[++i];
    }
    // mkdtemp overwrites the six X in templ itself, so the string has to be writable.
    std::string templ = (fs::temp_directory_path() / "pv-thumbs-bench-XXXXXX").string();
    const fs::path dir = keep.empty() ? fs::path(::mkdtemp(templ.data())) : keep;
    const fs::path photos = dir / "photos";
    fs::create_directories(photos);
    const fs::path tiff = dir / "scan.tif";
    if (!fs::exists(tiff)) write_tiff(tiff, 10000, 10000);
    std::vector<std::string> names;
    std::vector<fs::path> jpeg_paths;
    for (int i = 0; i < jpegs; ++i) {
        names.push_back("photo-" + std::to_string(i) + ".jpg");
        jpeg_paths.push_back(photos / names.back());
        // Files found in a --keep folder are used again, which spares the encoding on a second
        // call.
        if (!fs::exists(jpeg_paths.back())) write_jpeg(jpeg_paths.back(), 6000, 4000, std::uint32_t(i + 1));
    }
    std::printf("input scan.tif: %.1f MB; %d JPEGs 6000x4000: %.1f MB each\n", fs::file_size(tiff) / 1e6, jpegs,
                fs::file_size(jpeg_paths.front()) / 1e6);
    std::printf("render slots: %u\n", pv::thumbnail_slot_count());
    std::printf("| %-28s | %-40s | %11s | %10s |\n", "input", "run", "time", "peak RSS");
    std::vector<Sample> tiff_cold, tiff_vips, grid_cold, grid_vips;
    for (int r = 0; r < repetitions; ++r) {
        tiff_cold.push_back(in_child([&] {
            auto png = pv::make_thumbnail_png(tiff, {});
            return png && pv::write_atomic(dir / "scan-thumb.png", *png).has_value();
        }));
        tiff_vips.push_back(run_vips({tiff}, (dir / "scan-vips.png").string()));
        fs::remove_all(dir / "cache");
        grid_cold.push_back(in_child([&] { return render_grid(photos, names, dir / "cache"); }));
        // vipsthumbnail puts each input's base name in place of %s, so that one process writes a
        // separate PNG for every photo.
        grid_vips.push_back(run_vips(jpeg_paths, "%s-vips.png"));
    }
    print("TIFF 10000x10000 RGB 8-bit", "thumbnail, cold (decode, box, PNG)", median(tiff_cold));
    print("TIFF 10000x10000 RGB 8-bit", "vipsthumbnail --size 512 -> PNG", median(tiff_vips));
    const std::string grid = std::to_string(jpegs) + " JPEGs 6000x4000";
    print(grid.c_str(), "render_thumbnail, all at once, cold", median(grid_cold));
    print(grid.c_str(), "vipsthumbnail FILES --size 512 -> PNG", median(grid_vips));
    // A folder given with --keep stays, with its inputs.
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
