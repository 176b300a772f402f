#pragma once
// The page's partial update of the settings and its choice of a folder. Both go
// through the store's change procedure and answer with the display form.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.h"
#include "core/json/reader.h"
#include "core/settings/patch_of.h"
#include "core/settings/settings.h"
#include "core/settings/settings_json.h"
#include "core/settings/store.h"

namespace pv {

// In every section, a field that is absent or null keeps its setting, except
// that null clears an optional one (calibrationPxPerMm, updatedAt). A list,
// a map and the surround's two tones are replaced whole.
struct UpdatesPatch : PatchOf<"UpdatesPatch", UpdatesSettings> {};
struct CatalogPatch : PatchOf<"CatalogPatch", CatalogSettings> {};
struct DownloadsPatch : PatchOf<"DownloadsPatch", DownloadSettings> {};
struct LinuxPatch : PatchOf<"LinuxPatch", LinuxSettings> {};
struct ProfilePatch : PatchOf<"ProfilePatch", ProfileSettings> {};
struct UiPreferencesPatch : PatchOf<"UiPreferencesPatch", UiPreferences> {};
struct OnboardingPatch : PatchOf<"OnboardingPatch", OnboardingState> {};

// Every section the settings view sends, each patched field by field; an
// absent or null section changes nothing.
struct SettingsPatch : PatchOf<"SettingsPatch", Settings, UpdatesPatch, CatalogPatch, DownloadsPatch, LinuxPatch,
                               ProfilePatch, UiPreferencesPatch, OnboardingPatch> {};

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
