// The window test of the setup road: the real layer, set-up hook and command
// table over the shipped packs, with a fake "fc-cache" first on the search
// path. The page walks list, preview, apply, history, undo and status of the
// brand-fonts pack; this program places a foreign file when the page asks and
// compares every answer with the files on disk. Prints "PASS <check>" /
// "FAIL <check>: <detail>".
//   PV_PROBE_DIR  a temporary folder of the run

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/app/context.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/util/digest.h"
#include "core/util/time.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/app_probe_config.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::result;
using probe::text_of;

// Filled through its address, which main hands to run_app, and used by report to end the run.
// Together with the two snapshots below it is the only state the two commands share: step writes
// the snapshots while the page is still working, report reads them at the end, when the undo has
// already changed the disk.
shell::Host* g_host = nullptr;
// The fake fc-cache's calls as they stood right after the apply.
std::vector<test::FakeCall> g_calls_after_apply;
// Whether every font and the keep-both copy were on disk right after the apply.
bool g_files_after_apply = false;

auto packs_dir() -> fs::path { return fs::path(PV_SOURCE_DIR) / "resources/packs"; }
// XDG_DATA_HOME has to be set before the first call, because a path cannot be built from a null
// pointer. The set-up writes its fonts here and the probe looks for them here, so both must see
// the same value.
auto fonts_root() -> fs::path { return fs::path(std::getenv("XDG_DATA_HOME")) / "fonts/plovan"; }
auto setup_dir() -> fs::path { return probe::data_dir() / "setup"; }
// The same place where main installs the fake before the start; its recorded calls are read back
// through this path.
auto fc_cache() -> fs::path { return probe::probe_dir() / "bin/fc-cache"; }

// Must be the name of a font the pack ships. Only then does the placed file stand in the way of a
// target, and only then does the loop in step look for a keep-both copy.
constexpr std::string_view k_foreign = "LeagueSpartan-Regular.woff2";
// Differs from the shipped font's bytes, so comparing content tells the foreign file from one the
// set-up wrote.
constexpr std::string_view k_foreign_text = "eine eigene Schrift";

// Joins the member names in the order the object holds them, so {"a":1,"b":2} gives "a,b". One
// string comparison thus checks names, number and order together. Anything but an object falls
// back to its text, which lets a failed check print the answer that came instead.
auto keys_of(const json::Value* v) -> std::string {
    std::string out;
    if (!v || !v->is_object()) return text_of(v);
    for (const auto& member : v->as_object()) out += (out.empty() ? "" : ",") + member.name;
    return out;
}

// The page files each answer under the name of its step, with either a "value" or an "error"
// inside. A missing step and a step that failed both give null here, so callers test the pointer
// before they look further.
auto value_of(const json::Value& answers, std::string_view name) -> const json::Value* {
    const auto* a = answers.find(name);
    return a ? a->find("value") : nullptr;
}
auto error_of(const json::Value& answers, std::string_view name) -> const json::Value* {
    const auto* a = answers.find(name);
    return a ? a->find("error") : nullptr;
}

// The pack's font files by target name, with their content.
auto shipped_fonts() -> std::map<std::string, std::string> {
    // Keyed by bare file name because the set-up puts the fonts of all families into one folder.
    // Two families with a file of the same name would collapse into one entry.
    std::map<std::string, std::string> out;
    // Each entry at this level has to be a folder, since opening a directory_iterator on a plain
    // file throws.
    for (const auto& family : fs::directory_iterator(packs_dir() / "shared/fonts"))
        for (const auto& file : fs::directory_iterator(family.path()))
            if (file.path().extension() == ".woff2")
                out[file.path().filename().string()] = test::read_file(file.path());
    return out;
}

