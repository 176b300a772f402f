/*
 * Gathers the run's facts into a displayable record, turns the sample folder into registered file
 * handles, and refreshes the catalog with its saving and events. The overloads taking an
 * AppContext pick their arguments out of it and forward to the overload that does the work. Facts
 * go from the context through app_info_facts into build_app_info and on to the JSON writer.
 * list_samples derives each id, then the title from that id. A refresh first saves the highest
 * sequence and only then reports its error or emits events.
 */
#include "core/app/misc_ops.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/catalog/refresh.h"
#include "core/error/display.h"
#include "core/error/text.h"
#include "core/log/log.h"
#include "core/util/home.h"

namespace pv {

auto build_channel_id(BuildChannel channel) -> std::string_view { return json::to_name(channel); }

auto build_app_info(const AppInfoFacts& facts) -> AppInfo { return build_app_info(facts, home_folder()); }

auto app_info_facts(const AppContext& ctx) -> AppInfoFacts {
    // Filled by position, so the order has to match the struct's declaration. Swapping the two
    // versions or the two folders would still compile, since their types are equal.
    return AppInfoFacts{ctx.app_version, ctx.os_version, ctx.os, ctx.arch, ctx.folders.data_dir, ctx.folders.logs_dir,
                        ctx.build_channel};
}

auto build_app_info(const AppContext& ctx) -> AppInfo { return build_app_info(app_info_facts(ctx)); }

auto build_app_info(const AppInfoFacts& facts, const std::optional<std::filesystem::path>& home) -> AppInfo {
    // Named initializers have to follow the declaration order of AppInfo, which places os_version
    // after arch, unlike AppInfoFacts.
    return AppInfo{
        .app_version = facts.app_version,
        .contract_version = std::string(k_contract_version),
        .os = facts.os,
        .arch = facts.arch,
        .os_version = facts.os_version,
        .data_dir = abbreviate_home(facts.data_dir, home),
        .logs_dir = abbreviate_home(facts.logs_dir, home),
        .build_channel = facts.build_channel,
    };
}

void write_app_info(const AppInfo& info, json::Writer& writer) { json::write(writer, info); }

auto app_info_json_pretty(const AppInfo& info) -> std::string {
    json::Writer writer(json::Style::Indented);
    write_app_info(info, writer);
    return writer.take();
}

auto sample_id(std::string_view file_name) -> std::string {
    const auto dot = file_name.rfind('.');
    // "a.b.png" gives "a.b", while ".png" and "logo" stay whole.
    if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
    return std::string(file_name.substr(0, dot));
}

auto sample_title(std::string_view id) -> std::string {
    std::string title(id);
    // "t-shirt_red" becomes "t shirt red" here and "T shirt red" after the next step.
    std::replace_if(title.begin(), title.end(), [](char c) { return c == '-' || c == '_'; }, ' ');
    // Only a one-byte first character is raised: "äpfel" keeps its small ä.
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - ('a' - 'A'));
    return title;
}

auto list_samples(const std::filesystem::path& packs_dir, FileHandleRegistry& handles) -> std::vector<SampleFile> {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(packs_dir / "samples", ec);
    // A missing or unreadable folder arrives as an error code, not an exception, and counts as
    // having no samples.
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A failure while advancing ends the listing but keeps the files found so far.
        if (ec) break;
        std::error_code status_error;
        const auto status = fs::status(it->path(), status_error);
        // A link whose target is gone is skipped alone; the listing goes on.
        if (!status_error && fs::is_regular_file(status)) files.push_back(it->path());
    }
    // Byte order of the names, the same on every file system.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

    std::vector<SampleFile> samples;
    samples.reserve(files.size());
    for (const auto& file : files) {
        auto handle = register_file_handle(handles, file, FileSource::Sample);
        if (!handle) continue;
        std::string id = sample_id(lossy_path_text(file.filename()));
        // Derived before the id is moved into the record below.
        std::string title = sample_title(id);
        samples.push_back(SampleFile{std::move(id), std::move(title), std::string(k_sample_description),
                                     std::move(*handle)});
    }
    return samples;
}

auto list_samples(AppContext& ctx) -> std::vector<SampleFile> { return list_samples(ctx.packs_dir, ctx.handles); }

void serialize_samples(const std::vector<SampleFile>& samples, json::Writer& writer) {
    writer.begin_array();
    for (const auto& sample : samples) {
        writer.begin_object();
        writer.key("id");
        writer.value(sample.id);
        writer.key("title");
        writer.value(sample.title);
        writer.key("description");
        writer.value(sample.description);
        writer.key("handle");
        serialize_file_handle_info(sample.handle, writer);
        writer.end_object();
    }
    writer.end_array();
}

auto refresh_catalog(CatalogStore& store, const HttpClients& clients, std::vector<std::string> sources,
                     StateStore& state, AppEventSink& events) -> Task<std::expected<CatalogRefreshResult, CoreError>> {
    // Three arguments select the catalog's own refresh, not the overload defined here.
    auto outcome = co_await refresh_catalog(store, clients, std::move(sources));

    // Saved for every outcome, so a raise is durable even when a later source
    // failed. A failed save is no failure of the refresh, but it weakens the
    // rollback protection of the next start, so it leaves a trace.
    const auto highest = store.highest_sequence();
    auto saved = state.change([highest](PersistedState& s) {
        // The saved value never drops: with 7 saved and 5 in the store it stays 7.
        s.catalog_highest_sequence = std::max(s.catalog_highest_sequence, highest);
    });
    if (!saved)
        log::warn("plovan_core::app",
                  fmt::format("Höchste Katalogsequenz nicht gespeichert: {}", display_text(saved.error())));

    if (!outcome) co_return std::unexpected(CoreError(std::move(outcome.error())));
    // One snapshot serves both the event and the answer, so the two agree on the status.
    CatalogRefreshResult result{catalog_status_snapshot(store), *outcome};
    if (result.changed) {
        events.emit(CatalogUpdated{result.status});
        events.emit(ProgramsChanged{ProgramsChangeReason::CatalogChanged});
    }
    co_return result;
}

auto refresh_catalog(AppContext& ctx) -> Task<std::expected<CatalogRefreshResult, CoreError>> {
    std::vector<std::string> sources = {ctx.endpoints.catalog_url, ctx.endpoints.fallback_catalog_url};
    // The inner task works on references into the context, so ctx has to outlive the whole
    // refresh.
    co_return co_await refresh_catalog(*ctx.catalog, *ctx.clients, std::move(sources), *ctx.state, *ctx.events);
}

}  // namespace pv
