/*
 * Keeps what a rollback needs while a setup runs: a journal file that is replaced as a whole on
 * each write, and copies of the files about to be replaced. backup_path has to run before the
 * target is overwritten, because it reads the present content, stores it through a temp file and
 * returns the copy's relative path and digest. Writing and removing build their paths with the
 * same helpers, so both arrive at the same place. record_applied_setup then puts the record of an
 * applied setup into the state store.
 */
#include "core/setup/journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/error/path_error.h"
#include "core/log/log.h"
#include "core/platform/atomic_write.h"
#include "core/platform/read_file.h"
#include "core/platform/read_persisted.h"
#include "core/platform/rel_path.h"
#include "core/platform/temp_file.h"
#include "core/state/state_store.h"
#include "core/util/digest.h"
#include "core/util/try.h"

namespace pv {

namespace {

namespace fs = std::filesystem;

// The id becomes part of a path, and an unchecked one could hold separators, so a failing id is
// swapped for one fixed name.
auto guarded_id(std::string_view setup_id) -> std::string {
    return is_valid_setup_id(setup_id) ? std::string(setup_id) : std::string("_ungueltig");
}

auto content_digest(std::string_view content) -> std::string {
    Sha256 hasher;
    hasher.update(std::as_bytes(std::span(content.data(), content.size())));
    return hasher.finish_hex();
}

// A copy of a 600 file must not become readable by others, so the folder of a
// setup's copies is closed to everyone but the user.
auto ensure_private_dir(const fs::path& dir) -> std::expected<void, IoError> {
    // mkdir makes one level only, which is why backup_path creates the setup folder first, then
    // "backups", then the id's folder.
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return std::unexpected(io_error_with_op(IoOp::CreateDir, dir, SystemError::last_os_error()));
}

// The bits of the file being replaced; 600 when they cannot be read, which
// errs on the side of nobody else reading the copy.
auto permission_bits(const fs::path& path) -> std::uint32_t {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0600;
    // Keeps the nine rwx bits and drops the file type: 0100644 becomes 0644.
    return static_cast<std::uint32_t>(st.st_mode) & 0777;
}

}  // namespace

auto journal_path(const fs::path& setup_dir, std::string_view setup_id) -> fs::path {
    return setup_dir / "journal" / persisted_name(PersistedFile::SetupJournal, guarded_id(setup_id));
}

auto journal_text(const Journal& journal) -> std::string {
    auto text = json::to_text(journal, json::Style::Indented);
    text += '\n';
    return text;
}

auto parse_journal(std::string_view text) -> std::expected<Journal, std::string> {
    auto journal = json::from_text<Journal>(text, persisted_reading(PersistedFile::SetupJournal));
    if (!journal) return std::unexpected(journal.error().to_string());
    return std::move(*journal);
}

auto write_setup_journal(const fs::path& setup_dir, const Journal& journal) -> std::expected<void, IoError> {
    return write_atomic(journal_path(setup_dir, journal.setup_id), journal_text(journal));
}

void remove_setup_journal(const fs::path& setup_dir, std::string_view setup_id) {
    std::error_code ec;
    fs::remove(journal_path(setup_dir, setup_id), ec);
}

auto setup_backups_dir(const fs::path& setup_dir, std::string_view setup_id) -> fs::path {
    return setup_dir / "backups" / guarded_id(setup_id);
}

auto backup_path(const fs::path& setup_dir, std::string_view setup_id, RootKind root, std::string_view rel,
                 const fs::path& target) -> std::expected<BackupRef, IoError> {
    const std::string id = guarded_id(setup_id);
    std::string copy_rel = "backups/" + id + "/" + std::string(json::to_name(root)) + "/" + std::string(rel);
    auto copy = join_relative(setup_dir, copy_rel);
    // Settled before anything is read or created, so a rel that cannot be joined leaves the disk
    // untouched.
    if (!copy) {
        return std::unexpected(
            io_error_write(setup_backups_dir(setup_dir, id), SystemError::custom(EINVAL, std::string(path_error_text(copy.error())))));
    }

    // Reads the whole target into memory before the first folder is made. The same bytes are later
    // written and hashed, so copy and digest agree even if the target changes meanwhile.
    auto content = read_regular_file(target);
    if (!content) return std::unexpected(io_error_read(target, std::move(content).error().cause));
    // An empty result means that there is no file, which is an error here because nothing could be
    // backed up.
    if (!*content) return std::unexpected(io_error_read(target, SystemError::from_errno(ENOENT)));
    const std::uint32_t bits = permission_bits(target);

    std::error_code ec;
    fs::create_directories(setup_dir, ec);
    if (ec) return std::unexpected(io_error_with_op(IoOp::CreateDir, setup_dir, SystemError::from_error_code(ec)));
    PV_TRY_VOID(ensure_private_dir(setup_dir / "backups"));
    PV_TRY_VOID(ensure_private_dir(setup_backups_dir(setup_dir, id)));
    const fs::path folder = copy->parent_path();
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error_with_op(IoOp::CreateDir, folder, SystemError::from_error_code(ec)));

    // The temp file sits in the copy's own folder, so that giving it its final name stays within
    // one file system.
    auto temp = create_temp_file(folder);
    if (!temp) return std::unexpected(io_error_write(folder, std::move(temp).error()));
    if (auto written = append_temp_file(*temp, std::as_bytes(std::span((*content)->data(), (*content)->size()))); !written)
        return std::unexpected(io_error_write(*copy, std::move(written).error()));
    if (auto finished = finish_temp_file(*temp, bits); !finished)
        return std::unexpected(io_error_write(*copy, std::move(finished).error()));
    // The name is claimed only once content and bits are complete, so a failure before this leaves
    // no partial copy under it.
    auto placed = claim_name(*temp, *copy);
    if (!placed) return std::unexpected(io_error_with_op(IoOp::Rename, *copy, std::move(placed).error()));

    switch (*placed) {
    case Placement::Placed:
        return BackupRef{std::move(copy_rel), content_digest(**content)};
    case Placement::Taken: {
        // An earlier step of this run replaced the same file: its copy holds the
        // content from before the run, the target now holds the run's own.
        auto first = read_regular_file(*copy);
        if (!first) return std::unexpected(io_error_read(*copy, std::move(first).error().cause));
        if (!*first) return std::unexpected(io_error_read(*copy, SystemError::from_errno(ENOENT)));
        // The digest has to describe the copy that was kept, not the content read from the target
        // above.
        return BackupRef{std::move(copy_rel), content_digest(**first)};
    }
    }
    // Each case returns; a new Placement value needs its own case, as reaching this line is
    // undefined behaviour.
    std::unreachable();
}

void remove_setup_backups(const fs::path& setup_dir, std::string_view setup_id) {
    if (!is_valid_setup_id(setup_id)) return;
    std::error_code ec;
    fs::remove_all(setup_backups_dir(setup_dir, setup_id), ec);
}

void record_applied_setup(StateStore& state, StoredSetup setup) {
    auto saved = state.change([&](PersistedState& s) {
        // Erases first: done after the push, it would delete the new record too, since both carry
        // the same id.
        std::erase_if(s.setups, [&](const StoredSetup& old) { return old.setup_id == setup.setup_id; });
        s.setups.push_back(setup);
    });
    if (!saved) log::warn("plovan_core::setup", fmt::format("state.json nicht gespeichert: {}", io_error_text(saved.error())));
}

}  // namespace pv
