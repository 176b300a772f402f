/*
 * Runs the print check's analysis and the print export on files named by handle id. analyze_cached
 * resolves the id, then serves a stored analysis, joins one already running, or leads a new one in
 * a worker. An export takes two steps: plan_print_export settles profile, garment colour,
 * technique, printed width and default file name, and export_print uses that plan to choose the
 * target, run the job and register the written files. Cache, running analyses and pixel budget
 * live in the context and are shared by concurrent calls.
 */
#include "core/app/print_ops.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/app/blocking.h"
#include "core/app/brand_kit.h"
#include "core/app/context.h"
#include "core/app/library_ops.h"
#include "core/app/projects_env.h"
#include "core/error/mapping.h"
#include "core/events/app_event.h"
#include "core/platform/guards.h"
#include "core/printcheck/export.h"
#include "core/printcheck/placement.h"
#include "core/printcheck/rules.h"
#include "core/printcheck/scan.h"
#include "core/runtime/gate.h"
#include "core/projects/registry.h"
#include "core/settings/store.h"
#include "core/util/cancellation.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

// Counts entries into analyze_task, failed ones included, so cache hits and joined analyses do not
// raise it. Relaxed order is enough because no other data is published through it.
std::atomic<std::uint64_t> g_analyze_task_runs{0};

// The last normal component, lossily as text; empty for "..", a root or none.
auto display_file_name(const std::filesystem::path& path) -> std::string {
    const auto name = path.filename();
    // A trailing slash, as in "a/b/", also leaves an empty last component and so yields no name.
    if (name.empty() || name == "." || name == "..") return {};
    return lossy_utf8(name.native());
}

// The shared pointer is copied out, so a reader keeps its image even when store evicts the entry
// meanwhile.
auto cached(AppContext& ctx, const std::string& key) -> std::shared_ptr<const AnalyzedImage> {
    return ctx.print_cache.with([&](auto& entries) -> std::shared_ptr<const AnalyzedImage> {
        for (const auto& entry : entries)
            if (entry->key == key) return entry->image;
        return nullptr;
    });
}

// Eviction by insertion order: a hit does not refresh an entry.
void store(AppContext& ctx, std::string key, std::shared_ptr<const AnalyzedImage> image) {
    auto entry = std::make_shared<const PrintCacheEntry>(PrintCacheEntry{std::move(key), std::move(image)});
    ctx.print_cache.with([&](auto& entries) {
        // Dropping an entry of equal key first keeps keys unique and makes the new entry the
        // youngest. With room for two, storing a, b and c leaves b and c. The move below has to
        // come after this, which still reads entry->key.
        std::erase_if(entries, [&](const auto& e) { return e->key == entry->key; });
        entries.push_back(std::move(entry));
        while (entries.size() > k_print_cache_entries) entries.erase(entries.begin());
    });
}

}  // namespace

// Returns a copy, so the caller's profile does not depend on what becomes of the loaded catalog. A
// missing catalog and an unknown id end in the same not-found error.
auto find_print_profile(const AppContext& ctx, std::string_view id) -> std::expected<PrintProfile, CoreError> {
    auto loaded = ctx.catalog ? ctx.catalog->current() : nullptr;
    if (loaded && loaded->catalog)
        for (const PrintProfile& profile : loaded->catalog->print_profiles)
            if (profile.id == id) return profile;
    return std::unexpected(not_found_error(EntityKind::PrintProfile, id));
}

auto garment_colors(AppContext& ctx, const std::optional<std::string>& id)
    -> std::expected<std::optional<GarmentColor>, CoreError> {
    // No id is a success holding an empty optional, meaning no garment colour; only an id that the
    // brand kit lacks is an error.
    if (!id) return std::nullopt;
    auto kit = PV_TRY(load_brand_kit(ctx));
    if (const GarmentColor* color = find_garment_color((kit)->brand, *id)) return *color;
    return std::unexpected(not_found_error(EntityKind::GarmentColor, *id));
}

