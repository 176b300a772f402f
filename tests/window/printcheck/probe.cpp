// The window test of the print check commands: the real layer, set-up hook,
// command table and file schemes, with two print profiles in the catalog. A
// PNG of known figures is dragged onto the window; the page lists the
// profiles, analyses the dropped file for both, draws its bounds overlay and
// fetches the overlay's pvfile URL, then exports it beside itself and exports a
// second, large file twice at once. Prints "PASS <check>" / "FAIL <check>: <detail>".
//   PV_PROBE_DIR  a temporary folder of the run

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app/context.h"
#include "core/handles/handles.h"
#include "core/catalog/store.h"
#include "core/image/image.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/platform/atomic_write.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/main_window.h"
#include "desktop/protocols/schemes.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "tests/window/support/drag_files.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/app_probe_config.h"
#include "tests/window/support/probe_support.h"
#include "tests/window/support/toplevel.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::result;
using probe::text_of;

// run_app is given the address of this pointer as its host field, so code without a host
// parameter, such as the drag's failure callback, can still end the run.
shell::Host* g_host = nullptr;
// Shared with the running program, so check_answers can turn the handle ids the page sends back
// into paths in the same handle table the commands used.
std::shared_ptr<AppContext> g_ctx;

constexpr std::uint32_t k_width = 400, k_height = 300;

auto motif() -> fs::path { return probe::probe_dir() / "motiv.png"; }

// Transparent, an opaque 200 x 150 block in the middle, three ghost pixels
// in the left column.
void write_motif() {
    DecodedImage d{k_width, k_height, std::vector<std::uint8_t>(std::size_t(k_width) * k_height * 4, 0)};
    // Rows 75 to 224 and columns 100 to 299 make the 200 x 150 block. check_report expects exactly
    // that as the trimmed size, so the bounds and that text change together.
    for (std::uint32_t y = 75; y < 225; ++y)
        for (std::uint32_t x = 100; x < 300; ++x) {
            auto* p = &d.pixels[(std::size_t(y) * k_width + x) * 4];
            p[0] = 200, p[1] = 30, p[2] = 30, p[3] = 255;
        }
    // Alpha 5 goes to x = 1 in rows 0 to 2; only the alpha byte (offset 3) is touched. These three
    // pixels must be counted as ghosts and yet not widen the trimmed size, so they lie well away
    // from the block.
    for (std::uint32_t y = 0; y < 3; ++y) d.pixels[(std::size_t(y) * k_width + 1) * 4 + 3] = 5;
    if (auto png = encode_png(d)) (void)write_atomic(motif(), *png);
}

auto chosen_folder() -> fs::path { return probe::probe_dir() / "druck"; }

auto big_motif() -> fs::path { return probe::probe_dir() / "gross.png"; }

// Large enough that its export still runs when a second one is asked for.
void write_big_motif() {
    constexpr std::uint32_t side = 3000;
    DecodedImage d{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4, 0)};
    // The index is a byte offset, so red rises by one every 1024 bytes, or 256 pixels, and wraps
    // to 0 at byte 262144. Every pixel is opaque, so the whole 3000 x 3000 area belongs to the
    // motif.
    for (std::size_t i = 0; i < d.pixels.size(); i += 4) d.pixels[i] = std::uint8_t(i >> 10), d.pixels[i + 3] = 255;
    if (auto png = encode_png(d)) (void)write_atomic(big_motif(), *png);
}

// The two profiles differ only in id and placement, so both reports on one file should show the
// same figures. The default width of 280 mm at 300 dpi is 280 / 25.4 * 300, about 3307 px, which
// lies within the 10 to 12000 px allowed per side.
auto profile(std::string id, PrintPlacement placement) -> PrintProfile {
    PrintProfile p;
    p.id = std::move(id);
    p.placement = placement;
    p.techniques = {PrintTechnique::Dtg, PrintTechnique::Dtf};
    p.title = "Probe";
    p.print_area_mm = {300, 400};
    p.default_width_mm = 280;
    p.target_dpi = 300;
    p.error_below_dpi = 150;
    p.min_px_per_side = 10;
    p.max_px_per_side = 12000;
    p.warn_file_bytes = 50'000'000;
    p.max_file_bytes = 100'000'000;
    p.accepted_upload_formats = {UploadFormat::Png};
    p.alpha = AlphaRules{13, 242, 12, 1, 0.001, 0.01, Severity::Warning, Severity::Error};
    return p;
}

// Puts a new catalog holding nothing but the two print profiles in place of the loaded one, so the
// checks don't depend on catalog data. The order of the profiles matters: check_answers compares
// the listed ids as "tee-front,sleeve-left".
void use_probe_catalog(AppContext& ctx) {
    auto catalog = std::make_shared<Catalog>();
    catalog->print_profiles = {profile("tee-front", PrintPlacement::Front),
                               profile("sleeve-left", PrintPlacement::SleeveLeft)};
    auto loaded = std::make_shared<LoadedCatalog>();
    loaded->catalog = catalog;
    ctx.catalog->replace(loaded);
}

