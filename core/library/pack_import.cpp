/*
 * Brings the files of a pack, a zip archive with a manifest, into a library folder. import_pack
 * reads the pack's sidecars in one pass, then walks the archive again and hands the members the
 * manifest names to one Importer. A member that is not skipped is streamed into a temporary file
 * in its target's folder, compared with the manifest's size and SHA-256, and only then renamed
 * into place. Name clashes follow the ConflictPolicy, and a file to be overwritten first gets a
 * second home in a trash folder. The first error ends the import; entries already placed stay.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/library/exchange.h"
#include "core/library/pack_zip.h"
#include "core/library/scan.h"
#include "core/library/sidecar.h"
#include "core/platform/file_io.h"
#include "core/platform/rel_path.h"
#include "core/platform/temp_file.h"
#include "core/platform/under_root.h"
#include "core/util/digest.h"
#include "core/util/time.h"
#include "core/util/try.h"
#include "core/util/uuid.h"

namespace pv {

namespace {

namespace fs = std::filesystem;
using namespace pack_detail;

constexpr std::string_view k_pack_temp_prefix = ".plovan-import-";
constexpr int k_max_free_name = 999;

auto invalid(std::string reason) -> LibraryError { return LibraryError(LibraryError::PackInvalid{std::move(reason)}); }

auto pack_read_error(std::string text) -> LibraryError { return invalid(std::move(text)); }

// "Motive/Logo.png" → "Motive/", "Logo", ".png"; a leading dot belongs to the stem.
struct NameParts {
    std::string folder, stem, extension;
};
auto split_rel_path(std::string_view rel) -> NameParts {
    const auto slash = rel.rfind('/');
    const std::string folder(slash == std::string_view::npos ? "" : rel.substr(0, slash + 1));
    const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    // Only the last dot splits: "a.tar.gz" gives "a.tar" and ".gz", while ".hidden" has its dot at
    // 0 and is all stem.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {folder, std::string(name), ""};
    return {folder, std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// Whether anything, a link included, stands under `name` in the held folder.
auto taken_in(int folder, const std::string& name) -> bool {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The target of one entry: its folder held open, and its name there.
struct Target {
    HeldFolder folder;
    std::string name;

    auto path() const -> fs::path { return folder.path / name; }
};

// A copy of the target's old file into the held trash folder, for a trash on
// another file system; nothing is followed at either end.
auto copy_to_trash(const Target& from, const HeldFolder& trash) -> std::expected<void, LibraryError> {
    const std::vector<std::string> name{from.name};
    auto in = open_beneath(from.folder.fd.get(), from.folder.path, name, O_RDONLY);
    if (!in) return std::unexpected(library_error_from_fs(std::move(in).error()));
    const fs::path copy = trash.path / from.name;
    // Made in the trash folder itself, so the closing rename stays within one folder and the final
    // name appears only once the copy is complete.
    auto temp = create_temp_file_in(trash.fd.get(), trash.path, k_pack_temp_prefix);
    if (!temp) return std::unexpected(LibraryError(io_error_write(copy, std::move(temp).error())));
    std::vector<std::byte> buffer(k_digest_chunk_bytes);
    for (;;) {
        auto got = read_some(in->get(), buffer.data(), buffer.size());
        if (!got) return std::unexpected(LibraryError(io_error_read(from.path(), std::move(got).error())));
        if (*got == 0) break;
        if (auto written = append_temp_file(*temp, std::span(buffer.data(), *got)); !written)
            return std::unexpected(LibraryError(io_error_write(copy, std::move(written).error())));
    }
    if (auto flushed = finish_temp_file(*temp); !flushed)
        return std::unexpected(LibraryError(io_error_write(copy, std::move(flushed).error())));
    auto placed = claim_name_here(*temp, from.name);
    if (!placed) return std::unexpected(LibraryError(IoError{IoOp::Rename, copy, std::move(placed).error()}));
    // The trash folder is this import's own: a name taken there is no copy of ours.
    if (*placed == Placement::Taken)
        return std::unexpected(LibraryError(IoError{IoOp::Rename, copy, SystemError::from_errno(EEXIST)}));
    return {};
}

// The pack's own sidecars, read once in one pass: usable only when small,
// parsable and of a format this program writes.
auto read_pack_sidecars(const OpenedPack& pack) -> std::expected<std::map<std::string, SidecarFile>, LibraryError> {
    std::map<std::string, SidecarFile> out;
    if (pack.sidecars.empty()) return out;
    auto reader = open_pack_reader(*pack.file);
    if (!reader) return std::unexpected(pack_read_error(reader.error()));
    struct archive_entry* entry = nullptr;
    while (archive_read_next_header(reader->get(), &entry) >= ARCHIVE_WARN) {
        const char* raw = archive_entry_pathname_utf8(entry);
        if (raw == nullptr) continue;
        const std::string_view name = raw;
        // Ten characters are "meta/" plus ".json", the parts cut off below: "meta/a.png.json" has
        // 15, so substr(5, 5) leaves "a.png".
        if (!name.starts_with("meta/") || !name.ends_with(".json") || name.size() < 10) continue;
        const std::string rel(name.substr(5, name.size() - 10));
        if (!pack.sidecars.contains(rel)) continue;
        if (!archive_entry_size_is_set(entry) || std::uint64_t(archive_entry_size(entry)) > k_max_pack_sidecar_bytes)
            continue;
        std::string bytes(k_max_pack_sidecar_bytes, '\0');
        std::size_t used = 0;
        bool failed = false;
        while (used < bytes.size()) {
            const la_ssize_t got = archive_read_data(reader->get(), bytes.data() + used, bytes.size() - used);
            // A negative count is a read error. It costs only this sidecar: the file it belongs to
            // can still be imported without one.
            if (got < 0) failed = true;
            if (got <= 0) break;
            used += std::size_t(got);
        }
        if (failed) continue;
        bytes.resize(used);
        auto sidecar = json::from_text<SidecarFile>(bytes);
        if (sidecar && sidecar->format_version < 2) out.emplace(rel, std::move(*sidecar));
    }
    return out;
}

// Carries one import run: the policy, the time stamp and trash folder shared by its overwrites,
// and the running counts. import_entry must be called while the archive reader stands on the
// entry's member, since the data is read from the reader's current position.
class Importer {
public:
    Importer(const fs::path& root, ConflictPolicy policy, const CancellationToken& token, const PackImportHooks& hooks)
        : root_(root), policy_(policy), token_(token), hooks_(hooks) {
        auto stamp = format_rfc3339_utc(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
        // The stamp becomes a folder name in the trash, so its colons are replaced: 12:30:05 turns
        // into 12-30-05.
        std::replace(stamp.begin(), stamp.end(), ':', '-');
        stamp_ = std::move(stamp);
    }

    auto summary() const -> const PackImportSummary& { return summary_; }

    // The member of `entry` is the reader's current one.
    auto import_entry(struct archive* a, const PackEntry& entry, const SidecarFile* pack_sidecar)
        -> std::expected<void, LibraryError> {
        const PackEntryState state = pack_entry_state(root_, entry);
        // Looked up before anything is written, because it decides below whether the pack's
        // sidecar id may be kept.
        const bool library_has_sidecar = check_sidecar(root_, entry.rel_path).has_value();
        if (state == PackEntryState::Identical) {
            ++summary_.skipped;
            if (pack_sidecar && !library_has_sidecar) PV_TRY_VOID(write_sidecar(root_, entry.rel_path, *pack_sidecar));
            return {};
        }
        // Returns before hold_target, so a skipped conflict makes no folder and no temporary file.
        if (state == PackEntryState::Conflict && policy_ == ConflictPolicy::Skip) {
            ++summary_.skipped;
            return {};
        }
        const auto own = PV_TRY(hold_target(entry.rel_path));
        // In the target's held folder, so the final rename never crosses a
        // mount and cannot be led out of the root by a link swapped in meanwhile.
        auto temp = create_temp_file_in(own.folder.fd.get(), own.folder.path, k_pack_temp_prefix);
        if (!temp) return std::unexpected(LibraryError(io_error_write(own.folder.path, std::move(temp).error())));
        // Size and digest are settled before any name in the library is touched, so a damaged
        // member leaves an existing target as it was.
        PV_TRY_VOID(stream_member(a, entry, *temp));

        std::string chosen = entry.rel_path;
        // For a new entry, Skip stands for "nothing more to do": neither branch below runs. It
        // gives way to the real policy only when the claim finds the name taken.
        ConflictPolicy way = state == PackEntryState::New ? ConflictPolicy::Skip : policy_;
        if (state == PackEntryState::New) {
            if (hooks_.before_claim) hooks_.before_claim(own.path());
            auto placed = PV_TRY(claim(*temp, own, own.name, Replace::No));
            if (placed == Placement::Placed) {
                ++summary_.imported;
            } else {
                // Something arrived there meanwhile: a conflict after all.
                way = policy_;
                if (way == ConflictPolicy::Skip) {
                    ++summary_.skipped;
                    return {};
                }
            }
        }
        if (way == ConflictPolicy::KeepBoth) {
            chosen = PV_TRY(place_under_free_name(*temp, own, entry.rel_path));
            ++summary_.renamed;
        } else if (way == ConflictPolicy::Overwrite) {
            PV_TRY_VOID(overwrite(*temp, own, entry.rel_path));
            ++summary_.overwritten;
        }
        // Comes after the placing, because only then is the final name known. If the write fails,
        // the file stays and the import ends with the error.
        if (pack_sidecar) {
            SidecarFile sidecar = *pack_sidecar;
            sidecar.content_sha256 = entry.sha256;
            // The pack's id is kept only if the file took its own path and the library had no
            // sidecar there; a renamed copy, or a path that already had a sidecar, gets a new
            // random id.
            if (chosen != entry.rel_path || library_has_sidecar) sidecar.id = random_uuid_v4();
            PV_TRY_VOID(write_sidecar(root_, chosen, sidecar));
        }
        return {};
    }

private:
    auto stream_member(struct archive* a, const PackEntry& entry, TempFile& temp) -> std::expected<void, LibraryError> {
        std::vector<std::byte> buffer(k_digest_chunk_bytes);
        Sha256 digest;
        std::uint64_t count = 0;
        for (;;) {
            if (token_.is_cancelled()) return std::unexpected(LibraryError(LibraryError::Cancelled{}));
            // Asks for at most one byte more than the manifest allows, enough to notice a longer
            // member without reading all of it. With size 10 the first read asks for up to 11
            // bytes; if 11 come, count exceeds size and the import fails before they are written.
            const std::uint64_t room = entry.size + 1 - count;
            const la_ssize_t got = archive_read_data(a, buffer.data(), std::min<std::uint64_t>(buffer.size(), room));
            if (got < 0) return std::unexpected(pack_read_error(archive_error_text(a)));
            if (got == 0) break;
            count += std::uint64_t(got);
            if (count > entry.size)
                return std::unexpected(invalid(fmt::format("`{}` ist größer als im Manifest angegeben", entry.rel_path)));
            const std::span chunk(buffer.data(), std::size_t(got));
            digest.update(chunk);
            if (auto written = append_temp_file(temp, chunk); !written)
                return std::unexpected(LibraryError(io_error_write(temp.path(), std::move(written).error())));
            if (hooks_.after_chunk) hooks_.after_chunk();
        }
        // A member that ends early fails on the count; one of the right length but with other
        // content fails on the digest, which covers exactly the bytes written.
        if (count != entry.size || digest.finish_hex() != entry.sha256)
            return std::unexpected(invalid(fmt::format("Prüfsumme von `{}` stimmt nicht", entry.rel_path)));
        if (auto flushed = finish_temp_file(temp); !flushed)
            return std::unexpected(LibraryError(io_error_write(temp.path(), std::move(flushed).error())));
        return {};
    }

    // The entry's folder made and held below the root; a link anywhere on
    // the way, the target's own name included, is refused.
    auto hold_target(const std::string& rel) -> std::expected<Target, LibraryError> {
        auto names = parse_relative_path(rel);
        if (!names) return std::unexpected(LibraryError(names.error()));
        // All names but the last are folders: for "Motive/Logo.png" the folder Motive is held and
        // Logo.png becomes the target's name. For a file at the top the span is empty.
        auto folder = hold_folder_under_root(root_, std::span(*names).first(names->size() - 1));
        if (!folder) return std::unexpected(library_error_from_fs(std::move(folder).error()));
        Target target{std::move(*folder), std::move(names->back())};
        if (auto type = entry_type_beneath(target.folder.fd.get(), target.folder.path, target.name); !type)
            return std::unexpected(library_error_from_fs(std::move(type).error()));
        return target;
    }

    // The rename within the held folder the file was made in.
    auto claim(TempFile& temp, const Target& at, const std::string& name, Replace replace)
        -> std::expected<Placement, LibraryError> {
        auto placed = persist_temp_file_here(temp, name, replace, FolderFlush::Now);
        if (!placed) return std::unexpected(LibraryError(IoError{IoOp::Rename, at.folder.path / name, placed.error()}));
        return *placed;
    }

    auto place_under_free_name(TempFile& temp, const Target& own, const std::string& rel)
        -> std::expected<std::string, LibraryError> {
        const auto parts = split_rel_path(rel);
        for (int n = 1; n <= k_max_free_name; ++n) {
            // For "Motive/Logo.png" the tries are "Motive/Logo (Import).png", then "Motive/Logo
            // (Import 2).png" and so on up to 999, with the extension kept last.
            const std::string name = n == 1 ? fmt::format("{} (Import){}", parts.stem, parts.extension)
                                            : fmt::format("{} (Import {}){}", parts.stem, n, parts.extension);
            const std::string candidate = parts.folder + name;
            // The suffix makes a new, longer name, so it has to pass the path rules again.
            if (auto checked = parse_relative_path(candidate); !checked) return std::unexpected(LibraryError(checked.error()));
            if (taken_in(own.folder.fd.get(), name)) continue;
            if (hooks_.before_claim) hooks_.before_claim(own.folder.path / name);
            // A name taken between the look and the rename only moves the copy on.
            if (PV_TRY(claim(temp, own, name, Replace::No)) == Placement::Placed) return candidate;
        }
        return std::unexpected(invalid("Kein freier Dateiname gefunden"));
    }

    // The old file goes to this import's trash by a hard link (a copy across
    // devices) first, so the target never stands empty. Both ends are held
    // folders, so neither the old file nor its trash copy can be reached
    // through a link.
    auto overwrite(TempFile& temp, const Target& own, const std::string& rel) -> std::expected<void, LibraryError> {
        // The old file may have vanished since the state was taken; then there is nothing to save
        // and no trash folder is needed.
        if (taken_in(own.folder.fd.get(), own.name)) {
            const auto folder = PV_TRY(trash_folder());
            // The entry's folders are repeated inside the trash, so files of the same name from
            // different folders do not collide there.
            auto names = parse_relative_path(folder + "/" + rel);
            if (!names) return std::unexpected(LibraryError(names.error()));
            auto trash = hold_folder_under_root(root_, std::span(*names).first(names->size() - 1));
            if (!trash) return std::unexpected(library_error_from_fs(std::move(trash).error()));
            if (::linkat(own.folder.fd.get(), own.name.c_str(), trash->fd.get(), own.name.c_str(), 0) != 0) {
                const int err = errno;
                // EXDEV means the trash lies on another file system, and EPERM is what linkat
                // gives where hard links are not supported; copying gets round both. Any other
                // error stops here, before the old file is replaced.
                if (err != EXDEV && err != EPERM)
                    return std::unexpected(LibraryError(IoError{IoOp::Rename, own.path(), SystemError::from_errno(err)}));
                PV_TRY_VOID(copy_to_trash(own, *trash));
            }
        }
        if (hooks_.before_claim) hooks_.before_claim(own.path());
        // The rename moves the name over to the new file, while the old content lives on through
        // its trash link or copy. If it fails, the old file still stands under its name.
        PV_TRY(claim(temp, own, own.name, Replace::Yes));
        return {};
    }

    // Claimed by an exclusive mkdir, so two imports in one second never share one.
    auto trash_folder() -> std::expected<std::string, LibraryError> {
        // Made on the first overwrite and reused for the later ones, so a run that replaces
        // nothing leaves no trash folder.
        if (trash_) return *trash_;
        const std::vector<std::string> base_names{".plovan", "trash"};
        auto base = hold_folder_under_root(root_, base_names);
        if (!base) return std::unexpected(library_error_from_fs(std::move(base).error()));
        for (int n = 1;; ++n) {
            const std::string name = n == 1 ? stamp_ : fmt::format("{}-{}", stamp_, n);
            if (::mkdirat(base->fd.get(), name.c_str(), 0777) == 0) {
                trash_ = ".plovan/trash/" + name;
                return *trash_;
            }
            if (errno != EEXIST || n > 100000)
                return std::unexpected(LibraryError(IoError{IoOp::CreateDir, base->path / name, SystemError::last_os_error()}));
        }
    }

    fs::path root_;
    ConflictPolicy policy_;
    // Held by reference, as are the hooks: the caller's objects must outlive the Importer.
    const CancellationToken& token_;
    const PackImportHooks& hooks_;
    std::string stamp_;
    std::optional<std::string> trash_;
    PackImportSummary summary_;
};

}  // namespace

auto import_pack(const fs::path& root, const fs::path& pack, ConflictPolicy policy, const PackProgressFn& progress,
                 const CancellationToken& token, const PackImportHooks& hooks)
    -> std::expected<PackImportSummary, LibraryError> {
    auto opened = PV_TRY(open_pack(pack));
    const auto& entries = opened.manifest.entries;
    const auto total = static_cast<std::uint32_t>(entries.size());
    std::uint32_t done = 0;
    if (progress) progress(PackProgress{0, total});
    // libarchive converts member names by way of the current locale, so this scope has to last
    // over both passes, which each ask for UTF-8 names.
    Utf8LocaleScope utf8;
    const auto sidecars = PV_TRY(read_pack_sidecars(opened));
    std::map<std::string, const PackEntry*> by_member;
    // The pointers reach into opened.manifest.entries, so that list must not change while the map
    // is in use.
    for (const auto& e : entries) by_member.emplace("files/" + e.rel_path, &e);

    // One pass over the members in their order (manifest order for our own
    // packs): the seekable reader skips what is not wanted.
    Importer importer(root, policy, token, hooks);
    if (!entries.empty()) {
        // A second reader on the same descriptor, which it first seeks back to the start. The
        // sidecar reader is gone by now, so the two do not disturb each other's position.
        auto reader = open_pack_reader(*opened.file);
        if (!reader) return std::unexpected(pack_read_error(reader.error()));
        struct archive_entry* header = nullptr;
        for (;;) {
            const int rc = archive_read_next_header(reader->get(), &header);
            if (rc == ARCHIVE_EOF) break;
            if (rc < ARCHIVE_WARN) return std::unexpected(pack_read_error(archive_error_text(reader->get())));
            const char* raw = archive_entry_pathname_utf8(header);
            if (raw == nullptr) continue;
            const auto it = by_member.find(raw);
            if (it == by_member.end()) continue;
            if (token.is_cancelled()) return std::unexpected(LibraryError(LibraryError::Cancelled{}));
            const PackEntry& entry = *it->second;
            // Erased so that whatever is left at the end is what the archive lacks, and a second
            // member of the same name is ignored. entry stays valid, as it refers to the manifest
            // and not to the map node.
            by_member.erase(it);
            const auto sidecar = sidecars.find(entry.rel_path);
            PV_TRY_VOID(importer.import_entry(reader->get(), entry, sidecar == sidecars.end() ? nullptr : &sidecar->second));
            if (progress) progress(PackProgress{++done, total});
        }
    }
    // Known only after the full pass, so the entries that were found have been handled by then.
    // The message names the first missing one in byte order.
    if (!by_member.empty())
        return std::unexpected(invalid(fmt::format("`{}` fehlt im Paket", by_member.begin()->second->rel_path)));
    return importer.summary();
}

}  // namespace pv
