#include "core/library/import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>

#include "core/library/sidecar.h"
#include "core/platform/file_io.h"
#include "core/platform/guards.h"
#include "core/platform/read_file.h"
#include "core/platform/rel_path.h"
#include "core/platform/temp_file.h"
#include "core/platform/under_root.h"
#include "core/util/digest.h"
#include "core/util/time.h"
#include "core/util/try.h"
#include "core/util/unicode.h"
#include "core/util/uuid.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_import_prefix = ".plovan-import-";
constexpr std::string_view k_not_shown =
    "`{}` würde in der Bibliothek nicht angezeigt (versteckter Ordner oder ausgeblendeter Dateiname)";

auto invalid(std::string_view field, std::string reason) -> LibraryError {
    return LibraryError(LibraryError::InvalidInput{std::string(field), std::move(reason)});
}

auto default_folder(EntryKind kind) -> std::string_view {
    switch (kind) {
    case EntryKind::Model3d:
        return "3D";
    case EntryKind::Font:
        return "Schriften";
    case EntryKind::Palette:
        return "Paletten";
    case EntryKind::Image:
    case EntryKind::Vector:
    case EntryKind::Video:
    case EntryKind::Audio:
    case EntryKind::Document:
    case EntryKind::Other:
        return "Motive";
    }
    return "Motive";
}

// White space is trimmed before the slashes, so " /Motive/ " names Motive.
auto import_folder(const std::optional<std::string>& subfolder, EntryKind kind) -> std::string {
    if (subfolder) {
        auto text = trim_white_space(*subfolder);
        if (!text.empty()) {
            while (!text.empty() && text.front() == '/') text.remove_prefix(1);
            while (!text.empty() && text.back() == '/') text.remove_suffix(1);
            return std::string(text);
        }
    }
    return std::string(default_folder(kind));
}

struct Copy {
    TempFile temp;
    std::string digest;
};

// The source's bytes in a new hidden file in the held folder of `target`,
// hashed on the way and flushed. The file goes again when the copy fails.
auto copy_beside(const fs::path& source, const HeldFolder& folder, const fs::path& target)
    -> std::expected<Copy, LibraryError> {
    auto opened = open_regular_file(source);
    if (!opened) return std::unexpected(LibraryError(io_error_read(source, std::move(opened).error().cause)));
    if (!*opened) return std::unexpected(LibraryError(io_error_read(source, SystemError::from_errno(ENOENT))));
    const RegularFile& file = **opened;
    auto temp = create_temp_file_in(folder.fd.get(), folder.path, k_import_prefix);
    if (!temp) return std::unexpected(LibraryError(io_error_write(target, std::move(temp).error())));
    std::vector<std::byte> buffer(k_digest_chunk_bytes);
    Sha256 digest;
    for (;;) {
        auto got = read_some(file.fd(), buffer.data(), buffer.size());
        if (!got) return std::unexpected(LibraryError(io_error_read(source, std::move(got).error())));
        if (*got == 0) break;
        const std::span chunk(buffer.data(), *got);
        digest.update(chunk);
        if (auto written = append_temp_file(*temp, chunk); !written)
            return std::unexpected(LibraryError(io_error_write(target, std::move(written).error())));
    }
    if (auto flushed = finish_temp_file(*temp); !flushed)
        return std::unexpected(LibraryError(io_error_write(target, std::move(flushed).error())));
    return Copy{std::move(*temp), digest.finish_hex()};
}

struct Placed {
    fs::path path;
    std::string rel_path;
    std::string digest;
    struct stat st;  // of the stored copy, looked at in its held folder
};

