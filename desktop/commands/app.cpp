#include "desktop/commands/app.h"
#include "desktop/commands/blocking.h"

#include <system_error>
#include <vector>

#include "core/app/context.h"
#include "core/app/misc_ops.h"
#include "core/app/shell_ops.h"
#include "core/error/io_error.h"
#include "core/error/mapping.h"
#include "core/runtime/sleep.h"

namespace pv::commands {
namespace {

auto own_page_address(const OwnAddresses& own, AppPage page) -> std::string {
    switch (page) {
        case AppPage::Help: return own.site + "/anleitung/";
        case AppPage::SourceCode: return own.repository;
        case AppPage::ThirdParty: return own.repository + "/tree/main/docs/third-party";
        case AppPage::ReleaseNotes: return own.site + "/releases/";
        case AppPage::Downloads: return own.site + "/";
    }
    return own.site + "/";
}

auto program_page_address(const ProgramAddresses& program, ProgramPage page) -> std::string {
    switch (page) {
        case ProgramPage::Homepage: return program.homepage;
        case ProgramPage::License: return program.license_url.value_or(program.homepage);
        // A program without release notes gives an empty address, which the
        // https check refuses like any other text that is no address.
        case ProgramPage::ReleaseNotes: return program.release_notes_url.value_or("");
    }
    return program.homepage;
}

// Desktop failures carry a correlation id like every internal error, but the
// page shows them as they are: they say nothing the log would need to keep.
auto desktop_failure(std::string_view prefix, std::string_view text) -> AppError {
    return AppError::Internal{std::string(prefix) + std::string(text), new_correlation_id()};
}

}  // namespace

auto catalog_sources(std::shared_ptr<const LoadedCatalog> loaded) -> ExternalSources {
    ExternalSources sources;
    if (!loaded || !loaded->catalog) return sources;
    sources.program = [loaded](std::string_view id) -> std::optional<ProgramAddresses> {
        for (const auto& p : loaded->catalog->programs)
            if (p.id == id) return ProgramAddresses{p.homepage, p.license.url, p.release_notes_url};
        return std::nullopt;
    };
    sources.link_url = [loaded](std::string_view id) -> std::optional<std::string> {
        for (const auto& l : loaded->catalog->links)
            if (l.id == id) return l.url;
        return std::nullopt;
    };
    sources.profile_urls = [loaded](std::string_view id) -> std::optional<std::vector<std::string>> {
        for (const auto& p : loaded->catalog->print_profiles)
            if (p.id == id) return p.source.urls;
        return std::nullopt;
    };
    return sources;
}

auto own_addresses(const Endpoints& endpoints) -> OwnAddresses {
    return OwnAddresses{endpoints.site, endpoints.repository};
}

auto resolve_external_target(const ExternalSources& sources, const ExternalTarget& target)
    -> std::expected<std::string, CoreError> {
    return std::visit(
        [&](const auto& t) -> std::expected<std::string, CoreError> {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, ExternalCatalogLink>) {
                auto url = sources.link_url ? sources.link_url(t.link_id) : std::nullopt;
                if (!url) return std::unexpected(not_found_error(EntityKind::CatalogLink, t.link_id));
                return *url;
            } else if constexpr (std::is_same_v<T, ExternalPrintProfileSource>) {
                auto urls = sources.profile_urls ? sources.profile_urls(t.profile_id) : std::nullopt;
                if (!urls) return std::unexpected(not_found_error(EntityKind::PrintProfile, t.profile_id));
                return urls->empty() ? std::string() : urls->front();
            } else if constexpr (std::is_same_v<T, ExternalProgramPage>) {
                auto program = sources.program ? sources.program(t.program_id) : std::nullopt;
                if (!program) return std::unexpected(not_found_error(EntityKind::Program, t.program_id));
                return program_page_address(*program, t.page);
            } else {
                return own_page_address(sources.own, t.page);
            }
        },
        target);
}

auto open_external_address(shell::Host& host, std::string_view address) -> std::expected<void, AppError> {
    auto url = require_https_url(address);
    if (!url) return std::unexpected(app_error_from_core_owned(std::move(url).error()));
    // One argument to the desktop's default handler; no shell ever sees it.
    if (auto opened = host.open_url(*url); !opened)
        return std::unexpected(desktop_failure("Adresse nicht geöffnet: ", opened.error()));
    return {};
}

