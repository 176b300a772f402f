/*
 * Lets the page inspect the setup packs and preview, apply or undo their setup. List and status
 * are worked out inside the handler from the context's packs, their scopes and the setup folder.
 * History and preview are packed into closures for run_command_body, while apply and undo await
 * core tasks and turn a core error into an AppError. The handlers are local to the file and reach
 * the page only through the returned command list.
 */
#include "desktop/commands/setup.h"

#include "core/app/setup_ops.h"
#include "desktop/commands/blocking.h"

namespace pv::commands {
namespace {

auto setup_packs_list(CommandContext ctx) -> Task<std::expected<std::vector<SetupPackStatus>, AppError>> {
    auto& app = ctx.app();
    // Kept in a local for the whole loop, because each `pack` refers into it.
    auto list = app.packs.snapshot();
    std::vector<SetupPackStatus> out;
    // No snapshot means an empty list and still a success, whereas setup_status answers an id it
    // cannot find with an error.
    if (list) {
        for (const auto& pack : list->packs)
            out.push_back(setup_pack_status(pack, setup_scope_targets(app, pack).scopes, app.setup_dir));
    }
    co_return out;
}

auto setup_status(CommandContext ctx, SetupStatusReq req) -> Task<std::expected<SetupPackStatus, AppError>> {
    auto& app = ctx.app();
    auto found = find_setup_pack(app, req.pack_id);
    if (!found) co_return std::unexpected(app_error_from_core(found.error()));
    co_return setup_pack_status(*found->pack, setup_scope_targets(app, *found->pack).scopes, app.setup_dir);
}

// Reading every manifest touches the disk, so the history is read on the
// blocking pool; the scope id is not checked against the current scopes.
auto setup_history(CommandContext ctx, SetupHistoryReq req)
    -> Task<std::expected<std::vector<SetupHistoryEntry>, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)] {
        return setup_history_task(*app, req.pack_id, req.scope_id);
    };
    auto body = run_command_body(ctx.app(), DeadWorker::TaskAborted, std::move(work));
    co_return co_await std::move(body);
}

auto setup_preview(CommandContext ctx, SetupPreviewReq req) -> Task<std::expected<SetupPlan, AppError>> {
    // The closure owns the request and its own hold on the context, so it does not depend on this
    // coroutine's parameters while it runs elsewhere.
    auto work = [app = ctx.context(), req = std::move(req)] { return preview_setup_task(*app, req); };
    auto body = run_command_body(ctx.app(), DeadWorker::TaskAborted, std::move(work));
    co_return co_await std::move(body);
}

auto setup_apply(CommandContext ctx, SetupApplyReq req, Progress<SetupEvent> progress)
    -> Task<std::expected<SetupHistoryEntry, AppError>> {
    // The progress channel moves into the core task, so this handler sends no events itself and
    // only delivers the final history entry.
    auto applying = apply_setup_task(ctx.context(), std::move(req), std::move(progress));
    auto applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(app_error_from_core(applied.error()));
    co_return std::move(*applied);
}

// Takes no progress channel, unlike setup_apply: the result or the mapped error is all this
// handler reports.
auto setup_undo(CommandContext ctx, SetupUndoReq req) -> Task<std::expected<SetupUndoResult, AppError>> {
    auto undoing = setup_undo_task(ctx.context(), std::move(req));
    auto undone = co_await std::move(undoing);
    if (!undone) co_return std::unexpected(app_error_from_core(undone.error()));
    co_return std::move(*undone);
}

}  // namespace

// All six share one permission set, so they must agree on their windows, and a name already used
// by another family aborts the building of the table.
auto setup_commands() -> std::vector<CommandSpec> {
    return {
        command<&setup_apply>("setup_apply", "allow-setup"),
        command<&setup_history>("setup_history", "allow-setup"),
        command<&setup_packs_list>("setup_packs_list", "allow-setup"),
        command<&setup_preview>("setup_preview", "allow-setup"),
        command<&setup_status>("setup_status", "allow-setup"),
        command<&setup_undo>("setup_undo", "allow-setup"),
    };
}

}  // namespace pv::commands
