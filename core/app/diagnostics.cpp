/*
 * Builds the diagnostics zip and puts it in place as a whole. Texts taken from the context,
 * followed by the ends of the newest log files, pass through add_scrubbed_entry, which scrubs them
 * before libarchive sees a byte. libarchive sends its output through write_to_fd into a temporary
 * file, which is synced and moved to the destination once the archive is finished. The order is
 * fixed: open the writer, check open_error, add entries, finish, drop the writer, then persist the
 * file. An export ends by registering the finished file as a handle.
 */
#include "core/app/diagnostics.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "core/app/misc_ops.h"
#include "core/catalog/status.h"
#include "core/error/text.h"
#include "core/jobs/registry.h"
#include "core/json/writer.h"
#include "core/platform/read_file.h"
#include "core/platform/temp_file.h"
#include "core/settings/settings.h"
#include "core/settings/store.h"
#include "core/state/state_store.h"
#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {
namespace {

auto writer_message(archive* a) -> std::string {
    // libarchive returns null when it has recorded no error text, and a std::string must not be
    // built from null.
    const char* text = archive_error_string(a);
    return text ? std::string(text) : std::string("unbekannter Fehler des Zip-Schreibers");
}

// Errors name the destination the caller asked for, although the bytes go to a temporary file
// beside it.
auto write_error(const std::filesystem::path& destination, SystemError cause) -> CoreError {
    return CoreError(io_error_with_op(IoOp::Write, destination, std::move(cause)));
}

// The write callback given to libarchive. It loops because write may take fewer bytes than
// offered: of 10000 bytes with 4096 taken, the next round offers the remaining 5904. Reporting the
// full length at the end tells libarchive that nothing is left over.
auto write_to_fd(archive* a, void* client, const void* buffer, size_t length) -> la_ssize_t {
    const int fd = *static_cast<const int*>(client);
    const auto* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(fd, bytes + done, length - done);
        if (written < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            // Stored in the archive so that add_scrubbed_entry can read the number back through
            // archive_errno after the failed call.
            archive_set_error(a, errno, "%s", std::strerror(errno));
            return -1;
        }
        done += static_cast<size_t>(written);
    }
    return static_cast<la_ssize_t>(length);
}

// The kept end of a log file as UTF-8; none when it cannot be read. Opened
// without blocking and checked again after opening, so a file swapped for a
// pipe meanwhile cannot stall the export.
auto read_log_tail(const std::filesystem::path& path) -> std::optional<std::string> {
    auto bytes = read_file_tail(path, k_diagnostics_log_tail_bytes, Links::Refuse);
    // Two layers can be empty, the read result and the value within it; both mean that this log
    // has no text to offer.
    if (!bytes || !*bytes) return std::nullopt;
    // The tail starts at a byte offset, which may fall inside a multi-byte character, so the text
    // is made valid UTF-8 here.
    return lossy_utf8(**bytes);
}

}  // namespace

// Freeing also closes a writer that is still open, as after an early return, and that can call
// write_to_fd again.
void DiagnosticsArchive::ArchiveFree::operator()(archive* a) const noexcept { archive_write_free(a); }

// A constructor cannot return an error, so a failure is kept in open_error_ and the caller must
// check it before adding entries. libarchive keeps the address of fd_ as its client data, so the
// object must stay where it was built; the deleted copy operations ensure that.
DiagnosticsArchive::DiagnosticsArchive(int fd, std::filesystem::path destination, ScrubContext scrub)
    : writer_(archive_write_new()), fd_(fd), destination_(std::move(destination)), scrub_(std::move(scrub)) {
    archive* a = writer_.get();
    if (a == nullptr) {
        open_error_ = internal_error("Zip-Schreiber konnte nicht angelegt werden");
        return;
    }
    // Unblocked: the file is exactly the zip, without padding to a block size.
    // Names are UTF-8 whatever the process's locale, and flagged as such.
    if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
        archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK ||
        archive_write_open2(a, &fd_, nullptr, &write_to_fd, nullptr, nullptr) != ARCHIVE_OK) {
        open_error_ = internal_error(writer_message(a));
    }
}

DiagnosticsArchive::~DiagnosticsArchive() = default;

