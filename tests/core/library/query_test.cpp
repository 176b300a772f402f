/*
 * Runs query_library over states filled in memory and checks the page, the facets and the order
 * that come back. No folder is opened or scanned: each test merges entries into the index of a
 * default state, which is all these queries need. Facets and results are compared as JSON text, so
 * the order of the keys is checked along with the counts.
 */
#include "core/library/query.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/core/library/library_fixture.h"

// The cases name only the query keys they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pv {
namespace {

auto entry(std::string id, std::string rel_path, EntryKind kind = EntryKind::Image) -> IndexEntry {
    auto e = test::index_entry(std::move(id), std::move(rel_path));
    e.kind = kind;
    return e;
}

// Joins the ids in result order, so one string comparison covers both the selection and the
// sorting.
auto ids(const LibraryQueryResult& r) -> std::string {
    std::string out;
    for (const auto& e : r.entries) out += (out.empty() ? "" : " ") + e.id;
    return out;
}

// 250 entries: modified times rising with the number, every third in c1,
// every fifth tagged.
auto numbered_library(int n) -> LibraryState {
    LibraryState state;
    std::vector<IndexEntry> entries;
    for (int i = 0; i < n; ++i) {
        // Even numbers are images and odd ones Other, so an even n splits into equal halves.
        auto e = entry(fmt::format("e{:03}", i), fmt::format("Motive/{:03}.png", i), i % 2 ? EntryKind::Other : EntryKind::Image);
        e.modified_ms = 1000 + i;
        if (i % 3 == 0) e.meta.collection = "c1";
        if (i % 5 == 0) e.meta.tags = {"fünf"};
        entries.push_back(std::move(e));
    }
    state.index.merge(std::move(entries));
    return state;
}

// Newest comes first, so page positions run against the numbers: offset 550 of 600 starts at e049
// (599 - 550) and leaves 50 entries. No limit means 100, a limit of 0 becomes 1 and 1000 becomes
// 500. An offset past the end is set to the total, and the row with both values at the 32-bit
// maximum would expose a sum that wraps.
TEST(LibraryQueryPage, ClampsOffsetAndLimitAndCountsFacetsOverAllMatches) {
    const auto state = numbered_library(600);
    struct Case {
        LibraryQuery query;
        std::size_t page;
        std::uint32_t offset;
        std::string first;
    };
    const Case cases[] = {
        {{}, 100, 0, "e599"},
        {{.limit = 0u}, 1, 0, "e599"},
        {{.limit = 1000u}, 500, 0, "e599"},
        {{.offset = 550u}, 50, 550, "e049"},
        {{.offset = 700u}, 0, 600, ""},
        {{.offset = 4294967295u, .limit = 4294967295u}, 0, 600, ""},
    };
    for (const auto& c : cases) {
        auto r = query_library(state, c.query);
        EXPECT_EQ(r.entries.size(), c.page);
        EXPECT_EQ(r.offset, c.offset);
        EXPECT_EQ(r.total, 600u);
        if (!c.first.empty()) {
            EXPECT_EQ(r.entries.front().id, c.first);
        }
        // The same for every row, even where the page holds one entry or none: 600 / 2 = 300 per
        // kind, 600 / 3 = 200 in c1, 600 / 5 = 120 tagged.
        EXPECT_EQ(json::to_text(r.facets), R"({"kinds":{"image":300,"other":300},"collections":{"c1":200},"tags":{"fünf":120}})");
    }
}

TEST(LibraryQueryPage, NoMatchIsAnEmptyPageWithEmptyFacets) {
    const auto state = numbered_library(3);
    auto r = query_library(state, {.text = "gibtsnicht"});
    EXPECT_EQ(json::to_text(r), R"({"entries":[],"total":0,"offset":0,"facets":{"kinds":{},"collections":{},"tags":{}}})");
}

TEST(LibraryQueryFacets, KindsInKindOrderTagsAndCollectionsByBytesCaseKept) {
    LibraryState state;
    auto a = entry("a", "a.otf", EntryKind::Font);
    // "rot" and "Rot" are separate tags: "rot" counts 2, from a and c, and "Rot" 1, from b. By
    // bytes capitals come before small letters, and "ä" after both.
    a.meta.tags = {"rot", "Blau"};
    a.meta.collection = "b-koll";
    auto b = entry("b", "b.png", EntryKind::Image);
    b.meta.tags = {"Rot"};
    b.meta.collection = "B-koll";
    auto c = entry("c", "c.bin", EntryKind::Other);
    c.meta.tags = {"rot", "äpfel"};
    // Has neither tags nor a collection, so it shows up in the kinds alone and adds no empty key
    // to the others.
    auto d = entry("d", "d.svg", EntryKind::Vector);
    state.index.merge({a, b, c, d});
    auto r = query_library(state, {});
    EXPECT_EQ(json::to_text(r.facets),
              R"({"kinds":{"image":1,"vector":1,"font":1,"other":1},"collections":{"B-koll":1,"b-koll":1},)"
              R"("tags":{"Blau":1,"Rot":1,"rot":2,"äpfel":1}})");
    // A filter on one kind leaves only that kind among the facets.
    auto fonts = query_library(state, {.kinds = std::vector<EntryKind>{EntryKind::Font}});
    EXPECT_EQ(json::to_text(fonts.facets.kinds), R"({"font":1})");
}

TEST(LibraryQuerySort, EachOrderWithItsTieRule) {
    LibraryState state;
    // e0, e1 and e2 share time, size and lower-cased name, but their paths run against their ids:
    // x is e2, y is e1, z is e0. A tie settled by path gives e2 e1 e0, one settled by id e0 e1 e2,
    // so the expected strings tell the two rules apart.
    auto e1 = entry("e1", "y/Foto.png");
    e1.modified_ms = 5;
    e1.size = 10;
    auto e2 = entry("e2", "x/foto.png");
    e2.modified_ms = 5;
    e2.size = 10;
    auto e3 = entry("e3", "a/Äpfel.png");
    e3.modified_ms = 7;
    e3.size = 3;
    auto e4 = entry("e4", "b/zebra.otf", EntryKind::Font);
    e4.modified_ms = 1;
    e4.size = 30;
    auto e0 = entry("e0", "z/FOTO.png");
    e0.modified_ms = 5;
    e0.size = 10;
    // Merged out of id order, so that e0 e1 e2 in the Kind row cannot come from the order of
    // insertion.
    state.index.merge({e1, e2, e3, e4, e0});
    struct Case {
        std::optional<LibrarySort> sort;
        std::string ids;
    };
    const Case cases[] = {
        // Newest first, equal times by relPath.
        {std::nullopt, "e3 e2 e1 e0 e4"},
        {LibrarySort::ModifiedDesc, "e3 e2 e1 e0 e4"},
        // Lower-cased names by bytes: "ä" after every basic letter; equal names by relPath.
        {LibrarySort::NameAsc, "e2 e1 e0 e4 e3"},
        // Kind first, then the lower-cased name; equal names keep id order.
        {LibrarySort::Kind, "e0 e1 e2 e3 e4"},
        {LibrarySort::SizeDesc, "e4 e2 e1 e0 e3"},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(query_library(state, {.sort = c.sort})), c.ids);
}

}  // namespace
}  // namespace pv
