// Decode and scan of a 10,000 x 10,000 motif, generated here: a photo-like
// picture with soft edges and semi-transparent patches, as an RGBA PNG and as
// an RGB JPEG. Prints one line per measurement (median of the runs).
// With --export: the print export of an 8,000 x 6,000 motif instead.
// With --peak: the 100 MP PNG's decode + scan, each run a process of its own
// so that its peak resident size is its own, beside vipsthumbnail's (and,
// given the path of another build of this benchmark, that build's), taking
// turns run by run.

#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>

#include "core/app/context.h"
#include "core/app/print_ops.h"
#include "core/image/image.h"
#include "core/printcheck/export.h"
#include "core/printcheck/overlay.h"
#include "core/printcheck/scan.h"
#include "bench/support/child_run.h"

// Measures decoding, scanning, overlays and export, each repeated and reported as a median. main
// picks one way: --once does a single decode and scan for a parent process, --peak leads to
// peak_figures, --export to export_figures, and without a flag the stages are timed in this
// process before service_figures runs. Input files are generated only where they are missing.
// In-process times go through median_ms, while figures that need a peak memory of their own come
// from child processes. environ is declared for posix_spawnp, which passes it on to vipsthumbnail.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t k_side = 10000;

// Fills one row of RGBA pixels; row must hold at least 4 × width bytes. The noise is seeded from y
// alone, so rows can be made in any order and the picture is the same on every call.
auto motif_row(std::uint32_t y, std::vector<std::uint8_t>& row, std::uint32_t width = k_side,
               std::uint32_t height = k_side) {
    std::uint32_t seed = y * 2654435761u;
    for (std::uint32_t x = 0; x < width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const double fx = double(x) / width, fy = double(y) / height;
        // The top four bits of the generator give 0 to 15, so the noise runs from -8 to 7. It
        // keeps the smooth waves from compressing unrealistically well.
        const int noise = int(seed >> 28) - 8;
        std::uint8_t* p = row.data() + 4 * std::size_t(x);
        p[0] = std::uint8_t(std::clamp(int(128 + 100 * std::sin(fx * 9 + fy * 3)) + noise, 0, 255));
        p[1] = std::uint8_t(std::clamp(int(128 + 90 * std::cos(fy * 7 - fx * 2)) + noise, 0, 255));
        p[2] = std::uint8_t(std::clamp(int(120 + 80 * std::sin((fx + fy) * 5)) + noise, 0, 255));
        // A round motif with a soft rim, and square patches of half alpha inside it.
        const double d = std::hypot(fx - 0.5, fy - 0.5);
        // The rim fades over 0.01 of the side, 100 pixels at full size: distance 0.44 gives alpha
        // 1, 0.445 gives 0.5 and 0.45 gives 0.
        double a = std::clamp((0.45 - d) / 0.01, 0.0, 1.0);
        // The patches are squares of 700 pixels. At x = 4900, y = 5600 the sum is 7 + 8 = 15,
        // which divides by 5, so alpha is halved to 128. The limit of 0.4 keeps them away from the
        // rim, which begins at 0.44.
        if (((x / 700) + (y / 700)) % 5 == 0 && d < 0.4) a *= 0.5;
        p[3] = std::uint8_t(std::lround(a * 255));
    }
}

