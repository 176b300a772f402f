// The network window test program: the real layer, set-up hook, command table,
// schemes and event sink, with HTTPS going to a loopback test server. Its
// context loader reads one JSON file, named by PV_NET_CONFIG:
//
//   {"hosts": [{"host": "catalog.example.net", "mirrors": false}],
//    "ca": "<CA file of the test server>",
//    "connectTo": [{"from": "catalog.example.net:443", "to": "127.0.0.1:40123"}],
//    "resolver": [{"name": "mirror.example.org", "addresses": ["127.0.0.1"]}],
//    "catalogKeys": ["<minisign public key file text>"],
//    "endpoints": {"catalog": "https://…", "fallbackCatalog": "https://…", "releaseManifest": "https://…"},
//    "updater": {"endpoints": ["https://…"], "pubkey": "<Base64 of the public key file>"},
//    "steps": [{"name": "refresh", "command": "catalog_refresh", "req": {…}, "channel": true}],
//      (a text "${step.member.0}" in a request is that member of an earlier answer)
//    "dialogs": [{"title": "Krita auswählen", "file": "/tmp/…/krita"}],
//    "report": "<file the page's report is written to>",
//    "background": true}
//
// With "background" the set-up hook starts the program's own background tasks
// after the updater settings are in place, and "net_probe_clock" answers
// {"setupAtMs": <Unix milliseconds when the hook ran>}; "net_probe_programs"
// answers {"detected": <whether a detection has run>, "count": <views found>}.
// A step with
// "waitSeconds" and no command only waits in the page.
//
// The hosts join the program's own allow-list, the catalog keys its own key
// (so the built-in copy still loads). Every name is looked up through the
// resolver answers, allowed hosts too, and a name they do not list fails to
// resolve, so nothing leaves the machine. The page runs the steps in order,
// each awaited, and reports every answer, channel message and application
// event in the order they arrived; the run scripts check the report. The open
// dialogs are answered in order as a user would: each one's file chosen and
// accepted, the next looked for once it has closed. Prints
// "PASS <check>" / "FAIL <check>: <detail>" for what every run must show and
// ends with 0 only when all of them passed.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>
#include <fmt/format.h>

#include "core/app/context.h"
#include "core/detect/installation.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/boot/setup_hook.h"
#include "desktop/boot/startup_config.h"
#include "desktop/commands/table.h"
#include "desktop/events/app_events.h"
#include "desktop/lib/app_state.h"
#include "desktop/protocols/schemes.h"
#include "desktop/shell/app.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/probe_support.h"
#include "tests/window/support/toplevel.h"

namespace {

struct NetHost {
    std::string host;
    bool mirrors = false;
};
struct NetRoute {
    std::string from;
    std::string to;
};
struct NetAnswer {
    std::string name;
    std::vector<std::string> addresses;
};
struct NetEndpoints {
    std::string catalog;
    std::string fallback_catalog;
    std::string release_manifest;
};
struct NetUpdater {
    std::vector<std::string> endpoints;
    std::string pubkey;
};
struct NetDialog {
    std::string title;
    std::string file;
};
struct NetConfig {
    std::vector<NetHost> hosts;
    std::string ca;
    std::vector<NetRoute> connect_to;
    std::vector<NetAnswer> resolver;
    std::vector<std::string> catalog_keys;
    NetEndpoints endpoints;
    std::optional<NetUpdater> updater;
    pv::json::Value steps;
    std::vector<NetDialog> dialogs;
    std::string report;
    bool background = false;
};

}  // namespace

template <>
inline constexpr auto pv::json::members<NetHost> = pv::json::fields(
    pv::json::field("host", &NetHost::host), pv::json::field("mirrors", &NetHost::mirrors, pv::json::or_default));
template <>
inline constexpr auto pv::json::members<NetRoute> =
    pv::json::fields(pv::json::field("from", &NetRoute::from), pv::json::field("to", &NetRoute::to));
template <>
inline constexpr auto pv::json::members<NetAnswer> = pv::json::fields(
    pv::json::field("name", &NetAnswer::name), pv::json::field("addresses", &NetAnswer::addresses));
template <>
inline constexpr auto pv::json::members<NetEndpoints> = pv::json::fields(
    pv::json::field("catalog", &NetEndpoints::catalog, pv::json::or_default),
    pv::json::field("fallbackCatalog", &NetEndpoints::fallback_catalog, pv::json::or_default),
    pv::json::field("releaseManifest", &NetEndpoints::release_manifest, pv::json::or_default));
