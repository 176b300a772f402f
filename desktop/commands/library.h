#pragma once
// The library family: the page's commands on the open library. Each takes the
// library slot on the side its work needs, answers what it built under the
// lock after releasing it, and announces a change only once the lock is free.

#include <string>
#include <vector>

#include "core/json/clearable.h"
#include "core/json/record.h"
#include "core/library/entries.h"
#include "core/library/exchange.h"
#include "core/library/import.h"
#include "core/library/progress.h"
#include "desktop/commands/command.h"

namespace pv::commands {

struct LibraryGetReq {
    std::string entry_id;
};

struct LibraryMetaPatchReq {
    std::string entry_id;
    MetaPatch patch;
};

struct LibraryBulkMetaReq {
    std::vector<std::string> entry_ids;
    std::optional<std::vector<std::string>> add_tags;
    std::optional<std::vector<std::string>> remove_tags;
    Clearable<std::string> collection;
};

struct LibrarySetCollectionsReq {
    std::vector<Collection> collections;
};

struct LibraryImportReq {
    std::vector<std::string> handle_ids;
    std::optional<std::string> subfolder;
    std::optional<ImportMeta> meta;
};

struct LibraryUseRootReq {
    std::string candidate_id;
    bool initialize = false;
};

struct PackExportReq {
    std::vector<std::string> entry_ids;
    std::string title;
    std::optional<bool> include_sidecars;
};

struct PackInspectReq {
    std::string handle_id;
};

struct PackImportReq {
    std::string handle_id;
    ConflictPolicy conflict_policy = ConflictPolicy::Skip;
};

inline constexpr std::size_t k_bulk_meta_max_ids = 5000;

// One "progress" message with the scan's two counts; every call sends, the
// scan paces them.
void forward_scan_progress(ProgressSink<LibraryScanEvent>& sink, std::uint32_t scanned, std::uint32_t found);

auto library_commands() -> std::vector<CommandSpec>;

}  // namespace pv::commands

template <>
inline constexpr auto pv::json::members<pv::commands::LibraryGetReq> =
    pv::json::fields(pv::json::field("entryId", &pv::commands::LibraryGetReq::entry_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::LibraryGetReq> = "LibraryGetReq";

template <>
inline constexpr auto pv::json::members<pv::commands::LibraryMetaPatchReq> =
    pv::json::fields(pv::json::field("entryId", &pv::commands::LibraryMetaPatchReq::entry_id),
                     pv::json::field("patch", &pv::commands::LibraryMetaPatchReq::patch));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::LibraryMetaPatchReq> = "LibraryMetaPatchReq";

template <>
inline constexpr auto pv::json::members<pv::commands::LibraryBulkMetaReq> =
    pv::json::fields(pv::json::field("entryIds", &pv::commands::LibraryBulkMetaReq::entry_ids),
                     pv::json::field("addTags", &pv::commands::LibraryBulkMetaReq::add_tags),
                     pv::json::field("removeTags", &pv::commands::LibraryBulkMetaReq::remove_tags),
                     pv::json::field("collection", &pv::commands::LibraryBulkMetaReq::collection, pv::json::or_default));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::LibraryBulkMetaReq> = "LibraryBulkMetaReq";

template <>
inline constexpr auto pv::json::members<pv::commands::LibrarySetCollectionsReq> =
    pv::json::fields(pv::json::field("collections", &pv::commands::LibrarySetCollectionsReq::collections));
template <>
inline constexpr std::string_view pv::json::ts_name<pv::commands::LibrarySetCollectionsReq> = "LibrarySetCollectionsReq";

template <>
inline constexpr auto pv::json::members<pv::commands::LibraryImportReq> =
    pv::json::fields(pv::json::field("handleIds", &pv::commands::LibraryImportReq::handle_ids),
                     pv::json::field("subfolder", &pv::commands::LibraryImportReq::subfolder),
                     pv::json::field("meta", &pv::commands::LibraryImportReq::meta));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::LibraryImportReq> = "LibraryImportReq";

template <>
inline constexpr auto pv::json::members<pv::commands::LibraryUseRootReq> =
    pv::json::fields(pv::json::field("candidateId", &pv::commands::LibraryUseRootReq::candidate_id),
                     pv::json::field("initialize", &pv::commands::LibraryUseRootReq::initialize));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::LibraryUseRootReq> = "LibraryUseRootReq";

template <>
inline constexpr auto pv::json::members<pv::commands::PackExportReq> =
    pv::json::fields(pv::json::field("entryIds", &pv::commands::PackExportReq::entry_ids),
                     pv::json::field("title", &pv::commands::PackExportReq::title),
                     pv::json::field("includeSidecars", &pv::commands::PackExportReq::include_sidecars));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::PackExportReq> = "PackExportReq";

template <>
inline constexpr auto pv::json::members<pv::commands::PackInspectReq> =
    pv::json::fields(pv::json::field("handleId", &pv::commands::PackInspectReq::handle_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::PackInspectReq> = "PackInspectReq";

template <>
inline constexpr auto pv::json::members<pv::commands::PackImportReq> =
    pv::json::fields(pv::json::field("handleId", &pv::commands::PackImportReq::handle_id),
                     pv::json::field("conflictPolicy", &pv::commands::PackImportReq::conflict_policy));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::PackImportReq> = "PackImportReq";
