// Loading the built-in catalog as the start does (size, signature over the raw
// bytes, reading, validation), beside `minisign -Vm` of the same document,
// signature and key, run as a program.
//
//   catalog_bench [--repetitions N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/builtin_catalog.h"
#include "core/catalog/store.h"
#include "desktop/boot/startup_config.h"

// Times pv::load_catalog_document on the embedded document inside this process, then writes the
// same bytes to a temporary folder and times a spawned minisign on them. Key, policy and version
// are prepared once, outside the timed spans. A failed load ends the program with code 1, whereas
// a failed minisign run ends just its own loop. The spawned figure covers starting and reaping a
// process as well as the check itself, which matters when reading the ratio.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Takes a copy, so sorting leaves the caller's samples in their order. With an even count it gives
// the upper middle value: 200 samples yield index 100. The vector must not be empty.
auto median(std::vector<double> v) -> double {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

auto run_minisign(const std::vector<std::string>& args) -> bool {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must outlive the spawn; the closing null
    // marks the end of the list.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Drops the child's standard output but leaves its error output visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

auto main(int argc, char** argv) -> int {
    int repetitions = 200;
    // An option without a value is ignored. Text that is no number gives 0, which is raised to 1,
    // so median always has a sample.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--repetitions") == 0) repetitions = std::max(1, std::atoi(argv[++i]));

    const auto keys = pv::parse_minisign_public_key({std::string(pv::builtin::k_catalog_key_text)}).value();
    const auto policy = pv::boot::builtin_host_policy();
    const auto version = pv::parse_semver("0.1.0").value();
    const auto text = pv::builtin_catalog_text();

    std::vector<double> ours;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = Clock::now();
        auto loaded = pv::load_catalog_document(text.document, text.signature, keys, policy, version,
                                                pv::CatalogSource::Embedded, std::nullopt);
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!loaded) {
            std::fputs("eingebauter Katalog lädt nicht\n", stderr);
            return 1;
        }
    }

    const auto dir = fs::temp_directory_path() / ("pv-catalog-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // minisign opens it.
    std::ofstream(dir / "catalog.json", std::ios::binary) << text.document;
    std::ofstream(dir / "catalog.json.minisig", std::ios::binary) << text.signature;
    const std::string key_text(pv::builtin::k_catalog_key_text);
    // Takes the second line of the key text, because -P wants the bare key. Without any line
    // break, npos + 1 wraps to 0 and the whole text is used.
    const auto line_start = key_text.find('\n') + 1;
    const auto key_line = key_text.substr(line_start, key_text.find('\n', line_start) - line_start);
    const std::vector<std::string> args = {"minisign", "-Vm", (dir / "catalog.json").string(), "-x",
                                           (dir / "catalog.json.minisig").string(), "-P", key_line};
    std::vector<double> theirs;
    for (int i = 0; i < std::min(repetitions, 50); ++i) {
        const auto start = Clock::now();
        const bool ok = run_minisign(args);
        theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok) {
            std::fputs("minisign -Vm schlug fehl (installiert?)\n", stderr);
            break;
        }
    }
    fs::remove_all(dir);

    std::printf("document: %zu bytes, signature: %zu bytes\n", text.document.size(), text.signature.size());
    std::printf("load_catalog_document (median of %d): %.3f ms\n", repetitions, median(ours));
    if (!theirs.empty()) {
        std::printf("minisign -Vm, spawned (median of %zu): %.3f ms\n", theirs.size(), median(theirs));
        // Below 1 means that loading in the process was quicker.
        std::printf("ratio: %.2f\n", median(ours) / median(theirs));
    }
    return 0;
}