// Follows the keys one level at a time. A null start, a missing key or a value that is no object
// turns the result into null, and it stays null for the remaining keys, so callers can nest calls
// without testing each level. A JSON null at the end of the path is still a non-null pointer.
auto at(const json::Value* v, std::initializer_list<std::string_view> path) -> const json::Value* {
    for (auto key : path) v = v && v->is_object() ? v->find(key) : nullptr;
    return v;
}

// The page's sum is compared with this one as decimal text, so both must use the same modulus.
// Reading the bytes as unsigned matters: 0xFF has to add 255, not -1. The order of the bytes does
// not affect the sum.
auto byte_sum(const std::string& bytes) -> long long {
    long long sum = 0;
    for (unsigned char c : bytes) sum = (sum + c) % 1000000007;
    return sum;
}

void check_report(const json::Value* answer, const std::string& profile_id) {
    const auto* report = at(answer, {"value"});
    // The detail is cut from the whole answer, not from its value, so a FAIL line also shows an
    // error the command returned instead of a report.
    const std::string detail = text_of(answer).substr(0, 400);
    const std::string name = "printcheck_analyze " + profile_id;
    result(text_of(at(report, {"profileId"})) == profile_id, name + ": the profile", detail);
    // The byte count is read from the file on disk, because the encoded size depends on the PNG
    // encoder; width and height are fixed by write_motif.
    result(text_of(at(report, {"file", "name"})) == "motiv.png" && text_of(at(report, {"file", "widthPx"})) == "400" &&
               text_of(at(report, {"file", "heightPx"})) == "300" &&
               text_of(at(report, {"file", "fileBytes"})) == std::to_string(fs::file_size(motif())),
           name + ": the file's figures", detail);
    result(text_of(at(report, {"alpha", "ghostPixelCount"})) == "3", name + ": three ghost pixels", detail);
    // Compared as JSON text, so the order of the keys and the spacing count too.
    result(text_of(at(report, {"trimmedPx"})) == R"({"width":200,"height":150})", name + ": the motif's size",
           detail);
}

