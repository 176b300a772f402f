#include "desktop/commands/install.h"

#include "core/app/programs_ops.h"
#include "desktop/commands/blocking.h"
#include "desktop/commands/progress.h"

namespace pv::commands {
namespace {

// The plan is stored by the task itself, so a refused preview stores nothing.
auto install_preview(CommandContext ctx, InstallPreviewReq req) -> Task<std::expected<InstallPlan, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)] {
        return install_preview_task(*app, req.program_id, req.version, req.channel);
    };
    auto body = run_command_body(ctx.app(), DeadWorker::TaskAborted, std::move(work));
    co_return co_await std::move(body);
}

// The events of the install reach the page before this answer; the task ends
// the job before it emits "programs:changed".
auto install_start(CommandContext ctx, InstallStartReq req, Progress<InstallEvent> on_event)
    -> Task<std::expected<InstallationView, AppError>> {
    auto running = install_start_task(ctx.app(), std::move(req), *on_event);
    co_return co_await std::move(running);
}

// No job: the removal cannot be cancelled and has no progress; the task emits
// "programs:changed" after the state lock is released.
auto installation_remove(CommandContext ctx, InstallationRemoveReq req) -> Task<std::expected<void, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)] {
        return remove_installation_task(*app, req.installation_id, req.mode);
    };
    auto body = run_command_body(ctx.app(), DeadWorker::TaskAborted, std::move(work));
    co_return co_await std::move(body);
}

}  // namespace

auto install_commands() -> std::vector<CommandSpec> {
    return {
        command<&install_preview>("install_preview", "allow-install"),
        command<&install_start>("install_start", "allow-install"),
        command<&installation_remove>("installation_remove", "allow-install"),
    };
}

}  // namespace pv::commands
