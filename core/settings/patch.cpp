#include "core/settings/patch.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/platform/file_io.h"
#include "core/platform/guards.h"
#include "core/settings/settings_json.h"
#include "core/util/try.h"

namespace pv {
namespace {

// A patch follows its section member for member, so a setting added to a
// section is patched and merged without a line here.
template <class T>
void merge_field(T& setting, const std::optional<T>& value) {
    if (value)
        setting = *value;
}

template <class T>
void merge_field(std::optional<T>& setting, const Clearable<T>& field) {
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

template <class Section, class Patch>
void merge_section(Section& section, const Patch& patch);

// A section of its own: merged field by field, not replaced.
template <class Section, class Patch>
    requires(!std::is_same_v<Section, Patch>)
void merge_field(Section& section, const std::optional<Patch>& patch) {
    if (patch)
        merge_section(section, *patch);
}

// Field I of a section's patch stands for the section member patched_member(I).
template <class Section, class Patch>
void merge_section(Section& section, const Patch& patch) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (merge_field(section.*(std::get<patched_member<Section>(I)>(json::members<Section>.list).member),
                     patch.*(std::get<I>(json::members<Patch>.list).member)),
         ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(json::members<Patch>.list)>>{});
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
    merge_section(s, patch);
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
