#pragma once
// The steps of every setup-pack action kind (actions/kinds.h), one file per kind
// (install_font.cpp, write_config.cpp, blender_extension.cpp), and those of the
// files a pack copies (copy_file.cpp). Packs, the planner, the apply run and the
// undo reach them only through the dispatch at the end of this header, by
// std::visit or over the kind list, so a kind added to ActionKinds fails to
// compile until each of its steps exists.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/detect/services.h"
#include "core/error/core_error.h"
#include "core/platform/under_root.h"
#include "core/setup/actions/kinds.h"
#include "core/setup/apply.h"
#include "core/setup/journal.h"
#include "core/setup/manifest.h"
#include "core/setup/pack.h"
#include "core/setup/plan.h"
#include "core/setup/rollback.h"

namespace pv {

// What validating a pack's action may look at.
struct ActionCheck {
    const RawPack& raw;
    const std::filesystem::path& dir;
    const std::filesystem::path& packs_dir;
};

// What planning one action may look at: the file operations planned before the
// actions and the component the actions belong to.
struct ActionPlanning {
    const PlanInput& input;
    const std::optional<Manifest>& active;
    std::span<const SetupOperation> file_ops;
    const PackComponent& component;
};

// What a planned step adds to its component's status.
enum class StatusPart { Create, Update, Skip, Conflict };

// One apply run as its steps see it (the run itself is in apply.cpp). The
// Journal in memory is always what is on disk once write_journal returned.
class ApplyRun {
public:
    ApplyRun(const SetupPlan& plan, const ApplyRequest& request, const ApplyEnvironment& env);

    auto plan() const -> const SetupPlan& { return plan_; }
    auto env() const -> const ApplyEnvironment& { return env_; }
    auto journal() -> Journal& { return journal_; }
    auto journal() const -> const Journal& { return journal_; }
    auto failures() -> std::vector<FailureEntry>& { return failures_; }
    auto actions() -> std::vector<ActionEntry>& { return actions_; }

    void checkpoint() const;
    auto write_journal() -> std::expected<void, SetupError>;

    // Backup, Journal, then the write of one file (`source`) or configuration
    // (`content`) target. A problem of this target only is a failure entry; a
    // problem of the run (Journal, the pack's own source) is the error.
    auto copy_to_target(const SetupOperation& op, const std::filesystem::path& source) -> std::expected<void, SetupError>;
    auto write_to_target(const SetupOperation& op, std::string_view content) -> std::expected<void, SetupError>;

    // Whether the file the pack copies under `file_id` stays out of this run:
    // its conflict was declined or its write failed.
    auto file_left_out(std::string_view file_id) const -> bool;
    void decline(const SetupOperation& op);
    void fail(const SetupOperation& op, std::string message);

    // The steps the run will carry out, in order: the Journal lists the
    // targets they create ahead of them.
    void expect(std::vector<const SetupOperation*> steps);
    // The commit point: the folders that received targets are flushed (and
    // swept of stale temporary files) before the manifest may claim them.
    auto flush_written_folders() -> std::expected<void, SetupError>;

    // Takes back everything the run did.
    void roll_back();

private:
    enum class SourceOutcome { Unchanged, Declined, Written, Failed };
    struct TargetBytes;

    auto resolution(const SetupOperation& op) const -> ConflictResolution;
    auto target_step(const SetupOperation& op, const TargetBytes& bytes) -> std::expected<void, SetupError>;
    // Lists `entry` in the Journal before its target changes: it stands there
    // already when an earlier write listed it ahead, else the Journal is
    // written with it and the creates that follow it.
    auto list_entry(const SetupOperation& op, ManifestEntry entry) -> std::expected<void, SetupError>;
    void unlist_last_entry();
    void written(const std::filesystem::path& root, const std::filesystem::path& target);
    // The folder `names` below the root, made where missing and held open for
    // the rest of the run: it is looked up once, however many targets it gets.
    auto target_folder(RootKind root, const std::filesystem::path& root_dir, std::span<const std::string> names)
        -> std::expected<int, FsError>;

