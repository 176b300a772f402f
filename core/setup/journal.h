#pragma once
// The crash journal of a running setup and the backup copies of the files it
// replaces, both in the setup folder: "journal/<setupId>.json" and
// "backups/<setupId>/<RootKind name>/<rel>". A setup id that fails
// is_valid_setup_id is written as "_ungueltig" in every such path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/io_error.h"
#include "core/json/record.h"
#include "core/setup/manifest.h"
#include "core/state/persisted_state.h"

namespace pv {

class StateStore;

enum class JournalState { Applying, Undoing };

// What a rollback needs of a setup that is still being applied. Invariant on
// disk: every change the run made is listed, in the order made, before it was
// made; the entries may end with creates the run had not reached yet, which a
// rollback finds absent (or not as the run writes them) and leaves alone.
struct Journal {
    JournalState state = JournalState::Applying;
    std::string setup_id;
    std::vector<ManifestEntry> entries{};
    std::vector<FontEntry> fonts{};
    ManifestRoots roots{};
};

auto journal_path(const std::filesystem::path& setup_dir, std::string_view setup_id) -> std::filesystem::path;

// The indented text, one final line feed.
auto journal_text(const Journal& journal) -> std::string;
// Strict: a missing or repeated key, or anything but one object, is refused
// with the reader's message.
auto parse_journal(std::string_view text) -> std::expected<Journal, std::string>;

auto write_setup_journal(const std::filesystem::path& setup_dir, const Journal& journal)
    -> std::expected<void, IoError>;
// Errors, a missing file among them, are ignored.
void remove_setup_journal(const std::filesystem::path& setup_dir, std::string_view setup_id);

// "backups/<setupId>" below the setup folder.
auto setup_backups_dir(const std::filesystem::path& setup_dir, std::string_view setup_id) -> std::filesystem::path;

// Copies `target`, which is about to be replaced, into the setup's backups
// folder (created with the bits 700) with the target's own permission bits.
// The copy is created exclusively: when the run already holds a copy for this
// root and rel, that first copy stays and its BackupRef is returned, so a
// second step on the same file cannot replace the original content with the
// run's own. Errors: Read with `target` when it cannot be read (nothing is
// written), the writer's error when the copy cannot be stored.
auto backup_path(const std::filesystem::path& setup_dir, std::string_view setup_id, RootKind root,
                 std::string_view rel, const std::filesystem::path& target) -> std::expected<BackupRef, IoError>;

// Removes the setup's backups folder with everything in it (a link there is
// removed, not followed); nothing for an id that fails the guard, so the shared
// "_ungueltig" folder stays. Errors are ignored.
void remove_setup_backups(const std::filesystem::path& setup_dir, std::string_view setup_id);

// Replaces any record of the same setup id by `setup`, at the end of the list,
// through the state store. A failed save is logged as a warning and leaves the
// held state as it was: the setup stays applied, its manifest is on disk.
void record_applied_setup(StateStore& state, StoredSetup setup);

}  // namespace pv

template <>
inline constexpr auto pv::json::enum_names<pv::JournalState> = pv::json::names(
    pv::json::name(pv::JournalState::Applying, "applying"), pv::json::name(pv::JournalState::Undoing, "undoing"));

template <>
inline constexpr auto pv::json::members<pv::Journal> = pv::json::fields(
    pv::json::field("state", &pv::Journal::state), pv::json::field("setupId", &pv::Journal::setup_id),
    pv::json::field("entries", &pv::Journal::entries),
    pv::json::field("fonts", &pv::Journal::fonts, pv::json::or_default),
    pv::json::field("roots", &pv::Journal::roots));
