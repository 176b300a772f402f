// The window test of the application and job commands: the real layer, the
// real set-up hook and the real command table, with a page that calls the
// commands through the bridge and hands the answers back here. Then the main
// window is resized and the program restarted; the new process must come up
// with that size and ends through app_close. Prints "PASS <check>" /
// "FAIL <check>: <detail>" and ends with 0 only when every check passed.
//   XDG_DATA_HOME  must lie inside HOME, so that the folders show as "~/…"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app/context.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/util/time.h"
#include "desktop/app_config.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/process_entry.h"
#include "desktop/app.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/key.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/probe_support.h"
#include "tests/support/catalog_signing.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;

// The first run asks for this size and the restarted one compares its window with it, so both
// processes must share the values.
constexpr int k_width = 1200;
constexpr int k_height = 750;
// Set in the environment just before the restart so that the new process inherits it. Only its
// presence counts, not its value.
constexpr const char* k_restarted = "PV_APP_PROBE_RESTARTED";
const auto& k_ids = probe::k_history_ids;

// run_app receives the address of this pointer. It is global because report and the timer callback
// are plain functions without captures.
shell::Host* g_host = nullptr;

using probe::result;
using probe::member;
using probe::text_of;

auto restarted() -> bool { return std::getenv(k_restarted) != nullptr; }

using probe::data_dir;
using probe::prepare_history;

// The system's own name, which its description names in some form.
auto system_name() -> std::string {
    // The key must begin the line, so PRETTY_NAME= is passed over. NAME="Debian" gives an
    // 8-character value with its quotes, and substr(1, 6) leaves Debian. Without the file or the
    // key the result is empty.
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("NAME=")) continue;
        auto v = line.substr(5);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

// Runs in both processes, before and after the restart, with the same expectations. The whole
// answer is the detail of nearly every check, so one failure shows all fields.
void check_app_info(const json::Value* answer) {
    const auto* info = member(answer, "value");
    const std::string detail = text_of(answer);
    result(text_of(member(info, "appVersion")) == PV_PROBE_VERSION, "app_info: the version of the build", detail);
    result(text_of(member(info, "contractVersion")) == "0.3.0", "app_info: contract version 0.3.0", detail);
    result(text_of(member(info, "os")) == "linux", "app_info: platform linux", detail);
#if defined(__aarch64__)
    const char* arch = "aarch64";
#else
    const char* arch = "x86_64";
#endif
    result(text_of(member(info, "arch")) == arch, "app_info: processor of the build", detail);
    auto os_version = text_of(member(info, "osVersion"));
    auto name = system_name();
    // When the system's name could not be read, only the description itself is tested: it must be
    // neither empty nor the placeholder "unbekannt".
    result(!os_version.empty() && os_version != "unbekannt" && (name.empty() || os_version.find(name) != std::string::npos),
           "app_info: the running system's description", os_version + " / " + name);
    result(text_of(member(info, "dataDir")) == "~/.local/share/de.tarnwick.studio", "app_info: data folder below ~",
           detail);
    result(text_of(member(info, "logsDir")) == "~/.local/share/de.tarnwick.studio/logs", "app_info: logs folder",
           detail);
    result(text_of(member(info, "buildChannel")) == "stable", "app_info: channel stable", detail);
}

void check_jobs(const json::Value& answers) {
    const auto* recent = member(answers.find("jobsRecent"), "value");
    // The exact size is tested first because the block below indexes entries 0 and 1 directly.
    bool ok = recent && recent->is_array() && recent->as_array().size() == 2;
    if (ok) {
        const auto& list = recent->as_array();
        ok = text_of(member(member(&list[0], "info"), "id")) == k_ids[0] &&
             text_of(member(&list[0], "outcome")) == "succeeded" &&
             text_of(member(member(&list[1], "info"), "id")) == k_ids[1] &&
             text_of(member(&list[1], "outcome")) == "cancelled" &&
             text_of(member(member(&list[1], "error"), "kind")) == "cancelled";
    }
    result(ok, "jobs_recent: the prepared history, newest first", text_of(answers.find("jobsRecent")));
    // The value is compared in its JSON text form, so an empty array passes but a missing value or
    // null does not.
    result(text_of(member(answers.find("jobsActive"), "value")) == "[]", "jobs_active: no running job",
           text_of(answers.find("jobsActive")));
    const auto* unknown = answers.find("cancelUnknown");
    // The value must be present and a real boolean false; an error answer has no such value and
    // fails here.
    result(member(unknown, "value") && member(unknown, "value")->is_bool() && !member(unknown, "value")->as_bool(),
           "job_cancel: an unknown id answers false", text_of(unknown));
    // Only the beginning of the message is fixed; the reason after the colon may vary.
    auto refused = text_of(member(answers.find("cancelNumber"), "error"));
    result(refused.starts_with("invalid args `req` for command `job_cancel`: "),
           "job_cancel: a jobId that is no text is refused", refused);
}

// A cache one sequence above the built-in copy, signed with the build's key.
void prepare_catalog_cache() {
    // Sequence 2 lets the first run tell the cache from the built-in copy, which check_catalog
    // expects at 1. The signature is made over the same string that is written, so any change to
    // the document must come before both. The temporary streams close at the end of their
    // statements, leaving both files complete on return.
    const auto document = pv::testing::builtin_document_with_sequence(2);
    fs::create_directories(data_dir() / "catalog");
    std::ofstream(data_dir() / "catalog" / "catalog.json", std::ios::binary) << document;
    std::ofstream(data_dir() / "catalog" / "catalog.json.minisig", std::ios::binary)
        << pv::testing::sign_with_build_key(document);
}

