#include "core/download/host_policy.h"

#include "core/error/display.h"

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

auto url(const char* text) -> Url {
    auto parsed = parse_url(text);
    EXPECT_THAT(parsed, IsOk()) << text;
    return parsed ? *parsed : Url{};
}

auto text_of(const std::expected<void, DownloadError>& r) -> std::string {
    return r ? std::string("ok") : display_text(r.error());
}

const HostPolicy k_policy{
    .allowed = {{"dl.example.org", false}, {"mirrors.example.org", true}, {"127.0.0.1", false}},
    .allow_loopback_http = false,
};

TEST(CheckDownloadUrl, AllowListSchemeCredentialsAndPort) {
    HostPolicy loopback = k_policy;
    loopback.allow_loopback_http = true;
    HostPolicy loopback_unlisted = loopback;
    loopback_unlisted.allowed.pop_back();
    struct Case {
        const HostPolicy* policy;
        const char* url;
        const char* expected;  // the matched host, or the refusal's text
    };
    const Case cases[] = {
        {&k_policy, "https://dl.example.org/a.zip", "dl.example.org"},
        {&k_policy, "https://DL.Example.ORG/a.zip", "dl.example.org"},
        {&k_policy, "https://dl.example.org:443/a.zip", "dl.example.org"},
        {&k_policy, "https://mirrors.example.org/x", "mirrors.example.org"},
        {&k_policy, "https://dl.example.org:8443/a.zip", "Host nicht erlaubt: dl.example.org:8443"},
        {&k_policy, "https://other.example.org/a.zip", "Host nicht erlaubt: other.example.org"},
        {&k_policy, "https://sub.dl.example.org/", "Host nicht erlaubt: sub.dl.example.org"},
        {&k_policy, "http://dl.example.org/a.zip", "unsichere Adresse: http://dl.example.org/a.zip"},
        {&k_policy, "ftp://dl.example.org/a.zip", "unsichere Adresse: ftp://dl.example.org/a.zip"},
        // Scheme and credentials are judged before the host.
        {&k_policy, "http://evil.example.net/?token=1", "unsichere Adresse: http://evil.example.net/"},
        {&k_policy, "https://user@dl.example.org/a?k=v#f", "unsichere Adresse: https://dl.example.org/a#f"},
        {&k_policy, "https://:secret@dl.example.org/a", "unsichere Adresse: https://dl.example.org/a"},
        {&k_policy, "https://user:secret@dl.example.org/a", "unsichere Adresse: https://dl.example.org/a"},
        {&k_policy, "http://127.0.0.1:8080/a", "unsichere Adresse: http://127.0.0.1:8080/a"},
        {&loopback, "http://127.0.0.1:8080/a", "127.0.0.1"},
        {&loopback, "http://127.0.0.1/a", "127.0.0.1"},
        {&loopback, "https://127.0.0.1:8443/a", "Host nicht erlaubt: 127.0.0.1:8443"},
        {&loopback, "http://user@127.0.0.1:8080/a", "unsichere Adresse: http://127.0.0.1:8080/a"},
        {&loopback_unlisted, "http://127.0.0.1:8080/a", "Host nicht erlaubt: 127.0.0.1"},
        {&loopback, "http://localhost:8080/a", "unsichere Adresse: http://localhost:8080/a"},
        {&loopback, "http://[::1]:8080/a", "unsichere Adresse: http://[::1]:8080/a"},
        {&loopback, "http://dl.example.org/a", "unsichere Adresse: http://dl.example.org/a"},
    };
    for (const auto& c : cases) {
        auto r = check_download_url(*c.policy, url(c.url));
        EXPECT_EQ(r ? r->get().host : display_text(r.error()), c.expected) << c.url;
    }
    const HostPolicy empty;
    auto r = check_download_url(empty, url("https://dl.example.org/"));
    ASSERT_THAT(r, IsError());
    EXPECT_TRUE(r.error().is<DownloadError::HostNotAllowed>());
}

TEST(CheckDownloadUrl, ReturnsTheEntryWithItsMirrorFlag) {
    auto r = check_download_url(k_policy, url("https://mirrors.example.org/x"));
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(&r->get(), &k_policy.allowed[1]);
    EXPECT_TRUE(r->get().mirrors);
}

