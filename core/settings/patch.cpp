#include "core/settings/patch.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/file_io.h"
#include "core/platform/guards.h"
#include "core/settings/settings_json.h"
#include "core/util/try.h"

namespace pv {
namespace {

template <class T>
void set_if(T& setting, const std::optional<T>& value) {
    if (value)
        setting = *value;
}

template <class T>
void apply(std::optional<T>& setting, const Clearable<T>& field) {
    switch (field.action) {
    case Clearable<T>::Action::Keep:
        break;
    case Clearable<T>::Action::Clear:
        setting.reset();
        break;
    case Clearable<T>::Action::Set:
        setting = field.value;
        break;
    }
}

// The system-folder rules of the platform this build runs on.
constexpr Os running_os = Os::Linux;

constexpr std::string_view name_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

auto random_suffix() -> std::string {
    unsigned char bytes[6];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (errno != EINTR)
            break;
    }
    std::string out;
    for (unsigned char b : bytes)
        out.push_back(name_alphabet[b % name_alphabet.size()]);
    return out;
}

// Proves the folder writable with a file of our own: created exclusively and
// without following links, so that no existing file (or a link planted under
// the name) is ever opened, truncated or written through.
auto write_test(const std::filesystem::path& folder) -> std::expected<void, IoError> {
    constexpr int attempts = 100;
    int err = EEXIST;
    for (int i = 0; i < attempts; ++i) {
        const auto probe = folder / (".plovan-write-test-" + random_suffix());
        auto created = open_fd(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (created) {
            ::unlink(probe.c_str());  // a leftover test file is harmless; its failure is ignored
            return {};
        }
        err = created.error().code();
        if (err != EEXIST)
            break;
    }
    return std::unexpected(io_error_write(folder, SystemError::from_errno(err)));
}

auto has_parent_component(const std::filesystem::path& path) -> bool {
    for (const auto& part : path)
        if (part == "..")
            return true;
    return false;
}

}  // namespace

auto decode_settings_patch(const json::Value& req) -> std::expected<SettingsPatch, json::Error> {
    // The page's request: a repeated key counts once, with its last value.
    return json::decode<SettingsPatch>(req, json::DecodeOptions{.duplicates = json::Duplicates::KeepLast});
}

auto parse_settings_patch(std::string_view text) -> std::expected<SettingsPatch, json::Error> {
    return json::from_text<SettingsPatch>(text, json::DecodeOptions{.duplicates = json::Duplicates::KeepLast});
}

void merge_settings_patch(Settings& s, const SettingsPatch& patch) {
    if (const auto& p = patch.updates)
        set_if(s.updates.frequency, p->frequency);
    if (const auto& p = patch.catalog)
        set_if(s.catalog.auto_refresh, p->auto_refresh);
    if (const auto& p = patch.downloads) {
        set_if(s.downloads.keep_cache, p->keep_cache);
        set_if(s.downloads.max_parallel, p->max_parallel);
    }
    if (const auto& p = patch.linux_settings) {
        set_if(s.linux_settings.app_image_mode, p->app_image_mode);
        set_if(s.linux_settings.graphics_compat, p->graphics_compat);
    }
    if (const auto& p = patch.profile)
        set_if(s.profile.display_name, p->display_name);
    if (const auto& p = patch.ui) {
        set_if(s.ui.theme, p->theme);
        set_if(s.ui.density, p->density);
        set_if(s.ui.motion, p->motion);
        set_if(s.ui.zoom_percent, p->zoom_percent);
        set_if(s.ui.measure_color, p->measure_color);
        set_if(s.ui.surround, p->surround);
        apply(s.ui.calibration_px_per_mm, p->calibration_px_per_mm);
        set_if(s.ui.single_key_shortcuts, p->single_key_shortcuts);
        set_if(s.ui.shortcut_overrides, p->shortcut_overrides);
    }
    if (const auto& p = patch.onboarding) {
        set_if(s.onboarding.status, p->status);
        set_if(s.onboarding.step, p->step);
        set_if(s.onboarding.selected_programs, p->selected_programs);
        set_if(s.onboarding.apply_setup, p->apply_setup);
        apply(s.onboarding.updated_at, p->updated_at);
    }
}

auto apply_settings_patch(SettingsStore& store, const SettingsPatch& patch) -> std::expected<Settings, CoreError> {
    auto changed = PV_TRY(store.change([&](Settings& s) { merge_settings_patch(s, patch); }));
    return settings_for_display(changed);
}

auto parse_settings_dir(std::string_view which) -> std::optional<SettingsDir> {
    if (which == "programsDir")
        return SettingsDir::ProgramsDir;
    if (which == "projectsDir")
        return SettingsDir::ProjectsDir;
    return std::nullopt;
}

auto apply_settings_dir(SettingsStore& store, SettingsDir which, const std::filesystem::path& path)
    -> std::expected<Settings, CoreError> {
    // The checks and the write test run before the lock: they touch the disk
    // and must not hold up readers of the settings.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(invalid_input_error("path", "kein Ordner"));
    if (has_parent_component(path))
        return std::unexpected(CoreError(PathError::ParentTraversal));
    if (is_system_folder(running_os, protected_folders().program_files, path))
        return std::unexpected(invalid_input_error("path", "Systemordner sind nicht erlaubt"));
    if (auto tested = write_test(path); !tested)
        return std::unexpected(CoreError(std::move(tested).error()));

    // Recorded exactly as chosen: not made absolute, not resolved, no "~".
    std::string text = folder_text(path);
    auto changed = PV_TRY(store.change([&](Settings& s) {
        switch (which) {
        case SettingsDir::ProgramsDir:
            s.programs_dir = text;
            break;
        case SettingsDir::ProjectsDir:
            s.projects_dir = text;
            break;
        }
    }));
    return settings_for_display(changed);
}

}  // namespace pv
