/*
 * Decides whether a folder can serve as library root, reports what it already holds, and creates
 * the layout of a new library. The probe runs the same check that guards the final choice, but
 * turns most refusals into problems to show beside the counts. Probed folders are kept in a
 * caller-owned list and found again by id until their lifetime ends. Laying out a library skips
 * what exists, so it can be repeated after a failure.
 */
#include "core/library/root.h"

#include "core/library/state.h"

#include <sys/stat.h>

#include "core/library/scan.h"
#include "core/library/sidecar.h"
#include "core/platform/atomic_write.h"
#include "core/platform/guards.h"
#include "core/platform/temp_file.h"
#include "core/platform/under_root.h"
#include "core/platform/walk.h"
#include "core/util/home.h"
#include "core/util/path_text.h"
#include "core/util/persisted_files.h"
#include "core/util/time.h"
#include "core/util/try.h"
#include "core/util/uuid.h"

namespace pv {
namespace {

auto refused(RootInvalidReason reason) -> LibraryError { return LibraryError(LibraryError::RootInvalid{reason}); }

// canonical() fails for a path that does not exist, such as an application folder not created yet;
// the path is then compared as given.
auto canonical_or_same(const std::filesystem::path& path) -> std::filesystem::path {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical;
}

// An empty result means that the reason cannot be shown beside a candidate, so the probe passes
// the error on.
auto problem_of(RootInvalidReason reason) -> std::optional<RootProblem> {
    switch (reason) {
    case RootInvalidReason::NotADirectory: return std::nullopt;
    case RootInvalidReason::NotWritable: return RootProblem::NotWritable;
    case RootInvalidReason::InsideAppData: return RootProblem::InsideAppData;
    case RootInvalidReason::SystemDirectory: return RootProblem::SystemDirectory;
    }
    return std::nullopt;
}

auto is_regular_following_links(const std::filesystem::path& path) -> bool {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

auto check_library_root(const RootCheckFolders& folders, const std::filesystem::path& root)
    -> std::expected<void, LibraryError> {
    struct stat st{};
    // stat follows links, so a link to a folder is accepted as root.
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(refused(RootInvalidReason::NotADirectory));
    if (is_system_folder(folders.os, folders.program_folders, root))
        return std::unexpected(refused(RootInvalidReason::SystemDirectory));
    // Both sides are resolved before comparing, so a link that leads into an application folder is
    // refused like the folder itself. The probe file comes last because it is the one check that
    // writes: a system or application folder is refused before a file is created in it.
    const auto canonical = canonical_or_same(root);
    for (const auto& own : folders.app_folders)
        if (path_starts_with(canonical, canonical_or_same(own))) return std::unexpected(refused(RootInvalidReason::InsideAppData));
    // Dropping the file removes it again: the check leaves no trace.
    if (!create_temp_file(root, ".plovan-probe-")) return std::unexpected(refused(RootInvalidReason::NotWritable));
    return {};
}

auto probe_root_candidate(const RootCheckFolders& folders, const std::filesystem::path& folder,
                          const std::optional<std::filesystem::path>& home,
                          const std::function<std::chrono::steady_clock::time_point()>& now)
    -> std::expected<RootCandidate, LibraryError> {
    const auto clock = now ? now : [] { return std::chrono::steady_clock::now(); };
    RootCandidate candidate;
    if (auto checked = check_library_root(folders, folder); !checked) {
        // An error that is not RootInvalid has no problem to stand for it and is returned as it
        // is.
        const auto reason = checked.error().get_if<LibraryError::RootInvalid>();
        const auto problem = reason ? problem_of(reason->reason) : std::nullopt;
        if (!problem) return std::unexpected(std::move(checked).error());
        candidate.problems.push_back(*problem);
    }
    // Taken after the check, so the time budget covers the walk alone.
    const auto started = clock();
    // At this point the list holds at most one problem, so looking at the front is enough. A
    // system folder is not walked and its counts stay zero.
    if (candidate.problems.empty() || candidate.problems.front() != RootProblem::SystemDirectory) {
        bool out_of_time = false;
        walk_tree(folder, {std::nullopt, HiddenFolders::Skip}, [&](const WalkEntry& e) {
            if (e.type == WalkType::File) {
                // Depth 3 is a file directly in a project folder, Projekte/<F>/<name>; one lying
                // deeper is not counted as a project.
                if (e.name == persisted(PersistedFile::ProjectFile).name && e.depth == 3 && e.rel_path.starts_with("Projekte/")) ++candidate.project_count;
                if (!is_ignored_name(e.name)) {
                    ++candidate.file_count;
                    if (e.stat) candidate.total_bytes += static_cast<std::uint64_t>(e.stat->st_size);
                }
            }
            // The clock is read when the count stands at a multiple of 256, which includes 0, so a
            // tree of nothing but folders and ignored files still runs into the budget.
            if (candidate.file_count % 256 == 0 && clock() - started > k_probe_time_budget) {
                out_of_time = true;
                return WalkControl::Stop;
            }
            return WalkControl::Continue;
        });
        // A walk cut short leaves the counts as lower bounds, and VeryLarge tells the reader so.
        // It can follow NotWritable or InsideAppData in the list.
        if (out_of_time || candidate.file_count >= k_probe_very_large_files) candidate.problems.push_back(RootProblem::VeryLarge);
    }
    candidate.candidate_id = random_uuid_v4();
    candidate.path = abbreviate_home(folder, home);
    candidate.initialized = is_regular_following_links(folder / ".plovan" / persisted_name(PersistedFile::LibraryFile));
    candidate.sync_tool_platform = detect_sync_tool(folder);
    candidate.folder = folder;
    return candidate;
}

namespace {

// Ages are compared in whole seconds rounded down: 9.9 s counts as 9 s.
void prune_root_candidates(RootCandidates& list, std::chrono::steady_clock::time_point now) {
    std::erase_if(list.entries, [&](const RootCandidateEntry& e) {
        return std::chrono::floor<std::chrono::seconds>(now - e.probed_at) >= k_root_candidate_lifetime;
    });
}

}  // namespace

void remember_root_candidate(RootCandidates& list, RootCandidateEntry entry, std::chrono::steady_clock::time_point now) {
    if (list.unusable) return;
    // A list left half-changed by a failure is never trusted again.
    list.unusable = true;
    prune_root_candidates(list, now);
    list.entries.push_back(std::move(entry));
    list.unusable = false;
}

auto find_root_candidate(RootCandidates& list, std::string_view id, std::chrono::steady_clock::time_point now)
    -> std::optional<std::filesystem::path> {
    if (list.unusable) return std::nullopt;
    list.unusable = true;
    // Pruning before the lookup keeps an expired id from being found, even when nothing was added
    // since.
    prune_root_candidates(list, now);
    list.unusable = false;
    for (const auto& e : list.entries)
        if (e.candidate_id == id) return e.root;
    return std::nullopt;
}

auto default_collections() -> std::vector<Collection> {
    return {{"kern", "Kern", "#0b0b0a"}, {"signal", "Signal", "#1f2bd0"}, {"messing", "Messing", "#c9a03f"}};
}

// The order matters: the folder list creates `.plovan` before the library file is written into it,
// and that file comes last, so a root gains it only once its folders and readme are in place.
auto lay_out_library(const std::filesystem::path& root) -> std::expected<void, LibraryError> {
    for (const char* dir : {".plovan/meta", "Projekte", "Vorlagen", "3D", "Motive", "Schriften", "Paletten"})
        if (auto made = ensure_dir_under_root(root, dir); !made) return std::unexpected(library_error_from_fs(std::move(made).error()));
    const auto readme = root / "LIESMICH.txt";
    struct stat st{};
    if (::stat(readme.c_str(), &st) != 0)
        if (auto written = write_atomic(readme, k_readme_text); !written) return std::unexpected(LibraryError(std::move(written).error()));
    // A library file that cannot be read ends the call here with its error instead of being
    // replaced by a new one.
    const auto existing = PV_TRY(read_library_file(root));
    if (existing) return {};
    const LibraryFile file{1, default_library_name(root), default_collections(), now_rfc3339()};
    if (auto written = write_library_file(root / ".plovan" / persisted_name(PersistedFile::LibraryFile), file); !written)
        return std::unexpected(LibraryError(std::move(written).error()));
    return {};
}

}  // namespace pv