    const SetupPlan& plan_;
    const ApplyRequest& request_;
    const ApplyEnvironment& env_;
    Journal journal_;
    std::vector<FailureEntry> failures_;
    std::vector<ActionEntry> actions_;
    std::map<std::string, SourceOutcome, std::less<>> outcomes_;
    // Listed on disk after the Journal's entries, not yet reached: the run's
    // next creates, in order.
    std::deque<ManifestEntry> ahead_;
    std::vector<const SetupOperation*> steps_;
    std::size_t next_step_ = 0;
    std::set<std::filesystem::path> written_folders_;
    std::map<RootKind, UniqueFd> roots_;
    std::map<std::pair<RootKind, std::string>, UniqueFd, std::less<>> folders_;
};

// Taking back a recorded setup as one kind's undo step sees it: the setup's
// records and roots, the paths no step may touch, and the summary it adds to.
struct Undoing {
    const std::filesystem::path& setup_dir;
    FontRegistry& fonts;
    // None where nothing is run: the rollback of a run's Journal, which never
    // records an action that runs a program.
    const ProcessRunner* runner;
    const ManifestRoots& roots;
    const std::vector<FontEntry>& recorded_fonts;
    const std::vector<ActionEntry>& recorded_actions;
    const std::set<std::filesystem::path>& protected_paths;
    const std::function<void()>& checkpoint;
    RollbackSummary& summary;

