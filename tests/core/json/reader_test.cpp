/*
 * Checks the JSON reader on texts given as literals: which it accepts, which values and positions
 * come out, and the exact message and place for those it refuses. Most tests run a table through
 * parse; parse_prefix is covered for reading one value out of a longer text. The writer is used to
 * spell numbers back, so their class shows in the text. Positions count lines from 1 and columns
 * in bytes since the last line break, so column 0 means that nothing on the line has been consumed
 * yet.
 */
#include "core/json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/json/writer.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;
using pv::test::IsOkWhen;

namespace pv::json {
namespace {

// One text that must be refused, with the message and place joined as to_string() gives them.
struct SyntaxCase {
    std::string input;
    std::string expected;  // the full error text
};

// The place of a fault is where the reader stands when it notices it: after a
// consumed byte, or one byte past a byte it only peeked at.
TEST(Reader, SyntaxFaultsCarryTheStandardMessageAndPlace) {
    // In "[1 2]" three bytes are consumed and the 2 is only peeked at, which gives column 4. A
    // consumed line break gives column 0 of the next line. Ill-formed UTF-8 is reported at the
    // closing quote, not at the bad byte: for a string holding the single byte C3 that is column
    // 3.
    const std::vector<SyntaxCase> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n  ", "EOF while parsing a value at line 2 column 2"},
        {"x", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n\n  1", "trailing characters at line 3 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"fals3", "expected ident at line 1 column 5"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1x", "trailing characters at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"1e99999999999", "number out of range at line 1 column 12"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12x4\"", "invalid escape at line 1 column 7"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},   // an encoded surrogate
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},       // overlong
        {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},                // no byte order mark
        {"{\"a\":\n  [1,\n   tru]}", "expected ident at line 3 column 7"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.input);
        ASSERT_THAT(r, IsError()) << c.input;
        EXPECT_EQ(r.error().to_string(), c.expected) << c.input;
    }
}

TEST(Reader, NestingStopsAtTheLimit) {
    // One level below the limit is the deepest nesting that is accepted.
    std::string ok(k_max_depth - 1, '[');
    ok += std::string(k_max_depth - 1, ']');
    EXPECT_THAT(parse(ok), IsOk());

    std::string deep(k_max_depth, '[');
    deep += std::string(k_max_depth, ']');
    auto r = parse(deep);
    ASSERT_THAT(r, IsError());
    // The 128th bracket is the one refused; the closing brackets behind it are not reached.
    EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 128");

    // Closing containers gives the depth back.
    std::string wide;
    // The pieces open 4,000 containers in total but are never more than five deep, counting the
    // outer array. A depth that was not given back would pass the limit after a few dozen pieces.
    for (int i = 0; i < 1000; ++i) wide += "[[{\"a\":[]}]],";
    // The closing 1 is needed because the last piece ends in a comma, and a trailing comma is
    // refused.
    wide = "[" + wide + "1]";
    EXPECT_THAT(parse(wide), IsOk());
}

// Holds the text, the class it must get and the spelling that shows whether value and sign
// survived.
struct NumberCase {
    std::string input;
    NumberClass cls;
    std::string as_text;  // the value as the writer spells it
};

