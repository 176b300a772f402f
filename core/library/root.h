#pragma once
// Choosing a library root: whether a folder may hold a library, what a folder
// offered as root holds, and the layout a new library gets.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.h"
#include "core/error/platform.h"
#include "core/json/record.h"
#include "core/library/library.h"

namespace pv {

enum class RootProblem { NotWritable, InsideAppData, SystemDirectory, VeryLarge };

// What the checks compare a root with: the running platform with its program
// folders, and the application's own data, cache, config and logs folders.
struct RootCheckFolders {
    Os os = Os::Linux;
    std::vector<std::filesystem::path> program_folders;
    std::vector<std::filesystem::path> app_folders;
};

// A folder offered as library root. `folder` is the folder itself, kept for
// its use and never written to JSON; `path` is its display text.
struct RootCandidate {
    std::string candidate_id;
    std::string path;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;
    std::uint32_t project_count = 0;
    bool initialized = false;
    std::optional<SyncToolPlatform> sync_tool_platform;
    std::vector<RootProblem> problems;
    std::filesystem::path folder;
};

inline constexpr std::chrono::seconds k_probe_time_budget{3};
inline constexpr std::uint64_t k_probe_very_large_files = 200'000;

// The first failing check as RootInvalid: not a folder, a system folder, inside
// the application's folders (whole components of the canonical paths), not
// writable (an exclusive ".plovan-probe-" file, removed at once).
auto check_library_root(const RootCheckFolders& folders, const std::filesystem::path& root)
    -> std::expected<void, LibraryError>;

// Blocking. Only NotADirectory is an error; the other reasons are problems.
// `now` is the monotonic clock of the time budget.
auto probe_root_candidate(const RootCheckFolders& folders, const std::filesystem::path& folder,
                          const std::optional<std::filesystem::path>& home,
                          const std::function<std::chrono::steady_clock::time_point()>& now = {})
    -> std::expected<RootCandidate, LibraryError>;

auto default_collections() -> std::vector<Collection>;

// The folders of a new library, "LIESMICH.txt" when missing and library.json
// when the root has none; what exists stays as it is. Blocking.
auto lay_out_library(const std::filesystem::path& root) -> std::expected<void, LibraryError>;

inline constexpr std::string_view k_readme_text =
    "Dies ist ein Plovan-Studio-Ordner.\n"
    "\n"
    "Er ist ein ganz normaler Ordner: Alles darin sind gewöhnliche Dateien, die du auch ohne die App öffnen "
    "kannst.\n"
    "Der Ordner `.plovan` enthält nur Beschreibungen (Stichworte, Kollektion, Status) zu den Dateien; bitte nicht "
    "löschen.\n"
    "Zum Teilen reicht ein Sync-Werkzeug deiner Wahl (zum Beispiel Syncthing, Nextcloud, Dropbox oder OneDrive).\n";

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::RootProblem> =
    pv::json::names(pv::json::name(pv::RootProblem::NotWritable, "notWritable"),
                    pv::json::name(pv::RootProblem::InsideAppData, "insideAppData"),
                    pv::json::name(pv::RootProblem::SystemDirectory, "systemDirectory"),
                    pv::json::name(pv::RootProblem::VeryLarge, "veryLarge"));
template <> inline constexpr std::string_view pv::json::ts_name<pv::RootProblem> = "RootProblem";

template <>
inline constexpr auto pv::json::members<pv::RootCandidate> = pv::json::fields(
    pv::json::field("candidateId", &pv::RootCandidate::candidate_id), pv::json::field("path", &pv::RootCandidate::path),
    pv::json::field("fileCount", &pv::RootCandidate::file_count),
    pv::json::field("totalBytes", &pv::RootCandidate::total_bytes),
    pv::json::field("projectCount", &pv::RootCandidate::project_count),
    pv::json::field("initialized", &pv::RootCandidate::initialized),
    pv::json::field("syncToolPlatform", &pv::RootCandidate::sync_tool_platform),
    pv::json::field("problems", &pv::RootCandidate::problems));
template <> inline constexpr std::string_view pv::json::ts_name<pv::RootCandidate> = "RootCandidate";
