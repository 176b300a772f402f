// Linux detection over a generated tree: 2,000 desktop entries spread over the
// three desktop-entry folders and a search path of 50 folders, beside
// `find <folders> -maxdepth 1 -name '*.desktop' -print0 | xargs -0 grep -m1 -h '^Exec='`
// over the same tree. Times are medians of wall-clock runs from the warm page
// cache.
//
//   detect_bench [--repetitions N] [--keep DIR]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/detect/strategies.h"

namespace fs = std::filesystem;

namespace {

// Builds or reuses a folder tree, then times three pieces of work on it in turn in each round:
// detection of one program, detection of four, and a find and grep pipeline. The Tree from
// make_tree supplies both the DetectContext and the folders named in the pipeline, so all three
// look at the same desktop entries. Interleaving them spreads any drift of the machine over all
// three. Medians and ratios are printed at the end, and the tree is removed unless --keep named a
// folder for it.
constexpr int kEntries = 2000;
constexpr int kPathFolders = 50;
// The order counts: desktop entry i belongs to program i for the first four, and the
// single-program run uses the first name.
const std::vector<std::string> kPrograms = {"krita", "gimp", "inkscape", "blender"};

// Makes the parent folders as needed; an empty text still leaves an empty file.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

auto entry_text(int i, const fs::path& root) -> std::string {
    std::string exec = "/opt/app" + std::to_string(i) + "/bin/app" + std::to_string(i) + " %U";
    // Only the first entries lead to a program that is searched for: entry 0 runs
    // <root>/opt/krita, while entry 7 keeps /opt/app7/bin/app7. The action group at the end of the
    // text holds a second Exec line, which grep -m1 does not count.
    if (i < static_cast<int>(kPrograms.size())) exec = (root / "opt" / kPrograms[i]).string() + " %F";
    return "[Desktop Entry]\nVersion=1.0\nType=Application\nName=Programm " + std::to_string(i) +
           "\nName[de]=Programm " + std::to_string(i) + "\nComment=Ein Programm zum Testen der Suche\n"
           "GenericName=Werkzeug\nIcon=app" + std::to_string(i) + "\nTryExec=app" + std::to_string(i) +
           "\nExec=" + exec + "\nTerminal=false\nCategories=Graphics;2DGraphics;\nMimeType=image/png;image/jpeg;\n"
           "StartupNotify=true\n\n[Desktop Action neu]\nName=Neu\nExec=app" + std::to_string(i) + " --new\n";
}

struct Tree {
    fs::path root;
    // The first folder lies under data_home; context_for passes the other two as system folders.
    std::vector<fs::path> entry_dirs;
    std::vector<fs::path> search_path;
};

auto make_tree(const fs::path& root) -> Tree {
    Tree t{root, {root / "data/applications", root / "usr/share/applications", root / "usr/local/share/applications"}, {}};
    for (int i = 0; i < kPathFolders; ++i) {
        t.search_path.push_back(root / ("bin" + std::to_string(i)));
        fs::create_directories(t.search_path.back());
    }
    // app0.desktop marks a kept tree as already generated, so its files are not written again.
    // After a change to kEntries or entry_text, a kept folder has to be deleted to take effect.
    if (fs::exists(t.entry_dirs[0] / "app0.desktop")) return t;
    for (const auto& name : kPrograms) write(root / "opt" / name, "");
    // This krita sits in the last of the 50 folders, so a search in list order passes 49 others
    // first.
    write(t.search_path.back() / "krita", "");
    // Deals the entries out in turn: 667, 667 and 666 files.
    for (int i = 0; i < kEntries; ++i)
        write(t.entry_dirs[static_cast<std::size_t>(i % 3)] / ("app" + std::to_string(i) + ".desktop"),
              entry_text(i, root));
    fs::create_directories(root / "home/Applications");
    return t;
}

auto context_for(const Tree& t) -> pv::DetectContext {
    pv::DetectContext c;
    c.home = t.root / "home";
    c.data_home = t.root / "data";
    c.search_path = t.search_path;
    c.fs_probe = std::make_shared<pv::FsProbe>();
    c.process_runner = std::make_shared<pv::ProcessRunner>();
    c.uninstall_registry = std::make_shared<pv::UninstallRegistry>();
    c.system_folders.desktop_entry_dirs = {t.entry_dirs[1], t.entry_dirs[2]};
    return c;
}

// One id serves as name, binary name and AppImage prefix, so "krita" also looks for
// "krita-*.AppImage".
auto program(const std::string& id) -> pv::ProgramSpec {
    pv::ProgramSpec p;
    p.id = id;
    p.name = id;
    p.detect.linux = pv::LinuxDetect{.bin_names = {id}, .app_image_globs = {id + "-*.AppImage"}};
    return p;
}

auto seconds_of(const std::function<void()>& work) -> double {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Needs at least one sample. The default 11 rounds give index 5, the true middle.
auto median(std::vector<double> v) -> double {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

auto run_pipeline(const Tree& t) -> std::size_t {
    std::string command = "find";
    // The quotes keep a folder with spaces as one word for the shell; a path must not itself
    // contain a single quote.
    for (const auto& d : t.entry_dirs) command += " '" + d.string() + "'";
    command += " -maxdepth 1 -name '*.desktop' -print0 | xargs -0 grep -m1 -h '^Exec=' | wc -l";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) std::abort();
    // Reads at most 63 of the 64 bytes, which leaves room for the terminator that strtoul needs.
    char buffer[64] = {};
    const auto n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    buffer[n] = 0;
    ::pclose(pipe);
    return std::strtoul(buffer, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 11;
    std::optional<fs::path> keep;
    // Options come in pairs of name and value, hence the step of two; a last word without a value
    // is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--repetitions") == 0) repetitions = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--keep") == 0) keep = argv[i + 1];
    }
    const fs::path root = keep ? *keep : fs::temp_directory_path() / ("pv-detect-bench-" + std::to_string(::getpid()));
    const auto tree = make_tree(root);
    const auto context = context_for(tree);
    std::vector<pv::ProgramSpec> programs;
    for (const auto& id : kPrograms) programs.push_back(program(id));

    // Each round overwrites these counts, so the output shows those of the last one. They let a
    // reader check that the work really found something.
    std::size_t hits = 0, views = 0, lines = 0;
    std::vector<double> one, four, pipeline;
    for (int r = 0; r < repetitions + 1; ++r) {
        // The first round warms the page cache and is not counted.
        const double a = seconds_of([&] { hits = pv::detect_linux(context, programs[0]).size(); });
        const double b = seconds_of([&] { views = pv::detect_programs(context, programs, {}, {}).size(); });
        const double c = seconds_of([&] { lines = run_pipeline(tree); });
        if (r == 0) continue;
        one.push_back(a);
        four.push_back(b);
        pipeline.push_back(c);
    }
    std::printf("tree: %d desktop entries in 3 folders, %d search-path folders\n", kEntries, kPathFolders);
    std::printf("detect_linux, one program:     %8.2f ms (%zu hits)\n", median(one) * 1e3, hits);
    std::printf("detect_programs, four programs: %8.2f ms (%zu views)\n", median(four) * 1e3, views);
    std::printf("find | xargs grep pipeline:     %8.2f ms (%zu Exec lines)\n", median(pipeline) * 1e3, lines);
    // Above 1 means that detection took longer than the pipeline: 30 ms against 20 ms prints 1.50.
    std::printf("ratios: one %.2f, four %.2f\n", median(one) / median(pipeline), median(four) / median(pipeline));
    if (!keep) fs::remove_all(root);
    return 0;
}
