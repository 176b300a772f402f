#pragma once
// The records of the asset library, each declared once for the JSON toolkit:
// indexed files, their user metadata and sidecars, the library file and the
// index cache.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/library/collection.h"

namespace pv {

enum class EntryKind { Image, Vector, Model3d, Video, Audio, Font, Palette, Document, Other };
enum class EntryStatus { Draft, Approved, Archived };

// A sync tool's copy of the file at `original_rel_path`.
struct SyncConflictCopy {
    std::optional<std::string> original_rel_path;
    friend auto operator==(const SyncConflictCopy&, const SyncConflictCopy&) -> bool = default;
};
using LibraryConflict = std::variant<SyncConflictCopy>;

// The content of <root>/.plovan/library.json.
struct LibraryFile {
    std::uint32_t format_version = 1;
    std::string name;
    std::vector<Collection> collections;
    std::string created_at;
    friend auto operator==(const LibraryFile&, const LibraryFile&) -> bool = default;
};

// The user's description of one file. Read strictly: inside the index cache
// only `collection` and `print_profile_id` may be missing.
struct SidecarMeta {
    std::string title;
    std::vector<std::string> tags;
    std::optional<std::string> collection;
    std::string author;
    EntryStatus status = EntryStatus::Draft;
    std::string notes;
    std::vector<std::string> colors;
    std::optional<std::string> print_profile_id;
    std::vector<std::string> garment_color_ids;
    std::string created_at;
    std::string updated_at;
    friend auto operator==(const SidecarMeta&, const SidecarMeta&) -> bool = default;
};

// One sidecar file, read leniently: only the version, the id and the two
// times are required, the rest takes empty defaults.
struct SidecarFile {
    std::uint32_t format_version = 1;
    std::string id;
    std::string title;
    std::vector<std::string> tags;
    std::optional<std::string> collection;
    std::string author;
    EntryStatus status = EntryStatus::Draft;
    std::string notes;
    std::vector<std::string> colors;
    std::optional<std::string> print_profile_id;
    std::vector<std::string> garment_color_ids;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> content_sha256;
    friend auto operator==(const SidecarFile&, const SidecarFile&) -> bool = default;
};

// One file of the library. `rel_path` joins its segments with "/" and never
// holds a backslash.
struct IndexEntry {
    std::string id;
    EntryKind kind = EntryKind::Other;
    std::string rel_path;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
    std::optional<std::uint32_t> width_px;
    std::optional<std::uint32_t> height_px;
    std::optional<std::string> project_id;
    SidecarMeta meta;
    bool sidecar_missing = true;
    std::optional<LibraryConflict> conflict;
    std::optional<std::string> content_sha256;
    friend auto operator==(const IndexEntry&, const IndexEntry&) -> bool = default;
};

// The index cache of one library root.
struct IndexFile {
    std::uint32_t format = 1;
    std::string root;
    std::optional<std::string> last_scan_at;
    std::uint32_t project_count = 0;
    std::vector<IndexEntry> entries;
};

// <root>/.plovan/library.json; nullopt when the root holds none. Read as a
// small regular file: a link or an oversized file is an IoError of op Read.
auto read_library_file(const std::filesystem::path& root) -> std::expected<std::optional<LibraryFile>, LibraryError>;

// Writes `file` indented, with one final line feed, through write_atomic.
auto write_library_file(const std::filesystem::path& path, const LibraryFile& file) -> std::expected<void, IoError>;

// The root's last folder name ("/" and a trailing "/" ignored), else "Plovan".
auto default_library_name(const std::filesystem::path& root) -> std::string;

// The toolkit's indented form with one final line feed, as every file of the
// library is written.
template <class T>
auto library_json_text(const T& record) -> std::string {
    std::string text = json::to_text(record, json::Style::Indented);
    text += '\n';
    return text;
}

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::EntryKind> = pv::json::names(
    pv::json::name(pv::EntryKind::Image, "image"), pv::json::name(pv::EntryKind::Vector, "vector"),
    pv::json::name(pv::EntryKind::Model3d, "model3d"), pv::json::name(pv::EntryKind::Video, "video"),
    pv::json::name(pv::EntryKind::Audio, "audio"), pv::json::name(pv::EntryKind::Font, "font"),
    pv::json::name(pv::EntryKind::Palette, "palette"), pv::json::name(pv::EntryKind::Document, "document"),
    pv::json::name(pv::EntryKind::Other, "other"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::EntryKind> = "EntryKind";

template <>
inline constexpr auto pv::json::enum_names<pv::EntryStatus> = pv::json::names(
    pv::json::name(pv::EntryStatus::Draft, "draft"), pv::json::name(pv::EntryStatus::Approved, "approved"),
    pv::json::name(pv::EntryStatus::Archived, "archived"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::EntryStatus> = "EntryStatus";

template <>
inline constexpr auto pv::json::members<pv::SyncConflictCopy> =
    pv::json::fields(pv::json::field("originalRelPath", &pv::SyncConflictCopy::original_rel_path));

template <>
inline constexpr auto pv::json::union_of<pv::LibraryConflict> =
    pv::json::tagged("kind", pv::json::alt<pv::SyncConflictCopy>("syncConflictCopy"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LibraryConflict> = "LibraryConflict";

template <>
inline constexpr auto pv::json::members<pv::LibraryFile> =
    pv::json::fields(pv::json::field("formatVersion", &pv::LibraryFile::format_version),
                     pv::json::field("name", &pv::LibraryFile::name),
                     pv::json::field("collections", &pv::LibraryFile::collections),
                     pv::json::field("createdAt", &pv::LibraryFile::created_at));

template <>
inline constexpr auto pv::json::members<pv::SidecarMeta> = pv::json::fields(
    pv::json::field("title", &pv::SidecarMeta::title), pv::json::field("tags", &pv::SidecarMeta::tags),
    pv::json::field("collection", &pv::SidecarMeta::collection),
    pv::json::field("author", &pv::SidecarMeta::author), pv::json::field("status", &pv::SidecarMeta::status),
    pv::json::field("notes", &pv::SidecarMeta::notes), pv::json::field("colors", &pv::SidecarMeta::colors),
    pv::json::field("printProfileId", &pv::SidecarMeta::print_profile_id),
    pv::json::field("garmentColorIds", &pv::SidecarMeta::garment_color_ids),
    pv::json::field("createdAt", &pv::SidecarMeta::created_at),
    pv::json::field("updatedAt", &pv::SidecarMeta::updated_at));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SidecarMeta> = "SidecarMeta";

template <>
inline constexpr auto pv::json::members<pv::SidecarFile> = pv::json::fields(
    pv::json::field("formatVersion", &pv::SidecarFile::format_version),
    pv::json::field("id", &pv::SidecarFile::id),
    pv::json::field("title", &pv::SidecarFile::title, pv::json::or_default),
    pv::json::field("tags", &pv::SidecarFile::tags, pv::json::or_default),
    pv::json::field("collection", &pv::SidecarFile::collection),
    pv::json::field("author", &pv::SidecarFile::author, pv::json::or_default),
    pv::json::field("status", &pv::SidecarFile::status, pv::json::or_default),
    pv::json::field("notes", &pv::SidecarFile::notes, pv::json::or_default),
    pv::json::field("colors", &pv::SidecarFile::colors, pv::json::or_default),
    pv::json::field("printProfileId", &pv::SidecarFile::print_profile_id),
    pv::json::field("garmentColorIds", &pv::SidecarFile::garment_color_ids, pv::json::or_default),
    pv::json::field("createdAt", &pv::SidecarFile::created_at),
    pv::json::field("updatedAt", &pv::SidecarFile::updated_at),
    pv::json::field("contentSha256", &pv::SidecarFile::content_sha256));

template <>
inline constexpr auto pv::json::members<pv::IndexEntry> = pv::json::fields(
    pv::json::field("id", &pv::IndexEntry::id), pv::json::field("kind", &pv::IndexEntry::kind),
    pv::json::field("relPath", &pv::IndexEntry::rel_path), pv::json::field("size", &pv::IndexEntry::size),
    pv::json::field("modifiedMs", &pv::IndexEntry::modified_ms),
    pv::json::field("widthPx", &pv::IndexEntry::width_px), pv::json::field("heightPx", &pv::IndexEntry::height_px),
    pv::json::field("projectId", &pv::IndexEntry::project_id), pv::json::field("meta", &pv::IndexEntry::meta),
    pv::json::field("sidecarMissing", &pv::IndexEntry::sidecar_missing),
    pv::json::field("conflict", &pv::IndexEntry::conflict),
    pv::json::field("contentSha256", &pv::IndexEntry::content_sha256));

template <>
inline constexpr auto pv::json::members<pv::IndexFile> = pv::json::fields(
    pv::json::field("format", &pv::IndexFile::format), pv::json::field("root", &pv::IndexFile::root),
    pv::json::field("lastScanAt", &pv::IndexFile::last_scan_at),
    pv::json::field("projectCount", &pv::IndexFile::project_count),
    pv::json::field("entries", &pv::IndexFile::entries));
