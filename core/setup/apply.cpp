/*
 * Carries out the chosen operations of a plan as one run that can be taken back. apply_setup
 * settles the components, checks the sources and passes each running operation to an ApplyRun; for
 * file and configuration targets, target_step makes the backup, lists the change in the Journal
 * and lets place_target put the content in place. A problem of one target becomes a failure entry
 * and the run goes on, while a returned error leads to roll_back. At the end the folders are
 * flushed, then the manifest is written, and only then is the Journal removed; each step relies on
 * the one before it.
 */
#include "core/setup/apply.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/error/path_error.h"
#include "core/platform/file_io.h"
#include "core/platform/rel_path.h"
#include "core/platform/temp_file.h"
#include "core/platform/under_root.h"
#include "core/setup/actions/action.h"
#include "core/setup/journal.h"
#include "core/setup/rollback.h"
#include "core/util/digest.h"
#include "core/util/home.h"
#include "core/util/libarchive_read.h"
#include "core/util/overloaded.h"
#include "core/util/path_text.h"
#include "core/util/time.h"
#include "core/util/try.h"
#include "core/util/unicode.h"
#include "core/util/unique_fd.h"
#include "core/util/uuid.h"

namespace pv {

namespace {

namespace fs = std::filesystem;


// The cause of a failed target, already in the words a FailureEntry carries.
struct TargetFailure {
    std::string message;
};

// Both codes mean a refused access and give the `permission: ` prefix in failure_text; every other
// code gives `io: `.
auto is_permission(const SystemError& e) -> bool { return e.code() == EACCES || e.code() == EPERM; }

auto is_conflict(const SetupOperation& op) -> bool { return std::holds_alternative<OperationConflict>(op.kind); }

}  // namespace

auto failure_text(const SystemError& e) -> std::string {
    return (is_permission(e) ? "permission: " : "io: ") + e.description();
}
auto failure_text(const IoError& e) -> std::string { return failure_text(e.source); }
// A PathError has no system code to look at, so it is `io: ` here; an IoError goes on to the
// SystemError overload, which picks the prefix.
auto failure_text(const FsError& e) -> std::string {
    return std::visit(overloaded{[](const PathError& p) { return "io: " + std::string(path_error_text(p)); },
                                 [](const IoError& io) { return failure_text(io); }},
                      e.error);
}

namespace {

// How the progress names a step: a file by what happens to its target, an
// action by its kind.
auto step_kind(const SetupOperation& op) -> SetupPlanItemKind {
    // An operation kind that is neither update nor conflict counts as a create. An action other
    // than a file keeps its own kind even when it replaces something.
    return std::visit(overloaded{[&](const FileAction&) {
                                     return std::visit(
                                         overloaded{[](const OperationUpdate&) { return SetupPlanItemKind::Update; },
                                                    [](const OperationConflict&) { return SetupPlanItemKind::Conflict; },
                                                    [](const auto&) { return SetupPlanItemKind::Create; }},
                                         op.kind);
                                 },
                                 []<class Planned>(const Planned&) { return Planned::Kind::shown; }},
                      op.action);
}

auto operation_item_view(const SetupOperation& op, SetupPlanItemKind kind) -> SetupPlanItem {
    const auto* conflict = std::get_if<OperationConflict>(&op.kind);
    return SetupPlanItem{kind, abbreviate_home(op.target, home_folder()), op.source_id, op.bytes,
                         conflict ? std::optional(conflict->conflict_id) : std::nullopt};
}

// A fault of the pack and not of one target, so its callers return it as an error instead of
// adding a failure entry.
auto corrupt_source(const SetupPlan& plan, const fs::path& source) -> SetupError {
    return SetupError(SetupError::InvalidPack{fmt::format("{}: Quelldatei {} ist beschädigt (Prüfsumme stimmt nicht)",
                                                          plan.pack_id, to_display_path(source))});
}

// nullopt error: the copied bytes do not have the planned digest.
using WriteError = std::optional<std::variant<SetupError, TargetFailure>>;

// Streams the source (or, without one, the content) into a temporary file beside the
// target, hashing what it copies, and puts it in place only when the
// digest is the planned one. One buffer whatever the file's size. The file is
// made and renamed in the held folder: a link planted on the way meanwhile
// cannot carry the write elsewhere, and one planted at the target's name is
// replaced by the rename, never followed.
auto place_target(const ApplyRun& run, const SetupOperation& op, int folder, const fs::path& target,
                  const std::string& name, const fs::path* source, std::string_view content, Replace replace)
    -> std::expected<void, WriteError> {
    // The kind of error decides what target_step does: a TargetFailure fails this target only, a
    // SetupError from reading the source ends the run, and nullopt stands for a digest that does
    // not match.
    auto temp = create_temp_file_in(folder, target.parent_path());
    if (!temp) return std::unexpected(WriteError(TargetFailure{failure_text(temp.error())}));
    Sha256 hasher;
    if (!source) {
        const auto bytes = std::as_bytes(std::span(content.data(), content.size()));
        hasher.update(bytes);
        if (auto appended = append_temp_file(*temp, bytes); !appended)
            return std::unexpected(WriteError(TargetFailure{failure_text(appended.error())}));
    } else {
        auto in = open_fd(*source, O_RDONLY);
        if (!in) return std::unexpected(WriteError(SetupError(io_error_read(*source, std::move(in).error()))));
        std::vector<std::byte> buffer(k_digest_chunk_bytes);
        while (true) {
            // A read may return fewer bytes than the buffer holds, so only the part received is
            // hashed and appended; zero bytes mean the end of the file.
            auto got = read_some(in->get(), buffer.data(), buffer.size());
            if (!got) return std::unexpected(WriteError(SetupError(io_error_read(*source, std::move(got).error()))));
            if (*got == 0) break;
            const auto piece = std::span(buffer.data(), *got);
            hasher.update(piece);
            if (auto appended = append_temp_file(*temp, piece); !appended)
                return std::unexpected(WriteError(TargetFailure{failure_text(appended.error())}));
        }
    }
    // Checked before the rename, so a source that changed after apply_setup's own check never
    // appears under the target's name.
    if (hasher.finish_hex() != op.sha256) return std::unexpected(WriteError(std::nullopt));
    if (auto finished = finish_temp_file(*temp); !finished)
        return std::unexpected(WriteError(TargetFailure{failure_text(finished.error())}));
    run.checkpoint();
    // The content is lasting now; the rename becomes so with the folder's
    // flush at the commit point, and until then a power loss finds the old
    // target, which the Journal's entry leaves alone.
    auto placed = persist_temp_file_here(*temp, name, replace, FolderFlush::Later);
    if (!placed) return std::unexpected(WriteError(TargetFailure{failure_text(placed.error())}));
    // With Replace::No a file that turned up at this name after planning stays as it is, and the
    // target fails with an `io: ` text for EEXIST.
    if (*placed == Placement::Taken)
        return std::unexpected(WriteError(TargetFailure{failure_text(SystemError::from_errno(EEXIST))}));
    return {};
}

}  // namespace

// Where the bytes of one target come from: a file if source is set, otherwise content. Both are
// borrowed and must outlive the target_step call.
struct ApplyRun::TargetBytes {
    const fs::path* source = nullptr;
    std::string_view content;
};

ApplyRun::ApplyRun(const SetupPlan& plan, const ApplyRequest& request, const ApplyEnvironment& env)
    : plan_(plan), request_(request), env_(env) {
    // One id for the whole run: the Journal, the backups and the manifest are all filed under it.
    journal_.setup_id = random_uuid_v4();
    for (const auto& [root, dir] : plan.scope.roots) journal_.roots.emplace(root, path_text(dir));
}

void ApplyRun::checkpoint() const {
    // The callback may be empty, and calling an empty std::function would throw.
    if (env_.checkpoint) env_.checkpoint();
}

// What the run did, then what it is about to do.
auto ApplyRun::write_journal() -> std::expected<void, SetupError> {
    auto written = [&] {
        // The entries listed ahead go only into a copy for the disk. journal_ keeps what the run
        // has really reached, and that is what roll_back walks and the manifest records.
        if (ahead_.empty()) return write_setup_journal(env_.data_dir, journal_);
        Journal listed = journal_;
        listed.entries.insert(listed.entries.end(), ahead_.begin(), ahead_.end());
        return write_setup_journal(env_.data_dir, listed);
    }();
    if (!written) return std::unexpected(SetupError(std::move(written).error()));
    checkpoint();
    return {};
}

void ApplyRun::expect(std::vector<const SetupOperation*> steps) {
    // The steps must come in the order they will run, because list_entry only ever moves
    // next_step_ forward. The pointers lead into the plan's operations, which have to stay in
    // place during the run.
    steps_ = std::move(steps);
    next_step_ = 0;
}

// A create listed ahead that the run never reached (its step failed before
// its write) is one the rollback finds absent, or not as the run would have
// written it, and so leaves alone; the next write of the Journal drops it.
auto ApplyRun::list_entry(const SetupOperation& op, ManifestEntry entry) -> std::expected<void, SetupError> {
    // Compares with the front only, as the steps run in the listed order. With creates A, B and C,
    // listing A writes all three to disk at once; B and C then match the front in turn and need no
    // write of their own.
    const bool listed = !ahead_.empty() && ahead_.front().root == entry.root && ahead_.front().rel == entry.rel &&
                        ahead_.front().op == entry.op;
    journal_.entries.push_back(std::move(entry));
    if (listed) {
        ahead_.pop_front();
        return {};
    }
    // Reached when nothing is listed ahead or an earlier step dropped out. If B failed before its
    // write, C does not match B at the front, so the list is built again from the step after C.
    ahead_.clear();
    while (next_step_ < steps_.size() && steps_[next_step_] != &op) ++next_step_;
    for (std::size_t i = next_step_ + 1; i < steps_.size(); ++i) {
        auto record = step_record_ahead(steps_[i]->action, *steps_[i]);
        // The first step that cannot be recorded in advance ends the list, so the entries ahead
        // are an unbroken series; that step causes the next Journal write itself.
        if (!record) break;
        ahead_.push_back(std::move(*record));
    }
    // An entry that did not get to disk must not stay in memory either: the caller returns the
    // error before it changes the target.
    if (auto written = write_journal(); !written) {
        journal_.entries.pop_back();
        return written;
    }
    return {};
}

// Its folder and each above it up to the root: the run may have made them.
void ApplyRun::written(const fs::path& root, const fs::path& target) {
    // For root `/p` and target `/p/a/b.txt` this adds `/p/a` and `/p`, then stops at the root. The
    // other two conditions end the walk outside the root and at the top of the file system, where
    // a folder is its own parent.
    for (auto folder = target.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        written_folders_.insert(folder);
        if (same_path_components(folder, root) || !path_starts_with(folder, root) || folder == folder.parent_path())
            break;
    }
}

auto ApplyRun::target_folder(RootKind root, const fs::path& root_dir, std::span<const std::string> names)
    -> std::expected<int, FsError> {
    // The names below the root form the key, such as `a/b/`; a target directly in the root has the
    // empty key. The returned descriptor stays owned by folders_, so callers must not close it.
    std::string key;
    for (const auto& name : names) key += name + "/";
    if (auto found = folders_.find(std::pair(root, key)); found != folders_.end()) return found->second.get();
    auto held = roots_.find(root);
    if (held == roots_.end()) {
        // The root is the scope's own folder, which a fresh profile may lack;
        // everything below it is made under the no-link rules.
        std::error_code made;
        // The error code is not looked at here: if the folder could not be made, opening it on the
        // next line reports the problem.
        fs::create_directories(root_dir, made);
        auto opened = PV_TRY(open_root_folder(root_dir));
        held = roots_.emplace(root, std::move(opened)).first;
    }
    auto folder = PV_TRY(ensure_folder_beneath(held->second.get(), root_dir, names));
    return folders_.emplace(std::pair(root, std::move(key)), std::move(folder)).first->second.get();
}

auto ApplyRun::flush_written_folders() -> std::expected<void, SetupError> {
    // Makes the renames lasting that place_target left to a later flush, so it has to run before
    // the manifest declares them done. Leftover temporary files are cleared from a folder only
    // after its flush succeeded.
    for (const auto& folder : written_folders_) {
        if (auto flushed = flush_folder(folder); !flushed)
            return std::unexpected(SetupError(io_error_write(folder, std::move(flushed).error())));
        remove_stale_temp_files(folder);
    }
    written_folders_.clear();
    return {};
}

// The backups go first: a kill in between leaves the Journal, and the next
// start walks it again.
void ApplyRun::roll_back() {
    // Works on the entries in memory, so creates that were only listed ahead are not part of this
    // walk.
    auto summary = walk_recorded_entries(env_.data_dir, env_.fonts, journal_.roots, journal_.entries, journal_.fonts, {});
    // A restore that failed has its old content only in the backups, so
    // both stay for the start-up recovery to try again.
    if (summary.restores_failed > 0) return;
    remove_setup_backups(env_.data_dir, journal_.setup_id);
    checkpoint();
    remove_setup_journal(env_.data_dir, journal_.setup_id);
    checkpoint();
}

auto ApplyRun::copy_to_target(const SetupOperation& op, const fs::path& source) -> std::expected<void, SetupError> {
    return target_step(op, TargetBytes{&source, {}});
}

auto ApplyRun::write_to_target(const SetupOperation& op, std::string_view content) -> std::expected<void, SetupError> {
    return target_step(op, TargetBytes{nullptr, content});
}

auto ApplyRun::file_left_out(std::string_view file_id) const -> bool {
    // A file without an outcome yet, an unchanged one and a written one all count as not left out;
    // only a declined or failed one does.
    const auto outcome = outcomes_.find(file_id);
    return outcome != outcomes_.end() &&
           (outcome->second == SourceOutcome::Declined || outcome->second == SourceOutcome::Failed);
}

void ApplyRun::decline(const SetupOperation& op) {
    // Only files get an outcome here. A skipped conflict is Declined, so file_left_out reports it,
    // whereas a file that simply has nothing to do is Unchanged and does not count as left out.
    if (std::holds_alternative<FileAction>(op.action))
        outcomes_[op.source_id] = is_conflict(op) ? SourceOutcome::Declined : SourceOutcome::Unchanged;
}

void ApplyRun::fail(const SetupOperation& op, std::string message) {
    // The outcome is set along with the failure entry so that later steps asking file_left_out
    // learn that this source did not arrive.
    outcomes_[op.source_id] = SourceOutcome::Failed;
    failures_.push_back(FailureEntry{op.root, op.rel, std::move(message)});
}

auto ApplyRun::resolution(const SetupOperation& op) const -> ConflictResolution {
    if (const auto* c = std::get_if<OperationConflict>(&op.kind)) {
        auto found = request_.resolutions.find(c->conflict_id);
        if (found != request_.resolutions.end()) return found->second;
        // A conflict the request gives no decision for is skipped, so the user's file is never
        // replaced without an explicit choice.
        return ConflictResolution::Skip;
    }
    // Just means go ahead for anything but a conflict; a create still refuses to replace a file,
    // because target_step passes Replace::No for it.
    return ConflictResolution::Overwrite;
}

// Backup, Journal, then the write of one file or configuration target.
// A problem of this target only is a failure entry; a problem of the run
// (Journal, the pack's own source) is the error.
auto ApplyRun::target_step(const SetupOperation& op, const TargetBytes& bytes) -> std::expected<void, SetupError> {
    const auto choice = resolution(op);
    if (choice == ConflictResolution::Skip) {
        decline(op);
        return {};
    }
    const bool is_create = std::holds_alternative<OperationCreate>(op.kind);
    const bool is_update = std::holds_alternative<OperationUpdate>(op.kind);
    const bool keep_both = !is_create && !is_update && choice == ConflictResolution::KeepBoth;
    const auto root = plan_.scope.roots.find(op.root);
    if (root == plan_.scope.roots.end()) {
        fail(op, "io: Wurzel fehlt");
        return {};
    }
    std::string rel = op.rel;
    // The entry's op settles the rest. Create and KeepBoth go to a new name, without a backup and
    // with Replace::No; Update and Overwrite take a backup first and then replace.
    EntryOp entry_op = is_create ? EntryOp::Create : is_update ? EntryOp::Update : EntryOp::Overwrite;
    if (keep_both) {
        rel = std::get<OperationConflict>(op.kind).keep_both_name;
        entry_op = EntryOp::KeepBoth;
    }
    // Parsed after the choice of name, so a keep-both name goes through the same path rules as the
    // planned one.
    auto names = parse_relative_path(rel);
    if (!names) {
        fail(op, "io: " + std::string(path_error_text(names.error())));
        return {};
    }
    const std::string& name = names->back();
    // All names but the last are folders: `a/b/c.txt` opens `a/b` and leaves `c.txt` as the name.
    // From here on the work goes through this held folder instead of resolving the path again.
    auto folder = target_folder(op.root, root->second, std::span(*names).first(names->size() - 1));
    if (!folder) {
        fail(op, failure_text(folder.error()));
        return {};
    }
    fs::path target = root->second;
    for (const auto& n : *names) target /= n;
    auto found = entry_type_beneath(*folder, target.parent_path(), name);
    if (!found) {
        fail(op, failure_text(found.error()));
        return {};
    }
    // A folder can be neither backed up as a file nor replaced by the rename, so the target fails
    // before anything is touched.
    if (entry_op == EntryOp::Overwrite && *found == S_IFDIR) {
        fail(op, "io: an dieser Stelle liegt ein Ordner");
        return {};
    }
    std::optional<BackupRef> backup;
    if (entry_op == EntryOp::Update || entry_op == EntryOp::Overwrite) {
        // Made before the Journal entry, because the entry carries the reference to it; in the
        // other order the Journal could name a backup that does not exist.
        auto copy = backup_path(env_.data_dir, journal_.setup_id, op.root, rel, target);
        if (!copy) {
            fail(op, failure_text(copy.error()));
            return {};
        }
        checkpoint();
        backup = std::move(*copy);
    }
    // A copied file has its size from the plan, generated content from the text itself.
    const std::uint64_t size = bytes.source ? op.bytes : bytes.content.size();
    // Recorded before the change: a kill between the write and a later
    // Journal rewrite must not leave the user's original in backups that
    // nothing lists.
    if (auto listed = list_entry(op, ManifestEntry{op.component_id, op.root, rel, entry_op, op.sha256, size, backup});
        !listed)
        return listed;
    auto outcome = place_target(*this, op, *folder, target, name, bytes.source, bytes.content,
                                is_create || keep_both ? Replace::No : Replace::Yes);
    if (!outcome) {
        // The write did not happen: the entry leaves the Journal again.
        journal_.entries.pop_back();
        // The rewrite comes before the cause is sorted out, so the Journal on disk is right
        // whether the run goes on or ends. If the rewrite fails, that error takes precedence and
        // ends the run.
        if (auto rewritten = write_journal(); !rewritten) return rewritten;
        if (!outcome.error()) return std::unexpected(corrupt_source(plan_, *bytes.source));
        if (std::holds_alternative<SetupError>(*outcome.error())) return std::unexpected(std::get<SetupError>(*outcome.error()));
        fail(op, std::get<TargetFailure>(*outcome.error()).message);
        return {};
    }
    // Noted only after the rename succeeded, so the flush at the end covers exactly the folders
    // that lead to a placed target.
    written(root->second, target);
    checkpoint();
    outcomes_[op.source_id] = SourceOutcome::Written;
    return {};
}


namespace {

auto build_manifest(const std::string& setup_id, std::uint64_t sequence, const SetupPlan& plan,
                    const std::vector<std::string>& components, const Journal& journal,
                    std::vector<ActionEntry> actions, std::vector<FailureEntry> failures) -> Manifest {
    Manifest m;
    m.setup_id = setup_id;
    m.pack_id = plan.pack_id;
    m.program_id = plan.scope.program_id;
    m.pack_version = plan.pack_version;
    m.scope_id = plan.scope.scope_id;
    m.scope_kind = plan.scope.scope_kind;
    m.roots = journal.roots;
    m.applied_at = now_rfc3339();
    // One failed target is enough for Partial. The list has to be looked at here, before it is
    // moved into the manifest below.
    m.status = failures.empty() ? ManifestStatus::Applied : ManifestStatus::Partial;
    m.components = components;
    m.entries = journal.entries;
    m.fonts = journal.fonts;
    m.actions = std::move(actions);
    m.failures = std::move(failures);
    m.sequence = sequence;
    return m;
}

auto in_plan(const SetupPlan& plan, std::string_view id) -> bool {
    return std::any_of(plan.components.begin(), plan.components.end(), [&](const auto& c) { return c.id == id; });
}

}  // namespace

auto apply_setup(SetupPlan plan, const ApplyRequest& request, const ApplyEnvironment& env,
                 ProgressSink<SetupEvent>& progress, const CancellationToken& cancel)
    -> std::expected<SetupHistoryEntry, SetupError> {
    // Up to the first Journal write the function only reads, so errors can be returned directly
    // with nothing to take back.
    for (const auto& id : request.components)
        if (!in_plan(plan, id))
            return std::unexpected(SetupError(SetupError::InvalidInput{
                "components", fmt::format("Baustein `{}` gibt es in diesem Plan nicht", id)}));

    std::set<std::string> applied(request.components.begin(), request.components.end());
    // Required components are added even if the request leaves them out, provided the plan
    // contains them.
    for (const auto& c : plan.pack.components)
        if (!c.optional && in_plan(plan, c.id)) applied.insert(c.id);
    // Collected first and erased afterwards, so the order in the pack does not matter. If A is a
    // fallback for B and B for C, and all three are applied, both B and C go; erasing inside the
    // loop could drop B first and so keep C.
    std::set<std::string> displaced;
    for (const auto& c : plan.pack.components)
        if (applied.contains(c.id) && c.fallback_for) displaced.insert(*c.fallback_for);
    for (const auto& id : displaced) applied.erase(id);
    // Walking the pack gives its order instead of the sorted order of the set.
    std::vector<std::string> components;
    for (const auto& c : plan.pack.components)
        if (applied.contains(c.id)) components.push_back(c.id);

    std::vector<const SetupOperation*> selected;
    for (const auto& op : plan.operations)
        if (applied.contains(op.component_id)) selected.push_back(&op);

    // Every source is hashed before anything changes, so a damaged pack ends the run with the
    // targets untouched. place_target hashes again while copying, as a file may change in between.
    // Sources of steps that will not run are checked as well.
    for (const auto* op : selected) {
        const auto source = step_source(op->action, *op);
        if (!source) continue;
        auto digest = PV_TRY(file_digest_hex(*source));
        if (digest != op->sha256) return std::unexpected(corrupt_source(plan, *source));
    }

    std::vector<const SetupOperation*> steps;
    // Uses the same test as the loop below, so the index reaches the total exactly: of five
    // selected operations with two that do not run, the progress counts 1 to 3.
    for (const auto* op : selected)
        if (step_runs(op->action, *op, request)) steps.push_back(op);
    const auto total = static_cast<std::uint32_t>(steps.size());

    ApplyRun run(plan, request, env);
    run.expect(std::move(steps));
    // On disk before the first change. If this write fails, no step has run yet and the error
    // returns without a rollback.
    PV_TRY_VOID(run.write_journal());
    progress.send(SetupStarted{env.job_id, total});
    // A fatal error after the first Journal write: nothing of the run stays.
    auto fatal = [&](SetupError error) -> std::expected<SetupHistoryEntry, SetupError> {
        run.roll_back();
        return std::unexpected(std::move(error));
    };

    std::uint32_t index = 0;
    for (const auto* op : selected) {
        // Asked between operations only: a step under way is finished first, and a cancel during
        // the last one comes too late to stop the run.
        if (cancel.is_cancelled()) return fatal(SetupError(SetupError::Cancelled{}));
        if (!step_runs(op->action, *op, request)) {
            // Also covers conflicts the user skips, so that later steps can tell through
            // file_left_out that the file is missing.
            run.decline(*op);
            continue;
        }
        ++index;
        progress.send(SetupStep{index, total, op->component_id, operation_item_view(*op, step_kind(*op))});
        if (auto done = apply_planned_step(op->action, *op, run); !done) return fatal(std::move(done).error());
    }

    SetupHistoryEntry entry;
    const auto& journal = run.journal();
    const auto& setup_id = journal.setup_id;
    // Failures alone are enough for a manifest, so a run in which every target failed is still
    // recorded, as Partial. The backups stay in this branch because the manifest's entries refer
    // to them.
    if (!journal.entries.empty() || !journal.fonts.empty() || !run.actions().empty() || !run.failures().empty()) {
        if (auto flushed = run.flush_written_folders(); !flushed) return fatal(std::move(flushed).error());
        auto manifest = build_manifest(setup_id, next_setup_sequence(env.data_dir), plan, components, journal,
                                       std::move(run.actions()), std::move(run.failures()));
        if (auto written = write_manifest(env.data_dir, manifest); !written)
            return fatal(SetupError(std::move(written).error()));
        run.checkpoint();
        // Only after the manifest is on disk: a kill before this line still leaves the Journal
        // behind, so there is no moment without a record of the changes.
        remove_setup_journal(env.data_dir, setup_id);
        run.checkpoint();
        entry = history_entry_from_manifest(manifest, true);
    } else {
        // Nothing was changed or failed, so no entry refers to a backup and both can go.
        remove_setup_backups(env.data_dir, setup_id);
        run.checkpoint();
        remove_setup_journal(env.data_dir, setup_id);
        run.checkpoint();
        // An active manifest already describes this state and is returned as it is. Without one, a
        // manifest with no entries is written, so that the setup has a history entry even when
        // every file was already in place.
        if (auto active = find_active_manifest(env.data_dir, plan.pack_id, plan.scope.scope_id)) {
            entry = history_entry_from_manifest(*active, true);
        } else {
            auto manifest =
                build_manifest(setup_id, next_setup_sequence(env.data_dir), plan, components, journal, {}, {});
            // Returned directly and not through fatal: the Journal is gone by now and the run
            // recorded nothing to take back.
            if (auto written = write_manifest(env.data_dir, manifest); !written)
                return std::unexpected(SetupError(std::move(written).error()));
            run.checkpoint();
            entry = history_entry_from_manifest(manifest, true);
        }
    }
    progress.send(SetupFinished{entry});
    return entry;
}

}  // namespace pv
