#include "core/install/journal.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/platform/atomic_write.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

template <class T>
auto write_journal(const fs::path& path, const T& journal) -> std::expected<void, IoError> {
    std::string text = json::to_text(journal, json::Style::Indented);
    text += '\n';
    return write_atomic(path, text);
}

template <class T>
auto read_journal(const fs::path& path) -> std::optional<T> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return std::nullopt;
    json::DecodeOptions options;
    options.duplicates = json::Duplicates::Refuse;
    auto journal = json::from_text<T>(text, options);
    if (!journal) return std::nullopt;
    return std::move(*journal);
}

}  // namespace

auto staging_area(const fs::path& programs_root) -> fs::path { return programs_root / ".staging"; }

auto install_journal_path(const fs::path& programs_root, std::string_view job_id) -> fs::path {
    return staging_area(programs_root) / (std::string(job_id) + ".journal.json");
}

auto removal_journal_path(const fs::path& programs_root, std::string_view removal_id) -> fs::path {
    return staging_area(programs_root) / (std::string(removal_id) + ".removal.json");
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
    return read_journal<InstallJournal>(path);
}

auto read_removal_journal(const fs::path& path) -> std::optional<RemovalJournal> {
    return read_journal<RemovalJournal>(path);
}

}  // namespace pv
