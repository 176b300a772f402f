#pragma once
// Exchange packs: zip files that carry library files, and optionally their
// sidecars, from one library to another. Reading validates the whole pack
// before anything is read out of it; importing and exporting stream every
// file through one buffer. Everything here blocks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/library/model.h"
#include "core/library/progress.h"
#include "core/platform/read_file.h"
#include "core/platform/temp_file.h"
#include "core/util/cancellation.h"

namespace pv {

inline constexpr std::string_view k_pack_manifest_name = "plovanpack.json";
inline constexpr std::size_t k_max_pack_members = 10'016;
inline constexpr std::uint64_t k_max_pack_manifest_bytes = 8'388'608;
inline constexpr std::size_t k_max_pack_entries = 5000;
inline constexpr std::uint64_t k_max_pack_total_bytes = 4'294'967'296;
inline constexpr std::uint64_t k_max_pack_sidecar_bytes = 262'144;
inline constexpr std::uint64_t k_pack_zip64_from_bytes = 3'900'000'000;

enum class PackEntryState { New, Identical, Conflict };
enum class ConflictPolicy { Skip, KeepBoth, Overwrite };

struct PackEntry {
    std::string rel_path;
    std::uint64_t size = 0;
    std::string sha256;  // lower case once read
    std::string kind;
};

struct PackManifest {
    std::uint32_t format_version = 1;
    std::string title;
    std::string created_by;
    std::string created_at;
    std::string app_version;
    std::vector<PackEntry> entries;
};

// A validated pack, still open. Invariant: every entry has exactly one member
// "files/<relPath>" of its size, and no member is of another type or named twice.
struct OpenedPack {
    PackManifest manifest;
    std::filesystem::path path;
    std::unique_ptr<RegularFile> file;
    // x of every member "meta/<x>.json", as written.
    std::set<std::string> sidecars;
};

struct PackInspectEntry {
    std::string rel_path;
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;
    PackEntryState state = PackEntryState::New;
};

struct PackInspectResult {
    std::string handle_id;
    std::uint32_t format_version = 1;
    std::string title;
    std::string created_by;
    std::string created_at;
    std::string app_version;
    std::vector<PackInspectEntry> entries;
    std::uint64_t total_bytes = 0;
};

struct PackImportSummary {
    std::uint32_t imported = 0;
    std::uint32_t skipped = 0;
    std::uint32_t renamed = 0;
    std::uint32_t overwritten = 0;
};

using PackProgressFn = std::function<void(const PackProgress&)>;

auto read_pack_manifest(std::string_view bytes) -> std::expected<PackManifest, json::Error>;
auto write_pack_manifest(const PackManifest& manifest) -> std::expected<std::string, LibraryError>;
auto is_allowed_pack_extension(std::string_view rel_path) -> bool;

// The reason a pack may not carry `rel_path`, none when it may. `seen` holds
// the normalised paths of the entries before it and receives this one.
auto pack_entry_path_problem(std::string_view rel_path, std::set<std::string>& seen) -> std::optional<std::string>;

auto open_pack(const std::filesystem::path& pack) -> std::expected<OpenedPack, LibraryError>;
auto pack_entry_state(const std::filesystem::path& root, const PackEntry& entry) -> PackEntryState;
auto inspect_pack(const std::filesystem::path& pack, const std::filesystem::path& root)
    -> std::expected<PackInspectResult, LibraryError>;

// Seam for tests: called with each target right before the copy claims it.
struct PackImportHooks {
    std::function<void(const std::filesystem::path& target)> before_claim;
    std::function<void()> after_chunk;
};

auto import_pack(const std::filesystem::path& root, const std::filesystem::path& pack, ConflictPolicy policy,
                 const PackProgressFn& progress, const CancellationToken& token, const PackImportHooks& hooks = {})
    -> std::expected<PackImportSummary, LibraryError>;

struct PackExportRequest {
    std::vector<std::string> rel_paths;
    std::filesystem::path target;
    bool include_sidecars = false;
    std::string title;
    std::string created_by;
    std::string app_version;
    // Replace::No when nobody was asked about a file already at the target:
    // such a file stays and the export fails with a write error for it.
    Replace replace = Replace::Yes;
};

// The number of files written.
auto export_pack(const std::filesystem::path& root, const PackExportRequest& request, const PackProgressFn& progress,
                 const CancellationToken& token) -> std::expected<std::uint32_t, LibraryError>;

}  // namespace pv

namespace pv::json {

template <> inline constexpr auto enum_names<pv::PackEntryState> = names(
    name(pv::PackEntryState::New, "new"), name(pv::PackEntryState::Identical, "identical"),
    name(pv::PackEntryState::Conflict, "conflict"));
template <> inline constexpr auto enum_names<pv::ConflictPolicy> = names(
    name(pv::ConflictPolicy::Skip, "skip"), name(pv::ConflictPolicy::KeepBoth, "keepBoth"),
    name(pv::ConflictPolicy::Overwrite, "overwrite"));
template <> inline constexpr auto members<pv::PackEntry> = fields(
    field("relPath", &pv::PackEntry::rel_path), field("size", &pv::PackEntry::size),
    field("sha256", &pv::PackEntry::sha256), field("kind", &pv::PackEntry::kind));
template <> inline constexpr auto members<pv::PackManifest> = fields(
    field("formatVersion", &pv::PackManifest::format_version), field("title", &pv::PackManifest::title),
    field("createdBy", &pv::PackManifest::created_by), field("createdAt", &pv::PackManifest::created_at),
    field("appVersion", &pv::PackManifest::app_version), field("entries", &pv::PackManifest::entries));
template <> inline constexpr auto members<pv::PackInspectEntry> = fields(
    field("relPath", &pv::PackInspectEntry::rel_path), field("kind", &pv::PackInspectEntry::kind),
    field("size", &pv::PackInspectEntry::size), field("state", &pv::PackInspectEntry::state));
template <> inline constexpr auto members<pv::PackInspectResult> = fields(
    field("handleId", &pv::PackInspectResult::handle_id),
    field("formatVersion", &pv::PackInspectResult::format_version), field("title", &pv::PackInspectResult::title),
    field("createdBy", &pv::PackInspectResult::created_by), field("createdAt", &pv::PackInspectResult::created_at),
    field("appVersion", &pv::PackInspectResult::app_version), field("entries", &pv::PackInspectResult::entries),
    field("totalBytes", &pv::PackInspectResult::total_bytes));
template <> inline constexpr auto members<pv::PackImportSummary> = fields(
    field("imported", &pv::PackImportSummary::imported), field("skipped", &pv::PackImportSummary::skipped),
    field("renamed", &pv::PackImportSummary::renamed), field("overwritten", &pv::PackImportSummary::overwritten));


template <> inline constexpr std::string_view ts_name<pv::PackEntryState> = "PackEntryState";
template <> inline constexpr std::string_view ts_name<pv::ConflictPolicy> = "ConflictPolicy";
template <> inline constexpr std::string_view ts_name<pv::PackInspectEntry> = "PackInspectionEntry";
template <> inline constexpr std::string_view ts_name<pv::PackInspectResult> = "PackInspection";
template <> inline constexpr std::string_view ts_name<pv::PackImportSummary> = "PackImportResult";

}  // namespace pv::json
