// The run's catalog refresh against a loopback HTTPS server: the maker's
// source and the fallback mapped to it, catalogs signed with a key made here.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app/misc_ops.h"
#include "core/catalog/refresh.h"
#include "core/error/app_error.h"
#include "core/error/display.h"
#include "core/error/mapping.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "core/state/state_store.h"
#include "core/verify/tools/signing.h"
#include "tests/support/https_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::HttpsServer;
using test::Route;

// This spelling is already normalised. One test asks for the same address written differently and
// expects the reported source to equal this text exactly.
const std::string k_maker = "https://cat.example.org/catalog/v1/catalog.json";
const std::string k_fallback = "https://raw.example.net/plovan/main/catalog/catalog.json";
// The server routes by host and path, so both paths must stay the path parts of the two addresses
// above. If they drift apart, a test's routes are not the ones the client asks for.
const std::string k_maker_path = "/catalog/v1/catalog.json";
const std::string k_fallback_path = "/plovan/main/catalog/catalog.json";

// Doubled braces are fmt's escape for a single one. Padding adds blanks after the closing brace,
// which JSON permits, so document(6, n) is still a valid catalog of exactly n bytes when n exceeds
// the plain text. A smaller pad_to, such as the default 0, cuts nothing off.
auto document(std::uint64_t sequence, std::size_t pad_to = 0) -> std::string {
    auto text = fmt::format(R"({{"schemaVersion": 1, "sequence": {}, "generatedAt": "2026-10-16T12:00:00Z",
"expiresAt": "2099-04-16T00:00:00Z", "minAppVersion": "0.1.0", "programs": [], "links": [], "printProfiles": []}})",
                            sequence);
    if (text.size() < pad_to) text.resize(pad_to, ' ');
    return text;
}

auto body(std::string text) -> Route {
    Route r;
    r.body = std::move(text);
    return r;
}

auto status(std::uint16_t code) -> Route {
    Route r;
    r.status = code;
    return r;
}

// Collects event names under a mutex, because refreshes can emit from the runtime's worker threads
// while the test thread reads. names() hands out a copy, so comparing the list needs no lock.
class Events final : public AppEventSink {
public:
    void emit(AppEvent event) override {
        std::lock_guard lock(mutex_);
        names_.push_back(std::string(app_event_name(event)));
    }
    auto names() const -> std::vector<std::string> {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
};

// The constructor builds what depends on the server, and start() builds the catalog store and the
// state. A test must call start() before refresh(), which dereferences both. Routes may be set
// before or after start(), since nothing is fetched until refresh() runs.
class Refresh : public ::testing::Test {
protected:
    Refresh() {
        HttpClientOptions options;
        // The test server's certificate is issued by its own authority, so the client has to be
        // given that authority or the TLS handshake fails.
        options.trust_anchors = server_.ca_file();
        // Both catalog hosts are connected to the test server while the requests keep their real
        // names, so host checks and routing see the names used in production style addresses.
        options.connect_to = server_.connect_to({"cat.example.org", "raw.example.net"});
        options.read_timeout = std::chrono::milliseconds(3000);
        policy_ = std::make_shared<const HostPolicy>(
            HostPolicy{.allowed = {{"cat.example.org", false}, {"raw.example.net", false}}, .allow_loopback_http = false});
        clients_ = build_http_clients("0.1.0", policy_, nullptr, std::make_shared<const HttpClientOptions>(options))
                       .value();
    }

