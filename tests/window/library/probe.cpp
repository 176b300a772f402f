// The window test of the library commands: the real layer, set-up hook, command
// table, schemes and event sink, with a page that drives the commands through
// the bridge. Before the start it prepares a library in ~/Bibliothek and names
// it in settings.json; the library opens at start. The page reports twice: once
// after status, query and get, which are compared with what the core holds at
// that moment, and at the end, when the files on disk are checked. Prints
// "PASS <check>" / "FAIL <check>: <detail>" and ends with 0 only when every
// check passed.
//   PV_LIBRARY_PROBE_FILES  files of the bulk folder (default 20000), so that a
//                           scan runs long enough to be found busy and cancelled

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "core/json/reader.h"
#include "core/library/entries.h"
#include "core/library/query.h"
#include "core/library/sidecar.h"
#include "core/settings/store.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/app_state.h"
#include "desktop/protocols/schemes.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::member;
using probe::result;
using probe::text_of;

// Filled through the .host pointer that main passes to run_app; with_library and page_report reach
// the running program through it.
shell::Host* g_host = nullptr;
// Set by prepare before the start; every path in this test is built from it.
RunFolders g_folders;

// A function and not a constant, because g_folders is still empty until prepare has run.
auto library_root() -> fs::path { return g_folders.home_dir / "Bibliothek"; }

