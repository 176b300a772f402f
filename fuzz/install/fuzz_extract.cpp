// Arbitrary bytes unpacked as a zip, as an uncompressed tar and as a 7z into
// a fresh staging folder. Whatever the result, nothing may appear beside the
// staging folder and no link below it may lead out. The input lives in an
// anonymous memory file, which the readers open by its path as they open any
// download: the very code that unpacks installs, without a disk write per
// input.

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/install/extract.h"

namespace {

namespace fs = std::filesystem;

// The staging folders are made and removed three times per input; in a
// memory file system that costs no disk.
auto make_root() -> fs::path {
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    static std::string pattern = (base / "pv-fuzz-extract-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(pattern, ignored);
    });
    return pattern;
}

void check_invariants(const fs::path& root, const fs::path& stage) {
    for (const auto& entry : fs::directory_iterator(root)) {
        const auto name = entry.path().filename();
        if (name != "stage") std::abort();
    }
    if (!pv::sweep_links(stage)) std::abort();
}

template <class Run>
void unpack(const fs::path& root, const fs::path& input_path, Run&& run) {
    const fs::path stage = root / "stage";
    fs::create_directory(stage);
    const pv::ExtractLimits limits{64 * 1024 * 1024, 2000, 200};
    pv::ExtractContext ctx(stage, limits, pv::CancellationToken(), {});
    (void)run(ctx, input_path);
    check_invariants(root, stage);
    fs::remove_all(stage);
}

auto make_input() -> int {
    const int fd = ::memfd_create("pv-fuzz-input", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
}

void fill(int fd, const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const auto n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path root = make_root();
    static const int input = make_input();
    static const fs::path input_path = "/proc/self/fd/" + std::to_string(input);
    fill(input, data, size);
    unpack(root, input_path, [](pv::ExtractContext& ctx, const fs::path& input) {
        if (auto r = pv::extract_zip(ctx, input); !r) return r;
        return pv::sweep_links(ctx.staging_folder);
    });
    unpack(root, input_path, [](pv::ExtractContext& ctx, const fs::path& input) {
        ctx.allow_symlinks = true;
        return pv::extract_tar_stream(ctx, input, pv::TarCompression::None);
    });
    unpack(root, input_path, [](pv::ExtractContext& ctx, const fs::path& input) { return pv::extract_7z(ctx, input, false); });
    return 0;
}
