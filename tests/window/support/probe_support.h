#pragma once
// What every window test program shares: the "PASS <check>" / "FAIL <check>:
// <detail>" lines with the run's verdict, the probe folder, the start of the
// process and a bound on how long the page may take to report.

#include <glib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/util/time.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/process_entry.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/key.h"

namespace pv::probe {

// Set by the first failed check; the program's exit status follows it.
inline std::atomic<bool> failed{false};

inline void result(bool ok, const std::string& name, const std::string& detail = "") {
    if (!ok) failed = true;
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), ok || detail.empty() ? "" : ": ",
                ok ? "" : detail.c_str());
    std::fflush(stdout);
}

// The checks a test page made itself, reported as a list of {"name", "ok",
// "detail"}: each becomes a check of this program, its name after `prefix`.
// Answers how many the page reported.
inline auto page_checks(const std::string& body, const std::string& prefix) -> int {
    static const std::regex item(R"re(\{"name":"((?:[^"\\]|\\.)*)","ok":(true|false),"detail":"((?:[^"\\]|\\.)*)"\})re");
    int count = 0;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), item); it != std::sregex_iterator(); ++it, ++count)
        result((*it)[2] == "true", prefix + (*it)[1].str(), (*it)[3].str());
    return count;
}

// Ends the run with its verdict: 1 when a check failed.
inline void end_run(shell::Host& host) { host.exit(failed ? 1 : 0); }

// PV_PROBE_DIR, the run's temporary folder.
inline auto probe_dir() -> std::filesystem::path {
    const char* d = std::getenv("PV_PROBE_DIR");
    return d ? d : "/tmp";
}

// The program's configuration under the test program's own identifier, with
// the test program's own commands allowed in the main window.
inline auto probe_app_config(std::string identifier, std::string set, std::vector<std::string> commands)
    -> shell::AppConfig {
    auto config = desktop::build_app_config(shell::generated::page_table());
    config.identifier = std::move(identifier);
    config.permission_sets.push_back({set, std::move(commands)});
    for (auto& c : config.capabilities)
        if (c.id == "main") c.sets.push_back(set);
    config.acl = shell::Acl::resolve(config.permission_sets, config.capabilities);
    return config;
}

// A page answer's member, null-safe; and any value as the text a check shows.
inline auto member(const json::Value* v, std::string_view name) -> const json::Value* {
    return v && v->is_object() ? v->find(name) : nullptr;
}
inline auto text_of(const json::Value* v) -> std::string {
    if (!v) return "(fehlt)";
    if (v->is_string()) return v->as_string();
    return json::to_text(*v, json::Style::Compact);
}

// The process set-up of the real program, then the key of the bridge. A test
// program that dies of a signal says where, as the program would.
inline auto start_process() -> std::expected<std::string, std::string> {
    desktop::keep_standard_descriptors_open();
    desktop::ignore_sigpipe();
    desktop::install_fatal_signal_report();
    return shell::make_invoke_key();
}

// A run whose page never reports fails the check and ends with 2 rather
// than hanging until the runner's timeout.
inline void fail_after(shell::Host& host, guint seconds, std::string name, std::string detail) {
    struct Late {
        shell::Host* host;
        std::string name, detail;
    };
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, seconds,
        [](gpointer data) -> gboolean {
            auto* late = static_cast<Late*>(data);
            result(false, late->name, late->detail);
            late->host->exit(2);
            return G_SOURCE_REMOVE;
        },
        new Late{&host, std::move(name), std::move(detail)}, [](gpointer data) { delete static_cast<Late*>(data); });
}

// True (after saying why on stderr) when the layer could not start at all.
inline auto start_failed(const std::expected<int, std::string>& status) -> bool {
    if (status) return false;
    std::fprintf(stderr, "Plovan Studio konnte nicht starten: %s\n", status.error().c_str());
    return true;
}

// The program's folders below the test's HOME and XDG folders. Without them
// nothing the test prepares would have its place, so the test program ends.
inline auto user_folders() -> RunFolders {
    auto folders = boot::resolve_user_folders();
    if (!folders) {
        result(false, "user folders resolved");
        std::exit(1);
    }
    return *folders;
}

// The program's data folder below the test's XDG_DATA_HOME.
inline auto data_dir() -> std::filesystem::path {
    const char* d = std::getenv("XDG_DATA_HOME");
    return std::filesystem::path(d ? d : "/nonexistent") / "de.tarnwick.studio";
}

// The ids of the two ended jobs that prepare_history writes, newest first.
inline constexpr const char* k_history_ids[] = {"11111111-1111-4111-8111-111111111111",
                                               "22222222-2222-4222-8222-222222222222"};

// Two ended jobs, newest first, as an earlier run left them.
inline void prepare_history() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    auto at = [&](int ago) { return format_rfc3339_utc(now - std::chrono::seconds(ago)); };
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / "jobs-history.json")
        << "[\n  {\"info\": {\"id\": \"" << k_history_ids[0] << "\", \"kind\": \"printExport\", \"subject\": \"Motiv\", "
        << "\"startedAt\": \"" << at(120) << "\", \"cancellable\": true, \"progress\": 1.0, \"phase\": null, "
        << "\"needsAttention\": false}, \"finishedAt\": \"" << at(60) << "\", \"outcome\": \"succeeded\", "
        << "\"error\": null, \"result\": {\"kind\": \"none\"}},\n"
        << "  {\"info\": {\"id\": \"" << k_history_ids[1] << "\", \"kind\": \"libraryScan\", \"subject\": \"Bibliothek\", "
        << "\"startedAt\": \"" << at(300) << "\", \"cancellable\": true, \"progress\": null, \"phase\": null, "
        << "\"needsAttention\": false}, \"finishedAt\": \"" << at(240) << "\", \"outcome\": \"cancelled\", "
        << "\"error\": {\"kind\": \"cancelled\"}, \"result\": {\"kind\": \"none\"}}\n]\n";
}

}  // namespace pv::probe