    // With no cached catalog, the built-in one with sequence 1 becomes the current one. `highest`
    // stands for the highest sequence remembered from earlier runs and may lie above the current
    // one: start(7) gives current 1 and highest 7. A second call replaces store and state but
    // leaves the folder as it is.
    void start(std::uint64_t highest = 0) {
        const auto builtin = document(1);
        const auto builtin_signature = sign(builtin);
        auto store = load_startup_catalog(dir_.path(), keys_, *policy_, parse_semver("0.1.0").value(), highest,
                                          SignedCatalogText{builtin, builtin_signature});
        ASSERT_THAT(store, IsOk());
        store_ = *store;
        state_ = std::move(load_state(dir_ / "state.json").value());
    }
    // Without a key this signs with key_, the one the store trusts. Tests pass another key or the
    // legacy form to get signatures that must be refused.
    auto sign(std::string_view bytes, const MinisignSecretKey* key = nullptr,
              SignatureForm form = SignatureForm::Prehashed) const -> std::string {
        return minisign_sign(key ? *key : key_, bytes, "timestamp:1\tfile:catalog.json", form);
    }
    // Serves `doc` with `signature` under `path` of `host`.
    void serve(const std::string& host, const std::string& path, std::string doc, std::string signature) {
        // The handlers own copies of the text and run after this method has returned. Serving the
        // same address again puts new content there, which the limits test uses for its second
        // half.
        server_.route(host, path, [doc](const test::RecordedRequest&) { return body(doc); });
        // The client derives the signature's address by appending ".minisig" to the document's
        // path, so the two routes must differ by just that.
        server_.route(host, path + ".minisig",
                      [signature](const test::RecordedRequest&) { return body(signature); });
    }
    void serve_signed(const std::string& host, const std::string& path, std::uint64_t sequence) {
        const auto doc = document(sequence);
        serve(host, path, doc, sign(doc));
    }
    // Only the document's address gets the error code. The signature needs no route, as a source
    // without a document has nothing to verify.
    void fail(const std::string& host, const std::string& path, std::uint16_t code) {
        server_.route(host, path, [code](const test::RecordedRequest&) { return pv::status(code); });
    }
    // Sources are tried in the order given, the maker first. block_on waits for the whole refresh,
    // so the checks that follow see its final effects.
    auto refresh() -> std::expected<CatalogRefreshResult, CoreError> {
        return runtime_->block_on(refresh_catalog(*store_, *clients_, {k_maker, k_fallback}, *state_, events_));
    }
    // The comparison adds 0 or 1 per request. Document and signature are counted separately, so
    // one complete fetch from a host counts as 2.
    auto requests_to(const std::string& host) const -> std::size_t {
        std::size_t n = 0;
        for (const auto& r : server_.requests()) n += r.host == host;
        return n;
    }
    // Reads the file anew instead of asking state_, so it shows what really reached the disk.
    auto saved_highest() const -> std::uint64_t {
        return load_state(dir_ / "state.json").value()->snapshot().catalog_highest_sequence;
    }
    // Filtering on the target keeps info lines of other modules, such as the HTTP client, from
    // upsetting the exact counts in the tests.
    auto info_lines() const -> std::vector<std::string> {
        std::vector<std::string> out;
        for (const auto& r : logs_.records())
            if (r.level == log::Level::Info && r.target == "plovan_core::catalog") out.push_back(r.message);
        return out;
    }

    HttpsServer server_;
    test::TempDir dir_;
    std::shared_ptr<Runtime> runtime_ = make_runtime({.worker_threads = 4});
    std::shared_ptr<const HostPolicy> policy_;
    std::shared_ptr<HttpClients> clients_;
    MinisignSecretKey key_ = generate_minisign_key();
    // Derived from key_, so it has to be declared after it: members are initialised in the order
    // of their declaration.
    std::vector<TrustedKey> keys_ = parse_minisign_public_key({minisign_public_key_text(key_)}).value();
    std::shared_ptr<CatalogStore> store_;
    std::unique_ptr<StateStore> state_;
    Events events_;
    log::CapturingSink logs_;
};

// The maker offers sequence 1, which is the current one. That is a complete answer, so the search
// ends there: the fallback's newer 4 is not even asked for, and nothing is written or announced.
// The check still counts, hence the time of the last check.
TEST_F(Refresh, SameSequenceAsTheCurrentChangesNothing) {
    start();
    serve_signed("cat.example.org", k_maker_path, 1);
    serve_signed("raw.example.net", k_fallback_path, 4);
    auto result = refresh();
    ASSERT_THAT(result, IsOk());
    EXPECT_FALSE(result->changed);
    EXPECT_EQ(requests_to("raw.example.net"), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "catalog"));
    EXPECT_TRUE(events_.names().empty());
    EXPECT_EQ(result->status.source, CatalogSource::Embedded);
    EXPECT_TRUE(result->status.last_check_at);
    EXPECT_FALSE(result->status.last_error);
}

