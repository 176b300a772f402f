#pragma once
// One measured run in a child process, so that its time and its growth in
// resident memory are its own and not the benchmark's.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace pv::bench {

struct Sample {
    double seconds = 0;
    long peak_kib = 0;    // peak resident size of the child
    long growth_kib = 0;  // peak minus the resident size just before the work
    bool ok = false;
};

inline auto resident_kib() -> long {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Runs `work` in a child; the time is from fork to the reaped exit, and the
// child reports its growth through a pipe.
inline auto measure(const std::function<bool()>& work) -> Sample {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const long before = resident_kib();
        const bool ok = work();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long growth = usage.ru_maxrss - before;
        if (::write(fds[1], &growth, sizeof growth) != sizeof growth) ::_exit(3);
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    Sample s;
    if (::read(fds[0], &s.growth_kib, sizeof s.growth_kib) != sizeof s.growth_kib) s.growth_kib = -1;
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.peak_kib = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

// Runs an outside program from its argument vector, its output dropped: the
// time from fork to the reaped exit and its peak resident size, ok when it
// exits with 0.
inline auto measure_program(const std::vector<std::string>& args) -> Sample {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    Sample s;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.peak_kib = usage.ru_maxrss;
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

inline auto run_program(const std::vector<std::string>& args) -> bool { return measure_program(args).ok; }

// A file of `bytes` pseudo-random bytes, the same ones on every run; kept
// when it already has that size.
inline void write_input(const std::filesystem::path& path, std::uint64_t bytes) {
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) == bytes) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::uint64_t done = 0; done < bytes; done += 8 * block.size()) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(8 * block.size(), bytes - done)));
    }
}

}  // namespace pv::bench
