// The window test of the cutout view on the program's own page, driven as a
// user would: a real PNG wider than the 4096 px preview limit, white with a red
// motif, is dragged onto the window; the view's real colour-key run makes the
// white transparent and keeps the motif; saving copies the core's cut-out whole
// into "<root>/Export"; "Im Druckprüfer öffnen" shows that file in the print
// check. Then a photo on a uniform green ground is cut out over the "Tinte"
// backdrop, and the window's own pixels say what the comparison shows: the
// green original left of the divider, and right of it the motif over the
// backdrop, with no green left.

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/image/image.h"
#include "core/library/model.h"
#include "core/platform/atomic_write.h"
#include "core/settings/store.h"
#include "desktop/boot/folders.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::result;

// Raw RGBA size is 4400 * 240 * 4 = 4,224,000 bytes. The motif's ranges are half-open and leave
// ground on all four sides, so samples near the corners are always ground.
constexpr std::uint32_t k_width = 4400, k_height = 240;
// The motif: a red band in the middle.
constexpr std::uint32_t k_x0 = 1000, k_x1 = 3400, k_y0 = 60, k_y1 = 180;

// Default-constructed until prepare() fills it. The path helpers below read it on each call, so a
// call before prepare() would give paths that do not lie under the run's home folder.
RunFolders g_folders;

auto root() -> fs::path { return g_folders.home_dir / "Bibliothek"; }
auto picture() -> fs::path { return g_folders.home_dir / "Bilder" / "grosses-motiv.png"; }

auto green_picture() -> fs::path { return g_folders.home_dir / "Bilder" / "gruener-grund.png"; }

// A red square on a uniform green ground, the square over the middle third.
constexpr std::uint32_t k_green_w = 600, k_green_h = 400;

// A file that cannot be opened gives an empty vector rather than an error. Callers notice this
// when the bytes fail to decode.
auto read_bytes(const fs::path& p) -> std::vector<std::uint8_t> {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Looks at the folder itself, not at subfolders, and matches ".png" in exactly this case. With the
// error code, a folder that does not exist yields an empty list, which the callers report as a
// count of 0. The order of the entries is unspecified, so front() identifies a file only when
// there is exactly one.
auto pngs_in(const fs::path& dir) -> std::vector<fs::path> {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".png") found.push_back(e.path());
    return found;
}

void prepare() {
    g_folders = probe::user_folders();
    // Filling every byte with 255 makes the whole picture opaque white, alpha included, so the
    // loop below has to touch the motif alone.
    DecodedImage image{k_width, k_height, std::vector<std::uint8_t>(std::size_t(k_width) * k_height * 4, 255)};
    for (std::uint32_t y = k_y0; y < k_y1; ++y)
        for (std::uint32_t x = k_x0; x < k_x1; ++x) {
            // Widening to size_t before multiplying keeps the offset out of 32-bit arithmetic. The
            // motif's first pixel (1000, 60) lies at (60 * 4400 + 1000) * 4 = 1,060,000.
            auto* p = image.pixels.data() + (std::size_t(y) * k_width + x) * 4;
            // Clearing green and blue leaves 255, 0, 0 with alpha 255, the exact values
            // check_cutout expects back.
            p[1] = p[2] = 0;
        }
    auto png = encode_png(image);
    fs::create_directories(picture().parent_path());
    // The && keeps a failed encode from being dereferenced; it is then reported as a failed check,
    // and nothing is written.
    result(png && write_atomic(picture(), std::span<const std::uint8_t>(*png)).has_value(), "a large picture prepared");

    DecodedImage green{k_green_w, k_green_h, std::vector<std::uint8_t>(std::size_t(k_green_w) * k_green_h * 4, 255)};
    for (std::uint32_t y = 0; y < k_green_h; ++y)
        for (std::uint32_t x = 0; x < k_green_w; ++x) {
            auto* p = green.pixels.data() + (std::size_t(y) * k_green_w + x) * 4;
            // With 600 by 400 this gives x from 200 to 399 and y from 100 to 299. The sampling
            // points in k_compare_script are fractions of the picture and depend on these bounds.
            const bool motif = x >= k_green_w / 3 && x < 2 * k_green_w / 3 && y >= k_green_h / 4 && y < 3 * k_green_h / 4;
            p[0] = motif ? 220 : 40;
            p[1] = motif ? 30 : 180;
            p[2] = motif ? 30 : 60;
        }
    auto green_png = encode_png(green);
    result(green_png && write_atomic(green_picture(), std::span<const std::uint8_t>(*green_png)).has_value(), "a green-ground photo prepared");

    fs::create_directories(root());
    LibraryFile file{1, "Bibliothek", {}, "2024-05-01T00:00:00Z"};
    result(write_library_file(root() / ".plovan/library.json", file).has_value(), "library prepared");
    auto settings = load_settings(SettingsFolders{g_folders.config_dir, g_folders.data_dir, g_folders.documents_dir});
    // The library root set here has to be the same root() under which check_saved later looks for
    // the Export folder.
    result(settings.change([&](Settings& s) { s.library_root = root().string(); }).has_value(),
           "settings.json names the library");
}

