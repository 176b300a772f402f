#pragma once
// JSON descriptions of the settings document and its patch: member names in
// declared order, and the names of the value sets. Both writers and every
// reader derive from these, so a name is spelled in exactly one place.

#include "core/json/record.h"
#include "core/settings/patch.h"
#include "core/settings/settings.h"

namespace pv::json {

template <> inline constexpr auto enum_names<UpdateFrequency> = names(
    name(UpdateFrequency::Daily, "daily"), name(UpdateFrequency::Weekly, "weekly"),
    name(UpdateFrequency::Never, "never"));
template <> inline constexpr std::string_view ts_name<UpdateFrequency> = "UpdateFrequency";
template <> inline constexpr auto enum_names<AppImageMode> = names(
    name(AppImageMode::Auto, "auto"), name(AppImageMode::Extract, "extract"), name(AppImageMode::Direct, "direct"));
template <> inline constexpr std::string_view ts_name<AppImageMode> = "AppImageMode";
template <> inline constexpr auto enum_names<Theme> = names(
    name(Theme::System, "system"), name(Theme::Paper, "paper"), name(Theme::Ink, "ink"));
template <> inline constexpr std::string_view ts_name<Theme> = "Theme";
template <> inline constexpr auto enum_names<Density> = names(
    name(Density::Compact, "compact"), name(Density::Normal, "normal"), name(Density::Large, "large"));
template <> inline constexpr std::string_view ts_name<Density> = "Density";
template <> inline constexpr auto enum_names<Motion> = names(
    name(Motion::System, "system"), name(Motion::Reduced, "reduced"), name(Motion::Full, "full"));
template <> inline constexpr std::string_view ts_name<Motion> = "Motion";
template <> inline constexpr auto enum_names<MeasureColor> = names(
    name(MeasureColor::Cyan, "cyan"), name(MeasureColor::Magenta, "magenta"), name(MeasureColor::Ink, "ink"),
    name(MeasureColor::Paper, "paper"));
template <> inline constexpr std::string_view ts_name<MeasureColor> = "MeasureColor";
template <> inline constexpr auto enum_names<SurroundTone> = names(
    name(SurroundTone::Light, "light"), name(SurroundTone::Mid, "mid"), name(SurroundTone::Dark, "dark"));
template <> inline constexpr std::string_view ts_name<SurroundTone> = "SurroundTone";
template <> inline constexpr auto enum_names<OnboardingStatus> = names(
    name(OnboardingStatus::NotStarted, "notStarted"), name(OnboardingStatus::InProgress, "inProgress"),
    name(OnboardingStatus::Done, "done"), name(OnboardingStatus::Skipped, "skipped"));
template <> inline constexpr std::string_view ts_name<OnboardingStatus> = "OnboardingStatus";

// ---- the document: every member required except the four optional ones ----

template <> inline constexpr auto members<UpdatesSettings> = fields(
    field("frequency", &UpdatesSettings::frequency),
    field("lastCheckAt", &UpdatesSettings::last_check_at));
template <> inline constexpr std::string_view ts_name<UpdatesSettings> = "UpdatesSettings";
template <> inline constexpr auto members<CatalogSettings> = fields(
    field("autoRefresh", &CatalogSettings::auto_refresh));
template <> inline constexpr std::string_view ts_name<CatalogSettings> = "CatalogSettings";
template <> inline constexpr auto members<DownloadSettings> = fields(
    field("keepCache", &DownloadSettings::keep_cache),
    field("maxParallel", &DownloadSettings::max_parallel));
template <> inline constexpr std::string_view ts_name<DownloadSettings> = "DownloadSettings";
template <> inline constexpr auto members<LinuxSettings> = fields(
    field("appImageMode", &LinuxSettings::app_image_mode),
    field("graphicsCompat", &LinuxSettings::graphics_compat));
template <> inline constexpr std::string_view ts_name<LinuxSettings> = "LinuxSettings";
template <> inline constexpr auto members<ProfileSettings> = fields(
    field("displayName", &ProfileSettings::display_name));
template <> inline constexpr std::string_view ts_name<ProfileSettings> = "ProfileSettings";
template <> inline constexpr auto members<Surround> = fields(
    field("paper", &Surround::paper),
    field("ink", &Surround::ink));
template <> inline constexpr std::string_view ts_name<Surround> = "Surround";
template <> inline constexpr auto members<UiPreferences> = fields(
    field("theme", &UiPreferences::theme),
    field("density", &UiPreferences::density),
    field("motion", &UiPreferences::motion),
    field("zoomPercent", &UiPreferences::zoom_percent),
    field("measureColor", &UiPreferences::measure_color),
    field("surround", &UiPreferences::surround),
    field("calibrationPxPerMm", &UiPreferences::calibration_px_per_mm),
    field("singleKeyShortcuts", &UiPreferences::single_key_shortcuts),
    field("shortcutOverrides", &UiPreferences::shortcut_overrides));
template <> inline constexpr std::string_view ts_name<UiPreferences> = "UiPreferences";
template <> inline constexpr auto members<OnboardingState> = fields(
    field("status", &OnboardingState::status),
    field("step", &OnboardingState::step),
    field("selectedPrograms", &OnboardingState::selected_programs),
    field("applySetup", &OnboardingState::apply_setup),
    field("updatedAt", &OnboardingState::updated_at));
template <> inline constexpr std::string_view ts_name<OnboardingState> = "OnboardingState";
template <> inline constexpr auto members<Settings> = fields(
    field("schemaVersion", &Settings::schema_version),
    field("updates", &Settings::updates),
    field("catalog", &Settings::catalog),
    field("programsDir", &Settings::programs_dir),
    field("projectsDir", &Settings::projects_dir),
    field("libraryRoot", &Settings::library_root),
    field("downloads", &Settings::downloads),
    field("linux", &Settings::linux_settings),
    field("profile", &Settings::profile),
    field("ui", &Settings::ui),
    field("onboarding", &Settings::onboarding));
template <> inline constexpr std::string_view ts_name<Settings> = "Settings";

// ---- the patch: every field may be absent ----

template <> inline constexpr auto members<UpdatesPatch> = fields(
    field("frequency", &UpdatesPatch::frequency, or_default));
template <> inline constexpr std::string_view ts_name<UpdatesPatch> = "UpdatesPatch";
template <> inline constexpr auto members<CatalogPatch> = fields(
    field("autoRefresh", &CatalogPatch::auto_refresh, or_default));
template <> inline constexpr std::string_view ts_name<CatalogPatch> = "CatalogPatch";
template <> inline constexpr auto members<DownloadsPatch> = fields(
    field("keepCache", &DownloadsPatch::keep_cache, or_default),
    field("maxParallel", &DownloadsPatch::max_parallel, or_default));
template <> inline constexpr std::string_view ts_name<DownloadsPatch> = "DownloadsPatch";
template <> inline constexpr auto members<LinuxPatch> = fields(
    field("appImageMode", &LinuxPatch::app_image_mode, or_default),
    field("graphicsCompat", &LinuxPatch::graphics_compat, or_default));
template <> inline constexpr std::string_view ts_name<LinuxPatch> = "LinuxPatch";
template <> inline constexpr auto members<ProfilePatch> = fields(
    field("displayName", &ProfilePatch::display_name, or_default));
template <> inline constexpr std::string_view ts_name<ProfilePatch> = "ProfilePatch";
template <> inline constexpr auto members<UiPreferencesPatch> = fields(
    field("theme", &UiPreferencesPatch::theme, or_default),
    field("density", &UiPreferencesPatch::density, or_default),
    field("motion", &UiPreferencesPatch::motion, or_default),
    field("zoomPercent", &UiPreferencesPatch::zoom_percent, or_default),
    field("measureColor", &UiPreferencesPatch::measure_color, or_default),
    field("surround", &UiPreferencesPatch::surround, or_default),
    field("calibrationPxPerMm", &UiPreferencesPatch::calibration_px_per_mm, or_default),
    field("singleKeyShortcuts", &UiPreferencesPatch::single_key_shortcuts, or_default),
    field("shortcutOverrides", &UiPreferencesPatch::shortcut_overrides, or_default));
template <> inline constexpr std::string_view ts_name<UiPreferencesPatch> = "UiPreferencesPatch";
template <> inline constexpr auto members<OnboardingPatch> = fields(
    field("status", &OnboardingPatch::status, or_default),
    field("step", &OnboardingPatch::step, or_default),
    field("selectedPrograms", &OnboardingPatch::selected_programs, or_default),
    field("applySetup", &OnboardingPatch::apply_setup, or_default),
    field("updatedAt", &OnboardingPatch::updated_at, or_default));
template <> inline constexpr std::string_view ts_name<OnboardingPatch> = "OnboardingPatch";
template <> inline constexpr auto members<SettingsPatch> = fields(
    field("updates", &SettingsPatch::updates, or_default),
    field("catalog", &SettingsPatch::catalog, or_default),
    field("downloads", &SettingsPatch::downloads, or_default),
    field("linux", &SettingsPatch::linux_settings, or_default),
    field("profile", &SettingsPatch::profile, or_default),
    field("ui", &SettingsPatch::ui, or_default),
    field("onboarding", &SettingsPatch::onboarding, or_default));
template <> inline constexpr std::string_view ts_name<SettingsPatch> = "SettingsPatch";

}  // namespace pv::json
