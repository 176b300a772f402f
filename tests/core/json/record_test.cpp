/*
 * Pins how pv::json turns JSON into C++ records and back, down to the wording, line and column of
 * the faults. The structs in rec, rec2 and rec3 hold no reading or writing code; specialisations
 * of enum_names, members, union_of and Codec describe them, and these must stand before the first
 * test that reads or writes the type. Many tests run a table of inputs, where from_text takes text
 * and decode takes a Value tree that parse has built. The last test runs both routes and expects
 * equal results, positions inside raw values included.
 */
#include "core/json/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace rec {

enum class Frequency { Daily, Weekly, Never };
enum class Tone { Light, Mid, Dark };
enum class Packing { SevenZ, TarGz };

struct Updates {
    Frequency frequency = Frequency::Weekly;
    std::optional<std::string> lastCheckAt;
};
struct Surround {
    Tone paper = Tone::Light;
    Tone ink = Tone::Dark;
};
struct Ui {
    std::uint32_t zoomPercent = 100;
    Surround surround;
    std::optional<double> calibrationPxPerMm;
    std::map<std::string, std::string> shortcutOverrides;
};
struct Doc {
    std::uint8_t schemaVersion = 1;
    Updates updates;
    std::optional<std::string> libraryRoot;
    Ui ui;
    std::vector<std::string> selectedPrograms;
    bool applySetup = true;
};

// A record with defaults for absent members and a raw member.
struct Loose {
    // Has no or_default in the member table, unlike the two members after it, so an object without
    // id is reported as missing that field.
    std::string id;
    std::uint32_t count = 7;
    pv::json::Value extra;
};

// Errors as a tagged union whose tag may stand anywhere.
enum class BusyReason { JobRunning, SetupRunning };
enum class IoOp { Read, Write };
struct Busy {
    BusyReason reason{};
    std::optional<std::string> jobId;
};
// Has no members, yet still gets a table, the empty fields() below, as an alternative of Err. It
// is written as the tag alone, and its array form may hold nothing beyond the tag.
struct Cancelled {};
struct Io {
    IoOp op{};
    std::optional<std::string> path;
    std::string message;
};
struct DiskFull {
    std::uint64_t neededBytes = 0;
    std::uint16_t status = 0;
};
using Err = std::variant<Busy, Cancelled, Io, DiskFull>;

struct Gradient {
    std::string from;
    std::string to;
};
using Fill = std::variant<std::string, Gradient>;

// A hand-written form: a colour read from and written as "#rrggbb".
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Widths {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int8_t i8 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
};

}  // namespace rec

namespace pj = pv::json;

// The strings are matched byte for byte: "Weekly" and "weekly " with a trailing space are both
// refused. Their order here is the order in which a message lists the choices.
template <> inline constexpr auto pj::enum_names<rec::Frequency> = pj::names(
    pj::name(rec::Frequency::Daily, "daily"), pj::name(rec::Frequency::Weekly, "weekly"),
    pj::name(rec::Frequency::Never, "never"));
template <> inline constexpr auto pj::enum_names<rec::Tone> = pj::names(
    pj::name(rec::Tone::Light, "light"), pj::name(rec::Tone::Mid, "mid"), pj::name(rec::Tone::Dark, "dark"));
// The third argument gives a type name where capitalising the text cannot produce one: "7z" would
// stay "7z", so SevenZ is given beside it, while "tarGz" becomes TarGz by itself. JSON text still
// uses "7z".
template <> inline constexpr auto pj::enum_names<rec::Packing> = pj::names(
    pj::name(rec::Packing::SevenZ, "7z", "SevenZ"), pj::name(rec::Packing::TarGz, "tarGz"));
// Neither field has or_default, so an object must name frequency although the struct gives it an
// initial value. lastCheckAt may be absent because it is an optional; it then stays empty and is
// written as null.
template <> inline constexpr auto pj::members<rec::Updates> = pj::fields(
    pj::field("frequency", &rec::Updates::frequency), pj::field("lastCheckAt", &rec::Updates::lastCheckAt));
template <> inline constexpr auto pj::members<rec::Surround> = pj::fields(
    pj::field("paper", &rec::Surround::paper), pj::field("ink", &rec::Surround::ink));
template <> inline constexpr auto pj::members<rec::Ui> = pj::fields(
    pj::field("zoomPercent", &rec::Ui::zoomPercent), pj::field("surround", &rec::Ui::surround),
    pj::field("calibrationPxPerMm", &rec::Ui::calibrationPxPerMm),
    pj::field("shortcutOverrides", &rec::Ui::shortcutOverrides));
// Declared order decides the order of members when writing, the place of values in the array form,
// and which absent member is reported first. An empty object is told that schemaVersion is
// missing, and one holding just schemaVersion that updates is. Moving a field therefore changes
// written documents and messages.
template <> inline constexpr auto pj::members<rec::Doc> = pj::fields(
    pj::field("schemaVersion", &rec::Doc::schemaVersion), pj::field("updates", &rec::Doc::updates),
    pj::field("libraryRoot", &rec::Doc::libraryRoot), pj::field("ui", &rec::Doc::ui),
    pj::field("selectedPrograms", &rec::Doc::selectedPrograms), pj::field("applySetup", &rec::Doc::applySetup));
// or_default covers absence, not null: without count the member keeps 7, whereas a count of null
// is a type fault. extra is a Value and takes whatever JSON stands there.
template <> inline constexpr auto pj::members<rec::Loose> = pj::fields(
    pj::field("id", &rec::Loose::id), pj::field("count", &rec::Loose::count, pj::or_default),
    pj::field("extra", &rec::Loose::extra, pj::or_default));

template <> inline constexpr auto pj::enum_names<rec::BusyReason> = pj::names(
    pj::name(rec::BusyReason::JobRunning, "jobRunning"), pj::name(rec::BusyReason::SetupRunning, "setupRunning"));
template <> inline constexpr auto pj::enum_names<rec::IoOp> = pj::names(
    pj::name(rec::IoOp::Read, "read"), pj::name(rec::IoOp::Write, "write"));
template <> inline constexpr auto pj::members<rec::Busy> = pj::fields(
    pj::field("reason", &rec::Busy::reason), pj::field("jobId", &rec::Busy::jobId));
template <> inline constexpr auto pj::members<rec::Cancelled> = pj::fields();
template <> inline constexpr auto pj::members<rec::Io> = pj::fields(
    pj::field("op", &rec::Io::op), pj::field("path", &rec::Io::path), pj::field("message", &rec::Io::message));
template <> inline constexpr auto pj::members<rec::DiskFull> = pj::fields(
    pj::field("neededBytes", &rec::DiskFull::neededBytes), pj::field("status", &rec::DiskFull::status));
