/*
 * Runs the page's project and template commands away from the command's own task. Each handler
 * packs the shared context and its request into a closure and gives it to on_pool, which passes it
 * to run_command_body and awaits the result. Inside the closure env_of builds the project
 * environment, and a core operation does the work with it. Bodies of several steps stop at the
 * first error, so their order decides which error the page sees.
 */
#include "desktop/commands/projects.h"

#include "core/app/programs_ops.h"
#include "core/app/projects_env.h"
#include "core/handles/handles.h"
#include "core/platform/visible_path.h"
#include "core/projects/assets.h"
#include "core/projects/lifecycle.h"
#include "core/projects/new_file.h"
#include "core/projects/templates.h"
#include "core/util/try.h"
#include "desktop/commands/blocking.h"

namespace pv::commands {
namespace {

// The project operations with the run's programs: opening a file starts the
// program the project's files belong to.
auto env_of(const std::shared_ptr<AppContext>& app) -> ProjectsEnv {
    ProjectsEnv env = projects_env(*app);
    // Takes the shared pointer where projects_env takes a plain reference, so the starter can hold
    // the context itself.
    env.programs = program_starter(app);
    return env;
}

// The env is built on the command's task and moved into the worker, so the
// body holds its own reference to the context's parts.
template <class F>
auto on_pool(CommandContext& ctx, F body) -> Task<std::expected<body_value_t<F>, AppError>> {
    // The context comes in by reference, so it must outlive this coroutine. The handlers ensure
    // that by keeping it in their own frame and awaiting this task before they return. The body is
    // taken by value and belongs to this frame.
    auto run = run_command_body(ctx.app(), DeadWorker::TaskAborted, std::move(body));
    co_return co_await std::move(run);
}

auto projects_list(CommandContext ctx) -> Task<std::expected<std::vector<ProjectInfo>, AppError>> {
    // The result type is spelled out because the body returns a plain list, from which the
    // expected type with its error could not be deduced.
    auto work = [app = ctx.context()]() -> std::expected<std::vector<ProjectInfo>, CoreError> {
        std::vector<ProjectInfo> infos;
        // The loop owns the returned list, so each info can be moved out; the rest of each located
        // project is dropped.
        for (auto& located : list_projects(env_of(app))) infos.push_back(std::move(located.info));
        return infos;
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

auto project_create(CommandContext ctx, ProjectCreateReq req) -> Task<std::expected<ProjectInfo, AppError>> {
    // The closure is not mutable, so the core sees the request's fields as const and copies what
    // it wants to keep.
    auto work = [app = ctx.context(), req = std::move(req)] {
        return create_project(env_of(app), req.name, req.collection);
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

auto project_forget(CommandContext ctx, ProjectRef req) -> Task<std::expected<void, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)] { return forget_project(env_of(app), req.project_id); };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

auto project_set_collection(CommandContext ctx, ProjectSetCollectionReq req)
    -> Task<std::expected<ProjectInfo, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)] {
        return set_project_collection(env_of(app), req.project_id, req.collection);
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

auto project_add_asset(CommandContext ctx, ProjectAddAssetReq req) -> Task<std::expected<AddedProjectAsset, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)] {
        // A request without a folder puts the asset into Motive; a folder that is given is used as
        // it is.
        return add_project_asset(env_of(app), req.project_id, req.handle_id,
                                 req.folder.value_or(ProjectFolder::Motive));
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

// Every call registers a new handle, also for a file that has one already.
auto project_file_handle(CommandContext ctx, ProjectFileReq req) -> Task<std::expected<FileHandleInfo, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)]() -> std::expected<FileHandleInfo, CoreError> {
        // Named because the lookup and the registration both use it.
        const ProjectsEnv env = env_of(app);
        // An unknown project ends the body here, before the relative path is looked at.
        auto project = PV_TRY(find_project(env, req.project_id));
        auto resolved = resolve_visible_path(project.path, req.rel_path);
        if (!resolved) return std::unexpected(CoreError(std::move(resolved).error()));
        // The project's folder is passed along with the resolved path, and it is the same folder
        // the path was resolved against. Both calls must keep using one root.
        auto handle = register_file_handle_under(*env.handles, project.path, *resolved, FileSource::Project);
        if (!handle) return std::unexpected(CoreError(std::move(handle).error()));
        // Moved out by hand, because the registration's result has another error type than this
        // body.
        return std::move(*handle);
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

// Recorded as opened after every open that succeeded, a missing program
// included; a failed save of the index is the core's to log and drop.
auto project_open_file(CommandContext ctx, ProjectFileReq req) -> Task<std::expected<ProjectOpenAnswer, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)]() -> std::expected<ProjectOpenAnswer, CoreError> {
        // One environment serves the lookup, the opening and the record, so all three work on the
        // same parts.
        const ProjectsEnv env = env_of(app);
        auto project = PV_TRY(find_project(env, req.project_id));
        // The id and path come from the project that was found, not from the request; only the
        // relative path is the page's.
        auto outcome = PV_TRY(open_project_file(env, project.info.id, project.path, req.rel_path));
        record_project_opened(env, project.info.id, project.path);
        return ProjectOpenAnswer{std::move(outcome)};
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

// The request names only the project, and the core picks the file. This handler makes no
// record_project_opened call of its own.
auto project_open_last(CommandContext ctx, ProjectRef req) -> Task<std::expected<ProjectOpenAnswer, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)]() -> std::expected<ProjectOpenAnswer, CoreError> {
        auto outcome = PV_TRY(open_last_project_file(env_of(app), req.project_id));
        return ProjectOpenAnswer{std::move(outcome)};
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

// A success may carry no document, so the page has to handle an empty answer apart from an error.
auto project_read_document(CommandContext ctx, ProjectReadDocumentReq req)
    -> Task<std::expected<std::optional<ProjectDocument>, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)] {
        return read_project_document(env_of(app), req.project_id, req.rel_path);
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

auto project_write_document(CommandContext ctx, ProjectWriteDocumentReq req)
    -> Task<std::expected<ProjectFileEntry, AppError>> {
    // Moving the request into the closure spares a copy of the whole document on the way to the
    // worker.
    auto work = [app = ctx.context(), req = std::move(req)] {
        return write_project_document(env_of(app), req.project_id, req.rel_path, req.document);
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

auto templates_list(CommandContext ctx) -> Task<std::expected<std::vector<ProjectTemplate>, AppError>> {
    // The stated type wraps the list as a success, as in projects_list.
    auto work = [app = ctx.context()]() -> std::expected<std::vector<ProjectTemplate>, CoreError> {
        return list_templates(env_of(app));
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

// The answer describes the new file; opening it takes a separate command.
auto project_new_file(CommandContext ctx, ProjectNewFileReq req) -> Task<std::expected<NewProjectFile, AppError>> {
    auto work = [app = ctx.context(), req = std::move(req)] {
        return new_project_file(env_of(app), req.project_id, req.template_id, req.file_name);
    };
    auto body = on_pool(ctx, std::move(work));
    co_return co_await std::move(body);
}

// Shared by reading and writing a document, so both requests are read under the same rules, in
// place of k_strict_request.
constexpr RequestReading k_document_request{k_document_request_reading};

}  // namespace

// The two lists take no request and so name no way of reading one. A new command with a request
// should choose between the strict and the document reading here.
auto projects_commands() -> std::vector<CommandSpec> {
    return {
        command<&projects_list>("projects_list", "allow-projects"),
        command<&project_create>("project_create", "allow-projects", k_strict_request),
        command<&project_forget>("project_forget", "allow-projects", k_strict_request),
        command<&project_set_collection>("project_set_collection", "allow-projects", k_strict_request),
        command<&project_add_asset>("project_add_asset", "allow-projects", k_strict_request),
        command<&project_file_handle>("project_file_handle", "allow-projects", k_strict_request),
        command<&project_open_file>("project_open_file", "allow-projects", k_strict_request),
        command<&project_open_last>("project_open_last", "allow-projects", k_strict_request),
        command<&project_read_document>("project_read_document", "allow-projects", k_document_request),
        command<&project_write_document>("project_write_document", "allow-projects", k_document_request),
        command<&templates_list>("templates_list", "allow-projects"),
        command<&project_new_file>("project_new_file", "allow-projects", k_strict_request),
    };
}

}  // namespace pv::commands
