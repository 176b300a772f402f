// The window test of the print check on the program's own page, driven as a
// user would. A 900 px motif dropped on the window and planned at the profile's
// 280 mm cannot reach 300 dpi; with upscaling off (as it starts) it prints at
// its own 76.2 mm. The view says so before the export, and the file's name, its
// placement record and the saved line carry that width. The first project is
// the export's destination. Then a CMYK TIFF is dropped: its preview is the
// served PNG and shows, and the rules its pixels would need are not "met". Last
// an SVG, which the check refuses: its message stands and nothing is left
// measuring, neither the verdict nor the output bar.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/image/image.h"
#include "core/json/reader.h"
#include "core/platform/atomic_write.h"
#include "core/settings/store.h"
#include "desktop/boot/folders.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::result;

constexpr std::uint32_t k_motif_px = 900;

RunFolders g_folders;
std::pair<double, double> g_motif_point;

auto pictures() -> fs::path { return g_folders.home_dir / "Bilder"; }
auto motif() -> fs::path { return pictures() / "motiv-900.png"; }
auto cmyk() -> fs::path { return pictures() / "druck-cmyk.tif"; }
auto svg_file() -> fs::path { return pictures() / "logo.svg"; }
auto print_folder() -> fs::path { return g_folders.home_dir / "Projekte" / "Sommer" / "Export" / "Druck"; }

auto read_text(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void prepare() {
    g_folders = probe::user_folders();
    // Opaque to the edge, so the motif is the whole 900 × 900 px.
    DecodedImage image{k_motif_px, k_motif_px, std::vector<std::uint8_t>(std::size_t(k_motif_px) * k_motif_px * 4, 255)};
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) image.pixels[i + 1] = image.pixels[i + 2] = 40;
    auto png = encode_png(image);
    fs::create_directories(pictures());
    result(png && write_atomic(motif(), std::span<const std::uint8_t>(*png)).has_value(), "a 900 px motif prepared");
    test::write_tiff(cmyk(), 600, 400, 8, true);
    result(fs::exists(cmyk()), "a CMYK TIFF prepared");
    std::ofstream(svg_file()) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><circle cx="20" cy="20" r="18"/></svg>)";

    const fs::path projects = g_folders.home_dir / "Projekte";
    fs::create_directories(projects / "Sommer");
    std::ofstream(projects / "Sommer" / "projekt.json")
        << R"({"formatVersion": 1, "id": "p-sommer", "name": "Sommer", "createdAt": "2026-01-01T00:00:00Z"})";
    auto settings = load_settings(SettingsFolders{g_folders.config_dir, g_folders.data_dir, g_folders.documents_dir});
    result(settings.change([&](Settings& s) { s.projects_dir = projects.string(); }).has_value(),
           "settings.json names the projects folder");
}

void check_export() {
    std::vector<fs::path> prints, records;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(print_folder(), ec)) {
        const auto name = e.path().filename().string();
        if (name.ends_with(".shirtigo.json")) records.push_back(e.path());
        else if (name.ends_with(".png")) prints.push_back(e.path());
    }
    result(prints.size() == 1 && records.size() == 1, "export: one print file and its record in the project",
           std::to_string(prints.size()) + " / " + std::to_string(records.size()));
    if (prints.empty() || records.empty()) return;
    const auto name = prints.front().filename().string();
    result(name.find("_76.2mm_300dpi") != std::string::npos && name.find("280mm") == std::string::npos,
           "export: the file name carries the printed width", name);
    auto record = json::parse(read_text(records.front()));
    const auto* width = record ? record->find("width_mm") : nullptr;
    const double mm = width ? width->as_double() : 0;
    result(std::abs(mm - 76.2) < 0.05, "export: the placement record states the printed width", std::to_string(mm));
    const auto* px = record ? record->find("widthPx") : nullptr;
    result(px && px->as_double() == k_motif_px, "export: the motif keeps its 900 px");
}

// The preview's image is fetched once more by the page itself; it must decode.
constexpr const char* k_preview_loads = R"JS((() => {
  const el = document.querySelector('[data-testid="print-preview"] image');
  if (!el) return JSON.stringify({ ready: false, why: 'no image' });
  const url = el.getAttribute('href');
  const seen = window.__printPreviewCheck;
  if (!seen || seen.url !== url) {
    const state = { url, done: false, width: 0 };
    window.__printPreviewCheck = state;
    const img = new Image();
    img.onload = () => { state.done = true; state.width = img.naturalWidth; };
    img.onerror = () => { state.done = true; };
    img.src = url;
  }
  const s = window.__printPreviewCheck;
  return JSON.stringify({ ready: s.done, width: s.width, url: s.url });
})())JS";

