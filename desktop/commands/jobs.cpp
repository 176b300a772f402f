#include "desktop/commands/jobs.h"

#include "core/app/context.h"
#include "core/jobs/registry.h"

namespace pv::commands {
namespace {

// Each takes the registry's lock only for its copy or its signal; the answer
// is written after the lock is released. The two lists answer at once.
auto jobs_active(CommandContext ctx) -> std::expected<std::vector<JobInfo>, AppError> {
    return active_jobs(*ctx.app().jobs);
}

auto jobs_recent(CommandContext ctx) -> std::expected<std::vector<JobRecord>, AppError> {
    return recent_jobs(*ctx.app().jobs);
}

// Unknown, ended and not cancellable jobs answer false; ids compare byte for
// byte. The job ends later, when its worker notices.
auto job_cancel(CommandContext ctx, JobCancelReq req) -> Task<std::expected<bool, AppError>> {
    co_return cancel_job(*ctx.app().jobs, req.job_id);
}

}  // namespace

auto jobs_commands() -> std::vector<CommandSpec> {
    return {
        command<&jobs_active>("jobs_active", "allow-jobs"),
        command<&jobs_recent>("jobs_recent", "allow-jobs"),
        command<&job_cancel>("job_cancel", "allow-jobs"),
    };
}

}  // namespace pv::commands
