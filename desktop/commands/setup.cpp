#include "desktop/commands/setup.h"

#include <algorithm>

#include "core/app/programs_ops.h"
#include "core/app/setup_ops.h"
#include "desktop/commands/blocking.h"

namespace pv::commands {
namespace {

// The installations of the pack's program (all of them for a pack without
// one) as scopes over the run's folders.
auto setup_scope_targets(AppContext& app, const SetupPack& pack) -> std::vector<SetupScope> {
    auto views = list_installations(app);
    if (pack.program_id)
        std::erase_if(views, [&](const InstallationView& v) { return v.program_id != *pack.program_id; });
    return setup_scopes(pack, setup_targets(app, views), app.platform_folders);
}

auto setup_packs_list(CommandContext ctx) -> Task<std::expected<std::vector<SetupPackStatus>, AppError>> {
    auto& app = ctx.app();
    auto list = app.packs.snapshot();
    std::vector<SetupPackStatus> out;
    if (list) {
        for (const auto& pack : list->packs)
            out.push_back(setup_pack_status(pack, setup_scope_targets(app, pack), app.setup_dir));
    }
    co_return out;
}

auto setup_status(CommandContext ctx, SetupStatusReq req) -> Task<std::expected<SetupPackStatus, AppError>> {
    auto& app = ctx.app();
    auto found = find_setup_pack(app, req.pack_id);
    if (!found) co_return std::unexpected(app_error_from_core(found.error()));
    co_return setup_pack_status(*found->pack, setup_scope_targets(app, *found->pack), app.setup_dir);
}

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
        command<&setup_packs_list>("setup_packs_list", "allow-setup"),
        command<&setup_status>("setup_status", "allow-setup"),
    };
}

}  // namespace pv::commands
