/*
 * Supplies the setup and helpers that the project tests share. A ProjectsFixture builds its stores
 * from default settings with a few overrides, and env() bundles them for the functions under test.
 * What those functions do comes back through the fixture: change events land in events, program
 * starts in the starter's launched list, and index changes in the state store. The free functions
 * write project files, set file times and turn errors into short text for comparison.
 */
#pragma once
// A projects environment over real folders: settings and state stores in a
// temporary folder, recorded events, and a programs view the test fills.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error/mapping.h"
#include "core/projects/registry.h"
#include "core/settings/settings.h"
#include "core/settings/store.h"
#include "core/state/state_store.h"
#include "tests/support/temp_dir.h"

namespace pv::test {

// Stands in for real program starts: launch stores its arguments and answers with a fixed record,
// so the process id 4242 and the start time can be written out in expected JSON.
class RecordingStarter final : public ProgramStarter {
public:
    InstalledPrograms view;
    // Mutable because launch is const in the interface and still has to record the call.
    mutable std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> launched;

    auto installed_programs() const -> InstalledPrograms override { return view; }
    auto launch(const InstallationView& installation, const std::vector<std::filesystem::path>& files,
                LaunchMode) const -> std::expected<LaunchRecord, CoreError> override {
        launched.emplace_back(installation.id, files);
        return LaunchRecord{installation.program_id, installation.id, 4242, "2026-01-01T00:00:00Z"};
    }
};

struct ProjectsFixture {
    // Declared first, so it is destroyed after the stores whose files lie in it.
    TempDir tmp{"pv-projects"};
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<StateStore> state;
    std::shared_ptr<RecordingStarter> starter = std::make_shared<RecordingStarter>();
    std::mutex events_mutex;
    std::vector<std::optional<std::string>> events;

    // Projects in tmp/projects, or in tmp/library/Projekte with a library root.
    explicit ProjectsFixture(bool with_library = false) {
        Settings s = default_settings(SettingsFolders{tmp / "config", tmp / "data", tmp / "docs"});
        s.projects_dir = (tmp / "projects").string();
        if (with_library) s.library_root = (tmp / "library").string();
        s.profile.display_name = "Anna";
        settings = std::make_unique<SettingsStore>(tmp / "settings.json", s);
        state = std::make_unique<StateStore>(tmp / "state.json", empty_persisted_state());
    }

    // The environment holds raw pointers to the stores and a callback that captures this, so it
    // must not outlive the fixture.
    auto env() -> ProjectsEnv {
        ProjectsEnv e;
        e.settings = settings.get();
        e.state = state.get();
        e.projects_changed = [this](std::optional<std::string> id) {
            // Projects may be created from several threads at once, and each reports through this
            // callback.
            std::lock_guard lock(events_mutex);
            events.push_back(std::move(id));
        };
        // With the temporary folder as home, project folders are shown as "~/projects/Name".
        e.home = tmp.path();
        e.programs = starter;
        return e;
    }

    // Reads the library root from the current settings, so the result follows a later change of
    // them.
    auto projects() const -> std::filesystem::path {
        return settings->snapshot().library_root ? tmp / "library/Projekte" : tmp / "projects";
    }
};

// The id and name go into the text without JSON escaping, so they must hold no quotes or
// backslashes.
inline auto project_json(std::string_view id, std::string_view name, int version = 1) -> std::string {
    return "{\"formatVersion\": " + std::to_string(version) + ", \"id\": \"" + std::string(id) + "\", \"name\": \"" +
           std::string(name) + "\", \"createdAt\": \"2026-01-01T00:00:00Z\"}";
}

// A project folder with its file; the folder's files get `mtime` when given.
inline void make_project(const std::filesystem::path& folder, std::string_view id, std::string_view name,
                         int version = 1) {
    std::filesystem::create_directories(folder);
    write_file(folder / "projekt.json", project_json(id, name, version));
}

// The page's view of an error: "field: reason" for a refused input, else the kind.
inline auto answer(const CoreError& e) -> std::string {
    const AppError app = app_error_from_core(e);
    if (const auto* invalid = std::get_if<AppError::InvalidInput>(&app.value))
        return invalid->field + ": " + invalid->reason;
    return std::string(app.kind());
}
inline auto answer(const ProjectError& e) -> std::string { return answer(CoreError(e)); }

// Sets access and modification time alike. For a symbolic link the link's own time changes and its
// target keeps the old one.
inline void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanos = 0) {
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace pv::test
