#include "desktop/commands/launch.h"

#include "core/app/programs_ops.h"
#include "desktop/commands/blocking.h"

namespace pv::commands {
namespace {

auto program_launch(CommandContext ctx, LaunchReq req) -> Task<std::expected<LaunchRecord, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)] { return launch_task(*app, req); };
    auto body = run_command_body(ctx.app(), DeadWorker::TaskAborted, std::move(work));
    co_return co_await std::move(body);
}

}  // namespace

auto launch_commands() -> std::vector<CommandSpec> {
    // A repeated key is refused rather than one of its values taken.
    return {command<&program_launch>("program_launch", "allow-launch", k_strict_request)};
}

}  // namespace pv::commands
