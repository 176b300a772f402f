/*
 * Fills a CoreConfig from the resolved folders, the process environment and addresses fixed at
 * build time. build_core_config does the assembly and the helpers each supply one part of it. One
 * process runner is shared by the configuration and the font registry, while detection gets a
 * second one. Several steps read values that a later step moves away, so their order matters.
 */
#include "desktop/boot/startup_config.h"

#include <cstdlib>

#include "core/platform/guards.h"
#include "desktop/boot/system_info.h"

namespace pv::boot {
namespace {

namespace fs = std::filesystem;

// The view points into the environment's own storage and holds only until the variable is changed,
// so use or copy it at once. A variable that is set but empty gives an empty view, not nullopt.
auto env_text(const char* name) -> std::optional<std::string_view> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string_view(v);
}

// The architecture follows the build target and is not asked of the running machine; a target
// other than aarch64 is reported as x86-64.
auto platform_info() -> PlatformInfo {
    PlatformInfo p;
    p.os_version = read_linux_version();
#if defined(__aarch64__)
    p.arch = HostArch::Aarch64;
#else
    p.arch = HostArch::X86_64;
#endif
    p.os = Os::Linux;
    return p;
}

// Filled through a mutable pointer and handed out as a pointer to const, so holders of the result
// cannot change it through that pointer.
auto detect_context(const ProtectedFolders& folders, std::vector<fs::path> search_path,
                    std::shared_ptr<const ProcessRunner> runner) -> std::shared_ptr<const DetectContext> {
    auto ctx = std::make_shared<DetectContext>();
    ctx->os = Os::Linux;
    ctx->home = folders.home;
    ctx->data_home = folders.xdg_data_home;
    ctx->program_files_dirs = folders.program_files;
    ctx->local_app_data = folders.local_app_data;
    ctx->search_path = std::move(search_path);
    ctx->fs_probe = std::make_shared<FsProbe>();
    ctx->process_runner = std::move(runner);
    ctx->uninstall_registry = std::make_shared<UninstallRegistry>();
    ctx->system_folders = linux_system_folders();
    return ctx;
}

}  // namespace

auto builtin_host_policy() -> HostPolicy {
    return HostPolicy{
        .allowed =
            {
                {"download.blender.org", false},
                {"download.kde.org", true},
                {"inkscape.org", false},
                {"media.inkscape.org", false},
                {"github.com", false},
                {"objects.githubusercontent.com", false},
                {"release-assets.githubusercontent.com", false},
                {"studio.tarnwick.de", false},
                {"raw.githubusercontent.com", false},
            },
        .allow_loopback_http = false,
    };
}

// The values are macros, fixed when the program is compiled. Pointing one at a new host also means
// adding that host to builtin_host_policy.
auto builtin_endpoints() -> Endpoints {
    return Endpoints{
        .catalog_url = PV_CATALOG_URL,
        .fallback_catalog_url = PV_FALLBACK_CATALOG_URL,
        .release_manifest_url = PV_RELEASE_MANIFEST_URL,
        .fallback_release_manifest_url = PV_FALLBACK_RELEASE_MANIFEST_URL,
        .site = PV_PRODUCT_SITE,
        .repository = PV_SOURCE_REPOSITORY,
    };
}

auto build_core_config(RunFolders folders, std::string app_version,
                       const std::vector<std::string>& catalog_key_texts) -> std::expected<CoreConfig, CatalogError> {
    CoreConfig c;
    auto runner = std::make_shared<const ProcessRunner>();
    c.process_runner = runner;
    // resource_dir stays empty when the layer found no resource folder; the relative path then
    // depends on the working directory.
    c.packs_dir = folders.resource_dir.empty() ? fs::path("packs") : folders.resource_dir / "packs";

    const auto protected_set = protected_folders();
    c.setup_env.folders = protected_set;
    c.setup_env.data_dir = folders.data_dir;
    // An empty variable is treated like an unset one and leaves the field at its default.
    if (auto v = env_text("INKSCAPE_PROFILE_DIR"); v && !v->empty()) c.setup_env.inkscape_profile_dir = fs::path(*v);
    c.setup_env.os = Os::Linux;

    c.platform = platform_info();
    c.host_policy = std::make_shared<const HostPolicy>(builtin_host_policy());

    auto search_path = split_search_path(env_text("PATH"));
    // Must come before the detection context is built, because that step moves search_path away.
    const auto fc_cache = find_program("fc-cache", search_path);
    // The detection runner is an instance of its own, as detection never shares
    // state with anyone.
    c.detection = detect_context(protected_folders(), std::move(search_path), std::make_shared<const ProcessRunner>());
    c.font_registry = std::make_shared<FontconfigRegistry>(fc_cache, runner);

    auto keys = parse_minisign_public_key(catalog_key_texts);
    // One failed parse discards the whole configuration assembled so far; the caller gets only the
    // error.
    if (!keys) return std::unexpected(CatalogError(CatalogError::Parse{"ungültiger Schlüssel: " + keys.error()}));
    c.catalog_keys = std::move(*keys);

    c.endpoints = builtin_endpoints();
    c.app_version = std::move(app_version);
    c.build_channel = BuildChannel::Stable;
    // Moved last, since resource_dir and data_dir are read from folders further up.
    c.folders = std::move(folders);
    return c;
}

}  // namespace pv::boot
