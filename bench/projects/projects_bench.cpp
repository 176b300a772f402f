// Listing a project's files and the projects folder, against GNU find over the
// same tree. The trees are made once in a temporary folder and kept warm.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/projects/registry.h"
#include "core/settings/settings.h"
#include "core/settings/store.h"
#include "core/state/state_store.h"

namespace {

namespace fs = std::filesystem;

// The folder is made on the first call and its path kept in a static, so later calls give the same
// one. If mkdtemp fails the process aborts, as nothing can run without the folder.
auto bench_root() -> const fs::path& {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "pv-projects-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X in the string's own buffer, so `pattern`
        // holds the real path afterwards.
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return root;
}

// `files` files spread over folders down to depth 5 (four nested folders).
void fill_project(const fs::path& project, int files, const std::string& id) {
    fs::create_directories(project);
    std::ofstream(project / "projekt.json")
        << R"({"formatVersion":1,"id":")" << id << R"(","name":")" << id << R"(","createdAt":"2026-01-01T00:00:00Z"})";
    for (int i = 0; i < files; ++i) {
        fs::path dir = project / ("m" + std::to_string(i % 10));
        // The loop adds i % 4 more folders. For i = 27 that is three: d3, d4 and d0 below m7, so
        // the file is m7/d3/d4/d0/f27.svg, at depth 5, the deepest run_find looks.
        for (int d = 1; d < 1 + (i % 4); ++d) dir /= "d" + std::to_string((i / 10 + d) % 5);
        fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i) + ".svg")) << "x";
    }
}

auto single_project() -> const fs::path& {
    static const fs::path p = [] {
        auto path = bench_root() / "single";
        fill_project(path, 10'000, "single");
        return path;
    }();
    return p;
}

auto projects_folder() -> const fs::path& {
    static const fs::path p = [] {
        auto path = bench_root() / "many";
        // Folder name and id are the same for each project, p0 to p199; BM_FindProject looks up
        // the last one made.
        for (int i = 0; i < 200; ++i) fill_project(path / ("p" + std::to_string(i)), 1'000, "p" + std::to_string(i));
        return path;
    }();
    return p;
}

// `env` holds plain pointers to the two stores, so it may be used only while this object lives.
// Constructing the first one also builds the 200 projects, which is why the benchmarks do so
// before their timed loop.
struct Env {
    std::unique_ptr<pv::SettingsStore> settings;
    std::unique_ptr<pv::StateStore> state;
    pv::ProjectsEnv env;
    Env() {
        auto s = pv::default_settings(pv::SettingsFolders{bench_root(), bench_root(), bench_root()});
        s.projects_dir = projects_folder().string();
        settings = std::make_unique<pv::SettingsStore>(bench_root() / "settings.json", s);
        state = std::make_unique<pv::StateStore>(bench_root() / "state.json", pv::empty_persisted_state());
        env.settings = settings.get();
        env.state = state.get();
    }
};

void run_find(const fs::path& dir) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The output goes to /dev/null so that no terminal or pipe slows find. Leaving by _exit
        // keeps the child from running the benchmark's exit handlers or writing out its buffered
        // text a second time.
        if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
        ::execlp("find", "find", dir.c_str(), "-maxdepth", "5", "-type", "f", "-printf", "%T@ %p\n", nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

void BM_ListProjectFiles(benchmark::State& state) {
    // Fetched before the loop, so that making the tree stays out of the measured time.
    const auto& dir = single_project();
    for (auto _ : state) benchmark::DoNotOptimize(pv::list_project_files(dir));
}
BENCHMARK(BM_ListProjectFiles)->Unit(benchmark::kMillisecond);

void BM_FindYardstick(benchmark::State& state) {
    const auto& dir = single_project();
    // Each iteration pays for fork, exec and wait as well as for the walk itself.
    for (auto _ : state) run_find(dir);
}
BENCHMARK(BM_FindYardstick)->Unit(benchmark::kMillisecond);

void BM_ListProjects(benchmark::State& state) {
    Env e;
    for (auto _ : state) benchmark::DoNotOptimize(pv::list_projects(e.env));
}
BENCHMARK(BM_ListProjects)->Unit(benchmark::kMillisecond);

void BM_FindProject(benchmark::State& state) {
    Env e;
    for (auto _ : state) benchmark::DoNotOptimize(pv::find_project(e.env, "p199"));
}
BENCHMARK(BM_FindProject)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // If a filter let no benchmark use the folder, bench_root() makes it here and it goes again at
    // once. With `ec` a failed removal does not throw.
    fs::remove_all(bench_root(), ec);
    return 0;
}
