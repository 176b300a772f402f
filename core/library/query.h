#pragma once
// The library view's query: the matches of the filters counted per kind,
// collection and tag, sorted, and one page of them turned into entries.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/library/entries.h"
#include "core/util/try.h"

namespace pv {

// Kinds with their counts in the order of EntryKind; written as one object.
struct KindCounts {
    std::vector<std::pair<EntryKind, std::uint32_t>> counts;
};

struct LibraryFacets {
    KindCounts kinds;
    std::map<std::string, std::uint32_t> collections;
    std::map<std::string, std::uint32_t> tags;
};

struct LibraryQueryResult {
    std::vector<LibraryEntry> entries;
    std::uint32_t total = 0;
    std::uint32_t offset = 0;
    LibraryFacets facets;
};

inline constexpr std::uint32_t k_query_default_limit = 100;
inline constexpr std::uint32_t k_query_max_limit = 500;

// Under the caller's read lock. Facets count every match; only the page's
// entries are built as views.
auto query_library(const LibraryState& state, LibraryQuery query) -> LibraryQueryResult;

}  // namespace pv

namespace pv::json {

template <>
struct Codec<pv::KindCounts> {
    using ts_like = std::map<std::string, std::uint32_t>;
    static auto decode(const Value& v, const DecodeOptions& options) -> std::expected<pv::KindCounts, Error> {
        auto counts = PV_TRY(json::decode<std::map<std::string, std::uint32_t>>(v, options));
        pv::KindCounts out;
        for (const auto& n : enum_names<pv::EntryKind>.list)
            if (auto it = counts.find(std::string(n.name)); it != counts.end()) out.counts.emplace_back(n.value, it->second);
        return out;
    }
    static auto encode(const pv::KindCounts& k) -> Value {
        Value object = Value::object();
        for (const auto& [kind, count] : k.counts) object.push(std::string(to_name(kind)), Value(std::uint64_t(count)));
        return object;
    }
};

template <> inline constexpr auto members<pv::LibraryFacets> = fields(
    field("kinds", &pv::LibraryFacets::kinds), field("collections", &pv::LibraryFacets::collections),
    field("tags", &pv::LibraryFacets::tags));
template <> inline constexpr std::string_view ts_name<pv::LibraryFacets> = "LibraryFacets";

template <> inline constexpr auto members<pv::LibraryQueryResult> = fields(
    field("entries", &pv::LibraryQueryResult::entries), field("total", &pv::LibraryQueryResult::total),
    field("offset", &pv::LibraryQueryResult::offset), field("facets", &pv::LibraryQueryResult::facets));
template <> inline constexpr std::string_view ts_name<pv::LibraryQueryResult> = "LibraryQueryResult";

}  // namespace pv::json
