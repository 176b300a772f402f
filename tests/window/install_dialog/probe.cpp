// The window test of the install dialog: the real program with its HTTPS sent
// to the loopback test server of the run script, over a test catalog whose
// Blender file is served as made there and whose Krita file is served with
// bytes that do not fit its digest. The board offers Blender; its dialog shows
// the real plan, installs with the phases moving on and ends in "installiert"
// with the program on disk. Krita's dialog ends in the checksum notice and
// nothing of Krita is installed.
//   PV_INSTALL_CA    the test server's CA file
//   PV_INSTALL_PORT  its port on 127.0.0.1
//   PV_INSTALL_SHA   the digest of the Blender file the catalog names

#include <asio/ip/address.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/download/client.h"
#include "core/json/reader.h"
#include "desktop/boot/startup_config.h"
#include "tests/window/support/page_driver.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;
using probe::Page;
using probe::result;

constexpr const char* k_host = "downloads.example.org";

auto env(const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Every name but the test host fails to resolve, so nothing leaves the machine.
void to_test_server(CoreConfig& config) {
    auto policy = config.host_policy ? *config.host_policy : boot::builtin_host_policy();
    policy.allowed.push_back(AllowedHost{k_host, false});
    config.host_policy = std::make_shared<const HostPolicy>(std::move(policy));
    auto options = std::make_shared<HttpClientOptions>();
    options->trust_anchors = env("PV_INSTALL_CA");
    options->connect_to.emplace_back(std::string(k_host) + ":443", "127.0.0.1:" + env("PV_INSTALL_PORT"));
    options->resolver = [](const std::string& name) -> std::expected<std::vector<asio::ip::address>, std::string> {
        if (name == k_host) return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
        return std::unexpected("unbekannter Name " + name);
    };
    config.http_options = std::move(options);
}

auto state_text() -> std::string {
    std::ifstream in(probe::data_dir() / "state.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder of the first recorded installation of the id, or empty.
auto installed_path(const std::string& id) -> fs::path {
    auto doc = json::parse(state_text());
    const auto* list = doc ? doc->find("installations") : nullptr;
    if (!list || !list->is_array()) return {};
    for (const auto& i : list->as_array())
        if (probe::text_of(i.find("id")) == id) return probe::text_of(i.find("path"));
    return {};
}

auto has_program(const std::string& program_id) -> bool {
    auto doc = json::parse(state_text());
    const auto* list = doc ? doc->find("installations") : nullptr;
    if (!list || !list->is_array()) return false;
    for (const auto& i : list->as_array())
        if (probe::text_of(i.find("programId")) == program_id) return true;
    return false;
}

// The short form of a digest as the dialog shows it: two groups, an ellipsis, two groups.
auto short_hash(const std::string& sha) -> std::string {
    if (sha.size() < 16) return sha;
    return sha.substr(0, 4) + " " + sha.substr(4, 4) + " … " + sha.substr(sha.size() - 8, 4) + " " + sha.substr(sha.size() - 4);
}

// Records, from now on, every phase row the dialog shows running, in order and without repeats.
constexpr const char* k_watch_phases =
    "(() => { window.__phasesSeen = []; const note = () => {"
    " const rows = [...document.querySelectorAll('[data-testid=\"install-phases\"] li[data-state=\"running\"]')];"
    " for (const r of rows) { const l = r.querySelector('.install-phase-label')?.firstChild?.textContent ?? '';"
    " const seen = window.__phasesSeen; if (seen[seen.length - 1] !== l) seen.push(l); } };"
    " new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true,"
    " characterData: true }); return JSON.stringify({ ready: true }); })()";

auto joined(const std::vector<std::string>& items) -> std::string {
    std::string out;
    for (const auto& i : items) out += "[" + i + "]";
    return out;
}

}  // namespace

int main() {
    return probe::run_program(
        {.identifier = "de.tarnwick.studio.install-dialog", .timeout_seconds = 170, .wait_seconds = 40,
         .configure = to_test_server},
        [](Page& page) {
            const std::string sha = env("PV_INSTALL_SHA");
            page.go("/programme")
                .wait_text("[data-testid=\"row-action-blender\"]", "Installieren")
                .then([] { result(true, "board: the real board offers Blender for installing"); })
                .click("[data-testid=\"row-action-blender\"]")
                .wait("[data-testid=\"install-confirm\"]")
                .read("[data-testid=\"install-dialog\"]", [sha](const std::string& t) {
                    const bool real = t.find(k_host) != std::string::npos && t.find("5.2.2") != std::string::npos &&
                                      t.find("SHA-256 " + short_hash(sha)) != std::string::npos &&
                                      t.find("/blender/5.2.2") != std::string::npos;
                    result(real, "dialog: the real plan with source, version and the catalog's digest", t);
                })
                .eval("the phase watch starts", k_watch_phases, [](const json::Value&) {})
                .click("[data-testid=\"install-confirm\"]")
                .wait_text("[data-testid=\"install-dialog\"] h2", "Blender 5.2.2 installiert")
                .wait("[data-testid=\"install-done\"]")
                .eval("the phases seen", "JSON.stringify({ ready: true, seen: window.__phasesSeen ?? [] })",
                      [](const json::Value& v) {
                          std::vector<std::string> seen;
                          if (const auto* list = v.find("seen"); list && list->is_array())
                              for (const auto& s : list->as_array()) seen.push_back(probe::text_of(&s));
                          // The phases run in their order; the last one, however short, is always seen.
                          const std::vector<std::string> order{"Laden", "Prüfen", "Installieren", "Einrichten"};
                          std::size_t at = 0;
                          bool ordered = !seen.empty();
                          for (const auto& s : seen) {
                              while (at < order.size() && order[at] != s) ++at;
                              ordered = ordered && at < order.size();
                          }
                          result(ordered && seen.size() >= 2, "dialog: the install runs through live phases", joined(seen));
                      })
                .read_all("[data-testid=\"install-phases\"] li", [](const std::vector<std::string>& rows) {
                    bool done = rows.size() >= 3;
                    for (std::size_t i = 0; i < 3 && i < rows.size(); ++i)
                        done = done && rows[i].find("erledigt") != std::string::npos;
                    result(done, "dialog: every install phase reads done", joined(rows));
                })
                .then([] {
                    const auto path = installed_path("plovan:blender:5.2.2");
                    result(!path.empty() && fs::is_regular_file(path / "blender"),
                           "install: the program lies in its folder and state.json records it", path.string());
                })
                .screenshot("install-dialog-done.png")
                .click("[data-testid=\"install-close\"]")
                .wait_gone("[data-testid=\"install-dialog\"]")
                .wait_text("[data-testid=\"row-action-krita\"]", "Installieren")
                .click("[data-testid=\"row-action-krita\"]")
                .wait("[data-testid=\"install-confirm\"]")
                .click("[data-testid=\"install-confirm\"]")
                .wait("[data-testid=\"checksum-error\"]")
                .read("[data-testid=\"checksum-error\"]", [](const std::string& t) {
                    result(t.find("Prüfsumme stimmt nicht. Die Datei wurde verworfen.") != std::string::npos &&
                               t.find("Es wurde nichts installiert") != std::string::npos,
                           "checksum: the dialog shows the checksum notice", t);
                })
                .then([] {
                    result(!has_program("krita"), "checksum: no Krita installation is recorded", state_text());
                    const auto blender = installed_path("plovan:blender:5.2.2");
                    const auto krita = blender.empty() ? fs::path() : blender.parent_path().parent_path() / "krita";
                    result(!krita.empty() && !fs::exists(krita), "checksum: no Krita folder is made", krita.string());
                })
                .screenshot("install-dialog-checksum.png");
        });
}
