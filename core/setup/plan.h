#pragma once
// The setup planner: what applying one pack to one scope would do, each target
// compared with the disk and with the scope's active setup. It only reads.
// A plan carries two views of the same decisions: the page's components and
// conflicts, and the operations the apply engine carries out in order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/record.h"
#include "core/setup/history.h"
#include "core/setup/manifest.h"
#include "core/setup/packs.h"
#include "core/setup/progress.h"
#include "core/setup/scopes.h"

namespace pv {

enum class ConflictReason { UserModified, ForeignFile };
enum class PlanComponentStatus { Current, New, Outdated, UserModified, Partial };

struct PlanInput {
    const SetupPack& pack;
    const SetupScope& scope;
    std::filesystem::path data_dir;  // the setup folder holding "manifests"
    Os os = Os::Linux;
    std::optional<std::string> program_version;
    std::optional<std::string> library_root;
    bool program_running = false;
};

struct OperationConflict {
    std::string conflict_id;
    std::string keep_both_name;  // relative path of the copy under the same root
    ConflictReason reason = ConflictReason::ForeignFile;
};

struct OperationCreate {};
struct OperationUpdate {};
struct OperationSkip {};
using OperationKind = std::variant<OperationCreate, OperationUpdate, OperationSkip, OperationConflict>;

struct FileAction {
    std::filesystem::path source;
    std::string src;  // as written in the pack
};
// A file the pack copies, then a step of each action kind.
using OperationAction = ActionKinds::Planned<FileAction>;

// One planned step; `rel` always uses "/".
struct SetupOperation {
    std::string component_id;
    std::string source_id;
    std::string rel;
    std::filesystem::path target;
    std::string sha256;
    OperationKind kind;
    OperationAction action;
    std::uint64_t bytes = 0;
    RootKind root = RootKind::KritaResources;
};

struct PlanComponent {
    std::string id;
    ComponentKind kind = ComponentKind::Palette;
    std::string label;
    bool optional = false;
    bool default_selected = true;
    PlanComponentStatus status = PlanComponentStatus::Current;
    ComponentPreview preview;
    std::vector<SetupPlanItem> operations;
};

struct PlanConflict {
    std::string conflict_id;
    std::string component_id;
    std::string target;  // display text
    ConflictReason reason = ConflictReason::ForeignFile;
    std::string keep_both_name;  // the copy's file name, no folder
};

// Invariant: file operations come first in pack order, then the actions; each
// conflict operation has exactly one PlanConflict of the same id.
struct SetupPlan {
    std::string plan_id;
    std::string pack_id;
    std::string scope_id;
    std::string pack_version;
    std::string pack_label;
    std::vector<PlanComponent> components;
    std::vector<PlanConflict> conflicts;
    std::string created_at;
    std::string expires_at;
    std::optional<std::string> program_id;
    std::optional<SetupHistoryEntry> previous;
    bool program_running = false;
    bool restart_hint = false;
    SetupPack pack;
    SetupScope scope;
    std::vector<SetupOperation> operations;
};

auto plan_setup(const PlanInput& input) -> std::expected<SetupPlan, SetupError>;

auto classify_target(const std::optional<Manifest>& active, RootKind root, std::string_view rel,
                     const std::filesystem::path& target, std::string_view source_sha256, std::string_view pack_version,
                     const std::filesystem::path& root_folder) -> std::expected<OperationKind, SetupError>;

// The first free "<stem> (Plovan <version>[, n])<ext>" beside `rel`; the counter has no limit.
auto keep_both_name(std::string_view rel, std::string_view pack_version, const std::filesystem::path& root_folder)
    -> std::string;

// SHA-256 of the whole file in 1 MiB blocks, 64 lower-case hex digits; Io with
// op read when the file cannot be read.
auto file_digest_hex(const std::filesystem::path& path) -> std::expected<std::string, SetupError>;

// The configuration text of a writeConfig: keys in byte order, every value a
// JSON string, two-space indent, one final line feed ("{}\n" when empty).
auto config_text(const std::map<std::string, std::string>& fields) -> std::string;

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::ConflictReason> = pv::json::names(
    pv::json::name(pv::ConflictReason::UserModified, "userModified"),
    pv::json::name(pv::ConflictReason::ForeignFile, "foreignFile"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ConflictReason> = "ConflictReason";

template <>
inline constexpr auto pv::json::enum_names<pv::PlanComponentStatus> = pv::json::names(
    pv::json::name(pv::PlanComponentStatus::Current, "current"), pv::json::name(pv::PlanComponentStatus::New, "new"),
    pv::json::name(pv::PlanComponentStatus::Outdated, "outdated"),
    pv::json::name(pv::PlanComponentStatus::UserModified, "userModified"),
    pv::json::name(pv::PlanComponentStatus::Partial, "partial"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::PlanComponentStatus> = "PlanComponentStatus";

template <> inline constexpr std::string_view pv::json::ts_name<pv::ComponentPreview> = "ComponentPreview";

template <>
inline constexpr auto pv::json::members<pv::PlanComponent> = pv::json::fields(
    pv::json::field("id", &pv::PlanComponent::id), pv::json::field("kind", &pv::PlanComponent::kind),
    pv::json::field("label", &pv::PlanComponent::label), pv::json::field("optional", &pv::PlanComponent::optional),
    pv::json::field("defaultSelected", &pv::PlanComponent::default_selected),
    pv::json::field("status", &pv::PlanComponent::status), pv::json::field("preview", &pv::PlanComponent::preview),
    pv::json::field("operations", &pv::PlanComponent::operations));
template <> inline constexpr std::string_view pv::json::ts_name<pv::PlanComponent> = "PlanComponent";

template <>
inline constexpr auto pv::json::members<pv::PlanConflict> = pv::json::fields(
    pv::json::field("conflictId", &pv::PlanConflict::conflict_id),
    pv::json::field("componentId", &pv::PlanConflict::component_id),
    pv::json::field("target", &pv::PlanConflict::target), pv::json::field("reason", &pv::PlanConflict::reason),
    pv::json::field("keepBothName", &pv::PlanConflict::keep_both_name));
template <> inline constexpr std::string_view pv::json::ts_name<pv::PlanConflict> = "PlanConflict";

// The page's view only, in the answer's order; pack, scope and operations stay
// in the core.
template <>
inline constexpr auto pv::json::members<pv::SetupPlan> = pv::json::fields(
    pv::json::field("planId", &pv::SetupPlan::plan_id), pv::json::field("packId", &pv::SetupPlan::pack_id),
    pv::json::field("programId", &pv::SetupPlan::program_id), pv::json::field("scopeId", &pv::SetupPlan::scope_id),
    pv::json::field("packVersion", &pv::SetupPlan::pack_version),
    pv::json::field("packLabel", &pv::SetupPlan::pack_label), pv::json::field("previous", &pv::SetupPlan::previous),
    pv::json::field("components", &pv::SetupPlan::components),
    pv::json::field("conflicts", &pv::SetupPlan::conflicts),
    pv::json::field("programRunning", &pv::SetupPlan::program_running),
    pv::json::field("restartHint", &pv::SetupPlan::restart_hint),
    pv::json::field("createdAt", &pv::SetupPlan::created_at), pv::json::field("expiresAt", &pv::SetupPlan::expires_at));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupPlan> = "SetupPlan";
