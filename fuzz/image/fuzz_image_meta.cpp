// Arbitrary bytes behind each signature, read as a file's header: never a crash,
// and never a header accepted beyond the pixel limit or with a zero side.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/image/ifd.h"
#include "core/image/image.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::uint64_t k_fuzz_max_pixels = 1'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::vector<std::uint8_t>> signatures = {
        {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
        {0xFF, 0xD8},
        {'I', 'I', 42, 0},
        {'M', 'M', 0, 42},
        {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'W', 'E', 'B', 'P'},
    };
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("pv-fuzz-image-" + std::to_string(::getpid()))).string();
    for (const auto& signature : signatures) {
        std::vector<std::uint8_t> bytes = signature;
        bytes.insert(bytes.end(), data, data + size);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        auto meta = pv::read_image_meta(path, k_fuzz_max_pixels);
        if (meta) {
            check(meta->width_px > 0 && meta->height_px > 0);
            check(std::uint64_t(meta->width_px) * meta->height_px <= k_fuzz_max_pixels);
        }
    }
    // The walker alone, on the bytes as an Exif payload.
    (void)pv::image_detail::parse_exif_resolution(std::span(data, size));
    std::remove(path.c_str());
    return 0;
}
