// The files a pack copies into the roots of its scope. They are planned by the
// planner itself (every file against the disk and the active setup); their
// steps are the apply's write and the listing by disposition. Their undo is the
// walk over the recorded files, which every target-writing kind shares.

#include "core/setup/actions/action.h"
#include "core/util/overloaded.h"

namespace pv {

auto target_runs(const SetupOperation& op, const ApplyRequest& request) -> bool {
    return std::visit(overloaded{[](const OperationCreate&) { return true; },
                                 [](const OperationUpdate&) { return true; },
                                 [](const OperationSkip&) { return false; },
                                 [&](const OperationConflict& c) {
                                     auto found = request.resolutions.find(c.conflict_id);
                                     return found != request.resolutions.end() &&
                                            found->second != ConflictResolution::Skip;
                                 }},
                      op.kind);
}

auto target_status_part(const SetupOperation& op) -> StatusPart {
    return std::visit(overloaded{[](const OperationCreate&) { return StatusPart::Create; },
                                 [](const OperationUpdate&) { return StatusPart::Update; },
                                 [](const OperationSkip&) { return StatusPart::Skip; },
                                 [](const OperationConflict&) { return StatusPart::Conflict; }},
                      op.kind);
}

// Only a create is known whole before its step: an update or an overwrite
// names its backup, which exists only once the step took it.
auto target_record_ahead(const SetupOperation& op) -> std::optional<ManifestEntry> {
    if (!std::holds_alternative<OperationCreate>(op.kind)) return std::nullopt;
    return ManifestEntry{op.component_id, op.root, op.rel, EntryOp::Create, op.sha256, op.bytes, std::nullopt};
}

auto target_listed_as(const SetupOperation& op, std::optional<SetupPlanItemKind> shown) -> SetupPlanItemKind {
    return std::visit(overloaded{[&](const OperationCreate&) { return shown.value_or(SetupPlanItemKind::Create); },
                                 [&](const OperationUpdate&) { return shown.value_or(SetupPlanItemKind::Update); },
                                 [](const OperationSkip&) { return SetupPlanItemKind::Skip; },
                                 [](const OperationConflict&) { return SetupPlanItemKind::Conflict; }},
                      op.kind);
}

auto listed_as(const FileAction&, const SetupOperation& op) -> std::optional<SetupPlanItemKind> {
    return target_listed_as(op, std::nullopt);
}

auto status_part(const FileAction&, const SetupOperation& op, bool) -> std::optional<StatusPart> {
    return target_status_part(op);
}

auto runs_step(const FileAction&, const SetupOperation& op, const ApplyRequest& request) -> bool {
    return target_runs(op, request);
}

// A file already as the pack has it is not read again.
auto read_source(const FileAction& step, const SetupOperation& op) -> std::optional<std::filesystem::path> {
    if (std::holds_alternative<OperationSkip>(op.kind)) return std::nullopt;
    return step.source;
}

auto apply_step(const FileAction& step, const SetupOperation& op, ApplyRun& run) -> std::expected<void, SetupError> {
    return run.copy_to_target(op, step.source);
}

auto record_ahead(const FileAction&, const SetupOperation& op) -> std::optional<ManifestEntry> {
    return target_record_ahead(op);
}

}  // namespace pv
