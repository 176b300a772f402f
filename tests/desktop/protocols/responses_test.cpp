/*
 * Checks the rules that decide how a request to the app's own schemes is answered: which origin
 * the response names, which methods are served and which asset keys may be looked up. Each rule is
 * a function of plain values, so tables of inputs and expected results cover it, with near misses
 * beside the accepted forms.
 */
#include "desktop/protocols/responses.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pv::protocols {
namespace {

// Without an origin the header is left out altogether; an empty string still adds one, so the two
// cases stay distinct.
auto request_with_origin(std::optional<std::string> origin) -> shell::SchemeRequest {
    shell::SchemeRequest request{"pvasset", "GET", "pvasset://localhost/shared/a.svg", "/shared/a.svg", {}, "main"};
    if (origin) request.headers.push_back({"origin", *origin});
    return request;
}

TEST(AllowedOrigin, EchoesOnlyThePagesOwnOrigins) {
    struct Case {
        std::optional<std::string> origin;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, "plovan://localhost"},
        {"plovan://localhost", "plovan://localhost"},
        {"http://plovan.localhost", "http://plovan.localhost"},
        {"https://plovan.localhost", "https://plovan.localhost"},
        {"https://example.com", "plovan://localhost"},
        {"null", "plovan://localhost"},
        {"", "plovan://localhost"},
        {"PLOVAN://localhost", "plovan://localhost"},
        {"https://plovan.localhost/", "plovan://localhost"},
        {"https://plovan.localhost ", "plovan://localhost"},
        {"https://plovän.localhost", "plovan://localhost"},
        {std::string("https://plovan.localhost\0", 25), "plovan://localhost"},
        {"pvfile://localhost", "plovan://localhost"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed_origin(request_with_origin(c.origin)), c.expected) << c.origin.value_or("<none>");
}

TEST(ServedMethod, OnlyGetAndHead) {
    EXPECT_EQ(served_method("GET"), Method::Get);
    EXPECT_EQ(served_method("HEAD"), Method::Head);
    // Methods are compared exactly, so lower case and a trailing space are refused too.
    for (const char* other : {"POST", "OPTIONS", "PUT", "DELETE", "get", "head", "", "GET "})
        EXPECT_EQ(served_method(other), std::nullopt) << other;
}

TEST(AssetKey, RelativePathRulesRootsAndTheHiddenFolder) {
    struct Case {
        const char* key;
        bool servable;
    };
    // The first segment must be a known root in exact case. Dot and empty segments are refused
    // even where the path would resolve to a valid file, as in shared/../shared/logo.svg. Names
    // Windows reads differently are refused on every platform: a trailing dot, CON, a colon, a
    // backslash, and PLOVAN~1, which can be the short name of .plovan.
    const Case cases[] = {
        {"shared/logo.svg", true},
        {"shared/fonts/Inter.ttf", true},
        {"social/a/b/c.png", true},
        {"mockups/shirt.webp", true},
        {"samples/probe.jpg", true},
        {"projects/flyer/cover.png", true},
        {"shared", true},  // a bare root names a folder, which the file check refuses later
        {"Shared/logo.svg", false},
        {"brand/logo.svg", false},
        {"shared/../shared/logo.svg", false},
        {"../shared/logo.svg", false},
        {"shared/./logo.svg", false},
        {"shared//logo.svg", false},
        {"shared\\..\\x.png", false},
        {"/shared/logo.svg", false},
        {"", false},
        {"shared/logo.svg.", false},
        {"shared/CON", false},
        {"shared/a:b.png", false},
        {"shared/.plovan/index.png", false},
        {"shared/.PLOVAN./x.png", false},
        {"samples/PLOVAN~1/x.png", false},
        {".plovan/shared/x.png", false},
        {"samples/plovan~x/x.png", true},  // not the short name of the hidden folder
    };
    for (const auto& c : cases) EXPECT_EQ(is_servable_asset_key(c.key), c.servable) << c.key;
}

}  // namespace
}  // namespace pv::protocols
