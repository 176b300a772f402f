// The file digests of the signature checks on a large file from the page
// cache, beside `openssl dgst -sha256` of the same file. Each measured run is a
// child process, so its time and its growth in resident memory are its own.
//
//   verify_bench [--gib N] [--repetitions N] [--keep DIR] [--pgp KEY SIG FINGERPRINT]
//
// The OpenPGP branch needs a detached signature of DIR/gross.bin made with gpg.

#include <sys/resource.h>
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
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/child_run.h"
#include "core/verify/digest.h"
#include "core/verify/minisign.h"
#include "core/verify/signature_task.h"
#include "core/verify/tools/signing.h"

namespace fs = std::filesystem;

namespace {

using namespace pv::bench;

auto read_text(const std::string& path) -> std::string {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads the file once so that every measured run finds it in the page cache.
void warm(const fs::path& path) { (void)pv::sha256_file(path, pv::CancellationToken{}); }

auto median(std::vector<Sample> samples) -> Sample {
    std::sort(samples.begin(), samples.end(), [](auto& a, auto& b) { return a.seconds < b.seconds; });
    return samples[samples.size() / 2];
}

void report(const char* name, const Sample& s, std::uint64_t bytes, double yardstick) {
    const double gbps = static_cast<double>(bytes) / s.seconds / 1e9;
    std::printf("%-28s %7.3f s %6.2f GB/s  %5.2f of openssl  peak %6ld KiB  growth %6ld KiB%s\n", name, s.seconds,
                gbps, yardstick > 0 ? s.seconds > 0 ? yardstick / s.seconds : 0 : 1.0, s.peak_kib, s.growth_kib,
                s.ok ? "" : "  FEHLER");
}

}  // namespace

auto main(int argc, char** argv) -> int {
    std::uint64_t gib = 2;
    int repetitions = 3;
    fs::path keep;
    std::string pgp_key, pgp_sig, pgp_fingerprint;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--pgp" && i + 3 < argc) {
            pgp_key = argv[i + 1];
            pgp_sig = argv[i + 2];
            pgp_fingerprint = argv[i + 3];
            i += 2;
            continue;
        }
        if (a == "--gib") gib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--repetitions") repetitions = std::atoi(argv[i + 1]);
        else if (a == "--keep") keep = argv[i + 1];
    }
    const fs::path dir = keep.empty() ? fs::temp_directory_path() / "pv-verify-bench" : keep;
    fs::create_directories(dir);
    const fs::path file = dir / "gross.bin";
    const std::uint64_t bytes = gib << 30;
    write_input(file, bytes);
    warm(file);

    const auto key = pv::generate_minisign_key();
    const auto text = *pv::minisign_sign_file(key, file, "timestamp:1\tfile:gross.bin");
    const auto keys = *pv::parse_minisign_public_key({pv::minisign_public_key_text(key)});

    auto repeat = [&](const std::function<bool()>& work) {
        std::vector<Sample> samples;
        for (int r = 0; r < repetitions; ++r) samples.push_back(measure(work));
        return median(samples);
    };
    const auto openssl = repeat([&] { return run_program({"openssl", "dgst", "-sha256", file.string()}); });
    const auto sha = repeat([&] { return pv::sha256_file(file, pv::CancellationToken{}).has_value(); });
    const auto minisign = repeat([&] {
        auto choice = pv::verify_minisign(keys, text);
        return choice && pv::check_minisign_file(choice->key, choice->signature, file, pv::CancellationToken{});
    });

    // The artifact task's minisign branch, and its OpenPGP branch when a
    // signature made elsewhere is given (--pgp KEY SIG FINGERPRINT).
    const auto task = repeat([&] {
        pv::SignatureTaskInput input{{pv::minisign_public_key_text(key)}, {}, file, text, {},
                                     pv::SignatureType::Minisign};
        return pv::verify_signature_task(input).has_value();
    });
    std::optional<Sample> pgp;
    if (!pgp_key.empty()) {
        pgp = repeat([&] {
            pv::SignatureTaskInput input{{read_text(pgp_key)}, {pgp_fingerprint}, file, read_text(pgp_sig), {},
                                         pv::SignatureType::Pgp};
            return pv::verify_signature_task(input).has_value();
        });
    }

    std::printf("%llu GiB, median of %d\n", static_cast<unsigned long long>(gib), repetitions);
    report("openssl dgst -sha256", openssl, bytes, openssl.seconds);
    report("sha256_file", sha, bytes, openssl.seconds);
    report("minisign file check", minisign, bytes, openssl.seconds);
    report("signature task, minisign", task, bytes, openssl.seconds);
    if (pgp) report("signature task, OpenPGP", *pgp, bytes, openssl.seconds);
    if (keep.empty()) fs::remove_all(dir);
    return 0;
}
