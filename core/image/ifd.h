#pragma once
// A walker of the first directory of a TIFF structure, for the Exif block of a
// JPEG and for TIFF files themselves; every offset is checked against the
// bytes there are, and at most 200 entries are looked at.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace pv::image_detail {

// Reads `length` bytes at `offset`; false when they are not all there.
using ByteReader = std::function<bool(std::uint64_t offset, std::size_t length, std::uint8_t* out)>;

struct IfdEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::array<std::uint8_t, 4> value{};  // the value itself, or the offset of it
};

struct Ifd {
    bool little_endian = true;
    std::vector<IfdEntry> entries;
    auto find(std::uint16_t tag) const -> const IfdEntry*;
    auto u16(const std::uint8_t* p) const -> std::uint16_t;
    auto u32(const std::uint8_t* p) const -> std::uint32_t;
};

inline constexpr std::size_t k_max_ifd_entries = 200;

// The byte order, the value 42 and the first directory; none when any part of
// it lies outside the bytes, and none for a directory of 0 entries.
auto read_first_ifd(const ByteReader& read) -> std::optional<Ifd>;

// A RATIONAL entry's value (numerator over a non-zero denominator).
auto ifd_rational(const Ifd& ifd, const IfdEntry& entry, const ByteReader& read) -> std::optional<double>;
// FLOAT, DOUBLE or RATIONAL; nothing for any other type.
auto ifd_real(const Ifd& ifd, const IfdEntry& entry, const ByteReader& read) -> std::optional<double>;

// Resolution in dots per inch from the TIFF structure inside an Exif payload.
auto parse_exif_resolution(std::span<const std::uint8_t> payload) -> std::optional<std::pair<double, double>>;

// Resolution in dots per inch from a TIFF file's first directory, taking only
// real-valued entry types; none for ResolutionUnit 1.
auto tiff_resolution(const ByteReader& read) -> std::optional<std::pair<double, double>>;

auto memory_reader(std::span<const std::uint8_t> bytes) -> ByteReader;

}  // namespace pv::image_detail
