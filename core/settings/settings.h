#pragma once
// The user's settings document ("settings.json"): its record, value sets,
// defaults and the two JSON forms (indented for the file, compact for answers).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/reader.h"

namespace pv {

enum class UpdateFrequency { Daily, Weekly, Never };
enum class AppImageMode { Auto, Extract, Direct };
enum class Theme { System, Paper, Ink };
enum class Density { Compact, Normal, Large };
enum class Motion { System, Reduced, Full };
enum class MeasureColor { Cyan, Magenta, Ink, Paper };
enum class SurroundTone { Light, Mid, Dark };
enum class OnboardingStatus { NotStarted, InProgress, Done, Skipped };

struct UpdatesSettings {
    UpdateFrequency frequency = UpdateFrequency::Weekly;
    std::optional<std::string> last_check_at;
    friend auto operator==(const UpdatesSettings&, const UpdatesSettings&) -> bool = default;
};

struct CatalogSettings {
    bool auto_refresh = true;
    friend auto operator==(const CatalogSettings&, const CatalogSettings&) -> bool = default;
};

struct DownloadSettings {
    bool keep_cache = false;
    std::uint8_t max_parallel = 2;
    friend auto operator==(const DownloadSettings&, const DownloadSettings&) -> bool = default;
};

struct LinuxSettings {
    AppImageMode app_image_mode = AppImageMode::Auto;
    bool graphics_compat = false;
    friend auto operator==(const LinuxSettings&, const LinuxSettings&) -> bool = default;
};

struct ProfileSettings {
    std::string display_name;
    friend auto operator==(const ProfileSettings&, const ProfileSettings&) -> bool = default;
};

struct Surround {
    SurroundTone paper = SurroundTone::Light;
    SurroundTone ink = SurroundTone::Dark;
    friend auto operator==(const Surround&, const Surround&) -> bool = default;
};

// Preferences of the page; the core stores, checks and returns them only.
struct UiPreferences {
    Theme theme = Theme::System;
    Density density = Density::Normal;
    Motion motion = Motion::System;
    std::uint32_t zoom_percent = 100;
    MeasureColor measure_color = MeasureColor::Cyan;
    Surround surround;
    std::optional<double> calibration_px_per_mm;
    bool single_key_shortcuts = true;
    std::map<std::string, std::string> shortcut_overrides;  // ascending byte order of keys
    friend auto operator==(const UiPreferences&, const UiPreferences&) -> bool = default;
};

struct OnboardingState {
    OnboardingStatus status = OnboardingStatus::NotStarted;
    std::uint32_t step = 0;
    std::vector<std::string> selected_programs{"krita", "inkscape"};
    bool apply_setup = true;
    std::optional<std::string> updated_at;
    friend auto operator==(const OnboardingState&, const OnboardingState&) -> bool = default;
};

// The whole document. A plain value: copying it copies every text and list, so a
// copy never shares anything with the store's value.
struct Settings {
    std::uint8_t schema_version = 1;
    UpdatesSettings updates;
    CatalogSettings catalog;
    std::string programs_dir;
    std::string projects_dir;
    std::optional<std::string> library_root;
    DownloadSettings downloads;
    LinuxSettings linux_settings;  // JSON "linux"; the bare word is a macro in GNU modes
    ProfileSettings profile;
    UiPreferences ui;
    OnboardingState onboarding;
    friend auto operator==(const Settings&, const Settings&) -> bool = default;
};

// The folders of the run that the settings depend on.
struct SettingsFolders {
    std::filesystem::path config_dir;     // holds "settings.json"
    std::filesystem::path data_dir;       // default programsDir: <data>/programs
    std::filesystem::path documents_dir;  // default projectsDir: <documents>/Plovan Studio/Projekte
};

// A folder path as settings text: invalid UTF-8 becomes U+FFFD.
auto folder_text(const std::filesystem::path& path) -> std::string;

auto default_programs_dir(const SettingsFolders& folders) -> std::string;
auto default_projects_dir(const SettingsFolders& folders) -> std::string;
auto default_settings(const SettingsFolders& folders) -> Settings;

// Strict reading of a whole document: every required member present, no member
// twice, integers without fraction or exponent and inside their type, unknown
// members skipped. The error carries the reader's message with line and column.
auto parse_settings(std::string_view bytes) -> std::expected<Settings, json::Error>;

// Indented text for "settings.json" (no final line feed; the saver adds it).
auto settings_to_json_pretty(const Settings& settings) -> std::string;
// Compact text of a command answer, appended to `out`.
void serialize_settings(const Settings& settings, std::string& out);

// Bytes of "[<ui>,<onboarding>]" in compact form: what the size rule limits.
auto ui_onboarding_compact_size(const Settings& settings) -> std::size_t;

}  // namespace pv