// The page files each step under a name, with the outcome in "value" or "error". This reads the
// successful side; checks that expect a refusal read "error" themselves.
auto value_of(const json::Value& answers, std::string_view name) -> const json::Value* {
    return member(answers.find(name), "value");
}
// Binary mode keeps the bytes as they are for the exact comparisons below. A file that can't be
// opened reads as empty text.
auto read_text(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The library on disk: a real PNG and a text in Motive, many small files in
// Masse, a library file; and the settings naming it.
void prepare() {
    g_folders = probe::user_folders();
    const auto root = library_root();
    fs::create_directories(root / "Motive");
    fs::create_directories(root / "Masse");
    // The size of 4 by 3 comes back as widthPx and heightPx in the library_get check, so both
    // places must change together.
    test::write_png(root / "Motive/sonne.png", 4, 3);
    std::ofstream(root / "Motive/Notiz.txt") << "Notiz";
    const char* count_text = std::getenv("PV_LIBRARY_PROBE_FILES");
    const int count = count_text ? std::atoi(count_text) : 20000;
    // Number 7 becomes Masse/datei-00007.txt holding "7", so no two of these files have the same
    // content.
    for (int i = 0; i < count; ++i) std::ofstream(root / fmt::format("Masse/datei-{:05}.txt", i)) << i;
    // The collection "alt" is there to be replaced later, while check_files expects this name and
    // creation time to survive unchanged.
    LibraryFile file{1, "Bibliothek", {{"alt", "Alt", "#123456"}}, "2024-05-01T00:00:00Z"};
    if (!write_library_file(root / ".plovan/library.json", file)) result(false, "library prepared");
    fs::create_directories(g_folders.cache_dir / "thumbs");
    // Gives the clear command something to delete; without it, the later check that the folder is
    // gone would pass even if the command did nothing.
    std::ofstream(g_folders.cache_dir / "thumbs/alt.png") << "png";

    // Goes through the program's own settings store, so the file has the form that the start
    // reads.
    auto settings = load_settings(SettingsFolders{g_folders.config_dir, g_folders.data_dir, g_folders.documents_dir});
    auto changed = settings.change([&](Settings& s) { s.library_root = root.string(); });
    result(changed.has_value(), "settings.json names the library");
}


// Hands f the open library state. try_read may come back without one, and that counts as a failed
// check instead of leaving f with nothing to read. The slot lives until f returns, so f must not
// keep the reference.
template <class F>
void with_library(F f) {
    auto ctx = g_host->state<desktop::AppState>()->ctx;
    auto slot = ctx->library.try_read();
    if (!slot || !slot->operator*()) {
        result(false, "library open in the core");
        return;
    }
    // The first star opens the optional result of try_read, the second the slot, the third the
    // library held in it.
    f(***slot);
}

// Mid-way: status, query and get as the core gives them now.
void check_answers(const json::Value& a) {
    result(text_of(member(value_of(a, "statusAtStart"), "root")) == "~/Bibliothek", "library open at start",
           text_of(a.find("statusAtStart")));

    // The scan's answer is used twice: its status must equal that of the last message, and its
    // entryCount goes into the event text looked for below.
    const auto* status = value_of(a, "scan");
    const auto& messages = a.find("scanMessages")->as_array();
    const std::string started_id = text_of(member(&messages.front(), "jobId"));
    result(!messages.empty() && text_of(member(&messages.front(), "type")) == "started" &&
               text_of(member(&messages.back(), "type")) == "finished" &&
               text_of(member(&messages.back(), "status")) == text_of(status),
           "scan: started first, finished last with the answer's status", text_of(a.find("scanMessages")).substr(0, 300));
    bool progress_only = true;
    // Covers the messages between first and last: of four, those at index 1 and 2. Writing i + 1 <
    // size() avoids subtracting from an unsigned size, which would wrap round for an empty list.
    for (std::size_t i = 1; i + 1 < messages.size(); ++i)
        progress_only = progress_only && text_of(member(&messages[i], "type")) == "progress";
    result(progress_only, "scan: only progress between started and finished");
    const auto busy = text_of(member(a.find("busy"), "error"));
    // Compared as whole text, so the refusal must carry the first scan's job id and its keys in
    // this order.
    result(busy == fmt::format(R"({{"kind":"busy","reason":"jobRunning","jobId":"{}"}})", started_id) &&
               a.find("busyMessages")->as_array().empty(),
           "second scan: busy with the running job's id, nothing sent", busy);

    // finished, then the event with the entry count, then the answer.
    const auto& order = a.find("scanOrder")->as_array();
    // -1 stands for not seen. A missing event or answer breaks the chain of comparisons by itself,
    // but a missing "finished" would pass as -1 < 0 < 1, hence the separate test for finished >=
    // 0.
    int finished = -1, event = -1, answered = -1;
    for (int i = 0; i < static_cast<int>(order.size()); ++i) {
        const auto text = text_of(&order[i]);
        if (text == R"({"first":"finished"})") finished = i;
        // The count must be the one the scan answered: with an entryCount of 5, only an event with
        // changedCount 5 and reason "scan" is accepted.
        if (text == fmt::format(R"({{"event":{{"changedCount":{},"reason":"scan"}}}})", text_of(member(status, "entryCount"))))
            event = i;
        if (text == R"({"first":"answer"})") answered = i;
    }
    result(finished >= 0 && finished < event && event < answered, "scan: finished, library:changed, answer in order",
           text_of(a.find("scanOrder")));

    // A scan cancelled before it sent anything leaves an empty list; the id is then empty and
    // no_finished stays true.
    const auto& cancelled = a.find("cancelledMessages")->as_array();
    const auto cancelled_id = cancelled.empty() ? "" : text_of(member(&cancelled.front(), "jobId"));
    bool no_finished = true;
    for (const auto& m : cancelled) no_finished = no_finished && text_of(member(&m, "type")) != "finished";
    result(text_of(member(a.find("cancelled"), "error")) == R"({"kind":"cancelled"})" && no_finished,
           "cancelled scan answers cancelled without finished", text_of(a.find("cancelled")));
    const auto* recent = value_of(a, "jobsRecent");
    // Looks at the first element alone, so the cancelled scan must head the list and no later job
    // may have been put before it.
    result(recent && recent->is_array() && !recent->as_array().empty() &&
               text_of(member(member(&recent->as_array()[0], "info"), "id")) == cancelled_id &&
               text_of(member(&recent->as_array()[0], "outcome")) == "cancelled",
           "jobs_recent shows the scan cancelled", text_of(recent).substr(0, 300));

    // The expected texts are built from the live state at this moment, so they hold only while
    // nothing has changed the library since the page asked.
    with_library([&](const LibraryState& state) {
        result(text_of(value_of(a, "status")) == library_status_response(build_library_status(state)),
               "library_status: the core's status", text_of(value_of(a, "status")));
        // Must be the same query the page sends, in text and sort order, or the two result pages
        // differ.
        LibraryQuery q;
        q.text = "SONNE";
        q.sort = LibrarySort::NameAsc;
        result(text_of(value_of(a, "query")) == json::to_text(query_library(state, q)), "library_query: the core's page",
               text_of(value_of(a, "query")));
        // The entry's id isn't known in advance, so it is looked up by the path that prepare
        // wrote.
        const auto id = state.index.ids_by_path().at("Motive/sonne.png");
        const auto expected = library_entry_response(library_entry_view(*state.index.find(id)));
        result(text_of(value_of(a, "get")) == expected, "library_get: the core's entry", text_of(value_of(a, "get")));
        // The comparison above would also hold if core and page shared the same mistake; here the
        // path, type and size are held against fixed values.
        result(expected.find(R"("relPath":"Motive/sonne.png","fileName":"sonne.png","mime":"image/png")") != std::string::npos &&
                   expected.find(R"("widthPx":4,"heightPx":3)") != std::string::npos,
               "library_get: the file's facts", expected);
        std::string upper = id;
        // The cast matters because toupper is undefined for negative char values.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        result(text_of(member(a.find("getUnknown"), "error")) ==
                   fmt::format(R"({{"kind":"notFound","entity":"libraryEntry","id":"{}"}})", upper),
               "library_get: another letter case is not found", text_of(a.find("getUnknown")));
    });
}

