// Scanning a generated library tree, cold (empty index and digest memo) and
// warm (the next scan), against GNU find stat'ing every file of the tree plus
// `openssl dgst -sha256` of the files the moved-file pass hashes; then opening
// the library from its index cache (time, and the resident memory it keeps)
// and saving that cache; last opening the library with
// its folder watcher, on that tree and on a tree of 10,000 folders, against
// GNU find listing the folders of the same tree.
//
//   library_bench [files = 100000] [--tree DIR] [--only cold|warm|open]
//
// --tree keeps the generated tree in DIR (made there once, used as it is
// later), so that two builds are measured on the same files; --only repeats
// one step ten times and measures nothing else, to be run under a profiler.

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/library/library.h"
#include "core/library/sidecar.h"
#include "tests/core/image/image_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int k_repetitions = 3;
constexpr int k_sparse_files = 300;
constexpr std::uint64_t k_sparse_size = 50ull * 1024 * 1024;

void write_bytes(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

auto read_bytes(const fs::path& path) -> std::string {
    std::string out(fs::file_size(path), '\0');
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f || std::fread(out.data(), 1, out.size(), f) != out.size()) std::abort();
    std::fclose(f);
    return out;
}

// `files` files in 100 folders of 10 subfolders each: 20% real PNG and JPEG,
// 1% described by a sidecar, 300 sparse undescribed files of 50 MiB, the rest
// small text; plus one orphan sidecar whose digest matches no file.
void generate_tree(const fs::path& root, int files) {
    std::vector<std::string> images;
    for (std::uint32_t s = 8; s < 24; ++s) {
        const auto scratch = root.parent_path() / "scratch";
        pv::test::write_png(scratch, s, s + 1);
        images.push_back(read_bytes(scratch));
        pv::test::write_jpeg(scratch, s + 2, s);
        images.push_back(read_bytes(scratch));
    }
    fs::remove(root.parent_path() / "scratch");
    for (int d = 0; d < 100; ++d)
        for (int e = 0; e < 10; ++e) fs::create_directories(root / ("d" + std::to_string(d)) / ("e" + std::to_string(e)));
    pv::SidecarMeta meta;
    meta.title = "Beschrieben";
    meta.created_at = "2026-01-01T00:00:00Z";
    meta.updated_at = meta.created_at;
    for (int i = 0; i < files; ++i) {
        const std::string folder = "d" + std::to_string(i % 100) + "/e" + std::to_string((i / 100) % 10) + "/";
        std::string rel;
        if (i % 5 == 0) {
            rel = folder + "bild" + std::to_string(i) + ((i / 5) % 2 ? ".jpg" : ".png");
            write_bytes(root / rel, images[(i / 5) % images.size()]);
        } else if (i % 5 == 1 && (i / 5) < k_sparse_files) {
            rel = folder + "gross" + std::to_string(i) + ".bin";
            write_bytes(root / rel, {});
            fs::resize_file(root / rel, k_sparse_size);
        } else {
            rel = folder + "text" + std::to_string(i) + ".txt";
            write_bytes(root / rel, "Inhalt " + std::to_string(i));
        }
        if (i % 100 == 3) {
            const auto sidecar = pv::sidecar_from_meta("id-" + std::to_string(i), meta, std::nullopt);
            if (!pv::write_sidecar(root, rel, sidecar)) std::abort();
        }
    }
    const auto orphan = pv::sidecar_from_meta("verwaist", meta, std::string(64, '0'));
    if (!pv::write_sidecar(root, "weg/verwaist.png", orphan)) std::abort();
}

