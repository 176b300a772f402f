/*
 * Exports selected library files as one zip pack. The selection is checked first, then each file
 * is streamed through PackWriter into a temporary file beside the target while its digest is
 * taken. Sidecars and the manifest follow, since the manifest needs the sizes and digests of all
 * files. Only a closed and flushed archive is put in the target's place, so an earlier failure or
 * a cancel leaves an existing target as it was.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "core/library/exchange.h"
#include "core/library/scan.h"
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

namespace pv {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_pack_export_prefix = ".plovan-pack-";
// Formats that are compressed already, where deflate would cost time and gain next to nothing;
// their members are stored as they are.
constexpr std::array<std::string_view, 16> k_stored_extensions = {
    "png", "jpg", "jpeg", "webp", "webm", "flac", "mp4", "mov", "mkv", "kra", "ora", "glb", "mp3", "ogg", "zip", "woff2"};

auto invalid_selection(std::string reason) -> LibraryError {
    return LibraryError(LibraryError::InvalidInput{"entryIds", std::move(reason)});
}

struct ArchiveWriteFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};

// Copies the text into the error, as the archive owns it; the fallback covers an archive that set
// none.
auto writer_error(struct archive* a) -> LibraryError {
    const char* text = archive_error_string(a);
    return LibraryError(LibraryError::PackInvalid{text != nullptr ? text : "Zip-Schreiber meldet einen Fehler"});
}

// The earliest zip time. The writer turns a time into local DOS fields, so the
// stamp is local midnight of that day in whatever zone the process runs.
auto earliest_zip_time() -> std::time_t {
    std::tm tm{};
    // Years count from 1900, so 80 is 1980. The -1 below lets mktime work out itself whether
    // summer time applied.
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Streams zip members to a descriptor that it does not own. Call opened() first, then begin() and
// write() for each member, or member() for both at once, and finish() at the end. Write errors
// name the target, not the temporary file.
class PackWriter {
public:
    // The writer takes its options only before the first member, so a pack
    // with one large file writes every member in large-file form.
    PackWriter(int fd, fs::path target, bool zip64) : a_(archive_write_new()), target_(std::move(target)) {
        archive_write_set_format_zip(a_.get());
        // A null value switches the option off in libarchive.
        archive_write_set_format_option(a_.get(), "zip", "zip64", zip64 ? "1" : nullptr);
        archive_write_set_format_option(a_.get(), "zip", "hdrcharset", "UTF-8");
        archive_write_set_format_option(a_.get(), "zip", "compression-level", "6");
        // Keeps libarchive from padding the end of the file to a full block.
        archive_write_set_bytes_in_last_block(a_.get(), 1);
        // A constructor cannot return an error, so the result waits here for opened().
        opened_ = archive_write_open_fd(a_.get(), fd) == ARCHIVE_OK;
    }
    auto opened() -> std::expected<void, LibraryError> {
        if (!opened_) return std::unexpected(writer_error(a_.get()));
        return {};
    }

    auto begin(const std::string& name, std::uint64_t size, bool stored) -> std::expected<void, LibraryError> {
        // The setting holds for all members that follow, so both branches set it; otherwise a
        // stored PNG would leave the next text file uncompressed.
        if (stored) archive_write_zip_set_compression_store(a_.get());
        else archive_write_zip_set_compression_deflate(a_.get());
        std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
        // All members carry this one stamp, so the files' own times do not enter the pack.
        archive_entry_set_mtime(entry.get(), earliest_zip_time(), 0);
        if (archive_write_header(a_.get(), entry.get()) != ARCHIVE_OK) return std::unexpected(writer_error(a_.get()));
        return {};
    }
    auto write(std::span<const std::byte> bytes) -> std::expected<void, LibraryError> {
        // An empty file consists of its header alone.
        if (bytes.empty()) return {};
        if (archive_write_data(a_.get(), bytes.data(), bytes.size()) < 0)
            return std::unexpected(LibraryError(io_error_write(target_, SystemError::custom(EIO, archive_error_string(a_.get())
                                                                                                     ? archive_error_string(a_.get())
                                                                                                     : "Schreibfehler"))));
        return {};
    }
    // For content held in memory; it is deflated in every case.
    auto member(const std::string& name, std::string_view bytes) -> std::expected<void, LibraryError> {
        PV_TRY_VOID(begin(name, bytes.size(), false));
        return write(std::as_bytes(std::span(bytes.data(), bytes.size())));
    }
    auto finish() -> std::expected<void, LibraryError> {
        // Closing writes the zip's central directory, without which readers cannot open the pack.
        if (archive_write_close(a_.get()) != ARCHIVE_OK) return std::unexpected(writer_error(a_.get()));
        return {};
    }

private:
    std::unique_ptr<struct archive, ArchiveWriteFree> a_;
    fs::path target_;
    bool opened_ = false;
};

auto lower_extension(std::string_view rel) -> std::string { return rel_path_extension(rel); }

// Whether a selected file is large enough for the large-file form; measured
// again when it is opened.
auto needs_zip64(const fs::path& root, const std::vector<std::string>& paths) -> bool {
    // A path that cannot be joined or measured counts as small here; export_pack reports it when
    // it comes to open the file.
    return std::any_of(paths.begin(), paths.end(), [&](const std::string& rel) {
        auto path = join_relative(root, rel);
        struct stat st {};
        return path && ::stat(path->c_str(), &st) == 0 && std::uint64_t(st.st_size) >= k_pack_zip64_from_bytes;
    });
}

// Refuses, before anything is written, what the import would refuse.
auto check_selection(const std::vector<std::string>& paths) -> std::expected<void, LibraryError> {
    if (paths.empty()) return std::unexpected(invalid_selection("Nichts zum Exportieren ausgewählt"));
    if (paths.size() > k_max_pack_entries)
        return std::unexpected(invalid_selection(fmt::format("Höchstens {} Dateien je Paket", k_max_pack_entries)));
    // Lives across the loop, so that a path can be judged against those before it.
    std::set<std::string> seen;
    for (const auto& rel : paths) {
        if (is_reserved_folder_path(rel)) return std::unexpected(invalid_selection("Aus dem Ordner .plovan wird nichts exportiert"));
        if (auto problem = pack_entry_path_problem(rel, seen)) return std::unexpected(invalid_selection(*problem));
    }
    return {};
}

}  // namespace

auto export_pack(const fs::path& root, const PackExportRequest& request, const PackProgressFn& progress,
                 const CancellationToken& token) -> std::expected<std::uint32_t, LibraryError> {
    PV_TRY_VOID(check_selection(request.rel_paths));
    // A bare "pack.zip" has no parent and takes the current folder. Sharing the target's folder
    // keeps the temporary file on the same file system.
    const fs::path folder = request.target.has_parent_path() ? request.target.parent_path() : fs::path(".");
    auto temp = create_temp_file(folder, k_pack_export_prefix);
    if (!temp) return std::unexpected(LibraryError(io_error_write(request.target, std::move(temp).error())));
    // Declared after `temp` and so destroyed before it: the archive is gone before the
    // descriptor's owner is.
    PackWriter writer(temp->fd(), request.target, needs_zip64(root, request.rel_paths));
    PV_TRY_VOID(writer.opened());

    const auto total = static_cast<std::uint32_t>(request.rel_paths.size());
    if (progress) progress(PackProgress{0, total});
    // Filled by position, so the order must match the struct; `created_at` and `entries` follow
    // further down.
    PackManifest manifest{1, request.title, request.created_by, {}, request.app_version, {}};
    std::vector<std::pair<std::string, std::string>> sidecars;
    std::vector<std::byte> buffer(k_digest_chunk_bytes);
    std::uint64_t sum = 0;
    for (const auto& rel : request.rel_paths) {
        if (token.is_cancelled()) return std::unexpected(LibraryError(LibraryError::Cancelled{}));
        auto source = join_relative(root, rel);
        if (!source) return std::unexpected(LibraryError(source.error()));
        // Checks the way below the root for links; the open then refuses a link at the file
        // itself.
        if (auto checked = check_no_links_under_root(root, *source); !checked)
            return std::unexpected(library_error_from_fs(std::move(checked).error()));
        auto opened = open_regular_file(*source, Links::Refuse);
        if (!opened) return std::unexpected(LibraryError(io_error_read(*source, opened.error().cause)));
        // An open that succeeds without a file means that it is missing, for instance deleted
        // since it was selected.
        if (!*opened) return std::unexpected(LibraryError(io_error_read(*source, SystemError::from_errno(ENOENT))));
        const RegularFile& file = **opened;
        // Adds the size measured at the open, before the member begins: with files of 3 GB and 2
        // GB the second is refused before any of its bytes are written.
        sum += file.size();
        if (sum > k_max_pack_total_bytes) return std::unexpected(invalid_selection("Die Dateien sind zusammen größer als 4 GB"));
        const std::string ext = lower_extension(rel);
        const bool stored = std::find(k_stored_extensions.begin(), k_stored_extensions.end(), ext) != k_stored_extensions.end();
        PV_TRY_VOID(writer.begin("files/" + rel, file.size(), stored));
        // Fed with the same chunks that go into the pack, so the manifest describes the packed
        // bytes even if the file changes later.
        Sha256 digest;
        std::uint64_t count = 0;
        // The header promised the size measured at the open; a file that
        // grows meanwhile is cut there, one that shrinks fails the writer.
        while (count < file.size()) {
            // Asked for each chunk too, so that a large file does not hold up a cancel.
            if (token.is_cancelled()) return std::unexpected(LibraryError(LibraryError::Cancelled{}));
            // Never asks for more than the header promised: at size 100 with 90 bytes read, at
            // most 10 more are requested.
            auto got = read_some(file.fd(), buffer.data(), std::min<std::uint64_t>(buffer.size(), file.size() - count));
            if (!got) return std::unexpected(LibraryError(io_error_read(*source, std::move(got).error())));
            if (*got == 0) break;
            const std::span chunk(buffer.data(), *got);
            digest.update(chunk);
            count += *got;
            PV_TRY_VOID(writer.write(chunk));
        }
        manifest.entries.push_back(
            {rel, count, digest.finish_hex(), std::string(json::to_name(entry_kind_for_extension(ext)))});
        if (request.include_sidecars) {
            // A sidecar that is missing, unreadable, too large or a link is left out without
            // failing the export. The others wait in memory until all files are written.
            auto bytes = read_regular_file(sidecar_path(root, rel), k_max_pack_sidecar_bytes, Links::Refuse);
            if (bytes && *bytes) sidecars.emplace_back(rel, std::move(**bytes));
        }
        if (progress) progress(PackProgress{static_cast<std::uint32_t>(manifest.entries.size()), total});
    }
    // "logos/a.svg" lies at "files/logos/a.svg" and its sidecar at "meta/logos/a.svg.json".
    for (const auto& [rel, bytes] : sidecars) PV_TRY_VOID(writer.member("meta/" + rel + ".json", bytes));
    manifest.created_at = now_rfc3339();
    const auto text = PV_TRY(write_pack_manifest(manifest));
    PV_TRY_VOID(writer.member(std::string(k_pack_manifest_name), text));
    // Must come before the flush below, as closing still writes to the descriptor.
    PV_TRY_VOID(writer.finish());
    if (auto flushed = finish_temp_file(*temp); !flushed)
        return std::unexpected(LibraryError(io_error_write(request.target, std::move(flushed).error())));
    auto placed = persist_temp_file(*temp, request.target, request.replace);
    if (!placed) return std::unexpected(LibraryError(io_error_write(request.target, std::move(placed).error())));
    // Without `replace`, a target that exists is reported as EEXIST. This is found at the placing,
    // so a file that appeared during the export counts as well.
    if (*placed == Placement::Taken)
        return std::unexpected(LibraryError(io_error_write(request.target, SystemError::from_errno(EEXIST))));
    // Counts the exported files, without sidecars and manifest.
    return static_cast<std::uint32_t>(manifest.entries.size());
}

}  // namespace pv
