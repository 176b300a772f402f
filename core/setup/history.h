#pragma once
// The page's view of one applied setup, made from its manifest; the history,
// the status, the preview and the apply's last message all show it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/app_error.h"
#include "core/json/record.h"
#include "core/setup/manifest.h"

namespace pv {

struct SetupFailureView {
    std::string target;  // display text, home as "~"
    AppError error;
};

struct SetupHistoryEntry {
    std::string setup_id{};
    std::string pack_id{};
    std::optional<std::string> program_id{};
    std::string scope_id{};
    std::string pack_version{};
    std::vector<std::string> components{};
    std::string applied_at{};
    ManifestStatus status = ManifestStatus::Applied;
    std::uint32_t files_written = 0;
    std::uint32_t backups_taken = 0;
    bool undo_available = false;
    std::vector<SetupFailureView> failures{};
};

// Failures become permissionDenied ("permission:"), io with op write ("io:"),
// else internal with a fresh correlation id that is made only for display.
auto history_entry_from_manifest(const Manifest& manifest, bool undo_allowed) -> SetupHistoryEntry;

// The newest entry first; only the scope's active setup offers undo.
auto setup_history_entries(const std::vector<Manifest>& manifests, std::string_view pack_id,
                           std::string_view scope_id) -> std::vector<SetupHistoryEntry>;

}  // namespace pv

template <>
inline constexpr auto pv::json::members<pv::SetupFailureView> = pv::json::fields(
    pv::json::field("target", &pv::SetupFailureView::target), pv::json::field("error", &pv::SetupFailureView::error));

template <>
inline constexpr auto pv::json::members<pv::SetupHistoryEntry> = pv::json::fields(
    pv::json::field("setupId", &pv::SetupHistoryEntry::setup_id),
    pv::json::field("packId", &pv::SetupHistoryEntry::pack_id),
    pv::json::field("programId", &pv::SetupHistoryEntry::program_id),
    pv::json::field("scopeId", &pv::SetupHistoryEntry::scope_id),
    pv::json::field("packVersion", &pv::SetupHistoryEntry::pack_version),
    pv::json::field("components", &pv::SetupHistoryEntry::components),
    pv::json::field("appliedAt", &pv::SetupHistoryEntry::applied_at),
    pv::json::field("status", &pv::SetupHistoryEntry::status),
    pv::json::field("filesWritten", &pv::SetupHistoryEntry::files_written),
    pv::json::field("backupsTaken", &pv::SetupHistoryEntry::backups_taken),
    pv::json::field("undoAvailable", &pv::SetupHistoryEntry::undo_available),
    pv::json::field("failures", &pv::SetupHistoryEntry::failures));
template <> inline constexpr std::string_view pv::json::ts_name<pv::SetupHistoryEntry> = "SetupHistoryEntry";
