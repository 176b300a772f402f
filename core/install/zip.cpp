// The zip reader. libarchive's seekable reader gives the data; the central
// directory is read here as well, because only it has the entry count, the
// raw name bytes and the declared compressed size. libarchive visits the
// entries by local-header offset, so the records are paired with its entries
// in that order, and any disagreement refuses the archive.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/install/extract.h"
#include "core/install/reader_support.h"
#include "core/platform/file_io.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

using install_detail::ArchivePtr;

// Signatures are written as `le32` returns them: the file bytes 50 4B 05 06 read as 0x06054b50.
constexpr std::uint32_t k_eocd_sig = 0x06054b50;
constexpr std::uint32_t k_zip64_locator_sig = 0x07064b50;
constexpr std::uint32_t k_zip64_eocd_sig = 0x06064b50;
constexpr std::uint32_t k_cd_sig = 0x02014b50;
// This size and the next cover only the fixed part of a record; the comment, or the name, extra
// field and comment, follow it with lengths of their own.
constexpr std::size_t k_eocd_size = 22;
constexpr std::size_t k_cd_record_size = 46;
constexpr std::uint64_t k_bomb_floor = 67108864;  // 64 MiB
constexpr std::uint8_t k_host_dos = 0;
constexpr std::uint8_t k_host_unix = 3;

// The upper half of code page 437.
constexpr char16_t k_cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// One record of the central directory.
struct CdRecord {
    // The bytes as stored, not necessarily UTF-8. They are compared with libarchive's name before
    // any decoding.
    std::string raw_name;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    // The key that pairs a record with libarchive's entry.
    std::uint64_t local_offset = 0;
    std::uint8_t host = 0;
    // The upper 16 bits can hold a Unix mode, the low bits DOS attributes; `zip_mode` decides
    // which to use.
    std::uint32_t external = 0;
};

