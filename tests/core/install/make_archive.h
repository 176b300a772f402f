#pragma once
// Archives made in the test: libarchive's writer for what it can write, and
// raw zip bytes for what no writer makes on purpose.

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace pv::test {

struct Entry {
    std::string name;
    std::string data;
    unsigned type = AE_IFREG;  // AE_IFDIR, AE_IFLNK, AE_IFIFO, ...
    unsigned perm = 0644;
    std::string link;          // target of a symbolic or hard link
};

enum class Format { Zip, SevenZ, Tar };
enum class Filter { None, Gzip, Xz };

// Writes `entries` in order; fails the process on a writer error, which is a
// broken test and not a result.
inline void make_archive(const std::filesystem::path& path, Format format, Filter filter,
                         const std::vector<Entry>& entries, const char* options = nullptr) {
    struct archive* a = archive_write_new();
    switch (format) {
        case Format::Zip: archive_write_set_format_zip(a); break;
        case Format::SevenZ: archive_write_set_format_7zip(a); break;
        case Format::Tar: archive_write_set_format_pax_restricted(a); break;
    }
    switch (filter) {
        case Filter::None: break;
        case Filter::Gzip: archive_write_add_filter_gzip(a); break;
        case Filter::Xz: archive_write_add_filter_xz(a); break;
    }
    if (options != nullptr && archive_write_set_options(a, options) != ARCHIVE_OK) std::abort();
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) std::abort();
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        archive_entry_set_mtime(entry, 1700000000, 0);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.link.empty() && e.type == AE_IFREG) archive_entry_set_hardlink(entry, e.link.c_str());
        if (e.type == AE_IFREG && e.link.empty()) archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        if (archive_write_header(a, entry) != ARCHIVE_OK) std::abort();
        if (!e.data.empty() && archive_write_data(a, e.data.data(), e.data.size()) < 0) std::abort();
        archive_entry_free(entry);
    }
    if (archive_write_close(a) != ARCHIVE_OK) std::abort();
    archive_write_free(a);
}

// A zip written byte by byte, every entry stored. Each field that a test
// wants wrong can be set wrong.
struct RawZipEntry {
    std::string name;
    std::string data;
    std::uint8_t host = 3;  // Unix
    std::uint32_t external = 0100644u << 16;
    std::uint16_t flags = 0;
    std::string cd_name;            // when set, the central directory says this instead
    std::uint32_t repeat_in_cd = 1;  // records in the central directory for this header
    std::optional<std::uint32_t> cd_compressed;
    std::optional<std::uint32_t> cd_uncompressed;
    std::optional<std::uint32_t> crc;  // when set, written instead of the real one
};

inline auto raw_zip(const std::vector<RawZipEntry>& entries) -> std::string {
    std::string out;
    const auto put16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    const auto put32 = [&](std::string& s, std::uint32_t v) {
        put16(s, v & 0xFFFF);
        put16(s, v >> 16);
    };
    std::string cd;
    std::uint32_t records = 0;
    for (const auto& e : entries) {
        const auto crc = e.crc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto size = static_cast<std::uint32_t>(e.data.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, 0);  // stored
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.data;
        for (std::uint32_t r = 0; r < e.repeat_in_cd; ++r) {
            const std::string& name = e.cd_name.empty() ? e.name : e.cd_name;
            put32(cd, 0x02014b50);
            put16(cd, (static_cast<std::uint32_t>(e.host) << 8) | 20);
            put16(cd, 20);
            put16(cd, e.flags);
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0x21);
            put32(cd, crc);
            put32(cd, e.cd_compressed.value_or(size));
            put32(cd, e.cd_uncompressed.value_or(size));
            put16(cd, static_cast<std::uint32_t>(name.size()));
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0);
            put32(cd, e.external);
            put32(cd, offset);
            cd += name;
            ++records;
        }
    }
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += cd;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, records);
    put16(out, records);
    put32(out, static_cast<std::uint32_t>(cd.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

}  // namespace pv::test
