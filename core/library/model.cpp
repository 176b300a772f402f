/*
 * Reads and writes the library file of a root and derives a default library name from its folder.
 * Reading keeps three outcomes apart: a record, no file, and an error.
 */
#include "core/library/model.h"

#include <cerrno>

#include "core/library/small_file.h"
#include "core/platform/atomic_write.h"
#include "core/platform/read_persisted.h"
#include "core/util/path_text.h"
#include "core/util/unicode.h"

namespace pv {

auto read_library_file(const std::filesystem::path& root)
    -> std::expected<std::optional<LibraryFile>, LibraryError> {
    const auto path = root / ".plovan" / persisted_name(PersistedFile::LibraryFile);
    auto bytes = read_small_regular_file(PersistedFile::LibraryFile, path);
    if (!bytes) return std::unexpected(LibraryError(io_error_read(path, std::move(bytes).error())));
    if (!bytes->has_value()) return std::optional<LibraryFile>();
    auto file = json::from_text<LibraryFile>(**bytes, persisted_reading(PersistedFile::LibraryFile));
    // Malformed JSON is reported as a read error with EINVAL, carrying the parser's text.
    if (!file)
        return std::unexpected(
            LibraryError(io_error_read(path, SystemError::custom(EINVAL, file.error().to_string()))));
    // Refused rather than read in part, since a later save would write the file back in this
    // version's form.
    if (file->format_version > 1)
        return std::unexpected(
            LibraryError(LibraryError::InvalidInput{persisted_name(PersistedFile::LibraryFile), "Die Bibliothek stammt von einer neueren App-Version"}));
    return std::optional<LibraryFile>(std::move(*file));
}

auto write_library_file(const std::filesystem::path& path, const LibraryFile& file) -> std::expected<void, IoError> {
    return write_atomic(path, library_json_text(file));
}

auto default_library_name(const std::filesystem::path& root) -> std::string {
    const auto components = path_components(root);
    if (components.empty()) return "Plovan";
    const std::string& last = components.back();
    // Such components name no folder: "/" gives "Plovan", while "/data/Logos" gives "Logos".
    if (last == "/" || last == ".." || last == ".") return "Plovan";
    return lossy_utf8(last);
}

}  // namespace pv
