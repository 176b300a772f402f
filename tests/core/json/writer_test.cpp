/*
 * Pins down the exact text the JSON writer gives for numbers, strings and nested containers, in
 * the compact and the indented layout. Values go in either as a finished Value through to_text, or
 * call by call through a Writer that keeps track of its depth. Several tests also send the text
 * through parse and compare the result with the input, which holds reader and writer to the same
 * spelling. Text is compared byte for byte, so a change of layout or number format shows here.
 */
#include "core/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "tests/support/expected.h"

using pv::test::IsOk;

namespace pv::json {
namespace {

TEST(Writer, FloatsTakeTheShortestRoundTripSpelling) {
    // Some cases sit on either side of the switch to exponent form: 1e15 is still written out and
    // 1e16 is not, 0.00001 is still plain and 0.000001 becomes 1e-6. Whole numbers in plain form
    // keep ".0", which tells them from integers.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1.0"},
        {4.0, "4.0"},
        {0.6, "0.6"},
        {1e-7, "1e-7"},
        {1e21, "1e21"},
        {1e16, "1e16"},
        {1e15, "1000000000000000.0"},
        {123456789012345.6, "123456789012345.6"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e300, "1.5e300"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {3.7795275590551185, "3.7795275590551185"},
        {1.2345e-20, "1.2345e-20"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [d, expected] : cases) {
        EXPECT_EQ(to_text(Value(d)), expected) << expected;
        // NaN and the infinities come out as null, so there is no number to read back.
        if (std::isfinite(d)) {
            auto back = parse(expected);
            ASSERT_THAT(back, IsOk());
            EXPECT_EQ(back->as_double(), d) << expected;
            // 0.0 == -0.0 holds, so the compare above would miss a lost sign.
            EXPECT_EQ(std::signbit(back->as_double()), std::signbit(d)) << expected;
        }
    }
}

TEST(Writer, IntegersArePlainDecimal) {
    EXPECT_EQ(to_text(Value(std::uint64_t{0})), "0");
    // Beyond both the int64 range and the 53 bits a double holds exactly, so a detour through
    // either type would change the digits.
    EXPECT_EQ(to_text(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    // The magnitude 9223372036854775808 does not fit in int64, so the digits cannot come from
    // negating the value in that type.
    EXPECT_EQ(to_text(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(to_text(Value(404)), "404");
    EXPECT_EQ(to_text(Value(std::uint16_t{65535})), "65535");
    EXPECT_EQ(to_text(Value(-7)), "-7");
}

TEST(Writer, StringsEscapeOnlyWhatJsonRequires) {
    // Escapes are longer than the bytes they stand for: a text of nothing else
    // outgrows any buffer sized from the bytes alone.
    std::string escaped_only;
    // 1500 escapes of six characters and 1500 of two make 12000 characters for 3000 input bytes.
    for (int i = 0; i < 3000; ++i) escaped_only += i % 2 ? "\\n" : "\\u0001";
    std::string controls;
    // Has to alternate in the same order as the loop above, since one string is the input and the
    // other its expected output.
    for (int i = 0; i < 3000; ++i) controls += i % 2 ? '\n' : '\x01';
    // "\x01" and "f" are separate literals because the hex escape would otherwise take in the f
    // and give 0x1f. The string that starts with a zero byte needs its length, or it would end up
    // empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {controls, '"' + escaped_only + '"'},
        {"a\"b\\c\td\ne\x01" "f\xC3\xBC", R"("a\"b\\c\td\ne\u0001f)" "\xC3\xBC\""},
        {"\b\f\r", R"("\b\f\r")"},
        {std::string("\0\x1f", 2), R"("\u0000\u001f")"},
        {"/ \x7F \xE2\x82\xAC <script>", "\"/ \x7F \xE2\x82\xAC <script>\""},
        {"", R"("")"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(to_text(Value(input)), expected);
        auto back = parse(expected);
        ASSERT_THAT(back, IsOk()) << expected;
        EXPECT_EQ(back->as_string(), input);
    }
}

TEST(Writer, IndentedLayout) {
    Value inner = Value::object();
    inner.push("files", Value::array());
    inner.push("none", Value::object());
    inner.push("list", Value(Value::Array{Value("a"), Value(1), Value::object()}));
    Value doc = Value::object();
    doc.push("kind", "setupConflict");
    doc.push("nested", std::move(inner));
    doc.push("path", nullptr);
    EXPECT_EQ(to_text(doc, Style::Indented),
              "{\n"
              "  \"kind\": \"setupConflict\",\n"
              "  \"nested\": {\n"
              "    \"files\": [],\n"
              "    \"none\": {},\n"
              "    \"list\": [\n"
              "      \"a\",\n"
              "      1,\n"
              "      {}\n"
              "    ]\n"
              "  },\n"
              "  \"path\": null\n"
              "}");
    EXPECT_EQ(to_text(doc, Style::Compact),
              R"({"kind":"setupConflict","nested":{"files":[],"none":{},"list":["a",1,{}]},"path":null})");
    EXPECT_EQ(to_text(Value::array(), Style::Indented), "[]");
    // An empty array stays "[]" even as an element, while the array around it still breaks its
    // lines.
    EXPECT_EQ(to_text(Value(Value::Array{Value(Value::Array{})}), Style::Indented), "[\n  []\n]");
}

// A member writer called by hand inside an indented document continues at the
// writer's depth: here an error object under "error" on a line two units deep.
TEST(Writer, HandWrittenMembersFollowTheWritersDepth) {
    Writer w(Style::Indented);
    w.begin_array();
    w.begin_object();
    // Depth counts the open containers, here the array and the object.
    EXPECT_EQ(w.depth(), 2);
    EXPECT_FALSE(w.has_members());
    w.key("id");
    w.value("j-1");
    EXPECT_TRUE(w.has_members());
    w.key("error");
    w.begin_object();
    w.key("kind");
    w.value("busy");
    w.key("reason");
    w.value("jobRunning");
    w.key("jobId");
    w.null();
    w.end_object();
    w.key("raw");
    // Raw text goes in as given, so it keeps its compact form inside the indented document.
    w.raw(R"({"a":1})");
    w.end_object();
    w.end_array();
    EXPECT_EQ(w.text(),
              "[\n"
              "  {\n"
              "    \"id\": \"j-1\",\n"
              "    \"error\": {\n"
              "      \"kind\": \"busy\",\n"
              "      \"reason\": \"jobRunning\",\n"
              "      \"jobId\": null\n"
              "    },\n"
              "    \"raw\": {\"a\":1}\n"
              "  }\n"
              "]");
}

TEST(Writer, AppendsToAnOutsideBuffer) {
    std::string out = "prefix:";
    {
        // The block ends the writer's life before out is checked. What out held before stays in
        // front of the document.
        Writer w(out, Style::Compact);
        w.begin_object();
        w.key("a");
        w.value(std::uint64_t{1});
        w.key("b");
        w.begin_array();
        w.value(true);
        w.value(2.0);
        w.end_array();
        w.end_object();
    }
    EXPECT_EQ(out, R"(prefix:{"a":1,"b":[true,2.0]})");
}

TEST(Writer, SortedOrdersMembersByNameBytesAtEveryLevel) {
    auto v = parse(R"({"kind":"io","path":null,"op":"read","message":"x","\u00e4":1,"Z":{"b":1,"a":2},"l":[{"y":1,"x":2}]})");
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(to_text(sorted(*v)),
              R"({"Z":{"a":2,"b":1},"kind":"io","l":[{"x":2,"y":1}],"message":"x","op":"read","path":null,)"
              "\"\xC3\xA4\":1}");
    // Of two members with the same name the later value remains, so b is 3.
    auto dup = parse(R"({"b":1,"a":2,"b":3})");
    EXPECT_EQ(to_text(sorted(*dup)), R"({"a":2,"b":3})");
}

// Reading and writing again gives the same bytes, in both layouts.
TEST(Writer, WriteAfterReadGivesTheSameBytes) {
    // Each text is already in the writer's own compact spelling, which is what lets the output be
    // compared with it byte for byte.
    const std::vector<std::string> compact = {
        R"({"schemaVersion":1,"updates":{"frequency":"weekly","lastCheckAt":null},"l":[],"o":{},"n":[-1,0,1.5,1e-7,1e21,18446744073709551615]})",
        R"([true,false,null,"\u0001\"\\",{"a":{"b":[[]]}}])",
        R"("x")",
        R"(-0.0)",
    };
    for (const auto& text : compact) {
        auto v = parse(text);
        ASSERT_THAT(v, IsOk()) << text;
        EXPECT_EQ(to_text(*v), text);
        std::string indented = to_text(*v, Style::Indented);
        auto again = parse(indented);
        ASSERT_THAT(again, IsOk());
        EXPECT_EQ(to_text(*again, Style::Indented), indented);
        EXPECT_EQ(*again, *v);
    }
}

}  // namespace
}  // namespace pv::json
