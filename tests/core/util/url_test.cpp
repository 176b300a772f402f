#include "core/util/url.h"

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

TEST(Url, NormalisedSerialisation) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"HTTPS://Example.COM", "https://example.com/"},
        {"https://example.com:443/a", "https://example.com/a"},
        {"https://example.com:8443/a?b=c#d", "https://example.com:8443/a?b=c#d"},
        {"  https://example.com/ x\t\n ", "https://example.com/%20x"},
        {"https://example.com/a/./b/../c", "https://example.com/a/c"},
        {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"https:example.com", "https://example.com/"},
        {"https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/"},
        {"https://b\xc3\xbc" "cher.de/pfad", "https://xn--bcher-kva.de/pfad"},
        {"https://%62%C3%BCcher.de", "https://xn--bcher-kva.de/"},
        {"https://EXAMPLE.com./", "https://example.com./"},
        {"https://127.1/", "https://127.0.0.1/"},
        {"https://0x7f.0.0.1/", "https://127.0.0.1/"},
        {"https://3232235777/", "https://192.168.1.1/"},
        {"https://[2001:DB8::1]:444/", "https://[2001:db8::1]:444/"},
        {"https://[0:0:0:0:0:0:0:1]/", "https://[::1]/"},
        {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
        {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
        {"https://example.com/?q='x' \"y\"", "https://example.com/?q=%27x%27%20%22y%22"},
        {"https://example.com/<>^`{}", "https://example.com/%3C%3E%5E%60%7B%7D"},
        {"mailto:Team@Example.com", "mailto:Team@Example.com"},
        {"http://example.com:80/", "http://example.com/"},
    };
    for (const auto& row : rows) {
        auto url = parse_url(row.in);
        ASSERT_THAT(url, IsOk());
        EXPECT_EQ(url->to_string(), row.out) << row.in;
    }
    auto u = parse_url("https://Example.com:8443/x");
    ASSERT_THAT(u, IsOk());
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, "example.com");
    EXPECT_EQ(u->port, 8443);
}

TEST(Url, ParserMessages) {
    struct Row {
        const char* in;
        const char* message;
    } rows[] = {
        {"example.com", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"/pfad", "relative URL without a base"},
        {"1http://x", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://?x", "empty host"},
        {"https://:443/", "empty host"},
        {"https://example.com:99999/", "invalid port number"},
        {"https://example.com:8a/", "invalid port number"},
        {"https://1.2.3.256/", "invalid IPv4 address"},
        {"https://1.2.3.4.5/", "invalid IPv4 address"},
        {"https://0x100000000/", "invalid IPv4 address"},
        {"https://[1::2::3]/", "invalid IPv6 address"},
        {"https://[1:2/", "invalid IPv6 address"},
        {"https://[::1.2.3]/", "invalid IPv6 address"},
        {"https://exa mple.com/", "invalid domain character"},
        {"https://exa%20mple.com/", "invalid domain character"},
        {"https://ex<ample.com/", "invalid domain character"},
        {"https://xn--a.com/", "invalid international domain name"},
        {"https://a\xe2\x80\x8d" "b.com/", "invalid international domain name"},
    };
    for (const auto& row : rows) {
        auto url = parse_url(row.in);
        ASSERT_THAT(url, IsError()) << row.in << " -> " << url->to_string();
        EXPECT_EQ(url.error(), row.message) << row.in;
    }
}

}  // namespace
}  // namespace pv