// Zip fields are little-endian and can start at any address, so they are put together byte by byte
// rather than through a cast pointer.
auto le16(const unsigned char* p) -> std::uint16_t { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
auto le32(const unsigned char* p) -> std::uint32_t {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
auto le64(const unsigned char* p) -> std::uint64_t {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

auto invalid(std::string text) -> ArchiveError { return ArchiveError::Invalid{std::move(text)}; }

// Delivers exactly `size` bytes or an error, so callers may index the whole buffer without
// checking its length again.
auto read_at(int fd, std::uint64_t offset, std::size_t size, std::vector<unsigned char>& out, const std::filesystem::path& path)
    -> std::expected<void, ArchiveError> {
    out.resize(size);
    auto got = pread_full(fd, out.data(), size, offset);
    if (!got) return std::unexpected(io_error_read(path, std::move(got).error()));
    if (*got < size) return std::unexpected(invalid("Zip: Datei endet vorzeitig"));
    return {};
}

// The ZIP64 extra field replaces exactly the fields that hold their maximum.
auto apply_zip64_extra(CdRecord& r, const unsigned char* extra, std::size_t length, bool big_uncompressed,
                       bool big_compressed, bool big_offset) -> bool {
    std::size_t pos = 0;
    while (pos + 4 <= length) {
        const std::uint16_t id = le16(extra + pos);
        const std::uint16_t size = le16(extra + pos + 2);
        // A block that claims more bytes than the extra field has makes the record invalid, even
        // when no ZIP64 value is needed.
        if (pos + 4 + size > length) return false;
        if (id == 0x0001) {
            const unsigned char* p = extra + pos + 4;
            std::size_t left = size;
            const auto take = [&](std::uint64_t& field) {
                if (left < 8) return false;
                field = le64(p);
                p += 8;
                left -= 8;
                return true;
            };
            // The values have a fixed order but no labels, and only the replaced ones are present.
            // If only the offset is at its maximum, the first 8 bytes are the offset; reading a
            // size there would shift everything.
            if (big_uncompressed && !take(r.uncompressed)) return false;
            if (big_compressed && !take(r.compressed)) return false;
            if (big_offset && !take(r.local_offset)) return false;
            return true;
        }
        pos += 4 + size;
    }
    // Without a ZIP64 block the record is acceptable only if no field held its maximum, since that
    // maximum is then a marker with no value behind it.
    return !(big_uncompressed || big_compressed || big_offset);
}

// Works backwards from the end of the file: end record, optional ZIP64 end record, then the
// directory they point to. Offsets and sizes are checked against the file before they are used to
// read. The records come back in directory order.
auto read_central_directory(int fd, const std::filesystem::path& path) -> std::expected<std::vector<CdRecord>, ArchiveError> {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(io_error_read(path, SystemError::last_os_error()));
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    if (file_size < k_eocd_size) return std::unexpected(invalid("Zip: kein Ende des Inhaltsverzeichnisses"));
    // The end record is 22 bytes plus a comment of at most 65535, so it must start within the last
    // 65557 bytes.
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, k_eocd_size + 65535);
    std::vector<unsigned char> tail;
    PV_TRY(read_at(fd, file_size - tail_size, tail_size, tail, path));
    std::optional<std::size_t> found;
    // Searches from the back, and the decrement happens before the body: a 22-byte tail starts
    // with `pos` at 1 and tests only position 0. A signature counts only if the comment length
    // after it still fits in the file.
    for (std::size_t pos = tail.size() - k_eocd_size + 1; pos-- > 0;) {
        if (le32(tail.data() + pos) == k_eocd_sig && pos + k_eocd_size + le16(tail.data() + pos + 20) <= tail.size()) {
            found = pos;
            break;
        }
    }
    if (!found) return std::unexpected(invalid("Zip: kein Ende des Inhaltsverzeichnisses"));
    const unsigned char* eocd = tail.data() + *found;
    const std::uint64_t eocd_at = file_size - tail_size + *found;
    std::uint64_t count = le16(eocd + 10);
    std::uint64_t cd_size = le32(eocd + 12);
    std::uint64_t cd_offset = le32(eocd + 16);
    if (le16(eocd + 4) != 0 || le16(eocd + 6) != 0 || le16(eocd + 8) != le16(eocd + 10)) {
        // A count of 0xFFFF is let through because it can mark a ZIP64 archive, whose real count
        // stands in the other end record.
        if (count != 0xFFFF) return std::unexpected(invalid("Zip: mehrteilige Archive werden nicht unterstützt"));
    }
    std::uint64_t cd_end_limit = eocd_at;
    // The ZIP64 locator is 20 bytes long and sits directly before the end record. It is recognised
    // by its signature alone, whether or not the 32-bit values are at their maximum.
    if (eocd_at >= 20) {
        std::vector<unsigned char> locator;
        PV_TRY(read_at(fd, eocd_at - 20, 20, locator, path));
        if (le32(locator.data()) == k_zip64_locator_sig) {
            const std::uint64_t record_at = le64(locator.data() + 8);
            // The 56 fixed bytes of the ZIP64 record must end before the locator: with the end
            // record at 1000 the locator starts at 980, so 924 is the last valid start. The first
            // comparison keeps the subtraction from wrapping.
            if (record_at > eocd_at - 20 || eocd_at - 20 - record_at < 56) {
                return std::unexpected(invalid("Zip: ZIP64-Endeintrag außerhalb der Datei"));
            }
            std::vector<unsigned char> record;
            PV_TRY(read_at(fd, record_at, 56, record, path));
            if (le32(record.data()) != k_zip64_eocd_sig) {
                return std::unexpected(invalid("Zip: ZIP64-Endeintrag fehlt"));
            }
            count = le64(record.data() + 32);
            cd_size = le64(record.data() + 40);
            cd_offset = le64(record.data() + 48);
            cd_end_limit = record_at;
        }
    }
    // Subtracting instead of adding avoids overflow with huge 64-bit values. With a limit of 1000
    // and an offset of 900, a size of 100 passes and 101 is refused.
    if (cd_offset > cd_end_limit || cd_size > cd_end_limit - cd_offset) {
        return std::unexpected(invalid("Zip: Inhaltsverzeichnis außerhalb der Datei"));
    }
    // Each record needs at least 46 bytes, so a directory of 460 bytes can hold 10. This bounds
    // the count before `reserve` allocates for it.
    if (count > cd_size / k_cd_record_size) return std::unexpected(invalid("Zip: Inhaltsverzeichnis zu kurz"));
    std::vector<unsigned char> cd;
    PV_TRY(read_at(fd, cd_offset, static_cast<std::size_t>(cd_size), cd, path));
    std::vector<CdRecord> records;
    records.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (cd.size() - pos < k_cd_record_size || le32(cd.data() + pos) != k_cd_sig) {
            return std::unexpected(invalid("Zip: beschädigter Eintrag im Inhaltsverzeichnis"));
        }
        const unsigned char* h = cd.data() + pos;
        const std::size_t name_len = le16(h + 28);
        const std::size_t extra_len = le16(h + 30);
        const std::size_t comment_len = le16(h + 32);
        // Together with the check above, this keeps `pos` from passing the end of `cd`, so the
        // subtractions in both checks cannot wrap.
        if (cd.size() - pos - k_cd_record_size < name_len + extra_len + comment_len) {
            return std::unexpected(invalid("Zip: beschädigter Eintrag im Inhaltsverzeichnis"));
        }
        CdRecord r;
        r.host = h[5];
        r.compressed = le32(h + 20);
        r.uncompressed = le32(h + 24);
        r.external = le32(h + 38);
        r.local_offset = le32(h + 42);
        r.raw_name.assign(reinterpret_cast<const char*>(h + k_cd_record_size), name_len);
        if (!apply_zip64_extra(r, h + k_cd_record_size + name_len, extra_len, r.uncompressed == 0xFFFFFFFF,
                               r.compressed == 0xFFFFFFFF, r.local_offset == 0xFFFFFFFF)) {
            return std::unexpected(invalid("Zip: beschädigtes ZIP64-Zusatzfeld"));
        }
        records.push_back(std::move(r));
        pos += k_cd_record_size + name_len + extra_len + comment_len;
    }
    return records;
}

auto cp437_name(std::string_view raw) -> std::string {
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // ASCII bytes stay as they are; others index the table from 0x80, so 0x81 takes entry 1,
        // 0x00FC. Some characters need three bytes in UTF-8, so the reserved double size is only
        // an estimate.
        if (byte < 0x80) {
            out += c;
        } else {
            append_utf8(out, k_cp437_high[byte - 0x80]);
        }
    }
    return out;
}

