#include "core/library/index.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "core/json/record_direct.h"
#include "core/library/small_file.h"
#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/platform/read_persisted.h"
#include "core/util/digest.h"
#include "core/image/bands.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

constexpr std::size_t k_entries_for_threads = 4096;

auto lower_bound_id(const std::vector<IndexEntry>& entries, std::string_view id) {
    return std::lower_bound(entries.begin(), entries.end(), id,
                            [](const IndexEntry& e, std::string_view key) { return e.id < key; });
}

}  // namespace

auto LibraryIndex::Entries::at(std::string_view id) const -> const IndexEntry& {
    const auto it = lower_bound_id(*entries_, id);
    if (it == entries_->end() || it->id != id) throw std::out_of_range("no library entry of that id");
    return *it;
}

auto LibraryIndex::IdsByPath::find(std::string_view rel_path) const -> const std::string* {
    const auto slot = index_->path_slot(rel_path);
    if (slot == index_->by_path_.size()) return nullptr;
    const auto& entry = index_->entries_[index_->by_path_[slot]];
    return entry.rel_path == rel_path ? &entry.id : nullptr;
}

auto LibraryIndex::IdsByPath::at(std::string_view rel_path) const -> const std::string& {
    const auto* id = find(rel_path);
    if (!id) throw std::out_of_range("no library entry of that relPath");
    return *id;
}

auto LibraryIndex::position_of(std::string_view id) const -> std::size_t {
    const auto it = lower_bound_id(entries_, id);
    return it != entries_.end() && it->id == id ? static_cast<std::size_t>(it - entries_.begin()) : entries_.size();
}

auto LibraryIndex::path_slot(std::string_view rel_path) const -> std::size_t {
    const auto it = std::lower_bound(by_path_.begin(), by_path_.end(), rel_path,
                                     [&](std::uint32_t at, std::string_view key) { return entries_[at].rel_path < key; });
    return static_cast<std::size_t>(it - by_path_.begin());
}

auto LibraryIndex::find(std::string_view id) const -> const IndexEntry* {
    const auto at = position_of(id);
    return at == entries_.size() ? nullptr : &entries_[at];
}

auto LibraryIndex::search_text(std::string_view id) const -> std::string_view {
    const auto at = position_of(id);
    return at == entries_.size() ? std::string_view() : std::string_view(search_texts_[at]);
}

void LibraryIndex::merge(std::vector<IndexEntry> entries) {
    // Change marks stay for the ids that stayed: a scan that began before a
    // change must still see it as newer after an earlier scan was applied.
    std::vector<std::pair<std::string, std::uint64_t>> marks;
    for (std::size_t i = 0; i < changed_at_.size(); ++i)
        if (changed_at_[i] != 0) marks.emplace_back(entries_[i].id, changed_at_[i]);

    // Where each kept entry stood in `entries`: of twins the later stays.
    std::vector<std::uint32_t> input(entries.size());
    std::iota(input.begin(), input.end(), 0u);
    // The index cache comes in id order already; a scan in relPath order.
    const bool by_id = std::adjacent_find(entries.begin(), entries.end(), [](const IndexEntry& a, const IndexEntry& b) {
                           return !(a.id < b.id);
                       }) == entries.end();
    if (!by_id) {
        std::stable_sort(input.begin(), input.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return entries[a].id < entries[b].id; });
        std::vector<std::uint32_t> kept;
        kept.reserve(input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
            if (i + 1 == input.size() || entries[input[i]].id != entries[input[i + 1]].id) kept.push_back(input[i]);
        std::vector<IndexEntry> ordered;
        ordered.reserve(kept.size());
        for (const auto k : kept) ordered.push_back(std::move(entries[k]));
        entries = std::move(ordered);
        input = std::move(kept);
    }
    entries_ = std::move(entries);
    const std::size_t n = entries_.size();

    total_bytes_ = 0;
    for (const auto& entry : entries_) total_bytes_ += entry.size;
    changed_at_.assign(n, 0);
    for (const auto& [id, mark] : marks)
        if (const auto at = position_of(id); at != n) changed_at_[at] = mark;

    // The search texts and the relPath order are independent; for a large
    // index each is made on a thread of its own.
    std::vector<std::string> texts(n);
    std::vector<std::uint32_t> by_path;
    const auto make_texts = [&] {
        for (std::size_t i = 0; i < n; ++i) texts[i] = entry_search_text(entries_[i]);
    };
    const auto order_paths = [&] {
        // The keys side by side, so that the sort does not stride through the entries.
        struct Key {
            std::string_view path;
            std::uint32_t input;
            std::uint32_t at;
        };
        std::vector<Key> keys(n);
        for (std::uint32_t i = 0; i < n; ++i) keys[i] = {entries_[i].rel_path, input[i], i};
        const auto before = [](const Key& a, const Key& b) {
            const int c = a.path.compare(b.path);
            return c < 0 || (c == 0 && a.input < b.input);
        };
        if (!std::is_sorted(keys.begin(), keys.end(), before)) std::sort(keys.begin(), keys.end(), before);
        // Of entries sharing a relPath the later one holds it.
        by_path.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            if (i + 1 == n || keys[i].path != keys[i + 1].path) by_path.push_back(keys[i].at);
    };
    if (n < k_entries_for_threads) {
        make_texts();
        order_paths();
    } else {
        run_bands(2, [&](std::size_t part) {
            if (part == 0) make_texts();
            else order_paths();
        });
    }
    search_texts_ = std::move(texts);
    by_path_ = std::move(by_path);
}