// A point inside the drawn motif, off its dashed centre line, in page pixels.
constexpr const char* k_motif_point = R"JS((() => {
  const g = document.querySelector('[data-testid="print-motif-image"]');
  if (!g) return JSON.stringify({ ready: false });
  const r = g.getBoundingClientRect();
  return JSON.stringify({ ready: r.width > 10, x: r.left + r.width * 0.3, y: r.top + r.height / 2 });
})())JS";

// The window's own pixels at a page point: what the user sees, not what the DOM
// says. The image arrives after the report, so this is waited for.
auto motif_drawn_at(double x, double y) -> bool {
    GtkWindow* main = probe::find_main_window();
    GdkWindow* gw = main ? gtk_widget_get_window(GTK_WIDGET(main)) : nullptr;
    GdkPixbuf* shot = gw ? gdk_pixbuf_get_from_window(gw, int(x), int(y), 1, 1) : nullptr;
    if (!shot) return false;
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    const bool red = p[0] > 180 && p[1] < 90 && p[2] < 90;
    g_object_unref(shot);
    return red;
}

}  // namespace

int main() {
    return probe::run_program(
        {.identifier = "de.tarnwick.studio.printcheck-page", .before_start = prepare, .timeout_seconds = 170, .wait_seconds = 40},
        [](probe::Page& page) {
            page.go("/druck")
                .wait_text(".print-empty h3", "hierher ziehen")
                .drop_files({motif()}, 500, 400)
                .wait("[data-testid=\"print-report\"]")
                .read("[data-testid=\"print-printed-width\"]", [](const std::string& t) {
                    result(t.find("Gedruckt wird 76,2 mm breit statt 280 mm") != std::string::npos,
                           "before the export: the view states the printed width", t);
                })
                .read("[data-testid=\"print-output\"]", [](const std::string& t) {
                    result(t.find("900 × 900 px") != std::string::npos, "before the export: the bar shows the real pixels", t);
                })
                .screenshot("druck-76mm.png")
                .eval("the motif's place", k_motif_point,
                      [](const json::Value& a) {
                          const auto* x = a.find("x");
                          const auto* y = a.find("y");
                          g_motif_point = {x ? x->as_double() : 0, y ? y->as_double() : 0};
                      })
                .until("preview: the motif is drawn", [] { return motif_drawn_at(g_motif_point.first, g_motif_point.second); })
                .then([] { result(true, "preview: the motif is drawn"); })
                // 82 dpi is an error: the export goes through the confirmation.
                .click("[data-testid=\"print-output\"] button", "Trotzdem exportieren")
                .click("[data-testid=\"print-force-dialog\"] button.btn-danger", "Trotzdem exportieren")
                .wait_text("[data-testid=\"print-output\"]", "Gespeichert:")
                .read("[data-testid=\"print-output\"]", [](const std::string& t) {
                    result(t.find("Sommer/Export/Druck/") != std::string::npos, "saved: into the first project", t);
                    result(t.find("76,2 mm breit") != std::string::npos, "saved: the line repeats the printed width", t);
                })
                .then(check_export)
                .click(".print-file-remove")
                .wait(".print-empty")
                .screenshot("druck-leer.png")
                .drop_files({cmyk()}, 500, 400)
                .wait_text(".print-file-chip", "druck-cmyk.tif")
                .wait("[data-testid=\"print-report\"]")
                .eval("the CMYK preview decodes", k_preview_loads,
                      [](const json::Value& a) {
                          const auto* w = a.find("width");
                          result(w && w->as_double() == 600, "cmyk: the preview shows the served PNG",
                                 json::to_text(a, json::Style::Compact));
                      })
                .read("[data-testid=\"print-output\"]", [](const std::string& t) {
                    result(t.find("× 0 px") == std::string::npos, "cmyk: no made-up height in the bar", t);
                })
                // Met rows sit behind their toggle; this one must be listed.
                .read("[data-check=\"resolution\"]", [](const std::string& t) {
                    result(!t.empty(), "cmyk: the resolution row is listed, not hidden as met", t);
                })
                .screenshot("druck-cmyk.png")
                .click(".print-file-remove")
                .wait(".print-empty")
                .drop_files({svg_file()}, 500, 400)
                .wait_text("[data-testid=\"print-analysis-error\"]", "Das Format SVG wird nicht unterstützt")
                .read(".print-inspector .verdict", [](const std::string& t) {
                    result(t.find("Wird gemessen") == std::string::npos, "svg: the verdict no longer measures", t);
                })
                .read("[data-testid=\"print-output\"]", [](const std::string& t) {
                    result(t.find("Prüfung läuft") == std::string::npos, "svg: the output bar no longer checks", t);
                })
                .screenshot("druck-svg.png");
        });
}
