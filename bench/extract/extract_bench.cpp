// Unpacks a generated tree, as a deflate zip and as a tar.xz, with
// extract_archive_task and with `bsdtar -xf`, each into a fresh folder and
// each in a child process, so the peak resident memory is that run's alone.
//
//   extract_bench [total MiB = 1024] [files = 30000]

#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/install/extract.h"

// Writes one archive at a time, unpacks it with extract_archive_task and with bsdtar, and prints
// times, rates and peak memory. Each unpack goes through measure, which forks, runs the given
// callable in the child and collects its exit status and resource usage. Output folders are
// removed between runs, outside the timed span, so each run starts without earlier files. After
// both formats, cancel_check runs one entry writer in the main process and shows how much was
// written once its token was cancelled.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Half the files are German-looking text, half incompressible bytes.
void write_archive(const fs::path& path, bool zip, std::uint64_t total, int files) {
    struct archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
        // The part before the colon names the module the option is for, so the format has to be
        // set first; the same holds for the xz filter below.
        archive_write_set_options(a, "zip:compression=deflate");
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_xz(a);
        archive_write_set_options(a, "xz:compression-level=1");
    }
    archive_write_open_filename(a, path.c_str());
    // The fixed seed makes each run pack the same bytes.
    std::mt19937_64 random(42);
    const std::string words = "Druckdatei Motiv Auflösung Farbprofil Vorschau Mockup Hintergrund Ebene ";
    // Integer division, so files must not be 0 and the remainder is dropped: 1 GiB over 30000
    // files gives 35791 bytes each, 11824 bytes short in total.
    const std::uint64_t per_file = total / static_cast<std::uint64_t>(files);
    std::string data;
    for (int i = 0; i < files; ++i) {
        data.resize(per_file);
        if (i % 2 == 0) {
            // Steps through the 73 bytes of words by 7. The two share no factor, so the text
            // repeats after 73 bytes and compresses very well; adding i shifts the start from file
            // to file.
            for (std::size_t j = 0; j < data.size(); ++j) data[j] = words[(j * 7 + static_cast<std::size_t>(i)) % words.size()];
        } else {
            // Only whole groups of 8 are filled. At 35791 bytes the last 7 keep what the text file
            // before left in the buffer.
            for (std::size_t j = 0; j + 8 <= data.size(); j += 8) {
                const std::uint64_t v = random();
                std::memcpy(data.data() + j, &v, 8);
            }
        }
        struct archive_entry* e = archive_entry_new();
        // Puts 100 files in a folder: file 250 becomes tree/d2/f250.txt.
        const std::string name = "tree/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + (i % 2 ? ".bin" : ".txt");
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        // The header carries the size, so the size must be set before this call and match the data
        // that follows.
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    // Closing flushes the compressor and writes the end of the archive; before that the file is
    // incomplete.
    archive_write_close(a);
    archive_write_free(a);
}

struct Run {
    double seconds;
    // Linux reports ru_maxrss in KiB.
    long max_rss_kib;
};

// Runs child in a forked copy of this process and returns its wall time and peak memory. What
// child returns becomes the exit status, so 0 must mean success and other values must fit in 8
// bits. The time includes the fork and the exit.
template <class Child>
auto measure(Child&& child) -> Run {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    // _exit leaves without flushing the copied stdio buffers; otherwise earlier output could
    // appear twice.
    if (pid == 0) ::_exit(child());
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A failure is only reported, and the figures are still returned. The number shown is the raw
    // wait status: exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "Lauf fehlgeschlagen (%d)\n", status);
    return {seconds, usage.ru_maxrss};
}

auto ours(const fs::path& archive, const fs::path& stage, pv::ArtifactKind kind) -> int {
    fs::create_directories(stage);
    const pv::ExtractLimits limits{UINT64_MAX / 2, 200000, 200};
    const auto r = pv::extract_archive_task({archive, stage, kind, 0, limits, pv::CancellationToken(), pv::progress_channel().first});
    return r ? 0 : 1;
}