    void reached_disk() const {
        if (checkpoint) checkpoint();
    }
    // The root folder and the path of a record, unless it is to be left alone.
    auto locate(RootKind root, std::string_view rel) const
        -> std::optional<std::pair<std::filesystem::path, std::filesystem::path>>;
};

// ---- the steps ------------------------------------------------------------
// validate_action  the first rule the action breaks, as the pack's error text.
// plan_action      the operation the action plans; none when it does not apply
//                  to this scope.
// listed_as        how the plan lists a planned step for the page; none: left out.
// status_part      what the step adds to its component's status; none: nothing.
// runs_step        whether the apply carries it out, by the plan and the choices.
// read_source      the pack's file it reads, checked against the planned digest
//                  before the run writes anything.
// record_ahead     the record of a target the step creates, which the Journal
//                  may list before the run reaches the step; none for a step
//                  that creates no target of its own.
// apply_step       carries it out: what it changes stands in the Journal before
//                  the change, and what it did is recorded in the run.
// undo_action      takes back what the kind recorded, before the recorded files
//                  are walked; a kind whose targets are recorded files has
//                  nothing more to take back.

// The files a pack copies (copy_file.cpp); they are planned by the planner itself.
auto listed_as(const FileAction& step, const SetupOperation& op) -> std::optional<SetupPlanItemKind>;
auto status_part(const FileAction& step, const SetupOperation& op, bool has_active) -> std::optional<StatusPart>;
auto runs_step(const FileAction& step, const SetupOperation& op, const ApplyRequest& request) -> bool;
auto read_source(const FileAction& step, const SetupOperation& op) -> std::optional<std::filesystem::path>;
auto record_ahead(const FileAction& step, const SetupOperation& op) -> std::optional<ManifestEntry>;
auto apply_step(const FileAction& step, const SetupOperation& op, ApplyRun& run) -> std::expected<void, SetupError>;

// install_font.cpp
auto validate_action(const InstallFont& action, const ActionCheck& check) -> std::expected<void, std::string>;
auto plan_action(const InstallFont& action, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError>;
auto listed_as(const InstallFontAction& step, const SetupOperation& op) -> std::optional<SetupPlanItemKind>;
auto status_part(const InstallFontAction& step, const SetupOperation& op, bool has_active)
    -> std::optional<StatusPart>;
auto runs_step(const InstallFontAction& step, const SetupOperation& op, const ApplyRequest& request) -> bool;
auto read_source(const InstallFontAction& step, const SetupOperation& op) -> std::optional<std::filesystem::path>;
auto record_ahead(const InstallFontAction& step, const SetupOperation& op) -> std::optional<ManifestEntry>;
auto apply_step(const InstallFontAction& step, const SetupOperation& op, ApplyRun& run)
    -> std::expected<void, SetupError>;
void undo_action(std::type_identity<InstallFont>, Undoing& undoing);

// write_config.cpp
auto validate_action(const WriteConfig& action, const ActionCheck& check) -> std::expected<void, std::string>;
auto plan_action(const WriteConfig& action, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError>;
auto listed_as(const WriteConfigAction& step, const SetupOperation& op) -> std::optional<SetupPlanItemKind>;
auto status_part(const WriteConfigAction& step, const SetupOperation& op, bool has_active)
    -> std::optional<StatusPart>;
auto runs_step(const WriteConfigAction& step, const SetupOperation& op, const ApplyRequest& request) -> bool;
auto read_source(const WriteConfigAction& step, const SetupOperation& op) -> std::optional<std::filesystem::path>;
auto record_ahead(const WriteConfigAction& step, const SetupOperation& op) -> std::optional<ManifestEntry>;
auto apply_step(const WriteConfigAction& step, const SetupOperation& op, ApplyRun& run)
    -> std::expected<void, SetupError>;
void undo_action(std::type_identity<WriteConfig>, Undoing& undoing);

// blender_extension.cpp
auto validate_action(const BlenderExtensionInstall& action, const ActionCheck& check)
    -> std::expected<void, std::string>;
auto plan_action(const BlenderExtensionInstall& action, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError>;
auto listed_as(const BlenderExtensionAction& step, const SetupOperation& op) -> std::optional<SetupPlanItemKind>;
auto status_part(const BlenderExtensionAction& step, const SetupOperation& op, bool has_active)
    -> std::optional<StatusPart>;
auto runs_step(const BlenderExtensionAction& step, const SetupOperation& op, const ApplyRequest& request) -> bool;
auto read_source(const BlenderExtensionAction& step, const SetupOperation& op)
    -> std::optional<std::filesystem::path>;
auto record_ahead(const BlenderExtensionAction& step, const SetupOperation& op) -> std::optional<ManifestEntry>;
auto apply_step(const BlenderExtensionAction& step, const SetupOperation& op, ApplyRun& run)
    -> std::expected<void, SetupError>;
void undo_action(std::type_identity<BlenderExtensionInstall>, Undoing& undoing);

// A failure entry's message: "permission: ..." for a refusal, else "io: ...".
auto failure_text(const SystemError& e) -> std::string;
auto failure_text(const IoError& e) -> std::string;
auto failure_text(const FsError& e) -> std::string;

// Shared by the steps whose target is a file of the scope (files, configurations):
// whether the apply writes it, by its planned disposition and the user's decision.
auto target_runs(const SetupOperation& op, const ApplyRequest& request) -> bool;
// Their status part and plan listing follow the disposition; `shown` names a
// create or update of the target.
auto target_status_part(const SetupOperation& op) -> StatusPart;
auto target_listed_as(const SetupOperation& op, std::optional<SetupPlanItemKind> shown) -> SetupPlanItemKind;
auto target_record_ahead(const SetupOperation& op) -> std::optional<ManifestEntry>;

// ---- the dispatch: a kind without its steps above does not compile here ----

template <class Action = PackAction>
auto validate_pack_action(const Action& action, const ActionCheck& check) -> std::expected<void, std::string> {
    return std::visit([&](const auto& a) { return validate_action(a, check); }, action);
}
template <class Action = PackAction>
auto plan_pack_action(const Action& action, const ActionPlanning& planning)
    -> std::expected<std::optional<SetupOperation>, SetupError> {
    return std::visit([&](const auto& a) { return plan_action(a, planning); }, action);
}
template <class Step = OperationAction>
auto listed_step(const Step& step, const SetupOperation& op) -> std::optional<SetupPlanItemKind> {
    return std::visit([&](const auto& s) { return listed_as(s, op); }, step);
}
template <class Step = OperationAction>
auto step_status_part(const Step& step, const SetupOperation& op, bool has_active) -> std::optional<StatusPart> {
    return std::visit([&](const auto& s) { return status_part(s, op, has_active); }, step);
}
template <class Step = OperationAction>
auto step_runs(const Step& step, const SetupOperation& op, const ApplyRequest& request) -> bool {
    return std::visit([&](const auto& s) { return runs_step(s, op, request); }, step);
}
template <class Step = OperationAction>
auto step_source(const Step& step, const SetupOperation& op) -> std::optional<std::filesystem::path> {
    return std::visit([&](const auto& s) { return read_source(s, op); }, step);
}
template <class Step = OperationAction>
auto step_record_ahead(const Step& step, const SetupOperation& op) -> std::optional<ManifestEntry> {
    return std::visit([&](const auto& s) { return record_ahead(s, op); }, step);
}
template <class Step = OperationAction>
auto apply_planned_step(const Step& step, const SetupOperation& op, ApplyRun& run) -> std::expected<void, SetupError> {
    return std::visit([&](const auto& s) { return apply_step(s, op, run); }, step);
}
// Every kind's undo step, in the list's order.
template <class List = ActionKinds> void undo_kinds(Undoing& undoing) {
    List::each([&](auto kind) { undo_action(kind, undoing); });
}

// Shared by the packs' reader, the planner and the actions.
auto is_regular_following_links(const std::filesystem::path& path) -> bool;
// "\" as "/": the form relative paths are compared and recorded in.
auto slashed(std::string_view rel) -> std::string;
auto text_digest(std::string_view text) -> std::string;
auto size_of(const std::filesystem::path& path) -> std::expected<std::uint64_t, SetupError>;
// The digest the pack declares for a source as written, else the file's own.
auto source_digest(const SetupPack& pack, const std::string& rel, const std::filesystem::path& source)
    -> std::expected<std::string, SetupError>;

}  // namespace pv