// Returns the fourth byte of an RGBA pixel, using the image's own width. For (5, 5) in a 4400 px
// wide image that is (5 * 4400 + 5) * 4 + 3 = 88,023. The coordinates are not checked, so x and y
// must lie inside the image.
auto alpha_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y) -> int {
    return image.pixels[(std::size_t(y) * image.width + x) * 4 + 3];
}

void check_cutout() {
    // Expects the output of a single run, so it has to come before compare_green_ground starts
    // another cut-out.
    auto made = pngs_in(g_folders.cache_dir / "bgremove");
    result(made.size() == 1, "cutout: the core wrote one cut-out", std::to_string(made.size()));
    if (made.empty()) return;
    auto bytes = read_bytes(made.front());
    auto image = decode_image_bytes(bytes, k_max_image_bytes);
    if (!image) {
        result(false, "cutout: the cut-out decodes");
        return;
    }
    result(image->width == k_width && image->height == k_height, "cutout: full size",
           std::to_string(image->width) + "x" + std::to_string(image->height));
    // Pixel (2000, 120) is well inside the motif, away from its edges, at byte offset (120 * 4400
    // + 2000) * 4 = 2,120,000.
    const auto* red = image->pixels.data() + (std::size_t(120) * k_width + 2000) * 4;
    // Two samples sit near opposite corners; the third, (500, 120), is level with the motif but
    // left of its start at x = 1000, so ground beside the motif is covered as well as the border.
    result(alpha_at(*image, 5, 5) == 0 && alpha_at(*image, k_width - 5, k_height - 5) == 0 && alpha_at(*image, 500, 120) == 0,
           "cutout: the background became transparent");
    // Compared without tolerance: the motif must keep its exact colour and full opacity, so even a
    // slight tint or soft alpha fails.
    result(red[3] == 255 && red[0] == 255 && red[1] == 0 && red[2] == 0, "cutout: the motif stays");
}

void check_saved() {
    auto saved = pngs_in(root() / "Export");
    auto made = pngs_in(g_folders.cache_dir / "bgremove");
    result(saved.size() == 1, "saved: one PNG in <root>/Export", std::to_string(saved.size()));
    // Both lists must have an entry before front() is used. An empty cut-out folder has already
    // been reported by check_cutout.
    if (saved.empty() || made.empty()) return;
    auto bytes = read_bytes(saved.front());
    // Byte equality is stricter than equal pixels: a file encoded again or scaled down would
    // differ here.
    result(bytes == read_bytes(made.front()), "saved: the bytes of the core's cut-out, not a preview",
           std::to_string(bytes.size()) + " bytes");
    auto image = decode_image_bytes(bytes, k_max_image_bytes);
    result(image && image->width == k_width && image->height == k_height, "saved: full size");
}

