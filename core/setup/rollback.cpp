/*
 * Takes a recorded setup back off the disk. Both walk_recorded_entries and undo_recorded_setup end
 * in walk_recorded, which runs the action kinds' undo steps and then visits the file entries
 * newest first. For a file entry, the digest on disk is compared with the recorded one, and that
 * decides between restoring a backup, deleting the file and leaving it alone. Both halves add to
 * one shared RollbackSummary. The start-up recovery feeds interrupted Journals through the same
 * walk and deletes their bookkeeping afterwards, with the Journal last.
 */
#include "core/setup/rollback.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/platform/file_digest.h"
#include "core/platform/read_file.h"
#include "core/platform/read_persisted.h"
#include "core/platform/rel_path.h"
#include "core/platform/temp_file.h"
#include "core/platform/under_root.h"
#include "core/setup/actions/action.h"
#include "core/setup/journal.h"
#include "core/util/digest.h"
#include "core/util/path_text.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

// Decides what the undo of an entry may do: AsWritten may be replaced or deleted, Absent may still
// receive its backup, and Edited ends the undo of that entry.
enum class FileState { AsWritten, Edited, Absent };

// Only nothing at the path is absent. Whatever else cannot be shown to hold
// the setup's content (a folder, a pipe, a file that cannot be read) counts as
// edited, so it is kept and never overwritten.
auto file_state(const fs::path& path, std::string_view sha256) -> FileState {
    struct stat st {};
    // ENOTDIR means that something above the path is no folder, so the file cannot exist either.
    // Other errors, such as EACCES, leave the content unknown and therefore count as Edited.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? FileState::Absent : FileState::Edited;
    // Has to come before the digest, because opening a pipe for reading can block.
    if (!S_ISREG(st.st_mode)) return FileState::Edited;
    auto digest = sha256_file_hex(path);
    if (!digest) return FileState::Edited;
    return *digest == sha256 ? FileState::AsWritten : FileState::Edited;
}

// Gives nullopt alike for an entry without a backup, a relative path that join_relative refuses
// and a backup that is no regular file, so the caller has a single "nothing to restore" case.
auto usable_backup(const fs::path& setup_dir, const std::optional<BackupRef>& backup) -> std::optional<fs::path> {
    if (!backup) return std::nullopt;
    auto path = join_relative(setup_dir, backup->rel);
    if (!path) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) return std::nullopt;
    return std::move(*path);
}

// The copy carries the bits of the file it was taken from; the restore gives
// them back.
auto restore_backup(const fs::path& backup, const fs::path& target) -> std::expected<void, IoError> {
    auto content = read_regular_file(backup);
    if (!content) return std::unexpected(io_error_read(backup, std::move(content).error().cause));
    // A read can succeed and still yield no content; that becomes an ENOENT error, so the caller
    // counts it as a failed restore instead of writing an empty file.
    if (!*content) return std::unexpected(io_error_read(backup, SystemError::from_errno(ENOENT)));
    struct stat st {};
    // The mask keeps the permission bits alone, so a mode of 0100644 becomes 0644 and a
    // set-user-ID bit is dropped. If the backup cannot be examined, the restored file is open to
    // its owner only.
    const std::uint32_t bits = ::stat(backup.c_str(), &st) == 0 ? static_cast<std::uint32_t>(st.st_mode) & 0777 : 0600;
    return write_atomic(target, **content, bits);
}

// The record's root folder and path, unless the record is to be skipped.
auto locate_record(const ManifestRoots& roots, const std::set<fs::path>& protected_paths, RootKind root,
                   std::string_view rel) -> std::optional<std::pair<fs::path, fs::path>> {
    auto found = roots.find(root);
    // A record with an unknown root, a path that cannot be joined or a protected path is dropped
    // here, and nothing in the summary shows it.
    if (found == roots.end()) return std::nullopt;
    fs::path root_dir(found->second);
    auto path = join_relative(root_dir, rel);
    if (!path || protected_paths.contains(*path)) return std::nullopt;
    return std::pair{std::move(root_dir), std::move(*path)};
}

// The state of one pass over the entries. Apart from the summary it holds references, so the
// arguments of the walk must outlive it.
struct Walk {
    const fs::path& setup_dir;
    const ManifestRoots& roots;
    const std::set<fs::path>& protected_paths;
    const std::function<void()>& checkpoint;
    RollbackSummary summary;

    // Called after a change that succeeded, not for skipped entries or failed calls; an empty
    // checkpoint is allowed.
    void reached_disk() const {
        if (checkpoint) checkpoint();
    }

