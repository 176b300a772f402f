#include "core/app/setup_ops.h"

#include <utility>

#include "core/app/context.h"
#include "core/catalog/semver.h"
#include "core/error/mapping.h"
#include "core/setup/journal.h"
#include "core/util/home.h"
#include "core/util/unicode.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

auto failure_view(const Manifest& manifest, const FailureEntry& failure) -> SetupFailureView {
    auto root = manifest.roots.find(failure.root);
    fs::path target = root != manifest.roots.end() ? fs::path(root->second) / failure.rel : fs::path(failure.rel);
    auto shown = root != manifest.roots.end() ? to_display_path(target) : failure.rel;
    const std::string_view message = failure.message;
    if (message.starts_with("permission:")) return {shown, AppError::PermissionDenied{shown}};
    if (message.starts_with("io:"))
        return {shown, AppError::Io{IoOp::Write, shown, std::string(trim_white_space(message.substr(3)))}};
    return {shown, internal_app_error(failure.message)};
}

// Lower only when both versions are SemVer; build metadata breaks a tie last.
auto older_version(std::string_view applied, std::string_view current) -> bool {
    auto a = parse_semver(applied);
    auto b = parse_semver(current);
    if (!a || !b) return false;
    auto order = compare_semver(*a, *b);
    if (order != 0) return order < 0;
    return a->build < b->build;
}

auto display_roots(const SetupScope& scope) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& [root, dir] : scope.roots) {
        if (root == RootKind::BlenderScripts || root == RootKind::BlenderExtensions || root == RootKind::ProjectTemplates)
            continue;
        auto text = to_display_path(dir);
        if (out.empty() || out.back() != text) out.push_back(std::move(text));
    }
    return out;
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

auto setup_pack_status(const SetupPack& pack, const std::vector<SetupScope>& scopes,
                       const std::vector<Manifest>& manifests) -> SetupPackStatus {
    SetupPackStatus out{pack.id, pack.program_id, pack.title, pack.version, pack.requires_packs, {}};
    for (const auto& scope : scopes) {
        auto active = find_active_manifest(manifests, pack.id, scope.scope_id);
        SetupScopeStatus row;
        row.scope_id = scope.scope_id;
        row.scope_kind = scope.scope_kind;
        row.target_roots = display_roots(scope);
        row.installation_ids = scope.installation_ids;
        if (active) row.components_applied = active->components;
        if (scope.unsupported_reason) row.status = ScopeStatus::Unsupported;
        else if (!active) row.status = ScopeStatus::NotApplied;
        else if (active->status == ManifestStatus::Partial) row.status = ScopeStatus::Partial;
        else if (older_version(active->pack_version, pack.version)) row.status = ScopeStatus::Outdated;
        else row.status = ScopeStatus::Applied;
        if (active) row.record = history_entry_from_manifest(*active, true);
        out.scopes.push_back(std::move(row));
    }
    return out;
}

auto setup_pack_status(const SetupPack& pack, const std::vector<SetupScope>& scopes, const fs::path& setup_dir)
    -> SetupPackStatus {
    return setup_pack_status(pack, scopes, read_manifests(setup_dir));
}

auto setup_history_entries(const std::vector<Manifest>& manifests, std::string_view pack_id,
                           std::string_view scope_id) -> std::vector<SetupHistoryEntry> {
    auto active = find_active_manifest(manifests, pack_id, scope_id);
    std::vector<SetupHistoryEntry> out;
    for (auto it = manifests.rbegin(); it != manifests.rend(); ++it) {
        if (it->pack_id != pack_id || it->scope_id != scope_id) continue;
        out.push_back(history_entry_from_manifest(*it, active && it->setup_id == active->setup_id));
    }
    return out;
}

auto find_setup_pack(AppContext& ctx, std::string_view pack_id) -> std::expected<FoundPack, CoreError> {
    auto list = ctx.packs.snapshot();
    if (list) {
        for (const auto& pack : list->packs)
            if (pack.id == pack_id) return FoundPack{list, &pack};
    }
    return std::unexpected(not_found_error(EntityKind::SetupScope, pack_id));
}

auto setup_history_task(AppContext& ctx, std::string_view pack_id, std::string_view scope_id)
    -> std::expected<std::vector<SetupHistoryEntry>, CoreError> {
    if (auto found = find_setup_pack(ctx, pack_id); !found) return std::unexpected(std::move(found).error());
    return setup_history_entries(read_manifests(ctx.setup_dir), pack_id, scope_id);
}

auto stored_setup_from_entry(const SetupHistoryEntry& entry) -> StoredSetup {
    return StoredSetup{
        .setup_id = entry.setup_id,
        .pack_id = entry.pack_id,
        .program_id = entry.program_id,
        .scope_id = entry.scope_id,
        .pack_version = entry.pack_version,
        .applied_at = entry.applied_at,
        .status = std::string(json::to_name(entry.status)),
        .files_written = entry.files_written,
        .backups_taken = entry.backups_taken,
    };
}

void record_applied_setup(AppContext& ctx, const SetupHistoryEntry& entry) {
    if (ctx.state) record_applied_setup(*ctx.state, stored_setup_from_entry(entry));
}

}  // namespace pv
