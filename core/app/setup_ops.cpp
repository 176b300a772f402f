/*
 * Runs setup packs through their life: status and history are computed from the manifests in the
 * setup folder, a preview builds a plan, apply carries it out, undo takes it back. Preview and
 * apply are linked by the plan id: preview stores the plan in the context's `setup_plans`, and
 * apply takes it from there. Apply and undo run their blocking part on a worker under a job, then
 * note the outcome in the saved state, complete the job and emit a change event, in that order.
 * Status is judged by the manifests, not by the saved state, so a failed state save does not
 * change it.
 */
#include "core/app/setup_ops.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/app/blocking.h"
#include "core/app/context.h"
#include "core/app/programs_ops.h"
#include "core/error/display.h"
#include "core/events/app_event.h"
#include "core/jobs/registry.h"
#include "core/log/log.h"
#include "core/catalog/semver.h"
#include "core/error/mapping.h"
#include "core/setup/journal.h"
#include "core/platform/processes.h"
#include "core/util/home.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

// Lower only when both versions are SemVer; build metadata breaks a tie last.
auto older_version(std::string_view applied, std::string_view current) -> bool {
    auto a = parse_semver(applied);
    auto b = parse_semver(current);
    // A version that does not parse never counts as older, so `setup_pack_status` reports such a
    // setup as applied, not outdated.
    if (!a || !b) return false;
    auto order = compare_semver(*a, *b);
    if (order != 0) return order < 0;
    return a->build < b->build;
}

// Leaves out three root kinds and drops a text equal to the one just before it. Roots giving A, A,
// B, A come out as A, B, A: repeats vanish only when adjacent.
auto display_roots(const SetupScope& scope) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& [root, dir] : scope.roots) {
        if (root == RootKind::BlenderScripts || root == RootKind::BlenderExtensions || root == RootKind::ProjectTemplates)
            continue;
        auto text = to_display_path(dir);
        if (out.empty() || out.back() != text) out.push_back(std::move(text));
    }
    return out;
}

auto undo_environment(const AppContext& ctx, std::function<void()> checkpoint) -> UndoEnvironment {
    static const ProcessRunner k_plain_runner;
    static FontconfigRegistry k_no_fonts(std::nullopt, nullptr);
    return UndoEnvironment{ctx.setup_dir, ctx.font_registry ? *ctx.font_registry : k_no_fonts,
                           ctx.process_runner ? *ctx.process_runner : k_plain_runner, std::move(checkpoint)};
}

// Marks the stored setups with this id as undone. An unknown id changes none of them, and without
// a state store nothing happens.
void record_setup_undone(const AppContext& ctx, std::string_view setup_id) {
    if (!ctx.state) return;
    auto saved = ctx.state->change([&](PersistedState& state) {
        for (auto& setup : state.setups)
            if (setup.setup_id == setup_id) setup.status = "undone";
    });
    // The undo itself is done; only the record lags behind until the next save.
    if (!saved)
        log::warn("plovan_core::setup", fmt::format("state.json nicht gespeichert: {}", io_error_text(saved.error())));
}

}  // namespace

auto setup_pack_status(const SetupPack& pack, const std::vector<SetupScope>& scopes,
                       const std::vector<Manifest>& manifests) -> SetupPackStatus {
    SetupPackStatus out{pack.id, pack.program_id, pack.title, pack.version, pack.requires_packs, {}};
    // One row per scope, in the order given.
    for (const auto& scope : scopes) {
        auto active = find_active_manifest(manifests, pack.id, scope.scope_id);
        SetupScopeStatus row;
        row.scope_id = scope.scope_id;
        row.scope_kind = scope.scope_kind;
        row.target_roots = display_roots(scope);
        row.installation_ids = scope.installation_ids;
        // Components and record are filled from the active manifest whatever status follows, so an
        // unsupported scope can still show what was applied to it.
        if (active) row.components_applied = active->components;
        // The order of the cases decides: an unsupported scope stays so even with an active
        // manifest, and a partial setup is reported as partial even when its version is also old.
        // The version is compared last, once the manifest is known to be whole.
        if (scope.unsupported_reason) row.status = ScopeStatus::Unsupported;
        else if (!active) row.status = ScopeStatus::NotApplied;
        // An undo under way, or one a kill cut off, has taken back part of it.
        else if (active->status == ManifestStatus::Partial || undo_interrupted(*active)) row.status = ScopeStatus::Partial;
        else if (older_version(active->pack_version, pack.version)) row.status = ScopeStatus::Outdated;
        else row.status = ScopeStatus::Applied;
        if (active) row.record = history_entry_from_manifest(*active, true);
        out.scopes.push_back(std::move(row));
    }
    return out;
}