// Reads two plans: "previewNew", expected to find none of the fonts in place, and "preview",
// expected to meet the foreign file.
void check_preview(const json::Value& answers) {
    const auto* plan = value_of(answers, "previewNew");
    result(keys_of(plan) ==
               "planId,packId,programId,scopeId,packVersion,packLabel,previous,components,conflicts,programRunning,"
               "restartHint,createdAt,expiresAt",
           "setup_preview: the 13 keys in order", keys_of(plan));
    // Leaves out the remaining preview checks as well, including those on the other two answers.
    if (!plan) return;
    const auto* components = plan->find("components");
    const bool one = components && components->is_array() && components->as_array().size() == 1;
    // Stays null unless there is exactly one component, so the checks below fail with a detail
    // instead of indexing into an empty list.
    const auto* fonts = one ? &components->as_array()[0] : nullptr;
    result(fonts && text_of(fonts->find("id")) == "fonts" && text_of(fonts->find("status")) == "new",
           "setup_preview: component fonts is new", text_of(components));
    std::map<std::string, int> kinds;
    if (fonts)
        for (const auto& item : fonts->find("operations")->as_array()) ++kinds[text_of(item.find("kind"))];
    // Comparing whole maps also refuses a third kind of item. The 7 + 7 items are the 14 steps
    // that check_apply expects as the total.
    result(kinds == std::map<std::string, int>{{"create", 7}, {"installFont", 7}},
           "setup_preview: one create and one installFont item per font", text_of(fonts ? fonts->find("operations") : nullptr));
    auto created = parse_rfc3339(text_of(plan->find("createdAt")));
    auto expires = parse_rfc3339(text_of(plan->find("expiresAt")));
    result(created && expires && *expires - *created == std::chrono::seconds(600), "setup_preview: expiresAt 600 s after createdAt",
           text_of(plan->find("createdAt")) + " " + text_of(plan->find("expiresAt")));
    const auto* unknown = error_of(answers, "unknownScope");
    // Compares the complete JSON text, so an extra field or another key order fails too.
    result(text_of(unknown) == R"({"kind":"notFound","entity":"setupScope","id":"000000000000"})",
           "setup_preview: an unknown scope is notFound setupScope", text_of(unknown));
    const auto* second = value_of(answers, "preview");
    const auto* conflicts = second ? second->find("conflicts") : nullptr;
    // Guards the index 0 in the next check, which is evaluated only when this holds.
    const bool conflict = conflicts && conflicts->as_array().size() == 1;
    result(conflict && text_of(conflicts->as_array()[0].find("reason")) == "foreignFile" &&
               text_of(conflicts->as_array()[0].find("keepBothName")) == "LeagueSpartan-Regular (Plovan 1.0.0).woff2",
           "setup_preview: a foreign file is a conflict with its keep-both name", text_of(conflicts));
}

