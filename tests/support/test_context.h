#pragma once
// The application context as a start loads it, for tests: the real
// load_app_context over folders the test names, so no test works on a context
// the program never builds.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app/context.h"
#include "core/error/display.h"
#include "tests/support/catalog_signing.h"

namespace pv::testing {

class NoEvents final : public AppEventSink {
public:
    void emit(AppEvent) override {}
};

// The run's folders below `root`, as a start would name them.
inline auto test_folders(const std::filesystem::path& root) -> RunFolders {
    return RunFolders{
        .data_dir = root / "data",
        .config_dir = root / "config",
        .cache_dir = root / "cache",
        .logs_dir = root / "data" / "logs",
        .documents_dir = root / "docs",
        .home_dir = root / "home",
        .resource_dir = root / "res",
    };
}

// A configuration over test_folders(root) that loads: the build's catalog key
// and the hosts the built-in catalog names.
inline auto test_config(const std::filesystem::path& root) -> CoreConfig {
    CoreConfig config;
    config.folders = test_folders(root);
    config.packs_dir = config.folders.resource_dir / "packs";
    config.app_version = "0.1.0";
    config.platform.os_version = "Linux (Test)";
    config.catalog_keys = build_catalog_keys();
    config.host_policy = std::make_shared<const HostPolicy>(builtin_catalog_policy());
    return config;
}

inline auto test_runtime() -> std::shared_ptr<Runtime> {
    return make_runtime(RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 64});
}

// load_app_context on `config`; null, with the reason on stderr, when it does
// not load. The runtime is the test's own unless one is given. Whoever drops
// the context shuts its runtime down first: a background task may hold the
// last reference, and its threads must not outlive the test.
inline auto make_test_context(CoreConfig config, std::shared_ptr<AppEventSink> events = nullptr,
                              std::shared_ptr<Runtime> runtime = nullptr) -> std::shared_ptr<AppContext> {
    if (!events) events = std::make_shared<NoEvents>();
    if (!runtime) runtime = test_runtime();
    auto loaded = load_app_context(std::move(config), std::move(events), std::move(runtime));
    if (!loaded) {
        std::fprintf(stderr, "Kontext nicht geladen: %s\n", display_text(loaded.error()).c_str());
        return nullptr;
    }
    return std::move(*loaded);
}

}  // namespace pv::testing
