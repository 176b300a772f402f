/*
 * Builds the default settings from the run's folders and turns Settings into JSON text and back,
 * led in both directions by the member lists in settings_json.h.
 */
#include "core/settings/settings.h"

#include "core/platform/read_persisted.h"
#include "core/settings/settings_json.h"
#include "core/util/path_text.h"

namespace pv {

auto folder_text(const std::filesystem::path& path) -> std::string { return path_display_text(path); }

auto default_programs_dir(const SettingsFolders& folders) -> std::string {
    return folder_text(folders.data_dir / "programs");
}

auto default_projects_dir(const SettingsFolders& folders) -> std::string {
    return folder_text(folders.documents_dir / "Plovan Studio" / "Projekte");
}

// Only the two folders depend on the run; library_root stays absent until something sets it.
auto default_settings(const SettingsFolders& folders) -> Settings {
    Settings s;  // the member initialisers are the defaults of the document
    s.programs_dir = default_programs_dir(folders);
    s.projects_dir = default_projects_dir(folders);
    return s;
}

// Checks form and type only; value rules such as zoom_percent from 50 to 200 are left to
// validate_settings.
auto parse_settings(std::string_view bytes) -> std::expected<Settings, json::Error> {
    // Strict: a repeated member fails the whole read, unknown ones are dropped.
    return json::from_text<Settings>(bytes, persisted_reading(PersistedFile::Settings));
}

auto settings_to_json_pretty(const Settings& settings) -> std::string {
    return json::to_text(settings, json::Style::Indented);
}

void serialize_settings(const Settings& settings, std::string& out) {
    json::Writer writer(out, json::Style::Compact);
    json::write(writer, settings);
}

auto ui_onboarding_compact_size(const Settings& settings) -> std::size_t {
    // The brackets and the comma count too: sections of 100 and 50 bytes give 153.
    json::Writer writer(json::Style::Compact);
    writer.begin_array();
    json::write(writer, settings.ui);
    json::write(writer, settings.onboarding);
    writer.end_array();
    return writer.text().size();
}

}  // namespace pv