// The tag name kind and the alternative names make up the JSON form, while messages about a
// variant use the C++ type name, as in "struct variant Busy". An unknown tag is answered with the
// alternatives in the order given here.
template <> inline constexpr auto pj::union_of<rec::Err> = pj::tagged(
    "kind", pj::alt<rec::Busy>("busy"), pj::alt<rec::Cancelled>("cancelled"), pj::alt<rec::Io>("io"),
    pj::alt<rec::DiskFull>("diskFull"));

template <> inline constexpr auto pj::members<rec::Gradient> = pj::fields(
    pj::field("from", &rec::Gradient::from), pj::field("to", &rec::Gradient::to));
// Nothing in the text says which alternative is meant, so order is the rule: a string is tried
// first, then Gradient.
template <> inline constexpr auto pj::union_of<rec::Fill> = pj::untagged(pj::alt<std::string>(),
                                                                         pj::alt<rec::Gradient>());

// Takes the place of a member table for a type whose JSON form is a single string. decode and
// encode must mirror each other: the seven characters encode writes, with lower-case digits, are
// what decode takes apart. Containers and optionals of Rgb use this pair without further
// declarations.
template <> struct pj::Codec<rec::Rgb> {
    static std::expected<rec::Rgb, pj::Error> decode(const pj::Value& v, const pj::DecodeOptions& o) {
        // 'a' gives 10 and 'f' gives 15; a digit gives its distance from '0', so '8' gives 8.
        auto hex = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
        // A wrong JSON type and a string of the wrong shape are separate faults. Both helpers get
        // v, from which the message takes the value found and its place.
        if (!v.is_string()) return std::unexpected(pj::invalid_type(v, "a colour", o));
        const std::string& s = v.as_string();
        // The length is tested first, so the indices 0 to 6 used from here on exist. "#ff80" has
        // five characters and stops here.
        if (s.size() != 7 || s[0] != '#') return std::unexpected(pj::invalid_value(v, "a colour", o));
        // Each pair is the high digit times 16 plus the low digit. For "#ff8000" that is 15*16+15
        // = 255, 8*16+0 = 128 and 0; two hexadecimal digits reach at most 255 and so fit the byte.
        return rec::Rgb{static_cast<std::uint8_t>(hex(s[1]) * 16 + hex(s[2])),
                        static_cast<std::uint8_t>(hex(s[3]) * 16 + hex(s[4])),
                        static_cast<std::uint8_t>(hex(s[5]) * 16 + hex(s[6]))};
    }
    static pj::Value encode(const rec::Rgb& c) {
        static constexpr char d[] = "0123456789abcdef";
        // The shift by 4 picks the high digit and the mask 15 the low one: 0x2f gives d[2] and
        // d[15], written as 2f.
        return pj::Value(std::string{'#', d[c.r >> 4], d[c.r & 15], d[c.g >> 4], d[c.g & 15], d[c.b >> 4], d[c.b & 15]});
    }
};

// With or_default on each field, an input can name the one member under test and leave out the
// rest.
template <> inline constexpr auto pj::members<rec::Widths> = pj::fields(
    pj::field("u8", &rec::Widths::u8, pj::or_default), pj::field("u16", &rec::Widths::u16, pj::or_default),
    pj::field("u32", &rec::Widths::u32, pj::or_default), pj::field("u64", &rec::Widths::u64, pj::or_default),
    pj::field("i8", &rec::Widths::i8, pj::or_default), pj::field("i32", &rec::Widths::i32, pj::or_default),
    pj::field("i64", &rec::Widths::i64, pj::or_default), pj::field("f64", &rec::Widths::f64, pj::or_default));

namespace pv::json {
namespace {

// Serves as expected output here and as input when the two reading routes are compared at the end.
// Empty optionals are written as null instead of being left out, and an empty map stays {} on one
// line, while a filled array takes one line per element.
const std::string k_doc_indented = R"({
  "schemaVersion": 1,
  "updates": {
    "frequency": "weekly",
    "lastCheckAt": null
  },
  "libraryRoot": null,
  "ui": {
    "zoomPercent": 100,
    "surround": {
      "paper": "light",
      "ink": "dark"
    },
    "calibrationPxPerMm": null,
    "shortcutOverrides": {}
  },
  "selectedPrograms": [
    "krita",
    "inkscape"
  ],
  "applySetup": true
})";

TEST(Record, DefaultDocumentWritesInDeclaredOrderAndReadsBack) {
    rec::Doc doc;
    doc.selectedPrograms = {"krita", "inkscape"};
    EXPECT_EQ(to_text(doc, Style::Indented), k_doc_indented);
    const std::string compact = to_text(doc, Style::Compact);
    EXPECT_EQ(compact,
              R"({"schemaVersion":1,"updates":{"frequency":"weekly","lastCheckAt":null},"libraryRoot":null,)"
              R"("ui":{"zoomPercent":100,"surround":{"paper":"light","ink":"dark"},"calibrationPxPerMm":null,)"
              R"("shortcutOverrides":{}},"selectedPrograms":["krita","inkscape"],"applySetup":true})");
    // Both layouts are read back and each result is written in both, so white space is shown to
    // change nothing in the record.
    for (const std::string& text : {k_doc_indented, compact}) {
        auto back = from_text<rec::Doc>(text);
        ASSERT_THAT(back, IsOk());
        EXPECT_EQ(to_text(*back, Style::Indented), k_doc_indented);
        EXPECT_EQ(to_text(*back, Style::Compact), compact);
    }
    // The value form holds the same members.
    EXPECT_EQ(to_text(encode(doc)), compact);
}

// Unknown members are skipped at two levels, future in the document and unknown inside updates.
// libraryRoot is not in the text and ends as nullopt. The members that are not optionals are all
// given, since none of them has or_default.
TEST(Record, ReadsMembersInAnyOrderAndSkipsUnknownOnes) {
    auto doc = from_text<rec::Doc>(R"({"applySetup":false,"selectedPrograms":[],"future":{"x":[1,2]},
        "ui":{"shortcutOverrides":{"b":"1","a":"2","a":"3"},"calibrationPxPerMm":4,"surround":{"ink":"mid","paper":"dark"},"zoomPercent":20},
        "updates":{"lastCheckAt":"2024-01-01T00:00:00Z","frequency":"daily","unknown":null},"schemaVersion":0})");
    ASSERT_THAT(doc, IsOk());
    EXPECT_EQ(doc->schemaVersion, 0);
    EXPECT_EQ(doc->updates.frequency, rec::Frequency::Daily);
    EXPECT_EQ(doc->updates.lastCheckAt, "2024-01-01T00:00:00Z");
    EXPECT_EQ(doc->libraryRoot, std::nullopt);
    EXPECT_EQ(doc->ui.zoomPercent, 20u);
    EXPECT_EQ(doc->ui.surround.ink, rec::Tone::Mid);
    EXPECT_EQ(doc->ui.calibrationPxPerMm, 4.0);
    // A repeated map key keeps its last value; the map writes in byte order.
    EXPECT_EQ(doc->ui.shortcutOverrides, (std::map<std::string, std::string>{{"a", "3"}, {"b", "1"}}));
    const std::string text = to_text(*doc);
    // The text gave calibrationPxPerMm as 4; the member is a double and is written with a
    // fraction, 4.0. The search string spans two members, so it checks their order as well.
    EXPECT_NE(text.find(R"("calibrationPxPerMm":4.0,"shortcutOverrides":{"a":"3","b":"1"})"), std::string::npos)
        << text;
    // Skipped members are not kept anywhere in the record, so reading a document and writing it
    // again drops them.
    EXPECT_EQ(text.find("future"), std::string::npos);
}

