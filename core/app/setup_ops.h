#pragma once
// The setup answers the page shows: per pack and scope what is applied there,
// and the history of a scope's setups, both read from the manifests.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/setup/manifest.h"
#include "core/setup/packs.h"
#include "core/setup/scopes.h"
#include "core/state/persisted_state.h"

namespace pv {

struct AppContext;

struct SetupFailureView {
    std::string target;  // display text, home as "~"
    AppError error;
};

struct SetupHistoryEntry {
    std::string setup_id;
    std::string pack_id;
    std::optional<std::string> program_id;
    std::string scope_id;
    std::string pack_version;
    std::vector<std::string> components;
    std::string applied_at;
    ManifestStatus status = ManifestStatus::Applied;
    std::uint32_t files_written = 0;
    std::uint32_t backups_taken = 0;
    bool undo_available = false;
    std::vector<SetupFailureView> failures;
};

enum class ScopeStatus { NotApplied, Applied, Outdated, Partial, Unsupported };

struct SetupScopeStatus {
    std::string scope_id;
    ScopeKind scope_kind = ScopeKind::UserProfile;
    std::vector<std::string> components_applied;
    std::vector<std::string> target_roots;
    std::vector<std::string> installation_ids;
    ScopeStatus status = ScopeStatus::NotApplied;
    std::optional<SetupHistoryEntry> record;
};

struct SetupPackStatus {
    std::string pack_id;
    std::optional<std::string> program_id;
    std::string title;
    std::string pack_version;
    std::vector<std::string> requires_packs;
    std::vector<SetupScopeStatus> scopes;
};

struct SetupStatusReq {
    std::string pack_id;
};

struct SetupHistoryReq {
    std::string pack_id;
    std::string scope_id;
};

// Failures become permissionDenied ("permission:"), io with op write ("io:"),
// else internal with a fresh correlation id that is made only for display.
auto history_entry_from_manifest(const Manifest& manifest, bool undo_allowed) -> SetupHistoryEntry;

// Reads the manifests once.
auto setup_pack_status(const SetupPack& pack, const std::vector<SetupScope>& scopes,
                       const std::filesystem::path& setup_dir) -> SetupPackStatus;
auto setup_pack_status(const SetupPack& pack, const std::vector<SetupScope>& scopes,
                       const std::vector<Manifest>& manifests) -> SetupPackStatus;

// The newest entry first; only the scope's active setup offers undo.
auto setup_history_entries(const std::vector<Manifest>& manifests, std::string_view pack_id,
                           std::string_view scope_id) -> std::vector<SetupHistoryEntry>;

struct FoundPack {
    std::shared_ptr<const LoadedPacks> list;  // keeps `pack` alive
    const SetupPack* pack = nullptr;
};

// NotFound {setupScope, pack id} when no loaded pack has that exact id.
auto find_setup_pack(AppContext& ctx, std::string_view pack_id) -> std::expected<FoundPack, CoreError>;

// find_setup_pack, then the history over the setup folder's manifests.
auto setup_history_task(AppContext& ctx, std::string_view pack_id, std::string_view scope_id)
    -> std::expected<std::vector<SetupHistoryEntry>, CoreError>;

// The record state.json keeps of an applied setup; the status by its name.
auto stored_setup_from_entry(const SetupHistoryEntry& entry) -> StoredSetup;
// Enters a successful apply into the persisted state; cannot fail for the
// caller (a failed save is logged and the held state stays as it was).
void record_applied_setup(AppContext& ctx, const SetupHistoryEntry& entry);

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::SetupFailureView> = pv::json::fields(
    pv::json::field("target", &pv::SetupFailureView::target), pv::json::field("error", &pv::SetupFailureView::error));

template <>
inline constexpr auto pv::json::members<pv::SetupHistoryEntry> = pv::json::fields(
    pv::json::field("setupId", &pv::SetupHistoryEntry::setup_id),
    pv::json::field("packId", &pv::SetupHistoryEntry::pack_id),
    pv::json::field("programId", &pv::SetupHistoryEntry::program_id),
    pv::json::field("scopeId", &pv::SetupHistoryEntry::scope_id),
    pv::json::field("packVersion", &pv::SetupHistoryEntry::pack_version),
    pv::json::field("components", &pv::SetupHistoryEntry::components),
    pv::json::field("appliedAt", &pv::SetupHistoryEntry::applied_at),
    pv::json::field("status", &pv::SetupHistoryEntry::status),
    pv::json::field("filesWritten", &pv::SetupHistoryEntry::files_written),
    pv::json::field("backupsTaken", &pv::SetupHistoryEntry::backups_taken),
    pv::json::field("undoAvailable", &pv::SetupHistoryEntry::undo_available),
    pv::json::field("failures", &pv::SetupHistoryEntry::failures));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupHistoryEntry> = "SetupHistoryEntry";

template <>
inline constexpr auto pv::json::enum_names<pv::ScopeStatus> = pv::json::names(
    pv::json::name(pv::ScopeStatus::NotApplied, "notApplied"), pv::json::name(pv::ScopeStatus::Applied, "applied"),
    pv::json::name(pv::ScopeStatus::Outdated, "outdated"), pv::json::name(pv::ScopeStatus::Partial, "partial"),
    pv::json::name(pv::ScopeStatus::Unsupported, "unsupported"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ScopeStatus> = "ScopeStatus";

template <>
inline constexpr auto pv::json::members<pv::SetupScopeStatus> = pv::json::fields(
    pv::json::field("scopeId", &pv::SetupScopeStatus::scope_id),
    pv::json::field("scopeKind", &pv::SetupScopeStatus::scope_kind),
    pv::json::field("componentsApplied", &pv::SetupScopeStatus::components_applied),
    pv::json::field("targetRoots", &pv::SetupScopeStatus::target_roots),
    pv::json::field("installationIds", &pv::SetupScopeStatus::installation_ids),
    pv::json::field("status", &pv::SetupScopeStatus::status), pv::json::field("record", &pv::SetupScopeStatus::record));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupScopeStatus> = "SetupScopeStatus";

template <>
inline constexpr auto pv::json::members<pv::SetupPackStatus> = pv::json::fields(
    pv::json::field("packId", &pv::SetupPackStatus::pack_id),
    pv::json::field("programId", &pv::SetupPackStatus::program_id),
    pv::json::field("title", &pv::SetupPackStatus::title),
    pv::json::field("packVersion", &pv::SetupPackStatus::pack_version),
    pv::json::field("requiresPacks", &pv::SetupPackStatus::requires_packs),
    pv::json::field("scopes", &pv::SetupPackStatus::scopes));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupPackStatus> = "SetupPackStatus";

template <>
inline constexpr auto pv::json::members<pv::SetupStatusReq> =
    pv::json::fields(pv::json::field("packId", &pv::SetupStatusReq::pack_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupStatusReq> = "SetupStatusReq";

template <>
inline constexpr auto pv::json::members<pv::SetupHistoryReq> = pv::json::fields(
    pv::json::field("packId", &pv::SetupHistoryReq::pack_id), pv::json::field("scopeId", &pv::SetupHistoryReq::scope_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupHistoryReq> = "SetupHistoryReq";