template <>
inline constexpr auto pv::json::members<NetUpdater> = pv::json::fields(
    pv::json::field("endpoints", &NetUpdater::endpoints), pv::json::field("pubkey", &NetUpdater::pubkey));
template <>
inline constexpr auto pv::json::members<NetDialog> =
    pv::json::fields(pv::json::field("title", &NetDialog::title), pv::json::field("file", &NetDialog::file));
template <>
inline constexpr auto pv::json::members<NetConfig> = pv::json::fields(
    pv::json::field("hosts", &NetConfig::hosts, pv::json::or_default), pv::json::field("ca", &NetConfig::ca),
    pv::json::field("connectTo", &NetConfig::connect_to, pv::json::or_default),
    pv::json::field("resolver", &NetConfig::resolver, pv::json::or_default),
    pv::json::field("catalogKeys", &NetConfig::catalog_keys, pv::json::or_default),
    pv::json::field("endpoints", &NetConfig::endpoints, pv::json::or_default),
    pv::json::field("updater", &NetConfig::updater), pv::json::field("steps", &NetConfig::steps),
    pv::json::field("dialogs", &NetConfig::dialogs, pv::json::or_default),
    pv::json::field("report", &NetConfig::report),
    pv::json::field("background", &NetConfig::background, pv::json::or_default));

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::member;
using probe::result;
using probe::text_of;

NetConfig g_config;
std::int64_t g_setup_at_ms = 0;

auto read_config() -> bool {
    const char* path = std::getenv("PV_NET_CONFIG");
    if (!path) {
        result(false, "PV_NET_CONFIG names the configuration");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    auto config = json::from_text<NetConfig>(text);
    if (!config) {
        result(false, "network configuration read", config.error().to_string());
        return false;
    }
    g_config = std::move(*config);
    return true;
}

// Only the listed names resolve; everything else fails as an unknown name would.
auto test_resolver(std::vector<NetAnswer> answers) -> NameResolver {
    return [answers = std::move(answers)](const std::string& name)
               -> std::expected<std::vector<asio::ip::address>, std::string> {
        for (const auto& a : answers) {
            if (a.name != name) continue;
            std::vector<asio::ip::address> out;
            for (const auto& text : a.addresses) {
                asio::error_code ec;
                auto address = asio::ip::make_address(text, ec);
                if (!ec) out.push_back(address);
            }
            return out;
        }
        return std::unexpected("unbekannter Name " + name);
    };
}

// The program's own configuration with the test server's settings laid over it.
auto load_net_context(CoreConfig config, std::shared_ptr<AppEventSink> events)
    -> std::expected<std::shared_ptr<AppContext>, CoreError> {
    auto policy = config.host_policy ? *config.host_policy : boot::builtin_host_policy();
    for (const auto& h : g_config.hosts) policy.allowed.push_back(AllowedHost{h.host, h.mirrors});
    config.host_policy = std::make_shared<const HostPolicy>(std::move(policy));

    auto options = std::make_shared<HttpClientOptions>();
    options->trust_anchors = g_config.ca;
    for (const auto& r : g_config.connect_to) options->connect_to.emplace_back(r.from, r.to);
    options->resolver = test_resolver(g_config.resolver);
    config.http_options = std::move(options);

    if (!g_config.catalog_keys.empty()) {
        auto keys = parse_minisign_public_key(g_config.catalog_keys);
        if (!keys) return std::unexpected(CoreError(CatalogError(CatalogError::Parse{"ungültiger Schlüssel: " + keys.error()})));
        config.catalog_keys.insert(config.catalog_keys.end(), keys->begin(), keys->end());
    }
    config.endpoints.catalog_url = g_config.endpoints.catalog;
    config.endpoints.fallback_catalog_url = g_config.endpoints.fallback_catalog;
    config.endpoints.release_manifest_url = g_config.endpoints.release_manifest;
    auto ctx = load_app_context(std::move(config), std::move(events));
    // This program runs no start-up tasks, so no recovery holds installs back.
    if (ctx) (*ctx)->install_gate.open();
    return ctx;
}

std::size_t g_dialog = 0;
// The dialog last answered, cleared by GTK when it is destroyed. Two dialogs
// may carry one title, and the next can open before the last is gone, so the
// last one is told apart by what it is, not by its title.
GtkWindow* g_answered = nullptr;

// Polled from the main loop: chooses the file of the next expected dialog and
// accepts it after the dialog's own loop has taken the choice over.
gboolean answer_dialogs(gpointer) {
    if (g_dialog >= g_config.dialogs.size()) return G_SOURCE_REMOVE;
    const auto& expected = g_config.dialogs[g_dialog];
    GtkWindow* dialog = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        auto* window = GTK_WINDOW(l->data);
        if (window != g_answered && gtk_widget_get_visible(GTK_WIDGET(window)) &&
            g_strcmp0(gtk_window_get_title(window), expected.title.c_str()) == 0)
            dialog = window;
    }
    g_list_free(tops);
    if (!dialog || !GTK_IS_FILE_CHOOSER(dialog) || !GTK_IS_DIALOG(dialog)) return G_SOURCE_CONTINUE;
    if (g_answered) g_object_remove_weak_pointer(G_OBJECT(g_answered), reinterpret_cast<gpointer*>(&g_answered));
    g_answered = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&g_answered));
    ++g_dialog;
    GtkWindow* parent = gtk_window_get_transient_for(dialog);
    result(parent && g_strcmp0(gtk_window_get_title(parent), "Plovan Studio") == 0,
           "dialog \"" + expected.title + "\" belongs to the main window");
    probe::accept_in_chooser(dialog, expected.file);
    return G_SOURCE_CONTINUE;
}

