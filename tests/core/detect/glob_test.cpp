#include "core/detect/glob.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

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
        ASSERT_TRUE(m) << row.pattern;
        EXPECT_EQ(m->matches(row.name), row.want) << row.pattern << " ~ " << row.name;
    }
}

TEST(Glob, PatternsThatDoNotParseAreLeftOut) {
    for (const char* bad : {"a[bc", "x{a,b", "trail\\", "a}b"}) EXPECT_FALSE(GlobMatcher::compile(bad)) << bad;
    const auto ms = compile_globs({"a*", "b[", "c?"});
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].pattern(), "a*");
    EXPECT_EQ(ms[1].pattern(), "c?");
}

}  // namespace
}  // namespace pv