// At the end: the files the commands wrote.
void check_files(const json::Value& a) {
    // Runs after all of the page's commands, so it sees their combined result; what a single step
    // gave has to be read from that step's answer.
    const auto root = library_root();
    with_library([&](const LibraryState& state) {
        const auto id = state.index.ids_by_path().at("Motive/sonne.png");
        const auto* entry = state.index.find(id);
        const auto sidecar = read_text(sidecar_path(root, "Motive/sonne.png"));
        // The expected text is rebuilt from the entry in memory, so this fails when the index and
        // the file on disk have drifted apart.
        result(sidecar == library_json_text(sidecar_from_meta(id, entry->meta, entry->content_sha256)),
               "update and bulk: the sidecar holds the entry's metadata byte for byte", sidecar);
        // The update left the tags Sommer and Strand; by the end Strand is gone and Neu is added.
        // The vectors are compared in order, so Neu, Sommer would fail.
        result(entry->meta.title == "Sonne am Meer" && entry->meta.status == EntryStatus::Approved &&
                   entry->meta.tags == std::vector<std::string>{"Sommer", "Neu"} && entry->meta.collection == "kunde-a",
               "update and bulk: title, status, tags and collection", json::to_text(entry->meta));
        // This answer dates from before the bulk change and therefore still shows Strand.
        result(text_of(member(value_of(a, "update"), "meta")).find(R"("title":"Sonne am Meer","tags":["Sommer","Strand"])") !=
                   std::string::npos,
               "library_update_meta answers the edited entry", text_of(a.find("update")));
    });
    // The count is held against the ids the page sent, and their number against 2, so that zero
    // changes for zero ids can't pass.
    result(text_of(value_of(a, "bulk")) == std::to_string(a.find("bulkIds")->as_array().size()) &&
               a.find("bulkIds")->as_array().size() == 2,
           "library_bulk_meta counts the two changed entries", text_of(a.find("bulk")));
    const auto library_file = read_text(root / ".plovan/library.json");
    // "alt" from prepare must be gone, since the command replaces the whole list and doesn't add
    // to it.
    result(library_file == library_json_text(LibraryFile{1, "Bibliothek",
                                                         {{"kunde-a", "Kunde A", "#A1B2C3"}, {"messe", "Messe", "#000000"}},
                                                         "2024-05-01T00:00:00Z"}),
           "library_set_collections: library.json with the new list, name and creation kept", library_file);
    result(text_of(member(value_of(a, "collections"), "collections")) ==
               R"([{"id":"kunde-a","name":"Kunde A","hex":"#A1B2C3"},{"id":"messe","name":"Messe","hex":"#000000"}])",
           "library_set_collections answers the new status", text_of(a.find("collections")));

    const auto* handle = value_of(a, "handle");
    result(text_of(member(handle, "source")) == "library" && text_of(member(handle, "displayPath")) == "~/Bibliothek/Motive/sonne.png" &&
               text_of(member(handle, "url")).starts_with("pvfile://"),
           "library_entry_handle: a library handle with a preview address", text_of(a.find("handle")));
    // The size is read from disk because the length of the PNG depends on its encoder. The fetch
    // must deliver exactly that many bytes.
    const auto size = fs::file_size(root / "Motive/sonne.png");
    result(text_of(a.find("fetched")) == fmt::format(R"({{"status":200,"bytes":{},"type":"image/png"}})", size),
           "the handle's pvfile address loads the file", text_of(a.find("fetched")));

    const auto* imported = value_of(a, "imported");
    // Motive already has a sonne.png, so the import has to choose sonne-2.png and leave the first
    // file in place. Equal bytes show that the content was copied whole.
    result(imported && imported->is_array() && imported->as_array().size() == 1 &&
               text_of(member(&imported->as_array()[0], "relPath")) == "Motive/sonne-2.png" &&
               read_text(root / "Motive/sonne-2.png") == read_text(root / "Motive/sonne.png") &&
               fs::is_regular_file(sidecar_path(root, "Motive/sonne-2.png")),
           "library_import: the handle's file in Motive with its sidecar", text_of(a.find("imported")));

    // The folder itself must be gone, not just emptied; the command's answer carries no data,
    // hence "null".
    result(text_of(value_of(a, "thumbsCleared")) == "null" && !fs::exists(g_folders.cache_dir / "thumbs"),
           "library_thumbnails_clear removes the thumbnails", text_of(a.find("thumbsCleared")));

    const auto events = text_of(a.find("events"));
    // The page receives payloads with their keys in byte order.
    result(events.ends_with(R"({"changedCount":1,"reason":"meta"},{"changedCount":0,"reason":"meta"},)"
                            R"({"changedCount":2,"reason":"meta"},{"changedCount":1,"reason":"import"}])"),
           "library:changed after update, collections, bulk and import, with their counts", events);
}