TEST(Reader, NumbersKeepTheirClass) {
    // Whole numbers stay exact from -9223372036854775808 to 18446744073709551615; one step beyond
    // either end they become floats and lose digits. "-0" is a float because an integer could not
    // keep the sign. Too small a number becomes zero with its sign, while too large a one is
    // refused, as the syntax cases show.
    const std::vector<NumberCase> cases = {
        {"0", NumberClass::Unsigned, "0"},
        {"18446744073709551615", NumberClass::Unsigned, "18446744073709551615"},
        {"18446744073709551616", NumberClass::Float, "1.8446744073709552e19"},
        {"-1", NumberClass::Negative, "-1"},
        {"-9223372036854775808", NumberClass::Negative, "-9223372036854775808"},
        {"-9223372036854775809", NumberClass::Float, "-9.223372036854776e18"},
        {"-0", NumberClass::Float, "-0.0"},
        {"1.0", NumberClass::Float, "1.0"},
        {"1e3", NumberClass::Float, "1000.0"},
        {"1E3", NumberClass::Float, "1000.0"},
        {"100.0", NumberClass::Float, "100.0"},
        {"1e2", NumberClass::Float, "100.0"},
        {"0.6", NumberClass::Float, "0.6"},
        {"1e-7", NumberClass::Float, "1e-7"},
        {"0.0000001", NumberClass::Float, "1e-7"},
        {"1e-400", NumberClass::Float, "0.0"},
        {"-1e-400", NumberClass::Float, "-0.0"},
        {"0e99999999999", NumberClass::Float, "0.0"},
        {"1e-99999999999", NumberClass::Float, "0.0"},
        {"123456789012345678901234567890", NumberClass::Float, "1.2345678901234568e29"},
        {"2.5E+3", NumberClass::Float, "2500.0"},
        {"1.7976931348623157e308", NumberClass::Float, "1.7976931348623157e308"},
        {"5e-324", NumberClass::Float, "5e-324"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.input);
        ASSERT_THAT(r, IsOk());
        // Asserted first because asking a value of another kind for its number class makes no
        // sense.
        ASSERT_TRUE(r->is_number()) << c.input;
        EXPECT_EQ(r->number_class(), c.cls) << c.input;
        EXPECT_EQ(to_text(*r), c.as_text) << c.input;
    }
}

TEST(Reader, StringsAreUnescaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00fc\u20AC")", "A\xC3\xBC\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\"", "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"},
        {"\"\x7F\"", "\x7F"},
        {R"("a\nb" )", "a\nb"},
    };
    for (const auto& [input, expected] : cases) {
        auto r = parse(input);
        ASSERT_THAT(r, IsOk());
        EXPECT_EQ(r->as_string(), expected) << input;
    }
}

// Long plain runs are scanned several bytes at a time; a special byte at any
// offset of such a run must still be seen.
TEST(Reader, SpecialBytesAreFoundAtEveryOffsetOfLongStrings) {
    // A run of 24 bytes with the special byte moved through each offset, so no position inside a
    // scanned group is left out.
    for (std::size_t at = 0; at < 24; ++at) {
        std::string body(24, 'a');
        std::string ctrl = body;
        // The highest control character, right at the border to the blank, which is allowed.
        ctrl[at] = '\x1f';
        auto r = parse("\"" + ctrl + "\"");
        ASSERT_THAT(r, IsError()) << at;
        EXPECT_EQ(r.error().message, "control character (\\u0000-\\u001F) found while parsing a string");
        // The opening quote is column 1, so the byte at offset 0 stands in column 2.
        EXPECT_EQ(r.error().column, at + 2);

        std::string bad_utf8 = body;
        bad_utf8[at] = '\xff';
        EXPECT_THAT(parse("\"" + bad_utf8 + "\""), IsError()) << at;

        std::string umlaut = body;
        // Two plain bytes give way to a two-byte character. At the last offset one byte is left to
        // replace, and the string grows to 25 bytes.
        umlaut.replace(at, 2, "\xC3\xBC");
        auto u = parse("\"" + umlaut + "\"");
        ASSERT_THAT(u, IsOk()) << at;
        EXPECT_EQ(u->as_string(), umlaut);

        std::string escaped = body;
        escaped.replace(at, 2, "\\n");
        auto e = parse("\"" + escaped + "\"");
        ASSERT_THAT(e, IsOk()) << at;
        // The two-character escape shrinks to one byte, and the text before it must come through
        // unshifted.
        EXPECT_EQ(e->as_string().find('\n'), at);

        std::string quoted = body;
        // At offset 0 the string is empty and letters follow; at offset 23 a second quote follows.
        // In either case neither a comma nor a bracket comes next.
        quoted[at] = '"';
        auto q = parse("[\"" + quoted + "\"]");
        ASSERT_THAT(q, IsError()) << at;  // the string ends early; what follows is no JSON
    }
}

