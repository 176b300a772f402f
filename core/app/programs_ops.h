#pragma once
// The installations list: the application's own installations from the
// persisted state, then the detected list of the last scan, and the scan that
// replaces that list. The context wrappers copy what they need, one lock at a
// time and only for the copy; the rest works on those copies.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/context.h"
#include "core/app/setup_ops.h"
#include "core/catalog/catalog.h"
#include "core/catalog/status.h"
#include "core/detect/installation.h"
#include "core/detect/programs_view.h"
#include "core/detect/release.h"
#include "core/download/host_policy.h"
#include "core/download/part_meta.h"
#include "core/install/exec.h"
#include "core/install/plan.h"
#include "core/install/start_req.h"
#include "core/projects/registry.h"
#include "core/runtime/task.h"
#include "core/state/stored_installation.h"

namespace pv {

// The release the page offers: the default choice for this machine, or the
// newest listed one, which this machine cannot install (size 0). A size that
// is only a stand-in (`artifact_size_known`) is 0 too: unknown.
struct LatestRelease {
    std::string version;
    ReleaseChannel channel = ReleaseChannel::Stable;
    std::optional<std::string> released_at;
    std::uint64_t download_size = 0;
    bool available_for_this_platform = false;
};

// One catalog program with everything the programs page shows of it; owns
// copies, so it outlives the catalog snapshot, the state and the pack list.
struct ProgramView {
    std::string id;
    std::string name;
    std::string vendor;
    ProgramCategory category = ProgramCategory::Other;
    std::string description;
    LicenseInfo license;
    bool supported_on_this_platform = false;
    std::optional<LatestRelease> latest;
    std::vector<InstallationView> installations;  // sorted
    std::optional<std::string> preferred_installation_id;
    bool update_available = false;
    std::optional<SetupPackStatus> setup;
};

struct LinkView {
    std::string id;
    std::string name;
    std::string description;
    std::optional<std::string> note;
};

struct ProgramsView {
    std::vector<ProgramView> programs;  // catalog order
    std::vector<LinkView> links;        // catalog order
    CatalogStatus catalog;
};

// The programs page from one catalog snapshot, the installations list, the
// stored preferences and the loaded packs. Never fails; reads file metadata
// and setup manifests.
auto build_programs_view(const AppContext& ctx) -> ProgramsView;

// The part of the view that starting a program needs.
auto installed_programs(const ProgramsView& view) -> InstalledPrograms;

// What the page asks to start: absent, null and empty `files` alike, the
// mode "normal" when absent.
struct LaunchReq {
    std::string program_id;
    std::optional<std::string> installation_id;
    std::optional<LaunchMode> mode;
    std::optional<std::vector<std::string>> files;  // file-handle ids, in command-line order
};

// Blocking: a fresh view, the installation (given, else the preferred one,
// else the first launchable), the file handles (the first unknown one starts
// nothing), then launch_program.
auto launch_task(AppContext& ctx, const LaunchReq& req) -> std::expected<LaunchRecord, CoreError>;

// Blocking: starts the installation detached, from an argument vector, with
// the cleaned environment, in a process group of its own; the child is reaped
// in the background and nothing else of it is kept. `files` go unchanged.
auto launch_program(const AppContext& ctx, const InstallationView& installation,
                    const std::vector<std::filesystem::path>& files, LaunchMode mode)
    -> std::expected<LaunchRecord, CoreError>;

// The project-file opener's way to the programs view and the launcher; holds
// the context for as long as it lives.
auto program_starter(std::shared_ptr<AppContext> ctx) -> std::shared_ptr<const ProgramStarter>;

// Compact, keys programId, installationId, pid, startedAt.
void serialize_launch_record(const LaunchRecord& record, std::string& out);

// Detection on the blocking pool, then the detected list replaced whole and
// "programs:changed" {rescanned} sent after its lock is released. A lost
// worker stores nothing and sends nothing.
auto rescan_programs(std::shared_ptr<AppContext> ctx) -> Task<std::expected<ProgramsView, CoreError>>;

// Blocking: the preference saved through the state store (even when it is the
// stored one already), then "programs:changed" {preferredChanged}. Only an
// installation the view lists for the program can be chosen.
auto set_preferred_task(AppContext& ctx, const std::string& program_id, const std::string& installation_id)
    -> std::expected<ProgramView, CoreError>;

// Blocking: the recognised path stored as the last manual entry (an entry with
// the same id is replaced); nothing is stored when recognition refuses it.
auto add_manual_task(AppContext& ctx, const std::string& program_id, const std::filesystem::path& path)
    -> std::expected<InstallationView, CoreError>;

// add_manual_task on the blocking pool, then a rescan; a failed rescan fails
// the call but keeps the saved entry. The answer is the recognised record.
auto add_manual_installation(std::shared_ptr<AppContext> ctx, std::string program_id, std::filesystem::path path)
    -> Task<std::expected<InstallationView, CoreError>>;

// The start file of an app-made installation through the checked resolution
// of the state; nothing when the launcher's text is refused.
auto start_file_path(const StoredInstallation& stored) -> std::optional<std::filesystem::path>;

// The view of one app-made installation with its health checks (start file
// present with the right type, FUSE, notarisation). Reads file metadata.
auto installation_view(const StoredInstallation& stored, const SystemFolders& folders,
                       const std::optional<std::filesystem::path>& home) -> InstallationView;
auto installation_view(const AppContext& ctx, const StoredInstallation& stored) -> InstallationView;

// The app-made views in state order, each checked against the catalog's
// default release, then the detected views whose ids are not taken. Unsorted.
auto list_installations(const std::vector<StoredInstallation>& stored, const Catalog* catalog, Platform platform,
                        const std::vector<InstallationView>& detected, const SystemFolders& folders,
                        const std::optional<std::filesystem::path>& home) -> std::vector<InstallationView>;
auto list_installations(const AppContext& ctx) -> std::vector<InstallationView>;

// One target per view, in order; a view of an app-made installation takes
// its folder and start file from the stored record.
auto setup_targets(const std::vector<StoredInstallation>& stored, const std::vector<InstallationView>& views)
    -> std::vector<SetupTarget>;
auto setup_targets(const AppContext& ctx, const std::vector<InstallationView>& views) -> std::vector<SetupTarget>;

// A copy of the list the last scan left; empty before the first scan.
auto detected_installations(const AppContext& ctx) -> std::vector<InstallationView>;

// Blocking: one scan over the current catalog, the state's own installations
// and its manual entries. The caller stores the result.
auto detect_programs(const AppContext& ctx) -> std::vector<InstallationView>;

// The page's question for a plan; a version wins over a channel.
struct InstallPreviewReq {
    std::string program_id;
    std::optional<std::string> version;
    std::optional<ReleaseChannel> channel;
};

// Free bytes of the file system of a folder; tests hand in their own.
using FreeSpaceQuery = std::function<std::expected<std::uint64_t, IoError>(const std::filesystem::path&)>;

// Everything the install planner reads, gathered once from the context and
// the disk; the planner reads nothing else.
struct InstallFacts {
    InstallPreviewReq request;
    std::shared_ptr<const LoadedCatalog> catalog;  // null: none loaded
    Platform platform;
    std::filesystem::path programs_root;
    std::filesystem::path downloads_dir;
    AppImageMode app_image_mode = AppImageMode::Auto;
    // Every installation known, in list order (app-made, then detected).
    std::vector<InstallationView> installations;
    bool fuse = false;
    std::shared_ptr<const HostPolicy> host_policy;
    std::optional<std::filesystem::path> home;
    // Asked in this order; a failure is reported where the planner checks it.
    std::expected<std::uint64_t, IoError> programs_free = 0;
    std::expected<std::uint64_t, IoError> downloads_free = 0;
    // Part files in the downloads folder of the program's artifacts, by sha256.
    std::map<std::string, PartFileState> partial_downloads;
    // Targets of the program's artifacts that a link standing below the
    // programs folder leads elsewhere, with their refusal.
    std::map<std::filesystem::path, InstallError> linked_targets;
    std::string plan_id;
    std::string created_at;
    std::string expires_at;
};

// The facts of one preview; `free_space` is asked for the programs folder,
// then the downloads folder. Blocking.
auto gather_install_facts(const AppContext& ctx, InstallPreviewReq req, const FreeSpaceQuery& free_space)
    -> InstallFacts;

// The plan of installing a catalog program, or why not: the program, the
// release (a version wins over a channel), the address and its host, the
// target folder, the free space of both folders, then the notes.
auto plan_install(const InstallFacts& facts) -> std::expected<InstallPlan, CoreError>;

// Blocking: the plan of installing a catalog program, stored in the install
// plan store and returned. A requested version wins over a channel. Nothing is
// stored when it fails.
auto install_preview_task(AppContext& ctx, const std::string& program_id, const std::optional<std::string>& version,
                          std::optional<ReleaseChannel> channel) -> std::expected<InstallPlan, CoreError>;
auto install_preview_task(AppContext& ctx, const std::string& program_id, const std::optional<std::string>& version,
                          std::optional<ReleaseChannel> channel, const FreeSpaceQuery& free_space)
    -> std::expected<InstallPlan, CoreError>;

// install_start: takes the plan, starts the job "install:<programId>", checks
// the consent, waits for the start-up recovery, runs the executor, clears the
// staging folder after a failure, ends the job and emits "programs:changed"
// {installed} on success. `observer` is for crash tests only.
auto install_start_task(AppContext& ctx, InstallStartReq req, ProgressSink<InstallEvent>& on_event,
                        StepObserver observer = {}) -> Task<std::expected<InstallationView, AppError>>;

enum class RemoveMode { DeleteFiles, Forget };

struct InstallationRemoveReq {
    std::string installation_id;
    RemoveMode mode = RemoveMode::Forget;
};

// Blocking: deletes an app-made installation's folder below its programs
// folder and forgets the record, or forgets an app-made or manual record
// only. Emits "programs:changed" {removed} after the state lock is released.
auto remove_installation_task(AppContext& ctx, const std::string& installation_id, RemoveMode mode)
    -> std::expected<void, CoreError>;

// Marks undone every setup manifest not yet undone one of whose roots lies in
// the removed installation's folder; write failures are ignored.
void mark_manifests_undone(const std::filesystem::path& setup_dir, const StoredInstallation& removed);

// Finishes or takes back the installs a crash interrupted in the programs
// folder; the error is its display text.
using InstallRecovery =
    std::function<std::expected<void, std::string>(const std::filesystem::path& programs_dir, StateStore& state)>;

// Once per start, before anything else touches programs or setups: the
// interrupted installs when the configured programs folder is a folder, then
// the setups whose Journal is left over. Never fails; findings go to the log.
void recover_after_crash(const AppContext& ctx);
void recover_after_crash(const AppContext& ctx, const InstallRecovery& recover_installs);

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::LaunchReq> = pv::json::fields(
    pv::json::field("programId", &pv::LaunchReq::program_id),
    pv::json::field("installationId", &pv::LaunchReq::installation_id),
    pv::json::field("mode", &pv::LaunchReq::mode), pv::json::field("files", &pv::LaunchReq::files));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LaunchReq> = "LaunchReq";
template <> inline constexpr std::string_view pv::json::ts_name<pv::LaunchRecord> = "LaunchRecord";
template <> inline constexpr std::string_view pv::json::ts_name<pv::LaunchMode> = "LaunchMode";

template <>
inline constexpr auto pv::json::members<pv::InstallPreviewReq> = pv::json::fields(
    pv::json::field("programId", &pv::InstallPreviewReq::program_id),
    pv::json::field("version", &pv::InstallPreviewReq::version),
    pv::json::field("channel", &pv::InstallPreviewReq::channel));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallPreviewReq> = "InstallPreviewReq";

template <>
inline constexpr auto pv::json::members<pv::LatestRelease> = pv::json::fields(
    pv::json::field("version", &pv::LatestRelease::version), pv::json::field("channel", &pv::LatestRelease::channel),
    pv::json::field("releasedAt", &pv::LatestRelease::released_at),
    pv::json::field("downloadSize", &pv::LatestRelease::download_size),
    pv::json::field("availableForThisPlatform", &pv::LatestRelease::available_for_this_platform));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LatestRelease> = "LatestRelease";

template <>
inline constexpr auto pv::json::members<pv::ProgramView> = pv::json::fields(
    pv::json::field("id", &pv::ProgramView::id), pv::json::field("name", &pv::ProgramView::name),
    pv::json::field("vendor", &pv::ProgramView::vendor), pv::json::field("category", &pv::ProgramView::category),
    pv::json::field("description", &pv::ProgramView::description),
    pv::json::field("license", &pv::ProgramView::license),
    pv::json::field("supportedOnThisPlatform", &pv::ProgramView::supported_on_this_platform),
    pv::json::field("latest", &pv::ProgramView::latest),
    pv::json::field("installations", &pv::ProgramView::installations),
    pv::json::field("preferredInstallationId", &pv::ProgramView::preferred_installation_id),
    pv::json::field("updateAvailable", &pv::ProgramView::update_available),
    pv::json::field("setup", &pv::ProgramView::setup));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ProgramView> = "ProgramView";

template <>
inline constexpr auto pv::json::members<pv::LinkView> = pv::json::fields(
    pv::json::field("id", &pv::LinkView::id), pv::json::field("name", &pv::LinkView::name),
    pv::json::field("description", &pv::LinkView::description), pv::json::field("note", &pv::LinkView::note));
template <> inline constexpr std::string_view pv::json::ts_name<pv::LinkView> = "LinkView";

template <>
inline constexpr auto pv::json::members<pv::ProgramsView> = pv::json::fields(
    pv::json::field("programs", &pv::ProgramsView::programs), pv::json::field("links", &pv::ProgramsView::links),
    pv::json::field("catalog", &pv::ProgramsView::catalog));
template <> inline constexpr std::string_view pv::json::ts_name<pv::ProgramsView> = "ProgramsView";

template <>
inline constexpr auto pv::json::enum_names<pv::RemoveMode> = pv::json::names(
    pv::json::name(pv::RemoveMode::DeleteFiles, "deleteFiles"), pv::json::name(pv::RemoveMode::Forget, "forget"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::RemoveMode> = "RemoveMode";
template <>
inline constexpr auto pv::json::members<pv::InstallationRemoveReq> = pv::json::fields(
    pv::json::field("installationId", &pv::InstallationRemoveReq::installation_id),
    pv::json::field("mode", &pv::InstallationRemoveReq::mode));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallationRemoveReq> = "InstallationRemoveReq";
