/*
 * Reads the first directory of a TIFF structure and derives a horizontal and vertical resolution
 * in pixels per inch from it. Bytes come through a ByteReader, so the same walk serves an Exif
 * payload in memory and a TIFF read at positions. The byte order found in the header is kept in
 * the Ifd, and later values are decoded through it. Missing, unreadable or non-positive values
 * give an empty result rather than an error.
 */
#include "core/image/ifd.h"

#include <bit>
#include <cstring>
#include <limits>

#include <sys/types.h>

namespace pv::image_detail {

namespace {

constexpr std::uint16_t k_type_rational = 5;
constexpr std::uint16_t k_type_float = 11;
constexpr std::uint16_t k_type_double = 12;
constexpr std::uint16_t k_tag_x_resolution = 282;
constexpr std::uint16_t k_tag_y_resolution = 283;
constexpr std::uint16_t k_tag_resolution_unit = 296;

auto unit_of(const Ifd& ifd) -> std::optional<std::uint16_t> {
    const IfdEntry* e = ifd.find(k_tag_resolution_unit);
    if (!e) return std::nullopt;
    return ifd.u16(e->value.data());
}

}  // namespace

// With duplicate tags the first entry wins. The pointer goes into `entries`, so it is valid only
// while the Ifd lives and its entries are unchanged.
auto Ifd::find(std::uint16_t tag) const -> const IfdEntry* {
    for (const IfdEntry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

auto Ifd::u16(const std::uint8_t* p) const -> std::uint16_t {
    return little_endian ? std::uint16_t(p[0] | (p[1] << 8)) : std::uint16_t((p[0] << 8) | p[1]);
}

auto Ifd::u32(const std::uint8_t* p) const -> std::uint32_t {
    // Each byte is widened to unsigned before shifting; as an int, a top byte of 0x80 or more
    // would run into the sign bit.
    return little_endian ? std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                               (std::uint32_t(p[3]) << 24)
                         : (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
                               std::uint32_t(p[3]);
}

// The reader holds a view, not a copy, so the bytes must outlive it. Testing the offset first
// keeps the subtraction from wrapping.
auto memory_reader(std::span<const std::uint8_t> bytes) -> ByteReader {
    return [bytes](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        if (length > 0) std::memcpy(out, bytes.data() + offset, length);
        return true;
    };
}

auto read_first_ifd(const ByteReader& read) -> std::optional<Ifd> {
    std::uint8_t head[8];
    if (!read(0, 8, head)) return std::nullopt;
    Ifd ifd;
    if (head[0] == 'I' && head[1] == 'I') ifd.little_endian = true;
    else if (head[0] == 'M' && head[1] == 'M') ifd.little_endian = false;
    else return std::nullopt;
    if (ifd.u16(head + 2) != 42) return std::nullopt;
    const std::uint64_t offset = ifd.u32(head + 4);
    std::uint8_t count_bytes[2];
    if (!read(offset, 2, count_bytes)) return std::nullopt;
    // Entries beyond the cap are ignored, which also bounds the table allocated from a count the
    // file supplies.
    const std::size_t count = std::min<std::size_t>(ifd.u16(count_bytes), k_max_ifd_entries);
    if (count == 0) return std::nullopt;
    std::vector<std::uint8_t> table(count * 12);
    if (!read(offset + 2, table.size(), table.data())) return std::nullopt;
    ifd.entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = table.data() + i * 12;
        IfdEntry& e = ifd.entries[i];
        e.tag = ifd.u16(p);
        e.type = ifd.u16(p + 2);
        e.count = ifd.u32(p + 4);
        // Kept as raw bytes because their meaning depends on the type: either the value itself or
        // the offset of a longer one.
        std::memcpy(e.value.data(), p + 8, 4);
    }
    return ifd;
}

auto ifd_rational(const Ifd& ifd, const IfdEntry& entry, const ByteReader& read) -> std::optional<double> {
    if (entry.type != k_type_rational) return std::nullopt;
    std::uint8_t pair[8];
    if (!read(ifd.u32(entry.value.data()), 8, pair)) return std::nullopt;
    const std::uint32_t num = ifd.u32(pair), den = ifd.u32(pair + 4);
    if (den == 0) return std::nullopt;
    return static_cast<double>(num) / static_cast<double>(den);
}

auto ifd_real(const Ifd& ifd, const IfdEntry& entry, const ByteReader& read) -> std::optional<double> {
    switch (entry.type) {
        case k_type_rational: return ifd_rational(ifd, entry, read);
        case k_type_float: return static_cast<double>(std::bit_cast<float>(ifd.u32(entry.value.data())));
        case k_type_double: {
            std::uint8_t b[8];
            if (!read(ifd.u32(entry.value.data()), 8, b)) return std::nullopt;
            // A double does not fit the entry's 4 bytes, so they hold its offset. Its high half
            // comes second in little-endian files and first in the others.
            const std::uint64_t hi = ifd.u32(ifd.little_endian ? b + 4 : b);
            const std::uint64_t lo = ifd.u32(ifd.little_endian ? b : b + 4);
            return std::bit_cast<double>((hi << 32) | lo);
        }
        default: return std::nullopt;
    }
}

auto parse_exif_resolution(std::span<const std::uint8_t> payload) -> std::optional<std::pair<double, double>> {
    const ByteReader read = memory_reader(payload);
    const auto ifd = read_first_ifd(read);
    if (!ifd) return std::nullopt;
    const IfdEntry* xe = ifd->find(k_tag_x_resolution);
    const IfdEntry* ye = ifd->find(k_tag_y_resolution);
    if (!xe || !ye) return std::nullopt;
    const auto x = ifd_rational(*ifd, *xe, read), y = ifd_rational(*ifd, *ye, read);
    if (!x || !y || !(*x > 0) || !(*y > 0)) return std::nullopt;
    // Exif has no "no unit": anything but centimetres is taken as inches.
    const double f = unit_of(*ifd).value_or(2) == 3 ? 2.54 : 1.0;
    return std::pair{*x * f, *y * f};
}

auto tiff_resolution(const ByteReader& read) -> std::optional<std::pair<double, double>> {
    const auto ifd = read_first_ifd(read);
    if (!ifd) return std::nullopt;
    const IfdEntry* xe = ifd->find(k_tag_x_resolution);
    const IfdEntry* ye = ifd->find(k_tag_y_resolution);
    if (!xe || !ye) return std::nullopt;
    const auto x = ifd_real(*ifd, *xe, read), y = ifd_real(*ifd, *ye, read);
    // Written as a negated comparison so that a NaN from a float or double field is refused too.
    if (!x || !y || !(*x > 0) || !(*y > 0)) return std::nullopt;
    const auto unit = unit_of(*ifd);
    // Unit 1 means the values give only an aspect ratio, not a physical size. A missing unit
    // compares unequal to both 1 and 3 and so counts as inches.
    if (unit == 1) return std::nullopt;
    const double f = unit == 3 ? 2.54 : 1.0;
    return std::pair{*x * f, *y * f};
}

}  // namespace pv::image_detail
