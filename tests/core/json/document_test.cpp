/*
 * Reads the same text with parse, which builds a value tree, and with parse_document, which builds
 * a compact document, and demands equal results. The value tree serves as the reference. For
 * accepted texts the printed forms are compared first, then a recursive walk compares positions;
 * for refused texts the two errors must be equal.
 */
#include "core/json/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv::json {
namespace {

// Turns a position into text such as "2:10", so that a failed comparison prints readable places.
std::string where(Position p) { return std::to_string(p.line) + ":" + std::to_string(p.column); }

// Walks the value tree and the document side by side: every value's begin and
// end and every member's name end must be the same.
void expect_same_positions(const Value& v, const Node& n, Span span, const std::string& path) {
    // A node is handed its span by the caller: Document::span derives it from the parent and the
    // index, and root_span supplies the first one.
    EXPECT_EQ(where(span.begin), where(v.begin())) << path;
    EXPECT_EQ(where(span.end), where(v.end())) << path;
    if (v.is_array()) {
        // Tag and size are asserted before children are indexed, so a mismatch stops this branch
        // of the walk instead of reading past the end.
        ASSERT_EQ(n.tag, Node::Tag::Array) << path;
        ASSERT_EQ(n.size, v.size()) << path;
        for (std::size_t k = 0; k < n.size; ++k)
            expect_same_positions(v.as_array()[k], n.children[k], Document::span(n, k), path + "/" + std::to_string(k));
    } else if (v.is_object()) {
        ASSERT_EQ(n.tag, Node::Tag::Object) << path;
        ASSERT_EQ(n.size, v.size()) << path;
        for (std::size_t k = 0; k < n.size; ++k) {
            const Member& m = v.as_object()[k];
            EXPECT_EQ(n.members[k].name.string(), m.name) << path;
            // Name ends are compared apart from values because blanks may stand between a name and
            // its colon.
            EXPECT_EQ(where(Document::name_end(n, k)), where(m.name_end)) << path << "/" << m.name;
            expect_same_positions(m.value, n.members[k].value, Document::span(n, k), path + "/" + m.name);
        }
    }
}

// For n = 2 this gives "[", "1,", "1" and "]" on four lines. With 70,000 elements the text has
// 70,002 lines.
std::string lines_of_elements(std::size_t n) {
    std::string text = "[";
    for (std::size_t k = 0; k < n; ++k) text += k ? ",\n1" : "\n1";
    return text + "\n]";
}

// Short and long strings, escapes, every number class, repeated names, empty
// containers, and positions too wide for one or two bytes (a column past 65,535,
// a run of more than 65,535 lines).
TEST(Document, GivesTheValuesAndPositionsOfTheValueTree) {
    const std::vector<std::string> texts = {
        R"({"a":1,"b":[true,false,null],"c":{"d":-5,"e":1.5e300,"f":"x","g":0.5,"h":-0,"i":1.0}})",
        "{\n  \"a\": 1,\n  \"a\" : \"zweimal\",\n  \"leer\": [],\n  \"nichts\": {},\n  \"tief\": [[[{}]]]\n}",
        R"(["", "vierzehn Bytes", "fünfzehn Bytes", "\u00e4\n\"\\\/\ud83d\ude00", "\u0000 hinten"])",
        R"([18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 1e-400])",
        "  \t\r\n 42 \n",
        "\"allein\"",
        "{\"weit\": \"" + std::string(70000, 'x') + "\", \"danach\": [1, {\"k\": true}]}",
        lines_of_elements(70000),
    };
    for (const std::string& text : texts) {
        // Two of the texts are about 70,000 bytes or longer; the cut keeps failure messages
        // readable.
        const std::string label = text.substr(0, 60);
        auto value = parse(text);
        auto doc = parse_document(text);
        ASSERT_THAT(value, IsOk()) << label;
        ASSERT_THAT(doc, IsOk());
        // Comparing the printed text covers the values themselves, which the position walk does
        // not look at.
        EXPECT_EQ(to_text(*doc, Style::Compact), to_text(*value, Style::Compact)) << label;
        EXPECT_EQ(to_text(*doc, Style::Indented), to_text(*value, Style::Indented)) << label;
        expect_same_positions(*value, doc->root(), doc->root_span(), label);
    }
}

TEST(Document, RefusesWhatTheReaderRefusesWithItsMessageAndPlace) {
    // The last two open brackets up to the depth limit and leave them unclosed, so both readers
    // must also agree on which fault comes first.
    const std::vector<std::string> texts = {
        "", "   \n  ", "x", "{} x", "[1 2]", "[1,]", "[,1]", "[", "[1", "{", "{\"a\"", "{\"a\":",
        "{\"a\":1", "{\"a\" 1}", "{\"a\":1 \"b\":2}", "{\"a\":1,}", "{1:2}", "[\"abc", "\"\\x\"", "\"a\x01\"",
        "[\"\xC3\x28\"]", "{\"\xED\xA0\x80\":1}", "[\"\\ud800\"]", "[01]", "[1e999]", "[tru]", "nul",
        std::string(k_max_depth, '['), "{\"a\":" + std::string(k_max_depth, '['),
    };
    for (const std::string& text : texts) {
        auto value = parse(text);
        auto doc = parse_document(text);
        ASSERT_THAT(value, IsError()) << text;
        ASSERT_THAT(doc, IsError()) << text;
        // Equality of the whole error is asked for, not just that both refuse.
        EXPECT_EQ(doc.error(), value.error()) << text << ": " << doc.error().to_string();
    }
    // The limit counts bytes: "fünf" has four letters but five bytes, as ü takes two, and is
    // refused. The second text does the same for a member's name.
    const ParseLimits limits{.max_string_bytes = 4};
    for (const std::string text : {"[\"fünf\"]", "{\"länge\": 1}"}) {
        auto value = parse(text, limits);
        auto doc = parse_document(text, limits);
        ASSERT_THAT(value, IsError()) << text;
        ASSERT_THAT(doc, IsError()) << text;
        EXPECT_EQ(doc.error(), value.error()) << text;
        EXPECT_TRUE(doc.error().beyond_limits) << text;
    }
}

}  // namespace
}  // namespace pv::json
