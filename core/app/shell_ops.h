#pragma once
// What the desktop shell shows or opens outside the application: addresses
// for the system's opener and reveal targets for the file manager. Both come
// from the page, so neither is trusted before it is checked here.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app/context.h"
#include "core/error/core_error.h"
#include "core/handles/handles.h"
#include "core/json/record.h"
#include "core/runtime/task.h"

namespace pv {

class SettingsStore;
class StateStore;

// The normalised (WHATWG-serialised) https address for the opener, or
// InvalidInput {"target", ...}. The caller hands it on as one argument.
auto require_https_url(std::string_view text) -> std::expected<std::string, CoreError>;

struct RevealInstallation { std::string installation_id; };
struct RevealProject { std::string project_id; };
struct RevealProjectFile { std::string project_id; std::string rel_path; };
struct RevealLibraryEntry { std::string entry_id; };
struct RevealLibraryRoot {};
struct RevealFileHandle { std::string handle_id; };
struct RevealLogs {};
struct RevealPrintProfiles {};
struct RevealSetupBackups { std::string pack_id; };

// What the page asks to be shown, by kind; never a path of the page's own.
using RevealTarget = std::variant<RevealInstallation, RevealProject, RevealProjectFile, RevealLibraryEntry,
                                  RevealLibraryRoot, RevealFileHandle, RevealLogs, RevealPrintProfiles,
                                  RevealSetupBackups>;

struct RevealReq { RevealTarget target; };

// A JSON object with `kind` anywhere; the kind's fields required (strings),
// no key twice, other keys ignored. Messages are the JSON reader's.
auto deserialize_reveal_target(const json::Value& value) -> std::expected<RevealTarget, json::Error>;
// The request object with its required `target`, read by the same rules.
auto deserialize_reveal_req(const json::Value& value) -> std::expected<RevealReq, json::Error>;

// An installation as the installation list shows it: `location` is a display
// text that may begin with "~".
struct ListedInstallation {
    std::string id;
    std::string location;
};

// The facts and services a resolution reads. The services of other parts of
// the application come as functions; one that is not set answers as if it
// knew nothing (no installation, no project, no open library, no pack).
struct RevealSources {
    std::filesystem::path data_dir;
    std::filesystem::path logs_dir;
    std::filesystem::path setup_dir;
    const StateStore* state = nullptr;
    const SettingsStore* settings = nullptr;
    FileHandleRegistry* handles = nullptr;
    std::function<std::vector<ListedInstallation>()> list_installations;
    // The project's folder, or NotFound {project, id}.
    std::function<std::expected<std::filesystem::path, CoreError>(std::string_view)> project_dir;
    // The entry's file, Library NotConfigured with no open library, or
    // NotFound {libraryEntry, id}.
    std::function<std::expected<std::filesystem::path, CoreError>(std::string_view)> library_entry_path;
    std::function<bool(std::string_view)> pack_loaded;
};

// The absolute path the file manager is to show. Creates the folders of the
// logs, the print profiles and the setup backups when they are missing.
auto resolve_reveal_target(const RevealSources& sources, const RevealTarget& target)
    -> std::expected<std::filesystem::path, CoreError>;

// The context's folders, stores and handles, the projects and the loaded packs.
auto reveal_sources(AppContext& ctx) -> RevealSources;

// Takes the open library's lock only for a library entry; the rest resolves
// through reveal_sources.
auto resolve_reveal_target(AppContext& ctx, RevealTarget target) -> Task<std::expected<std::filesystem::path, CoreError>>;

// Creates the folder and its missing parents (0777 before the umask); an
// existing folder is fine. Failure: Io {createDir, path}.
auto ensure_dir(const std::filesystem::path& path) -> std::expected<std::filesystem::path, CoreError>;

// `rel_path` below `base`, which need not exist, never leaving `base` and
// never into a hidden first-level folder.
auto resolve_project_rel_path(const std::filesystem::path& base, std::string_view rel_path)
    -> std::expected<std::filesystem::path, CoreError>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::RevealInstallation> =
    pv::json::fields(pv::json::field("installationId", &pv::RevealInstallation::installation_id));
template <>
inline constexpr auto pv::json::members<pv::RevealProject> =
    pv::json::fields(pv::json::field("projectId", &pv::RevealProject::project_id));
template <>
inline constexpr auto pv::json::members<pv::RevealProjectFile> =
    pv::json::fields(pv::json::field("projectId", &pv::RevealProjectFile::project_id),
                     pv::json::field("relPath", &pv::RevealProjectFile::rel_path));
template <>
inline constexpr auto pv::json::members<pv::RevealLibraryEntry> =
    pv::json::fields(pv::json::field("entryId", &pv::RevealLibraryEntry::entry_id));
template <> inline constexpr auto pv::json::members<pv::RevealLibraryRoot> = pv::json::fields();
template <>
inline constexpr auto pv::json::members<pv::RevealFileHandle> =
    pv::json::fields(pv::json::field("handleId", &pv::RevealFileHandle::handle_id));
template <> inline constexpr auto pv::json::members<pv::RevealLogs> = pv::json::fields();
template <> inline constexpr auto pv::json::members<pv::RevealPrintProfiles> = pv::json::fields();
template <>
inline constexpr auto pv::json::members<pv::RevealSetupBackups> =
    pv::json::fields(pv::json::field("packId", &pv::RevealSetupBackups::pack_id));
template <>
inline constexpr auto pv::json::union_of<pv::RevealTarget> = pv::json::tagged(
    "kind", pv::json::alt<pv::RevealInstallation>("installation"), pv::json::alt<pv::RevealProject>("project"),
    pv::json::alt<pv::RevealProjectFile>("projectFile"), pv::json::alt<pv::RevealLibraryEntry>("libraryEntry"),
    pv::json::alt<pv::RevealLibraryRoot>("libraryRoot"), pv::json::alt<pv::RevealFileHandle>("fileHandle"),
    pv::json::alt<pv::RevealLogs>("logs"), pv::json::alt<pv::RevealPrintProfiles>("printProfiles"),
    pv::json::alt<pv::RevealSetupBackups>("setupBackups"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::RevealTarget> = "RevealTarget";
