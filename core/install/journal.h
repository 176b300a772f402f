#pragma once
// The files an install or a removal leaves in "<programs>/.staging" while it
// moves folders: the install journal beside the job's staging folder, and the
// removal journal beside the folder being deleted. Either lets the next start
// finish or take back what a crash interrupted.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/io_error.h"
#include "core/json/record.h"
#include "core/state/stored_installation.h"

namespace pv {

// One install's commit. `state` is "extracting" until the staging folder is
// the target, then "renamed". Named apart from the setup packs' Journal.
struct InstallJournal {
    std::string state;
    std::string staging_dir;
    std::string target_dir;
    std::optional<std::string> old_dir;
    StoredInstallation installation;
};

// One deletion of an installation's files. `moved` is where the folder went
// inside the staging area, null when it is deleted in place.
struct RemovalJournal {
    std::string installation_id;
    std::string path;
    std::optional<std::string> moved;
};

auto staging_area(const std::filesystem::path& programs_root) -> std::filesystem::path;
// <programs>/.staging/<job id>.journal.json
auto install_journal_path(const std::filesystem::path& programs_root, std::string_view job_id)
    -> std::filesystem::path;
// <programs>/.staging/<id>.removal.json and <programs>/.staging/<id>.removing
auto removal_journal_path(const std::filesystem::path& programs_root, std::string_view removal_id)
    -> std::filesystem::path;
auto removal_moved_path(const std::filesystem::path& programs_root, std::string_view removal_id)
    -> std::filesystem::path;

// Indented by two spaces, one final line feed, through write_atomic.
auto write_install_journal(const std::filesystem::path& path, const InstallJournal& journal)
    -> std::expected<void, IoError>;
auto write_removal_journal(const std::filesystem::path& path, const RemovalJournal& journal)
    -> std::expected<void, IoError>;

// An object or an array of the members in order; a repeated key is refused.
// Any fault reads as no journal.
auto read_install_journal(const std::filesystem::path& path) -> std::optional<InstallJournal>;
auto read_removal_journal(const std::filesystem::path& path) -> std::optional<RemovalJournal>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::InstallJournal> = pv::json::fields(
    pv::json::field("state", &pv::InstallJournal::state),
    pv::json::field("stagingDir", &pv::InstallJournal::staging_dir),
    pv::json::field("targetDir", &pv::InstallJournal::target_dir),
    pv::json::field("oldDir", &pv::InstallJournal::old_dir),
    pv::json::field("installation", &pv::InstallJournal::installation));

template <>
inline constexpr auto pv::json::members<pv::RemovalJournal> = pv::json::fields(
    pv::json::field("installationId", &pv::RemovalJournal::installation_id),
    pv::json::field("path", &pv::RemovalJournal::path), pv::json::field("moved", &pv::RemovalJournal::moved));