// Expects a body of the form {"req":{"answers":{...}}}. The answers are copied out because the
// parsed body dies with this function; invalid JSON or a missing part gives nullopt.
auto body_answers(shell::Call& call) -> std::optional<json::Value> {
    auto body = json::parse(call.body());
    const json::Value* answers = body ? member(member(&*body, "req"), "answers") : nullptr;
    if (!answers) return std::nullopt;
    return *answers;
}

// The page's two reports: mid-way it goes on, at the end (or without its
// answers) the run ends.
void page_report(shell::Call& call) {
    // Shared by both report commands and told apart by name: the mid-way one leads to
    // check_answers, the other to check_files.
    auto answers = body_answers(call);
    if (!answers) {
        result(false, "page answers", call.body());
    } else if (call.name() == "library_probe_check") {
        check_answers(*answers);
    } else {
        check_files(*answers);
    }
    // Sent only after the checks, so a page that waits for this answer can't change the library
    // while check_answers compares it with the core.
    call.answer_result("null");
    // A mid-way report without answers ends the run too, since the later checks would have nothing
    // to compare. The run ends after the answer is given, never before.
    if (call.name() == "library_probe_report" || !answers) probe::end_run(*g_host);
}

}  // namespace

// Each report command has to be named both in the config's list and in the handler table. A larger
// PV_LIBRARY_PROBE_FILES makes the scans longer, while the limit stays at 100 seconds.
int main() {
    return probe::verdict(probe::run_app({
        .config = probe::probe_app_config("de.tarnwick.studio.library-probe", "allow-library-probe",
                                          {"library_probe_check", "library_probe_report"}),
        .before_start = prepare,
        .build = probe::program_schemes,
        .setup = [](shell::Host& host) { probe::setup_real_app(host, {}, probe::startup_tasks_only); },
        .host = &g_host,
        .timeout_seconds = 100,
        .handler = probe::own_then_table({{"library_probe_check", page_report}, {"library_probe_report", page_report}}),
    }));
}