void check_answers(const json::Value* req) {
    const auto* answers = at(req, {"answers"});
    result(text_of(at(answers, {"dropped", "source"})) == "drop", "the dropped file is a drop handle",
           text_of(at(answers, {"dropped"})));
    const auto* profiles = at(answers, {"profiles", "value"});
    std::string ids;
    // Joined in the order of the answer, so a missing, additional or reordered profile fails the
    // comparison.
    if (profiles && profiles->is_array())
        for (const auto& p : profiles->as_array()) ids += (ids.empty() ? "" : ",") + text_of(p.find("id"));
    result(ids == "tee-front,sleeve-left", "print_profiles_list: the catalog's profiles", ids);
    check_report(at(answers, {"front"}), "tee-front");
    check_report(at(answers, {"sleeve"}), "sleeve-left");

    const auto* overlay = at(answers, {"overlay", "value"});
    // The page knows the overlay only by its id. Resolving the id here gives the file itself,
    // whose bytes can then be compared with what the page fetched.
    auto path = overlay ? lookup_file_handle(g_ctx->handles, text_of(overlay->find("id"))) : std::nullopt;
    // Without a path there is nothing to compare the fetched bytes with. This return also leaves
    // out the export checks below; report still ends the run afterwards.
    if (!path) return result(false, "printcheck_overlay: a registered file", text_of(at(answers, {"overlay"})));
    std::ifstream in(*path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto* fetched = at(req, {"fetched"});
    result(text_of(at(fetched, {"status"})) == "200" && text_of(at(fetched, {"type"})) == "image/png" &&
               text_of(at(fetched, {"size"})) == std::to_string(bytes.size()) &&
               text_of(at(fetched, {"sum"})) == std::to_string(byte_sum(bytes)),
           "printcheck: the overlay file arrived through its pvfile URL", text_of(fetched));

    const auto* exported = at(answers, {"exported", "value"});
    auto print = exported ? lookup_file_handle(g_ctx->handles, text_of(at(exported, {"output", "id"}))) : std::nullopt;
    auto record =
        exported ? lookup_file_handle(g_ctx->handles, text_of(at(exported, {"placementJson", "id"}))) : std::nullopt;
    // Both handles must resolve and both files exist. The parent folder is compared with the
    // motif's, since this export was made without choosing a destination.
    result(print && record && print->parent_path() == motif().parent_path() && fs::exists(*print) &&
               fs::exists(*record) && text_of(at(exported, {"dpi"})) == "300",
           "printcheck_export: print file and record beside the source", text_of(at(answers, {"exported"})));
    std::string stages;
    const auto* messages = at(answers, {"messages"});
    // A message of type "stage" contributes its stage name, any other its type: {"type":"started"}
    // adds "started" and {"type":"stage","stage":"decode"} adds "decode". The joined text
    // therefore checks order and completeness at once.
    if (messages && messages->is_array())
        for (const auto& m : messages->as_array())
            stages += (stages.empty() ? "" : ",") + text_of(m.find(text_of(m.find("type")) == "stage" ? "stage" : "type"));
    result(stages == "started,decode,analyze,fix,resample,colorConvert,encode,verify,finished",
           "printcheck_export: the stage events arrive through the page's channel in order", stages);
    // Depends on the first export of the large file still running when the page asks for the
    // second. The check after it makes sure that the refusal did not disturb the first.
    result(text_of(at(answers, {"busy", "error", "kind"})) == "busy",
           "printcheck_export: a second export of the same handle is busy", text_of(at(answers, {"busy"})));
    result(at(answers, {"bigFirst", "value", "output"}) != nullptr, "printcheck_export: the first export succeeds",
           text_of(at(answers, {"bigFirst"})).substr(0, 400));
    const auto* chosen = at(answers, {"dialog", "value"});
    auto through_dialog = chosen ? lookup_file_handle(g_ctx->handles, text_of(at(chosen, {"output", "id"}))) : std::nullopt;
    // The record must be present and null: at() gives null for a missing key but a pointer for a
    // JSON null, so the two cases are told apart. The name typed into the dialog was
    // "gewaehlt.tif".
    result(through_dialog && *through_dialog == chosen_folder() / "gewaehlt.png" && fs::exists(*through_dialog) &&
               at(chosen, {"placementJson"}) && at(chosen, {"placementJson"})->is_null(),
           "printcheck_export: the dialog's name written with .png", text_of(at(answers, {"dialog"})).substr(0, 400));
}

// Fills in the export's save dialog as a user would, with a name whose
// extension the export corrects.
void answer_save_dialog(GtkWindow* dialog) {
    result(GTK_IS_FILE_CHOOSER(dialog) && GTK_IS_DIALOG(dialog), "printcheck_export: save dialog shown");
    // The casts below need a real file chooser dialog, so after the failed check above nothing
    // more is touched.
    if (!GTK_IS_FILE_CHOOSER(dialog) || !GTK_IS_DIALOG(dialog)) return;
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK hands over a newly allocated string, or null; it is copied and then freed. The filter
    // fetched further down remains the chooser's and is not released.
    gchar* proposed = gtk_file_chooser_get_current_name(chooser);
    const std::string name = proposed ? proposed : "";
    g_free(proposed);
    result(name.starts_with("motiv") && name.ends_with(".png"), "printcheck_export: the dialog proposes the default name",
           name);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    result(filter && g_strcmp0(gtk_file_filter_get_name(filter), "PNG-Bild") == 0,
           "printcheck_export: save dialog filter PNG-Bild");
    // The folder has to exist before the chooser is pointed at it. The .tif ending is deliberate,
    // as check_answers expects the export to write a .png.
    fs::create_directories(chosen_folder());
    probe::save_in_chooser(dialog, chosen_folder(), "gewaehlt.tif");
}

// The page calls this twice: with "listening" once it can receive a drop, and with "dropped" when
// all its answers are in. The first call sets the drag and the dialog's answer going and returns
// with the run still open; the second checks and ends it. Any other phase fails and ends the run
// as well.
void report(shell::Call& call) {
    auto body = json::parse(call.body());
    const json::Value* req = body ? body->find("req") : nullptr;
    // The parsed body is held separately, so the page can be answered before the checks run and
    // does not wait for them.
    call.answer_result("null");
    const std::string phase = text_of(at(req, {"phase"}));
    if (phase == "listening") {
        // Both files are written before the drag, which names them by path. The motif comes first
        // in the list, ahead of the large file.
        write_motif();
        write_big_motif();
        probe::drag_files_onto_main({motif(), big_motif()}, 300, 150, [](const std::string& what) {
            result(false, what);
            g_host->exit(1);
        });
        // Set up now, because the page opens the save dialog on its own later, without another
        // report in between.
        probe::answer_when_shown("Druckdatei speichern", 900, "printcheck_export: save dialog shown", answer_save_dialog);
        return;
    }
    if (phase != "dropped") {
        result(false, "page report readable", call.body());
    } else {
        check_answers(req);
    }
    probe::end_run(*g_host);
}

}  // namespace

int main() {
    auto status = probe::run_app({
        .config = probe::app_config_with_report("de.tarnwick.studio.printcheck-probe", "printcheck_probe_report"),
        .build = probe::program_schemes_and_windows,
        .setup =
            [](shell::Host& host) {
                // The probe's profiles replace the catalog as soon as the context is handed over,
                // and the context is then kept for the checks.
                probe::setup_real_app(host, {}, [](shell::Host&, std::shared_ptr<AppContext> ctx) {
                    use_probe_catalog(*ctx);
                    g_ctx = std::move(ctx);
                });
            },
        .host = &g_host,
        .timeout_seconds = 90,
        .timeout_check = "printcheck: finished in time",
        .handler = probe::own_then_table({{"printcheck_probe_report", report}}),
    });
    // Lets go of the context once run_app has returned, instead of leaving it to the destruction
    // of globals at exit.
    g_ctx.reset();
    return probe::verdict(status);
}