auto seconds_of(const std::function<void()>& run) -> double {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

auto median_of(const std::function<double()>& run) -> double {
    std::vector<double> times;
    for (int i = 0; i < k_repetitions; ++i) times.push_back(run());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

auto run_program(std::vector<std::string> args) -> double {
    return seconds_of([&] {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    });
}

auto scan(const pv::LibraryState& state, const std::map<std::string, pv::IndexEntry>& previous,
          const std::shared_ptr<pv::DigestMemo>& memo, const pv::ScanHooks& hooks = {}) -> pv::ScanResult {
    auto r = pv::scan_library(pv::scan_origin(state), previous, {}, pv::CancellationToken(), memo, hooks);
    if (!r) std::abort();
    return std::move(*r);
}

auto by_path(const pv::ScanResult& r) -> std::map<std::string, pv::IndexEntry> {
    std::map<std::string, pv::IndexEntry> out;
    for (const auto& e : r.entries) out.emplace(e.rel_path, e);
    return out;
}

auto folder_count(const fs::path& root) -> int {
    int n = 1;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        n += it->is_directory() && !it->is_symlink();
    return n;
}

// 100 folders of 100 subfolders each, one small file in every subfolder.
void generate_folders(const fs::path& root) {
    for (int d = 0; d < 100; ++d)
        for (int e = 0; e < 100; ++e) {
            const auto folder = root / ("o" + std::to_string(d)) / ("u" + std::to_string(e));
            fs::create_directories(folder);
            write_bytes(folder / "datei.txt", "x");
        }
}

auto resident_bytes() -> long {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (!f || std::fscanf(f, "%ld %ld", &pages, &resident) != 2) std::abort();
    std::fclose(f);
    return resident * ::sysconf(_SC_PAGESIZE);
}

// What an opened library keeps resident, measured in a child from a trimmed
// heap: as the open leaves it, and after the heap's free pages went back.
struct Resident {
    long kept = 0;
    long trimmed = 0;
};

auto resident_after_open(const pv::LibraryEnv& env, const fs::path& root) -> Resident {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::malloc_trim(0);
        const long before = resident_bytes();
        auto state = pv::open_library(env, root);
        if (!state) ::_exit(1);
        Resident grown;
        grown.kept = resident_bytes() - before;
        ::malloc_trim(0);
        grown.trimmed = resident_bytes() - before;
        ::_exit(::write(pipe_fds[1], &grown, sizeof grown) == sizeof grown ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    Resident grown;
    if (::read(pipe_fds[0], &grown, sizeof grown) != sizeof grown) std::abort();
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return grown;
}

// open_library with its watcher set up; the release happens outside the time.
auto open_watched(const pv::LibraryEnv& env, const fs::path& root) -> double {
    return median_of([&] {
        std::optional<pv::LibraryState> kept;
        const double t = seconds_of([&] {
            auto state = pv::open_library(env, root);
            if (!state || !state->watcher) std::abort();
            kept = std::move(*state);
        });
        return t;
    });
}

}  // namespace

// Ten times one step, for a profiler: a cold scan, a warm scan or an open.
void repeat_step(const pv::LibraryEnv& env, const fs::path& root, const std::string& step) {
    auto state = pv::open_library(env, root);
    if (!state) std::abort();
    auto first = scan(*state, {}, state->memo);
    const auto previous = by_path(first);
    if (!pv::apply_scan_result(*state, std::move(first))) std::abort();
    for (int i = 0; i < 10; ++i) {
        if (step == "cold") (void)scan(*state, {}, std::make_shared<pv::DigestMemo>());
        else if (step == "warm") (void)scan(*state, previous, state->memo);
        else if (!pv::open_library(env, root)) std::abort();
    }
}

int main(int argc, char** argv) {
    int files = 100'000;
    std::optional<fs::path> kept_tree;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tree" && i + 1 < argc) kept_tree = argv[++i];
        else if (arg == "--only" && i + 1 < argc) only = argv[++i];
        else files = std::atoi(argv[i]);
    }
    const fs::path base = fs::temp_directory_path() / ("pv-library-bench-" + std::to_string(::getpid()));
    const fs::path root = kept_tree ? *kept_tree / "Bibliothek" : base / "Bibliothek";
    if (!fs::exists(root)) {
        fs::create_directories(root);
        const double generated = seconds_of([&] { generate_tree(root, files); });
        std::printf("tree: %d files generated in %.1f s\n", files, generated);
    }
    const pv::LibraryEnv env{base / "cache", base / "packs", std::nullopt, nullptr};
    if (!only.empty()) {
        repeat_step(env, root, only);
        fs::remove_all(base);
        return 0;
    }

    // Peak memory of opening and one cold scan with its apply, in a child of
    // its own so nothing else this program did counts.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        auto state = pv::open_library(env, root);
        if (!state) ::_exit(1);
        auto result = scan(*state, {}, state->memo);
        if (!pv::apply_scan_result(*state, std::move(result))) ::_exit(1);
        if (auto snapshot = pv::take_index_cache_snapshot(*state)) pv::write_index_cache(*snapshot);
        ::_exit(0);
    }
    int status = 0;
    struct rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    fs::remove_all(env.cache_dir);

    auto state = pv::open_library(env, root);
    if (!state) std::abort();
    std::vector<std::string> hashed;
    pv::ScanHooks hooks;
    hooks.on_hash = [&](std::string_view rel) { hashed.push_back((root / std::string(rel)).string()); };
    auto first = scan(*state, {}, std::make_shared<pv::DigestMemo>(), hooks);
    int sparse = 0;
    for (const auto& path : hashed) sparse += path.find("/gross") != std::string::npos;

    const double cold = median_of([&] {
        return seconds_of([&] { (void)scan(*state, {}, std::make_shared<pv::DigestMemo>()); });
    });
    const auto previous = by_path(first);
    const double warm = median_of([&] {
        auto memo = std::make_shared<pv::DigestMemo>();
        (void)scan(*state, {}, memo);
        return seconds_of([&] { (void)scan(*state, previous, memo); });
    });
    const double find = median_of([&] { return run_program({"find", root.string(), "-type", "f", "-printf", "%s %T@\n"}); });
    const double find_names = median_of([&] { return run_program({"find", root.string(), "-type", "f"}); });
    std::vector<std::string> dgst = {"openssl", "dgst", "-sha256"};
    dgst.insert(dgst.end(), hashed.begin(), hashed.end());
    const double digests = median_of([&] { return run_program(dgst); });

    if (!pv::apply_scan_result(*state, std::move(first))) std::abort();
    const double save = median_of([&] {
        return seconds_of([&] {
            pv::save_library_index(pv::IndexCacheView{state->index_path, state->root, state->last_scan_at,
                                                      state->project_count, state->index.entries()});
        });
    });
    // What a start's rescan holds the write lock for when it finds the files
    // the cache named, and the copy the cache is then written from.
    const double apply_unchanged = median_of([&] {
        auto again = scan(*state, state->index.snapshot_by_path(), state->memo);
        return seconds_of([&] {
            if (!pv::apply_scan_result(*state, std::move(again))) std::abort();
        });
    });
    const double snapshot_copy = median_of([&] {
        std::vector<pv::IndexEntry> copy;
        const double t = seconds_of([&] {
            const auto entries = state->index.entries();
            copy.assign(entries.begin(), entries.end());
        });
        return t;
    });
    // The open until it returns, and the release of what it returned, which
    // earlier versions of this benchmark timed as part of the open.
    double release = 0;
    const double open = median_of([&] {
        std::optional<pv::LibraryState> kept;
        const double t = seconds_of([&] {
            auto opened = pv::open_library(env, root);
            if (!opened) std::abort();
            kept = std::move(*opened);
        });
        release = seconds_of([&] { kept.reset(); });
        return t;
    });
    const Resident open_resident = resident_after_open(env, root);

    const double yardstick = find + digests;
    std::printf("moved-file pass hashed %zu files (%d sparse of 50 MiB)\n", hashed.size(), sparse);
    std::printf("cold scan %.3f s, warm scan %.3f s (%.3f of cold)\n", cold, warm, warm / cold);
    std::printf("find -printf '%%s %%T@' %.3f s + openssl dgst %.3f s = %.3f s; cold / yardstick %.2f, warm / yardstick "
                "%.2f (find -type f alone %.3f s)\n",
                find, digests, yardstick, cold / yardstick, warm / yardstick, find_names);
    const auto entries = static_cast<double>(state->index.entries().size());
    std::printf("open_library from the cache %.1f ms (the release of the opened library %.1f ms more), resident %.1f MiB (%.0f bytes per entry), %.1f MiB with the "
                "heap trimmed (%.0f bytes per entry); save_library_index %.1f ms (%llu bytes)\n",
                open * 1e3, release * 1e3, open_resident.kept / 1048576.0, static_cast<double>(open_resident.kept) / entries,
                open_resident.trimmed / 1048576.0, static_cast<double>(open_resident.trimmed) / entries, save * 1e3,
                static_cast<unsigned long long>(fs::file_size(state->index_path)));
    std::printf("peak memory of open + cold scan + apply: %ld KiB\n", usage.ru_maxrss);
    std::printf("apply_scan_result of an unchanged rescan %.1f ms (under the write lock, no cache write); the copy "
                "a changed one writes the cache from %.1f ms (under a read share)\n",
                apply_unchanged * 1e3, snapshot_copy * 1e3);

    pv::LibraryEnv watched = env;
    watched.on_change = [](std::uint64_t) {};
    const double open_with_watcher = open_watched(watched, root);
    const double watcher_alone = median_of([&] {
        std::unique_ptr<pv::LibraryWatcher> kept;
        const double t = seconds_of([&] {
            kept = pv::start_library_watcher(root, watched.on_change);
            if (!kept) std::abort();
        });
        return t;
    });
    const double find_folders = median_of([&] { return run_program({"find", root.string(), "-type", "d"}); });
    std::printf("scan tree, %d folders: open_library with watcher %.1f ms (without %.1f ms), the watcher alone %.1f ms, "
                "find -type d %.1f ms; watcher / find %.2f\n",
                folder_count(root), open_with_watcher * 1e3, open * 1e3, watcher_alone * 1e3, find_folders * 1e3,
                watcher_alone / find_folders);
    const fs::path folders = base / "Ordner";
    generate_folders(folders);
    const double open_folders = open_watched(watched, folders);
    const double find_many = median_of([&] { return run_program({"find", folders.string(), "-type", "d"}); });
    std::printf("folder tree, %d folders: open_library with watcher %.1f ms, find -type d %.1f ms; open / find %.2f\n",
                folder_count(folders), open_folders * 1e3, find_many * 1e3, open_folders / find_many);
    fs::remove_all(base);
    return 0;
}