// Gives a Unix mode, or nothing when the record carries no usable attributes.
auto zip_mode(const CdRecord& r, bool folder) -> std::optional<std::uint32_t> {
    if (r.external == 0) return std::nullopt;
    const std::uint32_t upper = r.external >> 16;
    // The mask keeps the file type and the rwx bits but drops setuid, setgid and sticky: 0104755
    // becomes 0100755.
    if (r.host == k_host_unix || upper != 0) return upper & 0170777;
    if (r.host != k_host_dos) return std::nullopt;
    std::uint32_t mode = folder ? 040775 : 0100664;
    // Clears the write bits and keeps the type: 0100664 becomes 0100444, and 040775 becomes
    // 040555.
    if ((r.external & 0x01) != 0) mode &= 0140555;  // read-only
    return mode;
}

// libarchive turns backslashes into slashes and appends "/" to a folder name
// that lacks it; otherwise the names must be the same bytes.
auto same_name(const char* from_reader, const std::string& raw) -> bool {
    if (from_reader == nullptr) return false;
    std::string expected = raw;
    std::replace(expected.begin(), expected.end(), '\\', '/');
    const std::string_view name(from_reader);
    // "a\b" matches "a/b", and "docs" matches "docs/"; a name that differs in any other way does
    // not pass.
    return name == expected || (name.size() == expected.size() + 1 && name.back() == '/' && name.starts_with(expected));
}

}  // namespace