// Strings around and across the widths the reader scans at once, with the
// special byte at every offset, and an ill-formed byte that only a later pass
// over the same bytes can see (after an escape earlier in them).
TEST(Reader, SpecialBytesAreFoundInStringsOfEveryScanWidth) {
    // Lengths just below, at and just above 16 and 32, and 47 as a longer one with a remainder.
    for (std::size_t length : {15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
        const std::string body(length, 'a');
        for (std::size_t at = 0; at < length; ++at) {
            std::string ctrl = body;
            ctrl[at] = '\x01';
            auto r = parse(" \"" + ctrl + "\"");
            ASSERT_THAT(r, IsError()) << length << " " << at;
            // The blank before the quote moves everything by one byte, hence 3 where the test
            // above has 2.
            EXPECT_EQ(r.error().column, at + 3) << length << " " << at;

            std::string bad_utf8 = body;
            // A continuation byte with no lead byte before it is ill-formed wherever it stands.
            bad_utf8[at] = '\x80';
            EXPECT_THAT(parse("\"" + bad_utf8 + "\""), IsError()) << length << " " << at;
            // Offset 0 is left out because the escape replaces the first byte and would remove the
            // bad one.
            if (at > 0) {
                bad_utf8.replace(0, 1, "\\t");
                EXPECT_THAT(parse("\"" + bad_utf8 + "\""), IsError()) << length << " " << at;
            }

            // A string shorter than the scan width, followed closely by another. The bytes behind
            // its closing quote, including the two-byte character, must neither end up in it nor
            // cause an error.
            std::string cut = body.substr(0, at);
            auto c = parse("[\"" + cut + "\",\"\xC3\xA4\"]");
            ASSERT_THAT(c, IsOk()) << length << " " << at;
            EXPECT_EQ(c->as_array()[0].as_string(), cut);
            EXPECT_EQ(c->as_array()[1].as_string(), "\xC3\xA4");
        }
    }
}

TEST(Reader, ObjectsKeepDocumentOrderAndRepeatedNames) {
    auto r = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_THAT(r, IsOk());
    const auto& obj = r->as_object();
    ASSERT_EQ(obj.size(), 3u);
    EXPECT_EQ(obj[0].name, "b");
    EXPECT_EQ(obj[1].name, "a");
    EXPECT_EQ(obj[2].name, "b");
    // With a repeated name the two lookups differ: find gives the first member, find_last the
    // last, and a name that is absent gives null.
    EXPECT_EQ(r->find("b")->as_u64(), 1u);
    EXPECT_EQ(r->find_last("b")->as_u64(), 3u);
    EXPECT_EQ(r->find("c"), nullptr);
}

TEST(Reader, ValuesRecordWhereTheyStand) {
    const std::string text = "{\n  \"name\": \"x\",\n  \"list\" : [1, {}]\n}";
    auto r = parse(text);
    ASSERT_THAT(r, IsOk());
    // A begin counts the bytes before the value and an end includes its last byte, so "x" after
    // ten bytes runs from column 10 to 13.
    EXPECT_EQ(r->begin(), (Position{1, 0}));
    EXPECT_EQ(r->end(), (Position{4, 1}));
    const auto& obj = r->as_object();
    EXPECT_EQ(obj[0].name_end, (Position{2, 8}));
    EXPECT_EQ(obj[0].value.begin(), (Position{2, 10}));
    EXPECT_EQ(obj[0].value.end(), (Position{2, 13}));
    // For a string, position() is its end.
    EXPECT_EQ(obj[0].value.position(), (Position{2, 13}));
    EXPECT_EQ(obj[1].name_end, (Position{3, 9}));  // before the colon, after the blank
    const Value& list = obj[1].value;
    // For a list, position() is the place of the opening bracket, not the end: eleven bytes stand
    // before it, while the list ends at column 18.
    EXPECT_EQ(list.position(), (Position{3, 11}));
    EXPECT_EQ(list.as_array()[0].end(), (Position{3, 13}));
    EXPECT_EQ(list.as_array()[1].begin(), (Position{3, 15}));
    EXPECT_EQ(list.end(), (Position{3, 18}));
}

TEST(Reader, PrefixReadStopsAfterTheValue) {
    const std::string text = "xx  {\"a\": [1]} trailing";
    // Reading starts after the two letters, which are not JSON; the blanks that follow are
    // skipped.
    std::size_t offset = 2;
    auto r = parse_prefix(text, offset);
    ASSERT_THAT(r, IsOk());
    // Four bytes stand before the object and it is ten long, so the offset ends right behind its
    // closing brace. The text after it is not an error here.
    EXPECT_EQ(offset, 14u);
    EXPECT_EQ(r->find("a")->as_array().size(), 1u);
    // The column counts from the start of the whole text, not from the offset passed in.
    EXPECT_EQ(r->begin(), (Position{1, 4}));

    // Set back because the call above moved it to 14.
    offset = 0;
    auto bad = parse_prefix("\n\n  ", offset);
    ASSERT_THAT(bad, IsError());
    EXPECT_EQ(bad.error().to_string(), "EOF while parsing a value at line 3 column 2");
}

TEST(Reader, WhiteSpaceAroundTheValueIsAllowed) {
    for (std::string text : {" \t\r\n{}\r\n", "null ", "\n[ ]\n", " \"\" "}) {
        EXPECT_THAT(parse(text), IsOk()) << text;
    }
    // Blank, tab, carriage return and line feed are the white space JSON knows; form feed and
    // vertical tab are refused on either side of the value.
    EXPECT_THAT(parse("{}\f"), IsError());
    EXPECT_THAT(parse("\v1"), IsError());
}

TEST(Reader, ErrorWithoutPositionIsTheMessageAlone) {
    Error e("missing field `id`");
    EXPECT_FALSE(e.has_position());
    EXPECT_EQ(e.to_string(), "missing field `id`");
    // Column 0 is a real position and is printed; leaving the position out is what drops the place
    // from the text.
    EXPECT_EQ(Error("x", Position{1, 0}).to_string(), "x at line 1 column 0");
}

}  // namespace
}  // namespace pv::json

