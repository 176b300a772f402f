/*
 * Drives the handlers that scheme_handler builds for pvfile, pvasset and pvthumb against a real
 * folder tree in a temporary directory. SetUp makes an app context over that tree and registers
 * one file, whose id then forms the path of pvfile requests. fetch hands a request to a handler,
 * blocks until a RecordingResponder holds an answer, and returns it so that status, header order
 * and body can be compared. An answer may come after the handler call has returned, so the
 * responder is shared and locked, and TearDown stops the runtime before it releases the context.
 */
#include "desktop/protocols/schemes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/context.h"
#include "core/handles/handles.h"
#include "core/runtime/runtime.h"
#include "desktop/lib/app_state.h"
#include "desktop/shell/fake_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_context.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::protocols {
namespace {

namespace fs = std::filesystem;
using shell::Header;
using shell::SchemeResponse;

// Keeps what the handler answered; counts answers so a second one shows.
class RecordingResponder final : public shell::SchemeResponder {
public:
    // May run on another thread than wait(), so the count, the stored response and the
    // notification share one lock. A later answer raises count_ but leaves the first response in
    // place.
    void respond(SchemeResponse response) override {
        std::lock_guard lock(mutex_);
        ++count_;
        if (!response_) response_ = std::move(response);
        cv_.notify_all();
    }
    // Returns at once when an answer is already stored, since the predicate is tested before
    // sleeping, and gives nullopt when the time runs out. The result is a copy made under the
    // lock, so a later respond() cannot change it.
    auto wait() -> std::optional<SchemeResponse> {
        std::unique_lock lock(mutex_);
        // Only a guard against a hang; the answer's timing is not checked.
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return response_.has_value(); });
        return response_;
    }
    auto count() -> int {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<SchemeResponse> response_;
    int count_ = 0;
};

// The four headers expected on served and refused answers alike, ahead of the specific ones. The
// tests compare whole lists, so the order here is part of what is checked.
auto common_headers(const std::string& origin) -> std::vector<Header> {
    return {{"X-Content-Type-Options", "nosniff"},
            {"Access-Control-Allow-Origin", origin},
            {"Vary", "Origin"},
            {"Cross-Origin-Resource-Policy", "cross-origin"}};
}

auto not_found_headers(const std::string& origin = "plovan://localhost") -> std::vector<Header> {
    auto headers = common_headers(origin);
    headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
    headers.push_back({"Cache-Control", "no-store"});
    return headers;
}

// length is the size of the full file, which a HEAD answer reports too although its body is empty.
// The finished list has seven entries, with Content-Type in fifth place.
auto served_headers(const std::string& mime, std::size_t length, const std::string& cache,
                    const std::string& origin = "plovan://localhost") -> std::vector<Header> {
    auto headers = common_headers(origin);
    headers.push_back({"Content-Type", mime});
    headers.push_back({"Content-Length", std::to_string(length)});
    headers.push_back({"Cache-Control", cache});
    return headers;
}

// "Name: value" lines, so that a mismatch shows the whole list in order.
auto lines(const std::vector<Header>& headers) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.name + ": " + h.value);
    return out;
}

using test::put;

