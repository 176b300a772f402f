/*
 * Holds the rules a settings value must meet and the path it takes between the disk and its
 * readers. load_settings turns the file, or the defaults, into a SettingsStore; from then on
 * changes go through try_change, which works on a copy and swaps it into published_ at the end.
 * validate_settings stands at both entrances, for a file just parsed and for a copy just edited,
 * so a new rule there also decides which existing files are still accepted at the next start.
 */
#include "core/settings/store.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/platform/move_aside.h"
#include "core/platform/read_persisted.h"
#include "core/platform/atomic_write.h"
#include "core/util/home.h"
#include "core/util/path_text.h"
#include "core/util/try.h"

namespace pv {
namespace {

constexpr std::string_view log_target = "plovan_core::settings";
// Measured on the compact form, so the indented settings.json may be larger. Exactly 65536 bytes
// still pass.
constexpr std::size_t max_ui_onboarding_bytes = 65536;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one for each code point:
// "Zoë" has 4 bytes and counts as 3.
auto count_scalar_values(std::string_view utf8) -> std::size_t {
    std::size_t count = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++count;
    return count;
}

// No rule in validate_settings refuses an empty folder, so a file may hold one. The default is
// filled in memory only and reaches the disk with the next successful change.
void fill_empty_folders(Settings& settings, const SettingsFolders& folders) {
    if (settings.programs_dir.empty())
        settings.programs_dir = default_programs_dir(folders);
    if (settings.projects_dir.empty())
        settings.projects_dir = default_projects_dir(folders);
}

auto load_from_file(const std::filesystem::path& path, const SettingsFolders& folders) -> Settings {
    // A missing file is the normal first start and is neither logged nor
    // moved; a pipe or folder under the name is set aside like bad JSON.
    if (auto bytes = read_persisted_file(PersistedFile::Settings, path)) {
        // The read itself succeeded but found no file, which is told apart here from a failed
        // read; that one falls through to the lstat below.
        if (!*bytes)
            return default_settings(folders);
        // Validation runs only on a parsed value. A well-formed file that breaks a rule, such as
        // maxParallel 4, takes the same way out as broken JSON.
        if (auto parsed = parse_settings(**bytes); parsed && validate_settings(*parsed))
            return std::move(*parsed);
    }
    // Why the file was unusable is deliberately not kept: the moved-aside copy
    // holds everything a person needs to find out.
    // lstat: a link that leads nowhere readable (a loop) is set aside itself.
    struct stat st;
    // If nothing can be found under the name any more, there is nothing to move or log. A failed
    // move is only logged, so the start goes on with the defaults.
    if (::lstat(path.c_str(), &st) == 0) {
        if (auto moved = move_aside_corrupt(path))
            log::warn(log_target,
                      fmt::format("settings.json war ungültig und liegt jetzt in {}", path_display_text(*moved)));
        else
            log::warn(log_target,
                      fmt::format("settings.json konnte nicht beiseite gelegt werden: {}", io_error_text(moved.error())));
    }
    return default_settings(folders);
}

}  // namespace

// Publishes the value as given, neither validated nor saved. make_shared keeps published_ from
// ever being null, which snapshot() relies on when it dereferences.
SettingsStore::SettingsStore(std::filesystem::path path, Settings settings)
    : path_(std::move(path)), published_(std::make_shared<const Settings>(std::move(settings))) {}

auto SettingsStore::change(const std::function<void(Settings&)>& edit) -> std::expected<Settings, CoreError> {
    return try_change([&](Settings& s) -> std::expected<void, CoreError> {
        edit(s);
        return {};
    });
}

// The edit runs while the lock is held, and std::mutex is not recursive, so an edit must not start
// another change on the same store.
auto SettingsStore::try_change(const std::function<std::expected<void, CoreError>(Settings&)>& edit)
    -> std::expected<Settings, CoreError> {
    // The file is written under the change lock, so changes never interleave;
    // the value is published only once it is on disk.
    std::lock_guard lock(change_mutex_);
    // Copied inside the lock: were two changes to start from the same value, the later one would
    // save over the earlier one's edit.
    Settings copy = *published_.load();
    PV_TRY_VOID(edit(copy));
    PV_TRY_VOID(validate_settings(copy));
    if (auto saved = save_settings(path_, copy); !saved)
        return std::unexpected(CoreError(std::move(saved).error()));
    // Readers that still hold the previous pointer keep the old value alive and unchanged until
    // they let go of it.
    published_.store(std::make_shared<const Settings>(copy));
    return copy;
}

auto validate_settings(const Settings& s) -> std::expected<void, CoreError> {
    auto refuse = [](std::string_view field, std::string reason) -> std::expected<void, CoreError> {
        return std::unexpected(invalid_input_error(std::string(field), std::move(reason)));
    };
    // The version comes first, since the rules below describe version 1 and would give a
    // misleading reason for another one.
    if (s.schema_version > 1)
        return refuse("schemaVersion",
                      fmt::format("settings.json stammt von einer neueren App-Version (Schema {}); bitte die App "
                                  "aktualisieren",
                                  s.schema_version));
    // Only 0 gets this far, as larger versions were refused above.
    if (s.schema_version != 1)
        return refuse("schemaVersion", "unbekannte Version");
    if (s.downloads.max_parallel < 1 || s.downloads.max_parallel > 3)
        return refuse("downloads.maxParallel", "muss 1, 2 oder 3 sein");
    if (s.ui.zoom_percent < 50 || s.ui.zoom_percent > 200)
        return refuse("ui.zoomPercent", "muss zwischen 50 und 200 liegen");
    // Written so that not-a-number fails too.
    if (s.ui.calibration_px_per_mm && !(*s.ui.calibration_px_per_mm >= 1.0 && *s.ui.calibration_px_per_mm <= 100.0))
        return refuse("ui.calibrationPxPerMm", "muss zwischen 1 und 100 liegen");
    if (count_scalar_values(s.profile.display_name) > 80)
        return refuse("profile.displayName", "höchstens 80 Zeichen");
    if (s.onboarding.step > 6)
        return refuse("onboarding.step", "muss zwischen 0 und 6 liegen");
    // No rule above bounds shortcut_overrides or selected_programs in length, so this limit does.
    // Both sections are measured together, and the field is "ui" whichever of them grew.
    if (ui_onboarding_compact_size(s) > max_ui_onboarding_bytes)
        return refuse("ui", "Einstellungen zu groß (höchstens 64 KB)");
    return {};
}

auto load_settings(const SettingsFolders& folders) -> SettingsStore {
    auto path = folders.config_dir / persisted_name(PersistedFile::Settings);
    Settings settings = load_from_file(path, folders);
    fill_empty_folders(settings, folders);
    // SettingsStore can be neither copied nor moved, so it has to be built directly in the return
    // statement; a named local would not compile.
    return SettingsStore(std::move(path), std::move(settings));
}

auto save_settings(const std::filesystem::path& path, const Settings& settings) -> std::expected<void, IoError> {
    std::string text = settings_to_json_pretty(settings);
    text.push_back('\n');
    return write_atomic(path, text);
}

auto change_settings(SettingsStore& store, const std::function<void(Settings&)>& edit)
    -> std::expected<Settings, CoreError> {
    return store.change(edit);
}

auto settings_snapshot(const SettingsStore& store) -> Settings { return store.snapshot(); }

// The result is for showing only: saved back, the shortened text would replace the real folder
// paths. An absent library_root stays absent.
auto settings_for_display(const Settings& settings, const std::optional<std::filesystem::path>& home) -> Settings {
    Settings shown = settings;
    shown.programs_dir = abbreviate_home(settings.programs_dir, home);
    shown.projects_dir = abbreviate_home(settings.projects_dir, home);
    if (settings.library_root)
        shown.library_root = abbreviate_home(*settings.library_root, home);
    return shown;
}

auto settings_for_display(const Settings& settings) -> Settings {
    return settings_for_display(settings, home_folder());
}

}  // namespace pv
