/*
 * Keeps the user's description of a library file in a JSON file of its own below the root, and
 * converts between that stored form and the metadata the library works with. Reading takes a
 * finished path, which sidecar_path computes, while writing takes the root and the relative path,
 * because the write is carried out relative to the root. The two ways of forming the location must
 * name the same file, or a written sidecar would not be found again.
 */
#include "core/library/sidecar.h"

#include <cerrno>

#include "core/library/small_file.h"
#include "core/platform/read_persisted.h"
#include "core/platform/under_root.h"

namespace pv {

// Whatever is not a PathError is taken to be an IoError; std::get would throw on a third kind.
auto library_error_from_fs(FsError error) -> LibraryError {
    if (const auto* rule = std::get_if<PathError>(&error.error)) return LibraryError(*rule);
    return LibraryError(std::get<IoError>(std::move(error.error)));
}

// For "a/b/c.png" the loop joins "a" and "b" as folders and hands only "c.png" to persisted_name.
// A segment cut at "/" cannot start with one, so joining it never discards the path built so far.
auto sidecar_path(const std::filesystem::path& root, std::string_view rel_path) -> std::filesystem::path {
    auto path = root / ".plovan" / "meta";
    std::size_t start = 0;
    for (;;) {
        const auto slash = rel_path.find('/', start);
        if (slash == std::string_view::npos) {
            path /= persisted_name(PersistedFile::Sidecar, rel_path.substr(start));
            return path;
        }
        path /= std::string(rel_path.substr(start, slash - start));
        start = slash + 1;
    }
}

auto read_sidecar(const std::filesystem::path& path) -> std::expected<std::optional<SidecarFile>, IoError> {
    auto bytes = read_small_regular_file(PersistedFile::Sidecar, path);
    if (!bytes) return std::unexpected(io_error_read(path, std::move(bytes).error()));
    // A missing file is a success with an empty value, so callers can tell "not described yet"
    // from a sidecar that could not be read.
    if (!bytes->has_value()) return std::optional<SidecarFile>();
    auto sidecar = json::from_text<SidecarFile>(**bytes, persisted_reading(PersistedFile::Sidecar));
    // A parse failure is reported as EINVAL with the parser's text, which leaves callers a single
    // error type to handle.
    if (!sidecar) return std::unexpected(io_error_read(path, SystemError::custom(EINVAL, sidecar.error().to_string())));
    return std::optional<SidecarFile>(std::move(*sidecar));
}

auto write_sidecar(const std::filesystem::path& root, std::string_view rel_path, const SidecarFile& sidecar)
    -> std::expected<void, LibraryError> {
    std::string target = ".plovan/meta/";
    // Here persisted_name gets the whole relative path, slashes included, unlike in sidecar_path.
    target += persisted_name(PersistedFile::Sidecar, rel_path);
    auto written = write_atomic_under_root(root, target, library_json_text(sidecar));
    if (!written) return std::unexpected(library_error_from_fs(std::move(written).error()));
    return {};
}

auto sidecar_from_meta(std::string id, const SidecarMeta& meta, std::optional<std::string> content_sha256)
    -> SidecarFile {
    // The values are matched to the fields by position. Reordering SidecarFile without this list
    // would still compile wherever the types agree, and would mix up the data.
    return SidecarFile{1,
                       std::move(id),
                       meta.title,
                       meta.tags,
                       meta.collection,
                       meta.author,
                       meta.status,
                       meta.notes,
                       meta.colors,
                       meta.print_profile_id,
                       meta.garment_color_ids,
                       meta.created_at,
                       meta.updated_at,
                       std::move(content_sha256)};
}

// The id and the content digest are dropped, so a caller that writes the metadata back has to
// supply them to sidecar_from_meta again. The order of the values matters here too.
auto meta_from_sidecar(const SidecarFile& s) -> SidecarMeta {
    return SidecarMeta{s.title,  s.tags,   s.collection,       s.author,           s.status,    s.notes,
                       s.colors, s.print_profile_id, s.garment_color_ids, s.created_at, s.updated_at};
}

}  // namespace pv