// Reads in binary mode so that the bytes compare one to one. A file that cannot be opened yields
// an empty string.
auto read_file(const fs::path& path) -> std::string {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A tiny PNG (1 x 1, RGBA) that every reader accepts as what it is.
const std::string k_png = std::string(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0"
    "\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);
const std::string k_svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";

class SchemesTest : public ::testing::Test {
protected:
    // Lays out files that should be served next to files that must be refused. The refused ones
    // really exist, so a 404 for them comes from a rule and not from an absent file.
    void SetUp() override {
        auto config = pv::testing::test_config(dir_);
        config.folders.resource_dir = dir_ / "resources";
        config.packs_dir = config.folders.resource_dir / "packs";
        ctx_ = pv::testing::make_test_context(std::move(config), nullptr, make_runtime());
        ASSERT_NE(ctx_, nullptr);
        // config has been moved from by now, so the packs path is read back from the context.
        const auto& packs = ctx_->packs_dir;
        put(packs / "shared/logo.svg", k_svg);
        put(packs / "shared/brand/brand.json", "{}");
        put(packs / "shared/fonts/Probe.ttf", "not really a font");
        put(packs / "shared/mit Leerzeichen.svg", k_svg);
        put(packs / "shared/grüße.svg", k_svg);
        put(packs / "shared/.plovan/hidden.svg", k_svg);
        put(packs / "samples/PLOVAN~1/hidden.png", k_png);
        put(packs / "samples/pic.png", k_png);
        put(dir_ / "outside/secret.svg", k_svg);
        // A link needs its parent folder, which exists because of the files written above. The
        // first link leads out of the packs folder, the second stays inside it.
        fs::create_symlink(dir_ / "outside/secret.svg", packs / "shared/escape.svg");
        fs::create_symlink(packs / "shared/logo.svg", packs / "shared/alias.svg");
        // k_png is built with an explicit length of 70 because it contains zero bytes; without the
        // length the string would end after the first 8 bytes.
        put(dir_ / "user/picture.png", k_png);
        auto info = register_file_handle(ctx_->handles, dir_ / "user/picture.png", FileSource::Dialog);
        ASSERT_THAT(info, IsOk());
        handle_ = info->id;
    }
    // googletest runs this even when an ASSERT in SetUp has failed, so ctx_ may be null. The
    // runtime is shut down first, so that work still in progress ends before the context goes.
    void TearDown() override {
        if (ctx_) ctx_->runtime->shutdown();
        ctx_.reset();
    }

    // The lambda reads with_context_ at each call, so a test can switch the context off before it
    // sends a request. It captures this and must not outlive the fixture.
    auto lookup() -> ContextLookup {
        return [this](shell::Host&) { return with_context_ ? ctx_ : nullptr; };
    }

    // path goes in as given, still percent-encoded, both on its own and as the end of the URL.
    // Without an answer in time the call records a failure and returns status 0, which equals
    // neither 200 nor 404. It uses EXPECT because an ASSERT cannot return from a function that has
    // a result.
    auto fetch(const std::string& scheme, const std::string& path, std::string method = "GET",
               std::vector<Header> headers = {}) -> SchemeResponse {
        shell::SchemeRequest request{scheme, std::move(method), scheme + "://localhost" + path, path,
                                     std::move(headers), "main"};
        auto responder = std::make_shared<RecordingResponder>();
        scheme_handler(scheme, lookup())(host_, request, responder);
        auto response = responder->wait();
        EXPECT_TRUE(response.has_value()) << scheme << " " << path;
        return response.value_or(SchemeResponse{0, {}, {}});
    }

    // dir_ is initialised from temp_, so temp_ has to stay declared before it. Destruction runs in
    // reverse order, so temp_ goes last, after the host and the context.
    test::TempDir temp_{"pv-protocols"};
    fs::path dir_ = temp_.path();
    std::shared_ptr<AppContext> ctx_;
    std::string handle_;
    bool with_context_ = true;
    shell::FakeHost host_;
};

TEST_F(SchemesTest, AssetIsServedWithItsHeadersInOrderAndCacheableForADay) {
    auto response = fetch("pvasset", "/shared/logo.svg");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(lines(response.headers), lines(served_headers("image/svg+xml", k_svg.size(), "max-age=86400")));
    EXPECT_EQ(response.body, k_svg);

    auto font = fetch("pvasset", "/shared/fonts/Probe.ttf");
    EXPECT_EQ(font.status, 200);
    EXPECT_EQ(shell::find_header(font.headers, "Content-Type").value_or(""), "font/ttf");
    EXPECT_EQ(shell::find_header(font.headers, "Cache-Control").value_or(""), "max-age=86400");
}

TEST_F(SchemesTest, HeadGivesTheFullLengthOverAnEmptyBody) {
    // The expected list is the one a GET gives, so Content-Length must come from the file and not
    // from the body that is sent.
    auto asset = fetch("pvasset", "/shared/logo.svg", "HEAD");
    EXPECT_EQ(asset.status, 200);
    EXPECT_EQ(lines(asset.headers), lines(served_headers("image/svg+xml", k_svg.size(), "max-age=86400")));
    EXPECT_EQ(asset.body, "");

    auto file = fetch("pvfile", "/" + handle_, "HEAD");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(lines(file.headers), lines(served_headers("image/png", k_png.size(), "no-store")));
    EXPECT_EQ(file.body, "");
}

TEST_F(SchemesTest, FileHandleIsServedUnchangedAndNeverCached) {
    auto response = fetch("pvfile", "/" + handle_);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(lines(response.headers), lines(served_headers("image/png", k_png.size(), "no-store")));
    EXPECT_EQ(response.body, read_file(dir_ / "user/picture.png"));
}

TEST_F(SchemesTest, OriginIsEchoedOnlyForThePagesOwnOrigins) {
    struct Case {
        std::vector<Header> headers;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "plovan://localhost"},
        {{{"Origin", "https://plovan.localhost"}}, "https://plovan.localhost"},
        {{{"origin", "http://plovan.localhost"}}, "http://plovan.localhost"},
        {{{"Origin", "https://evil.example"}}, "plovan://localhost"},
        {{{"Origin", "null"}}, "plovan://localhost"},
        {{{"Origin", "https://plovan.localhost\xc3\xa4"}}, "plovan://localhost"},
    };
    for (const auto& c : cases) {
        auto served = fetch("pvasset", "/shared/logo.svg", "GET", c.headers);
        EXPECT_EQ(lines(served.headers), lines(served_headers("image/svg+xml", k_svg.size(), "max-age=86400",
                                                              c.expected)));
        // The choice of origin has to hold for refusals too, which carry a different header list.
        // "unknown" is not a registered id.
        auto refused = fetch("pvfile", "/unknown", "GET", c.headers);
        EXPECT_EQ(lines(refused.headers), lines(not_found_headers(c.expected)));
    }
}

TEST_F(SchemesTest, PercentDecodingOfKeys) {
    struct Case {
        std::string scheme;
        std::string path;
        int status;
    };
    // The key is decoded before it is split, so %2F works as a separator in an asset path. The two
    // handle rows replace the character at index 8, the first dash of the id: %2D restores the id,
    // while %2F breaks it. A malformed escape such as %zz, %4 or a lone % gives 404 instead of
    // being taken literally.
    const std::vector<Case> cases = {
        {"pvfile", "///" + handle_, 200},  // several leading slashes count as one
        {"pvfile", "/" + handle_.substr(0, 8) + "%2D" + handle_.substr(9), 200},
        {"pvfile", "/" + handle_.substr(0, 8) + "%2F" + handle_.substr(9), 404},  // "/" is no part of an id
        {"pvasset", "/shared/%6Cogo.svg", 200},
        {"pvasset", "/shared%2Flogo.svg", 200},
        {"pvasset", "/shared/mit%20Leerzeichen.svg", 200},
        {"pvasset", "/shared/gr%C3%BC%C3%9Fe.svg", 200},
        {"pvasset", "/shared/gr%c3%bc%c3%9fe.svg", 200},
        {"pvasset", "/shared/logo%zzsvg", 404},
        {"pvasset", "/shared/logo.svg%", 404},
        {"pvasset", "/shared/logo.svg%4", 404},
        {"pvasset", "/shared/gr%FC%DFe.svg", 404},  // Latin-1 bytes are not UTF-8
        {"pvasset", "/shared/%00logo.svg", 404},
        {"pvfile", "/%", 404},
    };
    for (const auto& c : cases) EXPECT_EQ(fetch(c.scheme, c.path).status, c.status) << c.scheme << " " << c.path;
}

TEST_F(SchemesTest, EveryRefusalIsThePlain404) {
    struct Case {
        std::string scheme;
        std::string method;
        std::string path;
    };
    // Methods and pack paths are case-sensitive here: "get" and "/Shared" fail. Dot segments are
    // refused even where they would lead back to an existing file, and folders and brand.json are
    // refused although they exist. Encoding changes nothing, since %2Eplovan is .plovan once
    // decoded. An unknown scheme must still get an answer, or fetch would wait until its time
    // limit.
    const std::vector<Case> cases = {
        {"pvasset", "POST", "/shared/logo.svg"},
        {"pvasset", "OPTIONS", "/shared/logo.svg"},
        {"pvfile", "POST", "/" + handle_},
        {"pvfile", "PUT", "/" + handle_},
        {"pvthumb", "DELETE", "/entry"},
        {"pvasset", "get", "/shared/logo.svg"},
        {"pvfile", "GET", "/00000000-0000-4000-8000-000000000000"},
        {"pvfile", "GET", "/"},
        {"pvthumb", "GET", "/entry-1"},  // no library is open
        {"pvasset", "GET", "/shared/brand/brand.json"},
        {"pvasset", "GET", "/Shared/logo.svg"},
        {"pvasset", "GET", "/brand/logo.svg"},
        {"pvasset", "GET", "/shared/../shared/logo.svg"},
        {"pvasset", "GET", "/shared/%2E%2E/shared/logo.svg"},
        {"pvasset", "GET", "/shared%2F..%2F..%2Foutside%2Fsecret.svg"},
        {"pvasset", "GET", "/shared/.plovan/hidden.svg"},
        {"pvasset", "GET", "/shared/%2Eplovan/hidden.svg"},
        {"pvasset", "GET", "/samples/PLOVAN~1/hidden.png"},
        {"pvasset", "GET", "/shared/fonts"},
        {"pvasset", "GET", "/shared"},
        {"pvasset", "GET", "/"},
        {"pvasset", "GET", "/shared/escape.svg"},
        {"pvasset", "GET", "/shared/missing.svg"},
        {"pvasset", "GET", "/shared\\..\\..\\outside\\secret.svg"},
        {"pvother", "GET", "/shared/logo.svg"},
    };
    for (const auto& c : cases) {
        auto response = fetch(c.scheme, c.path, c.method);
        // Status, headers and body are the same for each row, so the answer does not tell the page
        // which rule refused it.
        EXPECT_EQ(response.status, 404) << c.scheme << " " << c.method << " " << c.path;
        EXPECT_EQ(lines(response.headers), lines(not_found_headers())) << c.scheme << " " << c.path;
        EXPECT_EQ(response.body, "") << c.scheme << " " << c.path;
    }
    // No link below the packs folder is followed, not even one that stays
    // inside it: the shipped packs hold none, and a link is what a folder
    // swapped during a request would be.
    EXPECT_EQ(fetch("pvasset", "/shared/alias.svg").status, 404);
    // Fetching the link's target directly shows that the 404 above comes from the link and not
    // from the file behind it.
    EXPECT_EQ(fetch("pvasset", "/shared/logo.svg").status, 200);
}

TEST_F(SchemesTest, DeletedHandleFileIsNotFoundAndTheNextRequestIsHandledAfresh) {
    // The handle stays registered while its file is away. The miss neither drops the id nor is
    // remembered, so putting the file back under its old path is enough for a 200.
    fs::rename(dir_ / "user/picture.png", dir_ / "user/moved.png");
    EXPECT_EQ(fetch("pvfile", "/" + handle_).status, 404);
    fs::rename(dir_ / "user/moved.png", dir_ / "user/picture.png");
    EXPECT_EQ(fetch("pvfile", "/" + handle_).status, 200);
}

TEST_F(SchemesTest, WithoutAContextEveryRequestIsAnsweredAtOnce) {
    with_context_ = false;
    // One path serves for the three schemes. For pvasset it names an existing file, so that 404
    // can only come from the absent context.
    for (const char* scheme : {"pvfile", "pvthumb", "pvasset"}) {
        shell::SchemeRequest request{scheme, "GET", "", "/shared/logo.svg", {{"Origin", "https://plovan.localhost"}},
                                     "main"};
        auto responder = std::make_shared<RecordingResponder>();
        scheme_handler(scheme, lookup())(host_, request, responder);
        // Answered before the handler returned: nothing was started.
        ASSERT_EQ(responder->count(), 1) << scheme;
        // A count of 1 means a response is stored, so wait() returns at once and the optional may
        // be dereferenced.
        auto response = responder->wait();
        EXPECT_EQ(response->status, 404);
        EXPECT_EQ(lines(response->headers), lines(not_found_headers("https://plovan.localhost")));
    }
}

TEST_F(SchemesTest, TheProgramsLookupFindsTheContextOnceTheStateIsManaged) {
    // Goes through context_from_app_state instead of the fixture's lookup, so the result depends
    // on what host_ manages and not on with_context_.
    auto request = [&] {
        shell::SchemeRequest r{"pvasset", "GET", "", "/shared/logo.svg", {}, "main"};
        auto responder = std::make_shared<RecordingResponder>();
        scheme_handler("pvasset", context_from_app_state)(host_, r, responder);
        return responder->wait().value_or(SchemeResponse{0, {}, {}}).status;
    };
    EXPECT_EQ(request(), 404);  // before the set-up hook, or after a failed start
    host_.manage(std::make_shared<desktop::AppState>(desktop::AppState{ctx_}));
    EXPECT_EQ(request(), 200);
}

TEST_F(SchemesTest, ManyRequestsAtOnceEachGetExactlyOneAnswer) {
    std::vector<std::shared_ptr<RecordingResponder>> responders;
    auto handler = scheme_handler("pvasset", lookup());
    // Odd numbers use GET and even ones HEAD, and multiples of 3 ask for a file that does not
    // exist. So 4 gets 200 with an empty body, 5 gets 200 with the SVG and 9 gets 404; of the 64
    // requests, 22 are refused. Answers are collected in a second loop so that requests can
    // overlap.
    for (int i = 0; i < 64; ++i) {
        shell::SchemeRequest request{"pvasset", i % 2 ? "GET" : "HEAD", "",
                                     i % 3 ? "/shared/logo.svg" : "/shared/nope.svg", {}, "main"};
        responders.push_back(std::make_shared<RecordingResponder>());
        handler(host_, request, responders.back());
    }
    for (int i = 0; i < 64; ++i) {
        auto response = responders[i]->wait();
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(response->status, i % 3 ? 200 : 404);
        EXPECT_EQ(response->body, i % 3 && i % 2 ? k_svg : "");
    }
    // Let the scheduler finish whatever it still holds before counting.
    ctx_->runtime->shutdown();
    for (auto& r : responders) EXPECT_EQ(r->count(), 1);
}

}  // namespace
}  // namespace pv::protocols
