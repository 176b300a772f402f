#pragma once
// A real application context over temporary folders, for the context,
// serving and export tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/context.h"
#include "tests/support/catalog_signing.h"

namespace pv::testing {

class ContextDir {
public:
    ContextDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pv-ctx-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~ContextDir() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ContextDir(const ContextDir&) = delete;
    ContextDir& operator=(const ContextDir&) = delete;
    auto root() const -> const std::filesystem::path& { return root_; }
    auto file(const std::filesystem::path& rel, std::string_view content) const -> std::filesystem::path {
        auto p = root_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    std::filesystem::path root_;
};

class RecordingSink final : public AppEventSink {
public:
    void emit(AppEvent event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    auto events() const -> std::vector<AppEvent> {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<AppEvent> events_;
};

inline auto test_config(const std::filesystem::path& root) -> CoreConfig {
    CoreConfig config;
    config.data_dir = root / "data";
    config.config_dir = root / "config";
    config.cache_dir = root / "cache";
    config.logs_dir = root / "data" / "logs";
    config.documents_dir = root / "docs";
    config.home_dir = root / "home";
    config.resource_dir = root / "res";
    config.packs_dir = root / "res" / "packs";
    config.app_version = "0.1.0";
    config.platform.os_version = "Linux (Test)";
    // The built-in catalog must load: the build's key and the hosts it names.
    config.catalog_keys = build_catalog_keys();
    config.host_policy = std::make_shared<const HostPolicy>(builtin_catalog_policy());
    return config;
}

inline auto test_runtime() -> std::shared_ptr<Runtime> {
    return make_runtime(RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 64});
}

}  // namespace pv::testing
