#pragma once
// The entries of an open library with the lookups derived from them, and the
// index cache that gives an opened library its entries before the first scan.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/model.h"

namespace pv {

// The entries in ascending id order with their derived parts, all held flat:
// one vector of entries and, beside it, their search texts and change marks
// by position, and their positions in relPath order. Invariant: the derived
// parts and `total_bytes` always describe exactly the entries; only merge and
// upsert change them, and both keep them in step. Each upsert also records
// the generation it happened in, so that a scan result that began earlier can
// tell which entries changed meanwhile.
class LibraryIndex {
public:
    // The entries as a read-only sequence in id order.
    class Entries {
    public:
        explicit Entries(const std::vector<IndexEntry>& entries) : entries_(&entries) {}
        auto begin() const { return entries_->begin(); }
        auto end() const { return entries_->end(); }
        auto size() const -> std::size_t { return entries_->size(); }
        auto empty() const -> bool { return entries_->empty(); }
        auto operator[](std::size_t position) const -> const IndexEntry& { return (*entries_)[position]; }
        // As a map's `at`: std::out_of_range for an id that is not there.
        auto at(std::string_view id) const -> const IndexEntry&;

    private:
        const std::vector<IndexEntry>* entries_;
    };

    // The id of each relPath; of entries sharing a relPath, the one put in last.
    class IdsByPath {
    public:
        explicit IdsByPath(const LibraryIndex& index) : index_(&index) {}
        auto size() const -> std::size_t { return index_->by_path_.size(); }
        auto find(std::string_view rel_path) const -> const std::string*;
        auto contains(std::string_view rel_path) const -> bool { return find(rel_path) != nullptr; }
        // As a map's `at`: std::out_of_range for a relPath that is not there.
        auto at(std::string_view rel_path) const -> const std::string&;

    private:
        const LibraryIndex* index_;
    };

    auto entries() const -> Entries { return Entries(entries_); }
    auto ids_by_path() const -> IdsByPath { return IdsByPath(*this); }
    auto total_bytes() const -> std::uint64_t { return total_bytes_; }
    // Raised by every upsert.
    auto generation() const -> std::uint64_t { return generation_; }
    // Raised by every merge and upsert: the entries are the same as long as it is.
    auto revision() const -> std::uint64_t { return revision_; }
    // Whether `entries` (each relPath once) are exactly the entries held.
    auto holds_exactly(const std::vector<IndexEntry>& entries) const -> bool;

    auto find(std::string_view id) const -> const IndexEntry*;
    auto search_text(std::string_view id) const -> std::string_view;
    // The search text of the entry at `position` of entries().
    auto search_text_at(std::size_t position) const -> std::string_view { return search_texts_[position]; }

    // Replaces every entry; of two with one id the later stays.
    void merge(std::vector<IndexEntry> entries);
    // Puts one entry in, replacing the entry with its id.
    void upsert(IndexEntry entry);
    // The entries upserted after generation `since`, in id order.
    auto changed_since(std::uint64_t since) const -> std::vector<const IndexEntry*>;
    // The entries keyed by relPath, as a scan takes its previous entries.
    auto snapshot_by_path() const -> std::map<std::string, IndexEntry>;

private:
    auto position_of(std::string_view id) const -> std::size_t;
    // Where `rel_path` stands or would stand in `by_path_`.
    auto path_slot(std::string_view rel_path) const -> std::size_t;

    std::vector<IndexEntry> entries_;
    std::vector<std::string> search_texts_;
    std::vector<std::uint64_t> changed_at_;  // 0: not upserted
    std::vector<std::uint32_t> by_path_;     // positions of entries_, ascending relPath, one per relPath
    std::uint64_t total_bytes_ = 0;
    std::uint64_t generation_ = 0;
    std::uint64_t revision_ = 0;
};

// Title, file name, tags, notes and relPath, joined by single spaces and
// lower-cased with the full Unicode mapping.
auto entry_search_text(const IndexEntry& entry) -> std::string;

// The root as the cache records it: the path exactly as given, lossy UTF-8.
auto index_root_text(const std::filesystem::path& root) -> std::string;

// <cache_dir>/library-index/<short_hash_id(root text)>.json
auto index_cache_path(const std::filesystem::path& cache_dir, const std::filesystem::path& root)
    -> std::filesystem::path;

// The cache at `path` when it is usable for `root`: readable, well-formed,
// format 1 and recorded for exactly that root text. Logs only a file that is
// there but cannot be read (a pipe, a folder, a link, one above its limit).
auto read_library_index(const std::filesystem::path& path, const std::filesystem::path& root)
    -> std::optional<IndexFile>;

// What save_library_index writes.
struct IndexCacheView {
    const std::filesystem::path& index_path;
    const std::filesystem::path& root;
    const std::optional<std::string>& last_scan_at;
    std::uint32_t project_count;
    LibraryIndex::Entries entries;
};

// Never fails: a failure is logged as a warning
// "Bibliotheksindex nicht gespeichert: {}". True when the file was written.
auto save_library_index(const IndexCacheView& view) -> bool;

// The cache writes of one open library, which may run on several threads
// without the library's lock: each write names the index revision it holds,
// and a file of a later revision is never replaced by one of an earlier.
class IndexCacheWrites {
public:
    // Marks `revision` as on disk already (the cache it was read from).
    void on_disk(std::uint64_t revision);
    // False when `revision` is written or being written; otherwise it is
    // claimed, and the caller writes it.
    auto claim(std::uint64_t revision) -> bool;
    // Writes the claimed `revision` unless a later one was written meanwhile.
    void write(const IndexCacheView& view, std::uint64_t revision);

private:
    std::mutex mutex_;       // guards the two marks, held only briefly
    std::mutex file_mutex_;  // held across one write
    std::optional<std::uint64_t> claimed_;
    std::optional<std::uint64_t> written_;
};

}  // namespace pv
