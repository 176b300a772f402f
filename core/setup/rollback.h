#pragma once
// Taking back what a setup recorded: the cancel of an apply, the undo, and the
// start-up recovery of setups that a crash interrupted. A file whose content is
// no longer what the setup wrote is never overwritten or deleted, and nothing
// outside the recorded roots is touched.

#include <cstdint>
#include <functional>
#include <optional>
#include <filesystem>
#include <set>
#include <vector>

#include "core/detect/services.h"
#include "core/error/io_error.h"
#include "core/setup/font_registry.h"
#include "core/setup/manifest.h"

namespace pv {

struct RollbackSummary {
    // Left in place because they differ from what the setup wrote, cannot be
    // examined, are no regular file, or lie behind a link; newest entry first.
    std::vector<std::filesystem::path> kept_modified;
    std::uint32_t restored = 0;
    std::uint32_t removed = 0;
    std::uint32_t fonts_removed = 0;
    std::uint32_t extensions_removed = 0;
    // Restores that were due and failed. While it is above 0 the replaced
    // content exists only in the backups folder, so callers keep that folder
    // and the Journal for another try.
    std::uint32_t restores_failed = 0;
    // The error of the first of those restores.
    std::optional<IoError> first_failed_restore;
};

// Visits the fonts, then the entries, each newest first, and flushes the font
// registry once at the end, also when there was nothing to do. Paths in
// `protected_paths` (compared by components) are neither touched nor listed.
// Never fails: a single file's problem only shows in the counts.
auto walk_recorded_entries(const std::filesystem::path& setup_dir, FontRegistry& font_registry,
                           const ManifestRoots& roots, const std::vector<ManifestEntry>& entries,
                           const std::vector<FontEntry>& fonts, const std::set<std::filesystem::path>& protected_paths,
                           const std::function<void()>& checkpoint = {}) -> RollbackSummary;

// The undo of a setup in force: as walk_recorded_entries, with the manifest's
// actions taken back too (through `runner`, before the files).
auto undo_recorded_setup(const std::filesystem::path& setup_dir, FontRegistry& font_registry,
                         const ProcessRunner& runner, const Manifest& manifest,
                         const std::set<std::filesystem::path>& protected_paths,
                         const std::function<void()>& checkpoint) -> RollbackSummary;

// A write killed half-way leaves its temporary file beside its target; the
// unlocked ones in the folders of the entries are deleted.
void remove_stale_writes(const ManifestRoots& roots, const std::vector<ManifestEntry>& entries);

// Removes the folders above a deleted file that it left empty (a lone ".uuid"
// file counts as empty), up to but not including `root`; stops at the first
// folder that stays, lies outside `root` or is a link.
void prune_empty_parents(const std::filesystem::path& deleted, const std::filesystem::path& root);

// The start-up half of the crash recovery: rolls back the setup of every
// readable "<id>.json" Journal in the setup folder's "journal" folder (all read
// before the first is handled), deletes its manifest, backups and Journal, and
// logs each and the count. An "undoing" Journal is deleted without touching
// anything; a damaged one stays, unlogged. Returns the number rolled back.
auto roll_back_interrupted_setups(const std::filesystem::path& setup_dir, FontRegistry& font_registry)
    -> std::uint32_t;

}  // namespace pv
