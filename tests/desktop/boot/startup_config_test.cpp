/*
 * Checks the core configuration that build_core_config assembles from resolved folders, a version
 * text, the environment and the built-in tables. Most tests build one configuration and inspect
 * its parts: paths, platform, catalog keys, addresses, host policy and detection tools.
 * Environment values are read during the build, so the overrides need to last only that long. The
 * last test goes the other way and feeds the built-in host policy to the catalog validation, which
 * keeps the two sets of rules in agreement.
 */
#include "desktop/boot/startup_config.h"

#include <gtest/gtest.h>

#include "core/error/display.h"
#include "core/catalog/validate.h"
#include "core/util/url.h"
#include "tests/support/env.h"
#include "tests/support/expected.h"

using pv::test::IsError;
using pv::test::IsOk;

namespace pv::boot {
namespace {

// Fixed folders in which only the resource folder varies, since the packs path is derived from it.
// Nothing here has to exist on disk.
auto folders(std::filesystem::path resources) -> RunFolders {
    return {.data_dir = "/h/.local/share/a",
            .config_dir = "/h/.config/a",
            .cache_dir = "/h/.cache/a",
            .logs_dir = "/h/.local/share/a/logs",
            .documents_dir = "/h/Dokumente",
            .home_dir = "/h",
            .resource_dir = std::move(resources)};
}

TEST(StartupConfig, BuiltFromFoldersAndEnvironment) {
    // The lambda ends the override as soon as the configuration is built, so the checks below see
    // stored values and not the live environment.
    auto c = [] {
        const test::EnvOverride env(test::EnvOverride::Vars{{"INKSCAPE_PROFILE_DIR", "relativ/profil"}});
        return build_core_config(folders("/opt/plovan/res"), "0.1.0");
    }();
    ASSERT_THAT(c, IsOk());
    EXPECT_EQ(c->packs_dir, "/opt/plovan/res/packs");
    // A relative value is kept as it stands, unlike the XDG variables, where a relative path is
    // ignored.
    EXPECT_EQ(c->setup_env.inkscape_profile_dir, std::filesystem::path("relativ/profil"));
    EXPECT_EQ(c->setup_env.data_dir, "/h/.local/share/a");
    EXPECT_EQ(c->app_version, "0.1.0");
    EXPECT_EQ(c->build_channel, BuildChannel::Stable);
    EXPECT_EQ(c->platform.os, Os::Linux);
    EXPECT_TRUE(c->platform.os_version.starts_with("Linux"));
    ASSERT_EQ(c->catalog_keys.size(), 1u);
    // The parsed key id must occur in the key text, which ties the parsed key to the built-in one.
    EXPECT_TRUE(std::string_view(kCatalogKeyText).find(c->catalog_keys[0].key_id) != std::string_view::npos);
    EXPECT_EQ(kCatalogKeyText.size(), 172u);
    // Length and line break pin the layout: 114 characters, the newline, then 57 more make 172. A
    // lost line break or an edited first line shows up here.
    EXPECT_EQ(kCatalogKeyText.find('\n'), 114u);

    const auto& hosts = c->host_policy->allowed;
    ASSERT_EQ(hosts.size(), 9u);
    // The flag is tied to a position: only the entry at index 1 may have mirrors, so reordering
    // the list fails this check.
    for (std::size_t i = 0; i < hosts.size(); ++i) EXPECT_EQ(hosts[i].mirrors, i == 1) << hosts[i].host;
    EXPECT_FALSE(c->host_policy->allow_loopback_http);
    ASSERT_TRUE(c->detection);
    EXPECT_TRUE(c->detection->fs_probe && c->detection->process_runner && c->detection->uninstall_registry);
}

// Both catalog sources must be reachable under the program's own allow-list,
// and the fallback is the file the repository carries.
TEST(StartupConfig, CatalogSourcesAreOnTheAllowListAndNamedOnce) {
    auto c = build_core_config(folders("/r"), "0.1.0");
    ASSERT_THAT(c, IsOk());
    EXPECT_EQ(c->endpoints.catalog_url, "https://studio.tarnwick.de/catalog/v1/catalog.json");
    EXPECT_EQ(c->endpoints.fallback_catalog_url,
              "https://raw.githubusercontent.com/tarnwick/plovan-studio/main/catalog/catalog.json");
    EXPECT_EQ(c->endpoints.release_manifest_url, "https://studio.tarnwick.de/releases/latest.json");
    EXPECT_EQ(c->endpoints.fallback_release_manifest_url,
              "https://github.com/tarnwick/plovan-studio/releases/latest/download/latest.json");
    EXPECT_EQ(c->endpoints.site, "https://studio.tarnwick.de");
    EXPECT_EQ(c->endpoints.repository, "https://github.com/tarnwick/plovan-studio");
    // The policy check takes a parsed address, so parsing is asserted first. Only the two catalog
    // addresses go through it; the others are compared as text.
    for (const auto& address : {c->endpoints.catalog_url, c->endpoints.fallback_catalog_url}) {
        auto url = parse_url(address);
        ASSERT_THAT(url, IsOk()) << address;
        EXPECT_THAT(check_download_url(*c->host_policy, *url), IsOk()) << address;
    }
}

TEST(StartupConfig, EdgeCasesOfTheEnvironment) {
    auto c = [] {
        // One variable is missing and the other is empty. The first must give an empty search
        // path, the second must count as not set.
        const test::EnvOverride env(test::EnvOverride::Vars{{"PATH", std::nullopt}, {"INKSCAPE_PROFILE_DIR", ""}});
        return build_core_config(folders(""), "0.1.0");
    }();
    ASSERT_THAT(c, IsOk());
    // With an empty resource folder the join leaves just the relative name.
    EXPECT_EQ(c->packs_dir, "packs");
    EXPECT_TRUE(c->detection->search_path.empty());
    EXPECT_FALSE(c->setup_env.inkscape_profile_dir);
    // The configuration holds the registry through its interface, so the cast is needed to ask for
    // the program. The pointer is borrowed and valid while c lives.
    auto* fonts = dynamic_cast<FontconfigRegistry*>(c->font_registry.get());
    ASSERT_TRUE(fonts);
    // Without PATH there is nowhere to look for the program, so none is recorded.
    EXPECT_FALSE(fonts->font_cache_program());
}

TEST(StartupConfig, BrokenKeyEndsTheStartWithACatalogParseError) {
    // The third argument replaces the built-in keys. One unreadable key is enough to make the
    // whole build fail.
    auto c = build_core_config(folders("/r"), "0.1.0", {"kein schlüssel"});
    ASSERT_THAT(c, IsError());
    std::string text;
    fmt_catalog_error(text, c.error());
    EXPECT_EQ(text, "Katalog nicht lesbar: ungültiger Schlüssel: Invalid encoding in minisign data");
}

// Every host of the start-up policy must pass the catalog validation, or a
// catalog that uses it would stop every start.
TEST(StartupConfig, CatalogOnEveryBuiltinHostValidates) {
    const HostPolicy policy = builtin_host_policy();
    Catalog c;
    c.sequence = 1;
    c.generated_at = "2026-10-16T12:00:00Z";
    c.expires_at = "2027-04-16T00:00:00Z";
    c.min_app_version = "0.1.0";
    ProgramSpec p;
    p.id = "krita";
    p.homepage = "https://krita.org";
    p.license.url = "https://www.gnu.org/licenses/gpl-3.0.html";
    // One release per allowed host, numbered 1.0, 1.1 and so on, so that the versions stay
    // distinct. A host added to the policy is covered without touching this test.
    for (std::size_t i = 0; i < policy.allowed.size(); ++i) {
        ArtifactSpec a;
        a.url = "https://" + policy.allowed[i].host + "/a.AppImage";
        a.file_name = "a.AppImage";
        a.size = 1;
        a.unpacked_size_max = 1;
        // Sixty-four hex digits is the length of a SHA-256 digest; only the form matters, as
        // nothing is downloaded.
        a.sha256 = std::string(64, '0');
        // The checksum address uses the same host, so both addresses of an artifact are tested
        // against the policy.
        a.checksum_source = "https://" + policy.allowed[i].host + "/a.sha256";
        a.launch.exe = "a.AppImage";
        p.releases.push_back(ReleaseSpec{"1." + std::to_string(i), ReleaseChannel::Stable, std::nullopt, {a}});
    }
    c.programs = {p};
    auto result = validate_catalog(c, policy, parse_semver("0.1.0").value(), std::chrono::system_clock::now());
    ASSERT_THAT(result, IsOk());
}

}  // namespace
}  // namespace pv::boot
