#pragma once
// The application family: what runs where, closing around running jobs, and
// handing a file or an address over to the desktop. The page names things by
// kind and id only; paths and addresses are resolved here and in the core.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app/misc_ops.h"
#include "core/app/shell_ops.h"
#include "core/catalog/load.h"
#include "core/error/app_error.h"
#include "core/error/core_error.h"
#include "core/jobs/registry.h"
#include "core/json/record.h"
#include "core/runtime/task.h"
#include "desktop/commands/command.h"
#include "desktop/shell/host.h"

namespace pv {
struct Endpoints;
}

namespace pv::commands {

// app_info, app_close, app_reveal and app_open_external.
auto app_commands() -> std::vector<CommandSpec>;

struct AppCloseReq {
    bool force = false;
};

enum class ProgramPage { Homepage, License, ReleaseNotes };
enum class AppPage { Help, SourceCode, ThirdParty, ReleaseNotes, Downloads };

struct ExternalProgramPage {
    std::string program_id;
    ProgramPage page = ProgramPage::Homepage;
};
struct ExternalCatalogLink {
    std::string link_id;
};
struct ExternalAppPage {
    AppPage page = AppPage::Help;
};
// The first source address of a print profile: the provider's own page.
struct ExternalPrintProfileSource {
    std::string profile_id;
};

// What the page asks to be opened in the browser, by kind; never an address.
using ExternalTarget =
    std::variant<ExternalProgramPage, ExternalCatalogLink, ExternalAppPage, ExternalPrintProfileSource>;

struct OpenExternalReq {
    ExternalTarget target;
};

// A catalog program's addresses as far as the page may open them.
struct ProgramAddresses {
    std::string homepage;
    std::optional<std::string> license_url;
    std::optional<std::string> release_notes_url;
};

// The application's own addresses, values of the build (both https).
struct OwnAddresses {
    std::string site;        // without a trailing "/"
    std::string repository;  // without a trailing "/"
};
auto own_addresses(const Endpoints& endpoints) -> OwnAddresses;

// The current catalog, looked up by id; a lookup that is not set knows nothing.
struct ExternalSources {
    std::function<std::optional<ProgramAddresses>(std::string_view)> program;
    std::function<std::optional<std::string>(std::string_view)> link_url;
    // The profile's source addresses; none for an unknown profile.
    std::function<std::optional<std::vector<std::string>>(std::string_view)> profile_urls;
    OwnAddresses own;
};

// The programs, links and print profiles of a loaded catalog; no lookups without one.
auto catalog_sources(std::shared_ptr<const LoadedCatalog> loaded) -> ExternalSources;

// The address the target names, not yet checked: NotFound {program | catalogLink | printProfile, id}.
// A profile without a source address gives the empty text, which the check refuses.
auto resolve_external_target(const ExternalSources& sources, const ExternalTarget& target)
    -> std::expected<std::string, CoreError>;

// Checks the address (https with a host only) and hands its normalised text to
// the opener as one argument. Blocking: the opener may wait for the desktop.
auto open_external_address(shell::Host& host, std::string_view address) -> std::expected<void, AppError>;

// Shows a resolved path: a folder is opened, anything else is shown selected
// in its folder. Desktop failures are internal errors of their own, not logged.
// Blocking.
auto show_in_file_manager(shell::Host& host, const std::filesystem::path& path) -> std::expected<void, AppError>;

// The two commands' bodies once their sources are gathered; blocking. Errors
// of the resolution are the core's, mapped once here.
auto reveal_target(const RevealSources& sources, shell::Host& host, const RevealTarget& target)
    -> std::expected<void, AppError>;
auto open_external_target(const ExternalSources& sources, shell::Host& host, const ExternalTarget& target)
    -> std::expected<void, AppError>;

// How long a forced close waits for cancelled jobs: `passes` checks, `interval` apart.
struct CloseWait {
    int passes = 100;
    std::chrono::milliseconds interval{100};
};

// Without force: busy {jobRunning, oldest job} while jobs run, else the exit.
// With force: close allowed, cancellable jobs cancelled and waited for, then
// the exit with status 0 in every case.
auto close_application(JobRegistry& jobs, std::atomic<bool>& close_allowed, shell::Host& host, AppCloseReq req,
                       CloseWait wait = {}) -> Task<std::expected<void, AppError>>;

}  // namespace pv::commands

template <>
inline constexpr auto pv::json::members<pv::commands::AppCloseReq> =
    pv::json::fields(pv::json::field("force", &pv::commands::AppCloseReq::force));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::AppCloseReq> = "AppCloseReq";

template <>
inline constexpr auto pv::json::enum_names<pv::commands::ProgramPage> = pv::json::names(
    pv::json::name(pv::commands::ProgramPage::Homepage, "homepage"),
    pv::json::name(pv::commands::ProgramPage::License, "license"),
    pv::json::name(pv::commands::ProgramPage::ReleaseNotes, "releaseNotes"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::ProgramPage> = "ProgramPage";
template <>
inline constexpr auto pv::json::enum_names<pv::commands::AppPage> = pv::json::names(
    pv::json::name(pv::commands::AppPage::Help, "help"), pv::json::name(pv::commands::AppPage::SourceCode, "sourceCode"),
    pv::json::name(pv::commands::AppPage::ThirdParty, "thirdParty"),
    pv::json::name(pv::commands::AppPage::ReleaseNotes, "releaseNotes"),
    pv::json::name(pv::commands::AppPage::Downloads, "downloads"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::AppPage> = "AppPage";

template <>
inline constexpr auto pv::json::members<pv::commands::ExternalProgramPage> =
    pv::json::fields(pv::json::field("programId", &pv::commands::ExternalProgramPage::program_id),
                     pv::json::field("page", &pv::commands::ExternalProgramPage::page));
template <>
inline constexpr auto pv::json::members<pv::commands::ExternalCatalogLink> =
    pv::json::fields(pv::json::field("linkId", &pv::commands::ExternalCatalogLink::link_id));
template <>
inline constexpr auto pv::json::members<pv::commands::ExternalAppPage> =
    pv::json::fields(pv::json::field("page", &pv::commands::ExternalAppPage::page));
template <>
inline constexpr auto pv::json::members<pv::commands::ExternalPrintProfileSource> =
    pv::json::fields(pv::json::field("profileId", &pv::commands::ExternalPrintProfileSource::profile_id));
template <>
inline constexpr auto pv::json::union_of<pv::commands::ExternalTarget> =
    pv::json::tagged("kind", pv::json::alt<pv::commands::ExternalProgramPage>("programPage"),
                     pv::json::alt<pv::commands::ExternalCatalogLink>("catalogLink"),
                     pv::json::alt<pv::commands::ExternalAppPage>("appPage"),
                     pv::json::alt<pv::commands::ExternalPrintProfileSource>("printProfileSource"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::ExternalTarget> = "ExternalTarget";
template <>
inline constexpr auto pv::json::members<pv::commands::OpenExternalReq> =
    pv::json::fields(pv::json::field("target", &pv::commands::OpenExternalReq::target));
template <> inline constexpr std::string_view pv::json::ts_name<pv::commands::OpenExternalReq> = "OpenExternalReq";

template <>
inline constexpr auto pv::json::members<pv::RevealReq> =
    pv::json::fields(pv::json::field("target", &pv::RevealReq::target));
template <> inline constexpr std::string_view pv::json::ts_name<pv::RevealReq> = "RevealReq";

