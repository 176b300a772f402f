/*
 * Builds small PNG byte strings by hand and feeds them to png_with_dpi, checking which chunks come
 * out and which inputs are refused. chunk makes a single chunk and png puts the signature in front
 * of a list of them. The tests look only at chunk order and at success or refusal, so the chunk
 * data can stay zero.
 */
#include "core/image/png_resolution.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/core/image/image_fixtures.h"

namespace pv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One chunk with a zero CRC: the rewrite copies chunks, it does not check them.
auto chunk(std::string_view type, std::uint32_t length, std::size_t data_bytes) -> Bytes {
    // Big-endian, as PNG stores it. The length is passed apart from data_bytes so that a chunk can
    // claim 100 bytes and hold 2.
    Bytes out = {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                 std::uint8_t(length)};
    for (char c : type) out.push_back(static_cast<std::uint8_t>(c));
    out.resize(out.size() + data_bytes + 4, 0);
    return out;
}

auto png(std::initializer_list<Bytes> chunks) -> Bytes {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

TEST(PngResolution, EveryOldChunkGoesAndOneFollowsTheFirstHeader) {
    // One old pHYs stands before IDAT and one after it, so dropping just the first would fail.
    const auto body = png({chunk("IHDR", 13, 13), chunk("pHYs", 9, 9), chunk("IDAT", 2, 2), chunk("pHYs", 9, 9),
                           chunk("IEND", 0, 0)});
    const auto out = png_with_dpi(body, 300);
    ASSERT_TRUE(out);
    EXPECT_EQ(test::png_facts(*out).chunks, (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));
}

TEST(PngResolution, RefusesBytesWhoseChunksDoNotHold) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes not_png = png({chunk("IHDR", 13, 13), chunk("IEND", 0, 0)});
    // The chunks stay well formed, so only the signature can cause the refusal.
    not_png[1] = 'Q';
    const Case cases[] = {
        {"no signature", not_png},
        {"no header chunk", png({chunk("IDAT", 13, 13), chunk("IEND", 0, 0)})},
        {"a length past the end", png({chunk("IHDR", 13, 13), chunk("IDAT", 100, 2)})},
        // 2^32 - 1 plus the chunk's own 12 bytes must not wrap to a small size.
        {"a length near 2^32", png({chunk("IHDR", 13, 13), chunk("IDAT", 0xFFFFFFFFu, 2)})},
        {"cut short", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}},
    };
    for (const auto& c : cases) EXPECT_FALSE(png_with_dpi(c.bytes, 300)) << c.name;
}

}  // namespace
}  // namespace pv
