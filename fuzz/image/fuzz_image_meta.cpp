// Arbitrary bytes behind each signature, read from memory as a file's header:
// never a crash, and never a header accepted beyond the pixel limit or with a
// zero side. Headers of small images are decoded too, by the same decoders
// (a PNG both ways its image data is inflated).

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/image/detail.h"
#include "core/image/ifd.h"
#include "core/image/image.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::uint64_t k_fuzz_max_pixels = 1'000'000;
// Small enough that a decode costs about what a header does.
constexpr std::uint64_t k_fuzz_decode_pixels = 65'536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::vector<std::uint8_t>> signatures = {
        {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
        {0xFF, 0xD8},
        {'I', 'I', 42, 0},
        {'M', 'M', 0, 42},
        {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'W', 'E', 'B', 'P'},
        {'G', 'I', 'F', '8', '9', 'a'},
        {'B', 'M'},
    };
    std::vector<std::uint8_t> bytes;
    for (const auto& signature : signatures) {
        bytes.assign(signature.begin(), signature.end());
        bytes.insert(bytes.end(), data, data + size);
        auto meta = pv::read_image_meta(bytes, k_fuzz_max_pixels);
        if (!meta) continue;
        check(meta->width_px > 0 && meta->height_px > 0);
        check(std::uint64_t(meta->width_px) * meta->height_px <= k_fuzz_max_pixels);
        check(meta->file_bytes == bytes.size());
        if (std::uint64_t(meta->width_px) * meta->height_px > k_fuzz_decode_pixels) continue;
        auto image = pv::decode_print_image(bytes, *meta, k_fuzz_decode_pixels, bytes.size(), pv::CmykHandling::Convert);
        if (image) check(image->pixels.size() == std::size_t(image->width) * image->height * 4);
    }
    // The walker alone, on the bytes as an Exif payload.
    (void)pv::image_detail::parse_exif_resolution(std::span(data, size));
    return 0;
}