TEST_F(Refresh, ANewerSequenceIsCachedSwappedSavedAndAnnounced) {
    start();
    const auto doc = document(5);
    const auto signature = sign(doc);
    serve("cat.example.org", k_maker_path, doc, signature);
    // Written unnormalised; the catalog is known by its normalised address.
    auto result = runtime_->block_on(refresh_catalog(
        *store_, *clients_, {"https://CAT.example.org:443/catalog/x/../v1/catalog.json", k_fallback}, *state_, events_));
    ASSERT_THAT(result, IsOk());
    EXPECT_TRUE(result->changed);
    // The cache holds the bytes as served, not a rewritten document. Any reformatting would break
    // the signature stored beside it.
    EXPECT_EQ(test::read_file(dir_ / "catalog" / "catalog.json"), doc);
    EXPECT_EQ(test::read_file(dir_ / "catalog" / "catalog.json.minisig"), signature);
    // The new highest sequence must be both on disk and in the live state, otherwise a restart
    // would accept an older catalog again.
    EXPECT_EQ(saved_highest(), 5u);
    EXPECT_EQ(state_->snapshot().catalog_highest_sequence, 5u);
    EXPECT_EQ(events_.names(), (std::vector<std::string>{"catalog:updated", "programs:changed"}));
    EXPECT_EQ(result->status.source, CatalogSource::Remote);
    // Host in lower case, default port 443 dropped, "x/.." resolved: the address asked for above
    // becomes k_maker.
    EXPECT_EQ(result->status.source_url, k_maker);
    EXPECT_EQ(result->status.sequence, 5u);
    EXPECT_EQ(store_->current()->catalog->sequence, 5u);
    // The first 30 characters pin the shape of the JSON: "status" comes first, and within it
    // "sourceUrl" in camel case.
    EXPECT_EQ(json::to_text(*result).substr(0, 30), R"({"status":{"sourceUrl":"https:)");
    // The signature came from the normalised address with ".minisig".
    bool signature_asked = false;
    for (const auto& r : server_.requests()) signature_asked |= r.path == k_maker_path + ".minisig";
    EXPECT_TRUE(signature_asked);
}

// A source that fails is passed over with one info line naming it. Once the fallback delivers, the
// refresh counts as a success and the maker's 503 does not remain as the last error.
TEST_F(Refresh, FailingMakerFallsBackToANewerFallback) {
    start();
    fail("cat.example.org", k_maker_path, 503);
    serve_signed("raw.example.net", k_fallback_path, 3);
    auto result = refresh();
    ASSERT_THAT(result, IsOk());
    EXPECT_TRUE(result->changed);
    EXPECT_EQ(result->status.source_url, k_fallback);
    EXPECT_FALSE(result->status.last_error);
    const auto lines = info_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Katalogquelle " + k_maker + " nicht nutzbar: ")) << lines[0];
}

// The maker's catalog is properly signed, but its sequence 3 lies below the remembered 7. The
// fallback then fails in transit. The rollback is reported although the network failure came
// later, so that the more serious finding is not hidden.
TEST_F(Refresh, RollbackOutranksANetworkFailure) {
    start(7);
    serve_signed("cat.example.org", k_maker_path, 3);
    server_.route("raw.example.net", k_fallback_path,
                  [](const test::RecordedRequest&) {
                      // The header promises 100 bytes and the connection is cut before the first,
                      // so the client sees a broken transfer and not a short document.
                      auto r = body("x");
                      r.cut_after = 0;
                      r.content_length = 100;
                      return r;
                  });
    auto result = refresh();
    ASSERT_THAT(result, IsError());
    EXPECT_EQ(app_error_from_core(result.error()), AppError(AppError::CatalogRollback{7, 3}));
    const auto status = catalog_status_snapshot(*store_);
    EXPECT_EQ(status.last_error, AppError(AppError::CatalogRollback{7, 3}));
    EXPECT_TRUE(status.last_check_at);
    // A refused catalog changes neither the current one, still the built-in 1, nor the highest
    // sequence, which stays 7 and is not lowered to 3.
    EXPECT_EQ(status.sequence, 1u);
    EXPECT_EQ(saved_highest(), 7u);
}

