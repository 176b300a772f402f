// The window test of the file schemes: the real layer with the real handlers
// of pvfile, pvthumb and pvasset over an application context of its own, and
// a page that fetches through them and reports what arrived. Prints
// "PASS <check>" / "FAIL <check>: <detail>" and ends with 0 only when every
// check passed.
//   PV_PROBE_DIR  a temporary folder of the run

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/context.h"
#include "core/handles/handles.h"
#include "core/library/library.h"
#include "core/runtime/runtime.h"
#include "desktop/app.h"
#include "desktop/app_config.h"
#include "desktop/boot/folders.h"
#include "desktop/process_entry.h"
#include "desktop/protocols/schemes.h"
#include "desktop/shell/app.h"
#include "desktop/shell/embedded_page.h"
#include "desktop/shell/key.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/test_context.h"
#include "tests/window/support/app_probe.h"
#include "tests/window/support/probe_support.h"

namespace {

using namespace pv;
namespace fs = std::filesystem;

// Created in the setup hook, read by the scheme handlers and the page's commands, and released in
// main after the run.
std::shared_ptr<AppContext> g_ctx;
shell::Host* g_host = nullptr;

// Each answer as it went to the web view, by "<scheme> <method> <path>".
struct Seen {
    int status = 0;
    std::vector<std::string> headers;
    // Only the size is kept. For a HEAD answer it is 0 while the Content-Length header still names
    // the full size, and the checks need both.
    std::size_t body = 0;
};
// Held for each access to g_seen. It is not recursive, so a function that holds it must let go
// before it calls check_seen.
std::mutex g_seen_mutex;
// A later answer to the same scheme, method and path replaces the earlier one.
std::map<std::string, Seen> g_seen;

// Stands between a handler and the web view: it notes the answer and passes it on unchanged. The
// headers are thus checked as the handler wrote them, including those a page's fetch would not
// show.
class RecordingResponder final : public shell::SchemeResponder {
public:
    RecordingResponder(std::shared_ptr<shell::SchemeResponder> inner, std::string key)
        : inner_(std::move(inner)), key_(std::move(key)) {}
    void respond(shell::SchemeResponse response) override {
        // Has to be taken before the response is moved into the inner responder, which leaves
        // nothing reliable to read.
        Seen seen{response.status, {}, response.body.size()};
        for (const auto& h : response.headers) seen.headers.push_back(h.name + ": " + h.value);
        {
            // The lock ends with this block, so it is not held while the inner responder runs.
            // Noting comes before passing on, so an answer the page has received is already in the
            // map when its report is checked.
            std::lock_guard lock(g_seen_mutex);
            g_seen[key_] = std::move(seen);
        }
        inner_->respond(std::move(response));
    }

private:
    std::shared_ptr<shell::SchemeResponder> inner_;
    std::string key_;
};

using probe::result;

// A variable that is set but empty counts as unset and gives the fallback.
auto env_path(const char* name, const char* fallback) -> fs::path {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

auto file_bytes(const fs::path& path) -> std::string {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The same checksum as the page's: the byte sum modulo a prime.
auto byte_sum(const std::string& bytes) -> long long {
    // The bytes are taken as unsigned, so 0xFF adds 255 and not -1: the bytes FF 01 give 256. The
    // remainder is taken at each step, which keeps the sum small for a file of any length; the
    // page must use the same modulus.
    long long sum = 0;
    for (unsigned char c : bytes) sum = (sum + c) % 1000000007;
    return sum;
}

// Builds the JSON by hand without escaping, so url, mime and dimensions must hold no quotes or
// backslashes. Size and sum come from the file on disk and are what the page compares its fetched
// bytes with.
auto describe(const std::string& url, const fs::path& file, const char* mime, const char* dimensions) -> std::string {
    auto bytes = file_bytes(file);
    return "{\"url\":\"" + url + "\",\"mime\":\"" + mime + "\",\"size\":" + std::to_string(bytes.size()) +
           ",\"sum\":" + std::to_string(byte_sum(bytes)) + ",\"dimensions\":\"" + dimensions + "\"}";
}

// A context with what the schemes read: the packs folder, the cache, the
// handle registry and the scheduler. No library is open.
auto make_context() -> std::shared_ptr<AppContext> {
    auto work = env_path("PV_PROBE_DIR", "/tmp");
    auto config = testing::test_config(work);
    config.folders.resource_dir = PV_PROBE_RESOURCES;
    config.packs_dir = fs::path(PV_PROBE_RESOURCES) / "packs";
    return testing::make_test_context(std::move(config), nullptr, make_runtime());
}

auto urls(shell::Call& call) -> bool {
    auto work = env_path("PV_PROBE_DIR", "/tmp");
    auto picture = work / "picture.png";
    // Overwriting lets a second run use the same folder. The copy has to stay there until the end,
    // as check_headers_sent reads its size again.
    fs::copy_file(fs::path(PV_PROBE_TESTDATA) / "picture.png", picture, fs::copy_options::overwrite_existing);
    // The registration supplies the URL under which pvfile serves the picture; the page cannot
    // form it by itself and gets it in this answer.
    auto handle = register_file_handle(g_ctx->handles, picture, FileSource::Dialog);
    if (!handle || !handle->url) return call.answer_text("Datei nicht registriert");
    return call.answer_result(
        "{\"file\":" + describe(*handle->url, picture, "image/png", "5x3") + ",\"asset\":" +
        describe("pvasset://localhost/shared/logo.svg", fs::path(PV_PROBE_RESOURCES) / "packs/shared/logo.svg",
                 "image/svg+xml", "24x16") +
        "}");
}

// Opens a library of three files: a photo reduced to 512 × 256, a drawing
// drawn at 400 × 200 and a damaged picture that is refused.
auto open_probe_library(shell::Call& call) -> bool {
    auto root = env_path("PV_PROBE_DIR", "/tmp") / "library";
    fs::create_directories(root / "Motive");
    test::write_png(root / "Motive/wide.png", 1024, 512);
    std::ofstream(root / "Motive/plan.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="100" height="50" fill="teal"/></svg>)";
    // Begins with the first four bytes of a PNG signature and goes on as plain text, so it looks
    // like a picture by name and start but cannot be decoded. The stream is a temporary and closes
    // at the end of the statement, so file_size below sees the full length.
    std::ofstream(root / "Motive/broken.png") << "\x89PNG kaputt";
    std::vector<IndexEntry> entries;
    for (auto [id, rel] : {std::pair{"wide", "Motive/wide.png"}, {"plan", "Motive/plan.svg"}, {"broken", "Motive/broken.png"}}) {
        IndexEntry e;
        e.id = id;
        e.rel_path = rel;
        e.size = fs::file_size(root / rel);
        // A fixed value and not the file's real time, so the entries are the same in each run.
        e.modified_ms = 1;
        entries.push_back(std::move(e));
    }
    LibraryState state;
    state.root = root;
    state.thumbs_dir = g_ctx->folders.cache_dir / "thumbs";
    state.index.merge(std::move(entries));
    // Does not wait for the lock: if it is taken, the page gets an error text. The state is built
    // completely beforehand, so under the lock it is only moved in.
    auto library = g_ctx->library.try_write();
    if (!library) return call.answer_text("Bibliothek gesperrt");
    **library = std::move(state);
    return call.answer_result("null");
}

auto join(const std::vector<std::string>& lines) -> std::string {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
    return out;
}

// The headers are compared as whole lists, so an extra, a missing or a swapped header fails the
// check.
void check_seen(const std::string& name, const std::string& key, int status, std::vector<std::string> headers,
                std::size_t body) {
    std::lock_guard lock(g_seen_mutex);
    auto it = g_seen.find(key);
    if (it == g_seen.end()) return result(false, name, "no answer for " + key);
    const auto& seen = it->second;
    result(seen.status == status && seen.headers == headers && seen.body == body, name,
           std::to_string(seen.status) + " " + join(seen.headers) + " body " + std::to_string(seen.body));
}

void check_headers_sent() {
    // These four must come first in each answer; the helper below appends what differs from case
    // to case.
    const std::vector<std::string> common = {"X-Content-Type-Options: nosniff",
                                             "Access-Control-Allow-Origin: plovan://localhost", "Vary: Origin",
                                             "Cross-Origin-Resource-Policy: cross-origin"};
    auto with = [&](std::vector<std::string> more) {
        auto all = common;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    auto png = file_bytes(env_path("PV_PROBE_DIR", "/tmp") / "picture.png").size();
    auto svg = file_bytes(fs::path(PV_PROBE_RESOURCES) / "packs/shared/logo.svg").size();
    std::string file_key;
    {
        // The path of the pvfile URL is only known at run time, so its key is looked up among the
        // answers. If none fits, the key stays empty and check_seen reports a missing answer. The
        // block ends the lock before check_seen takes the same mutex.
        std::lock_guard lock(g_seen_mutex);
        for (const auto& [key, seen] : g_seen)
            if (key.starts_with("pvfile GET /") && seen.status == 200) file_key = key;
    }
    check_seen("schemes: pvfile headers in order", file_key, 200,
               with({"Content-Type: image/png", "Content-Length: " + std::to_string(png), "Cache-Control: no-store"}),
               png);
    check_seen("schemes: pvasset headers in order", "pvasset GET /shared/logo.svg", 200,
               with({"Content-Type: image/svg+xml", "Content-Length: " + std::to_string(svg),
                     "Cache-Control: max-age=86400"}),
               svg);
    check_seen("schemes: pvasset HEAD headers over an empty body", "pvasset HEAD /shared/logo.svg", 200,
               with({"Content-Type: image/svg+xml", "Content-Length: " + std::to_string(svg),
                     "Cache-Control: max-age=86400"}),
               0);
    // The probe library has no entry with this id, so the answer is 404 whether or not that
    // library is already open.
    check_seen("schemes: pvthumb 404 headers in order", "pvthumb GET /entry-1", 404,
               with({"Content-Type: text/plain; charset=utf-8", "Cache-Control: no-store"}), 0);
    // Decoded, the path leaves the packs folder and comes back to the existing logo.svg. The 404
    // is therefore due to the form of the path and not to a missing file, and the key shows the
    // %2F still in place.
    check_seen("schemes: the path reaches the handler still percent-encoded",
               "pvasset GET /shared%2F..%2F..%2Fpacks%2Fshared%2Flogo.svg", 404,
               with({"Content-Type: text/plain; charset=utf-8", "Cache-Control: no-store"}), 0);
}

void report(const std::string& body) {
    const int count = probe::page_checks(body, "schemes: ");
    // A lower bound, so the page may gain checks without a change here; a page that stopped early
    // falls below it and fails.
    result(count >= 19, "schemes: all page checks reported", std::to_string(count));
    check_headers_sent();
    probe::end_run(*g_host);
}

auto handle(shell::Host&, std::shared_ptr<shell::Call> call) -> bool {
    // The comma returns true whatever the command answered: true means the call was taken, not
    // that it succeeded. An unknown name gives false.
    if (call->name() == "protocols_probe_urls") return urls(*call), true;
    if (call->name() == "protocols_probe_library") return open_probe_library(*call), true;
    if (call->name() == "protocols_probe_report") {
        report(call->body());
        call->answer_result("null");
        return true;
    }
    return false;
}

// The page's own commands only; the page reads the thumbnail's 404 with fetch
// as well as in an image.
auto probe_config() -> shell::AppConfig {
    auto config = desktop::build_app_config(shell::generated::page_table());
    config.identifier = "de.tarnwick.studio.protocols-probe";
    // A fetch falls under connect-src, so the scheme has to be listed there too. The added text
    // starts with a space because it follows the sources already in the list.
    for (auto& d : config.csp)
        if (d.name == "connect-src") d.sources += " pvthumb: http://pvthumb.localhost";
    // The three names must match those in handle.
    config.permission_sets.push_back({"allow-protocols-probe", {"protocols_probe_urls", "protocols_probe_library", "protocols_probe_report"}});
    // Replaces the list instead of adding to it, so the window "main" is left with the probe's own
    // commands.
    config.capabilities = {{"main", {"main"}, {"allow-protocols-probe"}}};
    // Must come after the two changes above, since the result is worked out from both lists.
    config.acl = shell::Acl::resolve(config.permission_sets, config.capabilities);
    return config;
}

// The program's own handlers, each answer noted on its way to the web view.
void recording_schemes(shell::Builder& builder) {
    for (const char* name : {"pvfile", "pvthumb", "pvasset"}) {
        // The context is fetched by a function when the handler asks for it, so the schemes can be
        // registered without g_ctx being set yet.
        auto handler = protocols::scheme_handler(name, [](shell::Host&) { return g_ctx; });
        builder.scheme(name, [handler](shell::Host& host, const shell::SchemeRequest& request,
                                       std::shared_ptr<shell::SchemeResponder> responder) {
            // Gives a key such as "pvasset GET /shared/logo.svg", the form check_headers_sent
            // looks for.
            auto key = request.scheme + " " + request.method + " " + request.path;
            handler(host, request, std::make_shared<RecordingResponder>(std::move(responder), std::move(key)));
        });
    }
}

}  // namespace

int main() {
    auto status = probe::run_app({
        .config = probe_config(),
        .build = recording_schemes,
        .setup = [](shell::Host&) { g_ctx = make_context(); },
        .host = &g_host,
        .timeout_check = "schemes: finished in time",
        .handler = handle,
    });
    // Gives up this reference while main is still running, rather than leaving it to the
    // destruction of globals at exit.
    g_ctx.reset();
    return probe::verdict(status);
}
