/*
 * Drives the download code against a local HTTPS server, after checking its header parsers, retry
 * timing and part records on their own. A typical test registers a route, builds a request with
 * Fixture, blocks until the download ends, and then compares the files on disk with the requests
 * the server saw, the network log and the events. What carries over between attempts is the part
 * file and the JSON record beside it, so many tests plant or inspect that pair. The last test
 * kills a downloading child process again and again over one directory to show that the pair
 * survives it.
 */
#include "core/download/fetch.h"

#include "core/download/part_meta.h"
#include "core/error/display.h"
#include "core/runtime/runtime.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpsServer;
using test::RecordedRequest;
using test::Route;

// value() throws when the text does not parse, so a mistyped address fails the test here and not
// later as a download error.
auto url(const std::string& text) -> Url { return parse_url(text).value(); }

auto sha(const std::string& data) -> std::array<std::uint8_t, 32> {
    std::array<std::uint8_t, 32> out{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
    return out;
}

// Reads in binary mode so that bytes arrive unchanged. A file that cannot be opened gives an empty
// string, which then fails the comparison with a non-empty body.
auto slurp(const fs::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using test::put;

// Cancels once the download has reached the state a test is about, however slow
// the machine: a fixed sleep would cancel before the first request under load.
class CancelWhen {
public:
    // The predicate runs on the new thread while the download is under way, so whatever it reads
    // must be locked or otherwise fit for use from two threads, and must outlive this object.
    explicit CancelWhen(CancellationToken token, std::function<bool()> reached)
        : thread_([token, reached = std::move(reached)] {
              // After 20 seconds the token is cancelled even if the state was not reached, so a
              // broken download ends in a failed expectation instead of a hanging test.
              const auto give_up = std::chrono::steady_clock::now() + 20s;
              while (!reached() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(2ms);
              token.cancel();
          }) {}
    // Blocks until the predicate has held or the 20 seconds are over. Tests therefore give the
    // object a scope of its own, and what the predicate captured by reference is still alive when
    // the thread ends.
    ~CancelWhen() { thread_.join(); }
    CancelWhen(const CancelWhen&) = delete;
    auto operator=(const CancelWhen&) -> CancelWhen& = delete;

private:
    // Started in the constructor's initializer list, so polling begins before the statement after
    // the declaration runs.
    std::thread thread_;
};

// The letters A to W repeat every 23 bytes. Byte 400 is 'J' (400 % 23 = 9), not 'A', so a body
// written from the wrong offset differs from the expected one.
auto body_of(size_t n) -> std::string {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + i % 23);
    return s;
}

TEST(HeaderParsers, ContentLengthRetryAfterAndContentRange) {
    struct Len {
        std::optional<std::string_view> in;
        std::optional<std::uint64_t> out;
    };
    // A leading plus is accepted, but blanks are not trimmed. The largest 64-bit value passes, and
    // one more gives no value instead of wrapping round to 0.
    const Len lengths[] = {{"0", 0}, {"+12", 12}, {"18446744073709551615", 18446744073709551615ull},
                           {"18446744073709551616", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
                           {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto& c : lengths) EXPECT_EQ(parse_content_length(c.in), c.out) << c.in.value_or("<none>");
    // Blanks around the number are trimmed here, unlike for the content length. The date form of
    // the header gives no value, which leaves the pause to the schedule.
    const Len afters[] = {{" 5 ", 5}, {"120", 120}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : afters) EXPECT_EQ(parse_retry_after(c.in), c.out) << *c.in;
    struct Range {
        std::string_view in;
        bool valid;
        std::uint64_t start;
        std::optional<std::uint64_t> total;
    };
    // Only the start and the total count. The end may be nonsense, as in "7 -x/ 9", but the dash
    // and the slash must be there. A total that is "*" or not a number leaves the range valid with
    // an unknown total.
    const Range ranges[] = {
        {"bytes 400-999/1000", true, 400, 1000}, {" bytes 400-999/* ", true, 400, std::nullopt},
        {"bytes  7 -x/ 9 ", true, 7, 9},         {"bytes 1-2/abc", true, 1, std::nullopt},
        {"bytes 400-999", false, 0, {}},         {"bytes x-1/2", false, 0, {}},
        {"items 1-2/3", false, 0, {}},           {"bytes", false, 0, {}},
        {"bytes 12/20", false, 0, {}},
    };
    for (const auto& c : ranges) {
        auto r = parse_content_range(c.in);
        // ASSERT stops the test on a mismatch, and the rows that are rightly refused skip the
        // field checks.
        ASSERT_EQ(r.has_value(), c.valid) << c.in;
        if (r) {
            EXPECT_EQ(r->start, c.start) << c.in;
            EXPECT_EQ(r->total, c.total) << c.in;
        }
    }
    EXPECT_FALSE(parse_content_range(std::nullopt));
}

TEST(RetryPause, OwnWaitThenScheduleThenItsLastThenOneSecond) {
    const std::vector<std::chrono::milliseconds> schedule = {1000ms, 4000ms, 15000ms};
    struct Case {
        std::vector<std::chrono::milliseconds> schedule;
        std::uint32_t attempt;
        std::optional<std::chrono::milliseconds> own;
        std::chrono::milliseconds expected;
    };
    // Attempts count from 1: attempt 2 takes the second entry, 4000 ms, and attempt 7 stays on the
    // last, 15000 ms. A wait passed in as the third argument wins over the schedule even when it
    // is 0 ms, so zero must not be read as absent.
    const Case cases[] = {
        {schedule, 1, std::nullopt, 1000ms}, {schedule, 2, std::nullopt, 4000ms}, {schedule, 3, std::nullopt, 15000ms},
        {schedule, 7, std::nullopt, 15000ms}, {schedule, 1, 2500ms, 2500ms},      {schedule, 3, 0ms, 0ms},
        {{}, 1, std::nullopt, 1000ms},        {{}, 5, std::nullopt, 1000ms},
    };
    for (const auto& c : cases) EXPECT_EQ(retry_pause(c.schedule, c.attempt, c.own), c.expected) << c.attempt;
}

TEST(PartMeta, PathObjectOrArrayAnyFaultIsNoRecord) {
    test::TempDir dir;
    const auto part = dir.path() / "abc.part";
    EXPECT_EQ(part_meta_path(part), dir.path() / "abc.part.json");
    // The part holds 400 bytes, so a row yields either 400 for an accepted record or 0 for a start
    // from the beginning.
    put(part, std::string(400, 'x'));
    struct Case {
        std::string record;
        std::uint64_t resumable;
    };
    // A record counts only if the whole text parses, the address matches to the letter and the
    // size is the 1000 asked for. The order of keys and unknown keys do not matter, and an array
    // is read by position. The row with size 400 equals the part's length and is still refused,
    // because it is compared with the expected size. A repeated key, trailing text or a cut-off
    // record gives 0.
    const Case cases[] = {
        {R"({"url":"https://dl.example.org/a","etag":"\"e\"","lastModified":null,"expectedSize":1000})", 400},
        {R"( {"expectedSize":1000,"url":"https://dl.example.org/a","other":[1]} )", 400},
        {R"(["https://dl.example.org/a",null,"Tue, 1 Jan",1000])", 400},
        {R"({"url":"https://DL.example.org/a","expectedSize":1000})", 0},
        {R"({"url":"https://dl.example.org/a","expectedSize":999})", 0},
        {R"({"url":"https://dl.example.org/a","expectedSize":400})", 0},
        {R"({"url":"https://dl.example.org/a"})", 0},
        {R"({"url":"https://dl.example.org/a","url":"x","expectedSize":1000})", 0},
        {R"({"url":"https://dl.example.org/a","expectedSize":1000} x)", 0},
        {R"({"url":"https://dl.example.org/a","expec)", 0},
    };
    for (const auto& c : cases) {
        put(part_meta_path(part), c.record);
        EXPECT_EQ(resumable_bytes(part, "https://dl.example.org/a", 1000), c.resumable) << c.record;
    }
    // The part is still there with its 400 bytes, but without a record nothing tells which file
    // they belong to, so none of them are used.
    fs::remove(part_meta_path(part));
    EXPECT_EQ(resumable_bytes(part, "https://dl.example.org/a", 1000), 0u);
}

// ---------------------------------------------------------------------------

const auto k_policy = std::make_shared<const HostPolicy>(HostPolicy{
    .allowed = {{"dl.example.org", false}, {"mirrors.example.org", true}}, .allow_loopback_http = false});

// Members are released in reverse order, so the clients go before the log, the runtime and the
// server they were built around. Keep that order when adding members.
struct Fixture {
    HttpsServer server;
    test::TempDir dir;
    std::shared_ptr<Runtime> runtime = make_runtime({.worker_threads = 2});
    std::shared_ptr<NetworkLog> log = load_network_log(dir.path() / "network-log.json");
    std::shared_ptr<HttpClients> clients;
    std::vector<DownloadEvent> events;
    std::mutex events_mutex;

    // The client trusts the server's own CA file and sends both example host names to the local
    // port, so tests use real-looking addresses without DNS. The read timeout of 2 seconds bounds
    // a test whose server stops sending.
    Fixture() {
        HttpClientOptions options;
        options.trust_anchors = server.ca_file();
        options.connect_to = server.connect_to({"dl.example.org", "mirrors.example.org"});
        options.read_timeout = 2000ms;
        clients = build_http_clients("1.0.0", k_policy, log, std::make_shared<const HttpClientOptions>(options)).value();
    }

    // Blocks the test thread until the coroutine ends. The default token is not cancelled by
    // anyone, so passing one is needed only in cancel tests.
    auto fetch(std::uint64_t limit, const std::string& address, CancellationToken cancel = {})
        -> std::expected<std::string, DownloadError> {
        return runtime->block_on(fetch_bytes(limit, *clients, url(address), cancel, RequestPurpose::Catalog));
    }

    // Only names the paths: the downloads directory is left uncreated, which lets a test see
    // whether a refused download touched the disk. Size and digest come from the given body, so a
    // server that sends anything else must fail. Three delays fit the three pauses between four
    // attempts.
    auto request(const std::string& body, std::string path = "/a.zip") -> DownloadRequest {
        DownloadRequest r;
        r.url = url("https://dl.example.org" + path);
        r.part_path = dir.path() / "downloads" / "abc.part";
        r.final_path = dir.path() / "downloads" / "abc.zip";
        r.file_name = "a.zip";
        r.retry_delays = {10ms, 20ms, 30ms};
        r.expected_size = body.size();
        r.expected_sha256 = sha(body);
        r.max_attempts = 4;
        return r;
    }

    // Events pile up over several calls on one fixture, so counts cover all downloads made so far.
    auto download(const DownloadRequest& r, CancellationToken cancel = {})
        -> std::expected<DownloadedArtifact, DownloadError> {
        DownloadEvents sink = [this](const DownloadEvent& e) {
            // The sink may run on a runtime thread while a canceller looks through the list, so
            // both take this lock.
            std::lock_guard lock(events_mutex);
            events.push_back(e);
        };
        return runtime->block_on(download_with_retries(sink, *clients, runtime->blocking_pool(), r, cancel));
    }

    template <class T>
    auto count() -> size_t {
        // Takes the mutex itself. It is not recursive, so calling this with events_mutex already
        // held would deadlock.
        std::lock_guard lock(events_mutex);
        return std::ranges::count_if(events, [](const DownloadEvent& e) { return std::holds_alternative<T>(e.value); });
    }
};

// Folds success and failure into one string, so a single comparison shows either the byte count or
// the error text.
auto text(const std::expected<std::string, DownloadError>& r) -> std::string {
    return r ? "ok:" + std::to_string(r->size()) : display_text(r.error());
}

TEST(FetchBytes, LimitsRefusalsAndRetries) {
    Fixture f;
    // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99.
    f.server.route("/exact", Route{.body = std::string(100, 'a')});
    // The body is announced with 101 bytes and then held back, so the refusal has to come from the
    // announced length and not from counting bytes.
    f.server.route("/announced", Route{.body = std::string(101, 'a'), .stall_after_headers = true});
    f.server.route("/missing", Route{.status = 404});
    EXPECT_EQ(text(f.fetch(100, "https://dl.example.org/exact")), "ok:100");
    EXPECT_EQ(text(f.fetch(99, "https://dl.example.org/exact")), "Antwort größer als erlaubt (99 Bytes)");
    EXPECT_EQ(text(f.fetch(100, "https://dl.example.org/announced")), "Antwort größer als erlaubt (100 Bytes)");
    EXPECT_EQ(text(f.fetch(100, "https://dl.example.org/missing")), "HTTP-Status 404 von dl.example.org");
    // A host outside the policy must be refused before a request goes out, so the server's count
    // may not change.
    const auto before = f.server.requests().size();
    EXPECT_EQ(text(f.fetch(100, "https://other.example.org/x")), "Host nicht erlaubt: other.example.org");
    EXPECT_EQ(f.server.requests().size(), before);
    // The five are two for the body read whole, then one each for the 99-byte limit, the announced
    // length and the 404. The refused host adds none, since no response came.
    const auto entries = f.log->entries();
    // A body read whole adds its own entry; the refusals of a size or a status do not.
    EXPECT_EQ(entries.size(), 5u);
}

TEST(FetchBytes, LogEntriesPerResponseAndBody) {
    Fixture f;
    f.server.route("/doc", Route{.body = "hello"});
    EXPECT_EQ(text(f.fetch(100, "https://dl.example.org/doc")), "ok:5");
    const auto entries = f.log->entries();
    // The entry for the response comes first and counts no bytes; the one for the body follows
    // with the real size. Adding up bytes over the log therefore counts a body once.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].status, 200);
    EXPECT_EQ(entries[0].bytes, 0u);
    EXPECT_EQ(entries[1].status, 200);
    EXPECT_EQ(entries[1].bytes, 5u);
    EXPECT_EQ(entries[1].host, "dl.example.org");
}

TEST(FetchBytes, ServerErrorThreeTimesAndCancelDuringTheWait) {
    Fixture f;
    f.server.route("/busy", Route{.status = 503});
    EXPECT_EQ(text(f.fetch(100, "https://dl.example.org/busy")), "HTTP-Status 503 von dl.example.org");
    // A 503 is tried three times in all before its error is returned.
    EXPECT_EQ(f.server.requests().size(), 3u);
    CancellationToken token;
    {
        // The count runs on from the first fetch, so the fourth request is the first of this one.
        // Cancelling after it hits the wait before a second try, and a total still at four shows
        // that the wait was broken off.
        CancelWhen canceller(token, [&] { return f.server.requests().size() == 4u; });
        EXPECT_EQ(text(f.fetch(100, "https://dl.example.org/busy", token)), "abgebrochen");
    }
    EXPECT_EQ(f.server.requests().size(), 4u);
}

TEST(DownloadResumable, FreshStartLeavesTheFileAndTwoLogEntries) {
    Fixture f;
    const auto body = body_of(5000);
    f.server.route("/a.zip", Route{.body = body, .etag = "\"v1\""});
    const auto r = f.request(body);
    auto done = f.download(r);
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(slurp(r.final_path), body);
    // Success must leave neither the part nor its record behind, or a later call for the same
    // paths would find stale state.
    EXPECT_FALSE(fs::exists(r.part_path));
    EXPECT_FALSE(fs::exists(part_meta_path(r.part_path)));
    EXPECT_EQ(done->sha256, sha(body));
    const auto entries = f.log->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].bytes, 0u);
    EXPECT_EQ(entries[1].bytes, 5000u);
    EXPECT_EQ(f.count<DownloadEvent::Started>(), 1u);
    EXPECT_GE(f.count<DownloadEvent::Progress>(), 1u);
    // With no part on disk the request must ask for the whole file.
    EXPECT_FALSE(f.server.requests().front().header("range"));
}

// Leaves a part file of `have` bytes with a record the request accepts.
void prepare_part(const DownloadRequest& r, const std::string& body, size_t have, const std::string& etag) {
    // The request only names the directory, and the part cannot be written before it exists.
    fs::create_directories(r.part_path.parent_path());
    put(r.part_path, body.substr(0, have));
    // Address and size are taken from the request itself, so the record matches it by
    // construction. Tests that want a mismatch overwrite the record afterwards.
    put(part_meta_path(r.part_path), json::to_text(PartMeta{r.url.to_string(), etag, std::nullopt, r.expected_size}));
}

TEST(DownloadResumable, ResumeBy206AlsoWithAStarTotalAndA200ToARange) {
    const auto body = body_of(1000);
    // The server may leave the total open with "*"; the start at 400 is enough to accept the
    // answer.
    for (const char* total : {"1000", "*"}) {
        Fixture f;
        f.server.route("/a.zip", test::Handler([&](const RecordedRequest&) {
            return Route{.status = 206,
                         .headers = {{"Content-Range", std::string("bytes 400-999/") + total}},
                         .body = body.substr(400),
                         .ranges = false};
        }));
        const auto r = f.request(body);
        prepare_part(r, body, 400, "\"v1\"");
        // The server sends only bytes 400 to 999, so the final file is right only if they are
        // added behind the 400 already on disk.
        auto done = f.download(r);
        ASSERT_THAT(done, IsOk());
        EXPECT_EQ(slurp(r.final_path), body);
        const auto requests = f.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The range is left open at the end, and the stored etag goes along as If-Range so that a
        // changed file is sent whole instead of being joined to old bytes.
        EXPECT_EQ(requests[0].header("range"), "bytes=400-");
        EXPECT_EQ(requests[0].header("if-range"), "\"v1\"");
        EXPECT_EQ(f.count<DownloadEvent::Resumed>(), 1u);
    }
    Fixture f;
    f.server.route("/a.zip", Route{.body = body, .etag = "\"v2\""});  // If-Range differs: whole body
    const auto r = f.request(body);
    prepare_part(r, body, 400, "\"v1\"");
    // A 200 means the body starts at byte 0, so the 400 old bytes must be replaced. Adding to them
    // would give 1400 bytes. This happens within the one request, and no Resumed event may be
    // sent.
    auto done = f.download(r);
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(slurp(r.final_path), body);
    EXPECT_EQ(f.count<DownloadEvent::Resumed>(), 0u);
    EXPECT_EQ(f.server.requests().size(), 1u);
}

TEST(DownloadResumable, BadContentRangeAnd416AreDiscardedAndRetriedAtOnce) {
    const auto body = body_of(1000);
    // Variant 0 answers 206 but starts at 0 although 400 was asked for; variant 1 answers 416.
    // Both mean that the part cannot be continued.
    for (int variant = 0; variant < 2; ++variant) {
        Fixture f;
        std::atomic<int> calls{0};
        f.server.route("/a.zip", test::Handler([&](const RecordedRequest&) {
            if (calls++ > 0) return Route{.body = body};
            if (variant == 0)
                return Route{.status = 206, .headers = {{"Content-Range", "bytes 0-999/1000"}}, .body = body, .ranges = false};
            return Route{.status = 416, .ranges = false};
        }));
        const auto r = f.request(body);
        prepare_part(r, body, 400, "\"v1\"");
        auto done = f.download(r);
        ASSERT_THAT(done, IsOk());
        const auto requests = f.server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_TRUE(requests[0].header("range"));
        // The missing range shows that the part was dropped before the second try. With it still
        // in use, the same refusal could come again.
        EXPECT_FALSE(requests[1].header("range"));
        std::lock_guard lock(f.events_mutex);
        for (const auto& e : f.events)
            if (auto* retrying = std::get_if<DownloadEvent::Retrying>(&e.value)) {
                // Waiting would not help here, since the fault lay in the local part, so the first
                // scheduled delay of 10 ms must not be used.
                EXPECT_EQ(retrying->delay_ms, 0u);
            }
    }
}

TEST(DownloadResumable, RecordMismatchCompletePartAndTooLongBody) {
    const auto body = body_of(1000);
    {
        Fixture f;
        f.server.route("/a.zip", Route{.body = body});
        const auto r = f.request(body);
        prepare_part(r, body, 400, "\"v1\"");
        // The size still matches and only the address differs, so the address alone has to rule
        // out the planted part.
        put(part_meta_path(r.part_path), json::to_text(PartMeta{"https://dl.example.org/b.zip", {}, {}, 1000}));
        ASSERT_THAT(f.download(r), IsOk());
        EXPECT_FALSE(f.server.requests().at(0).header("range"));
    }
    {
        Fixture f;
        // No route is registered: a part that already has its 1000 bytes must be finished from
        // disk without asking the server.
        const auto r = f.request(body);
        prepare_part(r, body, 1000, "\"v1\"");
        ASSERT_THAT(f.download(r), IsOk());
        EXPECT_TRUE(f.server.requests().empty());
        EXPECT_EQ(slurp(r.final_path), body);
    }
    {
        Fixture f;
        // 1005 bytes arrive where 1000 are expected. The request allows four attempts, but a wrong
        // size is final, so one request is made and the part is removed.
        f.server.route("/a.zip", Route{.body = body + "extra"});
        const auto r = f.request(body);
        auto failed = f.download(r);
        ASSERT_THAT(failed, IsError());
        EXPECT_EQ(display_text(failed.error()), "Größe von a.zip stimmt nicht (erwartet 1000, erhalten 1005)");
        EXPECT_FALSE(fs::exists(r.part_path));
        EXPECT_FALSE(fs::exists(part_meta_path(r.part_path)));
        EXPECT_EQ(f.server.requests().size(), 1u);
    }
    {
        // A resumed body that runs past the expected size.
        Fixture f;
        // With 400 bytes on disk and 700 more on offer, the received count can lie anywhere from
        // 1001 to 1100, depending on where reading stops. The message is therefore compared only
        // up to its first digit.
        f.server.route("/a.zip", Route{.status = 206, .headers = {{"Content-Range", "bytes 400-999/1000"}},
                                       .body = std::string(700, 'z'), .ranges = false});
        const auto r = f.request(body);
        prepare_part(r, body, 400, "\"v1\"");
        auto failed = f.download(r);
        ASSERT_THAT(failed, IsError());
        EXPECT_TRUE(display_text(failed.error()).starts_with("Größe von a.zip stimmt nicht (erwartet 1000, erhalten 1"))
            << display_text(failed.error());
        EXPECT_FALSE(fs::exists(r.part_path));
        EXPECT_FALSE(fs::exists(part_meta_path(r.part_path)));
    }
}

TEST(DownloadResumable, CutBodyResumesFromThatByteWrongDigestEndsAtOnce) {
    const auto body = body_of(100'000);
    {
        Fixture f;
        std::atomic<int> calls{0};
        f.server.route("/a.zip", test::Handler([&](const RecordedRequest&) {
            Route route{.body = body, .etag = "\"v1\""};
            // Only the first answer is cut, after 70,000 of 100,000 bytes. The second request must
            // ask from byte 70000 and repeat the etag seen in the first answer, so that etag has
            // to be on record before the body ends.
            if (calls++ == 0) route.cut_after = 70'000;
            return route;
        }));
        const auto r = f.request(body);
        auto done = f.download(r);
        ASSERT_THAT(done, IsOk());
        EXPECT_EQ(slurp(r.final_path), body);
        const auto requests = f.server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].header("range"), "bytes=70000-");
        EXPECT_EQ(requests[1].header("if-range"), "\"v1\"");
    }
    {
        Fixture f;
        f.server.route("/a.zip", Route{.body = body});
        auto r = f.request(body);
        // One flipped bit makes the expected digest wrong while the size stays right, so only the
        // digest check can fail.
        r.expected_sha256[0] ^= 1;
        auto failed = f.download(r);
        ASSERT_THAT(failed, IsError());
        EXPECT_NE(display_text(failed.error()).find("Prüfsumme von a.zip stimmt nicht"), std::string::npos);
        // A wrong digest is not tried again, and the part goes too, since resuming it would lead
        // to the same bad file.
        EXPECT_EQ(f.server.requests().size(), 1u);
        EXPECT_FALSE(fs::exists(r.part_path));
        EXPECT_FALSE(fs::exists(part_meta_path(r.part_path)));
    }
}

TEST(DownloadResumable, FileChangedOnTheServerBetweenAttempts) {
    const auto old_body = body_of(50'000);
    auto new_body = old_body;
    // The length stays the same, and the changed byte lies within the first 20,000, which the
    // first attempt saves. If the rest were simply added to that part, the result would equal the
    // old body and pass the digest check. The failure expected below thus proves that the new file
    // replaced the part.
    new_body[10] = '#';
    Fixture f;
    const auto file = f.dir.path() / "served.bin";
    put(file, old_body);
    std::atomic<int> calls{0};
    f.server.route("/a.zip", test::Handler([&](const RecordedRequest&) {
        if (calls++ == 0) return Route{.file = file, .etag = "\"v1\"", .cut_after = 20'000};
        return Route{.file = file, .etag = "\"v2\""};
    }));
    const auto r = f.request(old_body);
    fs::create_directories(r.part_path.parent_path());
    // Calls a single attempt directly, without the retry loop, so that the served file can be
    // swapped before the next request.
    auto first = f.runtime->block_on(
        download_resumable([](const DownloadEvent&) {}, *f.clients, f.runtime->blocking_pool(), r, {}));
    ASSERT_TRUE(std::holds_alternative<AttemptOutcome::Retry>(first.value));
    // A cut transfer keeps what arrived, which is what gives the second call something to resume.
    EXPECT_EQ(fs::file_size(r.part_path), 20'000u);
    put(file, new_body);
    auto failed = f.download(r);
    ASSERT_THAT(failed, IsError());
    // The old validator no longer matches: the whole new file came, and its digest is not the catalog's.
    EXPECT_NE(display_text(failed.error()).find("Prüfsumme von a.zip stimmt nicht"), std::string::npos);
    EXPECT_EQ(f.server.requests().back().header("if-range"), "\"v1\"");
    EXPECT_FALSE(fs::exists(r.part_path));
    EXPECT_FALSE(fs::exists(part_meta_path(r.part_path)));
}

TEST(DownloadWithRetries, ScheduleNotFoundAndCancelDuringThePause) {
    const auto body = body_of(100);
    {
        Fixture f;
        f.server.route("/a.zip", Route{.status = 503});
        auto failed = f.download(f.request(body));
        ASSERT_THAT(failed, IsError());
        EXPECT_EQ(display_text(failed.error()), "HTTP-Status 503 von dl.example.org");
        // Four requests with three pauses between them. Each event names the attempt about to
        // start, so the first carries 2 and the 10 ms delay.
        EXPECT_EQ(f.server.requests().size(), 4u);
        std::vector<std::pair<std::uint32_t, std::uint64_t>> seen;
        for (const auto& e : f.events)
            if (auto* retrying = std::get_if<DownloadEvent::Retrying>(&e.value))
                seen.emplace_back(retrying->attempt, retrying->delay_ms);
        EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{2, 10}, {3, 20}, {4, 30}}));
    }
    {
        Fixture f;
        f.server.route("/a.zip", Route{.status = 404});
        auto failed = f.download(f.request(body));
        ASSERT_THAT(failed, IsError());
        EXPECT_EQ(display_text(failed.error()), "HTTP-Status 404 von dl.example.org");
        // A 404 is final, unlike the 503 above, so the remaining attempts stay unused.
        EXPECT_EQ(f.server.requests().size(), 1u);
    }
    {
        Fixture f;
        // The server asks for 30 seconds, which takes the place of the 10 ms from the schedule and
        // leaves ample time to cancel inside the pause.
        f.server.route("/a.zip", Route{.status = 503, .headers = {{"Retry-After", "30"}}});
        CancellationToken token;
        // The lambda bounds the canceller's life: its thread is joined before the result is
        // examined.
        auto failed = [&] {
            CancelWhen canceller(token, [&] { return !f.server.requests().empty(); });
            return f.download(f.request(body), token);
        }();
        ASSERT_THAT(failed, IsError());
        EXPECT_EQ(display_text(failed.error()), "abgebrochen");
        EXPECT_EQ(f.server.requests().size(), 1u);
    }
    {
        Fixture f;
        auto r = f.request(body, "/a.zip");
        // Only the address changes, to a host that the policy does not list.
        r.url = url("https://other.example.org/a.zip");
        auto refused = f.download(r);
        ASSERT_THAT(refused, IsError());
        EXPECT_EQ(display_text(refused.error()), "Host nicht erlaubt: other.example.org");
        // The check comes before any work on disk, so not even the directory may appear.
        EXPECT_FALSE(fs::exists(f.dir.path() / "downloads"));
    }
}

TEST(DownloadResumable, CancelInsideTheBodyKeepsThePartForTheNextCall) {
    const auto body = body_of(40'000);
    Fixture f;
    std::atomic<int> calls{0};
    f.server.route("/a.zip", test::Handler([&](const RecordedRequest&) {
        Route route{.body = body, .etag = "\"v1\""};
        // Only the first answer trickles, 100 bytes every 20 ms. At that rate 40,000 bytes need
        // 400 pieces, or eight seconds. The later call gets the body at full speed.
        if (calls++ == 0) {
            route.trickle_gap = 20ms;
            route.trickle_bytes = 100;
        }
        return route;
    }));
    const auto r = f.request(body);
    CancellationToken token;
    auto failed = [&] {
        // Cancelled after the first piece is on disk; the trickled body would take eight seconds.
        CancelWhen canceller(token, [&] {
            // The sink adds events while this runs on the canceller's thread, so the list may be
            // read only under the lock.
            std::lock_guard lock(f.events_mutex);
            return std::ranges::any_of(f.events, [](const DownloadEvent& e) {
                const auto* progress = std::get_if<DownloadEvent::Progress>(&e.value);
                return progress && progress->downloaded_bytes > 0;
            });
        });
        return f.download(r, token);
    }();
    ASSERT_THAT(failed, IsError());
    EXPECT_EQ(display_text(failed.error()), "abgebrochen");
    // How much was saved depends on timing, so the size is measured here and compared with the
    // range of the next request instead of with a fixed number.
    const auto kept = fs::file_size(r.part_path);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, body.size());
    // Runs with a new default token, since the first one stays cancelled.
    auto done = f.download(r);
    ASSERT_THAT(done, IsOk());
    EXPECT_EQ(slurp(r.final_path), body);
    EXPECT_EQ(f.server.requests().back().header("range"), "bytes=" + std::to_string(kept) + "-");
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// A child downloads while the parent kills it at random moments; whatever is on
// disk afterwards must be resumable, and a finished file must be right.
TEST(DownloadCrash, SigkillAtRandomMomentsNeverLeavesAWrongFile) {
    // 64 MiB, or 67,108,864 bytes, so that a transfer takes long enough for kills to land inside
    // it.
    const auto body = body_of(64u << 20);
    HttpsServer server;
    server.route("/big", Route{.body = body, .etag = "\"c1\""});
    // One directory serves all rounds, so each child meets whatever the one before it left behind.
    test::TempDir dir;
    DownloadRequest r;
    r.url = url("https://dl.example.org/big");
    r.part_path = dir.path() / "downloads" / "big.part";
    r.final_path = dir.path() / "downloads" / "big.bin";
    r.file_name = "big.bin";
    r.retry_delays = {10ms};
    r.expected_size = body.size();
    r.expected_sha256 = sha(body);
    // The result becomes the child's exit code: 0 for a finished download, 1 for a failed one and
    // 3 if the clients could not be built. The server keeps running in the parent.
    auto run_child = [&]() -> int {
        // Only the child builds clients and a runtime: threads do not survive fork.
        auto runtime = make_runtime({.worker_threads = 2});
        HttpClientOptions options;
        options.trust_anchors = server.ca_file();
        options.connect_to = server.connect_to({"dl.example.org"});
        auto clients = build_http_clients("1.0.0", k_policy, nullptr, std::make_shared<const HttpClientOptions>(options));
        if (!clients) return 3;
        auto done = runtime->block_on(
            download_with_retries([](const DownloadEvent&) {}, **clients, runtime->blocking_pool(), r, {}));
        return done ? 0 : 1;
    };
    // A fixed seed repeats the same delays on each run, though where a kill lands still depends on
    // the machine's speed.
    std::srand(4711);
    int finished = 0;
    // Rounds 0 to 19 are killed, and round 20 is left to run to its end.
    for (int round = 0; round < 21; ++round) {
        const bool last = round == 20;
        std::error_code ec;
        // Without a part this sets ec and returns a huge value, so the size may be used only after
        // ec has been checked.
        const auto before = fs::file_size(r.part_path, ec);
        const auto requests_before = server.requests().size();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // _exit keeps the child from returning into the test and running the destructors of its
        // copies of the server and the temporary directory, which belong to the parent.
        if (child == 0) _exit(run_child());
        if (!last) {
            // Gives a delay from 30 to 429 ms, which may fall before the first request, inside the
            // body or after the end.
            std::this_thread::sleep_for(std::chrono::milliseconds(30 + std::rand() % 400));
            // The child may already be done. Its process id stays reserved until waitpid below, so
            // the signal cannot reach another process.
            kill(child, SIGKILL);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (last) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        const auto requests = server.requests();
        // A part left with its record is continued where it ends.
        if (!ec && before > 0 && requests.size() > requests_before && fs::exists(part_meta_path(r.part_path))) {
            // requests_before is also the index of this round's first request. The check is
            // skipped if the child was killed before sending one, or if no record is left on disk.
            EXPECT_EQ(requests[requests_before].header("range"), "bytes=" + std::to_string(before) + "-");
        }
        // Checked after killed rounds too: once the final name exists, its content must be
        // complete. Removing it makes the next round download afresh.
        if (fs::exists(r.final_path)) {
            ++finished;
            EXPECT_EQ(fs::file_size(r.final_path), body.size());
            // Compares to a bool so that a failure does not print two bodies of 64 MiB.
            EXPECT_EQ(slurp(r.final_path) == body, true);
            fs::remove(r.final_path);
        }
    }
    // The undisturbed last round has to finish, so at least one complete file must have been seen.
    EXPECT_GE(finished, 1);
}

}  // namespace
}  // namespace pv