auto handle(shell::Host& host, std::shared_ptr<shell::Call> call) -> bool {
    if (call->name() == "net_probe_steps") {
        call->answer_result(json::to_text(g_config.steps, json::Style::Compact));
        return true;
    }
    if (call->name() == "net_probe_clock") {
        call->answer_result(fmt::format(R"({{"setupAtMs":{}}})", g_setup_at_ms));
        return true;
    }
    if (call->name() == "net_probe_programs") {
        auto state = host.state<desktop::AppState>();
        const auto list = state ? state->ctx->installations.snapshot() : nullptr;
        call->answer_result(fmt::format(R"({{"detected":{},"count":{}}})", list != nullptr, list ? list->size() : 0));
        return true;
    }
    if (call->name() == "net_probe_report") {
        auto body = json::parse(call->body());
        const json::Value* report = body ? member(member(&*body, "req"), "report") : nullptr;
        result(report != nullptr, "the page reports", call->body().substr(0, 300));
        if (report) {
            std::ofstream(g_config.report, std::ios::binary | std::ios::trunc)
                << json::to_text(*report, json::Style::Compact) << '\n';
            const auto* missing = member(report, "unanswered");
            result(missing && missing->is_array() && missing->as_array().empty(), "every step answered",
                   text_of(missing));
        }
        call->answer_result("null");
        probe::end_run(host);
        return true;
    }
    return commands::invoke_handler(host, std::move(call));
}

}  // namespace

int main() {
    // Without its configuration the run has nothing to do.
    if (!read_config()) return 1;
    return probe::verdict(probe::run_app({
        .config = probe::probe_app_config("de.tarnwick.studio.net-probe", "allow-net-probe",
                                          {"net_probe_steps", "net_probe_report", "net_probe_clock", "net_probe_programs"}),
        .build = probe::program_schemes,
        .setup =
            [](shell::Host& host) {
                boot::setup_app(host, boot::SetupParts{
                                          boot::resolve_user_folders(),
                                          load_net_context,
                                          std::make_shared<desktop::HostEventSink>(host),
                                          [](shell::Host& h, std::shared_ptr<AppContext> ctx) {
                                              g_setup_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  std::chrono::system_clock::now().time_since_epoch())
                                                                  .count();
                                              if (g_config.updater)
                                                  h.state<desktop::AppState>()->updater_settings = updater::UpdaterSettings{
                                                      g_config.updater->endpoints, g_config.updater->pubkey};
                                              if (g_config.background) desktop::start_background_tasks(h, std::move(ctx));
                                          }});
                if (!g_config.dialogs.empty()) g_timeout_add(100, answer_dialogs, nullptr);
            },
        .timeout_seconds = 120,
        .handler = handle,
    }));
}
