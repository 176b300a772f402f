// The window test of the brand commands: the real layer, set-up hook, command
// table and file schemes over a packs folder written here. The page calls the
// three commands through the bridge, fetches every asset URL of their answers
// and reports both; each URL must be served with status 200 and the type
// that the asset scheme gives the file it names. Prints "PASS <check>" / "FAIL <check>: <detail>".
//   PV_PROBE_DIR  a temporary folder of the run

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "core/app/context.h"
#include "core/handles/handles.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/util/file_types.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/protocols/schemes.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "tests/core/brand/kit_fixture.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/app_probe_config.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::result;
using probe::text_of;

shell::Host* g_host = nullptr;

auto packs_dir() -> fs::path { return probe::probe_dir() / "packs"; }

using namespace std::string_view_literals;
// A 1 x 1 PNG; the type is told by its signature.
constexpr std::string_view k_png =
    "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1F\x15\xC4\x89\0\0\0\rIDATx\x9C"sv
    "c\xF8\xCF\xC0\xF0\x1F\0\x05\0\x01\xFF\x89\x99=\x1D\0\0\0\0IEND\xAE\x42\x60\x82"sv;

// The kit of the loader's tests, with every file its references name.
void prepare_packs() {
    const fs::path packs = packs_dir();
    test::write_sample_kit(packs);
    const std::string png(k_png.data(), k_png.size());
    test::put(packs / "shared/brand/logo wort.svg",
                   R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="16"></svg>)");
    test::put(packs / "shared/brand/fonts/BrandSans-Bold.woff2", std::string("wOF2") + std::string(60, '\0'));
    for (const char* picture : {"mockups/tee/mask.png", "mockups/common/shade.png", "mockups/other/x.png",
                                "social/a b/bg.png", "social/x.png", "social/a b/p.png"})
        test::put(packs / picture, png);
}

auto ids_of(const json::Value* list) -> std::string {
    std::string out;
    if (!list || !list->is_array()) return text_of(list);
    for (const auto& item : list->as_array()) out += (out.empty() ? "" : ",") + text_of(item.find("id"));
    return out;
}

// The file a pvasset URL names, as the web view resolves its path.
auto file_of(const std::string& url) -> fs::path {
    constexpr std::string_view prefix = "pvasset://localhost/";
    auto path = decode_scheme_path(std::string_view(url).substr(prefix.size()));
    return (packs_dir() / path.value_or("")).lexically_normal();
}

void report(shell::Call& call) {
    auto body = json::parse(call.body());
    const json::Value* req = body ? body->find("req") : nullptr;
    const json::Value* answers = req ? req->find("answers") : nullptr;
    const json::Value* fetches = req ? req->find("fetches") : nullptr;
    if (!answers || !fetches || !fetches->is_array()) {
        result(false, "brand: page answers", call.body());
        call.answer_result("null");
        g_host->exit(1);
        return;
    }
    const json::Value* brand = answers->find("brand") ? answers->find("brand")->find("value") : nullptr;
    const json::Value* mockups = answers->find("mockups") ? answers->find("mockups")->find("value") : nullptr;
    const json::Value* social = answers->find("social") ? answers->find("social")->find("value") : nullptr;
    result(brand && ids_of(brand->find("garmentColors")) == "black,grey", "brand_get: the brand description",
           text_of(answers->find("brand")));
    result(ids_of(mockups) == "tee", "mockup_templates_list: the mockup template", text_of(answers->find("mockups")));
    result(ids_of(social) == "a b", "social_templates_list: the social template", text_of(answers->find("social")));

    std::set<std::string> urls;
    for (const auto& f : fetches->as_array()) {
        const std::string url = text_of(f.find("url"));
        urls.insert(url);
        const fs::path file = file_of(url);
        const std::string want(mime_for_extension(lowercase_extension(file)));
        const bool ok = f.find("status") && text_of(f.find("status")) == "200" && text_of(f.find("type")) == want &&
                        text_of(f.find("size")) == std::to_string(fs::file_size(file));
        result(ok, "pvasset serves " + url, text_of(&f) + " want " + want);
    }
    result(urls.size() == 8, "brand: every asset URL of the kit was fetched", std::to_string(urls.size()));
    call.answer_result("null");
    probe::end_run(*g_host);
}

}  // namespace

int main() {
    return probe::verdict(probe::run_app({
        .config = probe::app_config_with_report("de.tarnwick.studio.brand-probe", "brand_probe_report"),
        .before_start = prepare_packs,
        .build = probe::program_schemes,
        .setup = probe::real_app_over_packs(packs_dir()),
        .host = &g_host,
        .timeout_check = "brand: finished in time",
        .handler = probe::own_then_table({{"brand_probe_report", report}}),
    }));
}