auto show_in_file_manager(shell::Host& host, const std::filesystem::path& path) -> std::expected<void, AppError> {
    constexpr std::string_view prefix = "Im Dateimanager nicht gezeigt: ";
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        if (auto opened = host.open_path(path); !opened) return std::unexpected(desktop_failure(prefix, opened.error()));
        return {};
    }
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(desktop_failure(prefix, SystemError::from_error_code(ec).description()));
    if (auto shown = host.reveal(canonical); !shown) return std::unexpected(desktop_failure(prefix, shown.error()));
    return {};
}

auto reveal_target(const RevealSources& sources, shell::Host& host, const RevealTarget& target)
    -> std::expected<void, AppError> {
    auto path = resolve_reveal_target(sources, target);
    if (!path) return std::unexpected(app_error_from_core_owned(std::move(path).error()));
    return show_in_file_manager(host, *path);
}

auto open_external_target(const ExternalSources& sources, shell::Host& host, const ExternalTarget& target)
    -> std::expected<void, AppError> {
    auto address = resolve_external_target(sources, target);
    if (!address) return std::unexpected(app_error_from_core_owned(std::move(address).error()));
    return open_external_address(host, *address);
}

auto close_application(JobRegistry& jobs, std::atomic<bool>& close_allowed, shell::Host& host, AppCloseReq req,
                       CloseWait wait) -> Task<std::expected<void, AppError>> {
    if (!req.force) {
        auto running = active_jobs(jobs);
        if (!running.empty())
            co_return std::unexpected(AppError::Busy{BusyReason::JobRunning, running.front().id});
    } else {
        // Set before the cancelling, so that the window closes unasked however
        // the jobs end.
        close_allowed.store(true);
        // Only cancelled jobs are worth waiting for: the ones that cannot be
        // cancelled would hold the exit for the whole wait and still run.
        if (cancel_all_jobs(jobs) > 0) {
            for (int pass = 0; pass < wait.passes; ++pass) {
                if (active_jobs(jobs).empty()) break;
                auto pause = sleep_for(wait.interval);
                co_await std::move(pause);
            }
        }
    }
    host.exit(0);
    co_return std::expected<void, AppError>{};
}

namespace {

// What the reveal reads of the context; the services of other parts join as
// their modules arrive, until then their targets are not found.
auto app_info(CommandContext ctx) -> std::expected<AppInfo, AppError> {
    return pv::build_app_info(ctx.app());
}

auto app_close(CommandContext ctx, AppCloseReq req) -> Task<std::expected<void, AppError>> {
    auto app = ctx.context();
    auto closing = close_application(*app->jobs, app->close_allowed, *ctx.host, req);
    auto closed = co_await std::move(closing);
    co_return closed;
}

auto app_reveal(CommandContext ctx, RevealReq req) -> Task<std::expected<void, AppError>> {
    auto app = ctx.context();
    bool library_open = false;
    if (std::holds_alternative<RevealLibraryEntry>(req.target)) {
        // Awaited, so that a long library operation delays the reveal rather
        // than failing it; released before any file work.
        auto reading = app->library.read();
        auto library = co_await std::move(reading);
        library_open = library->has_value();
    }
    shell::Host* host = ctx.host;
    auto work = [app, host, library_open, target = std::move(req.target)] {
        RevealSources sources = pv::reveal_sources(*app);
        if (library_open) {
            // The open library has no entry index yet, so no entry is known.
            sources.library_entry_path = [](std::string_view id) -> std::expected<std::filesystem::path, CoreError> {
                return std::unexpected(not_found_error(EntityKind::LibraryEntry, id));
            };
        }
        return reveal_target(sources, *host, target);
    };
    co_return co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
}

auto app_open_external(CommandContext ctx, OpenExternalReq req) -> Task<std::expected<void, AppError>> {
    auto app = ctx.context();
    shell::Host* host = ctx.host;
    // The catalog as it stands at the call; a refresh during the open does not matter.
    ExternalSources sources = catalog_sources(app->catalog ? app->catalog->current() : nullptr);
    sources.own = own_addresses(app->endpoints);
    auto work = [host, sources = std::move(sources), target = std::move(req.target)] {
        return open_external_target(sources, *host, target);
    };
    co_return co_await run_command_body(*app, DeadWorker::WorkerAborted, std::move(work));
}

}  // namespace

auto app_commands() -> std::vector<CommandSpec> {
    return {
        command<&app_info>("app_info", "allow-app"),
        command<&app_close>("app_close", "allow-app"),
        command<&app_reveal>("app_reveal", "allow-app"),
        command<&app_open_external>("app_open_external", "allow-app"),
    };
}

}  // namespace pv::commands
