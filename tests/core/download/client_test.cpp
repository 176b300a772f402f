/*
 * Tests the download client in two layers. The first tables call the address filter, the redirect
 * rules and the error classification directly, without a network. The later tests start a loopback
 * HTTPS server, let Net build both clients against it and run fetch through Net::get, which ends
 * in an Outcome with either a full body or a classified error. Both layers share k_policy and
 * compare errors by their display text, so a changed message breaks tests in both.
 */
#include "core/download/client.h"

#include "core/error/display.h"
#include "core/runtime/runtime.h"
#include "tests/support/https_server.h"

#include <gtest/gtest.h>

#include <thread>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

using test::HttpsServer;
using test::RecordedRequest;
using test::Route;

// A bad address is reported as a failure but still returns an empty Url, so the caller never
// dereferences a failed parse.
auto url(const std::string& text) -> Url {
    auto parsed = parse_url(text);
    EXPECT_THAT(parsed, IsOk()) << text;
    return parsed ? *parsed : Url{};
}

// make_address throws on malformed text, so a typo in a table stops the test.
auto ip(const char* text) -> asio::ip::address { return asio::ip::make_address(text); }

// The table sits on range borders, where a wrong prefix length would show.
TEST(IsPublicIp, EveryPrivateRangeAndTheEmbeddedV4Forms) {
    struct Case {
        const char* address;
        bool is_public;
    };
    const Case cases[] = {
        {"0.1.2.3", false},         {"10.255.0.1", false},     {"100.64.0.1", false},     {"100.127.255.255", false},
        {"100.128.0.1", true},      {"127.0.0.1", false},      {"169.254.9.9", false},    {"172.16.0.1", false},
        {"172.31.255.255", false},  {"172.32.0.1", true},      {"192.0.0.8", false},      {"192.0.2.1", false},
        {"192.168.1.1", false},     {"198.18.0.1", false},     {"198.19.255.255", false}, {"198.20.0.1", true},
        {"198.51.100.7", false},    {"203.0.113.9", false},    {"224.0.0.1", false},      {"239.255.255.255", false},
        {"240.0.0.1", false},       {"255.255.255.255", false}, {"93.184.216.34", true},  {"8.8.8.8", true},
        {"::", false},              {"::1", false},            {"ff02::1", false},        {"fc00::1", false},
        {"fd12:3456::1", false},    {"fe80::1", false},        {"fec0::1", false},        {"fe00::1", true},
        {"2001:db8::1", false},     {"2001:db9::1", true},     {"100::1", false},         {"100:0:0:1::1", true},
        {"2606:2800:220:1::", true}, {"::ffff:10.0.0.1", false}, {"::ffff:93.184.216.34", true},
        {"64:ff9b::c0a8:101", false}, {"64:ff9b::5db8:d822", true}, {"::10.0.0.1", true}, {"::0.0.0.2", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_public_ip(ip(c.address)), c.is_public) << c.address;
}

// The flag tells whether the host is on the allowed list. Only for other hosts are non-public
// addresses removed.
TEST(FilterResolved, KeepsPublicAddressesForOtherHostsAndAllForAllowedOnes) {
    const std::vector<asio::ip::address> mixed = {ip("10.0.0.1"), ip("93.184.216.34"), ip("::1"), ip("2606:2800::1")};
    auto kept = filter_resolved("m.example.net", false, mixed);
    ASSERT_THAT(kept, IsOk());
    // Private entries are dropped one by one and the rest keep their order; one bad address does
    // not refuse the whole name.
    EXPECT_EQ(*kept, (std::vector<asio::ip::address>{ip("93.184.216.34"), ip("2606:2800::1")}));
    EXPECT_EQ(filter_resolved("dl.example.org", true, mixed).value(), mixed);
    auto none = filter_resolved("p.example.net", false, {ip("10.0.0.1"), ip("127.0.0.1")});
    ASSERT_THAT(none, IsError());
    EXPECT_EQ(none.error(), "p.example.net zeigt auf keine öffentliche Adresse");
    // An allowed host still needs at least one address.
    EXPECT_THAT(filter_resolved("dl.example.org", true, {}), IsError());
}

// The flag beside a host tells whether its redirects may lead to hosts outside the list; here only
// mirrors.example.org has it. The policy is const and shared, so both clients and the direct tests
// use the same object.
const auto k_policy = std::make_shared<const HostPolicy>(HostPolicy{
    .allowed = {{"dl.example.org", false}, {"mirrors.example.org", true}, {"cat.example.org", false}},
    .allow_loopback_http = false,
});

// The second field of RedirectRule makes a rule strict: then even a mirror host may not lead
// outside the list.
TEST(RedirectPolicy, TableOverBothClients) {
    const RedirectRule mirror{k_policy, false};
    const RedirectRule strict{k_policy, true};
    struct Case {
        const RedirectRule* rule;
        const char* from;
        const char* to;
        const char* expected;
    };
    // Leaving the list needs a mirror start, a rule that is not strict, and a target that uses
    // https on the default port with a public-looking name. "cdn.internal" and a bare IP address
    // fail the last point. Messages leave out the query and the user part, so "?k" and "u:p@" do
    // not appear. A start host missing from the list is refused under its own name, even when the
    // target is allowed.
    const Case cases[] = {
        {&mirror, "https://mirrors.example.org/f", "https://cdn.example.net/f", "ok"},
        {&strict, "https://mirrors.example.org/f", "https://cdn.example.net/f", "Host nicht erlaubt: cdn.example.net"},
        {&mirror, "https://dl.example.org/f", "https://cdn.example.net/f", "Host nicht erlaubt: cdn.example.net"},
        {&mirror, "https://dl.example.org/f", "https://cat.example.org/f", "ok"},
        {&strict, "https://dl.example.org/f", "https://cat.example.org/f", "ok"},
        {&mirror, "https://mirrors.example.org/f", "https://cdn.internal/f", "Host nicht erlaubt: cdn.internal"},
        {&mirror, "https://mirrors.example.org/f", "https://93.184.216.34/f", "Host nicht erlaubt: 93.184.216.34"},
        {&mirror, "https://mirrors.example.org/f", "https://cdn.example.net:8443/f",
         "Host nicht erlaubt: cdn.example.net:8443"},
        {&mirror, "https://mirrors.example.org/f", "http://cdn.example.net/f?k",
         "unsichere Adresse: http://cdn.example.net/f"},
        {&strict, "https://dl.example.org/f", "http://dl.example.org/f", "unsichere Adresse: http://dl.example.org/f"},
        {&mirror, "https://mirrors.example.org/f", "https://u:p@cdn.example.net/f",
         "unsichere Adresse: https://cdn.example.net/f"},
        {&mirror, "https://other.example.org/f", "https://dl.example.org/f", "Host nicht erlaubt: other.example.org"},
    };
    for (const auto& c : cases) {
        // The list of previous addresses includes the original request, so one entry means this is
        // the first redirect.
        const std::vector<Url> previous = {url(c.from)};
        const auto next = url(c.to);
        auto r = redirect_policy(*c.rule, RedirectAttempt{next, previous});
        EXPECT_EQ(r ? std::string("ok") : display_text(r.error()), c.expected) << c.from << " -> " << c.to;
    }
    // The chain's first address decides: a mirror may send on to another public host.
    const std::vector<Url> chain = {url("https://mirrors.example.org/f"), url("https://a.example.net/f")};
    EXPECT_THAT(redirect_policy(mirror, RedirectAttempt{url("https://b.example.net/f"), chain}), IsOk());
    // Nine earlier addresses are the original request and eight redirects, so this ninth redirect
    // passes. With a tenth entry the next redirect is the tenth and is refused.
    std::vector<Url> nine(9, url("https://dl.example.org/f"));
    EXPECT_THAT(redirect_policy(strict, RedirectAttempt{url("https://dl.example.org/g"), nine}), IsOk());
    nine.push_back(url("https://dl.example.org/f"));
    auto ten = redirect_policy(strict, RedirectAttempt{url("https://cat.example.org/g"), nine});
    ASSERT_THAT(ten, IsError());
    // The message names the host the redirect wanted to reach, not the one that sent it.
    EXPECT_EQ(display_text(ten.error()), "Netzwerkfehler bei cat.example.org: zu viele Weiterleitungen");
    EXPECT_FALSE(std::get<DownloadError::Network>(ten.error().value).retryable);
    // Without an earlier address there is no start host to judge, and the redirect is refused even
    // though its target is on the list.
    auto empty = redirect_policy(strict, RedirectAttempt{url("https://dl.example.org/g"), {}});
    ASSERT_THAT(empty, IsError());
    EXPECT_TRUE(empty.error().is<DownloadError::HostNotAllowed>());
}

// A failure is a phase plus a chain of causes, outermost first. Classification joins the texts
// with ": " and decides whether a retry makes sense.
TEST(ClassifyDownloadError, CauseChains) {
    auto link = [](std::string text) { return HttpFailureLink{.text = std::move(text), .blocked = {}, .timed_out = false}; };
    // Wraps a refused redirect in a link with a filler text, to show that the wrapped error is
    // used and the text is not.
    auto blocked = [](DownloadError e) { return HttpFailureLink{.text = "x", .blocked = BlockedRedirect{std::move(e)}}; };
    struct Case {
        HttpFailure failure;
        std::string expected;
        bool retryable;  // for Network results
    };
    // Timeout, Connect and Transfer are retryable, Request and Protocol are not. A timed_out mark
    // on an inner link turns even Protocol into a retryable error, as in the second case. A
    // blocked redirect anywhere in the chain wins over the texts and comes back as its own error.
    // TooLarge is no redirect refusal, so it falls back to "Host nicht erlaubt" with the request's
    // host.
    const Case cases[] = {
        {{HttpFailurePhase::Timeout, {link("Timeout was reached")}}, "Netzwerkfehler bei h: Timeout was reached", true},
        {{HttpFailurePhase::Protocol, {link("a"), HttpFailureLink{.text = "b", .blocked = {}, .timed_out = true}}},
         "Netzwerkfehler bei h: a: b", true},
        {{HttpFailurePhase::Connect, {link("Couldn't connect"), link("x zeigt auf keine öffentliche Adresse")}},
         "Netzwerkfehler bei h: Couldn't connect: x zeigt auf keine öffentliche Adresse", true},
        {{HttpFailurePhase::Transfer, {link("recv"), link("c1"), link("c2"), link("c3")}},
         "Netzwerkfehler bei h: recv: c1: c2: c3", true},
        {{HttpFailurePhase::Request, {link("bad request")}}, "Netzwerkfehler bei h: bad request", false},
        {{HttpFailurePhase::Protocol, {link("weird")}}, "Netzwerkfehler bei h: weird", false},
        {{HttpFailurePhase::Redirect, {link("outer"), blocked(DownloadError::HostNotAllowed{"cdn.example.net"})}},
         "Host nicht erlaubt: cdn.example.net", false},
        {blocked_redirect_failure(DownloadError::InsecureUrl{"http://a/"}), "unsichere Adresse: http://a/", false},
        {blocked_redirect_failure(DownloadError::Network{"t", "zu viele Weiterleitungen", false}),
         "Netzwerkfehler bei t: zu viele Weiterleitungen", false},
        {blocked_redirect_failure(DownloadError::TooLarge{5}), "Host nicht erlaubt: h", false},
    };
    for (const auto& c : cases) {
        auto e = classify_download_error("h", c.failure);
        EXPECT_EQ(display_text(e), c.expected);
        // Other error kinds carry no retryable flag, so the value in the table is not looked at
        // for them.
        if (auto* n = e.get_if<DownloadError::Network>()) {
            EXPECT_EQ(n->retryable, c.retryable) << c.expected;
        }
    }
    EXPECT_EQ(debug_text(BlockedRedirect{DownloadError::HostNotAllowed{"a"}}), "BlockedRedirect(HostNotAllowed(\"a\"))");
}

// ---------------------------------------------------------------------------
// Against the loopback server

struct Outcome {
    std::uint16_t status = 0;
    std::string body;
    // Host of the address that answered, which differs from the requested one after a redirect.
    std::string final_host;
    // Set when sending or reading fails. In the second case status and body may already hold what
    // arrived before.
    std::optional<DownloadError> error;
};

// The client is taken as a pointer and must outlive the task. The other parameters are passed by
// value, so the coroutine frame owns them across suspensions.
auto fetch(const HttpClient* client, Url address, HttpHeaders headers, CancellationToken cancel) -> Task<Outcome> {
    Outcome out;
    // Taken before address is moved into the request. Errors are classified under this first host,
    // even when a later hop failed.
    const auto host = host_text(address);
    HttpRequest request{std::move(address), std::move(headers), cancel};
    auto response = co_await client->send(std::move(request));
    if (!response) {
        out.error = classify_download_error(host, response.error());
        co_return out;
    }
    out.status = response->status();
    out.final_host = host_text(response->url());
    for (;;) {
        // The result has two layers: a failed outer value is a read error, and an empty inner one
        // marks the end of the body.
        auto chunk = co_await response->next_chunk();
        if (!chunk) {
            out.error = classify_download_error(host, chunk.error());
            co_return out;
        }
        if (!*chunk) break;
        out.body += **chunk;
    }
    co_return out;
}

struct Net {
    // Declared before clients and so destroyed after them.
    std::shared_ptr<Runtime> runtime = make_runtime({.worker_threads = 4});
    std::shared_ptr<HttpClients> clients;

    // Trust anchors, connection map and resolver always come from here; a test can set the other
    // options, such as the timeouts.
    Net(const HttpsServer& server, HttpClientOptions options = {}) {
        options.trust_anchors = server.ca_file();
        // Connections to these names go to the loopback server, whatever the resolver says.
        options.connect_to = server.connect_to({"dl.example.org", "mirrors.example.org", "cat.example.org",
                                                "cdn.example.net", "private.example.net", "next.example.net"});
        // The answers feed only the address filter. Most names get a public address so that they
        // pass, while private.example.net gets nothing but private ones and must fail.
        options.resolver = [](const std::string& name) -> std::expected<std::vector<asio::ip::address>, std::string> {
            if (name == "private.example.net") return std::vector{ip("10.1.2.3"), ip("127.0.0.1")};
            if (name == "mixed.example.net") return std::vector{ip("10.1.2.3"), ip("93.184.216.34")};
            return std::vector{ip("93.184.216.34")};
        };
        // value() throws if the clients cannot be built, so a Net never exists without them.
        clients = build_http_clients("1.2.3", k_policy, nullptr, std::make_shared<const HttpClientOptions>(options))
                      .value();
    }
    // Blocks the calling thread until the download ends, which keeps the client reference valid
    // for the whole task. It may be called from several threads at once.
    auto get(const HttpClient& client, const std::string& address, HttpHeaders headers = {},
             CancellationToken cancel = {}) -> Outcome {
        return runtime->block_on(fetch(&client, url(address), std::move(headers), cancel));
    }
};

auto error_text(const Outcome& o) -> std::string { return o.error ? display_text(*o.error) : "ok"; }

// Checks over real connections the same limit that RedirectPolicy checks directly.
TEST(HttpClients, NineRedirectsFollowedTheTenthRefusedNamingItsHost) {
    HttpsServer server;
    for (int i = 0; i < 10; ++i)
        server.route("/hop" + std::to_string(i),
                     Route{.status = 302, .location = "https://cat.example.org/hop" + std::to_string(i + 1)});
    server.route("/hop9", Route{.status = 302, .location = "https://cat.example.org/hop10"});
    server.route("/hop10", Route{.body = "end"});
    Net net(server);
    for (const auto* client : {&net.clients->mirror_client, &net.clients->strict_client}) {
        // From /hop1 to /hop10 there are nine redirects; starting at /hop0 makes it ten, and the
        // last is refused before /hop10 is requested.
        auto nine = net.get(*client, "https://dl.example.org/hop1");
        EXPECT_EQ(error_text(nine), "ok");
        EXPECT_EQ(nine.body, "end");
        auto ten = net.get(*client, "https://dl.example.org/hop0");
        EXPECT_EQ(error_text(ten), "Netzwerkfehler bei cat.example.org: zu viele Weiterleitungen");
        ASSERT_TRUE(ten.error);
        EXPECT_FALSE(std::get<DownloadError::Network>(ten.error->value).retryable);
    }
}

// Only the mirror client may follow a mirror to an unlisted host; unsuitable targets are refused
// by both clients.
TEST(HttpClients, MirrorRedirectOnlyOnTheMirrorClientAndRefusedTargets) {
    HttpsServer server;
    // Routes are bound to a host here because both hosts use the path /f. A shared route would
    // send the second host back to itself.
    server.route("mirrors.example.org", "/f", [](const RecordedRequest&) {
        return Route{.status = 302, .location = "https://cdn.example.net/f"};
    });
    server.route("cdn.example.net", "/f", [](const RecordedRequest&) { return Route{.body = "mirrored"}; });
    const char* refused[][2] = {
        {"/http", "http://cdn.example.net/f"},
        {"/port", "https://cdn.example.net:8443/f"},
        {"/label", "https://cdn.internal/f"},
        {"/ip", "https://93.184.216.34/f"},
    };
    // Bound to a path only, so they also answer for mirrors.example.org.
    for (auto& [path, target] : refused) server.route(path, Route{.status = 301, .location = target});
    Net net(server);
    auto followed = net.get(net.clients->mirror_client, "https://mirrors.example.org/f");
    EXPECT_EQ(error_text(followed), "ok");
    EXPECT_EQ(followed.body, "mirrored");
    EXPECT_EQ(followed.final_host, "cdn.example.net");
    EXPECT_EQ(error_text(net.get(net.clients->strict_client, "https://mirrors.example.org/f")),
              "Host nicht erlaubt: cdn.example.net");
    const char* expected[] = {"unsichere Adresse: http://cdn.example.net/f", "Host nicht erlaubt: cdn.example.net:8443",
                              "Host nicht erlaubt: cdn.internal", "Host nicht erlaubt: 93.184.216.34"};
    // expected runs parallel to refused, so a new target needs its message at the same index.
    for (size_t i = 0; i < std::size(refused); ++i)
        for (const auto* client : {&net.clients->mirror_client, &net.clients->strict_client})
            EXPECT_EQ(error_text(net.get(*client, std::string("https://mirrors.example.org") + refused[i][0])),
                      expected[i]);
}

// The redirect itself is permitted by name; the refusal comes later, when the name resolves to
// private addresses only.
TEST(HttpClients, PrivateOnlyMirrorNameFailsRetryableWithoutAConnection) {
    HttpsServer server;
    server.route("/f", Route{.status = 302, .location = "https://private.example.net/f"});
    Net net(server);
    // Counted before the request, so the check below sees just this download's connections.
    auto before = server.connections();
    auto r = net.get(net.clients->mirror_client, "https://mirrors.example.org/f");
    ASSERT_TRUE(r.error);
    // Null when the error is of another kind, hence the fatal check before it is used.
    auto* n = r.error->get_if<DownloadError::Network>();
    ASSERT_TRUE(n) << error_text(r);
    EXPECT_TRUE(n->retryable);
    // Searched for and not compared whole, because the outer links of the chain add their own text
    // in front.
    EXPECT_NE(n->message.find("private.example.net zeigt auf keine öffentliche Adresse"), std::string::npos);
    // One connection for the first hop, none for the private name.
    EXPECT_EQ(server.connections() - before, 1u);
    // The request log confirms that nothing was sent for the private name.
    for (const auto& req : server.requests()) EXPECT_NE(req.host, "private.example.net");
}

TEST(HttpClients, UserAgentRangeAcrossARedirectAndAlpnOffer) {
    HttpsServer server;
    // A relative Location is resolved against the current host.
    server.route("/start", Route{.status = 307, .location = "/file"});
    // The etag equals the If-Range value sent below, so the server answers with the part and
    // status 206 instead of the full body.
    server.route("/file", Route{.body = "0123456789", .etag = "\"e1\""});
    Net net(server);
    auto r = net.get(net.clients->strict_client, "https://dl.example.org/start",
                     {{"Range", "bytes=4-"}, {"If-Range", "\"e1\""}});
    EXPECT_EQ(error_text(r), "ok");
    EXPECT_EQ(r.status, 206);
    // Offset 4 in "0123456789" leaves "456789".
    EXPECT_EQ(r.body, "456789");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& req : requests) {
        EXPECT_EQ(req.header("user-agent"), "PlovanStudio/1.2.3");
        // Checked on both requests: the range has to survive the redirect, or the second answer
        // would be the whole file.
        EXPECT_EQ(req.header("range"), "bytes=4-");
        // No compressed body is asked for, so the byte offsets count in the file's own bytes.
        EXPECT_FALSE(req.header("accept-encoding"));
        EXPECT_EQ(req.alpn_offered, (std::vector<std::string>{"h2", "http/1.1"}));
    }
}

