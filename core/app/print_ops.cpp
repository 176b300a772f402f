#include "core/app/print_ops.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/app/brand_kit.h"
#include "core/app/context.h"
#include "core/printcheck/rules.h"
#include "core/util/cancellation.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

std::atomic<std::uint64_t> g_analyze_task_runs{0};

// The last normal component, lossily as text; empty for "..", a root or none.
auto display_file_name(const std::filesystem::path& path) -> std::string {
    const auto name = path.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return lossy_utf8(name.native());
}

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
        std::erase_if(entries, [&](const auto& e) { return e->key == entry->key; });
        entries.push_back(std::move(entry));
        while (entries.size() > k_print_cache_entries) entries.erase(entries.begin());
    });
}

}  // namespace

auto find_print_profile(const AppContext& ctx, std::string_view id) -> std::expected<PrintProfile, CoreError> {
    auto loaded = ctx.catalog ? ctx.catalog->current() : nullptr;
    if (loaded && loaded->catalog)
        for (const PrintProfile& profile : loaded->catalog->print_profiles)
            if (profile.id == id) return profile;
    return std::unexpected(not_found_error(EntityKind::PrintProfile, id));
}

auto garment_colors(AppContext& ctx, const std::optional<std::string>& id)
    -> std::expected<std::optional<GarmentColor>, CoreError> {
    if (!id) return std::nullopt;
    auto kit = load_brand_kit(ctx);
    if (!kit) return std::unexpected(std::move(kit).error());
    if (const GarmentColor* color = find_garment_color((*kit)->brand, *id)) return *color;
    return std::unexpected(not_found_error(EntityKind::GarmentColor, *id));
}

// Built from the path's bytes, not its displayed text: two names that are not
// UTF-8 can display alike, and with equal size and time they would share one
// entry and answer one file with the other's analysis.
auto print_cache_key(const std::filesystem::path& path) -> std::expected<std::string, IoError> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(io_error_read(path, SystemError::from_errno(errno)));
    const auto nanos = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    std::string key = path.native();
    key += fmt::format("|{}|{}", static_cast<unsigned long long>(st.st_size), nanos);
    return key;
}

auto analyze_cached(AppContext& ctx, std::string handle_id)
    -> Task<std::expected<std::shared_ptr<const AnalyzedImage>, CoreError>> {
    auto path = lookup_file_handle(ctx.handles, handle_id);
    if (!path) co_return std::unexpected(not_found_error(EntityKind::FileHandle, handle_id));
    auto key = print_cache_key(*path);
    if (!key) co_return std::unexpected(CoreError(std::move(key).error()));
    if (auto hit = cached(ctx, *key)) co_return hit;
    auto work = [p = *path, name = display_file_name(*path)]() -> std::expected<AnalyzedImage, CoreError> {
        auto analysed = analyze_task(p, name);
        if (!analysed) return std::unexpected(CoreError(std::move(analysed).error()));
        return std::move(*analysed);
    };
    auto running = ctx.run_blocking(std::move(work));
    auto analysed = co_await std::move(running);
    if (!analysed) co_return std::unexpected(std::move(analysed).error());
    auto shared = std::make_shared<const AnalyzedImage>(std::move(*analysed));
    store(ctx, std::move(*key), shared);
    co_return shared;
}

auto analyze_task(const std::filesystem::path& path, const std::string& file_name)
    -> std::expected<AnalyzedImage, PrintError> {
    g_analyze_task_runs.fetch_add(1, std::memory_order_relaxed);
    const CancellationToken never_cancelled;
    return analyze_print_image(path, file_name, k_max_image_pixels, k_max_image_bytes, never_cancelled);
}

auto evaluate_analyzed(const AnalyzedImage& image, const PrintProfile& profile, const std::optional<GarmentColor>& garment,
                       PrintTechnique technique, std::optional<double> planned_width_mm) -> PrintReport {
    PrintEvaluationInputs inputs;
    inputs.pixels = image.pixels ? &*image.pixels : nullptr;
    inputs.meta = &image.meta;
    inputs.file_name = image.file_name;
    inputs.planned_width_mm = planned_width_mm;
    inputs.profile = &profile;
    inputs.garment = garment ? &*garment : nullptr;
    inputs.technique = technique;
    inputs.check_edges = true;
    return evaluate_print_report(inputs, std::chrono::system_clock::now());
}

auto analyze_task_runs() -> std::uint64_t { return g_analyze_task_runs.load(std::memory_order_relaxed); }

}  // namespace pv
