#include "core/setup/undo.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/platform/rel_path.h"
#include "core/setup/journal.h"
#include "core/setup/manifest.h"
#include "core/setup/rollback.h"
#include "core/util/home.h"
#include "core/util/time.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

auto refused(std::string reason) -> CoreError {
    return CoreError(SetupError(SetupError::InvalidInput{"setupId", std::move(reason)}));
}

// Every file and font another setup in force recorded, unless it is of the
// same pack and scope.
auto protected_paths(const std::vector<Manifest>& manifests, const Manifest& undone) -> std::set<fs::path> {
    std::set<fs::path> out;
    for (const auto& m : manifests) {
        if (m.setup_id == undone.setup_id || m.status == ManifestStatus::Undone) continue;
        if (m.pack_id == undone.pack_id && m.scope_id == undone.scope_id) continue;
        auto add = [&](RootKind root, const std::string& rel) {
            auto folder = m.roots.find(root);
            if (folder == m.roots.end()) return;
            if (auto path = join_relative(fs::path(folder->second), rel)) out.insert(std::move(*path));
        };
        for (const auto& e : m.entries) add(e.root, e.rel);
        for (const auto& f : m.fonts) add(f.root, f.rel);
    }
    return out;
}

}  // namespace

auto undo_setup(const UndoEnvironment& env, std::string_view setup_id) -> std::expected<SetupUndoResult, CoreError> {
    auto read = read_manifest(env.data_dir, setup_id);
    if (!read) return std::unexpected(CoreError(SetupError(std::move(read).error())));
    if (!*read) return std::unexpected(not_found_error(EntityKind::SetupRecord, setup_id));
    Manifest manifest = std::move(**read);
    if (manifest.status == ManifestStatus::Undone) return std::unexpected(refused("Diese Einrichtung ist schon zurückgenommen"));
    const auto manifests = read_manifests(env.data_dir);
    const auto active = find_active_manifest(manifests, manifest.pack_id, manifest.scope_id);
    if (!active || active->setup_id != manifest.setup_id)
        return std::unexpected(refused("Nur die jüngste Einrichtung dieses Bereichs lässt sich zurücknehmen"));

    // Recorded before the first file is touched: from here on the manifest no
    // longer claims a whole setup, and a kill leaves a mark the start sees.
    if (!undo_interrupted(manifest)) {
        manifest.undone_at = now_rfc3339();
        if (auto written = write_manifest(env.data_dir, manifest); !written)
            return std::unexpected(CoreError(SetupError(std::move(written).error())));
        if (env.checkpoint) env.checkpoint();
    }
    // An earlier undo killed during a restore left its temporary file.
    remove_stale_writes(manifest.roots, manifest.entries);
    auto summary = undo_recorded_setup(env.data_dir, env.fonts, env.runner, manifest,
                                       protected_paths(manifests, manifest), env.checkpoint);
    // Half a scope restored: the replaced content lives only in the backups,
    // so neither they nor the manifest may go; the next undo finishes.
    if (summary.restores_failed > 0 && summary.first_failed_restore)
        return std::unexpected(CoreError(SetupError(std::move(*summary.first_failed_restore))));

    manifest.status = ManifestStatus::Undone;
    manifest.undone_at = now_rfc3339();
    if (auto written = write_manifest(env.data_dir, manifest); !written)
        return std::unexpected(CoreError(SetupError(std::move(written).error())));
    if (env.checkpoint) env.checkpoint();
    remove_setup_backups(env.data_dir, manifest.setup_id);
    if (env.checkpoint) env.checkpoint();
    return SetupUndoResult{manifest.setup_id,        summary.restored,      summary.removed,
                           display_paths(summary.kept_modified), summary.fonts_removed,
                           summary.extensions_removed};
}

auto undo_interrupted(const Manifest& manifest) -> bool {
    return manifest.status != ManifestStatus::Undone && manifest.undone_at.has_value();
}

auto interrupted_undos(const fs::path& setup_dir) -> std::vector<std::string> {
    std::vector<std::string> out;
    for (const auto& manifest : read_manifests(setup_dir))
        if (undo_interrupted(manifest)) out.push_back(manifest.setup_id);
    return out;
}

}  // namespace pv