// One changed byte: the next start must refuse the cache.
void damage_catalog_cache() {
    const auto path = data_dir() / "catalog" / "catalog.json";
    // Opening for input and output keeps the existing content; output alone would truncate the
    // file. The write replaces the byte at offset 40, so the length stays the same while the
    // signature file still belongs to the old bytes.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(40);
    file.put('X');
}

// Looks through each entry of the logs folder by content, not by file name or date. The text must
// lie within one file; a folder that cannot be opened gives false.
auto todays_log_holds(std::string_view text) -> bool {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data_dir() / "logs", ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return true;
    }
    return false;
}

// The sequence is passed as text because text_of gives the JSON number as text. The first run
// expects "cache" at "2", the restarted one "embedded" at "1".
void check_catalog(const json::Value& answers, std::string_view source, std::string_view sequence) {
    const auto* status = member(answers.find("catalogStatus"), "value");
    const auto detail = text_of(answers.find("catalogStatus"));
    result(text_of(member(status, "source")) == source && text_of(member(status, "sequence")) == sequence,
           "catalog_status: " + std::string(source) + " at sequence " + std::string(sequence), detail);
}

// Title, visibility and window type must all match, so other toplevels of the process are passed
// over. The list belongs to the caller and is freed, but the windows in it do not. Returns null
// when none matches.
auto main_window() -> GtkWindow* {
    GtkWindow* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Plovan Studio") == 0 &&
            gtk_widget_get_visible(GTK_WIDGET(l->data)) && GTK_IS_APPLICATION_WINDOW(l->data))
            found = GTK_WINDOW(l->data);
    g_list_free(tops);
    return found;
}

// First run: the answers, then a new size and the restart. After the restart:
// the size, then the page closes the program through app_close.
void report(shell::Call& call) {
    // The page sends {"req": {"answers": {...}}}, with one entry per command it called. What is
    // passed to answer_result is itself JSON, hence the quotes inside the strings.
    auto body = json::parse(call.body());
    const json::Value* answers = body ? member(member(&*body, "req"), "answers") : nullptr;
    if (!answers) {
        result(false, "page answers", call.body());
        call.answer_result("\"close\"");
        return;
    }
    GtkWindow* main = main_window();
    if (!restarted()) {
        check_app_info(answers->find("appInfo"));
        check_jobs(*answers);
        check_catalog(*answers, "cache", "2");
        // The cache is damaged only after this run's catalog status has been checked, and before
        // the restart, so that the next start is the one that reads the changed file.
        damage_catalog_cache();
        call.answer_result("\"wait\"");
        // Without a window there is nothing to resize, so the run ends here instead of restarting.
        if (!main) {
            result(false, "main window found");
            g_host->exit(1);
            return;
        }
        gtk_window_resize(main, k_width, k_height);
        // The size reaches the window state once the window has taken it.
        g_timeout_add(1000, [](gpointer) {
            // The variable must be set before restart() so that the new process sees it; otherwise
            // that process would take the first-run branch again. G_SOURCE_REMOVE makes the timer
            // fire once.
            setenv(k_restarted, "1", 1);
            g_host->restart();
            return G_SOURCE_REMOVE;
        }, nullptr);
        return;
    }
    // With no main window both values stay 0, so the size check fails and reports 0x0.
    int width = 0, height = 0;
    if (main) gtk_window_get_size(main, &width, &height);
    result(width == k_width && height == k_height, "window size survives a restart",
           std::to_string(width) + "x" + std::to_string(height));
    check_app_info(answers->find("appInfo"));
    // The damaged cache must have been refused by now, which shows as the built-in catalog at
    // sequence 1. The log check that follows confirms the reason for the fallback.
    check_catalog(*answers, "embedded", "1");
    result(todays_log_holds("zwischengespeicherter Katalog ungültig und ignoriert: "),
           "the refused cache is in today's log");
    call.answer_result("\"close\"");
}

}  // namespace

int main() {
    auto status = probe::run_app({
        .config = probe::probe_app_config("de.tarnwick.studio.app-probe", "allow-app-probe", {"app_probe_report"}),
        .before_start =
            [] {
                // Preparing again after the restart would write an intact, signed cache over the
                // damaged one, and the checks for the embedded catalog would fail.
                if (restarted()) return;
                prepare_history();
                prepare_catalog_cache();
            },
        .build =
            [](shell::Builder& builder) {
                // Window state is switched on for this probe because the second run's size check
                // depends on the size being stored and restored.
                builder.window_state(".window-state.json", shell::WindowStateFlags::All, desktop::shell_file_access());
            },
        .setup = [](shell::Host& host) { probe::setup_real_app(host); },
        .host = &g_host,
        .handler = probe::own_then_table({{"app_probe_report", report}}),
    });
    // The exit check is made only when run_app returned a status; verdict receives the result
    // either way.
    if (status) result(*status == 0, "app_close without running jobs ends the program with 0", std::to_string(*status));
    return probe::verdict(status);
}
