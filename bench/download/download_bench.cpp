// Downloads one large file from pv_test_https on loopback through
// download_with_retries, then the same address with curl -o, and prints both
// throughputs, the growth of resident memory and the progress event rate.
//   download_bench <pv_test_https> [MiB]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "core/download/fetch.h"
#include "core/runtime/runtime.h"
#include "tests/support/temp_dir.h"

namespace {

// Generates a file with a known SHA-256, has a child process serve it over HTTPS, and downloads it
// first in this process and then with curl. Two pipes link parent and child: the child's output
// delivers the port and the CA file, and its input stays open for as long as it is needed. Memory
// and CPU figures are read just before and after the first download, so neither generating the
// file nor curl counts. The memory reader walks /proc/self/status word by word and returns 0 if
// there is no VmRSS line.
auto resident_kib() -> long {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 10, '\n');
    }
    return 0;
}

// CPU time and voluntary context switches of this process so far (the
// server and curl are children and do not count).
struct Usage {
    double cpu_seconds = 0;
    long switches = 0;
};
// RUSAGE_SELF adds up all threads of the process, so work done on pool threads is included. The
// values run from process start, hence only the difference of two calls is useful.
auto own_usage() -> Usage {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Joins whole seconds and microseconds: 2 s and 500000 µs become 2.5.
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pv;
    using Clock = std::chrono::steady_clock;
    if (argc < 2) {
        std::cerr << "usage: download_bench <pv_test_https> [MiB]\n";
        return 2;
    }
    const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    test::TempDir dir("pv-bench-dl");
    const auto file = dir.path() / "big.bin";
    std::array<std::uint8_t, 32> digest{};
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::uint64_t i = 0; i < mib; ++i) {
            // Fills the block with 8-digit hex counters. A block of 1 MiB holds 131072 of them, so
            // block 1 starts with 00020000. Each call also writes a terminator, which the next one
            // overwrites; the last falls on the string's own terminator, hence size 9.
            for (size_t j = 0; j < block.size(); j += 8) std::snprintf(block.data() + j, 9, "%08llx", (unsigned long long)(i * 131072 + j / 8));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            // Hashing while writing yields the expected digest without reading the file again.
            EVP_DigestUpdate(sha.get(), block.data(), block.size());
        }
        EVP_DigestFinal_ex(sha.get(), digest.data(), nullptr);
    }
    // The ETag value carries its own quotes, as HTTP requires, hence the escaped ones inside the
    // JSON string. The unnamed stream closes here, before the server starts and reads the file.
    std::ofstream(dir.path() / "server.json") << R"({"routes":[{"path":"/big","file":")" << file.string()
                                              << R"(","etag":"\"1\""}]})";
    int to_server[2], from_server[2];
    if (pipe(to_server) != 0 || pipe(from_server) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(to_server[0], 0);
        dup2(from_server[1], 1);
        // Its own copy of the write end would keep its input from ever ending.
        close(to_server[1]);
        close(from_server[0]);
        const auto config = (dir.path() / "server.json").string();
        execl(argv[1], argv[1], config.c_str(), nullptr);
        // Reached only if execl fails. _exit skips destructors and exit handlers, so the child
        // does not delete the parent's temporary folder.
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept the write end of from_server, the fscanf
    // below would wait forever on a server that died without answering.
    close(to_server[0]);
    close(from_server[1]);
    FILE* answer = fdopen(from_server[0], "r");
    unsigned port = 0;
    char ca[4096] = {};
    // Blocks until the server has printed its port and CA path. The path ends at the first blank,
    // and 4095 leaves one byte for the terminator.
    if (std::fscanf(answer, "%u %4095s", &port, ca) != 2) return 1;

    auto runtime = make_runtime({});
    HttpClientOptions options;
    options.trust_anchors = ca;
    // The URL keeps its host name while the connection goes to loopback, just as curl's
    // --connect-to does below.
    options.connect_to = {{"dl.example.org:443", "127.0.0.1:" + std::to_string(port)}};
    auto policy = std::make_shared<const HostPolicy>(HostPolicy{.allowed = {{"dl.example.org", false}}});
    auto clients = build_http_clients("0.0.0", policy, nullptr, std::make_shared<const HttpClientOptions>(options)).value();
    DownloadRequest request;
    request.url = parse_url("https://dl.example.org/big").value();
    // The downloads folder keeps the result apart from the served file, which is also called
    // big.bin.
    request.part_path = dir.path() / "downloads" / "big.part";
    request.final_path = dir.path() / "downloads" / "big.bin";
    request.file_name = "big.bin";
    request.retry_delays = {std::chrono::seconds(1)};
    // Converts MiB to bytes: 1024 << 20 is 1073741824.
    request.expected_size = mib << 20;
    request.expected_sha256 = digest;
    std::uint64_t progress_events = 0;
    DownloadEvents events = [&](const DownloadEvent& e) {
        if (std::holds_alternative<DownloadEvent::Progress>(e.value)) ++progress_events;
    };
    const long rss_before = resident_kib();
    const Usage usage_before = own_usage();
    const auto t0 = Clock::now();
    auto done = runtime->block_on(download_with_retries(events, *clients, runtime->blocking_pool(), request, {}));
    // The time is taken before the memory and usage readings, so these do not count.
    const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
    const long rss_after = resident_kib();
    const Usage usage_after = own_usage();
    if (!done) {
        std::cerr << "download failed\n";
        return 1;
    }
    const auto curl_out = dir.path() / "curl.bin";
    const std::string command = "curl -s --cacert " + std::string(ca) + " --connect-to dl.example.org:443:127.0.0.1:" +
                                std::to_string(port) + " -o " + curl_out.string() + " https://dl.example.org/big";
    const auto t1 = Clock::now();
    const int rc = std::system(command.c_str());
    const double theirs = std::chrono::duration<double>(Clock::now() - t1).count();
    // Has to come before waitpid: the open write end keeps the server's input from ending, and the
    // wait would then not return.
    close(to_server[1]);
    waitpid(child, nullptr, 0);
    const double size_mib = static_cast<double>(mib);
    std::printf("size %llu MiB, verified\n", static_cast<unsigned long long>(mib));
    std::printf("download_with_retries: %.2f s, %.0f MiB/s\n", ours, size_mib / ours);
    std::printf("curl -o (rc %d):        %.2f s, %.0f MiB/s\n", rc, theirs, size_mib / theirs);
    // Here curl's time is divided by ours, so above 1 means that download_with_retries was faster:
    // 2.0 s against 1.6 s gives 1.25.
    std::printf("ratio: %.2f\n", theirs / ours);
    std::printf("client CPU time: %.2f s, voluntary context switches: %ld\n", usage_after.cpu_seconds - usage_before.cpu_seconds,
                usage_after.switches - usage_before.switches);
    std::printf("resident memory growth: %ld KiB\n", rss_after - rss_before);
    std::printf("progress events: %llu (%.1f per second)\n", static_cast<unsigned long long>(progress_events),
                static_cast<double>(progress_events) / ours);
    return 0;
}