// Built from the path's bytes, not its displayed text: two names that are not
// UTF-8 can display alike, and with equal size and time they would share one
// entry and answer one file with the other's analysis.
auto print_cache_key(const std::filesystem::path& path) -> std::expected<std::string, IoError> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error_read(path, SystemError::from_errno(errno)));
    // Whole nanoseconds: 5 s and 7 ns give 5000000007. Size and time are part of the key, so a
    // file rewritten with another size or time misses its old entry, which stays until it is
    // evicted.
    const auto nanos = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    std::string key = path.native();
    key += fmt::format("|{}|{}", static_cast<unsigned long long>(st.st_size), nanos);
    return key;
}

// One running analysis, shared by its leader and those who wait for it. The leader alone writes
// the result, and waiters read it only after the gate opens. It starts out as an error, so a
// leader that is dropped midway leaves its waiters an answer.
struct PrintAnalysisFlight {
    OnceGate done;
    // Set before `done` opens.
    std::expected<std::shared_ptr<const AnalyzedImage>, CoreError> result =
        std::unexpected(CoreError(CoreError::Internal{"Analyse abgebrochen"}));
};

namespace {

// What a whole decode holds at its peak: the filtered rows (or the RGBA
// image, whichever is larger) and the file's compressed data.
auto decode_bytes(const ImageMeta& meta) -> std::uint64_t {
    if (meta.channels == ChannelLayout::Cmyk) return 0;
    // The cast widens the product to 64 bits: 70,000 by 70,000 pixels is 4.9 billion, more than 32
    // bits hold.
    const std::uint64_t pixels = std::uint64_t(meta.width_px) * meta.height_px;
    const std::uint64_t samples = meta.channels == ChannelLayout::Rgba ? 4 : meta.channels == ChannelLayout::Rgb ? 3 : 2;
    // Depths below 8 bits divide to 0 and are raised to one byte per sample. For 1000 by 1000 RGB
    // pixels at 8 bits this gives 3,000,000 bytes, so the RGBA size of 4,000,000 wins below; at 16
    // bits the rows win with 6,000,000.
    const std::uint64_t raw = pixels * samples * std::max<std::uint64_t>(1, meta.bit_depth / 8);
    return std::max(raw, 4 * pixels) + meta.file_bytes;
}

// Opens the flight's gate however the analysis ends, so that no waiter is
// left behind by a leader whose task was dropped.
struct FlightLanding {
    AppContext& ctx;
    // A reference, so the key has to outlive this guard. In analyze_cached it is a local declared
    // earlier and therefore destroyed later.
    const std::string& key;
    std::shared_ptr<PrintAnalysisFlight> flight;
    ~FlightLanding() {
        ctx.print_flights.with([&](auto& flights) {
            auto it = flights.find(key);
            // Compared by pointer, so a landing removes its own flight and not another one under
            // the same key.
            if (it != flights.end() && it->second == flight) flights.erase(it);
        });
        // Opened after the flight has left the map, so a caller that arrives once the waiters wake
        // does not join a finished analysis.
        flight->done.open();
    }
};

}  // namespace

auto overlay_memory(AppContext& ctx, const AnalyzedImage& image) -> MemoryBudget::Lease {
    // The overlay's RGBA canvas, its marks and the encoded file.
    const std::uint64_t pixels = std::uint64_t(image.meta.width_px) * image.meta.height_px;
    // Eight bytes per pixel, so 1000 by 1000 pixels take 8,000,000; an image without decoded
    // pixels takes nothing. The caller has to keep the lease while the overlay's buffers exist.
    return ctx.pixel_budget->take(image.pixels ? 8 * pixels : 0);
}

