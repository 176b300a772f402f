// The window test of the cutout view on the program's own page, driven as a
// user would: a real PNG wider than the 4096 px preview limit, white with a red
// motif, is dragged onto the window; the view's real colour-key run makes the
// white transparent and keeps the motif; saving copies the core's cut-out whole
// into "<root>/Export"; "Im Druckprüfer öffnen" shows that file in the print
// check.

#include <algorithm>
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

constexpr std::uint32_t k_width = 4400, k_height = 240;
// The motif: a red band in the middle.
constexpr std::uint32_t k_x0 = 1000, k_x1 = 3400, k_y0 = 60, k_y1 = 180;

RunFolders g_folders;

auto root() -> fs::path { return g_folders.home_dir / "Bibliothek"; }
auto picture() -> fs::path { return g_folders.home_dir / "Bilder" / "grosses-motiv.png"; }

auto read_bytes(const fs::path& p) -> std::vector<std::uint8_t> {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

auto pngs_in(const fs::path& dir) -> std::vector<fs::path> {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".png") found.push_back(e.path());
    return found;
}

void prepare() {
    DecodedImage image{k_width, k_height, std::vector<std::uint8_t>(std::size_t(k_width) * k_height * 4, 255)};
    for (std::uint32_t y = k_y0; y < k_y1; ++y)
        for (std::uint32_t x = k_x0; x < k_x1; ++x) {
            auto* p = image.pixels.data() + (std::size_t(y) * k_width + x) * 4;
            p[1] = p[2] = 0;
        }
    auto png = encode_png(image);
    fs::create_directories(picture().parent_path());
    result(png && write_atomic(picture(), std::span<const std::uint8_t>(*png)).has_value(), "a large picture prepared");

    fs::create_directories(root());
    LibraryFile file{1, "Bibliothek", {}, "2024-05-01T00:00:00Z"};
    result(write_library_file(root() / ".plovan/library.json", file).has_value(), "library prepared");
    auto settings = load_settings(SettingsFolders{g_folders.config_dir, g_folders.data_dir, g_folders.documents_dir});
    result(settings.change([&](Settings& s) { s.library_root = root().string(); }).has_value(),
           "settings.json names the library");
}

auto alpha_at(const DecodedImage& image, std::uint32_t x, std::uint32_t y) -> int {
    return image.pixels[(std::size_t(y) * image.width + x) * 4 + 3];
}

void check_cutout() {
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
    const auto* red = image->pixels.data() + (std::size_t(120) * k_width + 2000) * 4;
    result(alpha_at(*image, 5, 5) == 0 && alpha_at(*image, k_width - 5, k_height - 5) == 0 && alpha_at(*image, 500, 120) == 0,
           "cutout: the background became transparent");
    result(red[3] == 255 && red[0] == 255 && red[1] == 0 && red[2] == 0, "cutout: the motif stays");
}

void check_saved() {
    auto saved = pngs_in(root() / "Export");
    auto made = pngs_in(g_folders.cache_dir / "bgremove");
    result(saved.size() == 1, "saved: one PNG in <root>/Export", std::to_string(saved.size()));
    if (saved.empty() || made.empty()) return;
    auto bytes = read_bytes(saved.front());
    result(bytes == read_bytes(made.front()), "saved: the bytes of the core's cut-out, not a preview",
           std::to_string(bytes.size()) + " bytes");
    auto image = decode_image_bytes(bytes, k_max_image_bytes);
    result(image && image->width == k_width && image->height == k_height, "saved: full size");
}

}  // namespace

int main() {
    auto folders = boot::resolve_user_folders();
    if (!folders) return 1;
    g_folders = *folders;
    return probe::run_program(
        {.identifier = "de.tarnwick.studio.cutout-page", .before_start = prepare, .timeout_seconds = 170, .wait_seconds = 40},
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
                    auto saved = pngs_in(root() / "Export");
                    auto name = saved.empty() ? std::string("(nichts)") : saved.front().filename().string();
                    result(t.find(name) != std::string::npos, "print check: shows the saved file", t + " / " + name);
                })
                .screenshot("cutout-print.png");
        });
}
