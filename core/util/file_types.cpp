/*
 * Answers two separate questions about a file: what its name suggests and what its first bytes
 * prove. The name route reduces a path to its last component, lower-cases the ending and looks it
 * up in small tables of types and programs. The content route cuts the given bytes to a fixed head
 * and tries an ordered table of checks, where the first match decides. Those checks share
 * bounds-checked readers, so short or damaged input makes a check fail instead of reading past the
 * end. Nothing here opens a file or keeps state; text views taken from the head live only as long
 * as the caller's bytes.
 */
#include "core/util/file_types.h"

#include "core/util/path_text.h"
#include "core/util/persisted_files.h"
#include "core/util/unicode.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace pv {
namespace {

constexpr std::string_view k_octet_stream = "application/octet-stream";

// Keys are lower case and have no dot. The row count has to match the rows: a count too high would
// fill up with empty keys, and an empty extension would then find an empty type instead of the
// fallback.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> k_mime_types{{
    {"md", "text/plain"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"kra", "application/x-krita"},
    {"ora", "image/openraster"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"xcf", "image/x-xcf"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"obj", "model/obj"},
    {"stl", "model/stl"},
    {"blend", "application/x-blender"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"kdenlive", "application/x-kdenlive"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"csv", "text/plain"},
    {"json", "application/json"},
}};

// As above, a spare empty row would match, here for a name that ends in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> k_programs{{
    {"kra", "krita"},
    {"svg", "inkscape"},
    {"blend", "blender"},
    {"kdenlive", "kdenlive"},
}};

// The last component when it is a name; none for "", "/" and a trailing "..".
auto last_name(const std::filesystem::path& path) -> std::optional<std::string> {
    auto parts = path_components(path);
    if (parts.empty() || parts.back() == "/" || parts.back() == "..") return std::nullopt;
    return std::move(parts.back());
}

}  // namespace

// The comparison is exact, so "PNG" gets the fallback while "png" gets image/png; callers lower
// the case first, as mime_for_path does.
auto mime_for_extension(std::string_view extension) -> std::string_view {
    for (const auto& [key, mime] : k_mime_types) {
        if (key == extension) return mime;
    }
    return k_octet_stream;
}

auto lowercase_extension(const std::filesystem::path& path) -> std::string {
    const auto name = last_name(path);
    if (!name) return {};
    const size_t dot = name->rfind('.');
    // A dot in first place marks a hidden file, not an ending: ".png" has no extension. "a.tar.gz"
    // gives "gz", and "name." gives an empty text.
    if (dot == std::string::npos || dot == 0) return {};
    return to_lower_full(std::string_view(*name).substr(dot + 1));
}

auto mime_for_path(const std::filesystem::path& path) -> std::string_view {
    return mime_for_extension(lowercase_extension(path));
}

// Looks up the program by the last ending, after ruling out the two document kinds whose names are
// tested as suffixes. That test has to come first, because the table below sees only what follows
// the last dot.
auto program_for_file(std::string_view path) -> std::optional<std::string_view> {
    const auto name = last_name(std::filesystem::path(path));
    if (!name) return std::nullopt;
    const std::string lower = to_lower_full(*name);
    if (lower.ends_with(persisted(PersistedFile::MockupDocument).name) ||
        lower.ends_with(persisted(PersistedFile::SocialDocument).name))
        return std::nullopt;
    const size_t dot = lower.rfind('.');
    // A name without a dot counts as its own ending, so a file called just "svg" maps to inkscape,
    // and so does ".svg". lowercase_extension returns an empty text for both.
    const std::string_view ending = dot == std::string::npos ? std::string_view(lower)
                                                             : std::string_view(lower).substr(dot + 1);
    for (const auto& [key, program] : k_programs) {
        if (key == ending) return program;
    }
    return std::nullopt;
}

// --- The type by content.