// Called inside the child of measure, so bsdtar is a grandchild and its time includes one more
// process start. The target folder is made first because -C needs it to exist. Code 2 means that
// the program could not be started, 3 that a signal ended it.
auto bsdtar(const fs::path& archive, const fs::path& stage) -> int {
    fs::create_directories(stage);
    // These strings own the characters that argv points to and must live until the spawn.
    const std::string a = archive.string(), d = stage.string();
    std::vector<char*> argv = {const_cast<char*>("bsdtar"), const_cast<char*>("-xf"), const_cast<char*>(a.c_str()),
                               const_cast<char*>("-C"), const_cast<char*>(d.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "bsdtar", nullptr, nullptr, argv.data(), environ) != 0) return 2;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

// Cancels while one large file is written and reports how far it got.
void cancel_check(const fs::path& root) {
    // An endless-looking source without a file behind it: it hands out 1 GiB of 'x' as fast as it
    // is asked, and returns 0 once nothing is left.
    struct Slow final : pv::EntryReader {
        std::uint64_t left = 1ull << 30;
        auto read(std::span<std::byte> b) -> std::expected<std::size_t, std::string> override {
            const std::size_t n = std::min<std::uint64_t>(b.size(), left);
            std::memset(b.data(), 'x', n);
            left -= n;
            return n;
        }
    };
    const fs::path stage = root / "cancel";
    fs::create_directories(stage);
    const pv::ExtractLimits limits{UINT64_MAX / 2, 200000, 200};
    pv::CancellationToken token;
    pv::ExtractContext ctx(stage, limits, token, {});
    Slow reader;
    std::uint64_t at_cancel = 0;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        at_cancel = 1ull << 30 ;
        at_cancel -= reader.left;
        token.cancel();
    });
    (void)pv::write_entry(ctx, stage / "big", reader, {}, {});
    // Joining first makes at_cancel final before it is printed.
    canceller.join();
    // file_size throws if the file is missing, so this relies on write_entry leaving the partial
    // file in place.
    const auto written = fs::file_size(stage / "big");
    std::printf("cancel: read %llu bytes when cancelled, %llu written, %lld past the cancel\n",
                static_cast<unsigned long long>(at_cancel), static_cast<unsigned long long>(written),
                static_cast<long long>(written) - static_cast<long long>(at_cancel));
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int files = argc > 2 ? std::atoi(argv[2]) : 30000;
    const fs::path root = fs::temp_directory_path() / ("pv-extract-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::uint64_t total = mib * 1024 * 1024;
    for (const bool zip : {true, false}) {
        const fs::path archive = root / (zip ? "tree.zip" : "tree.tar.xz");
        write_archive(archive, zip, total, files);
        const auto kind = zip ? pv::ArtifactKind::Zip : pv::ArtifactKind::TarXz;
        // A first unpack warms the page cache for the archive.
        (void)measure([&] { return ours(archive, root / "warm", kind); });
        fs::remove_all(root / "warm");
        const Run a = measure([&] { return ours(archive, root / "ours", kind); });
        fs::remove_all(root / "ours");
        const Run b = measure([&] { return bsdtar(archive, root / "bsdtar"); });
        fs::remove_all(root / "bsdtar");
        // Decimal megabytes, unlike the MiB of the argument: 1024 MiB count as about 1074 MB.
        const double mb = static_cast<double>(total) / 1e6;
        std::printf("%s (%llu bytes archive): extract_archive_task %.2f s (%.0f MB/s, %ld KiB peak), "
                    "bsdtar %.2f s (%.0f MB/s), ratio %.2f\n",
                    zip ? "zip" : "tar.xz", static_cast<unsigned long long>(fs::file_size(archive)), a.seconds,
                    mb / a.seconds, a.max_rss_kib, b.seconds, mb / b.seconds, b.seconds / a.seconds);
        // Removing the archive before the next one is written keeps the disk space needed down to
        // one archive and one unpacked tree.
        fs::remove(archive);
    }
    // Runs after the last fork, so measure never forks while the cancelling thread exists.
    cancel_check(root);
    fs::remove_all(root);
    return 0;
}