    auto locate(RootKind root, std::string_view rel) const -> std::optional<std::pair<fs::path, fs::path>> {
        return locate_record(roots, protected_paths, root, rel);
    }

    // A failed unlink is not counted and leaves the parents alone. Pruning comes after the delete,
    // since the folder can only be empty once the file is gone.
    void remove(const fs::path& path, const fs::path& root_dir) {
        if (::unlink(path.c_str()) != 0) return;
        ++summary.removed;
        reached_disk();
        prune_empty_parents(path, root_dir);
    }

    // Undoes one entry in a fixed order: find the path, refuse links, judge the content, then act
    // by operation. The checks must stay ahead of the switch, which no longer asks whether the
    // file was edited.
    void entry(const ManifestEntry& e) {
        auto located = locate(e.root, e.rel);
        if (!located) return;
        const auto& [root_dir, path] = *located;
        // A link planted after the apply would carry a restore or a delete to a
        // file the setup never wrote.
        if (auto checked = check_no_links_under_root(root_dir, path);
            !checked && std::holds_alternative<PathError>(checked.error().error)) {
            // Only a PathError stops the entry here; after another kind of error, file_state still
            // judges the path.
            summary.kept_modified.push_back(path);
            return;
        }
        const FileState state = file_state(path, e.sha256);
        if (state == FileState::Edited) {
            summary.kept_modified.push_back(path);
            return;
        }
        // The file is now AsWritten or Absent. A replaced file that was deleted since the setup is
        // still restored, because the backup branch does not look at the state.
        switch (e.op) {
        case EntryOp::Update:
        case EntryOp::Overwrite:
            if (auto backup = usable_backup(setup_dir, e.backup)) {
                if (auto restored = restore_backup(*backup, path)) {
                    ++summary.restored;
                    reached_disk();
                } else {
                    // The entry is given up but the walk goes on. Callers read this counter to
                    // decide whether the backups must be kept.
                    ++summary.restores_failed;
                    if (!summary.first_failed_restore) summary.first_failed_restore = std::move(restored).error();
                }
            } else if (state == FileState::AsWritten) {
                remove(path, root_dir);
            }
            return;
        case EntryOp::Create:
        case EntryOp::KeepBoth:
            if (state == FileState::AsWritten) remove(path, root_dir);
            // Entries are recorded before their write, so a run that died in
            // between may have made the folders and nothing inside them.
            if (state == FileState::Absent) prune_empty_parents(path, root_dir);
            return;
        }
    }
};

// Deletes the file that was read and the one named after its recorded id,
// when that is another.
void remove_journal_files(const fs::path& setup_dir, const fs::path& read, std::string_view setup_id) {
    std::error_code ec;
    fs::remove(read, ec);
    if (journal_path(setup_dir, setup_id) != read) remove_setup_journal(setup_dir, setup_id);
}

}  // namespace

// Collects the folders in a set first, so ten entries in one folder cause one sweep rather than
// ten.
void remove_stale_writes(const ManifestRoots& roots, const std::vector<ManifestEntry>& entries) {
    std::set<fs::path> folders;
    for (const auto& e : entries) {
        auto root = roots.find(e.root);
        if (root == roots.end()) continue;
        auto path = join_relative(fs::path(root->second), e.rel);
        if (!path) continue;
        // Stricter than Walk::entry: whatever error the link check reports, the folder is skipped.
        if (!check_no_links_under_root(fs::path(root->second), path->parent_path())) continue;
        folders.insert(path->parent_path());
    }
    for (const auto& folder : folders) remove_stale_temp_files(folder);
}

namespace {

// Keeps the path the Journal was read from, because the file name need not match the recorded
// setup id and both have to be deleted later.
struct ReadJournal {
    fs::path file;
    Journal journal;
};

auto collect_journals(const fs::path& folder) -> std::vector<ReadJournal> {
    std::vector<ReadJournal> out;
    remove_stale_temp_files(folder);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    // The increment with an error code does not throw; a listing that breaks off still returns the
    // Journals found so far.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        // Hidden names are temporary files and copies; only the writer's own
        // names are Journals.
        if (name.starts_with('.') || !name.ends_with(persisted(PersistedFile::SetupJournal).name)) continue;
        auto bytes = read_persisted_file(PersistedFile::SetupJournal, it->path());
        if (!bytes || !*bytes) continue;
        auto journal = parse_journal(**bytes);
        if (!journal) continue;
        out.push_back(ReadJournal{it->path(), std::move(*journal)});
    }
    return out;
}

}  // namespace