TEST_F(Refresh, SignatureFaultsOfBothSources) {
    const auto doc = document(4);
    const auto other = generate_minisign_key();
    struct Case {
        const char* name;
        std::string signature;
        std::string display;
    };
    // One valid document with three signatures, refused at different stages: the bytes are no
    // UTF-8 text, the algorithm is the legacy one, or the key is not among the trusted ones
    // although the signature itself is correct.
    const std::vector<Case> cases = {
        {"not UTF-8", "untrusted comment: \xff\xfe\n", "Katalogsignatur ungültig: Signatur ist kein Text"},
        {"legacy", sign(doc, nullptr, SignatureForm::Legacy),
         "Katalogsignatur ungültig: Signatur ungültig: Unexpected signature algorithm"},
        {"unknown key", sign(doc, &other), "unbekannter Schlüssel: " + minisign_key_id_text(other)},
    };
    for (const auto& c : cases) {
        // A fresh store and state per case. Refused catalogs leave the built-in 1 as the current
        // one, so the cases do not influence each other.
        start();
        serve("cat.example.org", k_maker_path, doc, c.signature);
        // The fallback fails too, so the refresh has to report an error, and the text expected
        // below is the maker's signature error and not the later 404.
        fail("raw.example.net", k_fallback_path, 404);
        auto result = refresh();
        ASSERT_THAT(result, IsError()) << c.name;
        EXPECT_EQ(display_text(result.error()), c.display) << c.name;
        EXPECT_EQ(store_->current()->catalog->sequence, 1u) << c.name;
    }
}

TEST_F(Refresh, LimitsOfTheDocumentAndTheSignature) {
    start();
    // Padded to exactly the limit: a document of k_catalog_max_bytes is still accepted.
    const auto big = document(6, k_catalog_max_bytes);
    serve("cat.example.org", k_maker_path, big, sign(big));
    auto accepted = refresh();
    ASSERT_THAT(accepted, IsOk());
    EXPECT_TRUE(accepted->changed);

    // Sequence 8 is newer than the 6 just taken, so the sequence gives no reason for a refusal.
    // The signature's length, one byte over its limit, does.
    const auto doc = document(8);
    serve("cat.example.org", k_maker_path, doc, std::string(k_catalog_signature_max_bytes + 1, 'a'));
    fail("raw.example.net", k_fallback_path, 404);
    auto refused = refresh();
    ASSERT_THAT(refused, IsError());
    const auto error = app_error_from_core(refused.error());
    // The error carries the limit, not the size received.
    EXPECT_EQ(error, AppError(AppError::ArchiveTooLarge{k_catalog_signature_max_bytes}));
    EXPECT_EQ(store_->current()->catalog->sequence, 6u);
}

// Highest 5 but current 1, as after a lost cache. Equal to the highest is no rollback, and since 5
// is above the current 1 it is taken. Refusing it would leave the program on the built-in catalog
// until a sequence 6 appears.
TEST_F(Refresh, ASequenceEqualToTheHighestButNotTheCurrentIsTaken) {
    start(5);
    serve_signed("cat.example.org", k_maker_path, 5);
    auto result = refresh();
    ASSERT_THAT(result, IsOk());
    EXPECT_TRUE(result->changed);
    EXPECT_EQ(result->status.sequence, 5u);
}

TEST_F(Refresh, AFailedSecondCacheWriteTriesTheNextSourceAndKeepsTheSnapshot) {
    start();
    // A non-empty folder under the signature's name: the rename onto it fails.
    fs::create_directories(dir_ / "catalog" / "catalog.json.minisig" / "besetzt");
    serve_signed("cat.example.org", k_maker_path, 4);
    serve_signed("raw.example.net", k_fallback_path, 4);
    // The document can be written to the cache, its signature cannot. The maker's catalog
    // therefore counts as unusable and the fallback is tried, where the same obstacle is met.
    auto result = refresh();
    ASSERT_THAT(result, IsError());
    EXPECT_TRUE(result.error().is<CoreError::Catalog>());
    EXPECT_EQ(app_error_from_core(result.error()).kind(), "io");
    // Document and signature: the fallback was fetched completely before its own cache write
    // failed.
    EXPECT_EQ(requests_to("raw.example.net"), 2u);
    // The current catalog is swapped only after both files are in the cache, so a half-written
    // pair does not change what the running program uses.
    EXPECT_EQ(store_->current()->catalog->sequence, 1u);
    EXPECT_EQ(info_lines().size(), 2u);
}

