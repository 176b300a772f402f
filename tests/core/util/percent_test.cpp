#include "core/util/percent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace pv {
namespace {

TEST(Percent, DecodingKeepsWhatIsNoEscape) {
    EXPECT_EQ(percent_decode("%7B%22a%22%3A1%7D"), R"({"a":1})");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%c3%a4"), "ä");
}

// The two ways a broken escape is taken differ only there: a text without one
// decodes the same under both.
TEST(Percent, ABrokenEscapeIsKeptOrRefused) {
    struct Case {
        std::string_view text;
        std::string kept;
        std::optional<std::string> refused;
    };
    const Case cases[] = {
        {"a%2Fb%2fc", "a/b/c", "a/b/c"},
        {"%00%FF", std::string("\0\xFF", 2), std::string("\0\xFF", 2)},
        {"", "", ""},
        {"a%", "a%", std::nullopt},
        {"a%2", "a%2", std::nullopt},
        {"%g0", "%g0", std::nullopt},
        {"%%41", "%A", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(percent_decode(c.text, BadEscape::Keep), c.kept);
        EXPECT_EQ(percent_decode(c.text, BadEscape::Refuse), c.refused);
    }
}

TEST(Percent, EncodesExactlyTheChosenBytesInUpperCaseHex) {
    const auto not_letter = [](unsigned char c) { return !(c >= 'a' && c <= 'z'); };
    EXPECT_EQ(percent_encode("ab c/\xC3\xA4\x7F", not_letter), "ab%20c%2F%C3%A4%7F");
    EXPECT_EQ(percent_encode("%", not_letter), "%25");
    EXPECT_EQ(percent_decode(percent_encode("x%y\n", not_letter)), "x%y\n");
}

}  // namespace
}  // namespace pv
