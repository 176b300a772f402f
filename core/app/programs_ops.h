#pragma once
// The installations list: the application's own installations from the
// persisted state, then the detected list of the last scan, and the scan that
// replaces that list. The context wrappers copy what they need, one lock at a
// time and only for the copy; the rest works on those copies.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/context.h"
#include "core/catalog/catalog.h"
#include "core/detect/installation.h"
#include "core/detect/release.h"
#include "core/install/exec.h"
#include "core/install/plan.h"
#include "core/install/start_req.h"
#include "core/state/stored_installation.h"

namespace pv {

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
inline constexpr auto pv::json::members<pv::InstallPreviewReq> = pv::json::fields(
    pv::json::field("programId", &pv::InstallPreviewReq::program_id),
    pv::json::field("version", &pv::InstallPreviewReq::version),
    pv::json::field("channel", &pv::InstallPreviewReq::channel));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallPreviewReq> = "InstallPreviewReq";

template <>
inline constexpr auto pv::json::enum_names<pv::RemoveMode> = pv::json::names(
    pv::json::name(pv::RemoveMode::DeleteFiles, "deleteFiles"), pv::json::name(pv::RemoveMode::Forget, "forget"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::RemoveMode> = "RemoveMode";
template <>
inline constexpr auto pv::json::members<pv::InstallationRemoveReq> = pv::json::fields(
    pv::json::field("installationId", &pv::InstallationRemoveReq::installation_id),
    pv::json::field("mode", &pv::InstallationRemoveReq::mode));
template <> inline constexpr std::string_view pv::json::ts_name<pv::InstallationRemoveReq> = "InstallationRemoveReq";