TEST_F(Refresh, AFailedStateSaveIsLoggedAndTheRefreshStillSucceeds) {
    start();
    // Placed after start(), which has to load the state first. A non-empty folder under the file's
    // name then makes the save fail.
    fs::create_directories(dir_ / "state.json" / "besetzt");
    serve_signed("cat.example.org", k_maker_path, 4);
    auto result = refresh();
    ASSERT_THAT(result, IsOk());
    EXPECT_TRUE(result->changed);
    std::vector<std::string> warnings;
    for (const auto& r : logs_.records())
        if (r.level == log::Level::Warn) warnings.push_back(r.message);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Höchste Katalogsequenz nicht gespeichert: ")) << warnings[0];
    // When the save fails, the live state keeps its old value as well, so memory and disk do not
    // disagree.
    EXPECT_EQ(state_->snapshot().catalog_highest_sequence, 0u);
}

TEST_F(Refresh, EightAtOnceLeaveAConsistentCachePair) {
    start();
    // Every document request offers the next sequence; a signature belongs to
    // the document last served, so some refreshes see a mismatched pair.
    struct Offers {
        std::mutex mutex;
        // Starts above the built-in 1, so the first document served is already news.
        std::uint64_t next = 2;
        std::string last_signature;
    };
    // The handlers share the offers through the pointer and hold their own copy of the key, so
    // neither depends on this function's locals.
    auto offers = std::make_shared<Offers>();
    auto key = key_;
    for (const auto& [host, path] : std::vector<std::pair<std::string, std::string>>{
             {"cat.example.org", k_maker_path}, {"raw.example.net", k_fallback_path}}) {
        server_.route(host, path, [offers, key](const test::RecordedRequest&) {
            // One lock covers taking the number, signing and remembering the signature. Otherwise
            // the signature kept could belong to another document than the last one numbered.
            std::lock_guard lock(offers->mutex);
            const auto doc = document(offers->next++);
            offers->last_signature = minisign_sign(key, doc, "timestamp:1\tfile:catalog.json");
            return body(doc);
        });
        server_.route(host, path + ".minisig", [offers](const test::RecordedRequest&) {
            std::lock_guard lock(offers->mutex);
            return body(offers->last_signature);
        });
    }
    std::atomic<int> done{0};
    using Outcome = std::expected<CatalogRefreshResult, CoreError>;
    // Counts refreshes that ended, whatever their outcome. Some are expected to fail on a
    // mismatched pair.
    const std::function<void(std::expected<Outcome, CoreError>)> count = [&done](auto) { ++done; };
    for (int i = 0; i < 8; ++i)
        runtime_->spawn<Outcome>(refresh_catalog(*store_, *clients_, {k_maker, k_fallback}, *state_, events_), count);
    // Waits at most about 30 seconds, 3000 times 10 ms, so a refresh that hangs fails the test and
    // does not block it.
    for (int i = 0; i < 3000 && done.load() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(done.load(), 8);

    // Acts as the next program start on the same folder. If document and signature in the cache
    // came from different refreshes, they would not verify and the built-in catalog would be used,
    // so the source Cache proves that the pair fits.
    auto next = load_startup_catalog(dir_.path(), keys_, *policy_, parse_semver("0.1.0").value(), saved_highest(),
                                     SignedCatalogText{document(1), sign(document(1))});
    ASSERT_THAT(next, IsOk());
    EXPECT_EQ((*next)->current()->source, CatalogSource::Cache);
    EXPECT_EQ((*next)->current()->catalog->sequence, store_->current()->catalog->sequence);
    // Concurrent saves must not leave a lower number on disk than the store has reached.
    EXPECT_EQ(saved_highest(), store_->highest_sequence());
    EXPECT_GE(store_->highest_sequence(), 2u);
}

}  // namespace
}  // namespace pv
