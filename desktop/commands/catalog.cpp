/*
 * Covers both ways a command can answer: the status returns a plain expected and is answered on
 * the dispatching thread, while the refresh is a Task that runs on the runtime and awaits
 * refresh_catalog.
 */
#include "desktop/commands/catalog.h"

#include "core/app/context.h"
#include "core/app/misc_ops.h"
#include "core/catalog/status.h"

namespace pv::commands {
namespace {

auto catalog_status(CommandContext ctx) -> std::expected<CatalogStatus, AppError> {
    return catalog_status_snapshot(*ctx.app().catalog);
}

// The events of a change are out before this answer.
auto catalog_refresh(CommandContext ctx) -> Task<std::expected<CatalogRefreshResult, CoreError>> {
    // The error stays a CoreError here; outcome_of converts it to an AppError when the answer is
    // built.
    co_return co_await refresh_catalog(ctx.app());
}

}  // namespace

auto catalog_commands() -> std::vector<CommandSpec> {
    return {
        command<&catalog_status>("catalog_status", "allow-catalog"),
        command<&catalog_refresh>("catalog_refresh", "allow-catalog"),
    };
}

}  // namespace pv::commands
