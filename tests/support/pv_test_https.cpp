// The loopback HTTPS server as a program, for benchmarks and window tests:
//   pv_test_https config.json
// prints "<port> <ca file>" on one line and serves until its input closes.
// config.json: {"names": ["extra.example.com"], "routes": [{"path": "/f", "file": "/tmp/big", "etag": "\"1\""}]}

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "tests/support/https_server.h"

namespace {

// One entry of "routes". The members table below fills it from the JSON, and main copies it into a
// pv::test::Route before the server's port is announced.
struct RouteConfig {
    std::string path;
    std::uint16_t status = 200;
    std::string body;
    std::string file;
    std::optional<std::string> etag;
    std::optional<std::string> location;
    std::uint32_t trickle_gap_ms = 0;  // a slow body: small pieces with these gaps
};

struct ServerConfig {
    std::vector<std::string> names;
    std::vector<RouteConfig> routes;
};

}  // namespace

// The JSON keys are tied to the fields here, so a renamed key must change in this table:
// "trickleGapMs" fills trickle_gap_ms, for example. The specialization stands outside the unnamed
// namespace because it belongs to a template of pv::json.
template <>
inline constexpr auto pv::json::members<RouteConfig> = pv::json::fields(
    pv::json::field("path", &RouteConfig::path), pv::json::field("status", &RouteConfig::status, pv::json::or_default),
    pv::json::field("body", &RouteConfig::body, pv::json::or_default),
    pv::json::field("file", &RouteConfig::file, pv::json::or_default), pv::json::field("etag", &RouteConfig::etag),
    pv::json::field("location", &RouteConfig::location),
    pv::json::field("trickleGapMs", &RouteConfig::trickle_gap_ms, pv::json::or_default));

template <>
inline constexpr auto pv::json::members<ServerConfig> = pv::json::fields(
    pv::json::field("names", &ServerConfig::names, pv::json::or_default),
    pv::json::field("routes", &ServerConfig::routes));

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pv_test_https config.json\n";
        return 2;
    }
    // A file that cannot be opened leaves the text empty, and the parser gets that like any other
    // input.
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    auto config = pv::json::from_text<ServerConfig>(text);
    if (!config) {
        std::cerr << "bad configuration\n";
        return 2;
    }
    pv::test::HttpsServer server(pv::test::ServerMode::Normal, config->names);
    // Routes are registered before the port is printed, so a caller that waits for that line can
    // request each of them at once. A trickleGapMs of 250 becomes a gap of 250 ms.
    for (const auto& r : config->routes)
        server.route(r.path, pv::test::Route{.status = r.status, .body = r.body, .file = r.file, .etag = r.etag,
                                             .location = r.location,
                                             .trickle_gap = std::chrono::milliseconds(r.trickle_gap_ms)});
    // std::endl flushes, which matters when a parent process reads this line through a pipe while
    // the program keeps running.
    std::cout << server.port() << " " << server.ca_file().string() << std::endl;
    std::string line;
    // Input lines are read and dropped; only end of input leaves the loop, and returning from main
    // then destroys the server.
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
