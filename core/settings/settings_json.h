/*
 * Ties the settings types to their JSON form through specialisations of enum_names, members and
 * ts_name, which generic code looks up by type at compile time. A field list gives a member's name
 * and pointer; the member's C++ type leads on to the next specialisation, as from Settings through
 * UiPreferences to Surround. PatchOf goes through the same lists and drops the names in
 * patch_leaves_out. A specialisation has to be declared before the first use that would
 * instantiate the general template for its type, so this header must be included ahead of such a
 * use.
 */
#pragma once
// JSON descriptions of the settings document: member names in declared order,
// the names of the value sets, and the members its patch leaves out. Both
// writers, every reader and the patch derive from these, so a name is spelled
// in exactly one place.

#include "core/json/record.h"
#include "core/settings/patch_of.h"
#include "core/settings/settings.h"

namespace pv::json {

// The text stands in settings.json, not the enumerator's number, so renaming an enumerator in C++
// leaves stored files readable, while a changed text no longer matches files written before.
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
// Shares the texts "ink" and "paper" with Theme, yet the sets stay apart: the C++ type of the
// member decides which set applies.
template <> inline constexpr auto enum_names<MeasureColor> = names(
    name(MeasureColor::Cyan, "cyan"), name(MeasureColor::Magenta, "magenta"), name(MeasureColor::Ink, "ink"),
    name(MeasureColor::Paper, "paper"));
template <> inline constexpr std::string_view ts_name<MeasureColor> = "MeasureColor";
template <> inline constexpr auto enum_names<SurroundTone> = names(
    name(SurroundTone::Light, "light"), name(SurroundTone::Mid, "mid"), name(SurroundTone::Dark, "dark"));
template <> inline constexpr std::string_view ts_name<SurroundTone> = "SurroundTone";
// The texts are spelled out by hand, not derived from the enumerators; two-word ones follow the
// camel case of the member names.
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
// In a PatchOf of this section both members become std::optional fields, so an absent one keeps
// its value. The type bounds maxParallel to 0 to 255 only; validate_settings narrows that to 1 to
// 3.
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
// In a patch, calibrationPxPerMm becomes Clearable<double>, so null removes the calibration, while
// null for zoomPercent keeps the zoom. A member added here also counts towards the size that
// ui_onboarding_compact_size measures.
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
// Nothing is left out here, so unlike lastCheckAt of the updates, updatedAt can be set or cleared
// by a patch. A patch replaces selectedPrograms as a whole list, not entry by entry.
template <> inline constexpr auto members<OnboardingState> = fields(
    field("status", &OnboardingState::status),
    field("step", &OnboardingState::step),
    field("selectedPrograms", &OnboardingState::selected_programs),
    field("applySetup", &OnboardingState::apply_setup),
    field("updatedAt", &OnboardingState::updated_at));
template <> inline constexpr std::string_view ts_name<OnboardingState> = "OnboardingState";
// The position in this list is the index that kept_members stores. Leaving out members 0, 3, 4 and
// 5 keeps 1, 2 and 6 to 10, so field 2 of the patch stands for member 6, "downloads".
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

}  // namespace pv::json

namespace pv {

// ---- the patch: the members the page never sets through it ----

// The format version and the updater's last check are the program's own; the
// folders are chosen through commands of their own, which check them first.
template <> inline constexpr auto patch_leaves_out<UpdatesSettings> = leaving_out("lastCheckAt");
// The names must match the JSON names above exactly, not the C++ ones. PatchOf checks that 7 kept
// and 4 left out make 11 members; a misspelt name would keep 8, give 12 and stop the build.
template <> inline constexpr auto patch_leaves_out<Settings> =
    leaving_out("schemaVersion", "programsDir", "projectsDir", "libraryRoot");

}  // namespace pv
