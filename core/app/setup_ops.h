#pragma once
// The setup answers the page shows: per pack and scope what is applied there,
// and the history of a scope's setups, both read from the manifests.

#include <cstdint>
#include <functional>
#include <map>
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
#include "core/progress/progress.h"
#include "core/runtime/task.h"
#include "core/setup/apply.h"
#include "core/setup/history.h"
#include "core/setup/undo.h"
#include "core/setup/plan.h"
#include "core/setup/manifest.h"
#include "core/setup/packs.h"
#include "core/setup/scopes.h"
#include "core/detect/installation.h"
#include "core/state/persisted_state.h"

namespace pv {

struct AppContext;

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

// Reads the manifests once.
auto setup_pack_status(const SetupPack& pack, const std::vector<SetupScope>& scopes,
                       const std::filesystem::path& setup_dir) -> SetupPackStatus;
auto setup_pack_status(const SetupPack& pack, const std::vector<SetupScope>& scopes,
                       const std::vector<Manifest>& manifests) -> SetupPackStatus;

struct FoundPack {
    std::shared_ptr<const LoadedPacks> list;  // keeps `pack` alive
    const SetupPack* pack = nullptr;
};

// NotFound {setupScope, pack id} when no loaded pack has that exact id.
auto find_setup_pack(AppContext& ctx, std::string_view pack_id) -> std::expected<FoundPack, CoreError>;

// find_setup_pack, then the history over the setup folder's manifests.
auto setup_history_task(AppContext& ctx, std::string_view pack_id, std::string_view scope_id)
    -> std::expected<std::vector<SetupHistoryEntry>, CoreError>;

struct SetupPreviewReq {
    std::string pack_id;
    std::string scope_id;
};

// The scopes of a pack over the run's installations of its program (every
// installation for a pack without one), with those installation views.
struct ScopeTargets {
    std::vector<SetupScope> scopes;
    std::vector<InstallationView> installations;
};
auto setup_scope_targets(AppContext& ctx, const SetupPack& pack) -> ScopeTargets;

// Whether one installation's program runs: under the folder the application
// installed it into, else (system, Steam, hand-added) from exactly its
// location with "~" expanded; flatpak, snap and store installations never
// count. Each call takes a fresh process list.
auto installation_running(const InstallationView& view, const std::optional<std::filesystem::path>& installed_path)
    -> bool;

// The pack, its scope, whether its program runs, its version and the library
// root, then the plan, whose copy goes into the plan store.
auto preview_setup_task(AppContext& ctx, const SetupPreviewReq& req) -> std::expected<SetupPlan, CoreError>;

struct SetupApplyReq {
    std::string plan_id;
    std::map<std::string, ConflictResolution> resolutions;
    std::vector<std::string> components;
};

// Takes the plan, refuses a running program the pack needs closed, runs the
// engine in a cancellable job under "setup:<pack>:<scope>" and flushes the
// font registry after it whatever it returned; a success is entered into
// state.json before the job completes and "programs:changed" follows.
// `checkpoint` reaches the engine (tests only).
auto apply_setup_task(std::shared_ptr<AppContext> ctx, SetupApplyReq req,
                      std::shared_ptr<ProgressSink<SetupEvent>> progress, std::function<void()> checkpoint = {})
    -> Task<std::expected<SetupHistoryEntry, CoreError>>;

struct SetupUndoReq {
    std::string setup_id;
};

// The guard, the manifest, the job "setup:<pack>:<scope>" (not cancellable),
// the undo on the blocking pool, then state.json "undone" (a failed save is
// logged), the job's end and "programs:changed".
auto setup_undo_task(std::shared_ptr<AppContext> ctx, SetupUndoReq req, std::function<void()> checkpoint = {})
    -> Task<std::expected<SetupUndoResult, CoreError>>;

// The start-up half of an undo a kill cut off: finished as the command would
// have, state.json included, and logged; one that still fails stays marked
// and is logged with its error. Blocking; run by the crash recovery.
void finish_interrupted_undos(const AppContext& ctx);

// The record state.json keeps of an applied setup; the status by its name.
auto stored_setup_from_entry(const SetupHistoryEntry& entry) -> StoredSetup;
// Enters a successful apply into the persisted state; cannot fail for the
// caller (a failed save is logged and the held state stays as it was).
void record_applied_setup(AppContext& ctx, const SetupHistoryEntry& entry);

}  // namespace pv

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
inline constexpr auto pv::json::members<pv::SetupPreviewReq> = pv::json::fields(
    pv::json::field("packId", &pv::SetupPreviewReq::pack_id), pv::json::field("scopeId", &pv::SetupPreviewReq::scope_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupPreviewReq> = "SetupPreviewReq";

template <>
inline constexpr auto pv::json::members<pv::SetupApplyReq> = pv::json::fields(
    pv::json::field("planId", &pv::SetupApplyReq::plan_id),
    pv::json::field("resolutions", &pv::SetupApplyReq::resolutions),
    pv::json::field("components", &pv::SetupApplyReq::components));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupApplyReq> = "SetupApplyReq";

template <>
inline constexpr auto pv::json::members<pv::SetupUndoReq> =
    pv::json::fields(pv::json::field("setupId", &pv::SetupUndoReq::setup_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupUndoReq> = "SetupUndoReq";

template <>
inline constexpr auto pv::json::members<pv::SetupHistoryReq> = pv::json::fields(
    pv::json::field("packId", &pv::SetupHistoryReq::pack_id), pv::json::field("scopeId", &pv::SetupHistoryReq::scope_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupHistoryReq> = "SetupHistoryReq";
