/*
 * Checks how a release and its artifact are chosen for a platform. Small builders assemble catalog
 * entries in memory, and tables then pair a request with the URL of the artifact that should win,
 * so the URL serves as the label of the choice. The first test goes through select_release, which
 * finds the program by id and reports errors; the second calls best_release directly to look at
 * the artifact choice alone.
 */
#include "core/detect/release.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv {
namespace {

auto art(Os os, Arch arch, std::string url = {}) -> ArtifactSpec {
    ArtifactSpec a;
    a.os = os;
    a.arch = arch;
    // Without a URL the artifact is labelled by its platform, for example "macos/aarch64".
    // Artifacts that share a platform need explicit URLs, or the tests could not tell them apart.
    a.url = url.empty() ? std::string(json::to_name(os)) + "/" + std::string(json::to_name(arch)) : url;
    return a;
}

auto rel(std::string version, ReleaseChannel channel, std::vector<ArtifactSpec> artifacts) -> ReleaseSpec {
    return ReleaseSpec{std::move(version), channel, std::nullopt, std::move(artifacts)};
}

auto program(std::string id, std::vector<ReleaseSpec> releases) -> ProgramSpec {
    ProgramSpec p;
    p.id = std::move(id);
    p.releases = std::move(releases);
    return p;
}

constexpr Platform k_linux{Os::Linux, HostArch::X86_64};
constexpr Platform k_mac_arm{Os::Macos, HostArch::Aarch64};

// With neither version nor channel, the LTS release 4.2 wins over stable 4.5. Asking for the
// stable channel gives 4.5, and "9.x" does not beat it because it cannot be parsed. An exact
// version reaches a preview without naming the channel, as "4.2.0-rc1" shows.
TEST(ReleaseChoice, VersionChannelAndOrder) {
    const std::vector<ProgramSpec> programs = {program(
        "blender", {rel("4.2", ReleaseChannel::Lts, {art(Os::Linux, Arch::X86_64, "lts-4.2")}),
                    rel("4.5", ReleaseChannel::Stable, {art(Os::Linux, Arch::X86_64, "stable-4.5")}),
                    rel("4.4.1", ReleaseChannel::Stable, {art(Os::Linux, Arch::X86_64, "stable-4.4.1")}),
                    rel("5.0-beta", ReleaseChannel::Preview, {art(Os::Linux, Arch::X86_64, "preview-5.0b")}),
                    rel("5.0-alpha", ReleaseChannel::Preview, {art(Os::Linux, Arch::X86_64, "preview-5.0a")}),
                    rel("4.2.0", ReleaseChannel::Stable, {art(Os::Linux, Arch::X86_64, "stable-4.2.0")}),
                    rel("4.2.0-rc1", ReleaseChannel::Preview, {art(Os::Linux, Arch::X86_64, "rc")}),
                    rel("9.x", ReleaseChannel::Stable, {art(Os::Linux, Arch::X86_64, "unparsable")})})};
    struct Case {
        std::optional<std::string> version;
        std::optional<ReleaseChannel> channel;
        std::string url;  // empty: NoArtifact
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "lts-4.2"},                 // lts before a newer stable
        {std::nullopt, ReleaseChannel::Stable, "stable-4.5"},     // version beats catalog order
        {std::nullopt, ReleaseChannel::Preview, "preview-5.0b"},  // previews only by channel
        {"4.2", std::nullopt, "lts-4.2"},                         // 4.2 equals 4.2.0; the first listed wins
        {"4.2.0", ReleaseChannel::Preview, "lts-4.2"},            // a channel beside a version is ignored
        {"4.2.0-rc1", std::nullopt, "rc"},
        {"4.2.0+build7", std::nullopt, ""},  // its pre-release is build7
        {"kaputt", std::nullopt, ""},
        {"9.x", std::nullopt, ""},  // an unparsable release is never chosen
    };
    for (const auto& c : cases) {
        // Labels a failure with the request, a dash marking what was not given: "4.2 -" is version
        // 4.2 without a channel.
        SCOPED_TRACE(c.version.value_or("-") + " " + std::string(c.channel ? json::to_name(*c.channel) : "-"));
        auto got = select_release(programs, "blender", c.version, c.channel, k_linux);
        if (c.url.empty()) {
            ASSERT_THAT(got, IsError());
            // The program exists but nothing fits, which is a different error from an unknown id.
            // It carries the platform that was asked for, so arch is the host's architecture.
            const auto* e = got.error().get_if<CatalogError::NoArtifact>();
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->program, "blender");
            EXPECT_EQ(e->os, Os::Linux);
            EXPECT_EQ(e->arch, HostArch::X86_64);
        } else {
            ASSERT_THAT(got, IsOk());
            EXPECT_EQ(got->artifact->url, c.url);
            EXPECT_FALSE(got->runs_translated);
        }
    }
    // Ids are case-sensitive, and the error repeats the id as it was requested.
    auto unknown = select_release(programs, "Blender", std::nullopt, std::nullopt, k_linux);
    ASSERT_THAT(unknown, IsError());
    ASSERT_NE(unknown.error().get_if<CatalogError::NotFound>(), nullptr);
    EXPECT_EQ(unknown.error().get_if<CatalogError::NotFound>()->id, "Blender");

    // A program that has nothing but previews yields an error when no version or channel is given,
    // rather than falling back to a preview.
    const std::vector<ProgramSpec> previews = {
        program("p", {rel("1.0-rc1", ReleaseChannel::Preview, {art(Os::Linux, Arch::X86_64)})})};
    EXPECT_THAT(select_release(previews, "p", std::nullopt, std::nullopt, k_linux), IsError());
}