// Reads the manifests once and judges the scopes against that one reading.
auto setup_pack_status(const SetupPack& pack, const std::vector<SetupScope>& scopes, const fs::path& setup_dir)
    -> SetupPackStatus {
    return setup_pack_status(pack, scopes, read_manifests(setup_dir));
}

auto find_setup_pack(AppContext& ctx, std::string_view pack_id) -> std::expected<FoundPack, CoreError> {
    auto list = ctx.packs.snapshot();
    if (list) {
        // The result points into the list's own packs, so the list is returned along with the
        // pointer; keep both together for as long as the pack is used.
        for (const auto& pack : list->packs)
            if (pack.id == pack_id) return FoundPack{list, &pack};
    }
    return std::unexpected(not_found_error(EntityKind::SetupScope, pack_id));
}

auto setup_history_task(AppContext& ctx, std::string_view pack_id, std::string_view scope_id)
    -> std::expected<std::vector<SetupHistoryEntry>, CoreError> {
    // Looks the pack up just for the error: an id absent from the current list gives not found,
    // even if manifests for it remain.
    PV_TRY_VOID(find_setup_pack(ctx, pack_id));
    return setup_history_entries(read_manifests(ctx.setup_dir), pack_id, scope_id);
}

auto setup_scope_targets(AppContext& ctx, const SetupPack& pack) -> ScopeTargets {
    auto views = list_installations(ctx);
    // Narrowed before the scopes are built, so scopes and returned installations come from the
    // same set. A pack without a program id keeps the installations of every program.
    if (pack.program_id)
        std::erase_if(views, [&](const InstallationView& v) { return v.program_id != *pack.program_id; });
    auto scopes = setup_scopes(pack, setup_targets(ctx, views), ctx.platform_folders);
    return ScopeTargets{std::move(scopes), std::move(views)};
}

auto installation_running(const InstallationView& view, const std::optional<fs::path>& installed_path) -> bool {
    // A known install path settles the question alone; the kind of installation matters only
    // without one.
    if (installed_path) return program_running_in(*installed_path);
    switch (view.kind) {
    case InstallKind::System:
    case InstallKind::Steam:
    case InstallKind::Manual: {
        // The location may be written with the home shorthand, while a process reports a full
        // path, so it is expanded before the two are compared for equality.
        const auto location = expand_home(view.location);
        for (const auto& process : running_executables(DeletedExecutables::Skip))
            if (process.exe == location) return true;
        return false;
    }
    case InstallKind::Plovan:
    case InstallKind::Flatpak:
    case InstallKind::Snap:
    case InstallKind::Msstore:
        return false;
    }
    return false;
}

