// The window test of background removal: the real layer, the real set-up hook,
// the main window's event handler, the file schemes and the real command table.
// A picture with a flat white background is dragged onto "main" for real; the
// page runs bgremove_run on it
// with a progress channel, loads the result through its pvfile URL and reports
// the channel's messages and a few pixels here. Prints "PASS <check>" /
// "FAIL <check>: <detail>".
//   PV_PROBE_DIR  the run's temporary folder

#include <gtk/gtk.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/app/context.h"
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
#include "tests/window/support/app_probe.h"
#include "tests/window/support/app_probe_config.h"
#include "tests/window/support/drag_files.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;

using probe::member;
using probe::result;
using probe::text_of;

constexpr std::uint32_t k_side = 64;

// White, with a red square in the middle.
auto write_picture(const fs::path& path) -> bool {
    DecodedImage image{k_side, k_side, std::vector<std::uint8_t>(std::size_t(k_side) * k_side * 4, 255)};
    for (std::uint32_t y = 20; y < 44; ++y)
        for (std::uint32_t x = 20; x < 44; ++x) {
            auto* p = image.pixels.data() + (std::size_t(y) * k_side + x) * 4;
            p[1] = p[2] = 0;
        }
    auto png = encode_png(image);
    return png && write_atomic(path, std::span<const std::uint8_t>(*png));
}

void check(const json::Value& report) {
    const std::string detail = json::to_text(report, json::Style::Compact);
    const auto* answer = member(member(&report, "answer"), "value");
    result(answer != nullptr, "bgremove_run answers with a file handle", detail);
    const auto* messages = member(&report, "messages");
    std::vector<std::string> seen;
    if (messages && messages->is_array())
        for (const auto& m : messages->as_array()) seen.push_back(json::to_text(m, json::Style::Compact));
    const std::vector<std::string> stages = {R"({"type":"stage","stage":"load"})", R"({"type":"stage","stage":"compose"})",
                                             R"({"type":"stage","stage":"encode"})", R"({"type":"finished"})"};
    bool ordered = seen.size() == 5 && seen[0].starts_with(R"({"type":"started","jobId":")") &&
                   std::vector<std::string>(seen.begin() + 1, seen.end()) == stages;
    result(ordered, "the channel sees started, the three stages and finished in order", text_of(messages));
    result(text_of(member(answer, "source")) == "export" && text_of(member(answer, "url")).starts_with("pvfile://"),
           "the answer is an export handle with a pvfile URL", text_of(answer));
    const auto* pixels = member(member(&report, "pixels"), "value");
    result(text_of(member(pixels, "status")) == "200" && text_of(member(pixels, "type")) == "image/png" &&
               text_of(member(pixels, "width")) == "64" && text_of(member(pixels, "height")) == "64",
           "the pvfile URL serves the 64 x 64 PNG", text_of(member(&report, "pixels")));
    // A canvas keeps no colour under alpha 0, so only the alpha is compared there.
    auto alpha = [&](std::string_view point) {
        const auto* rgba = member(pixels, point);
        return rgba && rgba->is_array() && rgba->as_array().size() == 4 ? text_of(&rgba->as_array()[3]) : "(fehlt)";
    };
    result(alpha("corner") == "0" && alpha("edge") == "0", "the background is transparent", text_of(pixels));
    result(text_of(member(pixels, "middle")) == "[255,0,0,255]", "the motif is kept", text_of(pixels));
}

shell::Host* g_host = nullptr;

// "listening": the page waits for the drop; "done": its findings.
void report(shell::Call& call) {
    auto body = json::parse(call.body());
    const json::Value* req = body ? body->find("req") : nullptr;
    if (text_of(member(req, "phase")) == "listening") {
        call.answer_result("null");
        const fs::path picture = probe::probe_dir() / "Motiv.png";
        result(write_picture(picture), "the picture is written", picture.string());
        probe::drag_files_onto_main({picture}, 300, 150, [](const std::string& what) {
            result(false, what);
            g_host->exit(1);
        });
        return;
    }
    if (text_of(member(req, "phase")) == "done") check(*req);
    else result(false, "page report", call.body());
    call.answer_result("\"close\"");
}

}  // namespace

int main() {
    auto status = probe::run_app({
        .config = probe::app_config_with_report("de.tarnwick.studio.bgremove-probe", "bgremove_probe_report"),
        .build = probe::program_schemes_and_windows,
        .setup = [](shell::Host& host) { probe::setup_real_app(host); },
        .host = &g_host,
        .handler = probe::own_then_table({{"bgremove_probe_report", report}}),
    });
    if (status) result(*status == 0, "app_close ends the program with 0", std::to_string(*status));
    return probe::verdict(status);
}
