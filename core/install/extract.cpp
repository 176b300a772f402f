/*
 * Unpacks an archive into the staging folder with the reader for its kind and then checks that no
 * symbolic link found there leads out of it. The sweep has to come after the reader, because where
 * a link ends depends on the finished tree. Progress crosses from the worker to the installing
 * task through a queue that both channel ends share under one mutex.
 */
#include "core/install/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/util/try.h"
#include "core/util/unicode.h"

namespace pv {

// Owned jointly by both ends of the channel, so it lives until the last of them is gone. The mutex
// guards the queue and the flag.
struct ProgressSender::Shared {
    std::mutex lock;
    std::deque<ExtractProgress> records;
    bool receiver_alive = true;
};

void ProgressSender::send(const ExtractProgress& record) const {
    if (!shared_) return;
    const std::lock_guard guard(shared_->lock);
    // The queue has no upper bound, so records are dropped once nobody is left to drain them.
    if (shared_->receiver_alive) shared_->records.push_back(record);
}

ProgressReceiver::~ProgressReceiver() {
    // A receiver whose channel was moved away has nothing to close.
    if (!shared_) return;
    const std::lock_guard guard(shared_->lock);
    shared_->receiver_alive = false;
    shared_->records.clear();
}

auto ProgressReceiver::drain() -> std::vector<ExtractProgress> {
    // Copying and clearing happen under one lock, so a record sent meanwhile is neither lost nor
    // delivered twice.
    const std::lock_guard guard(shared_->lock);
    std::vector<ExtractProgress> out(shared_->records.begin(), shared_->records.end());
    shared_->records.clear();
    return out;
}

auto progress_channel() -> std::pair<ProgressSender, ProgressReceiver> {
    auto shared = std::make_shared<ProgressSender::Shared>();
    return {ProgressSender(shared), ProgressReceiver(shared)};
}

auto artifact_kind_name(ArtifactKind kind) -> std::string_view { return json::to_type_name(kind); }

namespace {

// The flag selects the variant: true means self-extracting for extract_7z and gzip for
// extract_tar. Kinds that are no archive leave the switch and end as Unsupported.
auto run_reader(ExtractContext& ctx, const ExtractRequest& request) -> std::expected<void, ArchiveError> {
    switch (request.kind) {
        case ArtifactKind::Zip: return extract_zip(ctx, request.archive);
        case ArtifactKind::SevenZ: return extract_7z(ctx, request.archive, false);
        case ArtifactKind::Sfx7z: return extract_7z(ctx, request.archive, true);
        case ArtifactKind::TarXz: return extract_tar(ctx, request.archive, false);
        case ArtifactKind::TarGz: return extract_tar(ctx, request.archive, true);
        case ArtifactKind::Dmg:
        case ArtifactKind::AppImage:
        case ArtifactKind::ExeInstaller: break;
    }
    return std::unexpected(
        ArchiveError::Unsupported{std::string(artifact_kind_name(request.kind)) + " ist kein Archiv für den Entpacker"});
}

struct SweepState {
    std::filesystem::path staging;            // as given
    std::filesystem::path canonical_staging;  // links resolved
};

// Compares whole path components instead of text, so /a/stage2 is not inside /a/stage. A path
// counts as inside itself.
auto is_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) -> bool {
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (b->empty()) continue;  // a trailing separator
        if (a == inner.end() || *a != *b) return false;
    }
    return true;
}

auto read_link_text(const std::filesystem::path& path) -> std::optional<std::string> {
    std::string buffer(4096, '\0');
    const ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // A result that fills the buffer may have been cut off, so it is treated like a failed read.
    if (got < 0 || static_cast<std::size_t>(got) >= buffer.size()) return std::nullopt;
    // readlink writes no terminator; the returned length is the only mark of where the text ends.
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
}

// A link that resolves is judged by where it resolves to. One that does not
// (dangling, or a loop) is judged by its text, walked through the links of
// the tree: a dangling link may still point anywhere once something is
// created where it points.
auto link_leads_out(const SweepState& state, const std::filesystem::path& link, const std::string& rel) -> bool {
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(link, ec);
    // The resolved target is compared with the resolved staging path; if staging itself lay below
    // a link, the path as given would make every inner target look foreign.
    if (!ec) return !is_inside(resolved, state.canonical_staging);
    const auto text = read_link_text(link);
    if (!text) return false;  // gone since it was listed
    const std::size_t slash = rel.rfind('/');
    // Link text is relative to the folder holding the link: for "lib/x/a.so" that is "lib/x", for
    // an entry at the top it is empty.
    const std::string from = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    const auto walk = walk_link_text(from, *text, [&](const std::string& walked) -> std::optional<std::string> {
        struct stat st {};
        const auto path = state.staging / walked;
        // lstat looks at the entry itself instead of following it. No value tells the walk that
        // this component is not a link, or does not exist.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        return read_link_text(path);
    });
    switch (walk) {
        case LinkWalk::Inside: return false;
        case LinkWalk::Escapes: return true;
        // The system gives up after as many links, so nothing is reached through it.
        case LinkWalk::TooManyLinks: return false;
    }
    // An outcome without a case counts as an escape, so the doubtful case is refused.
    return true;
}

}  // namespace

// Stops at the first link that leads out and names it by its path relative to staging.
auto sweep_links(const std::filesystem::path& staging_folder) -> std::expected<void, ArchiveError> {
    std::error_code ec;
    const SweepState state{staging_folder, std::filesystem::canonical(staging_folder, ec)};
    if (ec) return std::unexpected(io_error_with_op(IoOp::Metadata, staging_folder, SystemError::from_error_code(ec)));
    // Links to folders are listed, never entered; unreadable folders are skipped.
    auto it = std::filesystem::recursive_directory_iterator(
        staging_folder, std::filesystem::directory_options::skip_permission_denied, ec);
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_symlink(type_ec)) continue;
        const std::string rel = lossy_utf8(it->path().lexically_relative(staging_folder).string());
        if (link_leads_out(state, it->path(), rel)) {
            return std::unexpected(ArchiveError::UnsafeEntry{rel, UnsafeEntryReason::SymlinkEscape});
        }
    }
    return {};
}

auto extract_archive_task(const ExtractRequest& request) -> std::expected<ExtractStats, ArchiveError> {
    const ProgressSender sender = request.progress;
    ExtractContext ctx(request.staging_folder, request.limits, request.cancel,
                       [sender](const ExtractProgress& record) { sender.send(record); }, request.clock);
    ctx.strip_components = request.strip_components;
    // Only the two tar kinds may create symbolic links; the flag must be set before the reader
    // runs.
    ctx.allow_symlinks = request.kind == ArtifactKind::TarXz || request.kind == ArtifactKind::TarGz;
    PV_TRY(run_reader(ctx, request));
    ctx.last_progress_at = ctx.now();
    // Sent once more after the reader has finished, so the receiver gets the final counts whatever
    // the reader reported last.
    ctx.progress(ExtractProgress{ctx.total_entries, ctx.entries_done, ctx.bytes_written});
    // Runs for every archive kind that was read, even where links are not allowed, and the
    // statistics are returned only if it passes.
    PV_TRY(sweep_links(request.staging_folder));
    return ExtractStats{ctx.entries_done, ctx.files_written, ctx.dirs_created, ctx.links_created};
}

}  // namespace pv
