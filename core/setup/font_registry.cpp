/*
 * Gathers the parent folders of changed font files and refreshes the font cache for them in one
 * batch. Registering and unregistering do the same here: they note the folder in a set under the
 * mutex and report success. The cache program runs only in flush, so a caller has to flush after
 * its last font change.
 */
#include "core/setup/font_registry.h"

#include <chrono>

namespace pv {

namespace fs = std::filesystem;

void remove_lone_uuid(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::optional<fs::path> only;
    int count = 0;
    // Stops at the second entry: two already show that the file is not alone.
    for (; it != fs::directory_iterator() && count < 2; it.increment(ec)) {
        if (ec) return;
        only = it->path();
        ++count;
    }
    if (count == 1 && only->filename() == ".uuid") fs::remove(*only, ec);
}

void FontconfigRegistry::record(const fs::path& font_path) {
    const auto parent = font_path.parent_path();
    if (parent.empty() || parent == font_path) return;  // no folder to refresh
    std::lock_guard lock(mutex_);
    folders_.insert(parent);
}

auto FontconfigRegistry::register_font(const fs::path& font_path, const std::string&)
    -> std::expected<std::optional<std::string>, IoError> {
    record(font_path);
    return std::optional<std::string>{};
}

auto FontconfigRegistry::unregister_font(const fs::path& font_path, const std::optional<std::string>&)
    -> std::expected<void, IoError> {
    record(font_path);
    return {};
}

void FontconfigRegistry::flush() {
    std::set<fs::path> taken;
    {
        // Holds the lock just for the swap, so other workers can record folders while the cache
        // program runs.
        std::lock_guard lock(mutex_);
        taken.swap(folders_);
    }
    if (!font_cache_program_ || !runner_) return;
    for (const auto& folder : taken) {
        // The outcome is not ours to judge: a failed refresh only delays what the
        // system shows, and the next flush tries again for newly touched folders.
        (void)runner_->run(*font_cache_program_, {"-f", folder.string()}, std::chrono::seconds(60));
        // Comes after the run, since fc-cache itself can leave a .uuid behind.
        remove_lone_uuid(folder);
    }
}

auto FontconfigRegistry::touched_folders() const -> std::set<fs::path> {
    std::lock_guard lock(mutex_);
    return folders_;
}

}  // namespace pv
