/*
 * Turns install and removal journals into JSON text on disk and back. Both kinds share one pair of
 * templates, so they get the same text form and the same strict reading; the public functions only
 * choose the record type and the PersistedFile value. The path helpers put every name into one
 * ".staging" folder, so a writer and a later reader that pass the same root and id meet at the
 * same file.
 */
#include "core/install/journal.h"

#include "core/platform/atomic_write.h"
#include "core/platform/read_persisted.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

template <class T>
auto write_journal(const fs::path& path, const T& journal) -> std::expected<void, IoError> {
    std::string text = json::to_text(journal, json::Style::Indented);
    text += '\n';
    return write_atomic(path, text);
}

// The recovery at start reads these: a pipe or a huge file planted under
// ".staging" must neither hold the start nor fill the memory.
template <class T>
auto read_journal(PersistedFile file, const fs::path& path) -> std::optional<T> {
    auto text = read_persisted_file(file, path);
    // The outer test catches a failed read, the inner one a read that gave no text. Both end as
    // nullopt, so a caller cannot tell them apart.
    if (!text || !*text) return std::nullopt;
    auto options = persisted_reading(file);
    // Set after persisted_reading, so it holds whatever that returns for this kind of file. Two
    // "path" keys refuse the whole journal instead of letting one of them win.
    options.duplicates = json::Duplicates::Refuse;
    auto journal = json::from_text<T>(**text, options);
    if (!journal) return std::nullopt;
    return std::move(*journal);
}

}  // namespace

auto staging_area(const fs::path& programs_root) -> fs::path { return programs_root / ".staging"; }

auto install_journal_path(const fs::path& programs_root, std::string_view job_id) -> fs::path {
    return staging_area(programs_root) / persisted_name(PersistedFile::InstallJournal, job_id);
}

auto removal_journal_path(const fs::path& programs_root, std::string_view removal_id) -> fs::path {
    return staging_area(programs_root) / persisted_name(PersistedFile::RemovalJournal, removal_id);
}

auto removal_moved_path(const fs::path& programs_root, std::string_view removal_id) -> fs::path {
    return staging_area(programs_root) / (std::string(removal_id) + ".removing");
}

auto write_install_journal(const fs::path& path, const InstallJournal& journal) -> std::expected<void, IoError> {
    return write_journal(path, journal);
}

auto write_removal_journal(const fs::path& path, const RemovalJournal& journal) -> std::expected<void, IoError> {
    return write_journal(path, journal);
}

auto read_install_journal(const fs::path& path) -> std::optional<InstallJournal> {
    return read_journal<InstallJournal>(PersistedFile::InstallJournal, path);
}

auto read_removal_journal(const fs::path& path) -> std::optional<RemovalJournal> {
    return read_journal<RemovalJournal>(PersistedFile::RemovalJournal, path);
}

}  // namespace pv