// Green must lead both other channels by more than 60. The ground 40, 180, 60 passes, as 180
// exceeds 100 and 120; the motif 220, 30, 30 and plain white do not.
auto is_green(const probe::Rgb& c) -> bool { return c.g > c.r + 60 && c.g > c.b + 60; }
// Each channel may differ by up to 24 on its own, which leaves room for small differences between
// pixels read from the window.
auto near(const probe::Rgb& a, const probe::Rgb& b) -> bool {
    return std::abs(a.r - b.r) <= 24 && std::abs(a.g - b.g) <= 24 && std::abs(a.b - b.b) <= 24;
}
auto text(const probe::Rgb& c) -> std::string {
    return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Where the comparison lies on the page once the result has loaded: the
// ground and the motif on either side of the divider, and a spot of the
// backdrop beside the picture.
const char* k_compare_script =
    "(() => { const box = document.querySelector('[data-testid=\"cutout-compare\"]');"
    " const img = document.querySelector('[data-testid=\"cutout-result\"]');"
    " const div = document.querySelector('[data-testid=\"cutout-divider\"]');"
    " if (!box || !img || !div || !img.complete || img.naturalWidth === 0) return JSON.stringify({ ready: false });"
    " const b = box.getBoundingClientRect(), r = img.getBoundingClientRect(), d = div.getBoundingClientRect();"
    " const split = d.left + d.width / 2, y = r.top + r.height * 0.85;"
    " const outside = r.bottom < b.bottom - 12 ? { x: b.right - 8, y: b.bottom - 6 } : r.right < b.right - 12 ? { x: b.right - 6, y: b.bottom - 8 } : null;"
    " return JSON.stringify({ ready: !!outside && split > r.left + r.width * 0.2 && split < r.left + r.width * 0.6,"
    " before: { x: r.left + r.width * 0.08, y }, after: { x: r.right - r.width * 0.08, y },"
    " motif: { x: r.left + r.width * 0.62, y: r.top + r.height / 2 }, backdrop: outside }); })()";

// A coordinate that is absent or not a number becomes -1, a position outside the page, instead of
// stopping the run.
auto point_of(const json::Value& a, std::string_view name) -> probe::PagePoint {
    const auto* p = probe::member(&a, name);
    const auto* x = probe::member(p, "x");
    const auto* y = probe::member(p, "y");
    return {x && x->is_number() ? x->as_double() : -1, y && y->is_number() ? y->as_double() : -1};
}

// The points are known only after the eval callback has run, so sample takes a function that
// fetches them late. Both callbacks hold the shared pointer by value, which keeps the vector alive
// after this function returns. Waiting for the old result to vanish matters because the later wait
// for a result could otherwise be met by the previous picture's.
void compare_green_ground(probe::Page& page) {
    auto points = std::make_shared<std::vector<probe::PagePoint>>();
    page.go("/freistellen")
        .drop_files({green_picture()}, 700, 400)
        .wait_text(".cutout-file-chip", "gruener-grund.png")
        .wait_gone("[data-testid=\"cutout-result\"]")
        .click("[data-testid=\"screen-cutout\"] .segmented button", "Tinte")
        .wait("[data-testid=\"cutout-compare\"][data-backdrop=\"ink\"]")
        .click("[data-testid=\"cutout-run\"]")
        .wait("[data-testid=\"cutout-result\"]")
        .eval("compare: the result lies in the comparison", k_compare_script, [points](const json::Value& a) {
            *points = {point_of(a, "before"), point_of(a, "after"), point_of(a, "motif"), point_of(a, "backdrop")};
        })
        .sample("cutout-compare.png", [points] { return *points; }, [](const std::vector<probe::Rgb>& c) {
            // Guards the four index accesses below; a failed or partial read is reported with its
            // count.
            if (c.size() != 4) {
                result(false, "compare: the window's pixels read", std::to_string(c.size()));
                return;
            }
            // The names follow the order in which the eval callback stored the points; changing
            // one list means changing the other.
            const auto& [before, after, motif, backdrop] = std::tie(c[0], c[1], c[2], c[3]);
            result(is_green(before), "compare: before the divider the green original", text(before));
            // The sample at 92% of the width and 85% of the height falls on about (552, 340) in
            // the picture, outside the motif. Comparing it with a spot beside the picture avoids
            // fixing the backdrop's colour in the test.
            result(!is_green(after) && near(after, backdrop), "compare: after the divider the backdrop, not the green ground",
                   text(after) + " vs backdrop " + text(backdrop));
            // Sampled at 62% of the width, about x = 372, inside the motif and right of the
            // divider, which the script accepts only below 60%. The limits are wide around 220 and
            // 30 but exclude the green ground.
            result(motif.r > 150 && motif.g < 90, "compare: after the divider the motif stays", text(motif));
        });
}

}  // namespace

int main() {
    // prepare has to finish before the program starts, since the settings and library must be on
    // disk and the path helpers need g_folders when the steps below are built.
    return probe::run_program(
        {.identifier = "de.tarnwick.studio.cutout-page", .before_start = prepare, .timeout_seconds = 195, .wait_seconds = 40},
        [](probe::Page& page) {
            page.go("/freistellen")
                .wait_text(".empty-state h3", "Bild hierher ziehen")
                .drop_files({picture()}, 700, 400)
                .wait("[data-testid=\"cutout-compare\"]")
                .read(".cutout-file-chip", [](const std::string& t) {
                    result(t == "grosses-motiv.png", "drop: the view took the dropped picture", t);
                })
                .click("[data-testid=\"cutout-run\"]")
                .wait_text("[data-testid=\"cutout-run\"]", "Erneut freistellen")
                .wait("[data-testid=\"cutout-result\"]")
                .then(check_cutout)
                .wait_text("[data-testid=\"cutout-output\"] button", "Freigestellt speichern")
                .screenshot("cutout-result.png")
                .click("[data-testid=\"cutout-output\"] button", "Freigestellt speichern")
                .wait_text("[data-testid=\"cutout-output\"]", "Gespeichert:")
                .read("[data-testid=\"cutout-output\"]", [](const std::string& t) {
                    result(t.find("Bibliothek/Export/") != std::string::npos, "saved: the bar names the Export folder", t);
                })
                .then(check_saved)
                .click("[data-testid=\"cutout-open-print\"]")
                .wait("[data-testid=\"screen-print\"]")
                .wait(".print-file-chip")
                .read(".print-file-chip", [](const std::string& t) {
                    // The folder is listed inside the callback because the saved file exists only
                    // by then and the test does not know its name beforehand. If nothing was
                    // saved, the placeholder text takes the name's place and front() is not called
                    // on an empty list.
                    auto saved = pngs_in(root() / "Export");
                    auto name = saved.empty() ? std::string("(nichts)") : saved.front().filename().string();
                    result(t.find(name) != std::string::npos, "print check: shows the saved file", t + " / " + name);
                })
                .screenshot("cutout-print.png");
            // Added last, so its second cut-out cannot disturb the single-file counts in
            // check_cutout and check_saved.
            compare_green_ground(page);
        });
}