auto extract_zip(ExtractContext& ctx, const std::filesystem::path& archive_path) -> std::expected<void, ArchiveError> {
    auto opened = open_fd(archive_path, O_RDONLY);
    if (!opened) return std::unexpected(io_error_read(archive_path, std::move(opened).error()));
    // Owns the descriptor for both the directory read and libarchive, which does not close a
    // descriptor it was given. It is declared before the archive and so outlives it.
    const UniqueFd file = std::move(*opened);
    auto records = PV_TRY(read_central_directory(file.get(), archive_path));
    ctx.total_entries = records.size();
    // Puts the records in libarchive's visiting order, so that index `i` below means the same
    // entry on both sides: directory offsets 500, 0, 200 become 0, 200, 500.
    std::stable_sort(records.begin(), records.end(),
                     [](const CdRecord& a, const CdRecord& b) { return a.local_offset < b.local_offset; });
    for (std::size_t i = 1; i < records.size(); ++i) {
        // Two records with one offset would have no definite partner. After the sort such records
        // are neighbours, so comparing adjacent ones is enough.
        if (records[i].local_offset == records[i - 1].local_offset) {
            return std::unexpected(invalid("Zip: zwei Einträge des Inhaltsverzeichnisses teilen einen Kopf"));
        }
    }

    // libarchive does not take an archive without entries as a zip.
    if (records.empty()) return {};
    const install_detail::Utf8LocaleScope utf8;
    const ArchivePtr a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_fd(a.get(), file.get(), 8192) != ARCHIVE_OK) {
        return std::unexpected(invalid(install_detail::reader_error_text(a.get())));
    }
    for (std::size_t i = 0;; ++i) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) {
            // Fewer entries than records is refused here, more entries than records below.
            if (i != records.size()) return std::unexpected(invalid("Zip: Inhaltsverzeichnis und Einträge passen nicht zusammen"));
            break;
        }
        // A warning here is a disagreement between the directory and a local header.
        if (r != ARCHIVE_OK) return std::unexpected(invalid(install_detail::reader_error_text(a.get())));
        if (i >= records.size()) return std::unexpected(invalid("Zip: Inhaltsverzeichnis und Einträge passen nicht zusammen"));
        const CdRecord& record = records[i];
        const bool folder_name = !record.raw_name.empty() && (record.raw_name.back() == '/' || record.raw_name.back() == '\\');
        const auto mode = zip_mode(record, folder_name);
        // 0170000 selects the file type bits of the mode, and 0120000 is the symlink type.
        const bool link = mode && (*mode & 0170000) == 0120000;
        // libarchive reads a link's data as its target and reports size 0.
        const bool size_differs = !link && archive_entry_filetype(entry) != AE_IFLNK &&
                                  archive_entry_size_is_set(entry) != 0 &&
                                  static_cast<std::uint64_t>(archive_entry_size(entry)) != record.uncompressed;
        if (!same_name(archive_entry_pathname(entry), record.raw_name) || size_differs) {
            return std::unexpected(invalid("Zip: Inhaltsverzeichnis und Einträge passen nicht zusammen"));
        }

        // The bytes themselves decide, not a flag in the record: valid UTF-8 is kept, anything
        // else is read as code page 437. Plain ASCII names come out the same either way.
        const std::string name = is_valid_utf8(record.raw_name) ? record.raw_name : cp437_name(record.raw_name);
        const auto target = PV_TRY(check_entry_path(ctx, name));
        // `i` still advances for a skipped entry, so the pairing with the records holds.
        if (!target) continue;
        if (folder_name || name.ends_with('/')) {
            PV_TRY(extract_folder_entry(ctx, *target));
            continue;
        }
        // Unlike in the tar reader, links are refused here whatever `ctx.allow_symlinks` says.
        if (link) return std::unexpected(ArchiveError::UnsafeEntry{entry_display_name(name), UnsafeEntryReason::SymlinkEscape});
        // On the declared sizes, so a bomb is refused before a byte is inflated.
        const std::uint64_t packed = std::max<std::uint64_t>(record.compressed, 1);
        std::uint64_t expands_to = 0;
        // If the product overflows, the allowed size is beyond 64 bits and the entry passes this
        // test. With a `max_ratio` of 100, 1000000 packed bytes allow 100000000, so a declared
        // 200000000 is refused. Entries of up to 64 MiB are not tested, however well they
        // compress.
        if (record.uncompressed > k_bomb_floor && !__builtin_mul_overflow(packed, ctx.limits.max_ratio, &expands_to) &&
            expands_to < record.uncompressed) {
            return std::unexpected(ArchiveError::TooLarge{ctx.limits.max_unpacked_bytes});
        }
        install_detail::ArchiveDataReader data(a.get());
        // An empty `mode` tells the writer that the archive gave no permissions.
        PV_TRY(write_entry(ctx, target->target, data, record.uncompressed, mode));
    }
    return {};
}

}  // namespace pv