auto preview_setup_task(AppContext& ctx, const SetupPreviewReq& req) -> std::expected<SetupPlan, CoreError> {
    auto found = PV_TRY(find_setup_pack(ctx, req.pack_id));
    const auto& pack = *found.pack;
    auto targets = setup_scope_targets(ctx, pack);
    const auto scope = std::find_if(targets.scopes.begin(), targets.scopes.end(),
                                    [&](const SetupScope& s) { return s.scope_id == req.scope_id; });
    if (scope == targets.scopes.end()) return std::unexpected(not_found_error(EntityKind::SetupScope, req.scope_id));
    // These pointers go into `targets.installations`, which must not change while they are in use.
    std::vector<const InstallationView*> installations;
    for (const auto& view : targets.installations)
        if (std::find(scope->installation_ids.begin(), scope->installation_ids.end(), view.id) !=
            scope->installation_ids.end())
            installations.push_back(&view);

    bool running = false;
    for (const auto* view : installations) {
        std::optional<fs::path> installed;
        if (ctx.state)
            installed = ctx.state->read([&](const PersistedState& state) -> std::optional<fs::path> {
                for (const auto& stored : state.installations)
                    if (stored.id == view->id) return fs::path(stored.path);
                return std::nullopt;
            });
        if (installation_running(*view, installed)) {
            running = true;
            break;
        }
    }
    // The first installation with a known version speaks for the scope, in the order of the
    // installation list.
    std::optional<std::string> version;
    for (const auto* view : installations)
        if (view->version) {
            version = view->version;
            break;
        }
    std::optional<std::string> library_root;
    if (ctx.settings) library_root = ctx.settings->snapshot().library_root;

    auto plan = plan_setup(PlanInput{pack, *scope, ctx.setup_dir, ctx.os, version, library_root, running});
    if (!plan) return std::unexpected(CoreError(std::move(plan).error()));
    // A copy is kept under the plan's id for a later apply; the caller gets the original.
    ctx.setup_plans.insert(plan->plan_id, *plan);
    return std::move(*plan);
}

auto apply_setup_task(std::shared_ptr<AppContext> ctx, SetupApplyReq req,
                      std::shared_ptr<ProgressSink<SetupEvent>> progress, std::function<void()> checkpoint)
    -> Task<std::expected<SetupHistoryEntry, CoreError>> {
    auto plan = PV_CO_TRY(ctx->setup_plans.take(req.plan_id));
    // Judged by the flag the plan carries from its preview; processes are not looked up again
    // here.
    if (plan.pack.requires_program_closed && plan.program_running)
        co_return std::unexpected(CoreError(CoreError::Busy{BusyInfo{BusyReason::ProgramRunning, std::nullopt}}));
    // Label and key are read from the plan, so the job starts before the plan is moved into the
    // work. Undo builds its key the same way: pack "a" and scope "b" give "setup:a:b" in both.
    auto job = start_job(ctx->jobs, JobKind::SetupApply, plan.pack_label,
                         fmt::format("setup:{}:{}", plan.pack_id, plan.scope_id), true);
    PV_CO_TRY_VOID(job);

    // Wraps the setup's own result, so that a failed setup stays distinct from a worker that never
    // answered; the two end the job differently.
    struct Outcome {
        std::expected<SetupHistoryEntry, SetupError> result;
    };
    // The work owns or shares what it uses, while the job handle stays with the coroutine, which
    // must end it; the worker gets just its id and token.
    auto work = [ctx, plan = std::move(plan), req = std::move(req), progress, checkpoint = std::move(checkpoint),
                 job_id = job->id(), token = job->token()]() mutable -> Outcome {
        static const ProcessRunner k_plain_runner;
        static FontconfigRegistry k_no_fonts(std::nullopt, nullptr);
        const ProcessRunner& runner = ctx->process_runner ? *ctx->process_runner : k_plain_runner;
        FontRegistry& fonts = ctx->font_registry ? *ctx->font_registry : k_no_fonts;
        ApplyEnvironment env{ctx->setup_dir, runner, fonts, job_id, std::move(checkpoint)};
        ApplyRequest request{std::move(req.components), std::move(req.resolutions)};
        auto result = apply_setup(std::move(plan), request, env, *progress, token);
        // Reached after a failed apply too, so font changes made before the failure are flushed as
        // well.
        fonts.flush();
        return Outcome{std::move(result)};
    };
    auto running = run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(work));
    auto ran = co_await std::move(running);
    // The worker never answered: the dropped handle records the job as failed.
    PV_CO_TRY_VOID(ran);
    if (!ran->result) {
        CoreError error(std::move(ran->result).error());
        // The job is failed from the error before the error is moved to the caller.
        fail_job(std::move(*job), app_error_from_core(error));
        co_return std::unexpected(std::move(error));
    }
    record_applied_setup(*ctx, *ran->result);
    complete_job(std::move(*job), SetupResult{ran->result->setup_id});
    if (ctx->events) ctx->events->emit(ProgramsChanged{ProgramsChangeReason::SetupChanged});
    co_return std::move(*ran->result);
}

