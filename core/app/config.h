#pragma once
// The start-up configuration: everything the core must know about its place in
// the system before it loads anything. Built once by the desktop's set-up hook and
// moved into the application context; nothing in it comes from settings.json.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/detect/services.h"
#include "core/download/client.h"
#include "core/download/host_policy.h"
#include "core/error/platform.h"
#include "core/json/record.h"
#include "core/setup/env.h"
#include "core/setup/font_registry.h"
#include "core/verify/minisign.h"

namespace pv {

enum class BuildChannel { Stable, Beta, Dev };

struct PlatformInfo {
    std::string os_version;  // "Linux (Debian GNU/Linux 12)"
    HostArch arch = HostArch::X86_64;
    Os os = Os::Linux;
};

// The addresses of the run, fixed by the build and filled once at start: the
// catalog's two sources in the order the refresh tries them, the release
// information in the order the updater tries it, and the application's own
// pages that the window may open.
struct Endpoints {
    std::string catalog_url;           // "<maker>/catalog/v1/catalog.json"
    std::string fallback_catalog_url;  // the raw file catalog/catalog.json of the branch "main"
    std::string release_manifest_url;  // "<maker>/releases/latest.json"
    std::string fallback_release_manifest_url;  // the repository's latest release download
    std::string site;                  // the maker's site, without a trailing "/"
    std::string repository;            // the public source repository, without a trailing "/"
};

// The folders of a run, resolved once at start by the set-up hook and kept
// unchanged by the configuration and then the context.
struct RunFolders {
    std::filesystem::path data_dir;
    std::filesystem::path config_dir;
    std::filesystem::path cache_dir;
    std::filesystem::path logs_dir;  // <data>/logs
    std::filesystem::path documents_dir;
    std::filesystem::path home_dir;
    std::filesystem::path resource_dir;  // may be empty
};

struct CoreConfig {
    RunFolders folders;
    std::string app_version;
    PlatformInfo platform;
    SetupEnv setup_env;
    std::vector<TrustedKey> catalog_keys;
    Endpoints endpoints;
    std::filesystem::path packs_dir;
    std::shared_ptr<const HostPolicy> host_policy;
    // Tests and test programs only: short limits, their own CA, loopback routes.
    std::shared_ptr<const HttpClientOptions> http_options;
    std::shared_ptr<const DetectContext> detection;
    std::shared_ptr<const ProcessRunner> process_runner;
    std::shared_ptr<FontRegistry> font_registry;
    BuildChannel build_channel = BuildChannel::Stable;
};

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::BuildChannel> = pv::json::names(
    pv::json::name(pv::BuildChannel::Stable, "stable"), pv::json::name(pv::BuildChannel::Beta, "beta"),
    pv::json::name(pv::BuildChannel::Dev, "dev"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::BuildChannel> = "BuildChannel";
