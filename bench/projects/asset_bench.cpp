// Adding one large file to a project, beside `cp` of the same file into the
// same folder. Each measured run is a child process, so its time and its growth
// in resident memory are its own; the copies go again after every run.
//
//   asset_bench [--gib N] [--repetitions N] [--dir DIR]
//
// DIR (default: a folder under the system's temporary folder) must lie on the
// file system to be measured; the source is made there once and kept.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/child_run.h"
#include "core/handles/handles.h"
#include "core/projects/assets.h"
#include "core/settings/settings.h"
#include "core/settings/store.h"
#include "core/state/state_store.h"

namespace fs = std::filesystem;

namespace {

using namespace pv::bench;

auto median(std::vector<Sample> samples) -> Sample {
    std::sort(samples.begin(), samples.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    return samples[samples.size() / 2];
}

}  // namespace

auto main(int argc, char** argv) -> int {
    std::uint64_t gib = 2;
    int repetitions = 3;
    fs::path dir = fs::temp_directory_path() / "pv-asset-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--gib") gib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--repetitions") repetitions = std::atoi(argv[i + 1]);
        else if (a == "--dir") dir = argv[i + 1];
    }
    const std::uint64_t bytes = gib << 30;
    const fs::path source = dir / "gross.bin";
    const fs::path project = dir / "projects/P";
    fs::create_directories(project / "Motive");
    write_input(source, bytes);
    std::ofstream(project / "projekt.json")
        << R"({"formatVersion": 1, "id": "bench", "name": "P", "createdAt": "2026-01-01T00:00:00Z"})";

    auto settings_value = pv::default_settings(pv::SettingsFolders{dir, dir, dir});
    settings_value.projects_dir = (dir / "projects").string();
    pv::SettingsStore settings(dir / "settings.json", settings_value);
    pv::StateStore state(dir / "state.json", pv::empty_persisted_state());
    pv::FileHandleRegistry handles;
    pv::ProjectsEnv env;
    env.settings = &settings;
    env.state = &state;
    env.handles = &handles;
    const std::string handle = pv::register_file_handle(handles, source, pv::FileSource::Dialog)->id;

    // Read once so that every run finds the source in the page cache.
    run_program({"cp", source.string(), "/dev/null"});
    std::vector<Sample> ours, cps, synced;
    for (int r = 0; r < repetitions; ++r) {
        ours.push_back(measure([&] { return pv::add_project_asset(env, "bench", handle, pv::ProjectFolder::Motive).has_value(); }));
        fs::remove(project / "Motive/gross.bin");
        cps.push_back(measure([&] { return run_program({"cp", source.string(), (project / "Motive/cp.bin").string()}); }));
        fs::remove(project / "Motive/cp.bin");
        // The copy flushes its file to disk before it takes the name; cp does not.
        synced.push_back(measure([&] {
            return run_program({"cp", source.string(), (project / "Motive/cp.bin").string()}) && run_program({"sync", (project / "Motive/cp.bin").string()});
        }));
        fs::remove(project / "Motive/cp.bin");
    }
    const Sample a = median(ours);
    const Sample c = median(cps);
    const Sample cs = median(synced);
    std::printf("%-24s %7.3f s  growth %6ld KiB%s\n", "add_project_asset", a.seconds, a.growth_kib,
                a.ok ? "" : "  FEHLER");
    std::printf("%-24s %7.3f s%s\n", "cp", c.seconds, c.ok ? "" : "  FEHLER");
    std::printf("%-24s %7.3f s%s\n", "cp, then sync FILE", cs.seconds, cs.ok ? "" : "  FEHLER");
    std::printf("time against cp: %.2f, against cp and sync: %.2f\n", c.seconds > 0 ? a.seconds / c.seconds : 0.0,
                cs.seconds > 0 ? a.seconds / cs.seconds : 0.0);
    return a.ok && c.ok && cs.ok ? 0 : 1;
}
