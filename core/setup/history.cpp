/*
 * Turns stored manifests into the entries that the page shows. Each manifest of the wanted pack
 * and scope becomes one entry, with its counts taken from the manifest's file entries and its
 * failures mapped from message text to typed errors. Undo is decided in two steps: the list
 * function picks the active setup, and the entry function still refuses it for a manifest marked
 * undone.
 */
#include "core/setup/history.h"

#include <filesystem>

#include "core/error/mapping.h"
#include "core/util/home.h"
#include "core/util/unicode.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

auto failure_view(const Manifest& manifest, const FailureEntry& failure) -> SetupFailureView {
    auto root = manifest.roots.find(failure.root);
    // A root missing from the manifest leaves just the relative path to show.
    fs::path target = root != manifest.roots.end() ? fs::path(root->second) / failure.rel : fs::path(failure.rel);
    auto shown = root != manifest.roots.end() ? to_display_path(target) : failure.rel;
    const std::string_view message = failure.message;
    if (message.starts_with("permission:")) return {shown, AppError::PermissionDenied{shown}};
    if (message.starts_with("io:"))
        return {shown, AppError::Io{IoOp::Write, shown, std::string(trim_white_space(message.substr(3)))}};
    return {shown, internal_app_error(failure.message)};
}

}  // namespace

auto history_entry_from_manifest(const Manifest& manifest, bool undo_allowed) -> SetupHistoryEntry {
    SetupHistoryEntry out;
    out.setup_id = manifest.setup_id;
    out.pack_id = manifest.pack_id;
    out.program_id = manifest.program_id;
    out.scope_id = manifest.scope_id;
    out.pack_version = manifest.pack_version;
    out.components = manifest.components;
    out.applied_at = manifest.applied_at;
    out.status = manifest.status;
    out.files_written = static_cast<std::uint32_t>(manifest.entries.size());
    for (const auto& entry : manifest.entries)
        if (entry.backup) ++out.backups_taken;
    out.undo_available = undo_allowed && manifest.status != ManifestStatus::Undone;
    for (const auto& failure : manifest.failures) out.failures.push_back(failure_view(manifest, failure));
    return out;
}

auto setup_history_entries(const std::vector<Manifest>& manifests, std::string_view pack_id,
                           std::string_view scope_id) -> std::vector<SetupHistoryEntry> {
    auto active = find_active_manifest(manifests, pack_id, scope_id);
    std::vector<SetupHistoryEntry> out;
    for (auto it = manifests.rbegin(); it != manifests.rend(); ++it) {
        if (it->pack_id != pack_id || it->scope_id != scope_id) continue;
        // With A applied and B, the newer, undone, the list is B then A, and A alone offers undo.
        out.push_back(history_entry_from_manifest(*it, active && it->setup_id == active->setup_id));
    }
    return out;
}

}  // namespace pv