// The id is taken by value because the coroutine may be suspended after the caller's string is
// gone; ctx is a reference and has to outlive the task.
auto analyze_cached(AppContext& ctx, std::string handle_id)
    -> Task<std::expected<std::shared_ptr<const AnalyzedImage>, CoreError>> {
    auto path = lookup_file_handle(ctx.handles, handle_id);
    if (!path) co_return std::unexpected(not_found_error(EntityKind::FileHandle, handle_id));
    // Stamped before the decode. If the file changes while it is read, the result lies under the
    // old stamp and a later call with the new one analyses again.
    auto key = print_cache_key(*path);
    if (!key) co_return std::unexpected(CoreError(std::move(key).error()));
    if (auto hit = cached(ctx, *key)) co_return hit;
    // The cache is looked at again under the flights' lock: an analysis that
    // ended since stored its result before it left the flights.
    std::shared_ptr<const AnalyzedImage> hit;
    std::shared_ptr<PrintAnalysisFlight> flight;
    bool leads = false;
    ctx.print_flights.with([&](auto& flights) {
        // Enters the cache while inside the flights. Code that nested the two the other way round
        // could deadlock with this.
        if ((hit = cached(ctx, *key))) return;
        // Indexing inserts an empty pointer for an unknown key, so an empty one means that nobody
        // is analysing this file and this call leads.
        auto& running = flights[*key];
        leads = !running;
        if (leads) running = std::make_shared<PrintAnalysisFlight>();
        flight = running;
    });
    if (hit) co_return hit;
    if (!leads) {
        // Waiters share the leader's error as well as its image and do not retry. Errors are not
        // cached, so a call made after the landing starts afresh.
        co_await flight->done.wait();
        co_return flight->result;
    }
    // Only the leader gets here. From this line on, leaving the coroutine in whatever way lands
    // the flight, so the result has to be set before each return.
    FlightLanding landing{ctx, *key, flight};
    // Path and name are copied into the work, but the budget is a plain pointer, so the context's
    // budget has to outlive it.
    auto work = [p = *path, name = display_file_name(*path),
                 budget = ctx.pixel_budget.get()]() -> std::expected<AnalyzedImage, CoreError> {
        // The header alone first, for the size of what the decode holds; its
        // faults are reported by the analysis itself.
        auto meta = read_image_meta(p, k_max_image_pixels);
        // Held as a local until the lambda returns, so the reservation spans the whole decode.
        // With an unreadable header it is zero.
        const auto lease = budget->take(meta ? decode_bytes(*meta) : 0);
        auto analysed = analyze_task(p, name);
        if (!analysed) return std::unexpected(CoreError(std::move(analysed).error()));
        return std::move(*analysed);
    };
    auto running = run_command_body<CoreError>(ctx, DeadWorker::WorkerAborted, std::move(work));
    auto analysed = co_await std::move(running);
    if (!analysed) {
        // Copied for the waiters, because the next line moves the error out.
        flight->result = std::unexpected(analysed.error());
        co_return std::unexpected(std::move(analysed).error());
    }
    auto shared = std::make_shared<const AnalyzedImage>(std::move(*analysed));
    store(ctx, *key, shared);
    flight->result = shared;
    co_return shared;
}

auto analyze_task(const std::filesystem::path& path, const std::string& file_name)
    -> std::expected<AnalyzedImage, PrintError> {
    g_analyze_task_runs.fetch_add(1, std::memory_order_relaxed);
    // Nothing else holds this token, so an analysis runs to its end or its own failure. Its result
    // may serve several callers, and none of them can stop it for the others.
    const CancellationToken never_cancelled;
    return analyze_print_image(path, file_name, k_max_image_pixels, k_max_image_bytes, never_cancelled);
}

auto evaluate_analyzed(const AnalyzedImage& image, const PrintProfile& profile, const std::optional<GarmentColor>& garment,
                       PrintTechnique technique, std::optional<double> planned_width_mm) -> PrintReport {
    // The inputs borrow pointers from the arguments and are valid only during this call. A null
    // pixel or garment pointer stands for an absent value.
    PrintEvaluationInputs inputs;
    inputs.pixels = image.pixels ? &*image.pixels : nullptr;
    inputs.meta = &image.meta;
    inputs.file_name = image.file_name;
    inputs.planned_width_mm = planned_width_mm;
    inputs.profile = &profile;
    inputs.garment = garment ? &*garment : nullptr;
    inputs.technique = technique;
    inputs.check_edges = true;
    // The clock is read here, so two evaluations of one image are given different times.
    return evaluate_print_report(inputs, std::chrono::system_clock::now());
}

