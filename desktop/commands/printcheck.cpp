/*
 * Checks images against print profiles, draws overlays of the problems and exports print files.
 * Analysis and overlay both look up the profile, get the analysed image through analyze_cached and
 * then leave the heavy step to run_command_body. The export makes a plan first, asks for a path
 * only if the request wants a dialog, and then hands plan and path to the core. A further part
 * writes the page's type for a finding as a union with one member per rule.
 */
#include "desktop/commands/printcheck.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/app/context.h"
#include "core/app/print_ops.h"
#include "core/error/mapping.h"
#include "core/util/digest.h"
#include "desktop/commands/blocking.h"
#include "desktop/dialogs/dialogs.h"
#include "core/util/try.h"

namespace pv::commands {

// A finding on the page is one alternative per rule id, so the page reads each
// rule's parameters by their own names and types.
template <>
struct TsHandWritten<PrintFinding> {
    static auto alternatives(TsUse use, TsDeclarations& decls) -> std::vector<std::string> {
        std::vector<std::string> out;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (out.push_back(alternative<I>(use, decls)), ...);
        }(std::make_index_sequence<std::variant_size_v<PrintParams>>{});
        return out;
    }
    // Two members A and B become "A | B".
    static auto shape(TsUse use, TsDeclarations& decls) -> std::string {
        return ts_detail::joined(alternatives(use, decls), " | ");
    }

private:
    template <std::size_t I>
    static auto alternative(TsUse use, TsDeclarations& decls) -> std::string {
        using Params = std::variant_alternative_t<I, PrintParams>;
        // A rule without parameters is written as an object that can have no keys, instead of by a
        // type of its own.
        const std::string params = std::tuple_size_v<decltype(json::members<Params>.list)> == 0
                                       ? "Record<string, never>"
                                       : ts_type<Params>(use, decls);
        // These field names are written by hand, so a renamed field of a finding has to be renamed
        // here too.
        return ts_detail::inline_object({
            "ruleId: " + ts_detail::quoted(json::to_name(PrintRuleId(I))) + ";",
            "severity: " + ts_type<Severity>(use, decls) + ";",
            "params: " + params + ";",
            "region: " + ts_type<std::optional<Rect>>(use, decls) + ";",
            "fix: " + ts_type<std::optional<PrintFix>>(use, decls) + ";",
        });
    }
};