void LibraryIndex::upsert(IndexEntry entry) {
    std::size_t at = static_cast<std::size_t>(lower_bound_id(entries_, entry.id) - entries_.begin());
    if (at < entries_.size() && entries_[at].id == entry.id) {
        const auto& old = entries_[at];
        total_bytes_ -= std::min(total_bytes_, old.size);
        if (const auto slot = path_slot(old.rel_path); slot < by_path_.size() && by_path_[slot] == at)
            by_path_.erase(by_path_.begin() + static_cast<std::ptrdiff_t>(slot));
        entries_[at] = std::move(entry);
    } else {
        const auto offset = static_cast<std::ptrdiff_t>(at);
        entries_.insert(entries_.begin() + offset, std::move(entry));
        search_texts_.insert(search_texts_.begin() + offset, std::string());
        changed_at_.insert(changed_at_.begin() + offset, 0);
        for (auto& position : by_path_)
            if (position >= at) ++position;
    }
    const IndexEntry& put = entries_[at];
    total_bytes_ += put.size;
    if (const auto slot = path_slot(put.rel_path); slot < by_path_.size() && entries_[by_path_[slot]].rel_path == put.rel_path)
        by_path_[slot] = static_cast<std::uint32_t>(at);
    else
        by_path_.insert(by_path_.begin() + static_cast<std::ptrdiff_t>(slot), static_cast<std::uint32_t>(at));
    search_texts_[at] = entry_search_text(put);
    changed_at_[at] = ++generation_;
}

auto LibraryIndex::changed_since(std::uint64_t since) const -> std::vector<const IndexEntry*> {
    std::vector<const IndexEntry*> out;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (changed_at_[i] > since) out.push_back(&entries_[i]);
    return out;
}

auto LibraryIndex::snapshot_by_path() const -> std::map<std::string, IndexEntry> {
    std::map<std::string, IndexEntry> out;
    if (by_path_.size() == entries_.size()) {
        // Every relPath once: in their order, each lands at the end.
        for (const auto at : by_path_) out.emplace_hint(out.end(), entries_[at].rel_path, entries_[at]);
        return out;
    }
    for (const auto& entry : entries_) out.insert_or_assign(entry.rel_path, entry);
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
    auto file = json::from_text_direct<IndexFile>(**bytes, persisted_reading(PersistedFile::LibraryIndex));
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
    for (const auto& entry : view.index.entries()) json::write(w, entry);
    w.end_array();
    w.end_object();
    std::string text = w.take();
    text += '\n';
    if (auto written = write_atomic(view.index_path, text); !written)
        log::warn("plovan_core::library",
                  fmt::format("Bibliotheksindex nicht gespeichert: {}", io_error_text(written.error())));
}

}  // namespace pv
