#pragma once
// The page's partial update of the settings and its choice of a folder. Both go
// through the store's change procedure and answer with the display form.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/clearable.h"
#include "core/json/reader.h"
#include "core/settings/settings.h"
#include "core/settings/store.h"

namespace pv {

// In every section, a field that is absent or null keeps its setting.
struct UpdatesPatch {
    std::optional<UpdateFrequency> frequency;
};
struct CatalogPatch {
    std::optional<bool> auto_refresh;
};
struct DownloadsPatch {
    std::optional<bool> keep_cache;
    std::optional<std::uint8_t> max_parallel;
};
struct LinuxPatch {
    std::optional<AppImageMode> app_image_mode;
    std::optional<bool> graphics_compat;
};
struct ProfilePatch {
    std::optional<std::string> display_name;
};
struct UiPreferencesPatch {
    std::optional<Theme> theme;
    std::optional<Density> density;
    std::optional<Motion> motion;
    std::optional<std::uint32_t> zoom_percent;
    std::optional<MeasureColor> measure_color;
    std::optional<Surround> surround;  // both tones are replaced together
    Clearable<double> calibration_px_per_mm;
    std::optional<bool> single_key_shortcuts;
    std::optional<std::map<std::string, std::string>> shortcut_overrides;  // replaces the whole map
};
struct OnboardingPatch {
    std::optional<OnboardingStatus> status;
    std::optional<std::uint32_t> step;
    std::optional<std::vector<std::string>> selected_programs;  // replaces the whole list
    std::optional<bool> apply_setup;
    Clearable<std::string> updated_at;
};

// Every section the settings view sends; an absent or null section changes
// nothing. schemaVersion, lastCheckAt and the three folders have no field here.
struct SettingsPatch {
    std::optional<UpdatesPatch> updates;
    std::optional<CatalogPatch> catalog;
    std::optional<DownloadsPatch> downloads;
    std::optional<LinuxPatch> linux_settings;  // JSON "linux"
    std::optional<ProfilePatch> profile;
    std::optional<UiPreferencesPatch> ui;
    std::optional<OnboardingPatch> onboarding;
};

// Reads the `req` of settings_update. Only JSON types are checked here (an
// integer without fraction, inside its type); the settings' own ranges are
// validate_settings' business. A key given twice counts with its last value.
auto parse_settings_patch(std::string_view text) -> std::expected<SettingsPatch, json::Error>;
auto decode_settings_patch(const json::Value& req) -> std::expected<SettingsPatch, json::Error>;

// Merges the patch into a copy of the held settings, field by field.
void merge_settings_patch(Settings& settings, const SettingsPatch& patch);

// Change procedure with the merge; the new settings in display form.
auto apply_settings_patch(SettingsStore& store, const SettingsPatch& patch) -> std::expected<Settings, CoreError>;

enum class SettingsDir { ProgramsDir, ProjectsDir };

// `which` as the page names it ("programsDir", "projectsDir").
auto parse_settings_dir(std::string_view which) -> std::optional<SettingsDir>;

// Checks the chosen folder (a folder, no "..", no system folder), proves it
// writable by creating and removing a fresh file in it, then records the path
// exactly as chosen. The new settings in display form.
auto apply_settings_dir(SettingsStore& store, SettingsDir which, const std::filesystem::path& path)
    -> std::expected<Settings, CoreError>;

}  // namespace pv