auto add_scrubbed_entry(DiagnosticsArchive& archive, std::string_view name, std::string_view content)
    -> std::expected<void, CoreError> {
    ::archive* a = archive.writer_.get();
    // Scrubbing comes first because it can change the length, and the entry's header below has to
    // state the size of the bytes really written.
    const std::string bytes = scrub_text(content, archive.scrub_);

    // Owned from here on, so the early returns below free the entry too.
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), &archive_entry_free);
    if (!entry) return std::unexpected(internal_error("Zip-Eintrag konnte nicht angelegt werden"));
    // A string_view need not end in a zero byte, but libarchive expects a C string.
    const std::string entry_name(name);
    archive_entry_set_pathname_utf8(entry.get(), entry_name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    // libarchive's codes fall as severity rises, so a mere warning passes and only failed or fatal
    // results end the export.
    if (archive_write_header(a, entry.get()) < ARCHIVE_WARN) {
        return std::unexpected(internal_error(writer_message(a)));
    }

    size_t done = 0;
    // One call may take part of the data, so the loop goes on from what was accepted. Empty
    // content skips the loop and still yields an entry.
    while (done < bytes.size()) {
        const la_ssize_t n = archive_write_data(a, bytes.data() + done, bytes.size() - done);
        // Zero counts as a failure as well, since a call that takes nothing would keep the loop
        // from ending.
        if (n <= 0) {
            // A positive code is a system errno, such as ENOSPC from write_to_fd. libarchive's own
            // errors may carry a negative code instead; these become EIO with the writer's
            // message.
            const int code = archive_errno(a);
            return std::unexpected(write_error(archive.destination_, code > 0
                                                                         ? SystemError::from_errno(code)
                                                                         : SystemError::custom(EIO, writer_message(a))));
        }
        done += static_cast<size_t>(n);
    }
    // Finishing can write out data still held back by the compressor, so a full disk may show up
    // only here.
    if (archive_write_finish_entry(a) < ARCHIVE_WARN) {
        const int code = archive_errno(a);
        return std::unexpected(write_error(
            archive.destination_, code > 0 ? SystemError::from_errno(code) : SystemError::custom(EIO, writer_message(a))));
    }
    return {};
}

auto finish_diagnostics_archive(DiagnosticsArchive& archive) -> std::expected<void, CoreError> {
    // Anything but a clean close fails here, warnings included, unlike for single entries.
    if (archive_write_close(archive.writer_.get()) != ARCHIVE_OK) {
        return std::unexpected(internal_error(writer_message(archive.writer_.get())));
    }
    return {};
}

auto select_diagnostics_logs(const std::filesystem::path& logs_dir) -> std::vector<std::filesystem::path> {
    namespace fs = std::filesystem;
    struct Candidate {
        fs::path path;
        // Kept optional so that a file with an unreadable time stays a candidate.
        std::optional<fs::file_time_type> modified;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    fs::directory_iterator it(logs_dir, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A listing that breaks off midway still uses the files found so far.
        if (ec) break;
        std::error_code status_error;
        // The status is that of the name itself, so a symbolic link is passed over even when it
        // points to a regular file.
        if (!fs::is_regular_file(it->symlink_status(status_error)) || status_error) continue;
        std::error_code time_error;
        const auto modified = fs::last_write_time(it->path(), time_error);
        candidates.push_back({it->path(), time_error ? std::nullopt : std::optional(modified)});
    }
    // Dated files come first, newer before older, with the file name breaking ties so that the
    // result does not depend on the listing order. With b.log and a.log both from 10:00, c.log
    // from 9:00 and an undated d.log, the order is a, b, c, d and the first three are chosen.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
        // Past the check above, both times are present or both are missing, so testing one is
        // enough to read both.
        if (a.modified && *a.modified != *b.modified) return *a.modified > *b.modified;
        return a.path.filename().native() < b.path.filename().native();
    });
    std::vector<fs::path> chosen;
    for (auto& candidate : candidates) {
        if (chosen.size() == k_diagnostics_log_count) break;
        chosen.push_back(std::move(candidate.path));
    }
    return chosen;
}

auto write_diagnostics_archive(const std::filesystem::path& destination, const DiagnosticsInput& input)
    -> std::expected<void, CoreError> {
    // A bare name such as "diag.zip" has no parent path, so the current folder is used. The
    // temporary file must be in the destination's folder because a rename works only within one
    // file system.
    const auto folder = destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
    auto temp = create_temp_file(folder, k_diagnostics_temp_prefix);
    if (!temp) return std::unexpected(write_error(destination, std::move(temp).error()));

    {
        // Dropped before the file: libarchive must not write into a closed
        // descriptor while it is freed.
        DiagnosticsArchive archive(temp->fd(), destination, input.scrub);
        if (archive.open_error()) return std::unexpected(*archive.open_error());

        const auto& c = input.contents;
        // A failed entry returns from the function at once; the archive is then destroyed before
        // temp, as the inner scope requires.
        PV_TRY_VOID(add_scrubbed_entry(archive, "app-info.json", c.app_info));
        PV_TRY_VOID(add_scrubbed_entry(archive, "settings.json", c.settings));
        PV_TRY_VOID(add_scrubbed_entry(archive, "state.json", c.state));
        PV_TRY_VOID(add_scrubbed_entry(archive, "catalog-status.json", c.catalog_status));
        PV_TRY_VOID(add_scrubbed_entry(archive, "network.json", c.network));
        PV_TRY_VOID(add_scrubbed_entry(archive, "jobs.json", c.jobs));
        PV_TRY_VOID(add_scrubbed_entry(archive, "packs.txt", c.packs));

        for (const auto& log : select_diagnostics_logs(input.logs_dir)) {
            auto text = read_log_tail(log);
            // A log that has become unreadable is left out; it does not fail the export.
            if (!text) continue;
            PV_TRY_VOID(add_scrubbed_entry(archive, "logs/" + lossy_path_text(log.filename()), *text));
        }
        // The zip's directory must be written before the scope ends, because here its failure can
        // still be reported, while the destructor has no way to do so.
        PV_TRY_VOID(finish_diagnostics_archive(archive));
    }

    // The contents are forced to disk before the file gets its final name, so that a crash cannot
    // leave that name on a half-written zip.
    if (::fsync(temp->fd()) != 0) return std::unexpected(write_error(destination, SystemError::last_os_error()));
    (void)::fchmod(temp->fd(), 0644);
    auto persisted = persist_temp_file(std::move(*temp), destination);
    if (!persisted) return std::unexpected(write_error(destination, std::move(persisted).error()));
    return {};
}

