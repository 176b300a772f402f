/*
 * Looks up, filters and edits the entries of the library index, and replaces the library's list of
 * collections. A search is prepared once, with its text and tags lower-cased, and a matcher then
 * steps through the index with it. Edits are checked into a SidecarMeta first; applying one writes
 * the sidecar file and only then updates the index in memory. The content digest an edit may need
 * can be computed beforehand in a prepare and a compute step, and applying checks that it still
 * belongs to the entry. Collections follow the same order: check, write to disk, then change the
 * state.
 */
#include "core/library/entries.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <sys/stat.h>

#include "core/handles/handles.h"
#include "core/library/sidecar.h"
#include "core/platform/file_digest.h"
#include "core/platform/rel_path.h"
#include "core/platform/under_root.h"
#include "core/util/digest.h"
#include "core/util/file_types.h"
#include "core/util/persisted_files.h"
#include "core/util/time.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

// Compared with the result of rel_path_extension, so the names stand here without a dot. Entries
// with other extensions get no thumbnail_url.
constexpr std::array<std::string_view, 12> k_thumbnail_extensions = {"png", "jpg",  "jpeg", "tif", "tiff", "gif",
                                                                      "bmp", "webp", "svg",  "kra", "ora",  "blend"};

auto invalid(std::string_view field, std::string reason) -> LibraryError {
    return LibraryError(LibraryError::InvalidInput{std::string(field), std::move(reason)});
}

auto not_found(std::string_view id) -> LibraryError { return LibraryError(LibraryError::NotFound{std::string(id)}); }

// Counts code points, not bytes, so the length limits below treat an umlaut written as one code
// point as one character.
auto char_count(std::string_view text) -> std::size_t {
    std::size_t n = 0, pos = 0;
    while (pos < text.size()) {
        next_code_point(text, pos);
        ++n;
    }
    return n;
}

// Splits at Unicode white space; runs of it, and white space at either end, produce no empty
// words. " red  fox " gives "red" and "fox".
auto split_words(std::string_view text) -> std::vector<std::string> {
    std::vector<std::string> words;
    std::string current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const auto c = next_code_point(text, pos);
        if (c >= 0 && is_white_space(static_cast<char32_t>(c))) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be emptied before the next
            // word is collected.
            current.clear();
        } else {
            // Copies the original bytes of the code point, which also keeps those for which
            // next_code_point returned a negative value.
            current.append(text.substr(start, pos - start));
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// Accepts # followed by three or six hex digits, in either case.
auto is_hex_color(std::string_view c) -> bool {
    if ((c.size() != 4 && c.size() != 7) || c[0] != '#') return false;
    return std::all_of(c.begin() + 1, c.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    });
}

