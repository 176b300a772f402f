#include "core/app/context.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/jobs/history.h"
#include "core/log/log.h"
#include "core/util/persisted_files.h"
#include "core/util/try.h"

namespace pv {

namespace {

// Creates the folder with its missing parents, mode 0777 before the umask.
auto create_dir_all(const std::filesystem::path& dir) -> std::expected<void, IoError> {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(io_error_with_op(IoOp::CreateDir, dir, SystemError::from_error_code(ec)));
    if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(io_error_with_op(IoOp::CreateDir, dir, SystemError::from_errno(EEXIST)));
    return {};
}

}  // namespace

auto load_app_context(CoreConfig config, std::shared_ptr<AppEventSink> events)
    -> std::expected<std::shared_ptr<AppContext>, CoreError> {
    return load_app_context(std::move(config), std::move(events), make_runtime());
}

auto load_app_context(CoreConfig config, std::shared_ptr<AppEventSink> events, std::shared_ptr<Runtime> runtime)
    -> std::expected<std::shared_ptr<AppContext>, CoreError> {
    // 1. The four folders of the run, in this order; the first failure ends it.
    const auto& folders = config.folders;
    for (const auto* dir : {&folders.data_dir, &folders.config_dir, &folders.cache_dir, &folders.logs_dir})
        PV_TRY_VOID(create_dir_all(*dir));

    auto ctx = std::make_shared<AppContext>();
    ctx->runtime = std::move(runtime);

    // 2. Settings: problems are repaired there and never end the start.
    ctx->settings.reset(
        new SettingsStore(load_settings(SettingsFolders{folders.config_dir, folders.data_dir, folders.documents_dir})));

    // 3. state.json.
    ctx->state = PV_TRY(load_state(folders.data_dir / persisted_name(PersistedFile::State)));

    // 4. The application's own version.
    auto version = parse_semver(config.app_version);
    if (!version) return std::unexpected(internal_error(fmt::format("App-Version ungültig: {}", version.error())));

    // 5. The highest catalog sequence seen so far.
    const auto highest = ctx->state->read([](const PersistedState& s) { return s.catalog_highest_sequence; });

    // 6. The catalog.
    static const HostPolicy k_no_hosts;
    const HostPolicy& policy = config.host_policy ? *config.host_policy : k_no_hosts;
    auto catalog = load_startup_catalog(folders.data_dir, std::move(config.catalog_keys), policy, *version, highest);
    if (!catalog) return std::unexpected(CoreError(std::move(catalog.error())));
    ctx->catalog = std::move(*catalog);

    // 7. The network log never fails.
    auto network_log = load_network_log(folders.data_dir / persisted_name(PersistedFile::NetworkLog));

    // 8. The HTTP clients.
    auto clients = build_http_clients(config.app_version, config.host_policy, network_log, config.http_options);
    if (!clients) return std::unexpected(CoreError(std::move(clients.error())));
    ctx->clients = std::move(*clients);

    // 9-11. The job history (pruned by the registry) and the registry itself.
    auto history = read_job_history(folders.data_dir);
    ctx->jobs = std::make_shared<JobRegistry>(folders.data_dir / persisted_name(PersistedFile::JobHistory),
                                              std::make_shared<JobsChangeForwarder>(events), std::move(history));

    // 12. The setup packs; a broken pack is only a warning.
    auto packs = std::make_shared<const LoadedPacks>(load_packs(config.packs_dir));
    for (const auto& problem : packs->problems)
        log::warn("plovan_core::app", fmt::format("Paket {} nicht geladen: {}", problem.folder, problem.message));

    // 13. The setup folder is only named here, and so is the artifact
    // download folder: the install executor and its preview both look there
    // for part files.
    ctx->setup_dir = folders.data_dir / "setup";
    ctx->downloads_dir = folders.cache_dir / "downloads";

    // 14. The remaining members start empty; the configuration moves in.
    ctx->packs.replace(std::move(packs));
    ctx->installations.replace(nullptr);
    ctx->folders = std::move(config.folders);
    ctx->app_version = std::move(config.app_version);
    ctx->endpoints = std::move(config.endpoints);
    ctx->os_version = std::move(config.platform.os_version);
    ctx->arch = config.platform.arch;
    ctx->os = config.platform.os;
    ctx->platform_folders = std::move(config.setup_env);
    ctx->packs_dir = std::move(config.packs_dir);
    ctx->host_policy = std::move(config.host_policy);
    ctx->process_runner = std::move(config.process_runner);
    ctx->font_registry = std::move(config.font_registry);
    ctx->detect_env = std::move(config.detection);
    ctx->events = std::move(events);
    ctx->build_channel = config.build_channel;

    // 15.
    return ctx;
}

}  // namespace pv
