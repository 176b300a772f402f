#include "core/library/index.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "core/json/record_direct.h"
#include "core/library/band_sort.h"
#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/platform/file_io.h"
#include "core/platform/read_file.h"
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

// The cache's text in pages of its own, asked for in large units: the file is
// read straight into them, so that its tens of megabytes are neither zeroed
// first nor faulted in one small page at a time.
class CacheText {
public:
    explicit CacheText(std::size_t capacity) : capacity_(capacity) {
        void* at = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return;
        data_ = static_cast<char*>(at);
        ::madvise(data_, capacity_, MADV_HUGEPAGE);
    }
    ~CacheText() {
        if (data_) ::munmap(data_, capacity_);
    }
    CacheText(const CacheText&) = delete;
    auto operator=(const CacheText&) -> CacheText& = delete;

    // The whole file at `fd` while it holds at most `limit` bytes (one more
    // than the capacity is never read); false on a failure or a longer file.
    auto fill(int fd, std::uint64_t limit) -> bool {
        if (!data_) return false;
        const auto got = pread_full(fd, data_, capacity_, 0);
        if (!got) return false;
        size_ = *got;
        return size_ <= limit && size_ < capacity_;
    }
    auto text() const -> std::string_view { return {data_, size_}; }

private:
    char* data_ = nullptr;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

// The cache as save_library_index lays it out: the entries' array opened by
// this line and closed by the line below, each entry an object whose braces
// stand alone on lines indented by four spaces.
constexpr std::string_view k_entries_open = "\n  \"entries\": [\n";
constexpr std::string_view k_entries_close = "\n  ]\n}";
constexpr std::string_view k_entry_end = "\n    }";
constexpr std::size_t k_entry_bytes_for_threads = 1 << 20;

// The cache decoded with its entries in pieces on several threads: the text
// around the array on its own, each entry from where it stands. Every piece
// is a whole value, so together they read exactly as the whole text would;
// none when the text is not laid out as written or a piece does not decode,
// and then the whole text is read as one.
auto decode_in_pieces(std::string_view text, const json::DecodeOptions& options) -> std::optional<IndexFile> {
    const auto open = text.find(k_entries_open);
    const auto close = text.rfind(k_entries_close);
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
    const std::size_t first = open + k_entries_open.size();
    const std::string_view array = text.substr(first, close - first);  // through the last entry's "}"
    if (array.size() < k_entry_bytes_for_threads || array.size() > UINT32_MAX || !array.ends_with(k_entry_end))
        return std::nullopt;

    // Where each entry ends ("\n    }" then "," and the next line, or the array's end), found in bands.
    const auto bands =
        split_rows(static_cast<std::uint32_t>(array.size()), band_count(array.size(), k_entry_bytes_for_threads));
    std::vector<std::vector<std::uint32_t>> ends(bands.size());
    // Looked for by the brace, which is rarer in the text than line breaks.
    const std::string_view indent = k_entry_end.substr(0, k_entry_end.size() - 1);
    run_bands(bands.size(), [&](std::size_t b) {
        for (auto at = array.find('}', bands[b].first); at != std::string_view::npos && at < bands[b].last;
             at = array.find('}', at + 1)) {
            const std::size_t after = at + 1;
            if (at >= indent.size() && array.substr(at - indent.size(), indent.size()) == indent &&
                (after == array.size() || array[after] == ','))
                ends[b].push_back(static_cast<std::uint32_t>(after));
        }
    });
    std::vector<std::uint32_t> entry_ends;
    for (const auto& band : ends) entry_ends.insert(entry_ends.end(), band.begin(), band.end());
    ends = {};
    if (entry_ends.empty() || entry_ends.back() != array.size()) return std::nullopt;

    std::string rest(text.substr(0, first));
    rest += text.substr(close);
    auto file = json::from_text_direct<IndexFile>(rest, options);
    if (!file || !file->entries.empty()) return std::nullopt;

    const std::size_t count = entry_ends.size();
    std::vector<IndexEntry> entries(count);
    std::atomic<bool> failed{false};
    run_row_bands(static_cast<std::uint32_t>(count), band_count(count, 1024), [&](RowBand band) {
        for (std::uint32_t i = band.first; i < band.last && !failed.load(std::memory_order_relaxed); ++i) {
            // After the previous entry's "," (the first entry starts the array).
            const std::size_t from = i == 0 ? 0 : entry_ends[i - 1] + 1;
            auto entry = json::from_text_direct<IndexEntry>(array.substr(from, entry_ends[i] - from), options);
            if (!entry) failed = true;
            else entries[i] = std::move(*entry);
        }
    });
    if (failed) return std::nullopt;
    file->entries = std::move(entries);
    return std::move(*file);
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

    // The search texts and the relPath order; for a large index each band of
    // entries gets its texts and keys on a thread of its own, and the keys are
    // sorted in bands too.
    std::vector<std::string> texts(n);
    // The keys side by side, so that the sort does not stride through the entries.
    struct Key {
        std::string_view path;
        std::uint32_t input;
        std::uint32_t at;
    };
    std::vector<Key> keys(n);
    const auto bands = split_rows(static_cast<std::uint32_t>(n), band_count(n, k_entries_for_threads));
    run_bands(bands.size(), [&](std::size_t b) {
        for (std::uint32_t i = bands[b].first; i < bands[b].last; ++i) {
            texts[i] = entry_search_text(entries_[i]);
            keys[i] = {entries_[i].rel_path, input[i], i};
        }
    });
    sort_in_bands(keys, k_entries_for_threads, [](const Key& a, const Key& b) {
        const int c = a.path.compare(b.path);
        return c < 0 || (c == 0 && a.input < b.input);
    });
    // Of entries sharing a relPath the later one holds it.
    std::vector<std::uint32_t> by_path;
    by_path.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (i + 1 == n || keys[i].path != keys[i + 1].path) by_path.push_back(keys[i].at);
    search_texts_ = std::move(texts);
    by_path_ = std::move(by_path);
    ++revision_;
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
    ++revision_;
}

auto LibraryIndex::holds_exactly(const std::vector<IndexEntry>& entries) const -> bool {
    if (entries.size() != entries_.size() || by_path_.size() != entries_.size()) return false;
    // With every relPath once on both sides, one equal entry per relPath is the same set.
    std::vector<std::string_view> paths;
    paths.reserve(entries.size());
    for (const auto& entry : entries) {
        const auto slot = path_slot(entry.rel_path);
        if (slot == by_path_.size() || entries_[by_path_[slot]] != entry) return false;
        paths.push_back(entry.rel_path);
    }
    std::sort(paths.begin(), paths.end());
    return std::adjacent_find(paths.begin(), paths.end()) == paths.end();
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
    auto opened = open_regular_file(path, Links::Refuse);
    const std::uint64_t limit = persisted(PersistedFile::LibraryIndex).max_bytes;
    if (!opened) {
        log_bad_persisted_file(PersistedFile::LibraryIndex, path, opened.error().cause.description());
        return std::nullopt;
    }
    if (!*opened) return std::nullopt;
    if ((*opened)->size() > limit) {
        log_bad_persisted_file(PersistedFile::LibraryIndex, path, fmt::format("größer als {} Bytes", limit));
        return std::nullopt;
    }
    // One byte more than the file had at the open shows whether it grew.
    CacheText bytes(static_cast<std::size_t>((*opened)->size()) + 1);
    if (!bytes.fill((*opened)->fd(), limit)) return std::nullopt;
    const auto options = persisted_reading(PersistedFile::LibraryIndex);
    auto file = decode_in_pieces(bytes.text(), options);
    if (!file) {
        auto whole = json::from_text_direct<IndexFile>(bytes.text(), options);
        if (whole) file = std::move(*whole);
    }
    if (!file || file->format != 1 || file->root != index_root_text(root)) return std::nullopt;
    return std::move(*file);
}

// Written straight from the index, so the entries are not copied first.
auto save_library_index(const IndexCacheView& view) -> bool {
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
    for (const auto& entry : view.entries) json::write(w, entry);
    w.end_array();
    w.end_object();
    std::string text = w.take();
    text += '\n';
    if (auto written = write_atomic(view.index_path, text); !written) {
        log::warn("plovan_core::library",
                  fmt::format("Bibliotheksindex nicht gespeichert: {}", io_error_text(written.error())));
        return false;
    }
    return true;
}

void IndexCacheWrites::on_disk(std::uint64_t revision) {
    const std::lock_guard lock(mutex_);
    claimed_ = written_ = revision;
}

auto IndexCacheWrites::claim(std::uint64_t revision) -> bool {
    const std::lock_guard lock(mutex_);
    if (claimed_ && *claimed_ >= revision) return false;
    claimed_ = revision;
    return true;
}

void IndexCacheWrites::write(const IndexCacheView& view, std::uint64_t revision) {
    const std::lock_guard file_lock(file_mutex_);
    {
        const std::lock_guard lock(mutex_);
        if (written_ && *written_ >= revision) return;
    }
    const bool saved = save_library_index(view);
    const std::lock_guard lock(mutex_);
    if (saved) {
        written_ = revision;
    } else if (claimed_ == revision) {
        // The next change, or the next scan, tries again.
        claimed_ = written_;
    }
}

}  // namespace pv