auto export_diagnostics(const std::filesystem::path& destination, const DiagnosticsInput& input,
                        FileHandleRegistry& handles) -> std::expected<FileHandleInfo, CoreError> {
    // Registration waits until the file is in place. If it then fails, the caller gets an error
    // but the finished zip stays.
    PV_TRY_VOID(write_diagnostics_archive(destination, input));
    auto info = register_file_handle(handles, destination, FileSource::Export);
    if (!info) return std::unexpected(CoreError(std::move(info).error()));
    return std::move(*info);
}

// Records are written in the order given; an empty list gives an empty array.
auto jobs_json_pretty(const std::vector<JobRecord>& records) -> std::string {
    json::Writer writer(json::Style::Indented);
    writer.begin_array();
    for (const auto& record : records) write_job_record(record, writer);
    writer.end_array();
    return writer.take();
}

auto packs_text(const std::vector<LoadedPackLine>& packs, const std::vector<PackProblemLine>& problems)
    -> std::string {
    std::string text;
    // An empty id still makes a line, so lines are counted, not tested.
    bool first = true;
    // Puts the line feed before each line but the first, so none trails. One pack "a" of version
    // "1" and one problem "x" in "b" give "a 1", a line feed, then "PROBLEM b: x"; two empty lists
    // give an empty text.
    auto start_line = [&] {
        if (!first) text.push_back('\n');
        first = false;
    };
    for (const auto& pack : packs) {
        start_line();
        text += pack.id + " " + pack.version;
    }
    for (const auto& problem : problems) {
        start_line();
        text += "PROBLEM " + problem.pack + ": " + problem.problem;
    }
    return text;
}

auto diagnostics_input(AppContext& ctx, const NetworkEndpointSources& endpoints) -> DiagnosticsInput {
    DiagnosticsInput input;
    input.logs_dir = ctx.folders.logs_dir;
    input.scrub = scrub_context_from_environment(ctx.folders.home_dir);
    auto& c = input.contents;
    c.app_info = app_info_json_pretty(build_app_info(ctx));
    const Settings settings = settings_snapshot(*ctx.settings);
    // The display form is used for this text only; the network text below is built from the
    // settings as stored.
    c.settings = settings_to_json_pretty(settings_for_display(settings));
    c.state = state_to_json_pretty(ctx.state->snapshot());
    // Without a catalog the entry holds the JSON literal null, so it still parses.
    c.catalog_status =
        ctx.catalog ? catalog_status_json_pretty(catalog_status_snapshot(*ctx.catalog)) : std::string("null");
    if (ctx.clients && ctx.clients->network_log) {
        c.network = json_network_info_pretty(build_network_info(settings, *ctx.clients->network_log, endpoints));
    }
    // A missing registry is shown as an empty list of jobs.
    c.jobs = jobs_json_pretty(ctx.jobs ? recent_jobs(*ctx.jobs) : std::vector<JobRecord>{});
    std::vector<LoadedPackLine> packs;
    std::vector<PackProblemLine> problems;
    // The shared snapshot is held for the whole block, so both loops read the same load of the
    // packs.
    if (const auto loaded = ctx.packs.snapshot()) {
        for (const auto& pack : loaded->packs) packs.push_back({pack.id, pack.version});
        for (const auto& problem : loaded->problems) problems.push_back({problem.folder, problem.message});
    }
    c.packs = packs_text(packs, problems);
    return input;
}

auto export_diagnostics(AppContext& ctx, const std::filesystem::path& destination,
                        const NetworkEndpointSources& endpoints) -> std::expected<FileHandleInfo, CoreError> {
    // Resolves to the overload taking a DiagnosticsInput, with the texts collected before any file
    // is created.
    return export_diagnostics(destination, diagnostics_input(ctx, endpoints), ctx.handles);
}

}  // namespace pv