// An ARM Mac takes a native build first, then a universal one, then x86_64 marked as translated.
// The first row lists them in reverse preference, so list order cannot explain the result. The
// fallback does not work the other way round, and ARM Windows gets no x86_64 build. Between two
// equal matches the first listed wins.
TEST(ReleaseChoice, ArtifactFallbacksPerSystemAndArchitecture) {
    struct Case {
        std::vector<ArtifactSpec> artifacts;
        Platform platform;
        std::string url;  // empty: no artifact
        bool translated;
    };
    const std::vector<Case> cases = {
        {{art(Os::Macos, Arch::X86_64), art(Os::Macos, Arch::Universal), art(Os::Macos, Arch::Aarch64)},
         k_mac_arm, "macos/aarch64", false},
        {{art(Os::Macos, Arch::X86_64), art(Os::Macos, Arch::Universal)}, k_mac_arm, "macos/universal", false},
        {{art(Os::Macos, Arch::X86_64)}, k_mac_arm, "macos/x86_64", true},
        {{art(Os::Macos, Arch::Aarch64)}, {Os::Macos, HostArch::X86_64}, "", false},
        {{art(Os::Linux, Arch::Aarch64), art(Os::Windows, Arch::X86_64)}, k_linux, "", false},
        {{art(Os::Linux, Arch::X86_64), art(Os::Linux, Arch::Aarch64)}, {Os::Linux, HostArch::Aarch64},
         "linux/aarch64", false},
        {{art(Os::Linux, Arch::X86_64, "first"), art(Os::Linux, Arch::X86_64, "second")}, k_linux, "first", false},
        {{art(Os::Windows, Arch::X86_64)}, {Os::Windows, HostArch::Aarch64}, "", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        const std::vector<ReleaseSpec> releases = {rel("1.0", ReleaseChannel::Stable, c.artifacts)};
        // The filter accepts each release, so the artifacts alone decide whether there is a
        // result.
        auto got = best_release(releases, [](const ReleaseSpec&) { return true; }, c.platform);
        if (c.url.empty()) {
            EXPECT_FALSE(got.has_value());
            // The result is empty here, so the checks below, which dereference it, must be
            // skipped.
            continue;
        }
        ASSERT_TRUE(got.has_value());
        // The result points into the caller's list instead of holding a copy, so releases has to
        // outlive got.
        EXPECT_EQ(got->release, &releases[0]);
        EXPECT_EQ(got->artifact->url, c.url);
        // A universal build on an ARM Mac does not count as translated; the x86_64 build does.
        EXPECT_EQ(got->runs_translated, c.translated);
    }
}

}  // namespace
}  // namespace pv