TEST(IsLoopbackHttp, OnlyHttpOnExactly127001WithTheSwitch) {
    struct Case {
        bool allow;
        const char* url;
        bool expected;
    };
    const Case cases[] = {
        {true, "http://127.0.0.1:1/", true},       {true, "http://127.0.0.1/", true},
        {false, "http://127.0.0.1:1/", false},     {true, "https://127.0.0.1:1/", false},
        {true, "http://localhost:1/", false},      {true, "http://[::1]:1/", false},
        {true, "http://127.0.0.2:1/", false},      {true, "http://127.1:1/", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_loopback_http(c.allow, url(c.url)), c.expected) << c.url;
}

TEST(CheckPublicHost, LabelRulesSpecialNamesAndIpHosts) {
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"https://mirror.example.net/f", "ok"},
        {"https://a.b.c.de/f", "ok"},
        {"https://MIRROR.Example.NET/f", "ok"},
        {"https://mirror.example.net:443/f", "ok"},
        {"https://xn--bcher-kva.de/f", "ok"},
        {"https://b\xc3\xbc" "cher.de/f", "ok"},
        {"https://a-b.c0.io/f", "ok"},
        {"https://x.a1/f", "ok"},
        {"https://mirror.example.net:8443/f", "Host nicht erlaubt: mirror.example.net:8443"},
        {"http://mirror.example.net/f?q", "unsichere Adresse: http://mirror.example.net/f"},
        {"https://u:p@mirror.example.net/f", "unsichere Adresse: https://mirror.example.net/f"},
        {"https://mirror/f", "Host nicht erlaubt: mirror"},
        {"https://mirror.net./f", "Host nicht erlaubt: mirror.net."},
        {"https://.mirror.net/f", "Host nicht erlaubt: .mirror.net"},
        {"https://a..net/f", "Host nicht erlaubt: a..net"},
        {"https://-a.net/f", "Host nicht erlaubt: -a.net"},
        {"https://a-.net/f", "Host nicht erlaubt: a-.net"},
        {"https://a.-net/f", "Host nicht erlaubt: a.-net"},
        {"https://a_b.net/f", "Host nicht erlaubt: a_b.net"},
        {"https://mirror.1-2/f", "Host nicht erlaubt: mirror.1-2"},
        {"https://mirror.1-/f", "Host nicht erlaubt: mirror.1-"},
        {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.net/f", "ok"},
        {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.net/f",
         "Host nicht erlaubt: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.net"},
        {"https://93.184.216.34/f", "Host nicht erlaubt: 93.184.216.34"},
        {"https://3232235777/f", "Host nicht erlaubt: 192.168.1.1"},
        {"https://[2606:2800:220:1::]/f", "Host nicht erlaubt: [2606:2800:220:1::]"},
        {"https://mirror.examples/f", "ok"},
        {"https://mirror.locals/f", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(check_public_host(url(c.url))), c.expected) << c.url;
}

TEST(CheckPublicHost, RefusesEachOfTheFourteenSpecialLastLabels) {
    const char* labels[] = {"lan",     "corp",    "home",    "test",     "arpa",     "local",     "onion",
                            "private", "invalid", "example", "internal", "intranet", "localhost", "localdomain"};
    for (const char* label : labels) {
        const std::string host = std::string("mirror.") + label;
        EXPECT_EQ(text_of(check_public_host(url(("https://" + host + "/f").c_str()))), "Host nicht erlaubt: " + host);
        // Only the last label counts.
        EXPECT_EQ(text_of(check_public_host(url(("https://" + std::string(label) + ".org/f").c_str()))), "ok");
    }
}

TEST(RedactUrl, DropsCredentialsAndQueryKeepsFragment) {
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"https://u:p@h.example.org:8443/a/b?x=1#frag", "https://h.example.org:8443/a/b#frag"},
        {"https://u@h.example.org/?", "https://h.example.org/"},
        {"https://h.example.org/a", "https://h.example.org/a"},
        {"http://:p@127.0.0.1:9/a?b", "http://127.0.0.1:9/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_url(url(c.url)), c.expected) << c.url;
}

}  // namespace
}  // namespace pv