// Three time limits in one test: silence before or after the headers, slow but steady data, and a
// handshake that never ends.
TEST(HttpClients, ReadLimitOnSilenceTrickleOutlivesItHandshakeWithinConnectLimit) {
    HttpsServer server;
    server.route("/silent", Route{.silent = true});
    server.route("/stall", Route{.body = "abc", .stall_after_headers = true});
    // The gaps of 20 ms stay well below the read limit of 300 ms. The limit therefore measures
    // silence, not the length of the whole download, and all 640 bytes arrive.
    server.route("/trickle", Route{.body = std::string(40 * 16, 'x'), .trickle_gap = std::chrono::milliseconds(20)});
    Net net(server, HttpClientOptions{.connect_timeout = std::chrono::milliseconds(500),
                                      .read_timeout = std::chrono::milliseconds(300)});
    for (const char* path : {"/silent", "/stall"}) {
        auto r = net.get(net.clients->strict_client, std::string("https://dl.example.org") + path);
        ASSERT_TRUE(r.error) << path;
        auto* n = r.error->get_if<DownloadError::Network>();
        ASSERT_TRUE(n) << error_text(r);
        EXPECT_TRUE(n->retryable) << path;
    }
    auto trickle = net.get(net.clients->strict_client, "https://dl.example.org/trickle");
    EXPECT_EQ(error_text(trickle), "ok");
    EXPECT_EQ(trickle.body.size(), 640u);

    HttpsServer hanging(test::ServerMode::HangHandshake);
    // The read limit of 60 seconds is far away, so the connect limit of 300 ms runs out first. It
    // has to cover the TLS handshake too.
    Net hung(hanging, HttpClientOptions{.connect_timeout = std::chrono::milliseconds(300),
                                        .read_timeout = std::chrono::milliseconds(60'000)});
    auto r = hung.get(hung.clients->strict_client, "https://dl.example.org/x");
    ASSERT_TRUE(r.error);
    auto* n = r.error->get_if<DownloadError::Network>();
    ASSERT_TRUE(n) << error_text(r);
    EXPECT_TRUE(n->retryable);
    // The server did accept a connection, so the failure came after connecting and not from an
    // unreachable port.
    EXPECT_GE(hanging.connections(), 1u);
}

// The route never answers, so the request is still waiting when the cancel arrives from another
// thread.
TEST(HttpClients, CancelDropsAWaitingRequest) {
    HttpsServer server;
    server.route("/silent", Route{.silent = true});
    Net net(server);
    CancellationToken token;
    // The token is captured by copy, and copies share their state: cancelling this one is visible
    // through token below.
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token.cancel();
    });
    auto r = net.get(net.clients->strict_client, "https://dl.example.org/silent", {}, token);
    // Joined before the first fatal check. Leaving the test with a joinable thread would end the
    // whole program.
    canceller.join();
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(token.is_cancelled());
}

// Mixed-up or lost chunks between parallel downloads would show as a wrong letter or a wrong
// length.
TEST(HttpClients, ManyRequestsFromManyThreadsKeepTheirBodies) {
    HttpsServer server;
    for (int i = 0; i < 8; ++i) {
        std::string body;
        // Each body is the alphabet repeated from its own start letter, so at any position the
        // eight bodies all differ.
        for (int j = 0; j < 50'000; ++j) body += static_cast<char>('a' + (i + j) % 26);
        server.route("/b" + std::to_string(i), Route{.body = body});
    }
    Net net(server);
    std::vector<std::thread> threads;
    // Threads count successes here and the main thread checks the sum once, so no assertion runs
    // inside a thread.
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 8; ++k) {
                // Over its eight rounds each thread fetches each body once, and in the same round
                // no two threads want the same one. Thread 3 starts with body 3 and ends with body
                // 2.
                const int i = (t + k) % 8;
                // Switching clients every round puts load on both at the same time.
                const auto& client = k % 2 ? net.clients->mirror_client : net.clients->strict_client;
                auto r = net.get(client, "https://dl.example.org/b" + std::to_string(i));
                bool ok = !r.error && r.body.size() == 50'000;
                for (int j = 0; ok && j < 50'000; ++j) ok = r.body[j] == static_cast<char>('a' + (i + j) % 26);
                if (ok) ++good;
            }
        });
    // The threads use net and good by reference, so they must end before either goes away or is
    // read.
    for (auto& t : threads) t.join();
    // Eight threads with eight downloads each.
    EXPECT_EQ(good.load(), 64);
}

// The user agent is checked when the client is built, not at the first request. A line break would
// start a new header and is refused, as is the control character 127, while a tab is permitted
// inside a header value.
TEST(HttpClients, UserAgentMustBeAHeaderValue) {
    // One network thread serves all three attempts, so the refused ones must leave it usable for
    // the last.
    auto net = make_network_thread({});
    EXPECT_THAT(build_http_client("PlovanStudio/1\r\nX: y", k_policy, true, net), IsError());
    EXPECT_THAT(build_http_client(std::string("PlovanStudio/1") + char(127), k_policy, true, net), IsError());
    EXPECT_THAT(build_http_client("PlovanStudio/1\tok", k_policy, true, net), IsOk());
}

}  // namespace
}  // namespace pv
