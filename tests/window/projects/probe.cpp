// The window test of the shipped resources and the project document and
// template commands: the real layer, set-up hook, command table and file
// schemes over the packs folder of the source tree, with a settings.json
// written here. The page asks the brand commands and templates_list, fetches
// every asset URL of their answers, writes and reads a mockup and a social
// document in a project it creates, and makes files from two shipped
// templates. Prints "PASS <check>" / "FAIL <check>: <detail>".
//   PV_PROBE_DIR  a temporary folder of the run

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/app/context.h"
#include "core/handles/handles.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/settings/settings.h"
#include "core/util/file_types.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/protocols/schemes.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/app_probe_config.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::result;
using probe::text_of;

// Set through the .host field of run_app in main; report needs it to end the run.
shell::Host* g_host = nullptr;
// Filled by prepare_settings before the start and read again by check_new_files, which looks for
// state.json in the same data folder.
RunFolders g_folders;
const fs::path k_packs = PV_SOURCE_PACKS;

auto projects_dir() -> fs::path { return probe::probe_dir() / "Projekte"; }

// A file that cannot be opened reads as an empty text and raises no error. The checks compare
// contents, so a missing file shows up as a failed comparison.
auto read_text(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// settings.json as the user might have left it: defaults, projects elsewhere.
void prepare_settings() {
    // The folders come first because the default settings are built from them. Only the projects
    // folder is then changed, so a project found under it shows that the program read this
    // settings file.
    g_folders = probe::user_folders();
    Settings s = default_settings(SettingsFolders{g_folders.config_dir, g_folders.data_dir, g_folders.documents_dir});
    s.projects_dir = projects_dir().string();
    // An ofstream does not create missing folders; without this line the settings would silently
    // not be written.
    fs::create_directories(g_folders.config_dir);
    std::ofstream(g_folders.config_dir / "settings.json", std::ios::binary) << settings_to_json_pretty(s);
}

// The page reports a command's outcome as an object that holds the answer under "value". A null
// input or an outcome without that key gives null, so a failed command ends in a failed check and
// not in a null access.
auto value_of(const json::Value* settled) -> const json::Value* { return settled ? settled->find("value") : nullptr; }

// Joins the ids in list order, for example "kern,signal,messing", so one comparison covers
// content, number and order. Anything but a list comes back as its own text, which then appears in
// the comparison instead of being hidden.
auto ids_of(const json::Value* list, const char* key = "id") -> std::string {
    std::string out;
    if (!list || !list->is_array()) return text_of(list);
    for (const auto& item : list->as_array()) out += (out.empty() ? "" : ",") + text_of(item.find(key));
    return out;
}

// The file a pvasset URL names, as the web view resolves its path.
auto file_of(const std::string& url) -> fs::path {
    // Ends with the slash on purpose: what is left after it is a relative path. A path with a
    // leading slash would replace k_packs when the two are joined.
    constexpr std::string_view prefix = "pvasset://localhost/";
    auto path = decode_scheme_path(std::string_view(url).substr(prefix.size()));
    // A path that cannot be decoded becomes empty and names the packs folder itself, which has no
    // file size to match, so its check fails.
    return (k_packs / path.value_or("")).lexically_normal();
}

void check_kit(const json::Value& answers, const json::Value& fetches) {
    const json::Value* brand = value_of(answers.find("brand"));
    // A null brand stops the expression before the find, and the detail still shows the whole
    // outcome of the command.
    result(brand && ids_of(brand->find("garmentColors")) == "weiss,schwarz,navy,heather-grau,sand",
           "brand_get: the shipped garment colours", text_of(answers.find("brand")));
    result(brand && ids_of(brand->find("collections")) == "kern,signal,messing", "brand_get: the shipped collections",
           brand ? text_of(brand->find("collections")) : "");
    result(ids_of(value_of(answers.find("mockups"))) == "hoodie-front,tee-back,tee-front",
           "mockup_templates_list: the shipped mockups", text_of(answers.find("mockups")));
    result(ids_of(value_of(answers.find("social"))) == "post-zitat,reel-cover,story-drop",
           "social_templates_list: the shipped social templates", text_of(answers.find("social")));
    result(ids_of(value_of(answers.find("templates"))) ==
               "builtin:mockup-tee-front,builtin:motiv-inkscape,builtin:reel-kdenlive,builtin:social-post",
           "templates_list: the shipped project templates", text_of(answers.find("templates")));

    std::size_t served = 0;
    for (const auto& f : fetches.as_array()) {
        const std::string url = text_of(f.find("url"));
        const fs::path file = file_of(url);
        // The expected type is worked out from the file on disk, not taken from the page, so the
        // answer is compared with something the page did not supply.
        const std::string want(mime_for_extension(lowercase_extension(file)));
        // With an error code, file_size does not throw for a missing file but returns the largest
        // value of its type. No served size equals that, so the check fails and the loop goes on
        // to the next URL.
        std::error_code ec;
        const bool ok = text_of(f.find("status")) == "200" && text_of(f.find("type")) == want &&
                        text_of(f.find("size")) == std::to_string(fs::file_size(file, ec));
        result(ok, "pvasset serves " + url, text_of(&f) + " want " + want);
        // The loop tests only the URLs the page fetched and would pass with none at all. The total
        // after it catches a page that skipped some, and must be adjusted when the shipped packs
        // gain or lose an asset.
        served += ok ? 1 : 0;
    }
    // Fonts, logos, mockup layers, social previews and fills, template previews.
    result(served == 39, "projects: every asset URL of the kit was fetched", std::to_string(served));
}

void check_documents(const json::Value& report, const fs::path& project) {
    const json::Value* docs = report.find("documents");
    // Each step down the report passes a null on, so a missing part fails its own checks while the
    // others still run.
    const json::Value* m = docs ? docs->find("mockup") : nullptr;
    const json::Value* s = docs ? docs->find("social") : nullptr;
    const json::Value* mw = m ? value_of(m->find("written")) : nullptr;
    const json::Value* sw = s ? value_of(s->find("written")) : nullptr;
    result(mw && text_of(mw->find("relPath")) == "Mockups/Test.mockup.json" && text_of(mw->find("module")) == "mockup",
           "project_write_document: the mockup's entry", text_of(m));
    result(sw && text_of(sw->find("relPath")) == "Social/Test.social.json" && text_of(sw->find("module")) == "social",
           "project_write_document: the social document's entry", text_of(s));
    // Read from disk and not from the command's answer, because the line breaks and the two-space
    // indent exist only in the file. The comparison stops at the first key of "data"; the
    // remaining content is covered by the read checks below.
    const std::string stored = read_text(project / "Mockups/Test.mockup.json");
    result(stored.starts_with("{\n  \"schemaVersion\": 1,\n  \"module\": \"mockup\",\n  \"data\": {\n    \"templateId\""),
           "the mockup on disk is indented", stored);
    result(read_text(project / "Social/Test.social.json").starts_with("{\n  \"schemaVersion\": 1,\n"),
           "the social document on disk is indented", read_text(project / "Social/Test.social.json"));
    // The page hands the answers back as its own JSON text, so 280.0 comes as
    // 280; the command's bytes are the command tests' business.
    result(m && text_of(m->find("read")) ==
                    R"({"schemaVersion":1,"module":"mockup","data":{"templateId":"tee-front","colorId":"schwarz",)"
                    R"("design":null,"placement":{"widthMm":280,"offsetTopMm":0,"offsetCenterMm":0},)"
                    R"("background":{"kind":"template"},"exportSizePx":{"width":1200,"height":1400}}})",
           "project_read_document: the mockup as written", m ? text_of(m->find("read")) : "");
    // Here "read" is compared as it stands, without value_of, unlike "written" above. The
    // comparison is on the text, so the order of the keys matters too: "termin" has to come before
    // "titel".
    result(s && text_of(s->find("read")) ==
                    R"({"schemaVersion":1,"module":"social","data":{"templateId":"story-drop","format":"story",)"
                    R"("texts":{"termin":"Samstag","titel":"Drop 05"},"images":{"foto":null},"colorOverrides":{},)"
                    R"("exportFormat":"png"}})",
           "project_read_document: the social document as written", s ? text_of(s->find("read")) : "");
}

// The id is the one the page got when it created the project; the new file's answer and the index
// in state.json must both carry it.
void check_new_files(const json::Value& report, const fs::path& project, const std::string& id) {
    const json::Value* reel = value_of(report.find("reel"));
    const json::Value* ref = reel ? reel->find("ref") : nullptr;
    result(ref && text_of(ref->find("relPath")) == "Video/Mein Reel.kdenlive" &&
               text_of(reel->find("projectId")) == id && text_of(reel->find("handle")->find("source")) == "project",
           "project_new_file: builtin:reel-kdenlive answers its file", text_of(report.find("reel")));
    const std::string starter = read_text(k_packs / "projects/reel-kdenlive/reel.kdenlive");
    // The test for an empty starter is needed because read_text gives an empty text for a missing
    // file: with both files missing, the two would be equal and the check would pass.
    result(!starter.empty() && read_text(project / "Video/Mein Reel.kdenlive") == starter,
           "project_new_file: the new file holds the shipped starter's bytes");

    const json::Value* post = value_of(report.find("post"));
    const json::Value* post_ref = post ? post->find("ref") : nullptr;
    result(post_ref && text_of(post_ref->find("relPath")) == "Social/Zitat.social.json" &&
               text_of(post_ref->find("module")) == "social",
           "project_new_file: builtin:social-post answers its document", text_of(report.find("post")));
    // Parsed again from disk, so this checks what was stored and not what the command answered. A
    // text that does not parse leaves data null and fails the check below.
    auto doc = json::parse(read_text(project / "Social/Zitat.social.json"));
    const json::Value* data = doc ? doc->find("data") : nullptr;
    result(data && text_of(data->find("templateId")) == "post-zitat" &&
               text_of(data->find("texts")) ==
                   R"({"autor":"— Plovan Studio","zitat":"„Gute Motive brauchen Zeit.“"})",
           "project_new_file: the social document starts from post-zitat", read_text(project / "Social/Zitat.social.json"));

    auto state = json::parse(read_text(g_folders.data_dir / "state.json"));
    const json::Value* index = state ? state->find("projectIndex") : nullptr;
    // The emptiness test must stand before back(), which is undefined on an empty list. Only the
    // last entry is compared, so entries in front of it do not matter.
    const bool last = index && index->is_array() && !index->as_array().empty() &&
                      text_of(index->as_array().back().find("id")) == id;
    result(last, "projects: state.json holds the project last in its index", read_text(g_folders.data_dir / "state.json"));
}

void report(shell::Call& call) {
    auto body = json::parse(call.body());
    const json::Value* req = body ? body->find("req") : nullptr;
    const json::Value* answers = req ? req->find("answers") : nullptr;
    const json::Value* fetches = req ? req->find("fetches") : nullptr;
    // Goes through value_of, so a project that could not be created counts as missing here and the
    // run stops in the branch below.
    const json::Value* project = req ? value_of(req->find("project")) : nullptr;
    // The checks take these parts by reference or use them without a further test. If one is
    // missing, a single failure with the raw body is printed, the call is still answered and the
    // program ends with 1.
    if (!answers || !fetches || !fetches->is_array() || !project) {
        result(false, "projects: page answers", call.body());
        call.answer_result("null");
        g_host->exit(1);
        return;
    }
    check_kit(*answers, *fetches);
    const std::string id = text_of(project->find("id"));
    // Must be the folder of the project the page creates; both document checks read the files
    // below it.
    const fs::path folder = projects_dir() / "Fenstertest";
    check_documents(*req, folder);
    check_new_files(*req, folder, id);
    call.answer_result("null");
    probe::end_run(*g_host);
}

}  // namespace

int main() {
    // The report command is handled by the probe and the page's other commands go on to the real
    // table. The host pointer is handed over by address because it is filled in during the run.
    return probe::verdict(probe::run_app({
        .config = probe::app_config_with_report("de.tarnwick.studio.projects-probe", "projects_probe_report"),
        .before_start = prepare_settings,
        .build = probe::program_schemes,
        .setup = probe::real_app_over_packs(k_packs),
        .host = &g_host,
        .timeout_seconds = 90,
        .timeout_check = "projects: finished in time",
        .handler = probe::own_then_table({{"projects_probe_report", report}}),
    }));
}
