/*
 * Holds the plain data of each library request and, beside it, the table that ties its JSON keys
 * to its fields. The page's camelCase keys map to the snake_case members, and the filled struct is
 * passed by value to its operation. The structs check nothing themselves: limits, unknown ids and
 * missing values are dealt with by the operations. A new field needs an entry in its table as
 * well, or the JSON side does not know it.
 */
#pragma once
// The page's requests on the open library, as the library operations of
// core/app/library_ops.h take them.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json/clearable.h"
#include "core/json/record.h"
#include "core/library/entries.h"
#include "core/library/exchange.h"
#include "core/library/import.h"

namespace pv {

// Serves two operations, the look-up of an entry and the request for a handle to its file.
struct LibraryGetReq {
    std::string entry_id;
};

struct LibraryMetaPatchReq {
    std::string entry_id;
    MetaPatch patch;
};

struct LibraryBulkMetaReq {
    // Worked through in this order, and the run stops at the first id that fails.
    std::vector<std::string> entry_ids;
    // Left out, either tag list counts as empty.
    std::optional<std::vector<std::string>> add_tags;
    std::optional<std::vector<std::string>> remove_tags;
    Clearable<std::string> collection;
};

struct LibrarySetCollectionsReq {
    // Handed over as one list to replace_library_collections.
    std::vector<Collection> collections;
};

struct LibraryImportReq {
    // Handles, not paths; one unknown handle refuses the whole import before anything is copied.
    std::vector<std::string> handle_ids;
    std::optional<std::string> subfolder;
    // Left out, a default ImportMeta is used.
    std::optional<ImportMeta> meta;
};

struct LibraryUseRootReq {
    // The id that an earlier probe of the folder gave out; an id not in the candidate list is
    // refused.
    std::string candidate_id;
    bool initialize = false;
};

struct PackExportReq {
    std::vector<std::string> entry_ids;
    // Names the job and also goes into the export request.
    std::string title;
    // Left out, it counts as true.
    std::optional<bool> include_sidecars;
};

struct PackInspectReq {
    std::string handle_id;
};

struct PackImportReq {
    std::string handle_id;
    // Handed on unchanged to import_pack.
    ConflictPolicy conflict_policy = ConflictPolicy::Skip;
};

// The most entries one bulk edit takes.
inline constexpr std::size_t k_bulk_meta_max_ids = 5000;

}  // namespace pv

// The tables stand outside namespace pv because a specialisation has to be declared in a scope
// that encloses its template. Each must be visible before the first use of its type, so they
// belong in this header beside the structs.
template <>
inline constexpr auto pv::json::members<pv::LibraryGetReq> =
    pv::json::fields(pv::json::field("entryId", &pv::LibraryGetReq::entry_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LibraryGetReq> = "LibraryGetReq";

template <>
inline constexpr auto pv::json::members<pv::LibraryMetaPatchReq> =
    pv::json::fields(pv::json::field("entryId", &pv::LibraryMetaPatchReq::entry_id),
                     pv::json::field("patch", &pv::LibraryMetaPatchReq::patch));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LibraryMetaPatchReq> = "LibraryMetaPatchReq";

// The collection is a Clearable, not an optional like the tag lists, and is the one field in these
// tables marked or_default.
template <>
inline constexpr auto pv::json::members<pv::LibraryBulkMetaReq> =
    pv::json::fields(pv::json::field("entryIds", &pv::LibraryBulkMetaReq::entry_ids),
                     pv::json::field("addTags", &pv::LibraryBulkMetaReq::add_tags),
                     pv::json::field("removeTags", &pv::LibraryBulkMetaReq::remove_tags),
                     pv::json::field("collection", &pv::LibraryBulkMetaReq::collection, pv::json::or_default));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LibraryBulkMetaReq> = "LibraryBulkMetaReq";

template <>
inline constexpr auto pv::json::members<pv::LibrarySetCollectionsReq> =
    pv::json::fields(pv::json::field("collections", &pv::LibrarySetCollectionsReq::collections));
template <>
inline constexpr std::string_view pv::json::ts_name<pv::LibrarySetCollectionsReq> = "LibrarySetCollectionsReq";

template <>
inline constexpr auto pv::json::members<pv::LibraryImportReq> =
    pv::json::fields(pv::json::field("handleIds", &pv::LibraryImportReq::handle_ids),
                     pv::json::field("subfolder", &pv::LibraryImportReq::subfolder),
                     pv::json::field("meta", &pv::LibraryImportReq::meta));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LibraryImportReq> = "LibraryImportReq";

template <>
inline constexpr auto pv::json::members<pv::LibraryUseRootReq> =
    pv::json::fields(pv::json::field("candidateId", &pv::LibraryUseRootReq::candidate_id),
                     pv::json::field("initialize", &pv::LibraryUseRootReq::initialize));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LibraryUseRootReq> = "LibraryUseRootReq";

template <>
inline constexpr auto pv::json::members<pv::PackExportReq> =
    pv::json::fields(pv::json::field("entryIds", &pv::PackExportReq::entry_ids),
                     pv::json::field("title", &pv::PackExportReq::title),
                     pv::json::field("includeSidecars", &pv::PackExportReq::include_sidecars));
template <> inline constexpr std::string_view pv::json::ts_name<pv::PackExportReq> = "PackExportReq";

template <>
inline constexpr auto pv::json::members<pv::PackInspectReq> =
    pv::json::fields(pv::json::field("handleId", &pv::PackInspectReq::handle_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::PackInspectReq> = "PackInspectReq";

template <>
inline constexpr auto pv::json::members<pv::PackImportReq> =
    pv::json::fields(pv::json::field("handleId", &pv::PackImportReq::handle_id),
                     pv::json::field("conflictPolicy", &pv::PackImportReq::conflict_policy));
template <> inline constexpr std::string_view pv::json::ts_name<pv::PackImportReq> = "PackImportReq";
