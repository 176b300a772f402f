#pragma once
// Tells the system's font machinery about font files that setup packs installed
// or removed. On Linux that means one "fc-cache -f <folder>" run per touched
// folder when the registry is flushed.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/detect/services.h"
#include "core/error/io_error.h"

namespace pv {

// Shared by every job; safe to call from several workers at once.
class FontRegistry {
public:
    virtual ~FontRegistry() = default;
    // The name under which the system registered the font, when it keeps one.
    virtual auto register_font(const std::filesystem::path& font_path, const std::string& display_name)
        -> std::expected<std::optional<std::string>, IoError> = 0;
    virtual auto unregister_font(const std::filesystem::path& font_path,
                                 const std::optional<std::string>& registry_name) -> std::expected<void, IoError> = 0;
    virtual void flush() = 0;
};

// Deletes the folder's ".uuid" file when it is the folder's only entry, so that an
// otherwise empty font folder can be removed. Errors are ignored.
void remove_lone_uuid(const std::filesystem::path& folder);

// The fontconfig registry. Invariant: `folders_` holds each touched folder once,
// ordered by path, until the next flush takes them all.
class FontconfigRegistry final : public FontRegistry {
public:
    FontconfigRegistry(std::optional<std::filesystem::path> font_cache_program,
                       std::shared_ptr<const ProcessRunner> runner)
        : font_cache_program_(std::move(font_cache_program)), runner_(std::move(runner)) {}

    auto register_font(const std::filesystem::path& font_path, const std::string& display_name)
        -> std::expected<std::optional<std::string>, IoError> override;
    auto unregister_font(const std::filesystem::path& font_path, const std::optional<std::string>& registry_name)
        -> std::expected<void, IoError> override;
    void flush() override;

    auto font_cache_program() const -> const std::optional<std::filesystem::path>& { return font_cache_program_; }
    auto touched_folders() const -> std::set<std::filesystem::path>;

private:
    void record(const std::filesystem::path& font_path);

    std::optional<std::filesystem::path> font_cache_program_;
    std::shared_ptr<const ProcessRunner> runner_;
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> folders_;
};

}  // namespace pv
