/*
 * Opens an exchange pack, checks its directory and its manifest against each other, and compares
 * the entries with the files of a library on disk. open_pack walks the archive once to collect the
 * members and the manifest text, then judges the members, the manifest's entries and finally the
 * match between both; the first failed check ends it with an error. inspect_pack calls open_pack
 * first and relies on its checks when it derives kinds, adds up sizes and asks for the state of
 * each entry. No file content is unpacked here except the manifest, so digests of the packed files
 * are not compared with their bytes.
 */
#include "core/library/exchange.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "core/error/display.h"
#include "core/library/pack_zip.h"
#include "core/library/scan.h"
#include "core/platform/file_digest.h"
#include "core/platform/guards.h"
#include "core/platform/rel_path.h"
#include "core/util/digest.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv {

namespace {

using namespace pack_detail;

// Lower case only, since pack_extension lower-cases before the lookup. The count has to follow the
// list: with an entry removed and 62 left standing, the last element would be an empty text, and a
// name such as "tool." with its empty extension would then be allowed.
constexpr std::array<std::string_view, 62> k_allowed_extensions = {
    "png",  "jpg",  "jpeg", "webp", "tif",  "tiff", "gif",  "bmp",      "avif", "heic", "heif", "jxl", "ico",
    "tga",  "exr",  "hdr",  "kra",  "ora",  "psd",  "xcf",  "svg",      "blend", "glb", "gltf", "bin", "obj",
    "mtl",  "fbx",  "stl",  "usd",  "usdz", "mp4",  "mov",  "mkv",      "webm", "avi",  "kdenlive", "mp3", "wav",
    "ogg",  "flac", "m4a",  "opus", "srt",  "vtt",  "ttf",  "otf",      "ttc",  "woff", "woff2", "kpl", "gpl",
    "aco",  "ase",  "soc",  "pdf",  "txt",  "md",   "json", "docx",     "odt",  "csv"};

constexpr std::string_view k_files_prefix = "files/";
constexpr std::string_view k_meta_prefix = "meta/";
constexpr std::string_view k_meta_suffix = ".json";

auto invalid(std::string reason) -> LibraryError { return LibraryError(LibraryError::PackInvalid{std::move(reason)}); }

auto file_type_reason(std::string_view name) -> std::string {
    return fmt::format(
        "Der Dateityp von `{}` ist in Austauschpaketen nicht erlaubt (Programme, Skripte und Verknüpfungen werden "
        "abgelehnt)",
        name);
}

// The extension rule of packs: after the last dot of the last segment, unless
// that dot opens the segment; ASCII letters lower-cased.
auto pack_extension(std::string_view rel_path) -> std::optional<std::string> {
    // Both separators count, so "a/b\c.PNG" gives the name "c.PNG" and the extension "png".
    const auto slash = rel_path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // ".png" has no extension by this rule, while "name." has an empty one;
    // is_allowed_pack_extension refuses both.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

auto is_ends_with_separator(std::string_view name) -> bool {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// What the walk keeps of a member for the match with the manifest, which can only start once the
// whole directory has been read.
struct MemberRecord {
    std::string name;
    std::uint64_t size = 0;
};

}  // namespace

auto read_pack_manifest(std::string_view bytes) -> std::expected<PackManifest, json::Error> {
    auto manifest = PV_TRY(json::from_text<PackManifest>(bytes));
    // Digests are compared as text with our lower-case ones.
    for (auto& entry : manifest.entries)
        std::transform(entry.sha256.begin(), entry.sha256.end(), entry.sha256.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return manifest;
}

auto write_pack_manifest(const PackManifest& manifest) -> std::expected<std::string, LibraryError> {
    return library_json_text(manifest);
}

auto is_allowed_pack_extension(std::string_view rel_path) -> bool {
    const auto ext = pack_extension(rel_path);
    return ext && std::find(k_allowed_extensions.begin(), k_allowed_extensions.end(), *ext) != k_allowed_extensions.end();
}

// The checks run in order and the first that fails gives the reason. A caller passes the same set
// for all entries of one pack, otherwise repeated paths go unnoticed.
auto pack_entry_path_problem(std::string_view rel_path, std::set<std::string>& seen) -> std::optional<std::string> {
    auto segments = parse_relative_path(rel_path);
    if (!segments) return fmt::format("Pfad `{}` ist unsicher: {}", rel_path, display_text(segments.error()));
    if (is_reserved_folder_path(rel_path)) return std::string("Das Paket darf nichts in den Ordner .plovan schreiben");
    if (!is_allowed_pack_extension(rel_path)) return file_type_reason(rel_path);
    // The scan would never show such a file, so it would vanish after the import.
    if (std::any_of(segments->begin(), segments->end() - 1, [](const std::string& s) { return s.starts_with('.'); }) ||
        is_ignored_name(segments->back()))
        return fmt::format(
            "`{}` würde in der Bibliothek nicht angezeigt (versteckter Ordner oder ausgeblendeter Dateiname)", rel_path);
    // Inserted last, so a path refused by an earlier check never enters the set. Two spellings
    // that normalise to the same text count as one path.
    if (!seen.insert(normalize_rel_path(rel_path)).second) return fmt::format("Pfad `{}` kommt doppelt vor", rel_path);
    return std::nullopt;
}

auto open_pack(const std::filesystem::path& pack) -> std::expected<OpenedPack, LibraryError> {
    auto opened = open_regular_file(pack);
    if (!opened) return std::unexpected(LibraryError(io_error_read(pack, opened.error().cause)));
    if (!*opened) return std::unexpected(LibraryError(io_error_read(pack, SystemError::from_errno(ENOENT))));
    // On the heap, so the file object keeps its address when its ownership moves into the result
    // at the end.
    auto file = std::make_unique<RegularFile>(std::move(**opened));

    // libarchive converts member names through the current locale, so the scope has to be in place
    // before the names are read and lasts until the function returns.
    Utf8LocaleScope utf8;
    auto reader = open_pack_reader(*file);
    if (!reader) return std::unexpected(invalid(fmt::format("Kein gültiges Paket: {}", reader.error())));
    struct archive* a = reader->get();

    // One walk over the directory; the manifest is read where it stands, and
    // every finding is judged afterwards in the order of the checks.
    std::vector<MemberRecord> members;
    std::optional<std::string> member_fault;
    // Three states: empty while no readable manifest was met, an error when reading it failed,
    // otherwise its text.
    std::optional<std::expected<std::string, std::string>> manifest_bytes;
    bool manifest_too_large = false;
    std::set<std::string> names;
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(a, &entry);
        if (rc == ARCHIVE_EOF) break;
        // libarchive's codes fall with severity: a warning lets the walk go on, a failed or fatal
        // header ends it at once, ahead of any fault noted so far.
        if (rc < ARCHIVE_WARN) return std::unexpected(invalid(fmt::format("Kein gültiges Paket: {}", archive_error_text(a))));
        // Folders and the manifest count too. 5000 entries with a file and a sidecar each make
        // 10,000 members, the manifest makes 10,001, which leaves 15 for folders.
        if (members.size() == k_max_pack_members) return std::unexpected(invalid("Das Paket enthält zu viele Einträge"));
        const char* raw = archive_entry_pathname_utf8(entry);
        // Copied, because libarchive reuses the entry for the next header.
        std::string name = raw != nullptr ? raw : "";
        // A member without a stated size counts as 0, so later it only fits a manifest entry of
        // size 0.
        members.push_back({name, archive_entry_size_is_set(entry) ? std::uint64_t(archive_entry_size(entry)) : 0});
        const auto type = archive_entry_filetype(entry);
        const bool folder = is_ends_with_separator(name) || type == AE_IFDIR;
        std::optional<std::string> fault;
        // The null test comes first so that an unreadable name is not entered as an empty one. An
        // encrypted manifest is no fault here; it is passed over below and ends up reported as
        // missing.
        if (raw == nullptr) fault = "Kein gültiges Paket: Name eines Eintrags nicht lesbar";
        else if (!names.insert(name).second) fault = fmt::format("Pfad `{}` kommt doppelt vor", name);
        else if (!folder && type != AE_IFREG) fault = file_type_reason(name);
        else if (archive_entry_is_encrypted(entry) && name != k_pack_manifest_name)
            fault = fmt::format("`{}` ist verschlüsselt", name);
        // Only the first fault is kept, and the walk goes on.
        if (fault && !member_fault) member_fault = std::move(fault);
        if (name != k_pack_manifest_name || manifest_bytes || archive_entry_is_encrypted(entry)) continue;
        if (members.back().size > k_max_pack_manifest_bytes) {
            manifest_too_large = true;
            continue;
        }
        std::string bytes;
        std::array<char, 65536> buffer;
        for (;;) {
            const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
            if (got < 0) {
                manifest_bytes = std::unexpected(archive_error_text(a));
                break;
            }
            if (got == 0) {
                manifest_bytes = std::move(bytes);
                break;
            }
            // The stated size may be absent, so the limit is held here as well: with 8,388,600
            // bytes collected and 65,536 read, only 8 more are appended.
            bytes.append(buffer.data(), std::min<std::size_t>(std::size_t(got), k_max_pack_manifest_bytes - bytes.size()));
            if (bytes.size() == k_max_pack_manifest_bytes) {
                manifest_bytes = std::move(bytes);
                break;
            }
        }
    }
    // A link, a device or a repeated name makes the whole pack suspect.
    if (member_fault) return std::unexpected(invalid(*member_fault));
    if (manifest_too_large) return std::unexpected(invalid("plovanpack.json ist zu groß"));
    if (!manifest_bytes) return std::unexpected(invalid("plovanpack.json fehlt"));
    if (!*manifest_bytes) return std::unexpected(invalid(manifest_bytes->error()));
    auto manifest = read_pack_manifest(**manifest_bytes);
    if (!manifest) return std::unexpected(invalid(fmt::format("plovanpack.json nicht lesbar: {}", manifest.error().to_string())));
    if (manifest->format_version != 1)
        return std::unexpected(invalid(fmt::format("Paketformat {} wird nicht unterstützt", manifest->format_version)));
    if (manifest->entries.size() > k_max_pack_entries)
        return std::unexpected(invalid(fmt::format("Mehr als {} Einträge", k_max_pack_entries)));

    std::set<std::string> seen;
    std::map<std::string, const PackEntry*> by_normalised;
    std::uint64_t total = 0;
    for (const auto& e : manifest->entries) {
        if (auto problem = pack_entry_path_problem(e.rel_path, seen)) return std::unexpected(invalid(*problem));
        // isxdigit alone would accept a digest of any length; SHA-256 in hex has exactly 64
        // digits.
        if (e.sha256.size() != 64 || !std::all_of(e.sha256.begin(), e.sha256.end(), [](unsigned char c) { return std::isxdigit(c); }))
            return std::unexpected(invalid(fmt::format("Prüfsumme von `{}` ist ungültig", e.rel_path)));
        // Saturates instead of wrapping: with a total of 10, a size of UINT64_MAX - 5 would wrap
        // to 4 and slip under the limit.
        total = e.size > UINT64_MAX - total ? UINT64_MAX : total + e.size;
        by_normalised.emplace(normalize_rel_path(e.rel_path), &e);
    }
    if (total > k_max_pack_total_bytes) return std::unexpected(invalid("Das Paket ist entpackt größer als 4 GB"));

    OpenedPack out;
    std::map<std::string, std::uint64_t> files;
    for (const auto& m : members) {
        const std::string_view name = m.name;
        if (is_ends_with_separator(name) || name == k_pack_manifest_name) continue;
        if (name.starts_with(k_files_prefix)) {
            const std::string rest(name.substr(k_files_prefix.size()));
            if (!by_normalised.contains(normalize_rel_path(rest)))
                return std::unexpected(invalid(fmt::format("`{}` steht nicht im Manifest", name)));
            files.emplace(rest, m.size);
        } else if (name.starts_with(k_meta_prefix) && name.size() >= 10 && name.ends_with(k_meta_suffix)) {
            // "meta/a.png.json" has 15 characters; without the 5 in front and the 5 at the end
            // "a.png" remains. The minimum of 10 above keeps this length from going below zero.
            const std::string between(name.substr(k_meta_prefix.size(), name.size() - k_meta_prefix.size() - k_meta_suffix.size()));
            if (!by_normalised.contains(normalize_rel_path(between)))
                return std::unexpected(invalid(fmt::format("`{}` gehört zu keiner Datei im Manifest", name)));
            out.sidecars.insert(between);
        } else {
            return std::unexpected(invalid(fmt::format("Unbekannter Eintrag `{}`", name)));
        }
    }
    // The other direction: the loop above asks that each member belongs to an entry, this one that
    // each entry has its member. The lookup takes the path exactly as the manifest writes it, so a
    // member that matches only after normalising passes above and is missing here.
    for (const auto& e : manifest->entries) {
        const auto it = files.find(e.rel_path);
        if (it == files.end()) return std::unexpected(invalid(fmt::format("`{}` fehlt im Paket", e.rel_path)));
        if (it->second != e.size) return std::unexpected(invalid(fmt::format("Größe von `{}` passt nicht zum Manifest", e.rel_path)));
    }
    // Moved only now, since the loops above read the entries and by_normalised points into them.
    out.manifest = std::move(*manifest);
    out.path = pack;
    out.file = std::move(file);
    return out;
}

// Conflict is the answer whenever sameness cannot be shown: an unusable path, something other than
// a regular file, another size, or a file that cannot be hashed.
auto pack_entry_state(const std::filesystem::path& root, const PackEntry& entry) -> PackEntryState {
    auto path = join_relative(root, entry.rel_path);
    if (!path) return PackEntryState::Conflict;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return PackEntryState::New;
    // The size is compared before hashing, so only files of equal size are read in full.
    if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) != entry.size) return PackEntryState::Conflict;
    auto digest = sha256_file_hex(*path);
    // A comparison of texts, which relies on read_pack_manifest having lower-cased the manifest's
    // digest.
    if (!digest || *digest != entry.sha256) return PackEntryState::Conflict;
    return PackEntryState::Identical;
}

auto inspect_pack(const std::filesystem::path& pack, const std::filesystem::path& root)
    -> std::expected<PackInspectResult, LibraryError> {
    auto opened = PV_TRY(open_pack(pack));
    const auto& m = opened.manifest;
    // Filled by position, with handle_id left empty. Several neighbouring fields are strings, so
    // reordering them in the struct would swap values without a compile error.
    PackInspectResult result{{}, m.format_version, m.title, m.created_by, m.created_at, m.app_version, {}, 0};
    for (const auto& e : m.entries) {
        // The extension can be dereferenced because open_pack refuses entries without an allowed
        // one. The kind comes from it, not from the kind the manifest states.
        result.entries.push_back(
            {e.rel_path, entry_kind_for_extension(*pack_extension(e.rel_path)), e.size, pack_entry_state(root, e)});
        // Cannot overflow, as open_pack has already limited the sum of these sizes.
        result.total_bytes += e.size;
    }
    return result;
}

}  // namespace pv