namespace {

constexpr std::string_view k_technique_missing = "Dieses Verfahren gibt es für die Fläche nicht";

// A catalog that is absent or not loaded gives an empty list, not an error, so the page cannot
// tell it from a catalog without profiles. The profiles are copied out of the loaded catalog.
auto print_profiles_list(CommandContext ctx) -> Task<std::expected<std::vector<PrintProfile>, AppError>> {
    auto loaded = ctx.app().catalog ? ctx.app().catalog->current() : nullptr;
    if (!loaded || !loaded->catalog) co_return std::vector<PrintProfile>{};
    co_return loaded->catalog->print_profiles;
}

// The requested technique, else the profile's first ("dtg" without any); it
// must be one the profile offers.
auto resolve_technique(const PrintProfile& profile, const std::optional<PrintTechnique>& asked)
    -> std::expected<PrintTechnique, CoreError> {
    // For a profile offering A and B, no request gives A, a request for B gives B, and a request
    // for C is refused with an error on the field "technique".
    const PrintTechnique technique =
        asked ? *asked : (profile.techniques.empty() ? PrintTechnique::Dtg : profile.techniques.front());
    if (std::find(profile.techniques.begin(), profile.techniques.end(), technique) == profile.techniques.end())
        return std::unexpected(CoreError(CoreError::InvalidInput{"technique", std::string(k_technique_missing)}));
    return technique;
}

// The checks run in a fixed order, so an unknown profile is reported before
// an unknown handle.
auto printcheck_analyze(CommandContext ctx, PrintAnalyzeReq req) -> Task<std::expected<PrintReport, CoreError>> {
    auto app = ctx.context();
    auto profile = find_print_profile(*app, req.profile_id);
    PV_CO_TRY_VOID(profile);
    // The lookup runs as a command body of its own and owns the colour id it moved out of the
    // request.
    auto lookup = [app, id = req.garment_color_id] { return garment_colors(*app, id); };
    auto looking = run_command_body<CoreError>(*app, DeadWorker::WorkerAborted, std::move(lookup));
    auto garment = co_await std::move(looking);
    PV_CO_TRY_VOID(garment);
    // Settled before the image is analysed, so a refused technique does not cost an analysis. It
    // also has to come before the profile is moved into the closure below.
    auto technique = resolve_technique(*profile, req.technique);
    PV_CO_TRY_VOID(technique);
    auto analysing = analyze_cached(*app, req.handle_id);
    auto image = co_await std::move(analysing);
    PV_CO_TRY_VOID(image);
    // The closure owns what it reads: profile and garment are moved in and the image is held
    // through its pointer. An unset width is passed on unset.
    auto evaluate = [image = *image, profile = std::move(*profile), garment = std::move(*garment),
                     technique = *technique, width = req.planned_width_mm] {
        return evaluate_analyzed(*image, profile, garment, technique, width);
    };
    auto evaluating = run_command_body<CoreError>(*app, DeadWorker::WorkerAborted, std::move(evaluate));
    co_return co_await std::move(evaluating);
}

// Handle, overlay kind and profile all go into the hash, so a change of one of them asks for
// another file. Handle "h1" and profile "p1" hash the text "h1|kind|p1", with the kind's JSON name
// in the middle.
auto overlay_path(const AppContext& app, const PrintOverlayReq& req) -> std::filesystem::path {
    const auto id = short_hash_id(fmt::format("{}|{}|{}", req.handle_id, json::to_name(req.overlay), req.profile_id));
    return app.folders.cache_dir / "overlays" / (id + ".png");
}

// The same request names the same file; each answer registers a new handle.
auto printcheck_overlay(CommandContext ctx, PrintOverlayReq req) -> Task<std::expected<FileHandleInfo, CoreError>> {
    auto app = ctx.context();
    auto profile = find_print_profile(*app, req.profile_id);
    PV_CO_TRY_VOID(profile);
    auto analysing = analyze_cached(*app, req.handle_id);
    auto image = co_await std::move(analysing);
    PV_CO_TRY_VOID(image);
    auto path = overlay_path(*app, req);
    // The path is copied, not moved, because it is needed again to register the file after the
    // drawing.
    auto render = [app, image = *image, profile = std::move(*profile), path, kind = req.overlay]()
        -> std::expected<void, CoreError> {
        // Not read again, but kept in a local so that it lives until the drawing has ended.
        const auto memory = overlay_memory(*app, *image);
        auto drawn = render_overlay_task(profile, path, *image, kind);
        if (!drawn) return std::unexpected(CoreError(std::move(drawn).error()));
        return {};
    };
    auto rendering = run_command_body<CoreError>(*app, DeadWorker::WorkerAborted, std::move(render));
    auto rendered = co_await std::move(rendering);
    PV_CO_TRY_VOID(rendered);
    // Registered only after the drawing succeeded, so a failed drawing leaves no new handle
    // behind.
    auto info = register_file_handle(app->handles, path, FileSource::Export);
    if (!info) co_return std::unexpected(CoreError(std::move(info).error()));
    co_return std::move(*info);
}

// The export is planned before the dialog opens, so that a request bound to
// fail fails before the user picks a file, and the dialog proposes the name
// the export would choose.
auto printcheck_export(CommandContext ctx, PrintExportReq req, Progress<PrintExportEvent> progress)
    -> Task<std::expected<PrintExportResult, AppError>> {
    auto app = ctx.context();
    // The request is not moved yet: its destination is read below, and the export takes it over at
    // the end.
    auto planning = plan_print_export(app, req);
    auto plan = co_await std::move(planning);
    if (!plan) co_return std::unexpected(app_error_from_core(plan.error()));
    // Stays empty for every destination other than the dialog.
    std::optional<std::filesystem::path> chosen;
    if (std::holds_alternative<PrintToDialog>(req.options.destination)) {
        std::string title = "Druckdatei speichern";
        std::optional<shell::FileFilter> filter = shell::FileFilter{"PNG-Bild", {"png"}};
        auto picked = co_await dialogs::pick_save_file(*ctx.host, app->runtime->blocking_pool(), std::move(title),
                                                       plan->default_name, std::move(filter));
        PV_CO_TRY_VOID(picked);
        // A closed dialog is the error Cancelled here, while commands built on on_choice answer it
        // with an empty success. The result type of this command has no empty value.
        if (!*picked) co_return std::unexpected(AppError(AppError::Cancelled{}));
        chosen = std::move(**picked);
    }
    // The plan moves away here, so its default name has to be read before, as the dialog does.
    auto exporting = export_print(app, std::move(req), std::move(*plan), std::move(chosen), std::move(progress));
    auto exported = co_await std::move(exporting);
    if (!exported) co_return std::unexpected(app_error_from_core(exported.error()));
    co_return std::move(*exported);
}

}  // namespace

auto printcheck_commands() -> std::vector<CommandSpec> {
    return {
        command<&print_profiles_list>("print_profiles_list", "allow-printcheck"),
        command<&printcheck_analyze>("printcheck_analyze", "allow-printcheck"),
        command<&printcheck_overlay>("printcheck_overlay", "allow-printcheck"),
        command<&printcheck_export>("printcheck_export", "allow-printcheck"),
    };
}

}  // namespace pv::commands