// Mixes three sources: the page's answers, the snapshots taken by step, and files that are still
// there after the undo, namely the manifest and state.json.
void check_apply(const json::Value& answers) {
    const auto* entry = value_of(answers, "apply");
    result(entry != nullptr, "setup_apply: answers the entry", text_of(answers.find("apply")));
    if (!entry) return;
    // The thread through the checks below: the manifest's file name, state.json, the job's result
    // and the history entry must all carry this id.
    const std::string setup_id = text_of(entry->find("setupId"));
    const auto& messages = answers.find("messages")->as_array();
    // 16 messages are one "started", 14 steps and one "finished". The size is tested first, so
    // front and back are not reached on an empty list. Numbers are compared as text, as text_of
    // gives them.
    bool in_order = messages.size() == 16 && text_of(messages.front().find("type")) == "started" &&
                    text_of(messages.front().find("total")) == "14" && text_of(messages.back().find("type")) == "finished";
    // Runs over the steps only, leaving out the first and last message. Position and index must
    // agree: messages[1] has index 1, messages[14] has index 14. The first mismatch ends the loop.
    for (std::size_t i = 1; in_order && i + 1 < messages.size(); ++i)
        in_order = text_of(messages[i].find("type")) == "step" && text_of(messages[i].find("index")) == std::to_string(i);
    result(in_order, "setup_apply: started, 14 steps, finished", std::to_string(messages.size()));
    result(!messages.empty() && text_of(messages.back().find("record")) == text_of(entry),
           "setup_apply: the answer is the finished record", text_of(entry));

    // Uses the snapshot because the undo has removed these fonts by the time the report arrives.
    result(g_files_after_apply, "setup_apply: every font written, the foreign file kept beside its copy");
    const auto manifest_file = setup_dir() / "manifests" / (setup_id + ".json");
    // A missing manifest becomes an empty text, which does not parse, so it shows up as a failed
    // check.
    const std::string manifest_text = fs::exists(manifest_file) ? test::read_file(manifest_file) : "";
    auto manifest = json::parse(manifest_text);
    result(manifest && manifest->as_object().size() == 17 && manifest_text.ends_with("}\n"),
           "setup_apply: the manifest with 17 keys and a final line feed", keys_of(manifest ? &*manifest : nullptr));
    const std::string state = test::read_file(probe::data_dir() / "state.json");
    // Searches the raw text, so the match depends on the file being written with one space after
    // the colon.
    result(state.find("\"setupId\": \"" + setup_id + "\"") != std::string::npos, "setup_apply: state.json records the setup");
    const auto* again = error_of(answers, "again");
    result(text_of(again ? again->find("kind") : nullptr) == "planExpired", "setup_apply: the same plan again is planExpired",
           text_of(again));
    bool job = false;
    // Looks for one matching job among all that are listed; other jobs do not disturb the check.
    if (const auto* jobs = value_of(answers, "jobs"); jobs && jobs->is_array())
        for (const auto& j : jobs->as_array())
            if (j.find("info") && text_of(j.find("info")->find("kind")) == "setupApply" && j.find("result") &&
                text_of(j.find("result")->find("kind")) == "setup" && text_of(j.find("result")->find("setupId")) == setup_id)
                job = true;
    result(job, "jobs_recent: the apply with result setup", text_of(value_of(answers, "jobs")));
    const auto& calls = g_calls_after_apply;
    // argv[0] is the program itself, which makes three entries for two arguments. The size tests
    // come first and protect the indexing.
    result(calls.size() == 1 && calls[0].argv.size() == 3 && calls[0].argv[1] == "-f" && calls[0].argv[2] == fonts_root().string(),
           "setup_apply: fc-cache ran once with -f and the font folder", std::to_string(calls.size()));
    const auto* history = value_of(answers, "history");
    result(history && history->as_array().size() == 1 && text_of(history->as_array()[0].find("setupId")) == setup_id &&
               text_of(history->as_array()[0].find("undoAvailable")) == "true",
           "setup_history: the setup with undo offered", text_of(history));
    const auto* status = value_of(answers, "statusApplied");
    result(status && text_of(status->find("scopes")->as_array()[0].find("status")) == "applied",
           "setup_status: applied", text_of(status));
}

// Runs after the page has finished its whole walk, so the folder read here is the state the undo
// left behind.
void check_undo(const json::Value& answers) {
    const auto* bad = error_of(answers, "badUndo");
    result(text_of(bad) == R"({"kind":"invalidInput","field":"setupId","reason":"Ungültige Kennung der Einrichtung"})",
           "setup_undo: a bad id is refused", text_of(bad));
    const auto* undo = value_of(answers, "undo");
    // The keep-both copy is one of the seven removed files. Nothing is restored, because the
    // foreign file was never overwritten.
    result(keys_of(undo) == "setupId,restored,removed,keptModified,fontsRemoved,extensionsRemoved" &&
               text_of(undo->find("removed")) == "7" && text_of(undo->find("fontsRemoved")) == "7" &&
               text_of(undo->find("restored")) == "0",
           "setup_undo: seven files and fonts removed", text_of(undo));
    std::vector<std::string> left;
    // A directory_iterator throws on a missing folder; without one the list stays empty and the
    // check below fails.
    if (fs::exists(fonts_root()))
        for (const auto& e : fs::directory_iterator(fonts_root())) left.push_back(e.path().filename().string());
    // The list must hold exactly one name, so the unspecified order of the iterator does not
    // matter. The content is read only once the name is known to be there.
    result(left == std::vector<std::string>{std::string(k_foreign)} &&
               test::read_file(fonts_root() / std::string(k_foreign)) == k_foreign_text,
           "setup_undo: only the foreign file is left", text_of(undo));
    const auto* again = error_of(answers, "undoAgain");
    result(text_of(again ? again->find("reason") : nullptr) == "Diese Einrichtung ist schon zurückgenommen",
           "setup_undo: twice is refused", text_of(again));
    const auto* status = value_of(answers, "statusUndone");
    result(status && text_of(status->find("scopes")->as_array()[0].find("status")) == "notApplied",
           "setup_status: not applied after the undo", text_of(status));
    const auto* events = answers.find("events");
    int changed = 0;
    if (events && events->is_array())
        for (const auto& e : events->as_array()) changed += text_of(e.find("reason")) == "setupChanged" ? 1 : 0;
    // One event for the apply and one for the undo. The refused calls, such as the second apply
    // and the second undo, must not add any.
    result(changed == 2, "programs:changed setupChanged after apply and undo", text_of(events));
}

