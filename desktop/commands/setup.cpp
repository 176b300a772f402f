#include "desktop/commands/setup.h"

#include "core/app/setup_ops.h"
#include "desktop/commands/blocking.h"

namespace pv::commands {
namespace {

// Reading every manifest touches the disk, so the history is read on the
// blocking pool; the scope id is not checked against the current scopes.
auto setup_history(CommandContext ctx, SetupHistoryReq req)
    -> Task<std::expected<std::vector<SetupHistoryEntry>, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)] {
        return setup_history_task(*app, req.pack_id, req.scope_id);
    };
    auto body = run_command_body(ctx.app(), std::move(work));
    co_return co_await std::move(body);
}

}  // namespace

auto setup_commands() -> std::vector<CommandSpec> {
    return {
        command<&setup_history>("setup_history", "allow-setup"),
    };
}

}  // namespace pv::commands
