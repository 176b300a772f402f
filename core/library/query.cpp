#include "core/library/query.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "core/util/unicode.h"

namespace pv {
namespace {

auto file_name_of(std::string_view rel_path) -> std::string_view {
    const auto slash = rel_path.rfind('/');
    return slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
}

// A match and the key its order needs; the name is lower-cased once per match
// rather than once per comparison.
struct Ranked {
    const IndexEntry* entry;
    std::string name;
};

void sort_matches(std::vector<Ranked>& matches, LibrarySort sort) {
    // Every order is a stable sort over the matches in id order, so the tie
    // rules only have to name what differs from that.
    switch (sort) {
    case LibrarySort::ModifiedDesc:
        std::stable_sort(matches.begin(), matches.end(), [](const Ranked& a, const Ranked& b) {
            if (a.entry->modified_ms != b.entry->modified_ms) return a.entry->modified_ms > b.entry->modified_ms;
            return a.entry->rel_path < b.entry->rel_path;
        });
        return;
    case LibrarySort::NameAsc:
        std::stable_sort(matches.begin(), matches.end(), [](const Ranked& a, const Ranked& b) {
            if (a.name != b.name) return a.name < b.name;
            return a.entry->rel_path < b.entry->rel_path;
        });
        return;
    case LibrarySort::Kind:
        std::stable_sort(matches.begin(), matches.end(), [](const Ranked& a, const Ranked& b) {
            if (a.entry->kind != b.entry->kind) return a.entry->kind < b.entry->kind;
            return a.name < b.name;
        });
        return;
    case LibrarySort::SizeDesc:
        std::stable_sort(matches.begin(), matches.end(), [](const Ranked& a, const Ranked& b) {
            if (a.entry->size != b.entry->size) return a.entry->size > b.entry->size;
            return a.entry->rel_path < b.entry->rel_path;
        });
        return;
    }
}

auto needs_name(LibrarySort sort) -> bool { return sort == LibrarySort::NameAsc || sort == LibrarySort::Kind; }

}  // namespace

auto query_library(const LibraryState& state, LibraryQuery query) -> LibraryQueryResult {
    const auto sort = query.sort.value_or(LibrarySort::ModifiedDesc);
    const auto offset = query.offset.value_or(0);
    const auto limit = std::clamp<std::uint32_t>(query.limit.value_or(k_query_default_limit), 1, k_query_max_limit);
    const auto prepared = prepare_library_query(std::move(query));

    LibraryQueryResult result;
    std::array<std::uint32_t, 9> kind_counts{};
    // Counted by views into the locked entries and put in byte order once at
    // the end: an ordered map per increment costs a string comparison chain.
    std::unordered_map<std::string_view, std::uint32_t> collections, tags;
    std::vector<Ranked> matches;
    QueryMatcher matcher(state, prepared);
    while (const IndexEntry* entry = next_query_match(matcher)) {
        ++kind_counts[static_cast<std::size_t>(entry->kind)];
        if (entry->meta.collection) ++collections[*entry->meta.collection];
        for (const auto& tag : entry->meta.tags) ++tags[tag];
        matches.push_back(Ranked{entry, needs_name(sort) ? to_lower_full(file_name_of(entry->rel_path)) : std::string()});
    }
    for (const auto& n : json::enum_names<EntryKind>.list)
        if (auto count = kind_counts[static_cast<std::size_t>(n.value)]) result.facets.kinds.counts.emplace_back(n.value, count);
    for (const auto& [name, count] : collections) result.facets.collections.emplace(name, count);
    for (const auto& [name, count] : tags) result.facets.tags.emplace(name, count);

    sort_matches(matches, sort);
    result.total = static_cast<std::uint32_t>(matches.size());
    result.offset = std::min(offset, result.total);
    const auto end = result.offset + std::min<std::uint32_t>(limit, result.total - result.offset);
    result.entries.reserve(end - result.offset);
    for (auto i = result.offset; i < end; ++i) result.entries.push_back(library_entry_view(*matches[i].entry));
    return result;
}

}  // namespace pv
