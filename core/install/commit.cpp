/*
 * Swaps a prepared folder into the programs folder, takes an installed folder out again, and at
 * start-up completes or undoes whichever of the two was cut short. Both operations write a journal
 * before the first rename, then move folders, then change the state store, and drop the journal
 * near the end, so a journal found on disk stands for work not known to be complete. Recovery
 * checks the paths in each journal against the programs folder before acting, then decides from
 * the journal's state and from which folders exist. It empties the whole staging area, so it must
 * not run while an install is using it.
 */
#include "core/install/commit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform/file_io.h"
#include "core/platform/processes.h"
#include "core/platform/remove_forced.h"
#include "core/platform/under_root.h"
#include "core/util/persisted_files.h"
#include "core/util/uuid.h"
#include "core/util/try.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// An empty observer is allowed and is the default; calling an empty std::function would throw,
// hence the test.
void notify(const StepObserver& observer, int step) {
    if (observer) observer(step);
}

// Asks about the end of a link, so a dangling link counts as missing. Steps that must see the link
// itself use symlink_status instead.
auto exists_following(const fs::path& p) -> bool {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

// A clock set before 1970 yields 0 instead of a negative number, because is_old_sibling accepts
// nothing but digits after ".old-".
auto unix_seconds() -> std::int64_t {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s < 0 ? 0 : s;
}

// "/p/Tool" at second 1700000000 becomes "/p/Tool.old-1700000000". The result is a sibling, so
// moving there stays within one parent folder, and recovery can find it by name alone.
auto old_dir_for(const fs::path& target, std::int64_t seconds) -> fs::path {
    const fs::path name = target.filename();
    return target.parent_path() / (name.string() + ".old-" + std::to_string(seconds));
}

// The rename's failure in the form the steps below compare and report; none
// when it worked.
auto renamed(const fs::path& from, const fs::path& to) -> std::error_code {
    auto done = rename_entry(from, to);
    // The system category lets a raw errno compare equal to std::errc values; the removal relies
    // on that for cross_device_link.
    return done ? std::error_code{} : std::error_code(done.error().code(), std::system_category());
}

auto rename_error(const fs::path& path, const std::error_code& ec) -> InstallError {
    return InstallError(io_error_with_op(IoOp::Rename, path, SystemError::from_error_code(ec)));
}

// Replaces a record of the same id instead of adding a second one, so recovery may repeat the call
// for an install that was already recorded.
void record_installation(PersistedState& s, const StoredInstallation& installation) {
    std::erase_if(s.installations, [&](const StoredInstallation& i) { return i.id == installation.id; });
    s.installations.push_back(installation);
    // try_emplace leaves an existing choice alone: the program's first installation becomes the
    // preferred one, later ones do not displace it.
    s.preferred.try_emplace(installation.program_id, installation.id);
}

// Drops the preferred entry along with the record, so none is left pointing at an unknown id. No
// other installation of the program is chosen in its place.
void forget_installation(PersistedState& s, const std::string& id) {
    std::erase_if(s.installations, [&](const StoredInstallation& i) { return i.id == id; });
    std::erase_if(s.preferred, [&](const auto& entry) { return entry.second == id; });
}

// Hands out a copy, so the result stays valid after the read callback has ended and the state has
// changed.
auto find_record(const StateStore& state, const std::string& id) -> std::optional<StoredInstallation> {
    return state.read([&](const PersistedState& s) -> std::optional<StoredInstallation> {
        for (const auto& i : s.installations)
            if (i.id == id) return i;
        return std::nullopt;
    });
}

// Compares text only: "/p/a/../b" equals "/p/b" even if neither exists, but links are not resolved
// and a trailing slash makes a difference.
auto same_path(const fs::path& a, const fs::path& b) -> bool { return a.lexically_normal() == b.lexically_normal(); }

// The canonical programs folder and the rule every journal path must meet: it
// resolves below that folder, is not the folder itself and not in the staging area.
struct ProgramsFolder {
    fs::path root;
    fs::path canonical;

    // With the root "/p", neither "/p" nor "/p/.staging/x" is held, while "/p/Tool" is if it
    // resolves. Recovery asks this before it deletes or renames at a path that came from a file or
    // a record.
    auto holds(const fs::path& p) const -> bool {
        if (p.empty() || !p.is_absolute()) return false;
        auto resolved = resolve_under_root(root, p);
        if (!resolved) return false;
        // The comparison uses the canonical root because the resolved path has its links replaced;
        // the root as given could differ in spelling alone.
        return *resolved != canonical && !path_within(canonical / ".staging", *resolved);
    }
};

// Turns a journal's file name back into its id: "ab-x.json" with the suffix "-x.json" gives "ab".
// A name that is nothing but the suffix gives none, so an id is never empty.
auto name_before(const fs::path& entry, std::string_view suffix) -> std::optional<std::string> {
    const std::string name = entry.filename().string();
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return std::nullopt;
    return name.substr(0, name.size() - suffix.size());
}

// Accepts just the names old_dir_for can produce: for "Tool", "Tool.old-17" passes, "Tool.old-"
// and "Tool.old-17b" do not. Recovery may delete this folder, so a looser match could hit
// unrelated content.
auto is_old_sibling(const fs::path& old_dir, const fs::path& target) -> bool {
    if (!same_path(old_dir.parent_path(), target.parent_path())) return false;
    const std::string prefix = target.filename().string() + ".old-";
    const std::string name = old_dir.filename().string();
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// Derives the staging folder again from the journal's file name instead of believing its content,
// and requires target and record to name the same folder. A commit is therefore recoverable only
// if its staging folder is the staging area's child named after the id in the journal's file name.
auto valid_install_journal(const ProgramsFolder& programs, const fs::path& file, const InstallJournal& j) -> bool {
    const auto id = name_before(file, persisted(PersistedFile::InstallJournal).name);
    if (!id || !same_path(fs::path(j.staging_dir), staging_area(programs.root) / *id)) return false;
    const fs::path target(j.target_dir);
    if (!programs.holds(target) || !same_path(target, fs::path(j.installation.path))) return false;
    return !j.old_dir || is_old_sibling(fs::path(*j.old_dir), target);
}

auto valid_removal_journal(const ProgramsFolder& programs, const fs::path& file, const RemovalJournal& j,
                           const std::optional<StoredInstallation>& record) -> bool {
    const auto id = name_before(file, persisted(PersistedFile::RemovalJournal).name);
    if (!id) return false;
    if (j.moved && !same_path(fs::path(*j.moved), removal_moved_path(programs.root, *id))) return false;
    if (!programs.holds(fs::path(j.path))) return false;
    // No record means the state was already saved without it, so there is nothing left to compare
    // and the journal alone decides.
    return !record || same_path(fs::path(record->path), fs::path(j.path));
}

// For files whose loss or survival must not fail the operation; a journal that stays behind is
// looked at again by the next recovery.
void remove_file_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Tidies the folder that held the installation, but never the programs folder itself, and does
// nothing when that folder is unknown. fs::remove refuses a folder that is not empty, so content
// arriving after the test survives.
void remove_empty_parent(const StoredInstallation& record) {
    const fs::path parent = fs::path(record.path).parent_path();
    if (parent.empty() || !record.programs_root || same_path(parent, fs::path(*record.programs_root))) return;
    std::error_code ec;
    if (fs::is_directory(parent, ec) && fs::is_empty(parent, ec)) fs::remove(parent, ec);
}

// Finishes a removal whose record may still be in the state.
auto finish_removal(const RemovalJournal& journal, const fs::path& file, const fs::path& programs_root,
                    StateStore& state, const MarkManifests& mark) -> std::expected<void, InstallError> {
    // The record goes before the folder. If the process stops in between, the journal remains, the
    // next run finds no record and goes straight on to the deletion.
    if (auto record = find_record(state, journal.installation_id)) {
        // Marking needs the record, so it comes before forgetting it. A stop before the state is
        // saved makes the next start mark again; the callback has to tolerate being repeated.
        if (mark) mark(*record);
        if (auto saved = state.change([&](PersistedState& s) { forget_installation(s, journal.installation_id); });
            !saved)
            return std::unexpected(InstallError(saved.error()));
    }
    (void)remove_dir_forced(journal.moved ? fs::path(*journal.moved) : fs::path(journal.path));
    remove_file_quietly(file);
    // The parent is taken from the journal, since the record may be long gone by now.
    const fs::path parent = fs::path(journal.path).parent_path();
    std::error_code ec;
    if (!same_path(parent, programs_root) && fs::is_directory(parent, ec) && fs::is_empty(parent, ec))
        fs::remove(parent, ec);
    return {};
}

}  // namespace

// Up to the swap, an error moves the earlier folder back to the target. After the swap nothing is
// rolled back: the journal stays and the next recovery carries the install forward. The observer
// gets steps 3 to 9, with 4 and 8 sent only when there was earlier content.
auto commit_install(const CommitTarget& target, const fs::path& staging_dir, const StoredInstallation& installation,
                    StateStore& state, const StepObserver& observer) -> std::expected<void, InstallError> {
    const fs::path journal_path = install_journal_path(target.programs_root, target.job_id);
    const fs::path& dir = target.target_dir;
    std::optional<fs::path> old_dir;
    if (exists_following(dir)) {
        // Checked before anything is written, so a refusal leaves no journal and no moved folder
        // behind.
        if (program_running_in(dir)) return std::unexpected(InstallError::ProgramRunning{});
        old_dir = old_dir_for(dir, unix_seconds());
    }
    // The aside name is fixed and journaled before that folder exists. Recovery therefore looks on
    // disk whether the move took place and does not conclude it from the name.
    InstallJournal journal{.state = "extracting",
                           .staging_dir = staging_dir.string(),
                           .target_dir = dir.string(),
                           .old_dir = old_dir ? std::optional(old_dir->string()) : std::nullopt,
                           .installation = installation};
    if (auto written = write_install_journal(journal_path, journal); !written)
        return std::unexpected(InstallError(written.error()));
    notify(observer, 3);

    std::error_code ec;
    if (old_dir) {
        ec = renamed(dir, *old_dir);
        // Nothing has moved yet, so there is nothing to put back.
        if (ec) return std::unexpected(rename_error(dir, ec));
        notify(observer, 4);
    }
    // Its own failure is ignored: the journal still names the old folder, and recovery tries the
    // same rename when the target is missing.
    auto move_back = [&] {
        if (old_dir) (void)rename_entry(*old_dir, dir);
    };
    // By now the target should be free. Whatever appeared there since the first check is not part
    // of this install and must not be replaced by the swap.
    if (exists_following(dir)) {
        move_back();
        return std::unexpected(InstallError(
            io_error_with_op(IoOp::Rename, dir, SystemError::custom(EEXIST, "Ziel existiert schon"))));
    }
    // A rename cannot create missing parents, as needed for the first install in a nested folder.
    // A parent that already exists is no error.
    fs::create_directories(dir.parent_path(), ec);
    if (ec) {
        move_back();
        return std::unexpected(
            InstallError(io_error_with_op(IoOp::CreateDir, dir.parent_path(), SystemError::from_error_code(ec))));
    }
    ec = renamed(staging_dir, dir);
    if (ec) {
        move_back();
        return std::unexpected(rename_error(staging_dir, ec));
    }
    notify(observer, 5);

    // From here on recovery only moves forward. Should this write fail, the journal still says
    // "extracting", and recovery recognises the swap by the missing staging folder and the present
    // target.
    journal.state = "renamed";
    if (auto written = write_install_journal(journal_path, journal); !written)
        return std::unexpected(InstallError(written.error()));
    notify(observer, 6);

    // The new folder is already in place when its record is saved, so the state does not name a
    // folder that is still being moved in.
    if (auto saved = state.change([&](PersistedState& s) { record_installation(s, installation); }); !saved)
        return std::unexpected(InstallError(saved.error()));
    notify(observer, 7);

    // The earlier content is given up only once the new record is saved. A failed deletion does
    // not fail the install; the last pass of recovery tries again.
    if (old_dir) {
        (void)remove_dir_forced(*old_dir);
        notify(observer, 8);
    }
    // Going last, the journal covers the cleanup too: a stop before this line makes recovery find
    // an equal record, add nothing and delete the old folder.
    remove_file_quietly(journal_path);
    notify(observer, 9);
    return {};
}

// For the job "7" this removes the given staging folder and "7-mnt" in the staging area. Failures
// are ignored, as recovery sweeps up what stays.
void clear_staging(const fs::path& programs_root, const fs::path& staging_dir, std::string_view job_id) {
    (void)remove_dir_forced(staging_dir);
    (void)remove_dir_forced(staging_area(programs_root) / (std::string(job_id) + "-mnt"));
}

// A folder that is already gone is not an error: the record is still forgotten, and no journal is
// written because there is nothing to move or delete.
auto delete_installation_files(const StoredInstallation& record, StateStore& state, const MarkManifests& mark,
                               const StepObserver& observer) -> std::expected<void, InstallError> {
    // Without the programs folder there is no boundary to hold the path against and no staging
    // area for the journal.
    if (!record.programs_root) {
        return std::unexpected(
            InstallError(InstallError::InvalidInput{"installationId", "Programmordner der Installation unbekannt"}));
    }
    const fs::path root(*record.programs_root);
    const fs::path path(record.path);
    if (program_running_in(path)) return std::unexpected(InstallError::ProgramRunning{});

    auto resolved = resolve_under_root(root, path);
    std::optional<fs::path> folder;
    if (!resolved) {
        // A path rule was broken, which is distinct from a failed lookup: the folder is not below
        // the programs folder, so it is left alone and the record stays.
        if (const auto* rule = std::get_if<PathError>(&resolved.error().error)) {
            return std::unexpected(InstallError(io_error_with_op(
                IoOp::Remove, path,
                SystemError::custom(EXDEV, "außerhalb des verwalteten Ordners: " + std::string(path_error_text(*rule))))));
        }
        const auto& io = std::get<IoError>(resolved.error().error);
        // ENOENT alone means the folder has vanished; `folder` stays empty and the removal goes on
        // with the record. Other errors leave open what is there, so they stop it.
        if (io.source.code() != ENOENT) return std::unexpected(InstallError(io));
    } else {
        std::error_code ec;
        const fs::path canonical = fs::canonical(root, ec);
        if (ec) {
            return std::unexpected(
                InstallError(io_error_with_op(IoOp::Metadata, root, SystemError::from_error_code(ec))));
        }
        // Deleting the root would take the other installations and the staging area with it.
        if (*resolved == canonical) {
            return std::unexpected(InstallError(io_error_with_op(
                IoOp::Remove, path, SystemError::custom(EINVAL, "der verwaltete Ordner selbst wird nie gelöscht"))));
        }
        if (fs::exists(fs::symlink_status(*resolved, ec))) folder = *resolved;
    }

    // A fresh id for each removal keeps its journal and its moved folder apart from those of an
    // earlier, unfinished one.
    const std::string removal_id = random_uuid_v4();
    const fs::path journal_path = removal_journal_path(root, removal_id);
    RemovalJournal journal{.installation_id = record.id, .path = record.path, .moved = std::nullopt};
    if (folder) {
        // Moved out of sight first, so a crash never leaves a half-deleted
        // folder under a record: the next start finishes from the journal.
        const fs::path moved = removal_moved_path(root, removal_id);
        // Written before the rename, so a crash on either side of it can be told apart: recovery
        // checks which of the two paths exists.
        journal.moved = moved.string();
        if (auto written = write_removal_journal(journal_path, journal); !written)
            return std::unexpected(InstallError(written.error()));
        notify(observer, 1);
        std::error_code ec;
        ec = renamed(*folder, moved);
        if (ec == std::errc::cross_device_link) {
            // The journal must stop naming a moved folder. Otherwise recovery would see that
            // folder missing and the original present, take it that nothing had begun, and drop
            // the journal with the deletion half done.
            journal.moved = std::nullopt;
            if (auto written = write_removal_journal(journal_path, journal); !written) {
                remove_file_quietly(journal_path);
                return std::unexpected(InstallError(written.error()));
            }
        } else if (ec) {
            // The folder is still in its place, so the removal is called off and no journal may
            // ask for it later.
            remove_file_quietly(journal_path);
            return std::unexpected(rename_error(*folder, ec));
        }
        notify(observer, 2);
    }

    if (mark) mark(record);
    notify(observer, 3);
    if (auto saved = state.change([&](PersistedState& s) { forget_installation(s, record.id); }); !saved) {
        // The record is still in the state, so its folder goes back to where the record says. If
        // that rename fails too, the journal is kept and the next start finishes the removal.
        if (folder && journal.moved) {
            if (rename_entry(fs::path(*journal.moved), *folder)) remove_file_quietly(journal_path);
        }
        return std::unexpected(InstallError(saved.error()));
    }
    notify(observer, 4);

    if (folder) {
        const fs::path doomed = journal.moved ? fs::path(*journal.moved) : *folder;
        // The record is already forgotten, so this error leaves the journal in place; through it
        // the next start can still find and delete the rest.
        if (auto removed = remove_dir_forced(doomed); !removed) return std::unexpected(InstallError(removed.error()));
        notify(observer, 5);
        remove_file_quietly(journal_path);
        notify(observer, 6);
    }
    remove_empty_parent(record);
    return {};
}

// Fails when the programs folder or its staging area cannot be read or the state cannot be saved;
// journals not yet dealt with then wait for the next start. The report counts staging folders
// dropped, old folders put back and records added.
auto recover_installs(const fs::path& programs_root, StateStore& state, const MarkManifests& mark)
    -> std::expected<RecoveryReport, InstallError> {
    RecoveryReport report;
    std::error_code ec;
    const ProgramsFolder programs{programs_root, fs::canonical(programs_root, ec)};
    if (ec) return std::unexpected(InstallError(io_error_with_op(IoOp::Metadata, programs_root,
                                                                  SystemError::from_error_code(ec))));
    const fs::path area = staging_area(programs_root);
    // A link in place of the staging area is not followed: whatever it points
    // to is not ours to empty.
    if (fs::is_directory(fs::symlink_status(area, ec))) {
        // The area is listed completely before anything is changed, so deletions do not disturb
        // the iteration and each kind can be handled in its own turn.
        std::vector<fs::path> removals, journals, others;
        fs::directory_iterator it(area, ec);
        if (ec) return std::unexpected(InstallError(io_error_with_op(IoOp::Read, area, SystemError::from_error_code(ec))));
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path p = it->path();
            const std::string name = p.filename().string();
            // Journals are told by the end of their file name. Other entries, further .json files
            // included, end up in `others` and are deleted below.
            if (p.extension() == ".json" && name.ends_with(persisted(PersistedFile::RemovalJournal).name)) removals.push_back(p);
            else if (p.extension() == ".json" && name.ends_with(persisted(PersistedFile::InstallJournal).name)) journals.push_back(p);
            else others.push_back(p);
        }

        for (const auto& file : removals) {
            const auto journal = read_removal_journal(file);
            const auto record = journal ? find_record(state, journal->installation_id) : std::nullopt;
            if (!journal || !valid_removal_journal(programs, file, *journal, record)) {
                // The journal's paths are not acted upon. Anything it left directly in the staging
                // area is still swept with the other entries.
                remove_file_quietly(file);
                continue;
            }
            const bool moved_exists = journal->moved && fs::exists(fs::symlink_status(fs::path(*journal->moved), ec));
            const bool path_exists = fs::exists(fs::symlink_status(fs::path(journal->path), ec));
            // If both paths are gone, or the moved one exists, the removal is completed. Only a
            // named but absent moved folder beside an intact original proves that the rename never
            // ran.
            if (journal->moved && !moved_exists && path_exists) {
                remove_file_quietly(file);  // nothing was moved yet
                continue;
            }
            PV_TRY_VOID(finish_removal(*journal, file, programs.root, state, mark));
        }

        for (const auto& file : journals) {
            const auto journal = read_install_journal(file);
            if (!journal || !valid_install_journal(programs, file, *journal)) {
                remove_file_quietly(file);
                continue;
            }
            const fs::path target(journal->target_dir);
            // A crash between the rename into place and the "renamed" journal
            // leaves "extracting" with the staging folder gone and the new folder
            // at the target (its old folder, if any, still aside): that commit
            // is finished too, instead of leaving the folder unrecorded.
            const bool moved_in = journal->state == "extracting" && !exists_following(fs::path(journal->staging_dir)) &&
                                  exists_following(target) &&
                                  (!journal->old_dir || exists_following(fs::path(*journal->old_dir)));
            // Even a "renamed" journal needs its target: without the folder no record is made, and
            // the old content is brought back if it still exists.
            if ((journal->state == "renamed" || moved_in) && exists_following(target)) {
                // A reinstall keeps the id: a record of that id that is not the
                // journal's own describes the folder that was just replaced.
                if (find_record(state, journal->installation.id) != journal->installation) {
                    if (auto saved = state.change([&](PersistedState& s) { record_installation(s, journal->installation); });
                        !saved)
                        return std::unexpected(InstallError(saved.error()));
                    ++report.recorded;
                }
                if (journal->old_dir) (void)remove_dir_forced(fs::path(*journal->old_dir));
            } else {
                if (journal->old_dir && exists_following(fs::path(*journal->old_dir))) {
                    // Old folder aside and target empty: the process stopped between the two
                    // renames, so the old content returns to its place.
                    if (!exists_following(target)) {
                        if (rename_entry(fs::path(*journal->old_dir), target)) ++report.restored;
                    } else {
                        (void)remove_dir_forced(fs::path(*journal->old_dir));
                    }
                }
                // What was unpacked but never swapped in is discarded; the install has to be
                // started anew.
                if (exists_following(fs::path(journal->staging_dir))) {
                    (void)remove_dir_forced(fs::path(journal->staging_dir));
                    ++report.cleaned;
                }
            }
            remove_file_quietly(file);
        }

        for (const auto& entry : others) {
            const auto status = fs::status(entry, ec);
            // Folders settled through their journals were listed earlier too; they are gone by now
            // and end here.
            if (ec || !fs::exists(status)) {
                // A dangling link is still an entry of ours to drop.
                if (fs::is_symlink(fs::symlink_status(entry, ec))) remove_file_quietly(entry);
                continue;
            }
            // Asks about the entry itself: a link to a folder goes to the other branch, where only
            // the link is removed and not what it points to.
            if (fs::is_directory(fs::symlink_status(entry, ec))) {
                (void)remove_dir_forced(entry);
                ++report.cleaned;
            } else {
                remove_file_quietly(entry);
            }
        }
    }

    // Catches old folders that no journal speaks for any more, such as one whose deletion failed
    // at the end of a commit. The list is copied out, so the disk work happens outside the read
    // callback.
    const auto installations = state.read([](const PersistedState& s) { return s.installations; });
    for (const auto& installation : installations) {
        const fs::path path(installation.path);
        if (!programs.holds(path)) continue;
        const fs::path name = path.filename();
        // A path ending in a slash has an empty file name; the prefix would shrink to ".old-" and
        // no longer belong to one installation.
        if (name.empty() || name == "." || name == "..") continue;
        const std::string prefix = name.string() + ".old-";
        std::vector<fs::path> olds;
        std::error_code list_ec;
        for (fs::directory_iterator it(path.parent_path(), list_ec), end; !list_ec && it != end; it.increment(list_ec)) {
            if (it->path().filename().string().starts_with(prefix)) olds.push_back(it->path());
        }
        for (const auto& old : olds) {
            // Asked anew for each leftover: with two of them and no folder at the path, the first
            // one listed is restored, and the second then finds the path taken and is deleted.
            if (!exists_following(path)) {
                if (rename_entry(old, path)) ++report.restored;
            } else {
                (void)remove_dir_forced(old);
            }
        }
    }
    return report;
}

}  // namespace pv
