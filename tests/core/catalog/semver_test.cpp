/*
 * Checks that version text is parsed strictly and that parsed versions compare in precedence
 * order; the comparison test dereferences each parse result directly, so its inputs must be text
 * the parser accepts.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/catalog/semver.h"
#include "tests/support/expected.h"

using pv::test::IsOkWhen;

namespace pv {
namespace {

TEST(ParseSemver, AcceptsStrictVersionsOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"0.1.0", true},          {"1.2.3-beta.1", true}, {"1.2.3+build.5", true}, {"1.2.3-rc.1+x", true},
        {"1.0", false},           {"v1.0.0", false},      {"01.2.3", false},       {"1.2.3-01", false},
        {"1.2.3-", false},        {"", false},            {"1.2.3.4", false},      {"1.2.x", false},
        {"99999999999999999999.0.0", false},
    };
    for (const auto& [text, ok] : cases) {
        SCOPED_TRACE(text);
        auto v = parse_semver(text);
        EXPECT_THAT(v, IsOkWhen(ok));
        if (ok) {
            // Accepted text comes back unchanged, pre-release and build part included.
            EXPECT_EQ(v->text(), text);
        } else {
            EXPECT_FALSE(v.error().empty());
        }
    }
}

TEST(CompareSemver, FollowsPrecedenceAndIgnoresBuild) {
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.10.0"};
    // Neighbours are compared in both directions, so the table must stay sorted. The step from
    // beta.2 to beta.11 needs numeric identifiers to compare as numbers; plain text order would
    // put 11 first.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(ascending[i]);
        EXPECT_TRUE(compare_semver(*parse_semver(ascending[i]), *parse_semver(ascending[i + 1])) < 0);
        EXPECT_TRUE(compare_semver(*parse_semver(ascending[i + 1]), *parse_semver(ascending[i])) > 0);
    }
    EXPECT_TRUE(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

}  // namespace
}  // namespace pv
