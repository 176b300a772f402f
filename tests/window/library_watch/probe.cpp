// The window test of the library watcher: the real layer, the real set-up hook
// with the program's start-up step and the real command table. The settings
// name a library prepared by the runner; without any command the start opens
// it (its index cache appears), then a file of it is deleted here and the
// page must hear "library:changed" with reason "watcher" through the bridge.
// Prints "PASS <check>" / "FAIL <check>: <detail>".
//   PV_PROBE_DIR  holds the prepared library "Bibliothek"

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "core/app/context.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/library/index.h"
#include "core/settings/settings.h"
#include "core/settings/store.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;

using probe::result;

shell::Host* g_host = nullptr;
fs::path g_root;
fs::path g_index;
bool g_page_listens = false;
bool g_deleted = false;

auto member_text(const json::Value* v, std::string_view name) -> std::string {
    const auto* m = v && v->is_object() ? v->find(name) : nullptr;
    if (!m) return "(fehlt)";
    return m->is_string() ? m->as_string() : json::to_text(*m, json::Style::Compact);
}

// Once the page listens and the start has opened the library, a file of it
// goes away behind the program's back.
void delete_when_ready() {
    if (g_deleted || !g_page_listens) return;
    g_timeout_add(100, [](gpointer) -> gboolean {
        static int waited = 0;
        if (!fs::exists(g_index) && ++waited < 200) return G_SOURCE_CONTINUE;
        result(fs::exists(g_index), "the configured library is opened at start (index cache written)",
               g_index.string());
        std::error_code ec;
        fs::remove(g_root / "Motive" / "a.png", ec);
        result(!ec, "a library file deleted", ec.message());
        g_deleted = true;
        return G_SOURCE_REMOVE;
    }, nullptr);
}

auto handle(shell::Host& host, std::shared_ptr<shell::Call> call) -> bool {
    if (call->name() == "library_watch_ready") {
        g_page_listens = true;
        call->answer_result("null");
        delete_when_ready();
        return true;
    }
    if (call->name() == "library_watch_report") {
        auto body = json::parse(call->body());
        const json::Value* payload = body ? body->find("req") : nullptr;
        payload = payload && payload->is_object() ? payload->find("payload") : nullptr;
        const auto reason = member_text(payload, "reason");
        const auto count = member_text(payload, "changedCount");
        // The start's own scan tells the page when it is done, which may come after its index
        // cache is on disk and so after the deletion; only the watcher's event is judged here.
        if (reason == "scan") {
            call->answer_result("null");
            return true;
        }
        result(g_deleted, "library:changed comes only after the deletion", call->body());
        result(reason == "watcher", "library:changed reaches the page with reason watcher", call->body());
        result(count != "0" && count != "(fehlt)", "library:changed counts the change", call->body());
        call->answer_result("\"close\"");
        return true;
    }
    return commands::invoke_handler(host, std::move(call));
}

// The settings of a first start, naming the prepared library.
auto write_settings() -> bool {
    auto folders = boot::resolve_user_folders();
    if (!folders) return false;
    auto settings = default_settings(SettingsFolders{folders->config_dir, folders->data_dir, folders->documents_dir});
    settings.library_root = g_root.string();
    std::error_code ec;
    fs::create_directories(folders->config_dir, ec);
    g_index = index_cache_path(folders->cache_dir, g_root);
    return save_settings(folders->config_dir / "settings.json", settings).has_value();
}

}  // namespace

int main() {
    g_root = probe::probe_dir() / "Bibliothek";
    if (!write_settings()) {
        result(false, "settings written");
        return 1;
    }
    auto status = probe::run_app({
        .config = probe::probe_app_config("de.tarnwick.studio.library-watch-probe", "allow-library-watch-probe",
                                          {"library_watch_ready", "library_watch_report"}),
        .setup = [](shell::Host& host) { probe::setup_real_app(host, {}, probe::startup_tasks_only); },
        .host = &g_host,
        .timeout_detail = "the page heard no library:changed",
        .handler = handle,
    });
    if (status) result(*status == 0, "app_close ends the program with 0", std::to_string(*status));
    return probe::verdict(status);
}