struct ErrorCase {
    std::string input;
    std::string expected;
};

// A scalar of the wrong type or range is placed at its last character. In {"schemaVersion":300}
// the brace is column 1, the quoted name 2 to 16, the colon 17, and 300 ends at 20. An array or
// object of the wrong type is placed just before its opening bracket, at 17 in the same spot. A
// repeated name is placed just before its colon, hence 37 and not 36 when a space follows it. A
// missing field is placed at the closing brace of its object.
TEST(Record, FaultsCarryTheStandardMessageAndPlace) {
    // Ends after the comma, so a column in the cases built on it is 52 plus the position in the
    // added text. In "libraryRoot":5 the quoted name takes 13 characters and the colon one, which
    // makes the 5 the 15th and gives column 67.
    const std::string head = R"({"schemaVersion":1,"updates":{"frequency":"weekly"},)";  // 52 bytes
    // Some inputs have two faults and fix which one wins. {"schemaVersion":300} lacks updates too,
    // but members present are checked before absent ones are looked for. {"schemaVersion":1} x
    // also lacks updates, yet the stray x is reported. The last case shows that columns count
    // characters of the source: its value has 4 characters once unescaped but takes 12 in the
    // text, columns 18 to 29.
    const std::vector<ErrorCase> cases = {
        {R"({"schemaVersion":300})", "invalid value: integer `300`, expected u8 at line 1 column 20"},
        {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 19"},
        {R"({"schemaVersion":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 20"},
        {R"({"schemaVersion":1e2})", "invalid type: floating point `100.0`, expected u8 at line 1 column 20"},
        {R"({"schemaVersion":-0})", "invalid type: floating point `-0.0`, expected u8 at line 1 column 19"},
        {R"({"schemaVersion":"1"})", R"(invalid type: string "1", expected u8 at line 1 column 20)"},
        {R"({"schemaVersion":null})", "invalid type: null, expected u8 at line 1 column 21"},
        {R"({"schemaVersion":true})", "invalid type: boolean `true`, expected u8 at line 1 column 21"},
        {R"({"schemaVersion":[1]})", "invalid type: sequence, expected u8 at line 1 column 17"},
        {R"({"schemaVersion":{}})", "invalid type: map, expected u8 at line 1 column 17"},
        {R"({"schemaVersion":1,"schemaVersion":1})", "duplicate field `schemaVersion` at line 1 column 34"},
        {R"({"schemaVersion":1 , "schemaVersion" :1})", "duplicate field `schemaVersion` at line 1 column 37"},
        {R"({"schemaVersion":1})", "missing field `updates` at line 1 column 19"},
        {R"({})", "missing field `schemaVersion` at line 1 column 2"},
        {R"({"schemaVersion":1,"updates":{"frequency":"Weekly"}})",
         "unknown variant `Weekly`, expected one of `daily`, `weekly`, `never` at line 1 column 50"},
        {R"({"schemaVersion":1,"updates":{"frequency":"weekly "}})",
         "unknown variant `weekly `, expected one of `daily`, `weekly`, `never` at line 1 column 51"},
        {R"({"schemaVersion":1,"updates":{"frequency":null}})",
         "invalid type: null, expected string or map at line 1 column 46"},
        {R"({"schemaVersion":1,"updates":{"frequency":"weekly","frequency":"daily"}})",
         "duplicate field `frequency` at line 1 column 62"},
        {R"({"schemaVersion":1,"updates":{"lastCheckAt":null}})", "missing field `frequency` at line 1 column 49"},
        {head + R"("libraryRoot":5})", "invalid type: integer `5`, expected a string at line 1 column 67"},
        {head + R"("ui":"x"})", R"(invalid type: string "x", expected struct Ui at line 1 column 60)"},
        {head + R"("ui":{"zoomPercent":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 82"},
        {head + R"("ui":{"zoomPercent":100.0}})", "invalid type: floating point `100.0`, expected u32 at line 1 column 77"},
        {head + R"("ui":{"zoomPercent":1,"calibrationPxPerMm":"4"}})",
         R"(invalid type: string "4", expected f64 at line 1 column 98)"},
        {head + R"("ui":{"zoomPercent":1,"shortcutOverrides":{"a":1}}})",
         "invalid type: integer `1`, expected a string at line 1 column 100"},
        {head + R"("ui":{"zoomPercent":1,"shortcutOverrides":[]}})", "invalid type: sequence, expected a map at line 1 column 94"},
        {head + R"("selectedPrograms":[1]})", "invalid type: integer `1`, expected a string at line 1 column 73"},
        {head + R"("selectedPrograms":null})", "invalid type: null, expected a sequence at line 1 column 75"},
        {head + R"("applySetup":"true"})", R"(invalid type: string "true", expected a boolean at line 1 column 71)"},
        {"{\n  \"schemaVersion\": 1,\n  \"updates\": {\n    \"frequency\": \"weekly\",\n    \"frequency\": \"daily\"\n  }\n}",
         "duplicate field `frequency` at line 5 column 15"},
        {"{\n  \"schemaVersion\": 1,\n  \"updates\": {\n    \"frequency\": 7\n  }\n}",
         "invalid type: integer `7`, expected string or map at line 4 column 18"},
        {"{\n  \"schemaVersion\": 1\n}\n", "missing field `updates` at line 3 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"schemaVersion":1} x)", "trailing characters at line 1 column 21"},
        {R"("x")", R"(invalid type: string "x", expected struct Doc at line 1 column 3)"},
        {R"({"schemaVersion":"a\"b\u0001"})", R"(invalid type: string "a\"b\u{1}", expected u8 at line 1 column 29)"},
    };
    for (const auto& c : cases) {
        auto r = from_text<rec::Doc>(c.input);
        // ASSERT leaves the test here, because error() may be called only on a failed result. The
        // EXPECT after it lets the other cases run when one message differs.
        ASSERT_THAT(r, IsError()) << c.input;
        EXPECT_EQ(r.error().to_string(), c.expected) << c.input;
    }
}

