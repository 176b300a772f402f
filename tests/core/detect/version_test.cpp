/*
 * Table tests for reading versions, ordering them, matching them against ranges and finding them
 * in free text. The comparison and matching tests first send their strings through parse_version
 * and parse_version_range, so they rely on the parsing rules of the first test. Text search has
 * looser rules than parsing, which the last table shows.
 */
#include "core/detect/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// Surrounding white space is dropped from the text of an accepted version, but a refusal hands
// back the input untouched.
TEST(Version, ParsesAndRefusesWithTheWholeInput) {
    struct Case {
        std::string input;
        std::vector<std::uint64_t> parts;  // empty: refused
        std::string text;
        std::optional<std::string> pre;
    };
    // One to four numeric parts are allowed, each up to 18446744073709551615, the largest 64-bit
    // value; one more is refused instead of wrapping to 0. The suffix starts at the first "-" or
    // "+", so "1.2-beta-2" gives "beta-2", and it may not be empty.
    const std::vector<Case> cases = {
        {" 5.2.2 ", {5, 2, 2}, "5.2.2", std::nullopt},
        {"\u00a05.2\u2003", {5, 2}, "5.2", std::nullopt},  // Unicode white space
        {"4.2.0-rc1", {4, 2, 0}, "4.2.0-rc1", "rc1"},
        {"1.0+build7", {1, 0}, "1.0+build7", "build7"},
        {"1.2-beta-2", {1, 2}, "1.2-beta-2", "beta-2"},
        {"7", {7}, "7", std::nullopt},
        {"1.2.3.4", {1, 2, 3, 4}, "1.2.3.4", std::nullopt},
        {"18446744073709551615", {18446744073709551615u}, "18446744073709551615", std::nullopt},
        {"1.2.3.4.5", {}, "", std::nullopt},
        {"", {}, "", std::nullopt},
        {"  ", {}, "", std::nullopt},
        {"r1.2", {}, "", std::nullopt},
        {"1..2", {}, "", std::nullopt},
        {"1.2.", {}, "", std::nullopt},
        {"1.2-", {}, "", std::nullopt},
        {" 1.2+", {}, "", std::nullopt},
        {"18446744073709551616", {}, "", std::nullopt},
        {"-1.2", {}, "", std::nullopt},
        {"1. 2", {}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto v = parse_version(c.input);
        if (c.parts.empty()) {
            ASSERT_THAT(v, IsError());
            // For " 1.2+" the error still has its leading blank.
            EXPECT_EQ(v.error(), c.input);
        } else {
            ASSERT_THAT(v, IsOk());
            EXPECT_EQ(v->parts, c.parts);
            EXPECT_EQ(v->text, c.text);
            EXPECT_EQ(v->pre, c.pre);
        }
    }
}

// Numeric parts decide first, and the suffix matters only when they are equal.
TEST(Version, OrderByPartsThenPreReleaseBytes) {
    struct Case {
        std::string a, b;
        std::strong_ordering order;
    };
    // Missing parts count as zero, so 1.2 equals 1.2.0, and parts compare as numbers, so 1.10 is
    // above 1.9. Suffixes compare byte by byte: "beta.10" sorts below "beta.2" because "1" is
    // below "2". A version without a suffix is above the same version with one.
    const std::vector<Case> cases = {
        {"1.2", "1.2.0", std::strong_ordering::equal},
        {"1.10", "1.9", std::strong_ordering::greater},
        {"2.0-alpha", "2.0-beta", std::strong_ordering::less},
        {"2.0-beta", "2.0", std::strong_ordering::less},
        {"2.0-beta.10", "2.0-beta.2", std::strong_ordering::less},
        {"2.0-beta", "2.0-beta.1", std::strong_ordering::less},
        {"2.0+b", "2.0-b", std::strong_ordering::equal},  // text takes no part
        {"5.3.4.1", "5.3.4", std::strong_ordering::greater},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(compare_versions(parse_version(c.a).value(), parse_version(c.b).value()), c.order);
    }
}

// A range is a comma-separated list of conditions, and a version has to meet all of them.
TEST(Version, RangesParseAndMatch) {
    auto two = parse_version_range(">=4.0, <5").value();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].op, CompareOp::GreaterOrEqual);
    EXPECT_EQ(two[1].op, CompareOp::Less);
    EXPECT_EQ(parse_version_range("4.2").value().front().op, CompareOp::Exact);
    auto spaced = parse_version_range(">= 4.0").value();
    EXPECT_EQ(spaced.front().op, CompareOp::GreaterOrEqual);
    EXPECT_EQ(spaced.front().version.text, "4.0");
    // Blanks around operators are ignored and the trailing comma adds no fourth condition.
    EXPECT_EQ(parse_version_range("=4.2, > 1, <=9,").value().size(), 3u);

    struct Refused {
        std::string input, error;
    };
    // The error is the text left where a version was expected: "==4" loses its first "=" as
    // operator and leaves "=4", while ">" leaves nothing. An input without any condition comes
    // back whole.
    for (const auto& r : {Refused{"", ""}, Refused{" , ", " , "}, Refused{"==4", "=4"}, Refused{"^1.2", "^1.2"},
                          Refused{">=4.0, <x", "x"}, Refused{">", ""}, Refused{"!=4", "!=4"}}) {
        SCOPED_TRACE(r.input);
        auto range = parse_version_range(r.input);
        ASSERT_THAT(range, IsError());
        EXPECT_EQ(range.error(), r.error);
    }

    struct Match {
        std::string range, version;
        bool holds;
    };
    // Ranges use the same order as compare_versions, so 5.0-rc1 is below 5 and meets "<5", while
    // 4.0-beta misses ">=4.0". In ">=4.2, <6" the version 6 meets the first condition and fails
    // the second.
    const std::vector<Match> matches = {
        {">=4.0", "4.0-beta", false}, {">=4.0-beta", "4.0", true}, {"<5", "5.0-rc1", true},
        {"=4.2", "4.2.0", true},      {"4.2", "4.2.1", false},     {"=4.2-rc1", "4.2-rc1", true},
        {"=4.2", "4.2-rc1", false},   {">=4.2, <6", "5.9.9", true}, {">=4.2, <6", "6", false},
        {">4.2", "4.2", false},       {"<=4.2", "4.2.0", true},
    };
    for (const auto& m : matches) {
        SCOPED_TRACE(m.range + " / " + m.version);
        EXPECT_EQ(version_matches(parse_version_range(m.range).value(), parse_version(m.version).value()), m.holds);
    }
    // An empty list of conditions holds for a version. Parsing refuses empty text, so such a list
    // has to be built directly.
    EXPECT_TRUE(version_matches({}, parse_version("0.1").value()));
}

// Needs at least two numbers joined by a dot, and returns the text as found, leading zeros
// included.
TEST(Version, FindsTheFirstDottedNumberInText) {
    struct Case {
        std::string text;
        std::optional<std::string> found;
    };
    // "2023-11-25 1.3" skips the date because it has no dots. "1.2.3.4.5" is cut after four parts
    // here, though parse_version refuses it. A letter right before the number, as in "x10.0", does
    // no harm.
    for (const auto& c : {Case{"Krita 5.2.2 (git 1a2b3c)", "5.2.2"}, Case{"blender-4.1.1-linux-x64", "4.1.1"},
                          Case{"2023-11-25 1.3", "1.3"}, Case{"version 7", std::nullopt},
                          Case{"a1.b2", std::nullopt}, Case{"1.2.3.4.5", "1.2.3.4"}, Case{"x10.0", "10.0"},
                          Case{"v007.0100", "007.0100"}, Case{"1.", std::nullopt}, Case{"", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_version_in_text(c.text), c.found);
    }
}

}  // namespace
}  // namespace pv