auto analyze_task_runs() -> std::uint64_t { return g_analyze_task_runs.load(std::memory_order_relaxed); }

namespace {

// Splits at the last dot and leaves it with the extension: "logo.PNG" gives "logo" and ".PNG",
// ".png" stays a stem with no extension. Both views borrow from the name, which has to outlive
// them.
auto split_extension(std::string_view name) -> std::pair<std::string_view, std::string_view> {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// An explicit choice wins, then the profile's first technique, so the order of that list matters;
// an empty list falls back to Dtg.
auto technique_for(const PrintProfile& profile, const std::optional<PrintTechnique>& asked) -> PrintTechnique {
    if (asked) return *asked;
    return profile.techniques.empty() ? PrintTechnique::Dtg : profile.techniques.front();
}

auto create_folder(const std::filesystem::path& folder) -> std::expected<void, CoreError> {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A folder that already exists sets no error and counts as success.
    if (ec) return std::unexpected(CoreError(IoError{IoOp::CreateDir, folder, SystemError::from_error_code(ec)}));
    return {};
}

// Where the export writes. Folder destinations claim a free name only when
// the files are written, so nothing that appears meanwhile is replaced.
auto export_target(AppContext& ctx, const PrintExportReq& req, const std::filesystem::path& source,
                   const std::string& default_name, const std::optional<std::filesystem::path>& chosen)
    -> std::expected<PrintWriteTarget, CoreError> {
    std::filesystem::path folder;
    if (std::holds_alternative<PrintToDialog>(req.options.destination)) {
        if (!chosen)
            return std::unexpected(invalid_input_error("destination", "Für den Speichern-Dialog fehlt der gewählte Pfad"));
        const auto corrected = with_png_extension(*chosen);
        // The name is exactly what the dialog confirmed, so an existing file there may be
        // replaced. A typed "logo.jpg" has become "logo.png" and goes on to claim a free name.
        if (corrected == *chosen) return PrintWriteTarget(ReplaceChosen{corrected});
        // The dialog confirmed the name as typed, never the corrected one.
        return PrintWriteTarget(ClaimFree{corrected.parent_path(), corrected.filename().string()});
    }
    if (std::holds_alternative<PrintBesideSource>(req.options.destination)) {
        // A bare "a.png" has no parent, and the root is its own parent; neither names a folder to
        // write beside.
        if (!source.has_parent_path() || source.parent_path() == source)
            return std::unexpected(invalid_input_error("handleId", "Quelle ohne Ordner"));
        folder = source.parent_path();
    } else if (std::holds_alternative<PrintToLibrary>(req.options.destination)) {
        const auto settings = settings_snapshot(*ctx.settings);
        if (!settings.library_root) return std::unexpected(CoreError(LibraryError::NotConfigured{}));
        folder = std::filesystem::path(*settings.library_root) / "Motive";
    } else {
        const auto& project = std::get<PrintToProject>(req.options.destination);
        auto found = PV_TRY(find_project(projects_env(ctx), project.project_id));
        folder = found.path / "Export" / "Druck";
    }
    // Created once the destination is fully resolved, so an unknown project or an unset library
    // leaves no folder behind.
    PV_TRY_VOID(create_folder(folder));
    return PrintWriteTarget(ClaimFree{folder, sanitize_file_name(default_name)});
}

// Holds the context by shared pointer because it is spawned and may outlast the export. The event
// follows the rescan, so listeners that reload find the scanned library.
auto rescan_then_announce(std::shared_ptr<AppContext> ctx) -> Task<void> {
    co_await rescan_library(*ctx);
    ctx->events->emit(LibraryChanged{LibraryChangeReason::Import, 1});
}

// The source's last name without its extension, "motiv" when the path ends
// in no normal name.
auto print_export_stem(const std::filesystem::path& source) -> std::string {
    const std::string name = display_file_name(source);
    if (name.empty()) return "motiv";
    return std::string(split_extension(name).first);
}

auto print_export_file_name(const std::filesystem::path& source, const PrintProfile& profile,
                            const PrintExportOptions& options, double printed_width_mm) -> std::string {
    return export_file_name(print_export_stem(source), profile.product.id, profile.placement, options.mode,
                            printed_width_mm);
}

// The width the export prints at; see plan_print_export.
auto printed_width_mm(AppContext& ctx, std::string handle_id, const PrintProfile& profile,
                      const PrintExportOptions& options) -> Task<double> {
    const double planned = options.planned_width_mm;
    // Only a trimmed export without upscaling can differ from the planned width, so other requests
    // skip the analysis.
    if (options.allow_upscale || options.mode != PrintExportMode::Trimmed) co_return planned;
    auto analysing = analyze_cached(ctx, std::move(handle_id));
    auto image = co_await std::move(analysing);
    // A failure here falls back to the planned width without an error. The width shapes only the
    // plan and its default name; export_print does not read it and reports its own faults.
    if (!image || !(*image)->pixels) co_return planned;
    // The captured shared pointer keeps the pixels alive in the worker even if the cache evicts
    // the image.
    auto plan = [image = *image, profile, options]() -> double {
        const auto box = scan_pixels(*image->pixels, profile.alpha, nullptr).visible_box;
        // Without a visible pixel there is nothing to trim to, so the planned width stands.
        if (!box) return options.planned_width_mm;
        auto planned_export = plan_print_export(*box, options, profile);
        return planned_export ? planned_export->width_mm : options.planned_width_mm;
    };
    auto planning = run_command_body<CoreError>(ctx, DeadWorker::WorkerAborted, std::move(plan));
    auto width = co_await std::move(planning);
    co_return width ? *width : planned;
}

}  // namespace

auto plan_print_export(std::shared_ptr<AppContext> ctx, PrintExportReq req)
    -> Task<std::expected<PlannedPrintExport, CoreError>> {
    auto profile = PV_CO_TRY(find_print_profile(*ctx, req.profile_id));
    // Loading the brand kit can block, so the lookup runs in the worker with its own hold on the
    // context and a copy of the id.
    auto lookup = [ctx, id = req.garment_color_id] { return garment_colors(*ctx, id); };
    auto looking = run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(lookup));
    auto garment_or_error = co_await std::move(looking);
    auto garment = PV_CO_TRY(std::move(garment_or_error));
    auto source = lookup_file_handle(ctx->handles, req.handle_id);
    if (!source) co_return std::unexpected(not_found_error(EntityKind::FileHandle, req.handle_id));
    auto measuring = printed_width_mm(*ctx, req.handle_id, profile, req.options);
    const double width_mm = co_await std::move(measuring);
    PlannedPrintExport plan;
    plan.technique = technique_for(profile, req.technique);
    // Has to be built before the lines below move the profile and the source away.
    plan.default_name = print_export_file_name(*source, profile, req.options, width_mm);
    plan.profile = std::move(profile);
    plan.garment_color = std::move(garment);
    plan.source = std::move(*source);
    plan.printed_width_mm = width_mm;
    co_return plan;
}

