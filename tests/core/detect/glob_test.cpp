/*
 * Checks glob matching through tables of pattern, text and expected result. A pattern is first
 * compiled by GlobMatcher::compile, which yields either a matcher or an error message, and the
 * matcher is then asked about one text. Name mode and path mode have separate tables, and the last
 * test covers patterns that fail to compile, singly and within a list.
 */
#include "core/detect/glob.h"

#include <gtest/gtest.h>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

// A pattern must cover the whole name, with case respected. The ü rows show that a question mark
// takes one character, not one byte. For "*a*b" on "xaxxbxb", stopping at the first b would leave
// "xb" over, so the second star has to reach further.
TEST(Glob, MatchesWholeNames) {
    struct Row {
        const char* pattern;
        const char* name;
        bool want;
    } rows[] = {
        {"krita-*.AppImage", "krita-5.2.2-x86_64.AppImage", true},
        {"krita-*.AppImage", "Krita-5.2.2-x86_64.AppImage", false},
        {"krita-*.AppImage", "krita-5.2.2-x86_64.AppImage.zs-old", false},
        {"*", "", true},
        {"?", "ü", true},
        {"??", "ü", false},
        {"a[bc]d", "acd", true},
        {"a[!bc]d", "acd", false},
        {"a[^bc]d", "aed", true},
        {"v[0-9].x", "v7.x", true},
        {"v[0-9].x", "va.x", false},
        {"{inkscape,Inkscape}*", "Inkscape-1.3.AppImage", true},
        {"{inkscape,Inkscape}*", "INKSCAPE", false},
        {"a{b,c{d,e}}f", "acef", true},
        {"lit\\*", "lit*", true},
        {"lit\\*", "litx", false},
        {"*.tar.*", "blender-4.2.tar.xz", true},
        {"*a*b", "xaxxbxb", true},
    };
    for (const auto& row : rows) {
        auto m = GlobMatcher::compile(row.pattern);
        // Ends the test at a pattern that does not compile, since the matcher is dereferenced
        // next; a wrong match result lets the remaining rows run.
        ASSERT_THAT(m, IsOk()) << row.pattern;
        EXPECT_EQ(m->matches(row.name), row.want) << row.pattern << " ~ " << row.name;
    }
}

TEST(Glob, PathModeCrossesFoldersAndTakesDoubleStarAsAnyFolders) {
    struct Row {
        const char* pattern;
        const char* path;
        bool want;
    } rows[] = {
        {"*krita.exe", "bin/x64/krita.exe", true},
        {"bin/*.exe", "bin/x64/krita.exe", true},
        {"bin/?64/krita.exe", "bin/x64/krita.exe", true},
        {"app", "sub/app", false},
        {"**/app", "app", true},
        {"**/app", "a/b/app", true},
        {"**/app", "a/b/xapp", false},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "ab", false},
        {"a/**", "a/x/y", true},
        {"a/**", "a", false},
        {"**", "deep/in/there", true},
        {"x**/app", "x/app", true},
        {"x**/app", "xy/z/app", true},
        {"{bin,**}/app", "app", true},
        {"{bin,**}/app", "bin/app", true},
        {"Bin/*", "bin/app", false},
    };
    for (const auto& row : rows) {
        auto m = GlobMatcher::compile(row.pattern, GlobMode::Path);
        ASSERT_THAT(m, IsOk()) << row.pattern;
        EXPECT_EQ(m->matches(row.path), row.want) << row.pattern << " ~ " << row.path;
    }
    // A name pattern has no folders: "**/" needs one.
    EXPECT_FALSE(GlobMatcher::compile("**/app")->matches("app"));
}

TEST(Glob, PatternsThatDoNotParseAreLeftOut) {
    struct Bad {
        const char* pattern;
        const char* message;
    } bads[] = {
        {"a[bc", "eckige Klammer ohne schließende ]"},
        {"x{a,b", "geschweifte Klammer ohne schließende }"},
        {"trail\\", "Backslash am Ende des Musters"},
        {"a}b", "schließende } ohne öffnende {"},
        {"{a,[b}", "geschweifte Klammer ohne schließende }"},
    };
    for (const auto& bad : bads) {
        for (auto mode : {GlobMode::Name, GlobMode::Path}) {
            const auto m = GlobMatcher::compile(bad.pattern, mode);
            ASSERT_THAT(m, IsError()) << bad.pattern;
            // Messages are compared word for word. "{a,[b}" leaves both a bracket and a brace
            // open, and the brace is the one reported.
            EXPECT_EQ(m.error(), bad.message) << bad.pattern;
        }
    }
    // The bad pattern is dropped and the rest keep their order, so positions shift: "c?" moves
    // from index 2 to index 1. Results cannot be paired with the input by index.
    const auto ms = compile_globs({"a*", "b[", "c?"});
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].pattern(), "a*");
    EXPECT_EQ(ms[1].pattern(), "c?");
}

}  // namespace
}  // namespace pv
