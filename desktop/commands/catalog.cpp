#include "desktop/commands/catalog.h"

#include "core/app/context.h"
#include "core/catalog/status.h"

namespace pv::commands {
namespace {

auto catalog_status(CommandContext ctx) -> Task<std::expected<CatalogStatus, AppError>> {
    co_return catalog_status_snapshot(*ctx.app().catalog);
}

}  // namespace

auto catalog_commands() -> std::vector<CommandSpec> {
    return {
        command<&catalog_status>("catalog_status", "allow-catalog"),
    };
}

}  // namespace pv::commands
