/*
 * Defines the record that StateStore holds in memory and saves as one JSON document. The structs
 * carry the values, and the pv::json::members tables below them tie each field to its key.
 * StateStore edits a full copy and swaps it in only after the file is written, so members must
 * stay value types: shared data would let a failed change reach the held state.
 */
#pragma once
// The content of state.json: what the application has done and what the user
// chose outside the settings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/state/stored_installation.h"

namespace pv {

struct StoredManual {
    std::string id;
    std::string program_id;
    std::string path;
    friend auto operator==(const StoredManual&, const StoredManual&) -> bool = default;
};

// A summary without the list of files: undo_setup works from the manifest it reads by setup id,
// not from this record.
struct StoredSetup {
    std::string setup_id;
    std::string pack_id;
    std::optional<std::string> program_id;
    std::string scope_id;
    std::string pack_version;
    std::string applied_at;
    // Being text and not an enum, an unknown status does not fail the decoding, which would make
    // load_state return an error for the whole file.
    std::string status;  // "applied", "partial", "undone"; any text is kept
    std::uint32_t files_written = 0;
    std::uint32_t backups_taken = 0;
    friend auto operator==(const StoredSetup&, const StoredSetup&) -> bool = default;
};

struct ProjectIndexEntry {
    std::string id;
    std::string dir;
    std::optional<std::string> last_opened_at;
    friend auto operator==(const ProjectIndexEntry&, const ProjectIndexEntry&) -> bool = default;
};

// Invariant once loaded: `schema_version` is 1 and no two `installations`
// share an id (the installer keeps the latter).
struct PersistedState {
    // parse_state_text refuses a file with version 2, while 0 or a missing version becomes 1.
    std::uint32_t schema_version = 1;
    std::uint64_t catalog_highest_sequence = 0;
    std::vector<StoredInstallation> installations;
    std::vector<StoredManual> manual_installations;
    // At most one choice per program; the sorted keys keep the order independent of when each
    // choice was made.
    std::map<std::string, std::string> preferred;  // program id -> installation id, byte order
    std::vector<StoredSetup> setups;
    std::vector<ProjectIndexEntry> project_index;
    std::optional<std::string> library_root;
    friend auto operator==(const PersistedState&, const PersistedState&) -> bool = default;
};

}  // namespace pv

// A field left out of its table is not saved, though operator== still compares it. Order counts as
// well, because a record can be read from an array of its values.
template <>
inline constexpr auto pv::json::members<pv::StoredManual> = pv::json::fields(
    pv::json::field("id", &pv::StoredManual::id),
    pv::json::field("programId", &pv::StoredManual::program_id),
    pv::json::field("path", &pv::StoredManual::path));

template <>
inline constexpr auto pv::json::members<pv::StoredSetup> = pv::json::fields(
    pv::json::field("setupId", &pv::StoredSetup::setup_id),
    pv::json::field("packId", &pv::StoredSetup::pack_id),
    pv::json::field("programId", &pv::StoredSetup::program_id),
    pv::json::field("scopeId", &pv::StoredSetup::scope_id),
    pv::json::field("packVersion", &pv::StoredSetup::pack_version),
    pv::json::field("appliedAt", &pv::StoredSetup::applied_at),
    pv::json::field("status", &pv::StoredSetup::status),
    pv::json::field("filesWritten", &pv::StoredSetup::files_written),
    pv::json::field("backupsTaken", &pv::StoredSetup::backups_taken));

template <>
inline constexpr auto pv::json::members<pv::ProjectIndexEntry> = pv::json::fields(
    pv::json::field("id", &pv::ProjectIndexEntry::id),
    pv::json::field("dir", &pv::ProjectIndexEntry::dir),
    pv::json::field("lastOpenedAt", &pv::ProjectIndexEntry::last_opened_at));

// or_default lets an object without that member load; a new required member without it would make
// existing files fail to decode.
template <>
inline constexpr auto pv::json::members<pv::PersistedState> = pv::json::fields(
    pv::json::field("schemaVersion", &pv::PersistedState::schema_version, pv::json::or_default),
    pv::json::field("catalogHighestSequence", &pv::PersistedState::catalog_highest_sequence, pv::json::or_default),
    pv::json::field("installations", &pv::PersistedState::installations, pv::json::or_default),
    pv::json::field("manualInstallations", &pv::PersistedState::manual_installations, pv::json::or_default),
    pv::json::field("preferred", &pv::PersistedState::preferred, pv::json::or_default),
    pv::json::field("setups", &pv::PersistedState::setups, pv::json::or_default),
    pv::json::field("projectIndex", &pv::PersistedState::project_index, pv::json::or_default),
    pv::json::field("libraryRoot", &pv::PersistedState::library_root));
