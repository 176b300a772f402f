/*
 * Shows the known programs, starts a new detection, stores a preferred installation and adds one
 * by hand. The list is built directly on the command's task, while storing the preference goes
 * through run_command_body. Adding by hand uses the same list to title a file dialog and reaches
 * the core only once a file is chosen.
 */
#include "desktop/commands/programs.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/app/programs_ops.h"
#include "desktop/commands/blocking.h"
#include "desktop/commands/on_choice.h"
#include "desktop/dialogs/dialogs.h"
#include "core/util/try.h"

namespace pv {

struct AddManualReq {
    std::string program_id;
};

struct SetPreferredReq {
    std::string program_id;
    std::string installation_id;
};

}  // namespace pv

// Stands before the commands because a specialisation must be declared before the first use that
// would instantiate the general template. The page's "programId" fills program_id.
template <>
inline constexpr auto pv::json::members<pv::AddManualReq> =
    pv::json::fields(pv::json::field("programId", &pv::AddManualReq::program_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::AddManualReq> = "AddManualReq";
template <>
inline constexpr auto pv::json::members<pv::SetPreferredReq> =
    pv::json::fields(pv::json::field("programId", &pv::SetPreferredReq::program_id),
                     pv::json::field("installationId", &pv::SetPreferredReq::installation_id));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetPreferredReq> = "SetPreferredReq";

namespace pv::commands {
namespace {

auto programs_list(CommandContext ctx) -> Task<std::expected<ProgramsView, AppError>> {
    co_return build_programs_view(ctx.app());
}

auto programs_rescan(CommandContext ctx) -> Task<std::expected<ProgramsView, CoreError>> {
    co_return co_await rescan_programs(ctx.context());
}

auto program_set_preferred(CommandContext ctx, SetPreferredReq req) -> Task<std::expected<ProgramView, AppError>> {
    // The closure owns the request, so its ids stay valid however long the body waits to run.
    auto work = [app = ctx.context(), req = std::move(req)] {
        return set_preferred_task(*app, req.program_id, req.installation_id);
    };
    auto body = run_command_body(ctx.app(), DeadWorker::TaskAborted, std::move(work));
    co_return co_await std::move(body);
}

// The title names the program, or the raw id the catalog does not know; an
// unknown id is reported only once a file was chosen.
auto program_add_manual(CommandContext ctx, AddManualReq req)
    -> Task<std::expected<std::optional<InstallationView>, AppError>> {
    auto app = ctx.context();
    std::string name = req.program_id;
    {
        // The view is needed only for the name, which is copied out before the block ends; the
        // iterator points into the view and must not leave it.
        const auto view = build_programs_view(*app);
        const auto program =
            std::ranges::find_if(view.programs, [&](const ProgramView& p) { return p.id == req.program_id; });
        if (program != view.programs.end()) name = program->name;
    }
    // Only the copied name is moved away; the id in the request stays whole for the closure below.
    auto picking = dialogs::pick_program_file(*ctx.host, app->runtime->blocking_pool(), std::move(name));
    // Mutable so that the id can be moved on, which is sound for the single call on_choice makes.
    return on_choice(std::move(picking), [app, id = std::move(req.program_id)](std::filesystem::path path) mutable {
        return add_manual_installation(app, std::move(id), std::move(path));
    });
}

}  // namespace

auto programs_commands() -> std::vector<CommandSpec> {
    return {
        command<&program_add_manual>("program_add_manual", "allow-programs"),
        command<&program_set_preferred>("program_set_preferred", "allow-programs"),
        command<&programs_list>("programs_list", "allow-programs"),
        command<&programs_rescan>("programs_rescan", "allow-programs"),
    };
}

}  // namespace pv::commands