namespace {

using Bytes = std::span<const std::uint8_t>;

// std::string_view literals with embedded NUL bytes need their length spelled.
template <std::size_t N>
constexpr auto raw(const char (&s)[N]) -> std::string_view {
    // N includes the NUL that ends the literal: raw("\0asm") has N = 5 and yields 4 bytes.
    // Converted without this helper, the same literal would stop at its first NUL and become an
    // empty magic, which matches every input.
    return {s, N - 1};
}


// True when all of `magic` stands at `offset`. The offset is tested first so that the subtraction
// cannot wrap: with 10 bytes, offset 8 and a magic of 4, the 2 bytes left are too few. Chars are
// cast before comparing because a signed char holding 0xFF would be -1 and never equal the byte
// 255.
auto at(Bytes b, std::size_t offset, std::string_view magic) -> bool {
    if (offset > b.size() || b.size() - offset < magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char m, std::uint8_t v) { return static_cast<std::uint8_t>(m) == v; });
}

auto starts(Bytes b, std::string_view magic) -> bool { return at(b, 0, magic); }

auto starts_any(Bytes b, std::initializer_list<std::string_view> magics) -> bool {
    return std::any_of(magics.begin(), magics.end(), [&](std::string_view m) { return starts(b, m); });
}

// Past the end this reads as zero, which lets the integer readers below take any offset without a
// check of their own. A field that is cut off therefore looks like a small or zero value, not like
// an error.
auto byte(Bytes b, std::size_t i) -> std::uint8_t { return i < b.size() ? b[i] : 0; }

// Low byte first: the bytes 34 12 read as 0x1234.
auto le16(Bytes b, std::size_t i) -> std::uint32_t { return byte(b, i) | (byte(b, i + 1) << 8); }
auto le32(Bytes b, std::size_t i) -> std::uint32_t {
    return le16(b, i) | (static_cast<std::uint32_t>(le16(b, i + 2)) << 16);
}
// High byte first: the bytes 12 34 read as 0x1234.
auto be16(Bytes b, std::size_t i) -> std::uint32_t { return (byte(b, i) << 8) | byte(b, i + 1); }
auto be32(Bytes b, std::size_t i) -> std::uint32_t {
    return (be16(b, i) << 16) | be16(b, i + 2);
}

// A view into the head, shortened where the head ends: 8 bytes asked for at offset 10 of 12 give
// 2. A name that is cut off thus compares unequal to the full one.
auto text(Bytes b, std::size_t offset, std::size_t len) -> std::string_view {
    if (offset >= b.size()) return {};
    len = std::min(len, b.size() - offset);
    return {reinterpret_cast<const char*>(b.data() + offset), len};
}

// --- ISO base media files (mp4, mov, heif, ...): the "ftyp" box names brands.

struct Brands {
    std::string_view major;
    std::vector<std::string_view> compatible;
};

// The box starts with a 4-byte big-endian size, then "ftyp", the major brand at 8, a minor version
// at 12 and the compatible brands from 16 on. The version is skipped because it is a number, not a
// brand.
auto ftyp_brands(Bytes b) -> std::optional<Brands> {
    if (!at(b, 4, "ftyp") || b.size() < 12) return std::nullopt;
    Brands brands{text(b, 8, 4), {}};
    // A box may claim to be longer than the head, so its size is clipped. A size of 24 gives the
    // brands at 16 and 20; a size below 20 gives none, though the major brand still counts.
    std::size_t end = std::min<std::size_t>(be32(b, 0), b.size());
    for (std::size_t i = 16; i + 4 <= end; i += 4) brands.compatible.push_back(text(b, i, 4));
    return brands;
}

auto brand_in(std::string_view brand, std::initializer_list<std::string_view> set) -> bool {
    return std::find(set.begin(), set.end(), brand) != set.end();
}

auto ftyp_major_in(Bytes b, std::initializer_list<std::string_view> set) -> bool {
    auto brands = ftyp_brands(b);
    return brands && brand_in(brands->major, set);
}

auto has_avif_brand(const Brands& brands) -> bool {
    return std::any_of(brands.compatible.begin(), brands.compatible.end(),
                       [](std::string_view c) { return c == "avif" || c == "avis"; });
}

