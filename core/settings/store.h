#pragma once
// The settings of a run: validation, loading from "settings.json" with recovery
// from a damaged file, saving, and the one procedure by which they change.
//
//   auto store = load_settings(folders);                       // never fails
//   auto now = PV_TRY(change_settings(store, [&](Settings& s) { s.updates.last_check_at = stamp; }));
//
// A change is made on a copy under the change lock; the copy is validated and
// saved whole, and only a saved copy is published. Readers therefore never see
// a value that is not on disk, and two changes never interleave. Readers take
// the published value without a lock, so a change that waits on the disk never
// holds up a reader (the window's thread among them).

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error/core_error.h"
#include "core/error/io_error.h"
#include "core/settings/settings.h"

namespace pv {

// Invariant: the published value was accepted by validate_settings or built by
// default_settings, and (once changed) is exactly what the last save wrote; it
// is never null and never changed in place, only replaced whole.
class SettingsStore {
public:
    SettingsStore(std::filesystem::path path, Settings settings);
    SettingsStore(const SettingsStore&) = delete;
    auto operator=(const SettingsStore&) -> SettingsStore& = delete;

    auto path() const -> const std::filesystem::path& { return path_; }

    // The published value; never waits for a change in progress.
    auto current() const -> std::shared_ptr<const Settings> { return published_.load(); }
    // A full copy of the published value.
    auto snapshot() const -> Settings { return *current(); }

    // Copy, change, validate, save, publish; returns the published value.
    // Refused by validation: InvalidInput, nothing changes. Failed save: Io,
    // nothing changes in memory, and the file keeps its old content.
    auto change(const std::function<void(Settings&)>& edit) -> std::expected<Settings, CoreError>;

    // The same for an edit that may decide not to happen: its error drops the
    // copy unsaved and comes back unchanged.
    auto try_change(const std::function<std::expected<void, CoreError>(Settings&)>& edit)
        -> std::expected<Settings, CoreError>;

private:
    const std::filesystem::path path_;
    // Held by a change from its copy to its publication, the save included;
    // readers never take it.
    std::mutex change_mutex_;
    std::atomic<std::shared_ptr<const Settings>> published_;
};

// The first broken rule, in a fixed order, as InvalidInput {field, reason}.
auto validate_settings(const Settings& settings) -> std::expected<void, CoreError>;

// Loads "<config>/settings.json". Missing: defaults, silently. Unreadable,
// unparsable or refused: the file is moved aside (logged) and defaults used.
// Empty folder members get their defaults. Never writes "settings.json".
auto load_settings(const SettingsFolders& folders) -> SettingsStore;

// The indented text and one line feed, written with write_atomic.
auto save_settings(const std::filesystem::path& path, const Settings& settings) -> std::expected<void, IoError>;

// The exported change procedure, for the commands and the other subsystems.
auto change_settings(SettingsStore& store, const std::function<void(Settings&)>& edit)
    -> std::expected<Settings, CoreError>;
auto settings_snapshot(const SettingsStore& store) -> Settings;

// A copy whose programsDir, projectsDir and libraryRoot show `home` as "~".
auto settings_for_display(const Settings& settings, const std::optional<std::filesystem::path>& home)
    -> Settings;
// The same with the user's home folder, looked up anew on each call.
auto settings_for_display(const Settings& settings) -> Settings;

}  // namespace pv