// Claims the first free name of Stem.ext, Stem-2.ext ... Stem-1000.ext by a
// rename that never replaces, so a file that turns up under a name meanwhile
// is kept and only pushes the copy on to the next name. The source is copied
// once, before the first name is tried; every later name costs a rename.
// Copy and renames happen in the folder held open below the root, so a link
// swapped onto its way meanwhile cannot carry the file out of the library.
auto place_under_free_name(const fs::path& root, const std::string& folder, std::span<const std::string> folder_names,
                           std::string_view safe_name, const fs::path& source, const ImportHooks& hooks)
    -> std::expected<Placed, LibraryError> {
    auto held = hold_folder_under_root(root, folder_names);
    if (!held) return std::unexpected(library_error_from_fs(std::move(held).error()));
    std::optional<Copy> copy;
    for (int n = 1; n <= k_import_name_attempts; ++n) {
        const std::string name = numbered_file_name(safe_name, n);
        std::string rel_path = folder + "/" + name;
        auto target = join_relative(root, rel_path);
        if (!target) return std::unexpected(LibraryError(target.error()));
        if (auto taken = entry_type_beneath(held->fd.get(), held->path, name); !taken)
            return std::unexpected(library_error_from_fs(std::move(taken).error()));
        if (!copy) copy = PV_TRY(copy_beside(source, *held, *target));
        if (hooks.before_rename) hooks.before_rename(*target);
        auto placed = claim_name_here(copy->temp, name);
        if (!placed) return std::unexpected(LibraryError(IoError{IoOp::Rename, std::move(*target), placed.error()}));
        if (*placed == Placement::Placed) {
            struct stat st {};
            if (::fstatat(held->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return std::unexpected(LibraryError(io_error_read(*target, SystemError::last_os_error())));
            return Placed{std::move(*target), std::move(rel_path), std::move(copy->digest), st};
        }
    }
    return std::unexpected(invalid("handleIds", "Zu viele gleichnamige Dateien"));
}

auto import_one(LibraryState& state, const fs::path& source, const std::optional<std::string>& subfolder,
                const std::string& author, const ImportMeta& meta, const std::vector<std::string>& tags,
                const ImportHooks& hooks) -> std::expected<LibraryEntry, LibraryError> {
    const auto name = source_file_name(source);
    if (!name) return std::unexpected(invalid("handleIds", "Datei ohne Namen"));
    const std::string safe_name = sanitize_file_name(lossy_utf8(*name));
    // The scan would drop such a file again, so it never becomes an entry
    // that vanishes at the next rescan.
    if (is_ignored_name(safe_name)) return std::unexpected(invalid("handleIds", fmt::format(k_not_shown, safe_name)));
    const std::string extension = rel_path_extension(safe_name);
    const EntryKind kind = entry_kind_for_extension(extension);

    const std::string folder = import_folder(subfolder, kind);
    if (is_reserved_folder_path(folder))
        return std::unexpected(invalid("subfolder", "In den Ordner .plovan kann nicht importiert werden"));
    // Parsed here and not only by the folder creation, which takes an empty
    // text for the root: a subfolder of slashes alone is an empty path.
    auto segments = parse_relative_path(folder);
    if (!segments) return std::unexpected(LibraryError(segments.error()));
    if (std::any_of(segments->begin(), segments->end(), [](const std::string& s) { return s.starts_with('.'); }))
        return std::unexpected(invalid("subfolder", fmt::format(k_not_shown, folder)));
    // Entries join their folders with "/" only, also where a backslash
    // separated them in the request.
    std::string folder_rel;
    for (const auto& segment : *segments) folder_rel += (folder_rel.empty() ? "" : "/") + segment;
    auto placed = PV_TRY(place_under_free_name(state.root, folder_rel, *segments, safe_name, source, hooks));
    const struct stat& st = placed.st;

    SidecarMeta entry_meta = default_meta_for_file(placed.rel_path, now_rfc3339());
    entry_meta.tags = tags;
    entry_meta.author = meta.author.value_or(author);
    entry_meta.collection = meta.collection;
    entry_meta.status = meta.status.value_or(EntryStatus::Draft);
    std::string id = random_uuid_v4();
    PV_TRY_VOID(write_sidecar(state.root, placed.rel_path, sidecar_from_meta(id, entry_meta, placed.digest)));

    IndexEntry entry;
    entry.id = id;
    entry.kind = kind;
    entry.rel_path = placed.rel_path;
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.modified_ms = modified_ms_of(st);
    if (has_image_size_extension(extension)) std::tie(entry.width_px, entry.height_px) = read_image_size(placed.path);
    entry.meta = std::move(entry_meta);
    entry.sidecar_missing = false;
    entry.conflict = detect_conflict_copy(placed.rel_path);
    entry.content_sha256 = std::move(placed.digest);
    upsert_index_entry(state, std::move(entry));
    return library_entry_view(*PV_TRY(find_library_entry(state, id)));
}

}  // namespace

auto import_files(LibraryState& state, const std::vector<fs::path>& sources, const std::optional<std::string>& subfolder,
                  const std::string& default_author, const ImportMeta& meta, const ImportHooks& hooks)
    -> std::expected<std::vector<LibraryEntry>, LibraryError> {
    if (meta.collection && !has_collection(state, *meta.collection))
        return std::unexpected(
            invalid("meta.collection", fmt::format("Kollektion `{}` gibt es nicht", *meta.collection)));
    const auto tags = PV_TRY(normalize_tags(meta.tags.value_or(std::vector<std::string>{})));

    std::vector<LibraryEntry> imported;
    imported.reserve(sources.size());
    for (const auto& source : sources)
        imported.push_back(PV_TRY(import_one(state, source, subfolder, default_author, meta, tags, hooks)));
    save_library_index(state);
    return imported;
}

}  // namespace pv