// Climbs one folder per round. With root /r and deleted /r/a/b/f it tries /r/a/b, then /r/a, and
// ends at /r.
void prune_empty_parents(const fs::path& deleted, const fs::path& root) {
    fs::path current = deleted;
    for (;;) {
        fs::path folder = current.parent_path();
        // A bare file name has an empty parent and "/" is its own parent; without this test the
        // climb would not end there.
        if (folder.empty() || folder == current) return;
        if (same_path_components(folder, root) || !path_starts_with(folder, root)) return;
        struct stat st {};
        // Uses lstat so that a link to a folder is seen as a link and ends the climb.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        remove_lone_uuid(folder);
        // This is also the test for emptiness: rmdir refuses a folder that still holds something,
        // and then the folders above it must stay too.
        if (::rmdir(folder.c_str()) != 0) return;
        current = std::move(folder);
    }
}

// Gives the kinds' undo steps the same skipping rules as the file walk, protected paths included.
auto Undoing::locate(RootKind root, std::string_view rel) const -> std::optional<std::pair<fs::path, fs::path>> {
    return locate_record(roots, protected_paths, root, rel);
}

namespace {

// The kinds' own undo steps, then the recorded files newest first, then one
// flush of the font registry.
auto walk_recorded(const fs::path& setup_dir, FontRegistry& font_registry, const ProcessRunner* runner,
                   const ManifestRoots& roots, const std::vector<ManifestEntry>& entries,
                   const std::vector<FontEntry>& fonts, const std::vector<ActionEntry>& actions,
                   const std::set<fs::path>& protected_paths, const std::function<void()>& checkpoint)
    -> RollbackSummary {
    Walk walk{setup_dir, roots, protected_paths, checkpoint, {}};
    // Borrows walk.summary, so the walk must be created first and the kinds' counts land in the
    // summary that is returned.
    Undoing undoing{setup_dir, font_registry, runner, roots, fonts, actions, protected_paths, checkpoint, walk.summary};
    undo_kinds(undoing);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) walk.entry(*it);
    font_registry.flush();
    return std::move(walk.summary);
}

}  // namespace

auto walk_recorded_entries(const fs::path& setup_dir, FontRegistry& font_registry, const ManifestRoots& roots,
                           const std::vector<ManifestEntry>& entries, const std::vector<FontEntry>& fonts,
                           const std::set<fs::path>& protected_paths, const std::function<void()>& checkpoint)
    -> RollbackSummary {
    // Passes no runner and no actions, so recorded actions play no part in this variant.
    return walk_recorded(setup_dir, font_registry, nullptr, roots, entries, fonts, {}, protected_paths, checkpoint);
}

auto undo_recorded_setup(const fs::path& setup_dir, FontRegistry& font_registry, const ProcessRunner& runner,
                         const Manifest& manifest, const std::set<fs::path>& protected_paths,
                         const std::function<void()>& checkpoint) -> RollbackSummary {
    return walk_recorded(setup_dir, font_registry, &runner, manifest.roots, manifest.entries, manifest.fonts,
                         manifest.actions, protected_paths, checkpoint);
}

auto roll_back_interrupted_setups(const fs::path& setup_dir, FontRegistry& font_registry) -> std::uint32_t {
    std::uint32_t count = 0;
    for (const auto& [file, journal] : collect_journals(setup_dir / "journal")) {
        switch (journal.state) {
        case JournalState::Applying: {
            // Runs before the walk because a leftover temporary file would keep its folder from
            // being pruned as empty.
            remove_stale_writes(journal.roots, journal.entries);
            auto summary =
                walk_recorded_entries(setup_dir, font_registry, journal.roots, journal.entries, journal.fonts, {});
            std::error_code ec;
            // Happens even when restores failed, so the setup has no manifest while its Journal
            // waits for the next try.
            fs::remove(manifest_path(setup_dir, journal.setup_id), ec);
            // A replaced file that could not be put back exists only in the
            // backups: they and the Journal stay, and the next start tries again.
            if (summary.restores_failed > 0) continue;
            // Backups go before the Journal: if the run dies in between, the Journal is still
            // there and the next start repeats the rollback.
            remove_setup_backups(setup_dir, journal.setup_id);
            remove_journal_files(setup_dir, file, journal.setup_id);
            log::warn("plovan_core::setup", fmt::format("Einrichtung {} nach Abbruch zurückgerollt", journal.setup_id));
            ++count;
            break;
        }
        case JournalState::Undoing:
            // Manifest, backups and files stay as they are, and the setup does not add to the
            // count.
            remove_journal_files(setup_dir, file, journal.setup_id);
            break;
        }
    }
    if (count > 0) log::warn("plovan_core::setup", fmt::format("{} unterbrochene Einrichtung(en) zurückgerollt", count));
    return count;
}

}  // namespace pv
