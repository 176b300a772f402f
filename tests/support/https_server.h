#pragma once
// A scripted HTTPS server on 127.0.0.1 for the network tests, with a CA and a
// leaf certificate generated at start (EC keys; names under example.net and
// example.org, so the public-host rules apply to them).
//
//   HttpsServer server;
//   server.route("/a.zip", {.body = bytes, .etag = "\"v1\""});
//   options.trust_anchors = server.ca_file();
//   options.connect_to = server.connect_to({"dl.example.org"});

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pv::test {

struct RecordedRequest {
    std::string method;
    std::string path;  // with the query
    std::string host;  // the Host header (or :authority), without a port
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::vector<std::string> alpn_offered;                      // by the client, in its order
    auto header(const std::string& name) const -> std::optional<std::string>;
};

// One answer. A body comes from `body`, or from `file` read at each request
// (so a test can change it between requests); `etag` and `last_modified`
// enable Range with If-Range on it.
struct Route {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    std::filesystem::path file{};
    std::optional<std::string> etag{};
    std::optional<std::string> last_modified{};
    bool ranges = true;  // answer "Range: bytes=N-" with 206
    std::optional<std::string> location{};  // sent as Location
    // Faults.
    std::optional<std::uint64_t> cut_after{};        // close the connection after this many body bytes
    std::optional<std::uint64_t> content_length{};   // announce this instead of the real length
    std::chrono::milliseconds trickle_gap{0};      // send the body in small pieces with these gaps
    std::size_t trickle_bytes = 16;
    bool silent = false;                 // read the request, never answer
    bool stall_after_headers = false;    // send the headers, then nothing
};

using Handler = std::function<Route(const RecordedRequest&)>;

enum class ServerMode { Normal, HangHandshake };

class HttpsServer {
public:
    // `extra_names`: further DNS names for the leaf beside the example.net and
    // example.org ones.
    explicit HttpsServer(ServerMode mode = ServerMode::Normal, std::vector<std::string> extra_names = {});
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;
    ~HttpsServer();

    auto port() const -> std::uint16_t { return port_; }
    auto ca_file() const -> const std::filesystem::path& { return ca_file_; }
    // "name:443" -> "127.0.0.1:<port>" for each name.
    auto connect_to(const std::vector<std::string>& names) const -> std::vector<std::pair<std::string, std::string>>;

    void route(const std::string& path, Route r);
    void route(const std::string& path, Handler h);
    // A handler for a path on one host only; wins over the path alone.
    void route(const std::string& host, const std::string& path, Handler h);

    auto requests() const -> std::vector<RecordedRequest>;
    auto connections() const -> std::size_t { return connections_.load(); }
    void clear_requests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::filesystem::path ca_file_;
    std::atomic<std::size_t> connections_{0};
};

// The certificate files of a test CA and a leaf signed by it.
struct TestCertificates {
    std::string ca_pem;
    std::string leaf_pem;
    std::string leaf_key_pem;
};
auto make_test_certificates(const std::vector<std::string>& names) -> TestCertificates;

}  // namespace pv::test
