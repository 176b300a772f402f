// Arbitrary bytes behind each header form, plain and gzip-wrapped: never a
// crash, and every thumbnail found has the sides and the buffer it claims.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/library/blend_thumb.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> headers = {"", "BLENDER-v", "BLENDER_V", "BLENDER17-01v0500"};
    for (const auto& header : headers) {
        std::vector<std::uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), data, data + size);
        if (auto image = pv::read_blend_thumbnail(bytes)) {
            check(image->width >= 1 && image->width <= 4096 && image->height >= 1 && image->height <= 4096);
            check(image->pixels.size() == std::size_t(image->width) * image->height * 4);
        }
    }
    return 0;
}