// Expects the page's collected answers as an object under "req". Without it there is nothing to
// compare, so the run fails at once; otherwise the checks print their own results and end_run
// closes the run.
void report(shell::Call& call) {
    auto body = json::parse(call.body());
    const json::Value* answers = body ? body->find("req") : nullptr;
    if (!answers || !answers->is_object()) {
        result(false, "setup: page answers", call.body());
        call.answer_result("null");
        g_host->exit(1);
        return;
    }
    check_preview(*answers);
    check_apply(*answers);
    check_undo(*answers);
    result(true, "setup: the road ran to its end");
    call.answer_result("null");
    probe::end_run(*g_host);
}

// Called by the page between its own calls, since both tasks depend on the moment: "placeForeign"
// has to come before the preview that should show the conflict, "afterApply" between apply and
// undo. Any other step changes nothing and is still answered.
void step(shell::Call& call) {
    auto body = json::parse(call.body());
    const auto* req = body ? body->find("req") : nullptr;
    if (req && text_of(req->find("step")) == "placeForeign") {
        // The folder may not exist yet, as nothing has been applied at this point; an existing one
        // is no error.
        fs::create_directories(fonts_root());
        test::write_file(fonts_root() / std::string(k_foreign), k_foreign_text);
    }
    if (req && text_of(req->find("step")) == "afterApply") {
        g_calls_after_apply = test::fake_calls(fc_cache());
        bool files = true;
        for (const auto& [name, content] : shipped_fonts()) {
            // The shipped font with the foreign file's name must have gone to the keep-both name;
            // the others keep their own.
            const auto target = name == k_foreign ? fonts_root() / "LeagueSpartan-Regular (Plovan 1.0.0).woff2"
                                                  : fonts_root() / name;
            files = files && fs::exists(target) && test::read_file(target) == content;
        }
        // The foreign file must also be untouched, so a set-up that wrote the copy but replaced
        // the original fails.
        g_files_after_apply = files && test::read_file(fonts_root() / std::string(k_foreign)) == k_foreign_text;
    }
    call.answer_result("null");
}

// The whole command table, and the probe's report and step commands.
auto probe_config() -> shell::AppConfig {
    // The step command needs a permission set of its own, and a capability that names it.
    auto config = probe::app_config_with_report("de.tarnwick.studio.setup-probe", "setup_probe_report");
    config.permission_sets.push_back({"allow-setup_probe_step", {"setup_probe_step"}});
    config.capabilities.front().sets.push_back("allow-setup_probe_step");
    // Resolved again after both additions, because the access list is worked out from these two
    // lists and would otherwise not know the step command.
    config.acl = shell::Acl::resolve(config.permission_sets, config.capabilities);
    return config;
}

}  // namespace

int main() {
    // The order matters: the fake goes onto the search path before the start, the real application
    // is set up over the shipped packs, and the probe's two commands are tried ahead of the real
    // table.
    return probe::verdict(probe::run_app({
        .config = probe_config(),
        .before_start =
            [] {
                // The set-up hook looks fc-cache up once, on this search path.
                test::install_fake_program(probe::probe_dir() / "bin", "fc-cache");
                // The old path is kept behind the fake's folder so other programs are still found;
                // an unset PATH counts as empty.
                const char* path = std::getenv("PATH");
                ::setenv("PATH", ((probe::probe_dir() / "bin").string() + ":" + (path ? path : "")).c_str(), 1);
            },
        .setup = probe::real_app_over_packs(packs_dir()),
        .host = &g_host,
        .timeout_seconds = 90,
        .timeout_check = "setup: finished in time",
        .handler = probe::own_then_table({{"setup_probe_report", report}, {"setup_probe_step", step}}),
    }));
}