TEST(Record, IntegerWidthsAreChecked) {
    // An empty second string means the input must be read. Several rows set a limit beside the
    // first value past it, such as 255 and 256. Integers that fit neither 64-bit form are held as
    // floating point, so 18446744073709551616 for u64 is a type fault, whereas 9223372036854775808
    // for i64 still fits an unsigned integer and is a value fault.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"u8":255})", ""},
        {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
        {R"({"u16":65535})", ""},
        {R"({"u16":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"u32":4294967295})", ""},
        {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"u64":18446744073709551615})", ""},
        {R"({"u64":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"i8":-128})", ""},
        {R"({"i8":-129})", "invalid value: integer `-129`, expected i8"},
        {R"({"i8":128})", "invalid value: integer `128`, expected i8"},
        {R"({"i32":-2147483648})", ""},
        {R"({"i32":3000000000})", "invalid value: integer `3000000000`, expected i32"},
        {R"({"i64":-9223372036854775808})", ""},
        {R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"i64":-9223372036854775809})", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        {R"({"f64":3})", ""},
        {R"({"f64":-3})", ""},
        {R"({"f64":1e308})", ""},
        {R"({"f64":null})", "invalid type: null, expected f64"},
    };
    for (const auto& [input, expected] : cases) {
        // Omitting positions leaves the message without its line and column, so the table needs
        // the wording alone.
        auto r = from_text<rec::Widths>(input, {.positions = Positions::Omit});
        if (expected.empty()) {
            EXPECT_THAT(r, IsOk());
        } else {
            ASSERT_THAT(r, IsError()) << input;
            EXPECT_EQ(r.error().to_string(), expected) << input;
        }
    }
    // The table shows which texts are accepted, not what they become, so the extremes are compared
    // here. A detour through double would show: 18446744073709551615 has no exact double and would
    // round up by one. The written form also proves that members left out stay 0.
    auto w = from_text<rec::Widths>(R"({"u64":18446744073709551615,"i64":-9223372036854775808,"f64":-3})");
    ASSERT_THAT(w, IsOk());
    EXPECT_EQ(w->u64, UINT64_MAX);
    EXPECT_EQ(w->i64, INT64_MIN);
    EXPECT_EQ(w->f64, -3.0);
    EXPECT_EQ(to_text(*w), R"({"u8":0,"u16":0,"u32":0,"u64":18446744073709551615,"i8":0,"i32":0,)"
                           R"("i64":-9223372036854775808,"f64":-3.0})");
}

TEST(Record, ReadingModes) {
    // The first count has the wrong type and the second repeats the name, so the mode decides the
    // outcome: a type fault at column 23 in strict reading, the value 2 when the last of the
    // repeated names counts.
    const std::string twice = R"({"id":"a","count":"bad","count":2})";
    auto strict = from_text<rec::Loose>(twice);
    ASSERT_THAT(strict, IsError());
    // The first bad value in document order is met before the repetition.
    EXPECT_EQ(strict.error().to_string(), R"(invalid type: string "bad", expected u32 at line 1 column 23)");
    auto strict2 = from_text<rec::Loose>(R"({"id":"a","count":1,"count":2})");
    ASSERT_THAT(strict2, IsError());
    EXPECT_EQ(strict2.error().to_string(), "duplicate field `count` at line 1 column 27");

    // Read as a generic value first: the last of a repeated name counts, and
    // faults name no place.
    auto last = from_text<rec::Loose>(twice, k_from_value);
    ASSERT_THAT(last, IsOk());
    // No fault comes from "bad": it belongs to the count that was dropped, and is not checked
    // against u32.
    EXPECT_EQ(last->count, 2u);
    auto no_pos = from_text<rec::Loose>(R"({"count":1})", k_from_value);
    ASSERT_THAT(no_pos, IsError());
    EXPECT_EQ(no_pos.error().to_string(), "missing field `id`");

    // The default mode would skip cont and leave count at 7 without a word. Refusing unknown
    // members makes such a slip visible; the message lists the declared names and points at the
    // end of the unknown one.
    DecodeOptions refuse_unknown{.unknown = UnknownMembers::Refuse};
    auto unknown = from_text<rec::Loose>(R"({"id":"a","cont":1})", refuse_unknown);
    ASSERT_THAT(unknown, IsError());
    EXPECT_EQ(unknown.error().to_string(),
              "unknown field `cont`, expected one of `id`, `count`, `extra` at line 1 column 16");

    // Absent members with a default keep it; the raw member keeps any value.
    auto loose = from_text<rec::Loose>(R"({"extra":{"k":[1,"x",null]},"id":"z"})");
    ASSERT_THAT(loose, IsOk());
    EXPECT_EQ(loose->count, 7u);
    EXPECT_EQ(to_text(loose->extra), R"({"k":[1,"x",null]})");
    auto null_default = from_text<rec::Loose>(R"({"id":"z","count":null})");
    ASSERT_THAT(null_default, IsError());
    EXPECT_EQ(null_default.error().to_string(), "invalid type: null, expected u32 at line 1 column 22");
}

// An enum value may be written as "dark" or as an object with that single name and an empty
// content. By default null and {} both count as empty, while 1 does not. An object with no name or
// with two is refused as a whole, at column 9 just before its brace; a wrong name is placed at the
// name itself, column 16.
TEST(Record, ValueSetMembersAlsoReadAsOneMemberObjects) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"paper":{"dark":null},"ink":{"mid":{}}})", ""},
        {R"({"paper":{"dark":1},"ink":"mid"})", "invalid type: integer `1`, expected unit at line 1 column 18"},
        {R"({"paper":{},"ink":"mid"})", "invalid value: map, expected map with a single key at line 1 column 9"},
        {R"({"paper":{"dark":null,"mid":null},"ink":"mid"})",
         "invalid value: map, expected map with a single key at line 1 column 9"},
        {R"({"paper":{"Dark":null},"ink":"mid"})",
         "unknown variant `Dark`, expected one of `light`, `mid`, `dark` at line 1 column 16"},
        {R"({"paper":["dark"],"ink":"mid"})", "invalid type: sequence, expected string or map at line 1 column 9"},
    };
    for (const auto& [input, expected] : cases) {
        auto r = from_text<rec::Surround>(input);
        if (expected.empty()) {
            ASSERT_THAT(r, IsOk());
            EXPECT_EQ(r->paper, rec::Tone::Dark);
            EXPECT_EQ(r->ink, rec::Tone::Mid);
        } else {
            ASSERT_THAT(r, IsError()) << input;
            EXPECT_EQ(r.error().to_string(), expected) << input;
        }
    }
    EXPECT_EQ(to_name(rec::Tone::Mid), "mid");
    // The lookup by name is as strict about case as the reader, but answers nullopt instead of an
    // Error.
    EXPECT_EQ(from_name<rec::Tone>("dark"), rec::Tone::Dark);
    EXPECT_EQ(from_name<rec::Tone>("Dark"), std::nullopt);
}

