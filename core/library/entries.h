#pragma once
// Single entries of the open library: lookups, the page's view, query
// matching and metadata edits.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/clearable.h"
#include "core/library/library.h"

namespace pv {

// One library file as the page sees it; computed, never stored.
struct LibraryEntry {
    std::string id;
    EntryKind kind = EntryKind::Other;
    std::string rel_path;
    std::string file_name;
    std::string mime;
    std::uint64_t size = 0;
    std::string modified_at;
    std::optional<std::uint32_t> width_px;
    std::optional<std::uint32_t> height_px;
    std::optional<std::string> project_id;
    std::optional<std::string> open_with;
    SidecarMeta meta;
    std::optional<std::string> thumbnail_url;
    std::optional<LibraryConflict> conflict;
    bool sidecar_missing = false;
};

enum class LibrarySort { ModifiedDesc, NameAsc, Kind, SizeDesc };

// What the page asks of the library view: the filters, then the order and the
// page of the matches.
struct LibraryQuery {
    std::optional<std::string> text;
    std::optional<std::vector<EntryKind>> kinds;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::vector<std::string>> collections;
    std::optional<std::vector<EntryStatus>> status;
    std::optional<std::string> project_id;
    std::optional<std::string> modified_after;
    std::optional<bool> only_conflicts;
    std::optional<LibrarySort> sort;
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> limit;
};

struct PreparedQuery {
    LibraryQuery query;
    std::vector<std::string> words;
    std::vector<std::string> tags;
    std::optional<std::int64_t> modified_after_ms;
};

// A lazy walk over the entries of a locked state in id order; it borrows the
// state and must not outlive the lock.
class QueryMatcher {
public:
    QueryMatcher(const LibraryState& state, const PreparedQuery& query);
    // The next matching entry, or null at the end.
    auto next() -> const IndexEntry*;

private:
    auto matches(const IndexEntry& entry, std::size_t position) const -> bool;
    const LibraryState* state_;
    const PreparedQuery* query_;
    std::size_t next_ = 0;  // position in the index's entries
};

// The walk's step under its own name: the next match after the position.
inline auto next_query_match(QueryMatcher& matcher) -> const IndexEntry* { return matcher.next(); }

struct MetaPatch {
    std::optional<std::string> title;
    std::optional<std::string> notes;
    std::optional<std::vector<std::string>> tags;
    Clearable<std::string> collection;
    std::optional<std::string> author;
    std::optional<EntryStatus> status;
    std::optional<std::vector<std::string>> colors;
    std::optional<std::vector<std::string>> garment_color_ids;
    Clearable<std::string> print_profile_id;
};

// The file state a metadata edit hashes outside the write lock.
struct EntryDigestJob {
    std::string id;
    std::string rel_path;
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
};
struct EntryDigest {
    EntryDigestJob job;
    std::optional<std::string> digest;
};

inline constexpr std::uint64_t k_meta_digest_limit = 268'435'456;

auto find_library_entry(const LibraryState& state, std::string_view id) -> std::expected<const IndexEntry*, LibraryError>;
// The entry's file, refused (NotFound) when it or a folder on its way is a
// link, so no handle or reveal reaches outside the library.
auto library_entry_path(const LibraryState& state, std::string_view id)
    -> std::expected<std::filesystem::path, LibraryError>;
auto library_entry_view(const IndexEntry& entry) -> LibraryEntry;
void serialize_library_entry(const LibraryEntry& entry, json::Writer& writer);
void json_library_entries(const std::vector<LibraryEntry>& entries, json::Writer& writer);
auto library_entry_response(const LibraryEntry& entry) -> std::string;

auto prepare_library_query(LibraryQuery query) -> PreparedQuery;

// Exact id match among the collections of library.json; none without the file.
auto has_collection(const LibraryState& state, std::string_view id) -> bool;
auto normalize_tags(const std::vector<std::string>& tags) -> std::expected<std::vector<std::string>, LibraryError>;
auto validate_meta_patch(const LibraryState& state, SidecarMeta& meta, const MetaPatch& patch)
    -> std::expected<void, LibraryError>;

// Under the read lock: what must be hashed, or nothing when the entry keeps
// its digest (it has a sidecar, or its file is above 256 MiB).
auto prepare_entry_digest(const LibraryState& state, std::string_view id) -> std::optional<EntryDigestJob>;
// With no lock held: from the memo, else sha256 of the file.
auto compute_entry_digest(EntryDigestJob job, DigestMemo& memo) -> EntryDigest;

// Writes the sidecar and puts the entry in. A digest computed beforehand is
// used when the entry is still unchanged and without a sidecar; otherwise the
// digest is taken here. On a failed write the state stays as it was.
auto apply_entry_meta(LibraryState& state, std::string_view id, const SidecarMeta& meta,
                      const std::optional<EntryDigest>& precomputed = std::nullopt) -> std::expected<void, LibraryError>;
void upsert_index_entry(LibraryState& state, IndexEntry entry);

// The same change for many entries: tags removed (compared lower-cased, the
// given ones trimmed), then added, then normalised; the collection kept,
// cleared or set.
struct BulkMetaEdit {
    std::vector<std::string> add_tags;
    std::vector<std::string> remove_tags;
    Clearable<std::string> collection;
};

// The entry's metadata after the edit, `updated_at` untouched, or the refusal
// of its tags or collection. Only reads the state.
auto bulk_edited_meta(const LibraryState& state, const SidecarMeta& meta, const BulkMetaEdit& edit)
    -> std::expected<SidecarMeta, LibraryError>;

// Replaces the collections of library.json and of the state as one change.
// Without a library file in the state the file is read again first: one that
// appeared meanwhile keeps its version, name and creation time, and one that
// cannot be read (or is of a newer version) is reported and left as it is.
auto replace_library_collections(LibraryState& state, std::vector<Collection> collections)
    -> std::expected<void, LibraryError>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::LibraryEntry> = pv::json::fields(
    pv::json::field("id", &pv::LibraryEntry::id), pv::json::field("kind", &pv::LibraryEntry::kind),
    pv::json::field("relPath", &pv::LibraryEntry::rel_path), pv::json::field("fileName", &pv::LibraryEntry::file_name),
    pv::json::field("mime", &pv::LibraryEntry::mime), pv::json::field("size", &pv::LibraryEntry::size),
    pv::json::field("modifiedAt", &pv::LibraryEntry::modified_at),
    pv::json::field("widthPx", &pv::LibraryEntry::width_px), pv::json::field("heightPx", &pv::LibraryEntry::height_px),
    pv::json::field("projectId", &pv::LibraryEntry::project_id),
    pv::json::field("openWith", &pv::LibraryEntry::open_with), pv::json::field("meta", &pv::LibraryEntry::meta),
    pv::json::field("thumbnailUrl", &pv::LibraryEntry::thumbnail_url),
    pv::json::field("conflict", &pv::LibraryEntry::conflict),
    pv::json::field("sidecarMissing", &pv::LibraryEntry::sidecar_missing));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LibraryEntry> = "LibraryEntry";

template <>
inline constexpr auto pv::json::members<pv::LibraryQuery> = pv::json::fields(
    pv::json::field("text", &pv::LibraryQuery::text), pv::json::field("kinds", &pv::LibraryQuery::kinds),
    pv::json::field("tags", &pv::LibraryQuery::tags), pv::json::field("collections", &pv::LibraryQuery::collections),
    pv::json::field("status", &pv::LibraryQuery::status), pv::json::field("projectId", &pv::LibraryQuery::project_id),
    pv::json::field("modifiedAfter", &pv::LibraryQuery::modified_after),
    pv::json::field("onlyConflicts", &pv::LibraryQuery::only_conflicts),
    pv::json::field("sort", &pv::LibraryQuery::sort), pv::json::field("offset", &pv::LibraryQuery::offset),
    pv::json::field("limit", &pv::LibraryQuery::limit));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LibraryQuery> = "LibraryQuery";

template <>
inline constexpr auto pv::json::enum_names<pv::LibrarySort> = pv::json::names(
    pv::json::name(pv::LibrarySort::ModifiedDesc, "modifiedDesc"), pv::json::name(pv::LibrarySort::NameAsc, "nameAsc"),
    pv::json::name(pv::LibrarySort::Kind, "kind"), pv::json::name(pv::LibrarySort::SizeDesc, "sizeDesc"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LibrarySort> = "LibrarySort";

template <> inline constexpr std::string_view pv::json::ts_name<pv::MetaPatch> = "MetaPatch";
template <>
inline constexpr auto pv::json::members<pv::MetaPatch> = pv::json::fields(
    pv::json::field("title", &pv::MetaPatch::title), pv::json::field("notes", &pv::MetaPatch::notes),
    pv::json::field("tags", &pv::MetaPatch::tags),
    pv::json::field("collection", &pv::MetaPatch::collection, pv::json::or_default),
    pv::json::field("author", &pv::MetaPatch::author), pv::json::field("status", &pv::MetaPatch::status),
    pv::json::field("colors", &pv::MetaPatch::colors),
    pv::json::field("garmentColorIds", &pv::MetaPatch::garment_color_ids),
    pv::json::field("printProfileId", &pv::MetaPatch::print_profile_id, pv::json::or_default));
