// Exporting and importing an exchange pack of generated files, half already
// compressed (random bytes under image names, stored) and half text
// (deflated), beside `bsdtar -a -cf x.zip` and `bsdtar -xf` on the same files;
// then how long a cancel takes to end an export and an import.
//
//   packs_bench [--mib N] [--repetitions N]

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/photo.h"
#include "core/library/exchange.h"

namespace {

using namespace pv::bench;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_file_bytes = 8u << 20;

void write_bytes(const fs::path& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Files of 8 MiB: even ones random under .png, odd ones German words under .txt.
auto generate(const fs::path& root, std::uint64_t mib) -> std::vector<std::string> {
    static const char* words[] = {"Stoff ", "Druck ", "Motiv ", "Farbe ", "Sommer", "Linie ", "Kante ", "Bogen "};
    std::vector<std::string> rels;
    std::mt19937_64 rng(7);
    fs::create_directories(root / "Dateien");
    for (std::uint64_t i = 0; i * 8 < mib; ++i) {
        const bool text = i % 2 == 1;
        std::string bytes(k_file_bytes, '\0');
        for (std::size_t p = 0; p < bytes.size(); p += 8) {
            const std::uint64_t v = rng();
            if (text) {
                std::memcpy(bytes.data() + p, words[v & 7], 6);
                bytes[p + 6] = char('a' + (v >> 8) % 26);
                bytes[p + 7] = (v >> 16) % 9 == 0 ? '\n' : ' ';
            } else {
                std::memcpy(bytes.data() + p, &v, 8);
            }
        }
        rels.push_back(fmt::format("Dateien/{:03}.{}", i, text ? "txt" : "png"));
        write_bytes(root / rels.back(), bytes);
    }
    return rels;
}

auto run(std::vector<std::string> args, const fs::path& cwd) -> Sample {
    return in_child([&] {
        if (::chdir(cwd.c_str()) != 0) return false;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        return false;
    });
}

// From the cancel to the returned Cancelled, on a run that was started first.
template <class Work>
auto cancel_latency(Work work) -> double {
    pv::CancellationToken token;
    std::atomic<bool> started{false};
    Clock::time_point cancelled_at;
    std::thread t([&] { work(token, started); });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancelled_at = Clock::now();
    token.cancel();
    t.join();
    return std::chrono::duration<double, std::milli>(Clock::now() - cancelled_at).count();
}

void print(const std::string& what, const Sample& s, std::uint64_t bytes) {
    std::printf("| %-44s | %8.0f ms | %7.0f MB/s | %6ld MiB |%s\n", what.c_str(), s.seconds * 1000.0,
                bytes / 1e6 / s.seconds, s.peak_kib / 1024, s.ok ? "" : " FAILED");
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = 1024;
    int repetitions = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) mib = std::max(16, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) repetitions = std::max(1, std::atoi(argv[++i]));
    }
    std::string templ = (fs::temp_directory_path() / "pv-packs-bench-XXXXXX").string();
    const fs::path dir = ::mkdtemp(templ.data());
    const fs::path lib = dir / "lib";
    const auto rels = generate(lib, mib);
    const std::uint64_t bytes = rels.size() * k_file_bytes;
    const fs::path pack = dir / "x.plovanpack";
    std::printf("%zu files, %.0f MB (half random .png stored, half text deflated)\n", rels.size(), bytes / 1e6);
    std::printf("| %-44s | %11s | %12s | %10s |\n", "run", "time", "throughput", "peak RSS");
    std::vector<Sample> exports, imports, tar_create, tar_extract;
    for (int r = 0; r < repetitions; ++r) {
        exports.push_back(in_child([&] {
            pv::PackExportRequest request{rels, pack, false, "Bank", "", "0"};
            return pv::export_pack(lib, request, {}, {}).has_value();
        }));
        fs::remove_all(dir / "in");
        fs::create_directories(dir / "in");
        imports.push_back(in_child([&] {
            return pv::import_pack(dir / "in", pack, pv::ConflictPolicy::Skip, {}, {}).has_value();
        }));
        fs::remove_all(dir / "in");
        fs::remove(dir / "x.zip");
        tar_create.push_back(run({"bsdtar", "-a", "-cf", (dir / "x.zip").string(), "Dateien"}, lib));
        fs::create_directories(dir / "out");
        tar_extract.push_back(run({"bsdtar", "-xf", (dir / "x.zip").string()}, dir / "out"));
        fs::remove_all(dir / "out");
    }
    print("export_pack", median(exports), bytes);
    print("bsdtar -a -cf x.zip (same files)", median(tar_create), bytes);
    print("import_pack (empty library)", median(imports), bytes);
    print("bsdtar -xf x.zip", median(tar_extract), bytes);
    fs::remove(dir / "x.zip");

    const double export_cancel = cancel_latency([&](const pv::CancellationToken& token, std::atomic<bool>& started) {
        pv::PackExportRequest request{rels, dir / "y.plovanpack", false, "Bank", "", "0"};
        started = true;
        (void)pv::export_pack(lib, request, {}, token);
    });
    fs::create_directories(dir / "in");
    const double import_cancel = cancel_latency([&](const pv::CancellationToken& token, std::atomic<bool>& started) {
        started = true;
        (void)pv::import_pack(dir / "in", pack, pv::ConflictPolicy::Skip, {}, token);
    });
    std::printf("cancel latency: export %.1f ms, import %.1f ms\n", export_cancel, import_cancel);
    fs::remove_all(dir);
    return 0;
}
