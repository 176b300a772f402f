#include "desktop/commands/bgremove.h"

#include <utility>

#include "core/app/context.h"
#include "core/error/mapping.h"
#include "core/install/start_req.h"
#include "core/jobs/registry.h"
#include "desktop/commands/blocking.h"

namespace pv::commands {
namespace {

auto bgremove_status(CommandContext) -> Task<std::expected<BgRemoveStatus, AppError>> { co_return BgRemoveStatus{}; }

auto bgremove_model_preview(CommandContext, BgRemoveModelReq req) -> Task<std::expected<void, CoreError>> {
    co_return std::unexpected(not_found_error(EntityKind::Artifact, req.model_id));
}

// Nothing to install in this build: no job, nothing on the channel, and the
// plan store is not consulted.
auto bgremove_model_install(CommandContext, InstallStartReq req, Progress<BgRemoveEvent>)
    -> Task<std::expected<void, CoreError>> {
    co_return std::unexpected(not_found_error(EntityKind::Plan, req.plan_id));
}

auto bgremove_run(CommandContext ctx, BgRemoveRunReq req, Progress<BgRemoveEvent> on_event)
    -> Task<std::expected<FileHandleInfo, AppError>> {
    // The method first, so a model request never looks at the handle.
    const auto* color_key = std::get_if<ColorKeyMethod>(&req.method);
    if (!color_key) co_return std::unexpected(app_error_from_core(not_found_error(EntityKind::Artifact, "model")));
    auto app = ctx.context();
    auto source = lookup_file_handle(app->handles, req.handle_id);
    if (!source) co_return std::unexpected(app_error_from_core(not_found_error(EntityKind::FileHandle, req.handle_id)));
    std::string subject = bgremove_subject(*source);
    auto started = start_job(app->jobs, JobKind::BgremoveRun, subject, "bgremove:" + req.handle_id, true);
    if (!started) co_return std::unexpected(app_error_from_core(started.error()));
    JobHandle job = std::move(*started);
    send_bgremove_event(*on_event, BgRemoveStarted{job.id()});

    const auto output =
        bgremove_output_path(app->folders.cache_dir, *source, req.handle_id, color_key->tolerance, color_key->sample);
    BgRemoveTask task{*source, std::move(subject), output, on_event, job.token(), color_key->tolerance,
                      color_key->sample};
    // The worker's own error travels inside its outcome, apart from the
    // pool's report of a worker that did not run to its end: only the first
    // ends the job through its handle.
    struct Removed {
        std::expected<void, CoreError> result;
    };
    auto work = [task = std::move(task)]() mutable { return Removed{remove_background_task(std::move(task))}; };
    auto running = run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
    auto ran = co_await std::move(running);
    if (!ran) {
        // Dropped unfinished: the registry records "Auftrag unvollständig beendet".
        { JobHandle abandoned = std::move(job); }
        co_return std::unexpected(std::move(ran).error());
    }
    if (!ran->result) {
        AppError error = app_error_from_core(ran->result.error());
        fail_job(std::move(job), error);
        co_return std::unexpected(std::move(error));
    }

    send_bgremove_event(*on_event, BgRemoveFinished{});
    auto registered = register_file_handle(app->handles, output, FileSource::Export);
    if (!registered) {
        // The written file stays; only the job is left unfinished.
        { JobHandle abandoned = std::move(job); }
        co_return std::unexpected(app_error_from_core(CoreError(std::move(registered.error()))));
    }
    complete_job(std::move(job), FileResult{*registered});
    co_return std::move(*registered);
}

}  // namespace

auto bgremove_commands() -> std::vector<CommandSpec> {
    return {
        command<&bgremove_status>("bgremove_status", "allow-bgremove"),
        command<&bgremove_run>("bgremove_run", "allow-bgremove"),
        command<&bgremove_model_preview>("bgremove_model_preview", "allow-bgremove"),
        command<&bgremove_model_install>("bgremove_model_install", "allow-bgremove"),
    };
}

}  // namespace pv::commands