// The declared name comes from the one declaration, also at compile time; a
// value outside the set names the first value, as a closed switch would. A text
// that does not spell the declared name carries it beside it.
TEST(Record, AValuesTypeNameIsItsDeclaredNameCapitalised) {
    static_assert(to_type_name(rec::Frequency::Weekly) == "Weekly");
    EXPECT_EQ(to_type_name(rec::Tone::Dark), "Dark");
    // The underlying type of Tone is int, so 7 is a legal value without an enumerator, and the
    // lookup falls back to the first name.
    EXPECT_EQ(to_type_name(static_cast<rec::Tone>(7)), "Light");
    static_assert(to_type_name(rec::Packing::SevenZ) == "SevenZ" && to_type_name(rec::Packing::TarGz) == "TarGz");
    EXPECT_EQ(to_name(rec::Packing::SevenZ), "7z");
    EXPECT_EQ(from_name<rec::Packing>("7z"), rec::Packing::SevenZ);
}

TEST(Record, RecordsAlsoReadAsArraysInDeclaredOrder) {
    auto u = from_text<rec::Updates>(R"(["never", null])");
    ASSERT_THAT(u, IsOk());
    EXPECT_EQ(u->frequency, rec::Frequency::Never);
    // An array needs a value for lastCheckAt although an object may omit it: an optional forgives
    // a missing name, not a missing position. The short array is reported at its closing bracket,
    // column 9.
    auto short_ = from_text<rec::Updates>(R"(["never"])");
    ASSERT_THAT(short_, IsError());
    EXPECT_EQ(short_.error().to_string(), "invalid length 1, expected struct Updates with 2 elements at line 1 column 9");
    // The reported length, 3, takes in the surplus value, and the place is again the closing
    // bracket.
    auto long_ = from_text<rec::Updates>(R"(["never", null, 1])");
    ASSERT_THAT(long_, IsError());
    EXPECT_EQ(long_.error().to_string(), "invalid length 3, expected fewer elements in array at line 1 column 18");
    // Trailing members with a default may be left out.
    auto loose = from_text<rec::Loose>(R"(["id-1"])");
    // count and extra have or_default, so one value is enough here, where Updates above needed
    // both of its two.
    ASSERT_THAT(loose, IsOk());
    EXPECT_EQ(loose->id, "id-1");
    EXPECT_EQ(loose->count, 7u);
}

struct UnionCase {
    std::string input;
    std::string expected;  // the compact form read back, or the error text
};

// Members that stand before the tag cannot be matched to a variant until the tag is known:
// {"jobId":null,"reason":"setupRunning","kind":"busy"} must read like the text with kind in front.
// Results are compared in written form, which puts the tag first, then the members in declared
// order, and shows an absent optional as null.
TEST(Record, TaggedUnionsFindTheirTagAnywhere) {
    // In the array form the tag is the first value and is left out of the count.
    // ["busy","jobRunning"] has two values but is reported as length 1 against the 2 members of
    // Busy, and ["cancelled",1] as length 1 where none is allowed. In the object form, members a
    // variant does not declare are skipped, such as planId in io.
    const std::vector<UnionCase> cases = {
        {R"({"kind":"busy","reason":"jobRunning","jobId":"j1"})", R"({"kind":"busy","reason":"jobRunning","jobId":"j1"})"},
        {R"({"jobId":null,"reason":"setupRunning","kind":"busy"})", R"({"kind":"busy","reason":"setupRunning","jobId":null})"},
        {R"({"reason":{"jobRunning":null},"kind":"busy"})", R"({"kind":"busy","reason":"jobRunning","jobId":null})"},
        {R"({"kind":"io","op":"read","message":"m","planId":"x"})", R"({"kind":"io","op":"read","path":null,"message":"m"})"},
        {R"({"kind":"cancelled","a":[1,{"b":2}],"c":"d"})", R"({"kind":"cancelled"})"},
        {R"(["cancelled"])", R"({"kind":"cancelled"})"},
        {R"(["busy","jobRunning",null])", R"({"kind":"busy","reason":"jobRunning","jobId":null})"},
        {R"({"kind":"diskFull","neededBytes":18446744073709551615,"status":404})",
         R"({"kind":"diskFull","neededBytes":18446744073709551615,"status":404})"},
        {R"(["cancelled",1])", "invalid length 1, expected fewer elements in array at line 1 column 15"},
        {R"(["busy","jobRunning"])", "invalid length 1, expected struct variant Busy with 2 elements at line 1 column 21"},
        {R"([])", "missing field `kind` at line 1 column 2"},
        {R"({"reason":"jobRunning"})", "missing field `kind` at line 1 column 23"},
        {R"({"kind":"busy","kind":"busy","reason":"jobRunning"})", "duplicate field `kind` at line 1 column 21"},
        {R"({"kind":"NotFound"})", "unknown variant `NotFound`, expected one of `busy`, `cancelled`, `io`, `diskFull` at line 1 column 18"},
        {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"kind":"busy","reason":"jobRunning","jobId":7})", "invalid type: integer `7`, expected a string at line 1 column 46"},
        {R"({"kind":"busy"})", "missing field `reason` at line 1 column 15"},
        {R"({"kind":"io","op":"read"})", "missing field `message` at line 1 column 25"},
        {R"({"kind":"diskFull","neededBytes":1.0,"status":1})", "invalid type: floating point `1.0`, expected u64 at line 1 column 36"},
        {R"({"kind":"diskFull","neededBytes":1,"status":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 49"},
        {R"({"kind":"busy","reason":"jobRunning","reason":"jobRunning"})", "duplicate field `reason` at line 1 column 45"},
        {R"("busy")", R"(invalid type: string "busy", expected internally tagged enum at line 1 column 6)"},
    };
    for (const auto& c : cases) {
        auto r = from_text<rec::Err>(c.input);
        std::string got = r ? to_text(*r) : r.error().to_string();
        EXPECT_EQ(got, c.expected) << c.input;
    }
}

TEST(Record, TaggedUnionsWriteTheTagFirstInEveryForm) {
    rec::Err e = rec::Io{rec::IoOp::Write, std::nullopt, "voll"};
    EXPECT_EQ(to_text(e, Style::Indented),
              "{\n  \"kind\": \"io\",\n  \"op\": \"write\",\n  \"path\": null,\n  \"message\": \"voll\"\n}");
    // The tree that encode builds must lead with the tag too, not just the text written straight
    // from the record.
    EXPECT_EQ(to_text(encode(e)), R"({"kind":"io","op":"write","path":null,"message":"voll"})");
    // The value form sent to the page lists members by name.
    EXPECT_EQ(to_text(sorted(encode(e))), R"({"kind":"io","message":"voll","op":"write","path":null})");
    EXPECT_EQ(to_text(rec::Err{rec::Cancelled{}}, Style::Indented), "{\n  \"kind\": \"cancelled\"\n}");
}

