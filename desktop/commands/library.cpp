/*
 * Carries the page's library requests to the core operations and returns what they answer. Most
 * handlers turn the command's app and request into a core task, await it and pass its outcome on
 * without looking into it. Choosing a root folder and exporting a pack first ask the user for a
 * path and continue through on_choice, so a closed dialog is a success without a value. The table
 * at the end binds the handlers to the names the page calls them by.
 */
#include "desktop/commands/library.h"

#include <optional>
#include <utility>

#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "core/platform/guards.h"
#include "desktop/commands/on_choice.h"
#include "desktop/dialogs/dialogs.h"
#include "core/util/try.h"

namespace pv::commands {
namespace {

// The task gets a name before it is awaited, so it lives in this coroutine's frame until the
// answer is there. The other forwarding handlers follow the same pattern.
auto library_status(CommandContext ctx) -> Task<std::expected<LibraryStatus, AppError>> {
    auto status = library_status_now(ctx.app());
    co_return co_await std::move(status);
}

// The request is moved into the operation and must not be read here afterwards.
auto library_get(CommandContext ctx, LibraryGetReq req) -> Task<std::expected<LibraryEntry, AppError>> {
    auto entry = get_library_entry(ctx.app(), std::move(req));
    co_return co_await std::move(entry);
}

auto library_query(CommandContext ctx, LibraryQuery req) -> Task<std::expected<LibraryQueryResult, AppError>> {
    auto answer = run_library_query(ctx.app(), std::move(req));
    co_return co_await std::move(answer);
}

// The operation takes over this handler's share of the progress sink and can report for as long as
// it holds it.
auto library_scan(CommandContext ctx, Progress<LibraryScanEvent> progress)
    -> Task<std::expected<LibraryStatus, AppError>> {
    auto scan = run_library_scan(ctx.app(), std::move(progress));
    co_return co_await std::move(scan);
}

auto library_update_meta(CommandContext ctx, LibraryMetaPatchReq req) -> Task<std::expected<LibraryEntry, AppError>> {
    auto update = update_library_meta(ctx.app(), std::move(req));
    co_return co_await std::move(update);
}

// The answer is a single number without entries, so the page has to fetch the entries again to see
// their new state.
auto library_bulk_meta(CommandContext ctx, LibraryBulkMetaReq req) -> Task<std::expected<std::uint32_t, AppError>> {
    auto update = bulk_update_library_meta(ctx.app(), std::move(req));
    co_return co_await std::move(update);
}

auto library_set_collections(CommandContext ctx, LibrarySetCollectionsReq req)
    -> Task<std::expected<LibraryStatus, AppError>> {
    auto replace = set_library_collections(ctx.app(), std::move(req));
    co_return co_await std::move(replace);
}

auto library_import(CommandContext ctx, LibraryImportReq req) -> Task<std::expected<std::vector<LibraryEntry>, AppError>> {
    auto import = import_into_library(ctx.app(), std::move(req));
    co_return co_await std::move(import);
}

// Takes the same request type as library_get, so a changed field there changes both commands.
auto library_entry_handle(CommandContext ctx, LibraryGetReq req) -> Task<std::expected<FileHandleInfo, AppError>> {
    auto handle = library_entry_file_handle(ctx.app(), std::move(req));
    co_return co_await std::move(handle);
}

auto library_thumbnails_clear(CommandContext ctx) -> Task<std::expected<void, AppError>> {
    auto clear = clear_library_thumbnails(ctx.app());
    co_return co_await std::move(clear);
}

// Not a coroutine: it returns the task of on_choice, and the context ends with this call. The
// closure therefore holds its own reference to the app, which probe_chosen_root needs once the
// dialog has closed.
auto library_choose_root(CommandContext ctx) -> Task<std::expected<std::optional<RootCandidate>, AppError>> {
    auto app = ctx.context();
    auto picking = dialogs::pick_folder(*ctx.host, app->runtime->blocking_pool(), "Bibliotheksordner wählen");
    return on_choice(std::move(picking),
                     [app](std::filesystem::path folder) { return probe_chosen_root(app, std::move(folder)); });
}

// Passes the shared context on, not a plain reference, so the operation can keep the app alive
// itself.
auto library_use_root(CommandContext ctx, LibraryUseRootReq req) -> Task<std::expected<LibraryStatus, AppError>> {
    auto use = use_library_root(ctx.context(), std::move(req));
    co_return co_await std::move(use);
}

auto library_pack_export(CommandContext ctx, PackExportReq req, Progress<PackEvent> progress)
    -> Task<std::expected<std::optional<FileHandleInfo>, AppError>> {
    auto app = ctx.context();
    std::string title = "Austauschpaket speichern";
    // The name is built while the request is still whole, since the closure below takes it over. A
    // title "Sommer" that needs no clean-up proposes "Sommer.plovanpack"; the filter names the
    // same extension without its dot.
    std::string proposed = sanitize_file_name(req.title) + ".plovanpack";
    std::optional<shell::FileFilter> filter = shell::FileFilter{"Austauschpaket", {"plovanpack"}};
    auto picking = dialogs::pick_save_file(*ctx.host, app->runtime->blocking_pool(), std::move(title),
                                           std::move(proposed), std::move(filter));
    // Mutable because the body moves the request and the sink out of the closure. It can run only
    // once, which holds because on_choice calls its work at most once.
    return on_choice(std::move(picking), [app, req = std::move(req), progress = std::move(progress)](
                                             std::filesystem::path chosen) mutable {
        // The export gets a plain reference to the app. The closure stays in the frame of
        // on_choice until the export has ended, and its shared pointer keeps that reference valid.
        return export_library_pack(*app, std::move(req), std::move(chosen), std::move(progress));
    });
}

auto library_pack_inspect(CommandContext ctx, PackInspectReq req) -> Task<std::expected<PackInspectResult, AppError>> {
    auto inspect = inspect_library_pack(ctx.app(), std::move(req));
    co_return co_await std::move(inspect);
}

// Opens no dialog, unlike the export, so the result is not optional and a success carries a
// summary.
auto library_pack_import(CommandContext ctx, PackImportReq req, Progress<PackEvent> progress)
    -> Task<std::expected<PackImportSummary, AppError>> {
    auto import = import_library_pack(ctx.app(), std::move(req), std::move(progress));
    co_return co_await std::move(import);
}

}  // namespace

// The names are the contract with the page: renaming a handler changes nothing for it, renaming a
// string does.
auto library_commands() -> std::vector<CommandSpec> {
    return {
        command<&library_status>("library_status", "allow-library"),
        command<&library_choose_root>("library_choose_root", "allow-library"),
        command<&library_use_root>("library_use_root", "allow-library"),
        command<&library_get>("library_get", "allow-library"),
        command<&library_query>("library_query", "allow-library"),
        command<&library_scan>("library_scan", "allow-library"),
        command<&library_update_meta>("library_update_meta", "allow-library"),
        command<&library_bulk_meta>("library_bulk_meta", "allow-library"),
        command<&library_set_collections>("library_set_collections", "allow-library"),
        command<&library_import>("library_import", "allow-library"),
        command<&library_entry_handle>("library_entry_handle", "allow-library"),
        command<&library_thumbnails_clear>("library_thumbnails_clear", "allow-library"),
        command<&library_pack_export>("library_pack_export", "allow-library"),
        command<&library_pack_inspect>("library_pack_inspect", "allow-library"),
        command<&library_pack_import>("library_pack_import", "allow-library"),
    };
}

}  // namespace pv::commands