// Returns the path untouched when it already ends in ".png" in whatever case, which export_target
// relies on to tell a confirmed name from a corrected one. "a.PNG" stays, "a.jpeg" and "a" both
// become "a.png".
auto with_png_extension(const std::filesystem::path& chosen) -> std::filesystem::path {
    const std::string name = chosen.filename().string();
    const auto [stem, ext] = split_extension(name);
    // The length is tested first, so the indexing below stays within the extension; index 0 is the
    // dot.
    if (ext.size() == 4 && (ext[1] == 'p' || ext[1] == 'P') && (ext[2] == 'n' || ext[2] == 'N') &&
        (ext[3] == 'g' || ext[3] == 'G'))
        return chosen;
    return chosen.parent_path() / (std::string(stem) + ".png");
}

auto export_print(std::shared_ptr<AppContext> ctx, PrintExportReq req, PlannedPrintExport plan,
                  std::optional<std::filesystem::path> chosen, std::shared_ptr<ProgressSink<PrintExportEvent>> progress)
    -> Task<std::expected<PrintExportResult, CoreError>> {
    // Resolved before the job starts, so a bad destination returns its error without a job having
    // been opened.
    auto target = PV_CO_TRY(export_target(*ctx, req, plan.source, plan.default_name, chosen));
    const std::string subject = display_file_name(plan.source);
    auto job = PV_CO_TRY(start_job(ctx->jobs, JobKind::PrintExport, subject, "print:" + req.handle_id, true));
    progress->send(PrintExportStarted{job.id()});

    PrintExportTask task;
    task.profile = std::move(plan.profile);
    task.source_path = std::move(plan.source);
    task.source_name = subject.empty() ? std::string("motiv") : subject;
    task.target = std::move(target);
    task.garment_color = std::move(plan.garment_color);
    // Copied, not moved, because the destination is read again after the export to choose the
    // event.
    task.options = req.options;
    // Shares ownership of the sink, since stages are reported from the work while this coroutine
    // waits.
    task.on_stage = [progress](PrintExportStage s) { progress->send(PrintExportStageReached{s}); };
    // Ties the work to the job, so cancelling the job reaches the running export.
    task.cancel = job.token();
    task.technique = plan.technique;
    // Mutable, because the task is moved out of the lambda; the work can therefore run only once.
    auto work = [task = std::move(task)]() mutable -> std::expected<PrintExportOutput, CoreError> {
        auto out = export_print_task(std::move(task));
        if (!out) return std::unexpected(CoreError(std::move(out).error()));
        return std::move(*out);
    };
    auto running = run_command_body<CoreError>(*ctx, DeadWorker::WorkerAborted, std::move(work));
    auto out = co_await std::move(running);
    // A worker that never answered leaves the job to the handle's release.
    if (!out && out.error().get_if<CoreError::Internal>()) co_return std::unexpected(std::move(out).error());
    if (!out) {
        // The job gets its error first, as the next line moves it into the answer.
        fail_job(std::move(job), app_error_from_core(out.error()));
        co_return std::unexpected(std::move(out).error());
    }
    progress->send(PrintExportFinished{});
    auto output = register_file_handle(ctx->handles, out->output_path, FileSource::Export);
    if (!output) co_return std::unexpected(CoreError(std::move(output).error()));
    std::optional<FileHandleInfo> record;
    if (out->placement_json_path) {
        auto registered = register_file_handle(ctx->handles, *out->placement_json_path, FileSource::Export);
        if (!registered) co_return std::unexpected(CoreError(std::move(registered).error()));
        record = std::move(*registered);
    }
    // The job receives a copy of the handle; the original is moved into the result at the end.
    complete_job(std::move(job), FileResult{*output});
    if (const auto* project = std::get_if<PrintToProject>(&req.options.destination)) {
        ctx->events->emit(ProjectsChanged{project->project_id});
    } else if (std::holds_alternative<PrintToLibrary>(req.options.destination)) {
        // Spawned rather than awaited, so the answer does not wait for the rescan. Exports to the
        // dialog's path or beside the source send neither event.
        ctx->runtime->spawn(rescan_then_announce(ctx));
    }
    co_return PrintExportResult{std::move(*output), std::move(record), out->width_px, out->height_px, out->dpi,
                                out->color_profile, std::move(out->report)};
}

}  // namespace pv
