/*
 * Serves scripted answers over TLS on a loopback port and records what clients ask. The
 * constructor makes the certificates, sets up the TLS context, binds the port and only then starts
 * the accept thread, which gives each connection a thread of its own. Such a thread does the
 * handshake and then loops: parse a request head, record it, look up a handler, send its answer.
 * Routes, records, sockets and threads are shared under one mutex, while an atomic flag tells the
 * loops to end. The destructor has to join the threads before the state they use goes away.
 */
#include "tests/support/https_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <sstream>

#include <sys/socket.h>

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tests/support/temp_dir.h"

namespace pv::test {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
auto lower(std::string s) -> std::string {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Also takes off the carriage return that getline leaves at the end of each header line.
auto trim(std::string s) -> std::string {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

auto new_key() -> EVP_PKEY* { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

// Some values are worked out from the certificates in the context: "hash" needs the subject's
// public key, and "keyid:always" needs the issuer's key identifier, so both must be set before
// this call. A value OpenSSL cannot build ends the test program.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) std::abort();
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate that the caller extends, signs and frees. Without an issuer it
// names itself as issuer, as a root does.
auto make_cert(EVP_PKEY* key, const char* cn, X509* issuer, long serial) -> X509* {
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Starting an hour back keeps a small clock difference from making the certificate not yet
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

template <class Write>
auto pem_with(Write write) -> std::string {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data pointer leads into the BIO's own memory, so the bytes are copied before the BIO is
    // freed.
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

auto reason(std::uint16_t status) -> const char* {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// A file that cannot be opened reads as an empty string, not as an error.
auto read_whole(const std::filesystem::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket&>;

// Asio keeps its own pointer in the connection's app data; ours goes beside it.
auto alpn_slot() -> int {
    // Registered once for the process, on first use; the initialisation of a local static is safe
    // with several connection threads.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

}  // namespace

// Stored names are already in lower case, so only the wanted name is converted. With repeated
// headers the first one wins.
auto RecordedRequest::header(const std::string& name) const -> std::optional<std::string> {
    const auto key = lower(name);
    for (const auto& [k, v] : headers)
        if (k == key) return v;
    return std::nullopt;
}

auto make_test_certificates(const std::vector<std::string>& names) -> TestCertificates {
    EVP_PKEY* ca_key = new_key();
    X509* ca = make_cert(ca_key, "Test CA", nullptr, 1);
    add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be in place before the leaf is extended, because the leaf's authority key identifier is
    // taken from it.
    add_ext(ca, ca, NID_subject_key_identifier, "hash");
    // Signing comes after the last extension, since the signature covers them all.
    X509_sign(ca, ca_key, EVP_sha256());

    EVP_PKEY* leaf_key = new_key();
    X509* leaf = make_cert(leaf_key, "test server", ca, 2);
    std::string san;
    // Names "a.test" and "b.test" give "DNS:a.test,DNS:b.test", and the loopback address follows,
    // so a client may also connect by IP.
    for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
    san += ",IP:127.0.0.1";
    add_ext(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(leaf, ca, NID_key_usage, "critical,digitalSignature");
    add_ext(leaf, ca, NID_ext_key_usage, "serverAuth");
    add_ext(leaf, ca, NID_subject_alt_name, san.c_str());
    add_ext(leaf, ca, NID_authority_key_identifier, "keyid:always");
    X509_sign(leaf, ca_key, EVP_sha256());

    // The CA key is not handed out, so no further leaf can be signed by this CA once the function
    // returns.
    TestCertificates out{pem_with([&](BIO* b) { PEM_write_bio_X509(b, ca); }),
                         pem_with([&](BIO* b) { PEM_write_bio_X509(b, leaf); }),
                         pem_with([&](BIO* b) { PEM_write_bio_PrivateKey(b, leaf_key, nullptr, nullptr, 0, nullptr, nullptr); })};
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(leaf_key);
    return out;
}

struct HttpsServer::Impl {
    ServerMode mode = ServerMode::Normal;
    TempDir dir{"pv-https"};
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor acceptor{io};
    std::thread accept_thread;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    std::map<std::string, Handler> routes;  // "host path", or " path" for any host
    std::vector<RecordedRequest> records;
    std::list<std::shared_ptr<asio::ip::tcp::socket>> sockets;
    std::list<std::thread> threads;

    // Looks for the exact host first, then for the path on any host, with the query cut off:
    // "/a.zip?x=1" finds "/a.zip". It returns a copy, so the handler runs without the lock and may
    // itself call route or requests.
    auto find(const RecordedRequest& r) -> std::optional<Handler> {
        std::lock_guard lock(mutex);
        const auto path = r.path.substr(0, r.path.find('?'));
        if (auto it = routes.find(r.host + " " + path); it != routes.end()) return it->second;
        if (auto it = routes.find(" " + path); it != routes.end()) return it->second;
        return std::nullopt;
    }

    // Polls the flag, so a connection kept waiting ends within about 10 ms of the server stopping.
    void hold() {
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void serve(const std::shared_ptr<asio::ip::tcp::socket>& socket, std::atomic<std::size_t>& connections) {
        // Counted before the handshake, so connections whose handshake fails are included.
        connections.fetch_add(1);
        asio::error_code ec;
        if (mode == ServerMode::HangHandshake) {
            // Holds the connection open and never answers the client's hello.
            char byte;
            while (!ec && !stopping) socket->read_some(asio::buffer(&byte, 1), ec);
            return;
        }
        TlsStream stream(*socket, tls);
        std::vector<std::string> alpn;
        // Must be set before the handshake, during which the ALPN callback fills this vector
        // through the slot.
        SSL_set_ex_data(stream.native_handle(), alpn_slot(), &alpn);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) return;
        asio::streambuf buffer;
        while (!stopping) {
            const size_t n = asio::read_until(stream, buffer, "\r\n\r\n", ec);
            if (ec) return;
            std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + static_cast<long>(n));
            // read_until may have read past the blank line; only the head is removed, and the rest
            // stays buffered for the next round.
            buffer.consume(n);
            RecordedRequest r;
            r.alpn_offered = alpn;
            std::istringstream lines(head);
            std::string line;
            std::getline(lines, line);
            std::istringstream first(trim(line));
            first >> r.method >> r.path;
            while (std::getline(lines, line)) {
                line = trim(line);
                if (line.empty()) break;
                const auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                r.headers.emplace_back(lower(line.substr(0, colon)), trim(line.substr(colon + 1)));
            }
            r.host = lower(r.header("host").value_or(""));
            // Cuts the port: "example.net:443" becomes "example.net" and "[::1]:8443" becomes
            // "[::1]". A bare "[::1]" ends in a bracket and is left alone, as its colons belong to
            // the address.
            if (const auto colon = r.host.rfind(':'); colon != std::string::npos && !r.host.ends_with(']'))
                r.host.resize(colon);
            {
                // Recorded before the answer goes out, so a client that has its response can rely
                // on the request being listed. The lock ends with this block because find takes
                // the same mutex.
                std::lock_guard lock(mutex);
                records.push_back(r);
            }
            auto handler = find(r);
            const Route route = handler ? (*handler)(r) : Route{.status = 404, .body = "not found"};
            if (!answer(stream, r, route)) return;
        }
    }

    // False when the connection must end.
    auto answer(TlsStream& stream, const RecordedRequest& r, const Route& route) -> bool {
        if (route.silent) {
            hold();
            return false;
        }
        std::string body = route.file.empty() ? route.body : read_whole(route.file);
        std::uint16_t status = route.status;
        auto headers = route.headers;
        // Taken before any range is cut, because Content-Range states the full size.
        const std::uint64_t total = body.size();
        if (route.etag) headers.emplace_back("ETag", *route.etag);
        if (route.last_modified) headers.emplace_back("Last-Modified", *route.last_modified);
        if (route.location) headers.emplace_back("Location", *route.location);
        const auto range = r.header("range");
        // Only the open form "bytes=N-" is honoured; "bytes=0-99" gets the whole body with 200.
        if (status == 200 && route.ranges && range && range->starts_with("bytes=") && range->ends_with("-")) {
            const auto if_range = r.header("if-range");
            // If-Range must equal the current ETag or Last-Modified text. When it matches neither,
            // the client's part is stale and the whole body is sent with 200.
            const bool same = !if_range || (route.etag && *if_range == *route.etag) ||
                              (route.last_modified && *if_range == *route.last_modified);
            const auto from = std::strtoull(range->c_str() + 6, nullptr, 10);
            // A start at or past the end gives 416, as "bytes=10-" does on ten bytes. An empty
            // body lands here as well, so total - 1 below cannot wrap around.
            if (same && from >= total) {
                status = 416;
                headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
                body.clear();
            } else if (same) {
                // With ten bytes and "bytes=4-", the header says "bytes 4-9/10" and six bytes
                // follow.
                status = 206;
                headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(total - 1) + "/" + std::to_string(total));
                body = body.substr(from);
            }
        }
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
        for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
        head += "Content-Length: " + std::to_string(route.content_length.value_or(body.size())) + "\r\n\r\n";
        asio::error_code ec;
        asio::write(stream, asio::buffer(head), ec);
        if (ec) return false;
        if (route.stall_after_headers) {
            hold();
            return false;
        }
        std::string_view rest = body;
        // Counts bytes of what is left after the range. Content-Length was already sent for the
        // full rest, so the client sees a body that ends early; a limit equal to the size cuts
        // nothing.
        const bool cut = route.cut_after && *route.cut_after < rest.size();
        if (cut) rest = rest.substr(0, *route.cut_after);
        const bool trickle = route.trickle_gap.count() > 0;
        // Without a trickle the body goes out in pieces of 1 MiB, with the stop flag looked at
        // between them.
        const size_t piece_size = trickle ? route.trickle_bytes : size_t(1) << 20;
        while (!rest.empty() && !stopping) {
            const auto piece = rest.substr(0, piece_size);
            asio::write(stream, asio::buffer(piece.data(), piece.size()), ec);
            if (ec) return false;
            rest.remove_prefix(piece.size());
            if (trickle) std::this_thread::sleep_for(route.trickle_gap);
        }
        if (cut) {
            // Shuts the TCP socket directly, without the TLS closing message, so the client sees a
            // broken connection rather than an orderly end.
            stream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            return false;
        }
        // A wrong announced length leaves the connection unusable.
        return !route.content_length;
    }
};

HttpsServer::HttpsServer(ServerMode mode, std::vector<std::string> extra_names) : impl_(std::make_unique<Impl>()) {
    impl_->mode = mode;
    std::vector<std::string> names = {"example.net", "*.example.net", "example.org", "*.example.org"};
    names.insert(names.end(), extra_names.begin(), extra_names.end());
    const auto certs = make_test_certificates(names);
    ca_file_ = impl_->dir.path() / "ca.pem";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test can ask for its path.
    std::ofstream(ca_file_) << certs.ca_pem;
    auto& tls = impl_->tls;
    // Leaves TLS 1.2 and newer.
    tls.set_options(asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    tls.use_certificate_chain(asio::buffer(certs.leaf_pem));
    tls.use_private_key(asio::buffer(certs.leaf_key_pem), asio::ssl::context::pem);
    // Records what the client offers, and speaks HTTP/1.1 whatever that is.
    SSL_CTX_set_alpn_select_cb(
        tls.native_handle(),
        [](SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
           void*) -> int {
            auto* offered = static_cast<std::vector<std::string>*>(SSL_get_ex_data(ssl, alpn_slot()));
            bool found = false;
            // The offer is a run of names, each after a length byte: 2 "h2" 8 "http/1.1" is read
            // at offsets 0 and 3, and the loop ends at 12. It does not stop at a match, so the
            // whole offer is recorded.
            for (unsigned i = 0; i < inlen;) {
                const unsigned len = in[i];
                offered->emplace_back(reinterpret_cast<const char*>(in + i + 1), len);
                if (offered->back() == "http/1.1") {
                    *out = in + i + 1;
                    *outlen = static_cast<unsigned char>(len);
                    found = true;
                }
                i += 1 + len;
            }
            // NOACK lets the handshake go on without an agreed protocol instead of failing it.
            return found ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
        },
        nullptr);
    auto& acceptor = impl_->acceptor;
    // Port 0 makes the system pick a free one, which can be read back only after bind.
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port_ = acceptor.local_endpoint().port();
    // Started last, since it uses the mode, the TLS context and the listening acceptor. Clients
    // that connect before the first accept wait in the listen queue.
    impl_->accept_thread = std::thread([this] {
        auto& impl = *impl_;
        while (!impl.stopping) {
            auto socket = std::make_shared<asio::ip::tcp::socket>(impl.io);
            asio::error_code ec;
            impl.acceptor.accept(*socket, ec);
            if (ec || impl.stopping) break;
            socket->set_option(asio::ip::tcp::no_delay(true), ec);
            std::lock_guard lock(impl.mutex);
            // The list shares ownership of the socket, so the destructor can shut it down while
            // serve is blocked on it.
            impl.sockets.push_back(socket);
            impl.threads.emplace_back([this, socket] { impl_->serve(socket, connections_); });
        }
    });
}

HttpsServer::~HttpsServer() {
    auto& impl = *impl_;
    impl.stopping = true;
    // A blocking accept wakes only for a connection or a shut-down socket.
    ::shutdown(impl.acceptor.native_handle(), SHUT_RDWR);
    // Joined first, so that no socket or thread is added once the lists below are dealt with.
    impl.accept_thread.join();
    std::list<std::thread> threads;
    {
        std::lock_guard lock(impl.mutex);
        asio::error_code ec;
        // Wakes connection threads that are blocked reading or writing.
        for (auto& s : impl.sockets) s->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        threads.swap(impl.threads);
    }
    // Joined without the lock, because a connection thread may still need the mutex to finish its
    // request.
    for (auto& t : threads) t.join();
}

auto HttpsServer::connect_to(const std::vector<std::string>& names) const
    -> std::vector<std::pair<std::string, std::string>> {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& n : names) out.emplace_back(n + ":443", "127.0.0.1:" + std::to_string(port_));
    return out;
}

void HttpsServer::route(const std::string& path, Route r) {
    // The route is captured by value, so later changes to the caller's object have no effect.
    route(path, Handler([r](const RecordedRequest&) { return r; }));
}

void HttpsServer::route(const std::string& path, Handler h) {
    std::lock_guard lock(impl_->mutex);
    // The leading space stands for an empty host, the key find tries second. Setting a path again
    // replaces its handler.
    impl_->routes[" " + path] = std::move(h);
}

void HttpsServer::route(const std::string& host, const std::string& path, Handler h) {
    std::lock_guard lock(impl_->mutex);
    // The host must be given in lower case and without a port, the form serve brings the Host
    // header into.
    impl_->routes[host + " " + path] = std::move(h);
}

auto HttpsServer::requests() const -> std::vector<RecordedRequest> {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

// Empties the records only; the connection count goes on.
void HttpsServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->records.clear();
}

}  // namespace pv::test