template <class T>
auto contains(const std::vector<T>& list, const T& value) -> bool {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// The pointer leads to the index's own entry and isn't a copy; an unknown id is an error, so a
// returned pointer is never null.
auto find_library_entry(const LibraryState& state, std::string_view id) -> std::expected<const IndexEntry*, LibraryError> {
    const auto* entry = state.index.find(id);
    if (!entry) return std::unexpected(not_found(id));
    return entry;
}

// Turns an id into a path on disk that was a regular file at the time of the call. A failed link
// check, a missing file and a directory are all reported as not found, just like an unknown id.
auto library_entry_path(const LibraryState& state, std::string_view id)
    -> std::expected<std::filesystem::path, LibraryError> {
    const auto* entry = PV_TRY(find_library_entry(state, id));
    auto path = join_relative(state.root, entry->rel_path);
    if (!path) return std::unexpected(LibraryError(path.error()));
    if (!check_no_links_under_root(state.root, *path)) return std::unexpected(not_found(id));
    struct stat st{};
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(not_found(id));
    return std::move(*path);
}

// Builds the outward form of an index entry from the entry alone, without touching the disk. File
// name, MIME type, program and thumbnail address are derived from the path and the id.
auto library_entry_view(const IndexEntry& entry) -> LibraryEntry {
    const auto slash = entry.rel_path.rfind('/');
    const auto ext = rel_path_extension(entry.rel_path);
    LibraryEntry view;
    view.id = entry.id;
    view.kind = entry.kind;
    view.rel_path = entry.rel_path;
    // "a/b/logo.png" gives "logo.png"; a path without a slash is itself the file name.
    view.file_name = slash == std::string::npos ? entry.rel_path : entry.rel_path.substr(slash + 1);
    view.mime = std::string(mime_for_extension(ext));
    view.size = entry.size;
    view.modified_at = format_rfc3339_from_millis(entry.modified_ms);
    view.width_px = entry.width_px;
    view.height_px = entry.height_px;
    view.project_id = entry.project_id;
    if (auto program = program_for_file(entry.rel_path)) view.open_with = std::string(*program);
    view.meta = entry.meta;
    if (std::find(k_thumbnail_extensions.begin(), k_thumbnail_extensions.end(), ext) != k_thumbnail_extensions.end())
        view.thumbnail_url = "pvthumb://localhost/" + percent_encode_path(entry.id);
    view.conflict = entry.conflict;
    view.sidecar_missing = entry.sidecar_missing;
    return view;
}

void serialize_library_entry(const LibraryEntry& entry, json::Writer& writer) { json::write(writer, entry); }

void json_library_entries(const std::vector<LibraryEntry>& entries, json::Writer& writer) {
    writer.begin_array();
    for (const auto& entry : entries) serialize_library_entry(entry, writer);
    writer.end_array();
}

auto library_entry_response(const LibraryEntry& entry) -> std::string { return json::to_text(entry); }

// Does the lower-casing and date parsing once per search, so that matching doesn't repeat it for
// each entry.
auto prepare_library_query(LibraryQuery query) -> PreparedQuery {
    PreparedQuery prepared;
    if (query.text) prepared.words = split_words(to_lower_full(*query.text));
    if (query.tags)
        for (const auto& tag : *query.tags) prepared.tags.push_back(to_lower_full(tag));
    if (query.modified_after) prepared.modified_after_ms = parse_rfc3339_millis(*query.modified_after);
    // Moved last, because the lines above still read the query's fields.
    prepared.query = std::move(query);
    return prepared;
}

// Keeps pointers to both arguments, so the state and the prepared query must outlive the matcher.
QueryMatcher::QueryMatcher(const LibraryState& state, const PreparedQuery& query) : state_(&state), query_(&query) {}

// Returns the next match in index order, or null at the end. The position moves on before the
// test, so a later call resumes behind the last hit.
auto QueryMatcher::next() -> const IndexEntry* {
    const auto entries = state_->index.entries();
    while (next_ < entries.size()) {
        const std::size_t at = next_++;
        if (matches(entries[at], at)) return &entries[at];
    }
    return nullptr;
}

// All filters must hold together, and an unset or empty one lets everything through. Kinds,
// collections and status each accept any value from their list, while tags and words must all be
// present. position must be the place of e in the index, since the search text is fetched by it.
auto QueryMatcher::matches(const IndexEntry& e, std::size_t position) const -> bool {
    const auto& q = query_->query;
    if (q.kinds && !q.kinds->empty() && !contains(*q.kinds, e.kind)) return false;
    if (q.collections && !q.collections->empty() && (!e.meta.collection || !contains(*q.collections, *e.meta.collection)))
        return false;
    for (const auto& tag : query_->tags) {
        // Tags of entries are few; lower-casing them here allocates only for
        // entries that got this far.
        if (std::none_of(e.meta.tags.begin(), e.meta.tags.end(),
                         [&](const std::string& t) { return to_lower_full(t) == tag; }))
            return false;
    }
    if (q.status && !q.status->empty() && !contains(*q.status, e.meta.status)) return false;
    if (q.project_id && e.project_id != q.project_id) return false;
    // Strictly later: an entry modified at exactly the given millisecond is left out.
    if (query_->modified_after_ms && e.modified_ms <= *query_->modified_after_ms) return false;
    if (q.only_conflicts.value_or(false) && !e.conflict) return false;
    // Words are found anywhere in the text, in any order and also inside longer words: "fox red"
    // matches "red foxes".
    if (!query_->words.empty()) {
        const auto text = state_->index.search_text_at(position);
        for (const auto& word : query_->words)
            if (text.find(word) == std::string_view::npos) return false;
    }
    return true;
}

// Trims tags, drops empty ones and removes repeats regardless of case, keeping the order and the
// first spelling: "Logo", " logo ", "Print" become "Logo", "Print". One tag over 40 characters
// fails the whole list.
auto normalize_tags(const std::vector<std::string>& tags) -> std::expected<std::vector<std::string>, LibraryError> {
    std::vector<std::string> kept;
    std::vector<std::string> lowered;
    for (const auto& tag : tags) {
        const auto trimmed = trim_white_space(tag);
        if (trimmed.empty()) continue;
        if (char_count(trimmed) > 40)
            return std::unexpected(invalid("tags", fmt::format("Stichwort `{}` ist länger als 40 Zeichen", trimmed)));
        auto lower = to_lower_full(trimmed);
        if (contains(lowered, lower)) continue;
        lowered.push_back(std::move(lower));
        kept.emplace_back(trimmed);
    }
    // Counted after repeats and empty tags are gone, so a longer input list can still pass.
    if (kept.size() > 50) return std::unexpected(invalid("tags", "Höchstens 50 Stichworte je Datei"));
    return kept;
}

// Without a loaded library file no collection is known, and the answer is false for every id.
auto has_collection(const LibraryState& state, std::string_view id) -> bool {
    return state.library_file &&
           std::any_of(state.library_file->collections.begin(), state.library_file->collections.end(),
                       [&](const Collection& c) { return c.id == id; });
}

// Checks the fields set in the patch and writes them into meta one after the other; unset fields
// stay as they are. When a later field fails, meta already holds the earlier ones, so pass a copy
// and drop it on error, as bulk_edited_meta does. Nothing is written to disk or to the index here.
auto validate_meta_patch(const LibraryState& state, SidecarMeta& meta, const MetaPatch& patch)
    -> std::expected<void, LibraryError> {
    if (patch.title) {
        const auto trimmed = trim_white_space(*patch.title);
        const auto n = char_count(trimmed);
        if (n < 1 || n > 200)
            return std::unexpected(invalid("title", "Der Titel darf nicht leer und höchstens 200 Zeichen lang sein"));
        meta.title = std::string(trimmed);
    }
    if (patch.tags) meta.tags = PV_TRY(normalize_tags(*patch.tags));
    // Three actions are needed because a patch must be able to tell a collection left alone from
    // one taken away.
    switch (patch.collection.action) {
    case Clearable<std::string>::Action::Keep:
        break;
    case Clearable<std::string>::Action::Clear:
        meta.collection.reset();
        break;
    case Clearable<std::string>::Action::Set: {
        const auto& id = patch.collection.value;
        if (!has_collection(state, id)) return std::unexpected(invalid("collection", fmt::format("Kollektion `{}` gibt es nicht", id)));
        meta.collection = id;
        break;
    }
    }
    if (patch.author) {
        if (char_count(*patch.author) > 80) return std::unexpected(invalid("author", "Höchstens 80 Zeichen"));
        meta.author = std::string(trim_white_space(*patch.author));
    }
    if (patch.status) meta.status = *patch.status;
    if (patch.notes) {
        if (char_count(*patch.notes) > 5000) return std::unexpected(invalid("notes", "Höchstens 5000 Zeichen"));
        meta.notes = *patch.notes;
    }
    if (patch.colors) {
        if (patch.colors->size() > 20 || !std::all_of(patch.colors->begin(), patch.colors->end(), is_hex_color))
            return std::unexpected(invalid("colors", "Höchstens 20 Farben im Format #rrggbb"));
        meta.colors.clear();
        // Stored in lower case, so "#FFAA00" and "#ffaa00" end up as the same text.
        for (const auto& c : *patch.colors) meta.colors.push_back(to_lower_full(c));
    }
    switch (patch.print_profile_id.action) {
    case Clearable<std::string>::Action::Keep:
        break;
    case Clearable<std::string>::Action::Clear:
        meta.print_profile_id.reset();
        break;
    case Clearable<std::string>::Action::Set:
        meta.print_profile_id = patch.print_profile_id.value;
        break;
    }
    if (patch.garment_color_ids) {
        if (patch.garment_color_ids->size() > 20)
            return std::unexpected(invalid("garmentColorIds", "Höchstens 20 Textilfarben"));
        meta.garment_color_ids = *patch.garment_color_ids;
    }
    return {};
}

// First step of the digest: copies all that hashing needs out of the state, so the second step
// runs without it. Gives nothing when the entry is unknown, already has a sidecar, is larger than
// the limit or has a path that can't be joined to the root.
auto prepare_entry_digest(const LibraryState& state, std::string_view id) -> std::optional<EntryDigestJob> {
    const auto* entry = state.index.find(id);
    if (!entry || !entry->sidecar_missing || entry->size > k_meta_digest_limit) return std::nullopt;
    auto path = join_relative(state.root, entry->rel_path);
    if (!path) return std::nullopt;
    return EntryDigestJob{entry->id, entry->rel_path, std::move(*path), entry->size, entry->modified_ms};
}

// Second step: works on the job and the memo alone. The result carries the job along, so
// apply_entry_meta can tell which state of the file was hashed.
auto compute_entry_digest(EntryDigestJob job, DigestMemo& memo) -> EntryDigest {
    // Path, size and modification time together stand for the content, so a changed size or time
    // leads to a new hash.
    DigestMemo::Key key{job.rel_path, job.size, job.modified_ms};
    if (auto known = memo.find(key)) return EntryDigest{std::move(job), std::move(known)};
    auto digest = sha256_file_hex(job.path);
    // A failed hash isn't put into the memo, so a later call tries again.
    if (!digest) return EntryDigest{std::move(job), std::nullopt};
    memo.store(std::move(key), *digest);
    return EntryDigest{std::move(job), std::move(*digest)};
}

// Last step of an edit: writes meta, which the caller has already checked, to the sidecar and then
// to the index. precomputed may be empty; it only saves hashing the file here.
auto apply_entry_meta(LibraryState& state, std::string_view id, const SidecarMeta& meta,
                      const std::optional<EntryDigest>& precomputed) -> std::expected<void, LibraryError> {
    const auto* entry = PV_TRY(find_library_entry(state, id));
    // Until the start's rescan the entries are the index cache's, from a run
    // that may have ended before files were deleted or renamed: the file must
    // still be there, and a sidecar at its path must be the entry's own, or
    // the edit would leave an orphan or describe another file.
    const auto path = PV_TRY(library_entry_path(state, id));
    if (auto existing = read_sidecar(sidecar_path(state.root, entry->rel_path));
        existing && *existing && (*existing)->id != entry->id)
        return std::unexpected(not_found(id));
    // Entries that already have a sidecar, and files over the limit, keep the digest they had,
    // even if that is none.
    std::optional<std::string> digest = entry->content_sha256;
    if (entry->sidecar_missing && entry->size <= k_meta_digest_limit) {
        // The entry may have changed since the job was prepared. Unless id, path, size and time
        // all agree, the digest could describe other content and is computed anew.
        const bool still_valid = precomputed && precomputed->job.id == entry->id &&
                                 precomputed->job.rel_path == entry->rel_path && precomputed->job.size == entry->size &&
                                 precomputed->job.modified_ms == entry->modified_ms;
        if (still_valid) {
            // May be empty if the earlier hash failed; the edit then goes on without a digest
            // instead of reading the file again.
            digest = precomputed->digest;
        } else {
            auto computed = sha256_file_hex(path);
            digest = computed ? std::optional<std::string>(std::move(*computed)) : std::nullopt;
        }
    }
    // Written before the index changes: if this fails, the function returns and the index still
    // shows the old data.
    PV_TRY_VOID(write_sidecar(state.root, entry->rel_path, sidecar_from_meta(entry->id, meta, digest)));
    IndexEntry updated = *entry;
    updated.meta = meta;
    updated.content_sha256 = std::move(digest);
    updated.sidecar_missing = false;
    upsert_index_entry(state, std::move(updated));
    return {};
}

void upsert_index_entry(LibraryState& state, IndexEntry entry) { state.index.upsert(std::move(entry)); }

// Returns the edited metadata and leaves the original untouched, so an error on one entry changes
// nothing. Storing the result is up to the caller.
auto bulk_edited_meta(const LibraryState& state, const SidecarMeta& meta, const BulkMetaEdit& edit)
    -> std::expected<SidecarMeta, LibraryError> {
    SidecarMeta edited = meta;
    std::vector<std::string> removed;
    for (const auto& tag : edit.remove_tags) removed.push_back(to_lower_full(trim_white_space(tag)));
    // Removal comes before adding, so a tag named in both lists stays: with "Logo" present,
    // removing "logo" and adding "LOGO" leaves "LOGO".
    std::erase_if(edited.tags, [&](const std::string& tag) { return contains(removed, to_lower_full(tag)); });
    edited.tags.insert(edited.tags.end(), edit.add_tags.begin(), edit.add_tags.end());
    // Old tags stand before the added ones, so when both differ only in case the old spelling
    // survives. The limits apply to the combined list.
    edited.tags = PV_TRY(normalize_tags(edited.tags));
    // A patch with just the collection set reuses the check that the collection exists.
    MetaPatch only_collection;
    only_collection.collection = edit.collection;
    PV_TRY_VOID(validate_meta_patch(state, edited, only_collection));
    return edited;
}

namespace {

auto is_collection_id(std::string_view id) -> bool {
    return !id.empty() && id.size() <= 40 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Stricter than is_hex_color: the short form with three digits is refused here.
auto is_collection_hex(std::string_view hex) -> bool {
    return hex.size() == 7 && hex[0] == '#' && std::all_of(hex.begin() + 1, hex.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

auto check_collections(const std::vector<Collection>& collections) -> std::expected<void, LibraryError> {
    // Holds views into the ids of collections, which stays unchanged during the loop.
    std::vector<std::string_view> seen;
    for (const auto& c : collections) {
        if (!is_collection_id(c.id))
            return std::unexpected(invalid("collections", fmt::format("ID `{}` ist ungültig (a-z, 0-9, -)", c.id)));
        if (contains(seen, std::string_view(c.id)))
            return std::unexpected(invalid("collections", fmt::format("ID `{}` kommt doppelt vor", c.id)));
        seen.push_back(c.id);
        if (trim_white_space(c.name).empty() || char_count(c.name) > 60)
            return std::unexpected(invalid("collections", "Name leer oder zu lang"));
        if (!is_collection_hex(c.hex))
            return std::unexpected(invalid("collections", fmt::format("Farbe `{}` ist ungültig", c.hex)));
    }
    return {};
}

}  // namespace

// Replaces the whole list, so a collection left out of the argument is gone afterwards. Entries
// that refer to it aren't changed here.
auto replace_library_collections(LibraryState& state, std::vector<Collection> collections)
    -> std::expected<void, LibraryError> {
    PV_TRY_VOID(check_collections(collections));
    // A copy, so that state.library_file keeps its old content if reading or writing fails below.
    std::optional<LibraryFile> file = state.library_file;
    // The state may hold no file because the scan found it unreadable, for
    // instance while a sync tool was writing it: a new file written over it
    // would drop the other machine's collections and its version.
    if (!file) file = PV_TRY(read_library_file(state.root));
    // Reached only when reading succeeded but found no library file; a read error has already
    // returned above.
    if (!file) file = LibraryFile{1, default_library_name(state.root), {}, now_rfc3339()};
    file->collections = std::move(collections);
    if (auto written = write_library_file(state.root / ".plovan" / persisted_name(PersistedFile::LibraryFile), *file); !written)
        return std::unexpected(LibraryError(std::move(written).error()));
    // Only after the write succeeded, so memory doesn't show collections that never reached the
    // disk.
    state.library_file = std::move(file);
    return {};
}

}  // namespace pv
