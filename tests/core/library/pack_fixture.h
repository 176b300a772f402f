/*
 * raw_zip builds an archive as a string in one pass: local headers and data go straight to the
 * output, while the matching central records gather in a second string that is appended before the
 * end record. It checks nothing, so a test can make archives that contradict themselves.
 * read_central_directory goes the other way and lists the records of a finished archive, which
 * slurp can load from disk.
 */
#pragma once
// Packs made byte by byte for the exchange tests: stored members with any
// name bytes, flags, modes and repeats, and a reader of the central directory
// that shows what a writer put there.

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace pv::test {

// The defaults describe an ordinary file, so a test names just what is odd about its member.
struct ZipMember {
    std::string name;  // raw bytes as stored
    std::string data;
    bool utf8 = true;
    std::uint32_t mode = 0100644;  // Unix type and permissions
    // Changes the headers alone: with data "abc" and 1000 declared, both headers say 1000 while
    // three bytes follow.
    std::optional<std::uint32_t> declared = {};  // sizes the headers claim, when they lie
};

// Low byte first; bits above the sixteenth are dropped. 0x0800 becomes 00 08.
inline void put16(std::string& b, std::uint32_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char((v >> 8) & 0xFF));
}
inline void put32(std::string& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline auto raw_zip(const std::vector<ZipMember>& members) -> std::string {
    std::string out, central;
    for (const auto& m : members) {
        // Covers the real data, also when the declared size differs from it.
        const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), uInt(m.data.size())));
        // Taken before the local header is appended, because the central record points back to
        // that header's start.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t flags = m.utf8 ? 0x0800 : 0;
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, flags);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        const auto size = m.declared.value_or(std::uint32_t(m.data.size()));
        // Compressed and uncompressed size are equal, as members are stored uncompressed.
        put32(out, size);
        put32(out, size);
        put16(out, std::uint32_t(m.name.size()));
        put16(out, 0);
        out += m.name;
        out += m.data;
        put32(central, 0x02014b50);
        put16(central, (3 << 8) | 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, std::uint32_t(m.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The mode belongs in the upper half of the external attributes: 0100644 is 0x81A4 and is
        // written as 0x81A40000.
        put32(central, m.mode << 16);
        put32(central, offset);
        central += m.name;
    }
    // Must be read before the central records are appended, while the output still ends where they
    // will begin.
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, std::uint32_t(members.size()));
    put16(out, std::uint32_t(members.size()));
    put32(out, std::uint32_t(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

// One central directory record as written.
struct CentralRecord {
    std::string name;
    std::uint16_t flags = 0, method = 0, time = 0, date = 0;
    std::uint32_t external = 0;
    std::uint64_t size = 0;
    bool zip64 = false;
};

// Finds records by their signature at any position, without the end record, so the member data
// must not contain that signature.
inline auto read_central_directory(const std::string& zip) -> std::vector<CentralRecord> {
    // The casts to uint8_t keep bytes from 0x80 up from turning negative where char is signed.
    auto u16 = [&](std::size_t p) { return std::uint16_t(std::uint8_t(zip[p]) | std::uint8_t(zip[p + 1]) << 8); };
    auto u32 = [&](std::size_t p) { return std::uint32_t(u16(p)) | std::uint32_t(u16(p + 2)) << 16; };
    std::vector<CentralRecord> out;
    for (std::size_t p = 0; p + 46 <= zip.size(); ++p) {
        if (u32(p) != 0x02014b50) continue;
        CentralRecord r;
        r.flags = u16(p + 8);
        r.method = u16(p + 10);
        r.time = u16(p + 12);
        r.date = u16(p + 14);
        r.size = u32(p + 24);
        const std::size_t name_len = u16(p + 28), extra_len = u16(p + 30);
        r.external = u32(p + 38);
        r.name = zip.substr(p + 46, name_len);
        // Each extra block is an id, a length and that many bytes, so a block of length 16 moves e
        // on by 20.
        for (std::size_t e = p + 46 + name_len; e + 4 <= p + 46 + name_len + extra_len;) {
            if (u16(e) == 0x0001) r.zip64 = true;
            e += 4 + u16(e + 2);
        }
        out.push_back(std::move(r));
        // One less than the record's length, because the loop's ++p adds the last byte.
        p += 45 + name_len + extra_len;
    }
    return out;
}

// Binary mode keeps the bytes as they are; a file that cannot be opened gives an empty string.
inline auto slurp(const std::filesystem::path& p) -> std::string {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace pv::test
