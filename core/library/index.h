#pragma once
// The entries of an open library with the lookups derived from them, and the
// index cache that gives an opened library its entries before the first scan.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/library/model.h"

namespace pv {

// The entries by id and their three derived parts. Invariant: `ids_by_path`,
// `search_texts` and `total_bytes` always describe exactly the entries of
// `entries`; only merge and upsert change them, and both keep them in step.
// Each upsert also records the generation it happened in, so that a scan
// result that began earlier can tell which entries changed meanwhile.
class LibraryIndex {
public:
    auto entries() const -> const std::map<std::string, IndexEntry>& { return entries_; }
    auto ids_by_path() const -> const std::map<std::string, std::string>& { return ids_by_path_; }
    auto search_texts() const -> const std::unordered_map<std::string, std::string>& { return search_texts_; }
    auto total_bytes() const -> std::uint64_t { return total_bytes_; }
    // Raised by every upsert.
    auto generation() const -> std::uint64_t { return generation_; }

    auto find(std::string_view id) const -> const IndexEntry*;
    auto search_text(std::string_view id) const -> std::string_view;

    // Replaces every entry; of two with one id the later stays.
    void merge(std::vector<IndexEntry> entries);
    // Puts one entry in, replacing the entry with its id.
    void upsert(IndexEntry entry);
    // The entries upserted after generation `since`, in id order.
    auto changed_since(std::uint64_t since) const -> std::vector<const IndexEntry*>;
    // The entries keyed by relPath, as a scan takes its previous entries.
    auto snapshot_by_path() const -> std::map<std::string, IndexEntry>;

private:
    std::map<std::string, IndexEntry> entries_;
    std::map<std::string, std::string> ids_by_path_;
    std::unordered_map<std::string, std::string> search_texts_;
    std::unordered_map<std::string, std::uint64_t> changed_at_;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t generation_ = 0;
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
// format 1 and recorded for exactly that root text. Never logs.
auto read_library_index(const std::filesystem::path& path, const std::filesystem::path& root)
    -> std::optional<IndexFile>;

// What save_library_index writes.
struct IndexCacheView {
    const std::filesystem::path& index_path;
    const std::filesystem::path& root;
    const std::optional<std::string>& last_scan_at;
    std::uint32_t project_count;
    const LibraryIndex& index;
};

// Never fails: a failure is logged as a warning
// "Bibliotheksindex nicht gespeichert: {}".
void save_library_index(const IndexCacheView& view);

}  // namespace pv
