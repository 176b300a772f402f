#include "core/library/index.h"

#include <fmt/format.h>

#include "core/library/small_file.h"
#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/platform/read_persisted.h"
#include "core/util/digest.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"

namespace pv {

auto LibraryIndex::find(std::string_view id) const -> const IndexEntry* {
    const auto it = entries_.find(std::string(id));
    return it == entries_.end() ? nullptr : &it->second;
}

auto LibraryIndex::search_text(std::string_view id) const -> std::string_view {
    const auto it = search_texts_.find(std::string(id));
    return it == search_texts_.end() ? std::string_view() : std::string_view(it->second);
}

void LibraryIndex::merge(std::vector<IndexEntry> entries) {
    entries_.clear();
    ids_by_path_.clear();
    search_texts_.clear();
    total_bytes_ = 0;
    for (auto& entry : entries) {
        total_bytes_ += entry.size;
        ids_by_path_[entry.rel_path] = entry.id;
        search_texts_[entry.id] = entry_search_text(entry);
        auto id = entry.id;
        entries_.insert_or_assign(std::move(id), std::move(entry));
    }
    // Change marks stay for the ids that stayed: a scan that began before a
    // change must still see it as newer after an earlier scan was applied.
    std::erase_if(changed_at_, [&](const auto& item) { return !entries_.contains(item.first); });
    // A duplicate id leaves its earlier twin's bytes and path behind; recount
    // from what stayed so the invariant holds for any input.
    if (entries_.size() != entries.size()) {
        total_bytes_ = 0;
        ids_by_path_.clear();
        for (const auto& [id, entry] : entries_) {
            total_bytes_ += entry.size;
            ids_by_path_[entry.rel_path] = id;
        }
    }
}

void LibraryIndex::upsert(IndexEntry entry) {
    if (const auto it = entries_.find(entry.id); it != entries_.end()) {
        total_bytes_ -= std::min(total_bytes_, it->second.size);
        if (const auto path = ids_by_path_.find(it->second.rel_path);
            path != ids_by_path_.end() && path->second == entry.id)
            ids_by_path_.erase(path);
        entries_.erase(it);
    }
    total_bytes_ += entry.size;
    ids_by_path_[entry.rel_path] = entry.id;
    search_texts_[entry.id] = entry_search_text(entry);
    changed_at_[entry.id] = ++generation_;
    auto id = entry.id;
    entries_.insert_or_assign(std::move(id), std::move(entry));
}

auto LibraryIndex::changed_since(std::uint64_t since) const -> std::vector<const IndexEntry*> {
    std::vector<const IndexEntry*> out;
    for (const auto& [id, entry] : entries_) {
        const auto it = changed_at_.find(id);
        if (it != changed_at_.end() && it->second > since) out.push_back(&entry);
    }
    return out;
}

auto LibraryIndex::snapshot_by_path() const -> std::map<std::string, IndexEntry> {
    std::map<std::string, IndexEntry> out;
    for (const auto& [id, entry] : entries_) out.insert_or_assign(entry.rel_path, entry);
    return out;
}

auto entry_search_text(const IndexEntry& entry) -> std::string {
    const auto slash = entry.rel_path.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(entry.rel_path) : std::string_view(entry.rel_path).substr(slash + 1);
    std::string text = entry.meta.title;
    text += ' ';
    text += name;
    text += ' ';
    for (std::size_t i = 0; i < entry.meta.tags.size(); ++i) {
        if (i > 0) text += ' ';
        text += entry.meta.tags[i];
    }
    text += ' ';
    text += entry.meta.notes;
    text += ' ';
    text += entry.rel_path;
    return to_lower_full(text);
}

auto index_root_text(const std::filesystem::path& root) -> std::string { return lossy_utf8(root.native()); }

auto index_cache_path(const std::filesystem::path& cache_dir, const std::filesystem::path& root)
    -> std::filesystem::path {
    return cache_dir / "library-index" / persisted_name(PersistedFile::LibraryIndex, short_hash_id(index_root_text(root)));
}

auto read_library_index(const std::filesystem::path& path, const std::filesystem::path& root)
    -> std::optional<IndexFile> {
    // The cache is ours and may be large, but it is still never read through a
    // FIFO or device, nor beyond its bound.
    auto bytes = read_small_regular_file(PersistedFile::LibraryIndex, path);
    if (!bytes || !bytes->has_value()) return std::nullopt;
    auto file = json::from_text<IndexFile>(**bytes, persisted_reading(PersistedFile::LibraryIndex));
    if (!file || file->format != 1 || file->root != index_root_text(root)) return std::nullopt;
    return std::move(*file);
}

// Written straight from the index, so the entries are not copied first.
void save_library_index(const IndexCacheView& view) {
    json::Writer w(json::Style::Indented);
    w.begin_object();
    w.key("format");
    w.value(std::uint32_t{1});
    w.key("root");
    w.value(index_root_text(view.root));
    w.key("lastScanAt");
    if (view.last_scan_at) w.value(*view.last_scan_at);
    else w.null();
    w.key("projectCount");
    w.value(view.project_count);
    w.key("entries");
    w.begin_array();
    for (const auto& [id, entry] : view.index.entries()) json::write(w, entry);
    w.end_array();
    w.end_object();
    std::string text = w.take();
    text += '\n';
    if (auto written = write_atomic(view.index_path, text); !written)
        log::warn("plovan_core::library",
                  fmt::format("Bibliotheksindex nicht gespeichert: {}", io_error_text(written.error())));
}

}  // namespace pv