void write_png(const fs::path& path, std::uint32_t rows = k_side, std::uint32_t width = k_side) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, width, rows, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(4 * std::size_t(width));
    for (std::uint32_t y = 0; y < rows; ++y) {
        // The height given to motif_row decides how the picture is scaled. At full width it stays
        // 10,000, so a file with 5,000 rows is the upper half of the large motif; at 8,000 × 6,000
        // it is the real height, so the motif is there as a whole, stretched to an oval.
        motif_row(y, row, width, width == k_side ? k_side : rows);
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
    // jpeg_write_scanlines moves next_scanline on, which both ends the loop and picks the row to
    // generate.
    while (c.next_scanline < k_side) {
        motif_row(c.next_scanline, rgba);
        // JPEG has no alpha, so only the colours are copied; the area around the round motif
        // therefore shows the waves too instead of being empty.
        for (std::uint32_t x = 0; x < k_side; ++x)
            for (int k = 0; k < 3; ++k) rgb[3 * std::size_t(x) + k] = rgba[4 * std::size_t(x) + k];
        JSAMPROW p = rgb.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// Runs work several times and gives the middle time. With an even number of runs it is the upper
// of the two middle ones, the third of four. runs must be at least 1, or there is no element to
// return.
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

// The scan's rules and garment colour of every figure: semiMin 13, semiMax
// 254, ghostMax 12, r = 2 on a black garment.
auto scan_rules() -> pv::AlphaRules {
    pv::AlphaRules rules;
    // The limits meet without a gap: alpha 12 still counts for ghost_max and 13 begins the semi
    // range, in which the motif's patches of 128 lie. Full opacity, 255, is outside it.
    rules.semi_min = 13;
    rules.semi_max = 254;
    rules.ghost_max = 12;
    rules.edge_radius_px = 2;
    return rules;
}
const pv::GarmentColor k_garment{"black", "Schwarz", "#111", "#101010", std::nullopt, false, true, "#fff"};

auto decode(const fs::path& path) -> pv::DecodedImage {
    auto meta = pv::read_image_meta(path, pv::k_max_image_pixels);
    auto image = pv::decode_print_image(path, *meta, pv::k_max_image_pixels, pv::k_max_image_bytes);
    // A benchmark has nothing to report without its picture, so a failed decode ends the process.
    if (!image) std::abort();
    return std::move(*image);
}

// Runs the tool and waits for it. False means that it could not be started or did not exit with 0;
// main and export_figures then leave out its line instead of failing.
auto vipsthumbnail(const fs::path& input, const fs::path& output, const char* size = "4096") -> bool {
    const std::string in = input.string(), out = output.string();
    // The array points into in and out, which therefore have to live until the spawn is done. The
    // casts only satisfy the char* signature.
    char* argv[] = {const_cast<char*>("vipsthumbnail"), const_cast<char*>(in.c_str()),
                    const_cast<char*>("--size"),        const_cast<char*>(size),
                    const_cast<char*>("-o"),            const_cast<char*>(out.c_str()),
                    nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself. Some systems report a program that cannot be
    // run only through exit status 127, which the check at the end catches.
    if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The print check's read of one file (decode, then scan) in this process.
auto decode_and_scan_once(const fs::path& file) -> int {
    // peak_figures starts this program again with --once to get here. Nothing is printed or kept,
    // because the parent measures the process from outside.
    const auto rules = scan_rules();
    const auto image = decode(file);
    (void)pv::scan_pixels(image, rules, &k_garment);
    return 0;
}

auto peak_figures(const fs::path& self, const fs::path& png, const fs::path& dir, int runs,
                  const std::string& other) -> int {
    // One line of the result: args is the full command with the program first, runs gathers a
    // sample per round.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<pv::bench::Sample> runs;
    };
    std::vector<Case> cases{{"decode + scan, this build", {self.string(), "--once", png.string()}, {}},
                            {"vipsthumbnail --size 4096",
                             {"vipsthumbnail", png.string(), "--size", "4096", "-o", (dir / "out.png").string()},
                             {}}};
    // The other program is called with --once and a file, so it has to understand that flag as
    // this one does.
    if (!other.empty()) cases.push_back({"decode + scan, other build", {other, "--once", png.string()}, {}});
    // All cases take a turn in each round, so a machine that grows warm or busy slows them alike
    // rather than only the last one.
    for (int r = 0; r < runs; ++r)
        for (auto& c : cases) c.runs.push_back(pv::bench::measure_program(c.args));
    for (auto& c : cases) {
        // A single failed run drops the whole case, as its time would distort the median; the
        // other cases are still printed.
        if (std::ranges::any_of(c.runs, [](const pv::bench::Sample& run) { return !run.ok; })) {
            std::printf("%s: failed\n", c.name.c_str());
            continue;
        }
        std::vector<double> ms, peak;
        for (const auto& run : c.runs) ms.push_back(run.seconds * 1e3), peak.push_back(run.peak_kib / 1024.0);
        // Times and peaks are sorted apart from each other, so the median time and the peaks on a
        // line need not come from the same run. After sorting, front and back are the smallest and
        // the largest peak.
        std::ranges::sort(ms);
        std::ranges::sort(peak);
        std::printf("%s: %.0f ms (median), peak %.0f to %.0f MiB\n", c.name.c_str(), ms[ms.size() / 2], peak.front(),
                    peak.back());
    }
    return 0;
}

// printcheck_analyze's path through the service: the cached analysis of a
// file handle, then the evaluation, which scans again because it depends on
// the garment colour.
void service_figures(const fs::path& png, const fs::path& half, const fs::path& dir, int runs,
                     const pv::AlphaRules& rules, const pv::GarmentColor& garment) {
    auto ctx = std::make_shared<pv::AppContext>();
    // block_on in analyze needs a runtime in the context.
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
    // One handle serves all runs, cold and warm, so the registration is not part of any measured
    // time.
    const auto handle = pv::register_file_handle(ctx->handles, png, pv::FileSource::Drop);
    if (!handle) std::abort();
    auto analyze = [&] {
        auto image = ctx->runtime->block_on(pv::analyze_cached(*ctx, handle->id));
        if (!image) std::abort();
        (void)pv::evaluate_analyzed(**image, profile, garment, pv::PrintTechnique::Dtg, 280.0);
    };
    // The cache is emptied inside the measured work, before each analysis, so every cold run has
    // to decode again. The last one leaves its result behind, and the warm runs that follow find
    // it; the two measurements cannot change places.
    const double cold = median_ms(runs, [&] {
        ctx->print_cache.replace({});
        analyze();
    });
    const double warm = median_ms(runs, analyze);
    std::printf("printcheck_analyze %s: cold %.0f ms, warm %.0f ms (%.2f x cold)\n", png.filename().c_str(), cold,
                warm, warm / cold);
    // Drops the cached large picture before the overlays are measured on the half one.
    ctx->print_cache.replace({});

    pv::AnalyzedImage image;
    image.file_name = half.filename().string();
    image.meta = *pv::read_image_meta(half, pv::k_max_image_pixels);
    // Each run replaces the pixels, and those of the last run remain. The overlays below draw from
    // them, so this measurement must come first.
    const double dec = median_ms(runs, [&] { image.pixels = decode(half); });
    std::printf("%s (%u x %u): decode %.0f ms\n", half.filename().c_str(), image.meta.width_px, image.meta.height_px,
                dec);
    for (auto kind : {pv::OverlayKind::SemiTransparent, pv::OverlayKind::GhostPixels, pv::OverlayKind::Bounds,
                      pv::OverlayKind::ThinLines, pv::OverlayKind::AlphaOnly}) {
        // All kinds write to the same file, each run replacing the one before. Only the drawing
        // and writing are timed, as the picture is already decoded.
        const double ms = median_ms(runs, [&] {
            if (!pv::render_overlay_task(profile, dir / "overlay.png", image, kind)) std::abort();
        });
        std::printf("overlay %s: %.0f ms (%.2f x decode)\n", std::string(pv::json::to_name(kind)).c_str(), ms, ms / dec);
    }
}


// One export in a forked child, so that its peak memory is its own: the time
// from fork to exit, each stage's share (from its event to the next one) and
// the child's peak resident size.
struct ExportFigures {
    double total_ms = 0;
    std::vector<double> stage_ms;
    double peak_mib = 0;
};

// The child performs the export and sends its stage times through a pipe; the parent collects them
// together with total time and peak memory. A failed export aborts the benchmark.
auto export_once(const fs::path& source, const fs::path& dir, pv::PrintExportMode mode) -> ExportFigures {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        pv::PrintExportTask task;
        task.profile.id = "tee-front";
        task.profile.techniques = {pv::PrintTechnique::Dtg};
        task.profile.print_area_mm = {330, 450};
        task.profile.default_width_mm = 280;
        task.profile.target_dpi = 300;
        task.profile.error_below_dpi = 150;
        task.profile.min_px_per_side = 1;
        task.profile.max_px_per_side = 20000;
        task.profile.max_file_bytes = 1u << 30;
        // The values are given by position, and the first four are the same numbers as in
        // scan_rules.
        task.profile.alpha = pv::AlphaRules{13, 254, 12, 2, 0.001, 0.01, pv::Severity::Info, pv::Severity::Error};
        task.source_path = source;
        task.source_name = source.filename().string();
        task.target = pv::ReplaceChosen{dir / "druck.png"};
        task.options.mode = mode;
        task.options.planned_width_mm = 280;
        task.options.color_profile = pv::PrintColorProfile::AdobeRgb;
        task.options.write_placement_json = true;
        std::vector<double> marks;
        const auto start = Clock::now();
        // Each event only notes the time since start. A stage's length is known when the next
        // event comes, so the last one needs the extra mark set after the export returns.
        task.on_stage = [&](pv::PrintExportStage) {
            marks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        };
        const bool ok = pv::export_print_task(std::move(task)).has_value();
        marks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::vector<double> stages;
        // Marks at 5, 105 and 145 ms give stages of 100 and 40 ms; the 5 ms before the first event
        // belong to no stage and appear only in the total.
        for (std::size_t i = 1; i < marks.size(); ++i) stages.push_back(marks[i] - marks[i - 1]);
        // Seven doubles are 56 bytes, which fit into the pipe at once without a waiting reader.
        // The child leaves through _exit so that output buffered by the parent before the fork is
        // not flushed a second time.
        if (::write(fds[1], stages.data(), stages.size() * sizeof(double)) < 0) ::_exit(3);
        ::_exit(ok ? 0 : 2);
    }
    ::close(fds[1]);
    ExportFigures figures;
    // The parent's copy of the write end is closed by now; were it open, the loop below would wait
    // forever for the end of the data.
    double ms = 0;
    while (::read(fds[0], &ms, sizeof ms) == sizeof ms) figures.stage_ms.push_back(ms);
    ::close(fds[0]);
    int status = 0;
    // wait4 fills in the usage of exactly this child, whereas getrusage for children would give
    // the largest peak of all those that have ended so far.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // The clock was started before the fork, so this total is larger than the sum of the stages:
    // it includes the fork, the setup of the task and the exit.
    figures.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    figures.peak_mib = usage.ru_maxrss / 1024.0;
    return figures;
}

auto export_figures(const fs::path& dir, int runs) -> int {
    constexpr std::uint32_t k_width = 8000, k_height = 6000;
    const fs::path source = dir / "motiv-8000x6000.png";
    if (!fs::exists(source)) write_png(source, k_height, k_width);
    // The names are matched to the measured stages by position, so they have to stand in the order
    // in which the export reports its events. The printing loop stops at the shorter of the two
    // lists.
    static constexpr const char* k_stages[] = {"decode", "analyze", "fix", "resample", "convert", "encode", "verify"};
    for (const auto mode : {pv::PrintExportMode::Trimmed, pv::PrintExportMode::FullArea}) {
        std::vector<ExportFigures> all;
        for (int i = 0; i < runs; ++i) all.push_back(export_once(source, dir, mode));
        // Whole runs are sorted by total time, so the stages printed below belong to the very run
        // whose total is shown. The peak is the largest of all runs instead.
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.total_ms < b.total_ms; });
        const ExportFigures& median = all[all.size() / 2];
        double peak = 0;
        for (const auto& f : all) peak = std::max(peak, f.peak_mib);
        std::printf("export 280 mm %s: %.0f ms, peak %.0f MiB\n",
                    mode == pv::PrintExportMode::Trimmed ? "trimmed" : "fullArea", median.total_ms, peak);
        for (std::size_t i = 0; i < median.stage_ms.size() && i < std::size(k_stages); ++i)
            std::printf("  %s %.0f ms\n", k_stages[i], median.stage_ms[i]);
    }
    // 3307 pixels are 280 mm at 300 dpi: 280 / 25.4 × 300 = 3307.1. The first call finds out
    // whether the tool works and is not timed.
    if (vipsthumbnail(source, dir / "out.png", "3307")) {
        const double vips = median_ms(runs, [&] { vipsthumbnail(source, dir / "out.png", "3307"); });
        std::printf("vipsthumbnail --size 3307: %.0f ms\n", vips);
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    // This comes before any other setup, so the measured child does nothing but decode and scan.
    if (argc == 3 && std::string_view(argv[1]) == "--once") return decode_and_scan_once(argv[2]);
    // peak_figures has to start this same program again, and argv[0] may be a bare name or a
    // relative path.
    const fs::path self = fs::canonical("/proc/self/exe");
    const bool export_only = argc > 1 && std::string_view(argv[1]) == "--export";
    const bool peak_only = argc > 1 && std::string_view(argv[1]) == "--peak";
    // Shifting the arguments lets the flagged and the plain call share the positions: after --peak
    // DIR 5 OTHER, argv[1] is the folder, argv[2] the runs and argv[3] the other build.
    if (export_only || peak_only) --argc, ++argv;
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "pv-printcheck-bench";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    fs::create_directories(dir);
    // The early returns are placed so that each mode generates only what it needs: the export
    // makes its own source, and --peak has no use for the JPEG.
    if (export_only) return export_figures(dir, runs);
    const fs::path png = dir / "motiv.png", jpeg = dir / "motiv.jpg";
    if (!fs::exists(png)) write_png(png);
    if (peak_only) return peak_figures(self, png, dir, runs, argc > 3 ? argv[3] : "");
    if (!fs::exists(jpeg)) write_jpeg(jpeg);
    auto rules = scan_rules();
    const pv::GarmentColor& garment = k_garment;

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
    // One decoded picture serves all the scans below, so their times hold no decoding.
    const auto image = decode(png);
    for (std::uint32_t r : {2u, 20u, 200u}) {
        rules.edge_radius_px = r;
        const double ms = median_ms(runs, [&] { (void)pv::scan_pixels(image, rules, &garment); });
        std::printf("scan r=%u: %.0f ms\n", r, ms);
    }
    // The loop left the radius at 200; the band comparison and the service figures are meant for
    // 2.
    rules.edge_radius_px = 2;
    // The same scan runs over 8 bands and over a single one, which shows what dividing the rows
    // gains.
    const auto eight = pv::split_rows_into_bands(image.height, 8);
    const auto one = pv::split_rows_into_bands(image.height, 1);
    const double ms8 = median_ms(runs, [&] { (void)pv::scan_pixels_in_bands(image, rules, &garment, eight); });
    const double ms1 = median_ms(runs, [&] { (void)pv::scan_pixels_in_bands(image, rules, &garment, one); });
    std::printf("scan r=2: %zu bands %.0f ms, 1 band %.0f ms\n", eight.size(), ms8, ms1);
    // The value is the highest memory use since the process began, so it covers all steps up to
    // here. Reading it before service_figures keeps that part's caches and overlays out of it.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory %.0f MiB\n", usage.ru_maxrss / 1024.0);
    const fs::path half = dir / "motiv-50mp.png";
    // 5,000 rows of 10,000 pixels make the 50 megapixels.
    if (!fs::exists(half)) write_png(half, k_side / 2);
    service_figures(png, half, dir, runs, rules, garment);
    return 0;
}
