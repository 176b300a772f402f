#include "desktop/boot/startup_tasks.h"

#include <fmt/format.h>

#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "core/app/programs_ops.h"
#include "core/error/display.h"
#include "core/log/log.h"

namespace pv::boot {

auto run_startup_tasks(std::shared_ptr<AppContext> ctx) -> Task<void> {
    auto recover = [ctx] { recover_after_crash(*ctx); };
    auto recovered = co_await ctx->run_blocking(std::move(recover));
    ctx->recovery_done.open();
    if (!recovered) {
        log::error("plovan_studio::boot", fmt::format("Start im Hintergrund: {}", display_text(recovered.error())));
        co_return;
    }
    co_await open_configured_library(ctx);
    auto rescanned = co_await rescan_programs(ctx);
    if (!rescanned)
        log::error("plovan_studio::boot", fmt::format("Start im Hintergrund: {}", display_text(rescanned.error())));
}

}  // namespace pv::boot