namespace pv::json {
namespace {

TEST(Reader, StringsBeyondTheLimitRefuseTheText) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // Four bytes are still accepted, the fifth is refused.
    const ParseLimits limits{.max_string_bytes = 4};
    const Case cases[] = {
        {R"({"abcd": "wxyz"})", true},
        {R"(["wxyz", "wxyzq"])", false},
        {R"({"abcde": 1})", false},                 // a member's name counts too
        {R"(["\u00e4\u00e4"])", true},             // four bytes once unescaped
        {R"(["\u00e4\u00e4a"])", false},
        {R"(["a\"bc"])", true},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.text, limits);
        EXPECT_THAT(parsed, IsOkWhen(c.accepted)) << c.text;
        if (!parsed) {
            // The flag tells a text that is too large from one that is malformed, which the
            // message alone would leave to string comparison.
            EXPECT_TRUE(parsed.error().beyond_limits) << c.text;
            EXPECT_EQ(parsed.error().message, "Text ist länger als 4 Bytes") << c.text;
        }
        // The same texts are valid JSON, so without the small limit they are accepted.
        EXPECT_THAT(parse(c.text), IsOk()) << c.text;
    }
    // An ordinary syntax fault leaves the flag unset.
    EXPECT_FALSE(parse("[\"abc").error().beyond_limits);
    // Decoding takes the limit from its options.
    DecodeOptions options;
    options.limits = limits;
    EXPECT_THAT(from_text<std::vector<std::string>>(R"(["wxyzq"])", options), IsError());
    // Without options the same five bytes decode, which shows that the refusal above came from the
    // limit passed in.
    EXPECT_THAT(from_text<std::vector<std::string>>(R"(["wxyzq"])"), IsOk());
}

}  // namespace
}  // namespace pv::json
