/*
 * Lets the page pick files, list the samples and save an image it has drawn. Picking awaits a
 * dialog and then registers the chosen paths one by one. Saving checks the description in the
 * header, then the kind of the body, then asks for a path if the description wants a dialog, and
 * only after that passes the bytes to a worker body. A failure at one of these steps ends the
 * command with an AppError before the later steps run.
 */
#include "desktop/commands/files.h"
#include "desktop/commands/blocking.h"

#include <cstdint>
#include <span>
#include <utility>

#include "core/app/context.h"
#include "core/app/misc_ops.h"
#include "core/error/mapping.h"
#include "core/util/percent.h"
#include "core/util/unicode.h"
#include "core/util/try.h"

namespace pv::commands {

namespace {

namespace fs = std::filesystem;

// Reports the header itself as the invalid input, so the refusals of a description differ only in
// their reason.
auto meta_error(std::string reason) -> AppError {
    return AppError(AppError::InvalidInput{std::string(k_export_meta_header), std::move(reason)});
}

// What a header value may hold: visible ASCII, blanks and tabs.
auto is_header_text(std::string_view value) -> bool {
    // Other characters must arrive percent-encoded: a raw byte 0xC3 lies above 0x7E and is
    // refused, while the text "%C3%BC" passes and is decoded later to "ü". An empty value passes
    // here.
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

}  // namespace

auto read_export_meta(const std::optional<std::string>& header) -> std::expected<ExportImageMeta, AppError> {
    if (!header || !is_header_text(*header)) return std::unexpected(meta_error("Der Kopf mit den Bildangaben fehlt"));
    const std::string text = percent_decode(*header);
    // The check has to follow the decoding: the header is pure ASCII until then, and an escape
    // such as "%FF" only now becomes a byte that is not UTF-8.
    if (!is_valid_utf8(text)) return std::unexpected(meta_error("Die Bildangaben sind nicht lesbar kodiert"));
    auto meta = json::from_text<ExportImageMeta>(text);
    if (!meta) return std::unexpected(meta_error("Die Bildangaben sind ungültig: " + meta.error().to_string()));
    return std::move(*meta);
}

auto export_filter(ExportFormat format) -> shell::FileFilter {
    switch (format) {
        case ExportFormat::Png: return shell::FileFilter{"PNG-Bild", {"png"}};
        case ExportFormat::Jpeg: return shell::FileFilter{"JPEG-Bild", {"jpg", "jpeg"}};
    }
    // A format outside the cases above gets the PNG filter.
    return shell::FileFilter{"PNG-Bild", {"png"}};
}

auto file_pick(CommandContext ctx, FilePickReq req) -> Task<std::expected<std::vector<FileHandleInfo>, AppError>> {
    auto app = ctx.context();
    auto chosen = co_await dialogs::pick_files_for_purpose(*ctx.host, app->runtime->blocking_pool(), req.purpose,
                                                           req.multiple);
    // A failed dialog ends the command here. A cancelled one gives an empty list, so the loop
    // below does not run and the page gets [].
    PV_CO_TRY_VOID(chosen);
    // The registry is locked per file; the first file that cannot be
    // registered ends the answer, the earlier handles stay registered.
    std::vector<FileHandleInfo> handles;
    handles.reserve(chosen->size());
    for (const auto& path : *chosen) {
        auto handle = register_file_handle(app->handles, path, FileSource::Dialog);
        if (!handle) co_return std::unexpected(app_error_from_io(handle.error()));
        handles.push_back(std::move(*handle));
    }
    co_return handles;
}

auto samples_list(CommandContext ctx) -> Task<std::expected<SamplesList, AppError>> {
    auto app = ctx.context();
    auto work = [app] { return SamplesList{list_samples(*app)}; };
    // With WorkerAborted, dead_worker_error maps the pool's error directly, without the "Aufgabe
    // abgebrochen" text.
    co_return co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
}

auto export_save_image(CommandContext ctx, RawRequest raw)
    -> Task<std::expected<std::optional<FileHandleInfo>, AppError>> {
    // The description is read first, so a call with neither a usable header nor a raw body is
    // refused for its header, and no dialog opens for either mistake.
    auto meta = PV_CO_TRY(read_export_meta(raw.header(k_export_meta_header)));
    if (raw.body_kind() != shell::BodyKind::Raw)
        co_return std::unexpected(AppError(AppError::InvalidInput{"body", "Das Bild muss als Rohdaten kommen"}));

    auto app = ctx.context();
    std::optional<fs::path> chosen;
    // For another destination chosen stays empty, and save_exported_image receives the description
    // without a path.
    if (std::holds_alternative<ExportToDialog>(meta.destination)) {
        std::string title = "Bild speichern";
        std::string proposed = meta.file_name;
        std::optional<shell::FileFilter> filter = export_filter(meta.format);
        auto picked = co_await dialogs::pick_save_file(*ctx.host, app->runtime->blocking_pool(), std::move(title),
                                                       std::move(proposed), std::move(filter));
        PV_CO_TRY_VOID(picked);
        // There are two layers here: the outer expected holds a dialog error, handled above, and
        // the inner optional is empty when the user cancelled, which is answered with null.
        if (!*picked) co_return std::nullopt;
        chosen = std::move(**picked);
    }

    // The call keeps the body alive until it is answered, after this task.
    const std::string& body = raw.body();
    // The description and the path move into the body, so meta and chosen must not be used after
    // this line. The image is captured by reference and is not copied.
    auto work = [app, meta = std::move(meta), &body, chosen = std::move(chosen)] {
        // The span only views the string's bytes, so it is valid no longer than the call's body.
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
        return save_exported_image(*app, meta, bytes, chosen);
    };
    auto saved_or_error = co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
    auto saved = PV_CO_TRY(std::move(saved_or_error));
    // The handle is wrapped in an optional because the empty value already means a cancelled
    // dialog.
    co_return std::optional<FileHandleInfo>(std::move(saved));
}

auto files_commands() -> std::vector<CommandSpec> {
    return {
        command<&file_pick>("file_pick", "allow-files"),
        command<&export_save_image>("export_save_image", "allow-files"),
        command<&samples_list>("samples_list", "allow-files"),
    };
}

}  // namespace pv::commands