// An AVIF file often declares the generic image brand "mif1" as its major
// brand; its compatible brands tell it apart from HEIF.
auto is_heif(Bytes b) -> bool {
    auto brands = ftyp_brands(b);
    if (!brands) return false;
    // These major brands settle the matter alone; the generic ones below need the compatible
    // brands as well, and is_avif asks the opposite question of them, so a file never passes both
    // checks.
    if (brand_in(brands->major, {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs"})) return true;
    return brand_in(brands->major, {"mif1", "msf1"}) && !has_avif_brand(*brands);
}

auto is_avif(Bytes b) -> bool {
    auto brands = ftyp_brands(b);
    if (!brands) return false;
    if (brand_in(brands->major, {"avif", "avis"})) return true;
    return brand_in(brands->major, {"mif1", "msf1"}) && has_avif_brand(*brands);
}

// Looks at the major brand alone. Brands are four characters, padded with spaces as in "F4V ". The
// "M4V " and "M4A " families are absent on purpose of the table, where they have rows and types of
// their own.
auto is_mp4(Bytes b) -> bool {
    return ftyp_major_in(b, {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41",
                             "mp42", "mp4v", "mp71", "MSNV", "NDAS", "NDSC", "NDSH", "NDSM", "NDSP", "NDSS",
                             "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "F4V ", "F4P "});
}

auto is_quicktime(Bytes b) -> bool {
    if (ftyp_major_in(b, {"qt  "})) return true;
    // Files without an "ftyp" box begin directly with another atom, whose name follows its 4-byte
    // size.
    for (std::string_view atom : {"moov", "mdat", "wide", "free", "skip", "pnot"})
        if (at(b, 4, atom)) return true;
    return false;
}

// --- Zip containers: documents built on zip name themselves either by a
// stored first entry "mimetype" or by the folders their entries lie in.

constexpr std::string_view k_zip_local = "PK\x03\x04";
// A data descriptor: an optional signature, the CRC and two sizes of 4 bytes
// each, or of 8 for entries in the 64-bit format.
constexpr std::size_t k_min_zip_descriptor = 12;
// The minimum is a CRC and two 4-byte sizes without a signature; the maximum is a signature, a CRC
// and two 8-byte sizes, 4 + 4 + 8 + 8.
constexpr std::size_t k_max_zip_descriptor = 24;

// Besides the local header, an empty archive starts with the end record (05 06) and a split one
// with 07 08. Every document format built on zip also passes this check, so its row has to stand
// before the plain zip row.
auto is_zip(Bytes b) -> bool { return starts_any(b, {k_zip_local, "PK\x05\x06", "PK\x07\x08"}); }

// The content of a stored first entry named "mimetype", or empty.
auto zip_mimetype_entry(Bytes b) -> std::string_view {
    if (!starts(b, k_zip_local)) return {};
    // A local header has 30 fixed bytes: flags at 6, method at 8, compressed size at 18, name
    // length at 26 and extra length at 28. The name follows at 30, then the extra field, then the
    // data.
    std::size_t name_len = le16(b, 26), extra_len = le16(b, 28);
    // Only method 0, stored, leaves the type readable as plain text; a compressed entry is treated
    // as absent.
    if (text(b, 30, name_len) != "mimetype" || le16(b, 8) != 0) return {};
    std::size_t size = le32(b, 18);
    // With the 8 letters of "mimetype" and no extra field, the content starts at 38.
    std::size_t data = 30 + name_len + extra_len;
    // Size 0 means the writer put the sizes after the data; then the text
    // runs up to the next entry's header.
    if (size == 0) {
        std::string_view rest = text(b, data, 256);
        auto next = rest.find(k_zip_local);
        return next == std::string_view::npos ? rest : rest.substr(0, next);
    }
    return text(b, data, size);
}

// The whole content has to be equal; a type that merely begins with `mime` does not count.
auto zip_mimetype_is(Bytes b, std::string_view mime) -> bool { return zip_mimetype_entry(b) == mime; }

// Names of the entries whose local headers lie in the bytes, in file order.
auto zip_entry_names(Bytes b) -> std::vector<std::string_view> {
    std::vector<std::string_view> names;
    std::size_t offset = 0;
    // Walks from header to header and stops at the first place where none stands, such as the
    // central directory. The guard limits an archive of many tiny entries to 256 names.
    for (int guard = 0; guard < 256 && at(b, offset, k_zip_local); ++guard) {
        std::size_t name_len = le16(b, offset + 26), extra_len = le16(b, offset + 28);
        std::size_t size = le32(b, offset + 18);
        std::size_t name_at = offset + 30;
        // A name that runs past the head is dropped, not returned in part.
        if (name_at + name_len > b.size()) break;
        names.push_back(text(b, name_at, name_len));
        // A first entry "[Content_Types].xml" (19 letters) with no extra field and 300 bytes of
        // data puts the next header at 30 + 19 + 0 + 300 = 349.
        std::size_t next = name_at + name_len + extra_len + size;
        // Bit 3 of the flags announces a descriptor behind the data.
        const bool descriptor_follows = (le16(b, offset + 6) & 0x08) != 0;
        if (descriptor_follows && size == 0) {
            // The sizes stand only after the data: the entry runs up to the
            // next local header.
            std::string_view rest = text(b, name_at + name_len, b.size());
            auto found = rest.find(k_zip_local);
            if (found == std::string_view::npos) break;
            // The search began right after the name, so `found` already covers the extra field and
            // must not have its length added again.
            next = name_at + name_len + found;
        } else if (descriptor_follows) {
            // Sizes in the header and a descriptor after the data as well (how
            // libarchive writes): the descriptor is 12 to 24 bytes, with or
            // without its own signature, and the next header follows it.
            std::string_view descriptor = text(b, next, k_max_zip_descriptor + k_zip_local.size());
            auto found = descriptor.find(k_zip_local);
            // A header signature nearer than 12 bytes would lie inside the descriptor itself, so
            // the walk ends with the names found so far.
            if (found == std::string_view::npos || found < k_min_zip_descriptor) break;
            next += found;
        }
        // Each step has to move forward; a sum that wrapped in a narrow size_t would otherwise
        // lead back to earlier entries.
        if (next <= offset) break;
        offset = next;
    }
    return names;
}

// Needs both the content-type list and an entry under `folder`, in either order. Both names must
// lie within the head; if one comes later, the file falls through to the plain zip row.
auto is_ooxml(Bytes b, std::string_view folder) -> bool {
    if (!starts(b, k_zip_local)) return false;
    auto names = zip_entry_names(b);
    bool content_types = std::find(names.begin(), names.end(), "[Content_Types].xml") != names.end();
    bool in_folder = std::any_of(names.begin(), names.end(),
                                 [&](std::string_view n) { return n.starts_with(folder); });
    return content_types && in_folder;
}

// --- OLE compound files (doc, xls, ppt, msi share one container signature).

constexpr std::string_view k_ole = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Other covers a compound file of no known program; no row asks for it, and the general storage
// row near the table's end picks such files up.
enum class OleKind { Word, Excel, PowerPoint, Other };

// Reads the name of a 128-byte directory entry: up to 64 bytes of UTF-16, with the length in
// bytes, terminator included, at offset 64. "Book" has length 10. Characters beyond ASCII become
// '?', which is enough because the names compared are ASCII.
auto utf16le_name(Bytes entry_bytes, std::size_t offset) -> std::string {
    std::size_t len = std::min<std::size_t>(le16(entry_bytes, offset + 64), 64);
    std::string name;
    for (std::size_t i = 0; i + 1 < len; i += 2) {
        std::uint32_t unit = le16(entry_bytes, offset + i);
        if (unit == 0) break;
        name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return name;
}

auto ole_kind(Bytes b) -> OleKind {
    // First the stream names of the first directory sector, when it lies in
    // the bytes read.
    std::uint32_t shift = le16(b, 30);
    // The sector size is stored as a power of two: 9 means 512 bytes and 12 means 4096. Other
    // values skip the directory, which also keeps the shift below within range.
    if (shift == 9 || shift == 12) {
        std::size_t sector = std::size_t{1} << shift;
        // Sector 0 starts one sector into the file, after the header, hence the + 1: directory
        // sector 1 with 512-byte sectors lies at (1 + 1) * 512 = 1024.
        std::size_t dir = (static_cast<std::size_t>(le32(b, 48)) + 1) * sector;
        // Stops at the end of this one sector, 4 entries of 128 bytes in a 512-byte sector, or
        // earlier when the head ends.
        for (std::size_t e = dir; e + 128 <= b.size() && e < dir + sector; e += 128) {
            std::string name = utf16le_name(b, e);
            if (name == "WordDocument") return OleKind::Word;
            if (name == "Workbook" || name == "Book") return OleKind::Excel;
            if (name == "PowerPoint Document") return OleKind::PowerPoint;
        }
    }
    // Otherwise the record that the office programs put at the start of the
    // first sector.
    if (at(b, 512, raw("\xEC\xA5\xC1\0"))) return OleKind::Word;
    if (at(b, 512, raw("\x09\x08\x10\0\0\x06\x05\0"))) return OleKind::Excel;
    if (at(b, 512, raw("\0\x6E\x1E\xF0")) || at(b, 512, raw("\x0F\0\xE8\x03")))
        return OleKind::PowerPoint;
    return OleKind::Other;
}

// The container signature is tested first because ole_kind takes it for granted and would read any
// other bytes as header fields.
auto is_ole(Bytes b, OleKind kind) -> bool { return starts(b, k_ole) && ole_kind(b) == kind; }

// --- Text formats, recognised after leading white space.

auto skip_space(Bytes b) -> std::size_t {
    // A UTF-8 byte order mark is stepped over before the white space. The result is at most the
    // size of the head, so callers may subtract it from that size.
    std::size_t i = starts(b, "\xEF\xBB\xBF") ? 3 : 0;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
    return i;
}

auto is_html(Bytes b) -> bool {
    std::size_t i = skip_space(b);
    for (std::string_view tag : {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT",
                                 "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"}) {
        // One byte more than the tag is needed, because the byte behind it is examined too.
        if (b.size() - i <= tag.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < tag.size() && same; ++k) {
            auto c = b[i + k];
            // Only the input is raised to upper case, so the tags in the list have to be written
            // in upper case.
            if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
            same = c == static_cast<std::uint8_t>(tag[k]);
        }
        auto after = b[i + tag.size()];
        // The byte behind the tag keeps short tags from matching longer words: "<body>" fails "<B"
        // because an "o" follows, and is found by its own entry.
        if (same && (after == ' ' || after == '>')) return true;
    }
    return false;
}

auto is_xml(Bytes b) -> bool { return at(b, skip_space(b), "<?xml"); }

// --- The remaining single-format checks.

auto is_java_class(Bytes b) -> bool {
    // Universal Mach-O binaries share the first four bytes; there the next
    // word is a small count of architectures, never a class-file version.
    return starts(b, "\xCA\xFE\xBA\xBE") && be16(b, 6) >= 45;
}

// The form is a 4-byte magic, three digits and a NUL, as in "dex\n035\0"; the fixed offsets rely
// on `magic` having 4 bytes.
auto is_dex(Bytes b, std::string_view magic) -> bool {
    if (!starts(b, magic) || b.size() < 8) return false;
    for (std::size_t i = 4; i < 7; ++i)
        if (b[i] < '0' || b[i] > '9') return false;
    return b[7] == 0;
}

auto is_mp3(Bytes b) -> bool {
    if (starts(b, "ID3")) return true;
    // Without an ID3 tag the file has to start with a frame, marked by 11 set bits. For FF FB, the
    // layer bits of FB are 01, layer III, and its version bits are 11; version 01 is reserved and
    // refused.
    if (b.size() < 2 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
    bool layer3 = (b[1] & 0x06) == 0x02;
    bool known_version = ((b[1] >> 3) & 0x03) != 0x01;
    return layer3 && known_version;
}

auto is_aac(Bytes b) -> bool {
    if (starts(b, "ADIF")) return true;
    // An ADTS frame has 12 set bits and layer bits 00. F1 & F6 is F0 and passes; the MP3 byte FB
    // gives F2 and fails, so the two checks do not overlap.
    return b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0;
}

auto is_ebml_doctype(Bytes b, std::string_view doctype) -> bool {
    if (!starts(b, "\x1A\x45\xDF\xA3")) return false;
    std::size_t limit = std::min<std::size_t>(b.size(), 4096);
    // Looks for the DocType element, ID 42 82, without parsing the elements before it. The size
    // byte has its top bit set and the length in the other seven: 84 means 4 letters, as in
    // "webm". The first hit decides.
    for (std::size_t i = 4; i + 3 <= limit; ++i) {
        if (b[i] != 0x42 || b[i + 1] != 0x82 || (b[i + 2] & 0x80) == 0) continue;
        return text(b, i + 3, b[i + 2] & 0x7F) == doctype;
    }
    return false;
}

auto is_bmp(Bytes b) -> bool {
    // The reserved words are zero in every real bitmap; "BM" alone starts
    // too many texts.
    return starts(b, "BM") && b.size() >= 14 && le32(b, 6) == 0;
}

auto is_eot(Bytes b) -> bool {
    if (b.size() < 36 || b[34] != 0x4C || b[35] != 0x50) return false;
    std::uint32_t version = le32(b, 8);
    return version == 0x00010000 || version == 0x00020001 || version == 0x00020002;
}

auto is_zstd(Bytes b) -> bool {
    if (starts(b, "\x28\xB5\x2F\xFD")) return true;
    // Skippable frames are accepted as well; their first byte may be anything from 50 to 5F.
    return b.size() >= 4 && (b[0] & 0xF0) == 0x50 && b[1] == 0x2A && b[2] == 0x4D && b[3] == 0x18;
}

auto is_mpeg(Bytes b) -> bool {
    return b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] >= 0xB0 && b[3] <= 0xBF;
}

// The form name stands at 8, after "RIFF" and a 4-byte size that is not checked.
auto is_riff(Bytes b, std::string_view form) -> bool { return starts(b, "RIFF") && at(b, 8, form); }

// One row of the table. `matches` is a plain function pointer, so the lambdas in the rows cannot
// capture anything, and it has to cope with a head of any length, even an empty one.
struct Signature {
    std::string_view mime;
    bool (*matches)(Bytes);
};

// The order is part of the contract: the first match wins.
constexpr Signature k_signatures[] = {
    {"application/wasm", [](Bytes b) { return starts(b, raw("\0asm")); }},
    {"application/x-executable", [](Bytes b) { return starts(b, "\x7F" "ELF"); }},
    // Libraries carry the same header as programs and the same type.
    {"application/vnd.microsoft.portable-executable", [](Bytes b) { return starts(b, "MZ"); }},
    {"application/java", is_java_class},
    {"application/x-llvm", [](Bytes b) { return starts_any(b, {"BC\xC0\xDE", "\xDE\xC0\x17\x0B"}); }},
    {"application/x-mach-binary",
     [](Bytes b) {
         // Both word sizes in both byte orders, then the universal form. That last magic also
         // opens Java class files; their row comes earlier, so it arrives here only after the
         // class version test has failed.
         return starts_any(b, {"\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF", "\xCE\xFA\xED\xFE", "\xCF\xFA\xED\xFE",
                               "\xCA\xFE\xBA\xBE"});
     }},
    {"application/vnd.android.dex", [](Bytes b) { return is_dex(b, "dex\n"); }},
    {"application/vnd.android.dey", [](Bytes b) { return is_dex(b, "dey\n"); }},
    {"application/x-x509-ca-cert", [](Bytes b) { return starts(b, "\x30\x82"); }},
    {"application/x-executable", [](Bytes b) { return starts_any(b, {"\x4C\x01", "\x64\x86"}); }},
    {"application/x-x509-ca-cert", [](Bytes b) { return starts(b, "-----BEGIN "); }},
    {"application/epub+zip", [](Bytes b) { return zip_mimetype_is(b, "application/epub+zip"); }},
    {"application/x-mobipocket-ebook", [](Bytes b) { return at(b, 60, "BOOKMOBI"); }},
    {"image/jpeg", [](Bytes b) { return starts(b, "\xFF\xD8\xFF"); }},
    {"image/jp2", [](Bytes b) { return starts(b, raw("\0\0\0\x0CjP  \r\n\x87\n")); }},
    {"image/png", [](Bytes b) { return starts(b, "\x89PNG\r\n\x1A\n"); }},
    {"image/gif", [](Bytes b) { return starts_any(b, {"GIF87a", "GIF89a"}); }},
    {"image/webp", [](Bytes b) { return is_riff(b, "WEBP"); }},
    {"image/x-canon-cr2", [](Bytes b) { return starts_any(b, {raw("II*\0"), raw("MM\0*")}) && at(b, 8, "CR"); }},
    {"image/tiff", [](Bytes b) { return starts_any(b, {raw("II*\0"), raw("MM\0*"), raw("II+\0"), raw("MM\0+")}); }},
    {"image/bmp", is_bmp},
    {"image/vnd.ms-photo", [](Bytes b) { return starts(b, "II\xBC"); }},
    {"image/vnd.adobe.photoshop", [](Bytes b) { return starts(b, "8BPS"); }},
    {"image/vnd.microsoft.icon", [](Bytes b) { return starts(b, raw("\0\0\x01\0")); }},
    {"image/heif", is_heif},
    {"image/avif", is_avif},
    {"image/jxl", [](Bytes b) { return starts_any(b, {"\xFF\x0A", raw("\0\0\0\x0CJXL \r\n\x87\n")}); }},
    {"image/openraster", [](Bytes b) { return zip_mimetype_is(b, "image/openraster"); }},
    {"image/vnd.djvu",
     [](Bytes b) { return starts(b, "AT&TFORM") && (at(b, 12, "DJVU") || at(b, 12, "DJVM") || at(b, 12, "DJVI")); }},
    {"video/mp4", is_mp4},
    {"video/x-m4v", [](Bytes b) { return ftyp_major_in(b, {"M4V ", "M4VH", "M4VP"}); }},
    {"video/x-matroska", [](Bytes b) { return is_ebml_doctype(b, "matroska"); }},
    {"video/webm", [](Bytes b) { return is_ebml_doctype(b, "webm"); }},
    {"video/quicktime", is_quicktime},
    {"video/x-msvideo", [](Bytes b) { return is_riff(b, "AVI "); }},
    {"video/x-ms-wmv", [](Bytes b) { return starts(b, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"); }},
    {"video/mpeg", is_mpeg},
    {"video/x-flv", [](Bytes b) { return starts(b, "FLV\x01"); }},
    {"audio/midi", [](Bytes b) { return starts(b, "MThd"); }},
    {"audio/mpeg", is_mp3},
    {"audio/m4a", [](Bytes b) { return ftyp_major_in(b, {"M4A ", "M4B "}); }},
    {"audio/opus", [](Bytes b) { return starts(b, "OggS") && at(b, 28, "OpusHead"); }},
    {"audio/ogg", [](Bytes b) { return starts(b, "OggS"); }},
    {"audio/x-flac", [](Bytes b) { return starts(b, "fLaC"); }},
    {"audio/x-wav", [](Bytes b) { return is_riff(b, "WAVE"); }},
    {"audio/amr", [](Bytes b) { return starts(b, "#!AMR"); }},
    {"audio/aac", is_aac},
    {"audio/x-aiff", [](Bytes b) { return starts(b, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC")); }},
    {"audio/x-dsf", [](Bytes b) { return starts(b, "DSD "); }},
    {"audio/x-ape", [](Bytes b) { return starts(b, "MAC "); }},
    {"application/font-woff", [](Bytes b) { return starts(b, "wOFF"); }},
    {"application/font-woff", [](Bytes b) { return starts(b, "wOF2"); }},
    {"application/font-sfnt", [](Bytes b) { return starts(b, raw("\0\x01\0\0\0")); }},
    {"application/font-sfnt", [](Bytes b) { return starts(b, "OTTO"); }},
    {"application/msword", [](Bytes b) { return is_ole(b, OleKind::Word); }},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     [](Bytes b) { return is_ooxml(b, "word/"); }},
    {"application/vnd.ms-excel", [](Bytes b) { return is_ole(b, OleKind::Excel); }},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", [](Bytes b) { return is_ooxml(b, "xl/"); }},
    {"application/vnd.ms-powerpoint", [](Bytes b) { return is_ole(b, OleKind::PowerPoint); }},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation",
     [](Bytes b) { return is_ooxml(b, "ppt/"); }},
    {"application/vnd.oasis.opendocument.text",
     [](Bytes b) { return zip_mimetype_is(b, "application/vnd.oasis.opendocument.text"); }},
    {"application/vnd.oasis.opendocument.spreadsheet",
     [](Bytes b) { return zip_mimetype_is(b, "application/vnd.oasis.opendocument.spreadsheet"); }},
    {"application/vnd.oasis.opendocument.presentation",
     [](Bytes b) { return zip_mimetype_is(b, "application/vnd.oasis.opendocument.presentation"); }},
    {"application/zip", is_zip},
    {"application/x-tar", [](Bytes b) { return at(b, 257, "ustar"); }},
    {"application/x-par2", [](Bytes b) { return starts(b, raw("PAR2\0PKT")); }},
    {"application/vnd.rar", [](Bytes b) { return starts_any(b, {raw("Rar!\x1A\x07\0"), raw("Rar!\x1A\x07\x01\0")}); }},
    {"application/gzip", [](Bytes b) { return starts(b, "\x1F\x8B\x08"); }},
    {"application/x-bzip2", [](Bytes b) { return starts(b, "BZh"); }},
    {"application/vnd.bzip3", [](Bytes b) { return starts(b, "BZ3v1"); }},
    {"application/x-7z-compressed", [](Bytes b) { return starts(b, "7z\xBC\xAF\x27\x1C"); }},
    {"application/x-xz", [](Bytes b) { return starts(b, raw("\xFD" "7zXZ\0")); }},
    {"application/pdf", [](Bytes b) { return starts(b, "%PDF"); }},
    {"application/x-shockwave-flash", [](Bytes b) { return starts_any(b, {"FWS", "CWS", "ZWS"}); }},
    {"application/rtf", [](Bytes b) { return starts(b, "{\\rtf"); }},
    {"application/octet-stream", is_eot},
    {"application/postscript", [](Bytes b) { return starts(b, "%!"); }},
    {"application/vnd.sqlite3", [](Bytes b) { return starts(b, raw("SQLite format 3\0")); }},
    {"application/x-nintendo-nes-rom", [](Bytes b) { return starts(b, "NES\x1A"); }},
    {"application/x-google-chrome-extension", [](Bytes b) { return starts(b, "Cr24"); }},
    {"application/vnd.ms-cab-compressed", [](Bytes b) { return starts_any(b, {raw("MSCF\0\0\0\0"), "ISc("}); }},
    {"application/vnd.debian.binary-package", [](Bytes b) { return starts(b, "!<arch>\ndebian-binary"); }},
    {"application/x-unix-archive", [](Bytes b) { return starts(b, "!<arch>\n"); }},
    {"application/x-compress", [](Bytes b) { return starts_any(b, {"\x1F\xA0", "\x1F\x9D"}); }},
    {"application/x-lzip", [](Bytes b) { return starts(b, "LZIP"); }},
    {"application/x-rpm", [](Bytes b) { return starts(b, "\xED\xAB\xEE\xDB"); }},
    {"application/dicom", [](Bytes b) { return at(b, 128, "DICM"); }},
    {"application/zstd", is_zstd},
    {"application/x-lz4", [](Bytes b) { return starts(b, "\x04\x22\x4D\x18"); }},
    {"application/x-ole-storage", [](Bytes b) { return starts(b, k_ole); }},
    {"application/x-cpio",
     [](Bytes b) { return starts_any(b, {"070707", "070701", "070702", "\xC7\x71", "\x71\xC7"}); }},
    {"text/html", is_html},
    {"text/xml", is_xml},
    {"text/x-shellscript", [](Bytes b) { return starts_any(b, {"#!/", "#! /"}); }},
};

}  // namespace

// Returns none when no row matches, an empty head included, and leaves the fallback to the caller.
// Some types differ from those found by extension: a WAV file is audio/x-wav here and audio/wav
// there, so the two results cannot simply be compared as text.
auto sniff_mime(std::span<const std::uint8_t> head) -> std::optional<std::string_view> {
    // Cutting the head here makes the answer the same however much of the file a caller passes
    // beyond the limit.
    head = head.first(std::min(head.size(), k_sniff_bytes));
    // Narrow checks have to precede the wide ones they overlap with: Opus before Ogg, Canon raw
    // before TIFF, office documents before zip and general OLE storage. A new row belongs above
    // any row that would also accept its files.
    for (const auto& signature : k_signatures)
        if (signature.matches(head)) return signature.mime;
    return std::nullopt;
}

}  // namespace pv