auto setup_undo_task(std::shared_ptr<AppContext> ctx, SetupUndoReq req, std::function<void()> checkpoint)
    -> Task<std::expected<SetupUndoResult, CoreError>> {
    // Checked before the id is used to look anything up in the setup folder.
    if (!is_valid_setup_id(req.setup_id))
        co_return std::unexpected(CoreError(CoreError::InvalidInput{"setupId", "Ungültige Kennung der Einrichtung"}));
    auto read = read_manifest(ctx->setup_dir, req.setup_id);
    // Two separate outcomes: the manifest could not be read, or there is none for this id.
    if (!read) co_return std::unexpected(CoreError(std::move(read).error()));
    if (!*read) co_return std::unexpected(not_found_error(EntityKind::SetupRecord, req.setup_id));
    auto job = start_job(ctx->jobs, JobKind::SetupUndo, (*read)->pack_id,
                         fmt::format("setup:{}:{}", (*read)->pack_id, (*read)->scope_id), false);
    PV_CO_TRY_VOID(job);

    struct Outcome {
        std::expected<SetupUndoResult, CoreError> result;
    };
    // The id is copied, since the record and the job result need it after the work is done.
    auto work = [ctx, id = req.setup_id, checkpoint = std::move(checkpoint)]() mutable -> Outcome {
        return Outcome{undo_setup(undo_environment(*ctx, std::move(checkpoint)), id)};
    };
    auto running = run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(work));
    auto ran_or_error = co_await std::move(running);
    // A worker failure returns here, before the job is completed or failed by hand; dropping the
    // handle ends it.
    auto ran = PV_CO_TRY(std::move(ran_or_error));
    if (!ran.result) {
        fail_job(std::move(*job), app_error_from_core(ran.result.error()));
        co_return std::unexpected(std::move(ran.result).error());
    }
    record_setup_undone(*ctx, req.setup_id);
    complete_job(std::move(*job), SetupResult{req.setup_id});
    if (ctx->events) ctx->events->emit(ProgramsChanged{ProgramsChangeReason::SetupChanged});
    co_return std::move(ran.result);
}

// The status is stored as its JSON name, in the same text field that `record_setup_undone` later
// sets to "undone".
auto stored_setup_from_entry(const SetupHistoryEntry& entry) -> StoredSetup {
    return StoredSetup{
        .setup_id = entry.setup_id,
        .pack_id = entry.pack_id,
        .program_id = entry.program_id,
        .scope_id = entry.scope_id,
        .pack_version = entry.pack_version,
        .applied_at = entry.applied_at,
        .status = std::string(json::to_name(entry.status)),
        .files_written = entry.files_written,
        .backups_taken = entry.backups_taken,
    };
}

void record_applied_setup(AppContext& ctx, const SetupHistoryEntry& entry) {
    if (ctx.state) record_applied_setup(*ctx.state, stored_setup_from_entry(entry));
}

// Works on the calling thread, with no job and no event.
void finish_interrupted_undos(const AppContext& ctx) {
    for (const auto& id : interrupted_undos(ctx.setup_dir)) {
        // No checkpoint is passed: the function is empty.
        auto finished = undo_setup(undo_environment(ctx, {}), id);
        if (!finished) {
            log::warn("plovan_core::setup", fmt::format("Abgebrochenes Zurücknehmen der Einrichtung {} nicht beendet: {}",
                                                        id, display_text(finished.error())));
            // One failure does not hold up the rest, and its stored record is left as it was.
            continue;
        }
        record_setup_undone(ctx, id);
        log::info("plovan_core::setup", fmt::format("Abgebrochenes Zurücknehmen der Einrichtung {} beendet", id));
    }
}

}  // namespace pv
