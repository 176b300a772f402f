/*
 * Gives the tests a temporary root folder to fill with files before a context is loaded over it,
 * and an event sink that keeps whatever is emitted so that a test can read it back afterwards.
 */
#pragma once
// A real application context over temporary folders, for the context,
// serving and export tests.

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/context.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_context.h"

namespace pv::testing {

class ContextDir {
public:
    auto root() const -> const std::filesystem::path& { return dir_.path(); }
    // The parent folders are made first, because an ofstream creates none and would fail silently.
    auto file(const std::filesystem::path& rel, std::string_view content) const -> std::filesystem::path {
        auto p = dir_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

private:
    test::TempDir dir_{"pv-ctx"};
};

class RecordingSink final : public AppEventSink {
public:
    void emit(AppEvent event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so a caller can loop over it while other threads still
    // emit.
    auto events() const -> std::vector<AppEvent> {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<AppEvent> events_;
};

}  // namespace pv::testing