TEST(Record, UntaggedUnionsTakeTheFirstAlternativeThatReads) {
    auto s = from_text<rec::Fill>(R"("#fff")");
    ASSERT_THAT(s, IsOk());
    EXPECT_EQ(std::get<std::string>(*s), "#fff");
    auto g = from_text<rec::Fill>(R"({"to":"b","from":"a"})");
    ASSERT_THAT(g, IsOk());
    EXPECT_EQ(to_text(*g), R"({"from":"a","to":"b"})");
    // Lacking to, the object fails as Gradient, and it is not a string either. The faults of the
    // single attempts are not passed on; one message for the whole union is placed at the end of
    // the value, column 12.
    auto bad = from_text<rec::Fill>(R"({"from":"a"})");
    ASSERT_THAT(bad, IsError());
    EXPECT_EQ(bad.error().to_string(), "data did not match any variant of untagged enum at line 1 column 12");
}

TEST(Record, HandWrittenCodecsTakePartEverywhere) {
    using Palette = std::map<std::string, std::vector<rec::Rgb>>;
    auto p = from_text<Palette>(R"({"warm":["#ff8000","#102030"],"none":[]})");
    ASSERT_THAT(p, IsOk());
    EXPECT_EQ(p->at("warm")[1], (rec::Rgb{0x10, 0x20, 0x30}));
    // A std::map is ordered by key, so none is written before warm although it came second in the
    // text.
    EXPECT_EQ(to_text(*p), R"({"none":[],"warm":["#ff8000","#102030"]})");
    // The fault made by the codec passes up through vector and map unchanged. Its place comes from
    // the value handed to decode: column 16 is the closing quote of "#ff80".
    auto bad = from_text<Palette>(R"({"warm":["#ff80"]})");
    ASSERT_THAT(bad, IsError());
    EXPECT_EQ(bad.error().to_string(), R"(invalid value: string "#ff80", expected a colour at line 1 column 16)");
    // The optional settles null by itself. Handed on to the codec it would be refused, since
    // decode there takes strings.
    auto opt = from_text<std::optional<rec::Rgb>>("null");
    ASSERT_THAT(opt, IsOk());
    EXPECT_EQ(*opt, std::nullopt);
}

}  // namespace
}  // namespace pv::json

// ---- named, buffering unions; fixed-length arrays; per-reader wording --------

namespace rec2 {
enum class Fit { Cover, Contain };
enum class Side { Front, Back };
struct Box {
    double x = 0;
    double w = 0;
};
struct Plain {
    std::string color;
};
struct Pic {
    std::string url;
    Fit fit{};
};
using Paint = std::variant<Plain, Pic>;
// Holds a Paint while being an alternative of Item, so one union stands inside another. The cases
// with an index as tag depend on this nesting.
struct Layer {
    std::string id;
    Box box;
    Paint paint;
};
struct Mark {
    std::string id;
    Side side{};
};
using Item = std::variant<Layer, Mark>;
// Reaches Paint both directly and, through items, inside a Layer, so the same form of a paint can
// be tried in both settings. side is an optional and may be left out, as many of the inputs do.
struct Sheet {
    Box box;
    Paint paint;
    std::array<Box, 2> corners;
    std::vector<Item> items;
    std::optional<Side> side;
};
}  // namespace rec2

template <> inline constexpr auto pj::enum_names<rec2::Fit> =
    pj::names(pj::name(rec2::Fit::Cover, "cover"), pj::name(rec2::Fit::Contain, "contain"));
// null_unit_only narrows the object form: {"back":null} is read, {"back":{}} is not. Fit, declared
// without it, takes {"cover":{}} in the test below.
template <> inline constexpr auto pj::enum_names<rec2::Side> =
    pj::names(pj::name(rec2::Side::Front, "front"), pj::name(rec2::Side::Back, "back")).null_unit_only();
template <> inline constexpr auto pj::members<rec2::Box> =
    pj::fields(pj::field("x", &rec2::Box::x), pj::field("w", &rec2::Box::w));
template <> inline constexpr auto pj::members<rec2::Plain> = pj::fields(pj::field("color", &rec2::Plain::color));
template <> inline constexpr auto pj::members<rec2::Pic> =
    pj::fields(pj::field("url", &rec2::Pic::url), pj::field("fit", &rec2::Pic::fit));
// named puts Paint into the messages, as in "struct variant Paint::Plain". buffering changes how
// surplus values are worded: the text speaks of the number of elements wanted in the sequence
// instead of "fewer elements in array".
template <> inline constexpr auto pj::union_of<rec2::Paint> =
    pj::tagged("type", pj::alt<rec2::Plain>("plain"), pj::alt<rec2::Pic>("pic")).named("Paint").buffering();
template <> inline constexpr auto pj::members<rec2::Layer> = pj::fields(
    pj::field("id", &rec2::Layer::id), pj::field("box", &rec2::Layer::box), pj::field("paint", &rec2::Layer::paint));
template <> inline constexpr auto pj::members<rec2::Mark> =
    pj::fields(pj::field("id", &rec2::Mark::id), pj::field("side", &rec2::Mark::side));
// With buffering here, the paint of a Layer may give its tag as an index, counted from 0 in the
// order of Paint's alternatives: 0 is plain and 1 is pic. Reordering those alternatives would
// change what an index means.
template <> inline constexpr auto pj::union_of<rec2::Item> =
    pj::tagged("type", pj::alt<rec2::Layer>("layer"), pj::alt<rec2::Mark>("mark")).named("Item").buffering();
template <> inline constexpr auto pj::members<rec2::Sheet> = pj::fields(
    pj::field("box", &rec2::Sheet::box), pj::field("paint", &rec2::Sheet::paint),
    pj::field("corners", &rec2::Sheet::corners), pj::field("items", &rec2::Sheet::items),
    pj::field("side", &rec2::Sheet::side));

namespace pv::json {
namespace {

TEST(Record, BufferedUnionsAndFixedArraysWordTheirFaults) {
    // The array forms keep the table short: ["plain","#fff"] is the tag followed by color, and
    // [0,1] gives x and w of a Box.
    const std::string ok_paint = R"("paint":["plain","#fff"],)";
    const std::string ok_corners = R"("corners":[[0,1],[2,3]],)";
    const std::string head = R"({"box":[0,1],)" + ok_paint + ok_corners;
    // A row whose second string starts with a brace must be read; the others must fail. Three tags
    // by index mark the bounds inside a Layer: 1 means pic, 2 is past the two alternatives and
    // gives a value fault naming the range, and -1 is not taken as an index at all, so it gives a
    // type fault.
    const std::vector<UnionCase> cases = {
        // Too long outside a buffering union: all values counted.
        {R"({"box":[0,1,2]})", "invalid length 3, expected fewer elements in array"},
        // Inside one: the variant's own values, and the nested records.
        {R"({"box":[0,1],"paint":["plain","#fff",1]})", "invalid length 2, expected 1 element in sequence"},
        {R"({"box":[0,1],"paint":["pic","u","cover",1]})", "invalid length 3, expected 2 elements in sequence"},
        {head + R"("items":[["layer","a",[0,1,2],["plain","#f"]]]})", "invalid length 3, expected 2 elements in sequence"},
        {head + R"("items":[["mark","a","back",3]]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"box":[0,1],"paint":["plain"]})", "invalid length 0, expected struct variant Paint::Plain with 1 element"},
        {R"({"box":[0,1],"paint":["pic","u"]})", "invalid length 1, expected struct variant Paint::Pic with 2 elements"},
        {R"({"box":[0,1],"paint":[]})", "missing field `type`"},
        {R"({"box":[0,1],"paint":{"color":"#fff"}})", "missing field `type`"},
        {R"({"box":[0,1],"paint":"plain"})", R"(invalid type: string "plain", expected internally tagged enum Paint)"},
        {R"({"box":[0,1],"paint":null})", "invalid type: unit value, expected internally tagged enum Paint"},
        // An index as tag only where the union itself stands inside a buffering one.
        {R"({"box":[0,1],"paint":{"type":0,"color":"#fff"}})", "invalid type: integer `0`, expected variant identifier"},
        {head + R"("items":[{"type":"layer","id":"a","box":[0,1],"paint":{"type":1,"url":"u","fit":{"cover":{}}}}]})",
         R"({"box":{"x":0.0,"w":1.0},"paint":{"type":"plain","color":"#fff"},"corners":[{"x":0.0,"w":1.0},)"
         R"({"x":2.0,"w":3.0}],"items":[{"type":"layer","id":"a","box":{"x":0.0,"w":1.0},)"
         R"("paint":{"type":"pic","url":"u","fit":"cover"}}],"side":null})"},
        {head + R"("items":[{"type":"layer","id":"a","box":[0,1],"paint":{"type":2}}]})",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {head + R"("items":[{"type":"layer","id":"a","box":[0,1],"paint":{"type":-1}}]})",
         "invalid type: integer `-1`, expected variant identifier"},
        // Fixed-length arrays.
        {R"({"box":[0,1],)" + ok_paint + R"("corners":[[0,1]]})", "invalid length 1, expected an array of length 2"},
        {R"({"box":[0,1],)" + ok_paint + R"("corners":[[0,1],[2,3],[4,5]]})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"box":[0,1],)" + ok_paint + R"("corners":{}})", "invalid type: map, expected an array of length 2"},
        {R"({"box":[0,1],)" + ok_paint + R"("corners":[[0,1],"x"]})",
         R"(invalid type: string "x", expected struct Box)"},
        // A value set that takes null only as its unit.
        {head + R"("items":[],"side":{"back":null}})",
         R"({"box":{"x":0.0,"w":1.0},"paint":{"type":"plain","color":"#fff"},"corners":[{"x":0.0,"w":1.0},)"
         R"({"x":2.0,"w":3.0}],"items":[],"side":"back"})"},
        {head + R"("items":[],"side":{"back":{}}})", "invalid type: map, expected unit"},
        {head + R"("items":[],"side":{"back":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"box":[0]})", "invalid length 1, expected struct Box with 2 elements"},
        {head + R"("items":[{"type":"mark","id":"m"}]})", "missing field `side`"},
    };
    // k_from_value leaves places out of the messages, which is why no row above ends in a line and
    // column. UnitValue then makes a found null read as "unit value" in them.
    DecodeOptions o = k_from_value;
    o.null_word = NullWord::UnitValue;
    for (const auto& c : cases) {
        auto doc = parse(c.input);
        ASSERT_THAT(doc, IsOk()) << c.input;
        // Sorting brings the members into name order, box, corners, items, paint, side, before
        // decoding. The declared order is a different one, so the rows that succeed also show that
        // members are found by name, and the writer restores the declared order.
        auto r = decode<rec2::Sheet>(sorted(*doc), o);
        std::string got = r ? to_text(*r) : r.error().to_string();
        EXPECT_EQ(got, c.expected) << c.input;
    }
    // The default wording of null stays.
    auto plain = from_text<rec2::Box>(R"({"x":null,"w":1})", k_from_value);
    ASSERT_THAT(plain, IsError());
    EXPECT_EQ(plain.error().to_string(), "invalid type: null, expected f64");
}

}  // namespace
}  // namespace pv::json

namespace rec2 {
using Either = std::variant<Plain, Box>;
}
template <> inline constexpr auto pj::union_of<rec2::Either> =
    pj::untagged(pj::alt<rec2::Plain>(), pj::alt<rec2::Box>()).named("Either");

namespace pv::json {
namespace {

// Differs from the Fill test above by the name at the end of the message, which comes from named.
// {"y":1} fits neither alternative: it has no color for Plain and no x and w for Box. The place is
// the closing brace, column 7.
TEST(Record, NamedUntaggedUnionsNameThemselves) {
    auto bad = from_text<rec2::Either>(R"({"y":1})");
    ASSERT_THAT(bad, IsError());
    EXPECT_EQ(bad.error().to_string(), "data did not match any variant of untagged enum Either at line 1 column 7");
}

}  // namespace
}  // namespace pv::json

namespace rec3 {
// Brings together the two things an index can stand for: an enum value in fit and the tag of a
// union in paint.
struct Tile {
    rec2::Fit fit{};
    rec2::Paint paint;
};
using Either = std::variant<Tile, rec2::Box>;
}  // namespace rec3

template <> inline constexpr auto pj::members<rec3::Tile> =
    pj::fields(pj::field("fit", &rec3::Tile::fit), pj::field("paint", &rec3::Tile::paint));
// Tile is tried before Box. Because of buffering, a number in fit or as the tag of paint can still
// match a Tile, unless the options refuse indices.
template <> inline constexpr auto pj::union_of<rec3::Either> =
    pj::untagged(pj::alt<rec3::Tile>(), pj::alt<rec2::Box>()).named("Either").buffering();

namespace pv::json {
namespace {

TEST(Record, ABufferedUntaggedUnionTakesIndicesUnlessTheReaderRefusesThem) {
    struct Case {
        std::string input;
        std::string accepted;  // with Indices::Accept
        std::string refused;   // with Indices::Refuse
    };
    const std::string fine = R"({"fit":"contain","paint":{"type":"pic","url":"u","fit":"cover"}})";
    const std::string none = "data did not match any variant of untagged enum Either";
    // The second row spells the first in indices: fit 1 is contain, type 1 is pic and the inner
    // fit 0 is cover, so both write the same text when indices are accepted. A fit of 2 is past
    // the last of the two names and matches in neither mode. The last row holds no index; Tile
    // fails for want of its members and Box takes it, whatever the mode.
    const std::vector<Case> cases = {
        {R"({"fit":"contain","paint":{"type":"pic","url":"u","fit":"cover"}})", fine, fine},
        {R"({"fit":1,"paint":{"type":1,"url":"u","fit":0}})", fine, none},
        {R"({"fit":2,"paint":{"type":"pic","url":"u","fit":"cover"}})", none, none},
        {R"({"x":1,"w":2})", R"({"x":1.0,"w":2.0})", R"({"x":1.0,"w":2.0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        for (Indices indices : {Indices::Accept, Indices::Refuse}) {
            DecodeOptions o = k_from_value;
            o.indices = indices;
            auto r = decode<rec3::Either>(*parse(c.input), o);
            EXPECT_EQ(r ? to_text(*r) : r.error().to_string(), indices == Indices::Accept ? c.accepted : c.refused);
        }
    }
    // Outside such a union a value set is read by its name only.
    auto tile = decode<rec3::Tile>(*parse(R"({"fit":1,"paint":{"type":"plain","color":"#fff"}})"), k_from_value);
    // Tile is decoded by itself here, not through Either, so the 1 in fit is a type fault, and the
    // message is the one for the enum instead of the general one for a union.
    ASSERT_THAT(tile, IsError());
    EXPECT_EQ(tile.error().to_string(), "invalid type: integer `1`, expected string or map");
}

}  // namespace
}  // namespace pv::json

// ---- from_text reads a compact document, decode the tree ---------------------

namespace pv::json {
namespace {

// Every position inside a value, in document order; Value's == ignores them.
void collect_positions(const Value& v, std::vector<std::uint32_t>& out) {
    // Adds four numbers per value: line and column of its beginning, then of its end. {"k":[]}
    // gives ten, four for the object, two for the end of the name and four for the array. A parent
    // comes before its children, so two equal trees yield lists that match entry by entry.
    for (Position p : {v.begin(), v.end()}) out.insert(out.end(), {p.line, p.column});
    if (v.is_array())
        for (const Value& e : v.as_array()) collect_positions(e, out);
    if (v.is_object())
        for (const Member& m : v.as_object()) {
            out.insert(out.end(), {m.name_end.line, m.name_end.column});
            collect_positions(m.value, out);
        }
}

template <class T> std::string read_outcome(const std::expected<T, Error>& r) {
    if (!r) return "error " + r.error().to_string();
    std::string out = "ok " + to_text(*r);
    // This has to be if constexpr: the other types read here have no extra, and a plain if would
    // not compile for them. Loose holds a raw Value, whose positions to_text does not show, so
    // they are appended as numbers.
    if constexpr (std::same_as<T, rec::Loose>) {
        std::vector<std::uint32_t> positions;
        collect_positions(r->extra, positions);
        for (std::uint32_t p : positions) out += " " + std::to_string(p);
    }
    return out;
}

TEST(Record, FromTextReadsWhatDecodingTheParsedTreeReads) {
    // type_identity carries T as an ordinary argument from which the lambda deduces it, since
    // naming a lambda's template argument in a call is awkward. Each text is read under six sets
    // of options.
    const auto same = []<class T>(std::type_identity<T>, const std::vector<std::string>& texts) {
        for (const auto& text : texts)
            for (const DecodeOptions& o :
                 {DecodeOptions{}, DecodeOptions{Duplicates::KeepLast}, DecodeOptions{.unknown = UnknownMembers::Refuse},
                  DecodeOptions{.positions = Positions::Omit}, DecodeOptions{.null_word = NullWord::UnitValue},
                  DecodeOptions{.limits = {.max_string_bytes = 20}}}) {
                // parse must get the same limits that from_text receives through o; otherwise a
                // string of more than 20 bytes could stop one route and not the other.
                auto tree = parse(text, o.limits);
                // A text that does not parse has no tree to decode, so its error is wrapped as a
                // result for T. Both arms of the conditional then have one type, and syntax faults
                // are compared like the rest.
                EXPECT_EQ(read_outcome(from_text<T>(text, o)),
                          read_outcome(tree ? decode<T>(*tree, o) : std::expected<T, Error>(std::unexpected(tree.error()))))
                    << text;
            }
    };
    // A raw member is copied out of the document with every position of the tree.
    same(std::type_identity<rec::Loose>{},
         {"{\"id\": \"a\",\n \"extra\": {\"x\": [1, -2, 3.5, 1e3, \"a string longer than fourteen bytes\",\n"
          "   {\"y\": null, \"y\": false}], \"z\": true, \"\\u00e4\": \"\\n\"}\n}",
          R"({"extra":7,"id":"b","count":3})", R"({"id":null})", R"({"id":5,"extra":[]})", R"({"extra":[]})",
          R"({"id":"a","id":"b","unknown":{}})", R"(["c",4,{"k":[]}])", R"(["c",4,null,5])", R"({"id":"a")"});
    // [3] has a number as its tag, which this union does not take, and 70000 is above 65535, the
    // largest status. The repeated kind gives different results for strict reading and for
    // KeepLast, and the routes must follow each other in both.
    same(std::type_identity<rec::Err>{},
         {R"({"reason":"jobRunning","kind":"busy"})", R"({"kind":"nope"})", R"({"kind":"io","op":"read","message":3})",
          R"(["diskFull",5,70000])", R"([])", R"([3])", R"({"kind":"busy","kind":"busy","reason":"setupRunning"})",
          R"({"kind":"cancelled","extra":1})", R"("busy")"});
    same(std::type_identity<rec::Widths>{},
         {R"({"u8":256})", R"({"i8":-129,"u16":1})", R"({"u64":1.0})", R"({"f64":"x"})", R"({"i64":-9223372036854775808})",
          R"({"u64":18446744073709551616})", R"({"f64":-0,"i32":2147483648})"});
    // The short texts lack several members of Doc, so they check which fault each route reaches
    // first: a bad value, a repeated name or an absent field.
    same(std::type_identity<rec::Doc>{},
         {k_doc_indented, R"({"updates":{"frequency":{"daily":null}},"ui":{"surround":{"paper":{"mid":{}}}}})",
          R"({"updates":{"frequency":{"daily":1}}})", R"({"updates":{"frequency":{"daily":null,"never":null}}})",
          R"({"ui":{"shortcutOverrides":{"a":"b","a":"c","d":1}}})"});
    same(std::type_identity<std::vector<rec::Fill>>{}, {R"(["s",{"from":"a","to":"b"}])", R"([{"from":"a"}])", "[5]"});
    same(std::type_identity<std::map<std::string, std::vector<rec::Rgb>>>{},
         {R"({"warm":["#ff8000","#102030"]})", R"({"warm":["#ff80"]})", R"({"warm":[3]})"});
    // In the first text the number 1 stands for pic, allowed because that paint lies inside a
    // buffering Item. The second has two faults, a surplus value in paint and a missing second
    // corner, and both routes must stop at the same one. The third has three corners for two
    // places.
    same(std::type_identity<rec2::Sheet>{},
         {R"({"box":[0,1],"paint":["plain","#fff"],"corners":[[0,1],[2,3]],"items":[["layer","l",[0,1],[1,"u","cover"]]]})",
          R"({"box":[0,1],"paint":["plain","#fff","x"],"corners":[[0,1]],"items":[]})",
          R"({"box":[0,1],"paint":{"type":"pic","url":"u","fit":"cover"},"corners":[[0,1],[2,3],[4,5]],"items":[]})"});
}

}  // namespace
}  // namespace pv::json
